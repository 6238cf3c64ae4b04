/*
 * Tests the audio layer from API names, the device callback and device lists up to opening and
 * re-opening a real JACK stream. Callback tests call audioCallback() directly on handmade data;
 * stream tests store what AudioSystem::init() returns in the global audio_system and attach
 * countingEngine, whose atomics show what reached it. Lists are answered from device_snapshot
 * while a stream is marked initialized, so the fixture resets both globals after each test. Tests
 * that need a server are skipped unless the environment announces one, and those that need it
 * absent run in a child process.
 */
#include "cairnlib/audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/allocators.h"
#include "base/device_calls.h"
#include "cairnlib/rtaudio_adapter.h"
#include "graph/services/message_log.h"

namespace cairnlib::audio {
namespace {

using namespace std::chrono_literals;

// Goes by the environment alone and does not contact a server. Only the exact value 1 counts; an
// unset variable or any other text means no.
bool jackServerRunning() {
    const char* flag = std::getenv("BRAIDWELL_JACK");
    return flag && std::string_view(flag) == "1";
}

std::vector<std::string> console_lines;
// The line is copied, so it stays readable after the sink has returned.
void captureLine(std::string_view line) { console_lines.emplace_back(line); }

// A stand-in for the engine: counts calls and remembers what it was given.
std::atomic<uint64_t> engine_calls{0};
// These three hold the values of the latest call only. Sample counts cover all channels, so 256
// stereo frames are 512 samples.
std::atomic<uint32_t> seen_frames{0};
std::atomic<uint32_t> seen_output_samples{0};
std::atomic<uint32_t> seen_input_samples{0};
void countingEngine(float* output, uint32_t output_samples, const float*, uint32_t input_samples,
                    uint32_t frames) {
    // Fills all the samples it is given, including channels the callback is expected to silence
    // afterwards. 0.25 differs both from silence and from the 7.0 the callback tests prefill. A
    // null output skips the loop.
    for (uint32_t i = 0; output && i < output_samples; ++i) output[i] = 0.25f;
    seen_frames.store(frames, std::memory_order_relaxed);
    seen_output_samples.store(output_samples, std::memory_order_relaxed);
    seen_input_samples.store(input_samples, std::memory_order_relaxed);
    engine_calls.fetch_add(1, std::memory_order_relaxed);
}

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        console_lines.clear();
        graph::message_log::setConsoleSink(captureLine);
        engine_calls = 0;
    }
    // Closes the stream while audio_system still holds it, and only then clears the globals. The
    // sink goes last, so lines logged during deinit() still reach the capture. This also runs
    // after a skipped or failed set-up, so it has to work with nothing open.
    void TearDown() override {
        deinit();
        audio_system = AudioSystem{};
        device_snapshot.count = 0;
        graph::message_log::setConsoleSink(nullptr);
    }
    // Compares whole lines, so a message with any extra text does not match.
    static bool printed(std::string_view line) {
        for (const std::string& seen : console_lines)
            if (seen == line) return true;
        return false;
    }
    // Opens a stream as start-up does and attaches the test engine.
    static void openProcessStream(const AudioConfig& config) {
        auto opened = AudioSystem::init(config);
        ASSERT_TRUE(opened.has_value()) << errorName(opened.error());
        // The global is filled in here and marked initialized by hand, as init() only returns the
        // system. The engine is attached last; until then the callback puts out silence.
        audio_system = *opened;
        audio_system.initialized = true;
        attachEngineCallback(countingEngine);
    }
    // Takes the difference of two readings, so calls made earlier in the test do not count. Blocks
    // the calling thread for the whole span.
    static uint64_t callsDuring(std::chrono::milliseconds span) {
        const uint64_t before = engine_calls.load();
        std::this_thread::sleep_for(span);
        return engine_calls.load() - before;
    }
};

// Changes the API only. The other fields keep their defaults, among them a duplex stream and the
// 512-frame request seen in the log line checked below.
AudioConfig jackConfig() {
    AudioConfig config;
    config.api = AudioApi::Jack;
    return config;
}

// --- API names ----------------------------------------------------------------------

TEST(AudioApiNames, MapSettingsNamesToApisAndTellWhichThisSystemCanOpen) {
    // The available column describes a Linux system: the macOS and Windows APIs are known by name
    // but cannot be opened.
    struct Case {
        std::string_view name;
        AudioApi api;
        bool available;
    };
    const Case cases[] = {
        {"auto", AudioApi::Auto, true},         {"pulse", AudioApi::Pulse, true},
        {"alsa", AudioApi::Alsa, true},         {"jack", AudioApi::Jack, true},
        {"core_audio", AudioApi::CoreAudio, false}, {"wasapi", AudioApi::Wasapi, false},
        {"directsound", AudioApi::DirectSound, false}, {"asio", AudioApi::Asio, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An unknown name gives an empty optional, which never equals an API, so this also catches
        // a missing name.
        ASSERT_EQ(audioApiFromName(c.name), c.api);
        EXPECT_EQ(audioApiName(c.api), c.name);
        EXPECT_EQ(isAudioApiAvailable(c.api), c.available);
    }
    EXPECT_EQ(audioApiFromName("oss"), std::nullopt);
    // Names are matched with their case, so the upper-case form is unknown.
    EXPECT_EQ(audioApiFromName("JACK"), std::nullopt);
    EXPECT_EQ(rtaudioApiFor(AudioApi::Jack), rtaudio_adapter::api_jack);
    EXPECT_EQ(rtaudioApiFor(AudioApi::Auto), rtaudio_adapter::api_unspecified);
}

TEST_F(AudioTest, AnApiThisSystemLacksFailsWithoutOpeningAnotherOne) {
    // The library itself would quietly open a different API; asking for one must mean it.
    const uint64_t instances = rtaudio_adapter::instancesCreated();
    AudioConfig config;
    config.api = AudioApi::CoreAudio;
    auto opened = AudioSystem::init(config);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), Error::AudioInitFailed);
    allocators::GeneralMemorySource memory;
    auto listed = enumerateDevices(memory, AudioApi::Wasapi, false);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), Error::AudioInitFailed);
    // An unchanged count shows that both calls gave up before creating a library instance, so no
    // other API can have been opened in passing.
    EXPECT_EQ(rtaudio_adapter::instancesCreated(), instances);
    // Asked directly, the adapter also answers null instead of choosing another API.
    EXPECT_EQ(rtaudio_adapter::create(rtaudio_adapter::api_asio), nullptr);
}

// --- The device callback --------------------------------------------------------------

class AudioCallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_calls = 0;
        // The callback data points at config rather than holding a copy, so a test can still
        // change the channel counts after this.
        data.config = &config;
        data.running = 1;
    }
    AudioConfig config;
    AudioCallbackData data;
};

TEST_F(AudioCallbackTest, StopsWithoutTouchingTheOutputWhenNotRunning) {
    data.running = 0;
    data.engine_callback = countingEngine;
    // 7.0 is neither silence nor the engine's 0.25, so a sample that was written to cannot pass
    // for an untouched one. The size assumes the default two output channels.
    std::vector<float> output(2 * 64, 7.0f);
    // In RtAudio's callback convention 1 asks for the stream to stop, and 0 lets it go on.
    EXPECT_EQ(audioCallback(output.data(), nullptr, 64, 0.0, 0, &data), 1);
    EXPECT_EQ(engine_calls.load(), 0u);
    for (float sample : output) ASSERT_EQ(sample, 7.0f);
}

TEST_F(AudioCallbackTest, OutputsSilenceUntilAnEngineIsAttached) {
    std::vector<float> output(2 * 64, 7.0f);
    EXPECT_EQ(audioCallback(output.data(), nullptr, 64, 0.0, 0, &data), 0);
    for (float sample : output) ASSERT_EQ(sample, 0.0f);
}

// The engine is told about all 18 channels, 32 * 18 = 576 samples, and fills them; the callback
// then clears channels 16 and 17 of each frame. In frame 1, for example, index 18 + 15 = 33 keeps
// 0.25 and index 34 becomes 0.
TEST_F(AudioCallbackTest, ForwardsSampleCountsAndSilencesChannelsBeyondSixteen) {
    config.output_channels = 18;
    config.input_channels = 3;
    data.engine_callback = countingEngine;
    const uint32_t frames = 32;
    std::vector<float> output(size_t(frames) * 18, 7.0f);
    std::vector<float> input(size_t(frames) * 3, 0.0f);
    EXPECT_EQ(audioCallback(output.data(), input.data(), frames, 0.0, 0, &data), 0);
    EXPECT_EQ(engine_calls.load(), 1u);
    EXPECT_EQ(seen_frames.load(), frames);
    EXPECT_EQ(seen_output_samples.load(), frames * 18);
    EXPECT_EQ(seen_input_samples.load(), frames * 3);
    for (uint32_t frame = 0; frame < frames; ++frame)
        for (uint32_t channel = 0; channel < 18; ++channel)
            ASSERT_EQ(output[frame * 18 + channel], channel < 16 ? 0.25f : 0.0f)
                << "frame " << frame << " channel " << channel;

    // Without an input buffer (output-only stream) the engine is told there is none.
    audioCallback(output.data(), nullptr, frames, 0.0, 0, &data);
    EXPECT_EQ(seen_input_samples.load(), 0u);
}

TEST_F(AudioCallbackTest, CountsUnderflowsAndOverflowsTheDeviceReports) {
    // The counters belong to the process and are not reset between tests, so only the growth from
    // here on is compared.
    const uint32_t underflows = output_underflow_count.load();
    const uint32_t overflows = input_overflow_count.load();
    std::vector<float> output(2 * 16);
    // The status is a set of bits: the first call reports an underflow, the second an underflow
    // and an overflow together, the third neither. That makes 2 underflows and 1 overflow.
    audioCallback(output.data(), nullptr, 16, 0.0, rtaudio_adapter::status_output_underflow, &data);
    audioCallback(output.data(), nullptr, 16, 0.0,
                  rtaudio_adapter::status_output_underflow | rtaudio_adapter::status_input_overflow, &data);
    audioCallback(output.data(), nullptr, 16, 0.0, 0, &data);
    EXPECT_EQ(output_underflow_count.load() - underflows, 2u);
    EXPECT_EQ(input_overflow_count.load() - overflows, 1u);
}

// --- Device lists ---------------------------------------------------------------------

// A running stream's snapshot, filled by hand: lists must come from it, filtered by direction.
class SnapshotListTest : public AudioTest {
protected:
    // One device has outputs only, one inputs only and one both, so each direction should list two
    // of the three. The second has no name, to show what a list puts in its place.
    void SetUp() override {
        AudioTest::SetUp();
        add(1, "Out Only", 2, 0, 48000, true, false);
        add(2, "", 0, 4, 44100, false, true);
        add(3, "Both", 8, 8, 96000, false, false);
        audio_system.initialized = true;  // no handle: deinit has nothing to close
        // The same API as the lists below ask for.
        audio_system.config.api = AudioApi::Alsa;
    }
    // Appends at the end of the snapshot. The name has to fit in entry.name; it is copied without
    // a terminator, so name_length alone says where it ends.
    static void add(uint32_t id, std::string_view name, uint32_t outputs, uint32_t inputs,
                    uint32_t rate, bool default_output, bool default_input) {
        SnapshotEntry& entry = device_snapshot.entries[device_snapshot.count++];
        // Tear-down only sets the count to 0, so the slot may still hold an earlier test's device.
        entry = SnapshotEntry{};
        entry.device_id = id;
        entry.name_length = name.size();
        name.copy(entry.name, name.size());
        entry.output_channels = outputs;
        entry.input_channels = inputs;
        entry.preferred_sample_rate = rate;
        entry.is_default_output = default_output;
        entry.is_default_input = default_input;
    }
};

TEST_F(SnapshotListTest, ListsOnlyDevicesWithChannelsInTheWantedDirection) {
    const uint64_t instances = rtaudio_adapter::instancesCreated();
    allocators::GeneralMemorySource memory;
    auto outputs = enumerateDevices(memory, AudioApi::Alsa, false);
    auto inputs = enumerateDevices(memory, AudioApi::Alsa, true);
    ASSERT_TRUE(outputs.has_value());
    ASSERT_TRUE(inputs.has_value());
    // No new library instance was created, so both lists came from the snapshot.
    EXPECT_EQ(rtaudio_adapter::instancesCreated(), instances);

    ASSERT_EQ(outputs->size(), 2u);
    EXPECT_EQ((*outputs)[0].name, "Out Only");
    EXPECT_EQ((*outputs)[0].device_id, 1u);
    EXPECT_EQ((*outputs)[0].is_default, 1);
    EXPECT_EQ((*outputs)[0].preferred_sample_rate, 48000u);
    EXPECT_EQ((*outputs)[0].api, AudioApi::Alsa);
    EXPECT_EQ((*outputs)[1].name, "Both");
    EXPECT_EQ((*outputs)[1].is_default, 0);

    ASSERT_EQ(inputs->size(), 2u);
    // A device without a name is listed under this text.
    EXPECT_EQ((*inputs)[0].name, "Unknown Device");
    EXPECT_EQ((*inputs)[0].device_id, 2u);
    EXPECT_EQ((*inputs)[0].input_channels, 4u);
    EXPECT_EQ((*inputs)[0].is_default, 1);
    EXPECT_EQ((*inputs)[1].name, "Both");
}

TEST_F(SnapshotListTest, RunningOutOfMemoryGivesEverythingBack) {
    allocators::ArenaMemorySource memory;
    memory.failAfter(2);  // the array and one name
    // Two devices have outputs, so the list needs three blocks. The third, the name of the second
    // device, is refused while the array and the first name are live, and both must be given back.
    auto listed = enumerateDevices(memory, AudioApi::Alsa, false);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), Error::OutOfMemory);
    EXPECT_EQ(memory.liveBlocks(), 0u);
}

// --- A real stream on the JACK dummy server ------------------------------------------

class JackAudioTest : public AudioTest {
protected:
    void SetUp() override {
        // The skip leaves before the base set-up has run. GoogleTest then passes over the test
        // body but still calls TearDown().
        if (!jackServerRunning()) GTEST_SKIP() << "no JACK server (run through scripts/test.sh)";
        AudioTest::SetUp();
    }
};

TEST_F(JackAudioTest, InitOpensADuplexStreamThatCallsTheEngineAtTheBlockRate) {
    openProcessStream(jackConfig());
    // The server runs 256-frame periods at 44,100 Hz whatever was asked.
    EXPECT_EQ(configInForce().buffer_size, 256u);
    EXPECT_TRUE(printed("Audio: backend negotiated buffer_size=256 (requested 512)"));
    // 256 frames at 44,100 Hz last 256 / 44,100 = 5.8 ms.
    EXPECT_TRUE(printed("Audio: API=jack, sample_rate=44100, buffer=256 frames (5.8ms), duplex=true"));

    // Keeps the start of the stream out of the measured span.
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    const uint64_t calls = callsDuring(2000ms);
    // A sleep may overrun, so the rate is taken over the time that really passed, not over the
    // nominal two seconds.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = double(calls) / seconds;
    std::printf("engine callbacks per second: %.1f (44,100 / 256 = 172.3)\n", rate);
    // The bounds lie about a third either side of 172.3, wide enough for a loaded machine yet
    // narrow enough to tell 256-frame blocks from 128 or 512.
    EXPECT_GT(rate, 120.0);
    EXPECT_LT(rate, 230.0);
    EXPECT_EQ(seen_frames.load(), 256u);
    EXPECT_EQ(seen_output_samples.load(), 512u);
    EXPECT_EQ(seen_input_samples.load(), 512u);

    deinit();
    EXPECT_FALSE(audio_system.initialized);
    // deinit() also detaches the engine, so a stream opened later is silent until one is attached
    // again.
    EXPECT_EQ(AudioSystem::global_callback_data.engine_callback.load(), nullptr);
    // Lets a callback that was already under way finish before the count starts.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(callsDuring(200ms), 0u) << "callbacks after deinit";
}

TEST_F(JackAudioTest, OpeningRecordsTheServersDevicesAndListsReuseThem) {
    allocators::GeneralMemorySource memory;
    const uint64_t before_open = rtaudio_adapter::instancesCreated();
    auto fresh = enumerateDevices(memory, AudioApi::Jack, false);  // no stream: a new instance
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(rtaudio_adapter::instancesCreated(), before_open + 1);

    // With JACK each count or probe of a device opens and closes a client of the server,
    // which libjack has been seen to hang in under load: opening counts once and probes
    // each device once, the default devices included.
    const uint64_t probes_before_open = rtaudio_adapter::probesMade();
    openProcessStream(jackConfig());
    // Has to stop the test on failure, as entry 0 is read next.
    ASSERT_GE(device_snapshot.count, 1u);
    // One for the count plus one for each device, so a single device makes 2.
    EXPECT_EQ(rtaudio_adapter::probesMade() - probes_before_open, 1 + device_snapshot.count);
    const SnapshotEntry& system = device_snapshot.entries[0];
    EXPECT_EQ(system.nameView(), "system");
    EXPECT_EQ(system.device_id, 1u);
    EXPECT_EQ(system.output_channels, 2u);
    EXPECT_EQ(system.input_channels, 2u);
    EXPECT_EQ(system.preferred_sample_rate, 44100u);
    EXPECT_EQ(system.is_default_output, 1);
    EXPECT_EQ(system.is_default_input, 1);

    // Read after the opening, which may create instances of its own; only the listing is measured
    // here.
    const uint64_t after_open = rtaudio_adapter::instancesCreated();
    auto from_snapshot = enumerateDevices(memory, AudioApi::Jack, false);
    ASSERT_TRUE(from_snapshot.has_value());
    EXPECT_EQ(rtaudio_adapter::instancesCreated(), after_open);
    // Has to hold before the loop, which uses one index for both lists.
    ASSERT_EQ(from_snapshot->size(), fresh->size());
    for (size_t i = 0; i < fresh->size(); ++i) {
        EXPECT_EQ((*from_snapshot)[i].name, (*fresh)[i].name);
        EXPECT_EQ((*from_snapshot)[i].device_id, (*fresh)[i].device_id);
        EXPECT_EQ((*from_snapshot)[i].is_default, (*fresh)[i].is_default);
    }
}

TEST_F(JackAudioTest, ReinitRunsTheHookWithoutAStreamAndReattachesTheEngine) {
    struct Case {
        const char* what;
        AudioConfig config;
        ReinitResult result;
        AudioConfig in_force;
    };
    AudioConfig output_only = jackConfig();
    output_only.duplex = false;
    // Asks for the size the server imposes anyway, so the settings in force can be compared with
    // the request as a whole.
    output_only.buffer_size = 256;
    AudioConfig wrong_rate = jackConfig();
    wrong_rate.sample_rate = 48000;  // the server runs at 44,100
    AudioConfig defaults_in_force = default_audio_config;
    // After the fallback the defaults are in force, except for the buffer size, which the server
    // decides.
    defaults_in_force.buffer_size = 256;
    const Case cases[] = {
        {"new settings open", output_only, ReinitResult::Reopened, output_only},
        {"new settings fail", wrong_rate, ReinitResult::FellBackToDefaults, defaults_in_force},
    };
    // Each case where the calls run (no window kept: on this thread), then as the program
    // makes them on its main thread: each on a thread of its own while the window is kept.
    static std::atomic<int> kept{0};
    for (const bool threaded : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (threaded ? ", on device call threads" : ""));
            kept = 0;
            // The earlier count is never below 0, so this counts the call and always answers true.
            // It captures nothing, which lets it convert to a plain function pointer; kept is
            // static for that reason.
            const device_calls::KeepWindow keep = [](double) { return kept.fetch_add(1) >= 0; };
            // With a null hook the device calls run on this thread.
            device_calls::install(threaded ? keep : nullptr);
            openProcessStream(jackConfig());
            // The initial values are the failing ones, so a hook that is never called fails both
            // checks below.
            struct Seen {
                bool ran = false;
                bool stream_existed = true;
            } seen;
            auto hook = [](void* context) {
                auto* s = static_cast<Seen*>(context);
                s->ran = true;
                // Looks at the flag, the library handle and the callback's running state, since
                // any one of them alone could lag behind the others.
                s->stream_existed = audio_system.initialized || audio_system.rtaudio != nullptr ||
                                    AudioSystem::global_callback_data.running.load() != 0;
            };
            EXPECT_EQ(reinitWithHook(c.config, &seen, hook), c.result);
            EXPECT_TRUE(seen.ran);
            EXPECT_FALSE(seen.stream_existed);
            EXPECT_TRUE(audio_system.initialized);
            EXPECT_EQ(configInForce(), c.in_force);
            // Nothing here attaches the engine again, so reinitWithHook() must have carried it
            // over to the new stream.
            EXPECT_EQ(AudioSystem::global_callback_data.engine_callback.load(), &countingEngine);
            EXPECT_GT(callsDuring(300ms), 0u) << "the engine runs again";
            // The next round opens a stream of its own, and the fixture cleans up only once, after
            // all the rounds.
            deinit();
            device_calls::install(nullptr);
            if (threaded) {
                EXPECT_GT(kept.load(), 5) << "the window was kept while the calls ran (the re-open waits 200 ms)";
            }
            EXPECT_TRUE(device_calls::answering());
        }
    }
    // The captured lines build up over all the rounds, so these come from the failing case in
    // either mode.
    EXPECT_TRUE(printed("Audio init failed with error.AudioInitFailed, trying defaults..."));
    EXPECT_TRUE(printed("Successfully fell back to defaults"));
}

// --- No server, no device -------------------------------------------------------------

// Runs in a child process pointed at a JACK server that does not exist: every start-up
// configuration fails cleanly. Exit code 0 when all did, else the number of the first
// configuration that did not.
[[noreturn]] void openEveryConfigurationWithoutAServer() {
    // Set before JACK is first used in this process. The change ends with the child, so the
    // parent's environment stays as it was.
    setenv("JACK_DEFAULT_SERVER", "braidwell-no-such-server", 1);
    AudioConfig duplex_stereo = jackConfig();
    AudioConfig duplex_mono = jackConfig();
    duplex_mono.input_channels = 1;
    AudioConfig output_only = jackConfig();
    output_only.duplex = false;
    AudioConfig chosen_device = jackConfig();
    chosen_device.output_device_id = 1;
    chosen_device.input_device_id = 1;
    const AudioConfig attempts[] = {duplex_stereo, duplex_mono, output_only, chosen_device};
    int attempt = 0;
    for (const AudioConfig& config : attempts) {
        // Counts from 1, as exit code 0 is kept for success.
        ++attempt;
        auto opened = AudioSystem::init(config);
        if (opened.has_value() || opened.error() != Error::AudioInitFailed) std::_Exit(attempt);
    }
    allocators::GeneralMemorySource memory;
    auto listed = enumerateDevices(memory, AudioApi::Jack, false);
    // Unlike opening, listing without a server succeeds and gives an empty list. Code 10 lies
    // clear of the attempt numbers 1 to 4.
    if (!listed.has_value() || listed->size() != 0) std::_Exit(10);
    // Nothing was opened, and closing must cope with that too.
    deinit();
    // _Exit() does not flush stdio, and the parent matches its pattern against this output.
    std::fflush(stderr);
    std::_Exit(0);  // skips exit-time leak checks of libjack's internals
}

TEST(AudioWithoutServer, EveryAttemptFailsWithAudioInitFailedAndNothingCrashes) {
    // This style runs the test binary afresh for the child instead of only forking, so threads
    // left by earlier audio tests cannot get in its way.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(openEveryConfigurationWithoutAServer(), ::testing::ExitedWithCode(0),
                "Audio: open_stream error: no output device available");
}

// With no server and no sound card, every back end "auto" may pick fails; what reaches
// the error stream is the program's own lines, not the libraries' step-by-step failures.
[[noreturn]] void openAutoWithoutAnyDevice() {
    setenv("JACK_DEFAULT_SERVER", "braidwell-no-such-server", 1);
    AudioConfig config;
    config.api = AudioApi::Auto;
    // Tries the full duplex stream and then output only, as the two may fail along different
    // paths.
    for (bool duplex : {true, false}) {
        config.duplex = duplex;
        auto opened = AudioSystem::init(config);
        if (opened.has_value()) std::_Exit(2);  // a device exists after all: nothing to show
    }
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(AudioWithoutServer, TheLibrariesStayQuietWhileEveryBackEndIsTried) {
    // The shell command returns 0 when at least one PCM device node exists. With a card present a
    // back end could open and the failures looked for here would not occur.
    if (std::system("ls /dev/snd/pcmC* >/dev/null 2>&1") == 0) GTEST_SKIP() << "this machine has a sound card";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using ::testing::HasSubstr;
    using ::testing::Not;
    // The substring checks mind case, so only the lower-case spelling of jack is ruled out. The
    // first matcher proves that the child did move on from one back end to the next, without which
    // the silence would mean nothing.
    EXPECT_EXIT(openAutoWithoutAnyDevice(), ::testing::ExitedWithCode(0),
                ::testing::AllOf(HasSubstr("Audio: auto failed, trying next..."), Not(HasSubstr("ALSA lib")),
                                 Not(HasSubstr("RtApi")), Not(HasSubstr("jack"))));
}

}  // namespace
}  // namespace cairnlib::audio

// The device reopened with other channel counts while a patch plays through the engine,
// on the JACK dummy server: the callback must follow the configuration in force, so no
// write or read goes past the device's buffers (the sanitizer builds watch), and the
// sound goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include <jack/jack.h>

#include "base/allocators.h"
#include "device/audio_apply.h"
#include "device/audio_engine.h"
#include "cairnlib/audio.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/nodes/audio/audio_io.h"
#include "support/render.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace {

using namespace std::chrono_literals;
namespace audio = cairnlib::audio;

// A JACK client standing in for an eight-channel interface: its eight inputs are the
// device's output channels (RtAudio lists a client's ports as one device). Its process
// callback counts the frames that arrive non-silent on each input.
class Interface {
public:
    static constexpr int channels = 8;

    explicit Interface(const std::string& name) : name_(name) {
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!client_) return;
        for (int c = 0; c < channels; ++c) {
            const std::string port = "in_" + std::to_string(c + 1);
            ports_[c] = jack_port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            if (!ports_[c]) return;
        }
        jack_set_process_callback(client_, process, this);
        ready_ = jack_activate(client_) == 0;
    }
    ~Interface() {
        if (client_) jack_client_close(client_);
    }
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    uint64_t soundingFrames(int channel) const { return sounding_[channel].load(); }

private:
    static int process(jack_nframes_t frames, void* self) {
        auto& device = *static_cast<Interface*>(self);
        for (int c = 0; c < channels; ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(device.ports_[c], frames));
            uint64_t sounding = 0;
            // The program's client wrote these samples earlier in the same cycle: the JACK
            // server runs the clients of its graph one after another, an order the thread
            // checker cannot see (it happens in the server and its shared memory).
#if defined(__SANITIZE_THREAD__)
            AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
            for (jack_nframes_t i = 0; i < frames; ++i) sounding += std::fabs(in[i]) > 1e-3f;
#if defined(__SANITIZE_THREAD__)
            AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
            device.sounding_[c].fetch_add(sounding, std::memory_order_relaxed);
        }
        return 0;
    }

    std::string name_;
    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[channels] = {};
    std::atomic<uint64_t> sounding_[channels] = {};
    bool ready_ = false;
};

// How many frames sounded on `channel` over `span`.
uint64_t soundedDuring(const Interface& device, int channel, std::chrono::milliseconds span) {
    const uint64_t before = device.soundingFrames(channel);
    std::this_thread::sleep_for(span);
    return device.soundingFrames(channel) - before;
}

TEST(AudioReopen, FewerOutputChannelsAndBackWhileAPatchPlays) {
    const char* jack = std::getenv("BRAIDWELL_JACK");
    if (!jack || std::string_view(jack) != "1") GTEST_SKIP() << "no JACK server (run through scripts/test.sh)";
    Interface device("bw-interface-" + std::to_string(::getpid()));
    ASSERT_TRUE(device.ready());

    // A sine on every stereo pair of the interface.
    test_support::PatchRenderer renderer;
    ASSERT_TRUE(renderer.ready());
    const uint16_t osc = renderer.add(graph::NodeType::WaveformOsc);
    ASSERT_NE(osc, 0);
    for (int32_t pair = 0; pair < Interface::channels / 2; ++pair) {
        const uint16_t out = renderer.add(graph::NodeType::AudioOutput);
        ASSERT_NE(out, 0);
        renderer.node(out).data<graph::nodes::audio::OutputState>().options.channel = pair;
        ASSERT_TRUE(renderer.connect(osc, 0, out, 0));
    }

    allocators::GeneralMemorySource memory;
    auto devices = audio::enumerateDevices(memory, audio::AudioApi::Jack, false);
    ASSERT_TRUE(devices.has_value());
    std::optional<uint32_t> id;
    for (const audio::DeviceInfo& info : devices->items()) {
        if (info.name == device.name()) id = info.device_id;
    }
    ASSERT_TRUE(id.has_value()) << device.name() << " is not listed";

    audio::AudioConfig wide;
    wide.api = audio::AudioApi::Jack;
    wide.buffer_size = 256;
    wide.output_channels = Interface::channels;
    wide.output_device_id = *id;
    audio::AudioConfig narrow = wide;
    narrow.output_channels = 2;
    narrow.input_channels = 1;

    auto opened = audio::AudioSystem::init(wide);
    ASSERT_TRUE(opened.has_value()) << errorName(opened.error());
    audio::audio_system = *opened;
    audio::audio_system.initialized = true;
    audio_apply::adoptConfigInForce();
    audio::attachEngineCallback(audio_engine::audioCallback);
    graph::setAudioStreamRunning(true);

    // A frame of the 440 Hz sine is above the threshold most of the time: a third of the
    // frames is plenty to call it sounding on a loaded machine.
    const auto sounding = [&](int channel) { return soundedDuring(device, channel, 600ms) > 4000; };
    EXPECT_TRUE(sounding(0));
    EXPECT_TRUE(sounding(7));

    for (const audio::AudioConfig* config : {&narrow, &wide, &narrow, &wide}) {
        SCOPED_TRACE(testing::Message() << config->output_channels << " output channels");
        ASSERT_EQ(audio::reinitWithHook(*config, nullptr, nullptr), audio::ReinitResult::Reopened);
        audio_apply::adoptConfigInForce();
        EXPECT_EQ(audio::configInForce().output_channels, config->output_channels);
        EXPECT_TRUE(sounding(0)) << "sound continues";
        if (config->output_channels == 2) {
            std::this_thread::sleep_for(100ms);  // the port of channel 8 is gone
            EXPECT_EQ(soundedDuring(device, 7, 300ms), 0u);
        } else {
            EXPECT_TRUE(sounding(7));
        }
    }

    graph::setAudioStreamRunning(false);
    audio::deinit();
    audio::audio_system = audio::AudioSystem{};
    audio::device_snapshot.count = 0;
    graph::message_log::drainRing();
}

}  // namespace

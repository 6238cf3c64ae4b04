// Calls into the sound server while the frames wait: each runs on a thread of its own
// while the window is kept (the KeepWindow the program installs), its result comes back
// only when it returns in time, one that does not answer is given up and left to its
// thread, and after that nothing reaches the libraries. Written for ThreadSanitizer:
// the waiting thread and the call's thread meet in the result and in what the call
// still writes after it was given up.
#include "base/device_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/allocators.h"
#include "cairnlib/audio.h"
#include "cairnlib/rtaudio_adapter.h"
#include "graph/services/message_log.h"
#include "graph/services/midi_manager.h"

namespace {

using namespace std::chrono_literals;
namespace log = graph::message_log;

// The keeper's view of the wait: how often it was asked, for how long, and whether it
// answers that the window was asked to close (from the given tick on).
struct Keeper {
    std::atomic<int> ticks{0};
    double longest = 0;
    int close_from_tick = -1;
};
Keeper keeper;

bool keep(double waited) {
    const int tick = keeper.ticks.fetch_add(1) + 1;
    keeper.longest = std::max(keeper.longest, waited);
    return keeper.close_from_tick < 0 || tick < keeper.close_from_tick;
}

std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }
bool saidOnConsole(std::string_view part) {
    for (const std::string& line : console_lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

class DeviceCallsThreads : public ::testing::Test {
protected:
    void SetUp() override {
        keeper.ticks = 0;
        keeper.longest = 0;
        keeper.close_from_tick = -1;
        console_lines.clear();
        log::setConsoleSink(captureConsole);
        log::resetForTesting();
        device_calls::resetForTesting();
        device_calls::install(keep);
    }
    void TearDown() override {
        device_calls::install(nullptr);
        device_calls::resetForTesting();
        log::setConsoleSink(nullptr);
    }
};

TEST_F(DeviceCallsThreads, ACallThatAnswersHandsItsResultBackWhileTheWindowIsKept) {
    const std::thread::id waiting = std::this_thread::get_id();
    auto made = device_calls::result<std::vector<int>>("listing", [waiting] {
        std::this_thread::sleep_for(150ms);
        std::vector<int> found(64);
        for (size_t i = 0; i < found.size(); ++i) found[i] = int(i) * 3;
        if (std::this_thread::get_id() == waiting) found.clear();  // it must not run on the waiting thread
        return found;
    });
    ASSERT_TRUE(made);
    ASSERT_EQ(made->size(), 64u);
    EXPECT_EQ((*made)[63], 189);
    EXPECT_GE(keeper.ticks.load(), 3) << "the window is kept while the call runs";
    EXPECT_TRUE(device_calls::answering());
    EXPECT_TRUE(console_lines.empty());

    // A quick one keeps nothing waiting long; one on another thread runs where it is made.
    keeper.ticks = 0;
    EXPECT_TRUE(device_calls::run("quick", [] {}));
    std::thread::id ran_on;
    std::thread other([&] { EXPECT_TRUE(device_calls::run("elsewhere", [&] { ran_on = std::this_thread::get_id(); })); });
    const std::thread::id other_id = other.get_id();
    other.join();
    EXPECT_EQ(ran_on, other_id);
    EXPECT_LE(keeper.ticks.load(), 1);
}

TEST_F(DeviceCallsThreads, ACallThatDoesNotAnswerIsGivenUpAndNothingReachesTheLibrariesAfterIt) {
    device_calls::setLimitForTesting(300ms);
    std::atomic<bool> release{false}, late_done{false};
    const auto started = std::chrono::steady_clock::now();
    auto never = device_calls::result<std::string>("closing the audio stream", [&release, &late_done] {
        while (!release.load()) std::this_thread::sleep_for(1ms);
        std::string late(4096, 'x');  // written into the call's own slot, after it was given up
        late_done.store(true);
        return late;
    });
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(never);
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 5s);
    EXPECT_GE(keeper.longest, 0.3);
    EXPECT_FALSE(device_calls::answering());
    EXPECT_TRUE(saidOnConsole("the sound server did not answer within 0.3 s (closing the audio stream)"));
    EXPECT_EQ(std::string(log::statusMessage().view()).rfind("The sound server does not answer", 0), 0u)
        << log::statusMessage().view();

    // Nothing more is asked of the server: calls fail at once without running, and the
    // device layers refuse what would reach the libraries.
    bool ran = false;
    EXPECT_FALSE(device_calls::run("anything", [&ran] { ran = true; }));
    EXPECT_FALSE(ran);
    const uint64_t instances = cairnlib::rtaudio_adapter::instancesCreated();
    EXPECT_FALSE(cairnlib::audio::enumerateDevices(allocators::general_memory_source, cairnlib::audio::AudioApi::Jack,
                                                  false));
    EXPECT_FALSE(cairnlib::audio::AudioSystem::init(cairnlib::audio::default_audio_config));
    EXPECT_EQ(cairnlib::audio::reinitWithHook(cairnlib::audio::default_audio_config, nullptr, nullptr),
              cairnlib::audio::ReinitResult::Failed);
    EXPECT_EQ(cairnlib::rtaudio_adapter::instancesCreated(), instances);
    graph::midi_manager::init();
    EXPECT_EQ(graph::midi_manager::deviceCount(), 0u);
    EXPECT_TRUE(saidOnConsole("MIDI Manager: the sound server does not answer; MIDI input is off"));
    graph::midi_manager::deinit();

    // The call left behind may still come back; it writes only into what it holds.
    release.store(true);
    for (int i = 0; i < 5000 && !late_done.load(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(late_done.load());
    std::this_thread::sleep_for(20ms);  // its thread lets go of the shared records
}

TEST_F(DeviceCallsThreads, ACloseRequestEndsTheWaitAtOnce) {
    keeper.close_from_tick = 3;
    std::atomic<bool> release{false};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(device_calls::run("opening a MIDI input", [&release] {
        while (!release.load()) std::this_thread::sleep_for(1ms);
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "not the whole limit";
    EXPECT_EQ(keeper.ticks.load(), 3);
    EXPECT_FALSE(device_calls::answering());
    EXPECT_TRUE(saidOnConsole("the window was closed while the sound server did not answer (opening a MIDI input)"));
    release.store(true);
    std::this_thread::sleep_for(20ms);
}

}  // namespace

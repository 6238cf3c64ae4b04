// The CLAP host: its record, the extensions it offers, logging by severity and thread,
// the timer and descriptor tables and the instance pool.
#include <gtest/gtest.h>

#include <time.h>

#include <thread>

#include "clap/ext/log.h"
#include "clap/ext/posix-fd-support.h"
#include "clap/ext/thread-check.h"
#include "clap/ext/timer-support.h"
#include "device/audio_engine.h"
#include "graph/plugins/clap_host.h"
#include "graph/services/message_log.h"
#include "graph/services/thread_ids.h"
#include "support/user_plugins.h"

namespace {

namespace host = graph::clap_host;

// Two instances whose plugins are only addresses: the host never calls into them here.
class ClapHostTest : public testing::Test {
protected:
    // The host's state outlives a single test, so it is reset before the two slots are taken. The
    // thread that builds the fixture is recorded as the main thread; the thread checks and the
    // route a log line takes depend on that.
    ClapHostTest() {
        graph::thread_ids::recordMainThread();
        graph::thread_ids::audio_thread_id.store(0);  // another test may have run blocks here
        host::resetForTesting();
        graph::message_log::resetForTesting();
        a = host::acquireInstance();
        b = host::acquireInstance();
        // Ties the record to its plugin. Registering a timer or a descriptor succeeds only when
        // this plugin is also the one being called.
        host::attachPlugin(*a, &plugin_a);
        host::attachPlugin(*b, &plugin_b);
    }
    // Puts the host back for the next test and empties the ring, so that lines left in it do not
    // turn up in a later test's drain.
    ~ClapHostTest() override {
        host::resetForTesting();
        graph::message_log::drainRing();
    }

    // Runs `call` as if the main thread were calling into `plugin`.
    template <typename F>
    auto inside(const clap_plugin_t& plugin, F&& call) {
        // The pointer is global and stays set just for the length of the call. The result is kept
        // in a local so that the pointer can be cleared before returning, which is why `call` must
        // return a value.
        host::clap_current_plugin = &plugin;
        auto result = call();
        host::clap_current_plugin = nullptr;
        return result;
    }

    clap_plugin_t plugin_a{}, plugin_b{};
    // Slots in the host's own pool; the fixture does not own them and gives them back through the
    // reset.
    host::ClapHostInstance* a = nullptr;
    host::ClapHostInstance* b = nullptr;
    // Members are built before the constructor's body runs, so the capture is already in place
    // when the instances are acquired.
    test_support::ConsoleCapture console;
};

TEST_F(ClapHostTest, TheRecordNamesTheHostAndPointsAtItsSlot) {
    EXPECT_STREQ(a->host.name, "Zudadad");
    EXPECT_STREQ(a->host.vendor, "loamdrift");
    EXPECT_STREQ(a->host.version, "0.1");
    EXPECT_STREQ(a->host.url, "");
    EXPECT_EQ(a->host.clap_version.major, 1u);
    EXPECT_EQ(a->host.clap_version.minor, 2u);
    EXPECT_EQ(a->host.clap_version.revision, 3u);
    // A callback receives only the clap_host_t, so this pointer is its way back to the instance.
    EXPECT_EQ(a->host.host_data, a);
    EXPECT_EQ(b->host.host_data, b);
}

TEST_F(ClapHostTest, GetExtensionAnswersItsFiveIdsAndLogsEveryCall) {
    for (const char* id : {"clap.thread-check", "clap.log", "clap.timer-support", "clap.posix-fd-support", "clap.gui"})
        EXPECT_NE(a->host.get_extension(&a->host, id), nullptr) << id;
    // Compared byte for byte: a prefix or a longer id is another extension.
    for (const char* id : {"clap.params", "clap.log.x", "clap.lo", ""})
        EXPECT_EQ(a->host.get_extension(&a->host, id), nullptr) << id;
    // Five known and four unknown ids make nine lines, as a refused id is logged too. The count
    // has to come before the next lookup, which adds a tenth.
    EXPECT_EQ(console.matching("info: clap host: get_extension('").size(), 9u);
    EXPECT_EQ(console.matching("info: clap host: get_extension('clap.params')").size(), 1u);
    const auto* checks = static_cast<const clap_host_thread_check_t*>(a->host.get_extension(&a->host, "clap.thread-check"));
    EXPECT_TRUE(checks->is_main_thread(&a->host));
    EXPECT_FALSE(checks->is_audio_thread(&a->host));
    // Starts out true so that the check below fails unless the thread really stored false; join()
    // makes that store visible here.
    bool main_elsewhere = true;
    std::thread([&] { main_elsewhere = checks->is_main_thread(&a->host); }).join();
    EXPECT_FALSE(main_elsewhere);
}

// Debug and info come out as info, warning stays a warning, and error, fatal and both misbehaving
// severities become errors. Numbers outside the named ones, here 7 and -1, fall back to info.
TEST_F(ClapHostTest, LogLinesTakeTheirLevelFromTheSeverity) {
    const auto* log = static_cast<const clap_host_log_t*>(a->host.get_extension(&a->host, "clap.log"));
    const struct {
        int32_t severity;
        const char* line;
    } cases[] = {
        {CLAP_LOG_DEBUG, "info: clap plugin: m0"},          {CLAP_LOG_INFO, "info: clap plugin: m1"},
        {CLAP_LOG_WARNING, "warning: clap plugin: m2"},     {CLAP_LOG_ERROR, "error: clap plugin: m3"},
        {CLAP_LOG_FATAL, "error: clap plugin: m4"},         {CLAP_LOG_HOST_MISBEHAVING, "error: clap plugin: m5"},
        {CLAP_LOG_PLUGIN_MISBEHAVING, "error: clap plugin: m6"}, {7, "info: clap plugin: m7"},
        {-1, "info: clap plugin: m-1"},
    };
    for (const auto& c : cases) {
        console.clear();
        // The message is built from the severity's number, so the expected text depends on CLAP's
        // values: CLAP_LOG_ERROR is 3 and gives "m3".
        log->log(&a->host, c.severity, ("m" + std::to_string(c.severity)).c_str());
        ASSERT_EQ(console.lines().size(), 1u) << c.severity;
        EXPECT_EQ(console.lines()[0], c.line);
    }
}

// A line logged off the main thread waits in the ring until drainRing prints it with the "[audio]"
// prefix, even when the thread is a plain worker. The drain returns how many lines it took, here
// one log call and two requests.
TEST_F(ClapHostTest, LinesFromOtherThreadsGoThroughTheAudioRing) {
    const auto* log = static_cast<const clap_host_log_t*>(a->host.get_extension(&a->host, "clap.log"));
    // Drops the line that get_extension has just logged, so that the emptiness check below speaks
    // for the worker alone.
    console.clear();
    std::thread([&] {
        log->log(&a->host, CLAP_LOG_WARNING, "from a worker");
        a->host.request_restart(&a->host);
        a->host.request_process(&a->host);
    }).join();
    EXPECT_TRUE(console.lines().empty());  // nothing reached the console from that thread
    EXPECT_EQ(graph::message_log::drainRing(), 3u);
    EXPECT_EQ(console.matching("[audio] warning: clap plugin: from a worker").size(), 1u);
    EXPECT_EQ(console.matching("[audio] info: clap host: request_restart").size(), 1u);
    EXPECT_EQ(console.matching("[audio] info: clap host: request_process").size(), 1u);
}

// The slot is found through host_data, so a's flag rises while b's stays at 0. A record without
// host_data leads to no slot and gets a warning.
TEST_F(ClapHostTest, RequestCallbackSetsItsSlotsFlag) {
    a->host.request_callback(&a->host);
    EXPECT_EQ(a->callback_requested.load(), 1);
    EXPECT_EQ(b->callback_requested.load(), 0);
    clap_host_t stray = host::clap_host_template;  // no host_data
    stray.request_callback(&stray);
    EXPECT_EQ(console.matching("warning: clap host: request_callback from unknown host instance").size(), 1u);
}

TEST_F(ClapHostTest, TimersBelongToTheCurrentPluginAndCountFromOne) {
    clap_id first = 0, second = 0, third = 0;
    EXPECT_TRUE(inside(plugin_a, [&] { return host::hostRegisterTimer(&a->host, 0, &first); }));
    // Ids come from one counter shared by all plugins, so b's first timer gets 2. Its period is 25
    // * 1'000'000 = 25'000'000 ns.
    EXPECT_TRUE(inside(plugin_b, [&] { return host::hostRegisterTimer(&b->host, 25, &second); }));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(host::timers()[0].period_ns, 1'000'000u);  // 0 ms counts as 1 ms
    EXPECT_EQ(host::timers()[1].period_ns, 25'000'000u);
    EXPECT_EQ(host::timers()[0].plugin, &plugin_a);
    // Due one period on from the registration, on the monotonic clock (a step of the
    // wall clock leaves it alone).
    timespec now{};
    ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &now), 0);
    const int64_t now_ns = int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    // The clock is read after the registration, so the due time cannot lie beyond now plus 25 ms.
    // The lower bound leaves ten seconds between the two for a slow machine.
    EXPECT_LE(host::timers()[1].due_ns, now_ns + 25'000'000);
    EXPECT_GT(host::timers()[1].due_ns, now_ns + 25'000'000 - 10'000'000'000);
    EXPECT_EQ(console.matching("info: clap host: register_timer(period_ms=25)").size(), 1u);

    // No plugin being called, or a record of another plugin than the one being called.
    EXPECT_FALSE(host::hostRegisterTimer(&a->host, 10, &third));
    EXPECT_FALSE(inside(plugin_a, [&] { return host::hostRegisterTimer(&b->host, 10, &third); }));
    EXPECT_EQ(console.matching("warning: clap host: register_timer called with no active plugin").size(), 2u);

    // Ids start at 1, so 0 names no timer, and 99 has not been handed out. Unlike registering,
    // removal works with no plugin being called: the record alone tells whose timer it is.
    EXPECT_FALSE(host::hostUnregisterTimer(&a->host, 0));
    EXPECT_FALSE(host::hostUnregisterTimer(&a->host, 99));
    EXPECT_FALSE(host::hostUnregisterTimer(&b->host, first));  // not its own
    EXPECT_TRUE(host::hostUnregisterTimer(&a->host, first));
    EXPECT_FALSE(host::hostUnregisterTimer(&a->host, first));
    // The two refused registrations above used up no id, so the next one is 3.
    EXPECT_TRUE(inside(plugin_a, [&] { return host::hostRegisterTimer(&a->host, 5, &third); }));
    EXPECT_EQ(third, 3u);  // ids are never reused
}

// One plugin may fill both tables by itself. The first call past the end is refused with one
// warning and leaves the existing entries in place until the plugin is forgotten.
TEST_F(ClapHostTest, TablesRefuseWhenFullAndForgetADestroyedPlugin) {
    host::clap_current_plugin = &plugin_a;
    clap_id id = 0;
    for (size_t i = 0; i < host::max_timers; ++i) ASSERT_TRUE(host::hostRegisterTimer(&a->host, 1, &id));
    EXPECT_FALSE(host::hostRegisterTimer(&a->host, 1, &id));
    EXPECT_EQ(console.matching("warning: clap host: timer table full").size(), 1u);
    for (size_t i = 0; i < host::max_fd_watches; ++i) ASSERT_TRUE(host::hostRegisterFd(&a->host, int(i), 1));
    EXPECT_FALSE(host::hostRegisterFd(&a->host, 99, 1));
    EXPECT_EQ(console.matching("warning: clap host: fd table full").size(), 1u);
    host::clap_current_plugin = nullptr;

    // Clears the plugin's entries from both tables. Here it owns all of them, so no slot may
    // remain in use.
    host::forgetPlugin(&plugin_a);
    for (const host::ClapTimer& timer : host::timers()) EXPECT_FALSE(timer.used);
    for (const host::ClapFdWatch& watch : host::fdWatches()) EXPECT_FALSE(watch.used);
}

TEST_F(ClapHostTest, FdWatchesAreFoundByDescriptorWithinTheirPlugin) {
    EXPECT_FALSE(host::hostRegisterFd(&a->host, 5, 1));
    EXPECT_FALSE(inside(plugin_a, [&] { return host::hostRegisterFd(&b->host, 5, 1); }));  // another's record
    EXPECT_EQ(console.matching("warning: clap host: register_fd called with no active plugin").size(), 2u);
    EXPECT_TRUE(inside(plugin_a, [&] { return host::hostRegisterFd(&a->host, 5, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_WRITE); }));
    EXPECT_TRUE(inside(plugin_a, [&] { return host::hostRegisterFd(&a->host, 5, CLAP_POSIX_FD_READ); }));  // twice: two entries
    // Read and write are the bits 1 and 2, together 0x3. The second registration logs other flags
    // and is not counted here.
    EXPECT_EQ(console.matching("info: clap host: register_fd(fd=5, flags=0x3)").size(), 1u);
    // The search covers only the entries of the record's own plugin, so b does not find descriptor
    // 5 although a watches it.
    EXPECT_FALSE(host::hostModifyFd(&b->host, 5, CLAP_POSIX_FD_ERROR));
    EXPECT_TRUE(host::hostModifyFd(&a->host, 5, CLAP_POSIX_FD_ERROR));
    EXPECT_EQ(host::fdWatches()[0].flags, uint32_t(CLAP_POSIX_FD_ERROR));
    // Each call removes one entry, so two registrations need two removals and the third call finds
    // nothing.
    EXPECT_TRUE(host::hostUnregisterFd(&a->host, 5));
    EXPECT_TRUE(host::hostUnregisterFd(&a->host, 5));
    EXPECT_FALSE(host::hostUnregisterFd(&a->host, 5));
}

// The fixture already holds two slots, so the count starts at 2. The loop ends on the first null,
// and that one failed call logs the one warning.
TEST_F(ClapHostTest, ThePoolHolds128Instances) {
    size_t taken = 2;
    while (host::acquireInstance()) ++taken;
    EXPECT_EQ(taken, host::max_instances);
    EXPECT_EQ(console.matching("warning: clap host: host instance pool full").size(), 1u);
    host::releaseInstance(*b);
    EXPECT_EQ(host::acquireInstance(), b);  // the first free slot
}

}  // namespace

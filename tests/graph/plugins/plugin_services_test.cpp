// The main-thread service of CLAP plugins: callback requests, timers and watched
// descriptors, on a clock the tests move frame by frame. The plugins are small records
// whose callbacks count what the service does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "clap/ext/posix-fd-support.h"
#include "clap/ext/timer-support.h"
#include "graph/plugins/clap_host.h"
#include "graph/services/message_log.h"
#include "graph/plugins/plugin_services.h"
#include "graph/services/thread_ids.h"
#include "support/user_plugins.h"

namespace {

namespace host = graph::clap_host;
namespace services = graph::plugin_services;

constexpr int64_t frame_ns = 16'666'667;  // 60 frames a second

// A plugin with the timer and descriptor extensions that records its calls.
struct CountingPlugin {
    CountingPlugin() {
        plugin.plugin_data = this;
        plugin.on_main_thread = [](const clap_plugin_t* p) {
            auto& self = *static_cast<CountingPlugin*>(p->plugin_data);
            ++self.main_thread_calls;
            self.current_seen = host::clap_current_plugin;
            if (std::exchange(self.ask_again_once, false)) self.slot->host.request_callback(&self.slot->host);
        };
        plugin.get_extension = [](const clap_plugin_t* p, const char* id) -> const void* {
            auto& self = *static_cast<CountingPlugin*>(p->plugin_data);
            if (self.offers_extensions && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &self.timer_support;
            if (self.offers_extensions && std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &self.fd_support;
            return nullptr;
        };
        timer_support.on_timer = [](const clap_plugin_t* p, clap_id) {
            auto& self = *static_cast<CountingPlugin*>(p->plugin_data);
            ++self.timer_calls;
            self.current_seen = host::clap_current_plugin;
        };
        fd_support.on_fd = [](const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags) {
            static_cast<CountingPlugin*>(p->plugin_data)->fd_calls.emplace_back(fd, flags);
        };
        slot = host::acquireInstance();
        host::attachPlugin(*slot, &plugin);
    }

    // Registers through the plugin's own host record, as the plugin does while it is called.
    clap_id timer(uint32_t period_ms) {
        clap_id id = 0;
        host::clap_current_plugin = &plugin;
        EXPECT_TRUE(host::hostRegisterTimer(&slot->host, period_ms, &id));
        host::clap_current_plugin = nullptr;
        return id;
    }
    void watch(int fd, clap_posix_fd_flags_t flags) {
        host::clap_current_plugin = &plugin;
        EXPECT_TRUE(host::hostRegisterFd(&slot->host, fd, flags));
        host::clap_current_plugin = nullptr;
    }

    clap_plugin_t plugin{};
    clap_plugin_timer_support_t timer_support{};
    clap_plugin_posix_fd_support_t fd_support{};
    host::ClapHostInstance* slot = nullptr;
    bool offers_extensions = true;
    bool ask_again_once = false;
    int main_thread_calls = 0;
    int timer_calls = 0;
    std::vector<std::pair<int, clap_posix_fd_flags_t>> fd_calls;
    const clap_plugin_t* current_seen = nullptr;
};

class PluginServicesTest : public testing::Test {
protected:
    PluginServicesTest() {
        graph::thread_ids::recordMainThread();
        host::resetForTesting();
    }
    ~PluginServicesTest() override {
        host::resetForTesting();
        for (int fd : fds) ::close(fd);
    }
    std::pair<int, int> pipeEnds() {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        fds.push_back(ends[0]);
        fds.push_back(ends[1]);
        return {ends[0], ends[1]};
    }

    std::vector<int> fds;
    test_support::ConsoleCapture console;  // the host's registration lines
};

TEST_F(PluginServicesTest, ATenMillisecondTimerFiresOncePerFrame) {
    CountingPlugin a;
    a.timer(10);
    const int64_t start = services::monotonicNs();  // after the registration: the timer is due within 10 ms
    for (int frame = 1; frame <= 6; ++frame) services::serviceClapTimers(start + frame * frame_ns);
    EXPECT_EQ(a.timer_calls, 6);
    EXPECT_EQ(a.current_seen, &a.plugin);  // called on its behalf
    EXPECT_EQ(host::clap_current_plugin, nullptr);
    // A frame that comes late is one call, not the periods it missed.
    services::serviceClapTimers(start + 6 * frame_ns + 200'000'000);
    EXPECT_EQ(a.timer_calls, 7);
    // Not yet due again 5 ms later.
    services::serviceClapTimers(start + 6 * frame_ns + 205'000'000);
    EXPECT_EQ(a.timer_calls, 7);
}

TEST_F(PluginServicesTest, APluginWithoutTheTimerExtensionIsNotCalledAndItsTimerStillAdvances) {
    CountingPlugin a;
    a.offers_extensions = false;
    a.timer(10);
    const int64_t late = services::monotonicNs() + 50'000'000;
    services::serviceClapTimers(late);
    EXPECT_EQ(a.timer_calls, 0);
    EXPECT_EQ(host::timers()[0].due_ns, late + 10'000'000);
}

TEST_F(PluginServicesTest, CallbackRequestsOfOneFrameGiveOneCall) {
    CountingPlugin a, b;
    for (int i = 0; i < 3; ++i) a.slot->host.request_callback(&a.slot->host);
    services::serviceClapCallbacks();
    EXPECT_EQ(a.main_thread_calls, 1);
    EXPECT_EQ(b.main_thread_calls, 0);
    EXPECT_EQ(a.current_seen, &a.plugin);
    services::serviceClapCallbacks();
    EXPECT_EQ(a.main_thread_calls, 1);

    // A request made during the call is served at the next frame, not within this one.
    a.ask_again_once = true;
    a.slot->host.request_callback(&a.slot->host);
    services::serviceClapCallbacks();
    EXPECT_EQ(a.main_thread_calls, 2);
    services::serviceClapCallbacks();
    EXPECT_EQ(a.main_thread_calls, 3);
    services::serviceClapCallbacks();
    EXPECT_EQ(a.main_thread_calls, 3);
}

TEST_F(PluginServicesTest, ReadyDescriptorsAreDeliveredWithWhatTheyAreReadyFor) {
    CountingPlugin a;
    const auto [readable, writable] = pipeEnds();
    const auto [idle, idle_writer] = pipeEnds();
    const auto [widowed, gone_writer] = pipeEnds();
    const auto [closed, closed_writer] = pipeEnds();
    (void)idle_writer;
    (void)closed_writer;
    ASSERT_EQ(::write(writable, "x", 1), 1);
    ::close(gone_writer);
    fds.erase(std::find(fds.begin(), fds.end(), gone_writer));
    ::close(closed);  // a descriptor that is not open any more
    fds.erase(std::find(fds.begin(), fds.end(), closed));
    a.watch(readable, CLAP_POSIX_FD_READ);
    a.watch(writable, CLAP_POSIX_FD_WRITE);
    a.watch(idle, CLAP_POSIX_FD_READ);
    a.watch(widowed, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR);
    a.watch(closed, CLAP_POSIX_FD_READ);
    services::serviceClapDescriptors();
    const std::vector<std::pair<int, clap_posix_fd_flags_t>> expected = {
        {readable, CLAP_POSIX_FD_READ},
        {writable, CLAP_POSIX_FD_WRITE},
        {widowed, CLAP_POSIX_FD_ERROR},  // the other end gone: a hang-up
    };
    EXPECT_EQ(a.fd_calls, expected);
}

}  // namespace

/*
 * Gives hosted plugins their turn on the main thread: CLAP callbacks, timers and descriptors
 * first, then VST3 timers and descriptors. The CLAP steps walk the fixed tables of clap_host, pick
 * the entries that are requested, due or ready, and call the plugin directly or through its
 * extension. Around each of those calls a CallingPlugin names the plugin in the shared
 * clap_current_plugin. A call may change the tables, so entries are updated before it or checked
 * again after earlier ones.
 */
#include "graph/plugins/plugin_services.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

#include "clap/ext/posix-fd-support.h"
#include "clap/ext/timer-support.h"
#include "graph/plugins/clap_host.h"
#include "graph/plugins/vst3_plug_frames.h"

namespace graph::plugin_services {

namespace {

namespace host = clap_host;

CloseEditorFn editor_closer = nullptr;

// The cast is unchecked, so `id` must be the extension id that belongs to `Extension`.
template <typename Extension>
const Extension* extensionOf(const clap_plugin_t* plugin, const char* id) {
    if (!plugin || !plugin->get_extension) return nullptr;
    return static_cast<const Extension*>(plugin->get_extension(plugin, id));
}

}  // namespace

// Scopes nest: the plugin saved here is put back by the destructor, so these objects must end in
// reverse order of creation, as locals do.
CallingPlugin::CallingPlugin(const clap_plugin* plugin) : saved_(host::clap_current_plugin) {
    host::clap_current_plugin = plugin;
}
CallingPlugin::~CallingPlugin() { host::clap_current_plugin = saved_; }

int pollNow(pollfd* watched, size_t count) {
    int ready = 0;
    do {
        ready = ::poll(watched, nfds_t(count), 0);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

// With nothing watched the system call is skipped.
bool pollReady(pollfd* watched, size_t count) { return count > 0 && pollNow(watched, count) > 0; }

int64_t monotonicNs() {
    timespec ts{};
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void serviceHostedPlugins(int64_t now_ns) {
    serviceClapCallbacks();
    serviceClapTimers(now_ns);
    serviceClapDescriptors();
    vst3_plug_frames::fireDueTimers(now_ns);
    vst3_plug_frames::deliverReadyDescriptors();
}

void serviceClapCallbacks() {
    for (host::ClapHostInstance& slot : host::instances()) {
        if (!slot.used || !slot.plugin) continue;
        if (slot.callback_requested.load(std::memory_order_acquire) == 0) continue;
        // Cleared before the call: a request made while it runs is served next frame.
        slot.callback_requested.store(0, std::memory_order_release);
        const clap_plugin_t* plugin = slot.plugin;
        // The flag is already cleared here, so a plugin without on_main_thread is not looked at
        // again until its next request.
        if (!plugin->on_main_thread) continue;
        const CallingPlugin calling(plugin);
        plugin->on_main_thread(plugin);
    }
}

void serviceClapTimers(int64_t now_ns) {
    for (host::ClapTimer& timer : host::timers()) {
        if (!timer.used || now_ns < timer.due_ns) continue;
        // Counted from now, not from the old due time, so missed periods collapse into one call:
        // due at 100 ms with a 10 ms period and served at 135 ms, it is next due at 145 ms. Set
        // before the call, because on_timer may change this entry.
        timer.due_ns = now_ns + int64_t(timer.period_ns);
        const clap_plugin_t* plugin = timer.plugin;
        const auto* support = extensionOf<clap_plugin_timer_support_t>(plugin, CLAP_EXT_TIMER_SUPPORT);
        if (!support || !support->on_timer) continue;
        const clap_id id = timer.id;
        const CallingPlugin calling(plugin);
        support->on_timer(plugin, id);
    }
}

void serviceClapDescriptors() {
    auto& watches = host::fdWatches();
    pollfd watched[host::max_fd_watches];
    size_t entry_of[host::max_fd_watches];
    nfds_t count = 0;
    for (size_t i = 0; i < watches.size(); ++i) {
        if (!watches[i].used) continue;
        short events = 0;
        if (watches[i].flags & CLAP_POSIX_FD_READ) events |= POLLIN;
        if (watches[i].flags & CLAP_POSIX_FD_WRITE) events |= POLLOUT;
        watched[count] = {.fd = watches[i].fd, .events = events, .revents = 0};
        // Unused entries leave no gap in `watched`, so this maps back: with entries 0 and 3 in
        // use, entry_of is {0, 3}.
        entry_of[count++] = i;
    }
    if (!pollReady(watched, count)) return;
    for (nfds_t k = 0; k < count; ++k) {
        const short got = watched[k].revents;
        clap_posix_fd_flags_t flags = 0;
        if (got & POLLIN) flags |= CLAP_POSIX_FD_READ;
        if (got & POLLOUT) flags |= CLAP_POSIX_FD_WRITE;
        // poll reports these two even when they were not asked for.
        if (got & (POLLERR | POLLHUP)) flags |= CLAP_POSIX_FD_ERROR;
        if (flags == 0) continue;  // a descriptor that is not open (POLLNVAL alone)
        // An earlier call may have unregistered this entry or put another in its place.
        const host::ClapFdWatch& watch = watches[entry_of[k]];
        if (!watch.used || watch.fd != watched[k].fd) continue;
        const clap_plugin_t* plugin = watch.plugin;
        const auto* support = extensionOf<clap_plugin_posix_fd_support_t>(plugin, CLAP_EXT_POSIX_FD_SUPPORT);
        if (!support || !support->on_fd) continue;
        const int fd = watch.fd;
        const CallingPlugin calling(plugin);
        support->on_fd(plugin, fd, flags);
    }
}

void setEditorCloser(CloseEditorFn close) { editor_closer = close; }

void closeEditorOf(uint16_t node_id) {
    if (editor_closer) editor_closer(node_id);
}

}  // namespace graph::plugin_services

#pragma once
// What hosted plugins are given on the main thread once per frame: CLAP callback requests,
// CLAP timers and watched descriptors, VST3 run-loop timers and handlers. The editor
// windows come after these in the same pass (gui/plugin_window). Nothing here waits:
// descriptors are polled with a timeout of 0 and every table is fixed.
//
// Main thread only, except the CLAP callback flags, which plugins set from any thread.
#include <cstddef>
#include <cstdint>

struct clap_plugin;
struct pollfd;

namespace graph::plugin_services {

// While it lives, `plugin` is the CLAP plugin the main thread calls on behalf of (timers
// and descriptors it registers meanwhile are its own); the one before comes back after.
class CallingPlugin {
public:
    explicit CallingPlugin(const clap_plugin* plugin);
    ~CallingPlugin();
    CallingPlugin(const CallingPlugin&) = delete;
    CallingPlugin& operator=(const CallingPlugin&) = delete;

private:
    const clap_plugin* saved_;
};

// Nanoseconds of the monotonic clock (0 when it cannot be read): what plugin timers are due on.
int64_t monotonicNs();

// Polls `count` descriptors without waiting (again when a signal interrupts it): how many
// have something to report, or -1 when the poll fails.
int pollNow(pollfd* watched, size_t count);
// True when any has something to report; false also when the poll fails (nothing is
// delivered then).
bool pollReady(pollfd* watched, size_t count);

// The first five steps of the frame's plugin service, in order, at the time `now_ns`.
void serviceHostedPlugins(int64_t now_ns);

// Its CLAP steps, one by one: on_main_thread once for one or more requests since the last
// pass; on_timer for each due timer (once, however many periods passed); on_fd with the
// ready flags (1 read, 2 write, 4 error or hang-up) of each watched descriptor that has any.
void serviceClapCallbacks();
void serviceClapTimers(int64_t now_ns);
void serviceClapDescriptors();

// A node that hosts a plugin closes its editor window through this before the plugin
// goes. The editor windows install the closer; without one nothing is open.
using CloseEditorFn = void (*)(uint16_t node_id);
void setEditorCloser(CloseEditorFn close);
void closeEditorOf(uint16_t node_id);

}  // namespace graph::plugin_services

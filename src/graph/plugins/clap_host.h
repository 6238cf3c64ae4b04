#pragma once
// The host side that every CLAP plugin instance talks to: one host record per instance
// (from a pool of 128), the request callbacks, and the host extensions for thread checks,
// logging, timers and watched file descriptors.
//
// Plugins may call the request callbacks, the thread checks and log from any thread;
// every other entry point runs on the main thread, and the tables are not locked.
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "clap/ext/log.h"
#include "clap/ext/posix-fd-support.h"
#include "clap/host.h"
#include "clap/plugin.h"

namespace graph::clap_host {

inline constexpr size_t max_instances = 128;
inline constexpr size_t max_timers = 64;
inline constexpr size_t max_fd_watches = 32;

inline constexpr std::string_view host_name = "Zudadad";
inline constexpr std::string_view host_vendor = "loamdrift";
inline constexpr std::string_view host_version = "0.1";

struct ClapHostInstance {
    clap_host_t host{};
    const clap_plugin_t* plugin = nullptr;
    bool used = false;
    std::atomic<uint8_t> callback_requested{0};
};

struct ClapTimer {
    int64_t due_ns = 0;  // monotonic clock
    const clap_plugin_t* plugin = nullptr;
    uint64_t period_ns = 0;
    clap_id id = 0;
    bool used = false;
};

struct ClapFdWatch {
    const clap_plugin_t* plugin = nullptr;
    int fd = -1;
    uint32_t flags = 0;  // 1 read, 2 write, 4 error
    bool used = false;
};

// The record every instance's host record is copied from.
extern const clap_host_t clap_host_template;

// The plugin on whose behalf the main thread is calling plugin code right now (its init,
// editor calls, main-thread callbacks); null otherwise. Main thread.
extern const clap_plugin_t* clap_current_plugin;

// Takes the first free slot, fills its host record; null (with "host instance pool full")
// when none is free. Main thread.
ClapHostInstance* acquireInstance();
void attachPlugin(ClapHostInstance& slot, const clap_plugin_t* plugin);
void releaseInstance(ClapHostInstance& slot);
// Removes every timer and fd entry that names `plugin` (its instance is being destroyed).
void forgetPlugin(const clap_plugin_t* plugin);

// Read access for the main-thread services and tests.
std::array<ClapHostInstance, max_instances>& instances();
std::array<ClapTimer, max_timers>& timers();
std::array<ClapFdWatch, max_fd_watches>& fdWatches();

// The host callbacks, as plugins reach them.
const void* hostGetExtension(const clap_host_t* host, const char* id);
void hostRequestRestart(const clap_host_t* host);
void hostRequestProcess(const clap_host_t* host);
void hostRequestCallback(const clap_host_t* host);
bool hostIsMainThread(const clap_host_t* host);
bool hostIsAudioThread(const clap_host_t* host);
void hostLog(const clap_host_t* host, clap_log_severity severity, const char* message);
bool hostRegisterTimer(const clap_host_t* host, uint32_t period_ms, clap_id* timer_id);
bool hostUnregisterTimer(const clap_host_t* host, clap_id timer_id);
bool hostRegisterFd(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
bool hostModifyFd(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
bool hostUnregisterFd(const clap_host_t* host, int fd);

// The "clap.gui" host extension belongs to the editor windows; until they register one,
// "clap.gui" answers null.
void setGuiExtension(const void* record);

// Forgets every instance, timer and fd entry and restarts timer ids at 1 (tests).
void resetForTesting();

}  // namespace graph::clap_host

/*
 * Answers the calls that CLAP plugins make to their host. acquireInstance() lends out a slot whose
 * host record points back to the slot, attachPlugin() ties the plugin to it, and the callbacks use
 * that link to tell who is calling. Timers and watched descriptors sit in fixed tables and are
 * filed under clap_current_plugin, which has to be set while plugin code that registers them runs.
 * When a plugin goes away, forgetPlugin() clears its table entries and releaseInstance() frees its
 * slot; neither does the work of the other.
 */
#include "graph/plugins/clap_host.h"

#include <time.h>

#include <cstring>

#include "clap/ext/gui.h"
#include "clap/ext/log.h"
#include "clap/ext/posix-fd-support.h"
#include "clap/ext/thread-check.h"
#include "clap/ext/timer-support.h"
#include "graph/services/message_log.h"
#include "graph/services/thread_ids.h"

namespace graph::clap_host {

namespace log = message_log;

namespace {

// A fixed array keeps each slot at one address, which matters because host_data points at the slot
// and plugins hold a pointer to the host record inside it.
std::array<ClapHostInstance, max_instances> host_instances;
std::array<ClapTimer, max_timers> timer_table;
std::array<ClapFdWatch, max_fd_watches> clap_fd_watches;
// Ids count up and are independent of the table position, so an old id does not match a newer
// timer that has taken over the same slot.
clap_id next_clap_timer_id = 1;
const void* gui_extension = nullptr;

// Host log lines from the main thread go to the console; from any other thread (the audio
// thread, a plugin's own threads) through the lock-free ring, which the main loop drains.
// A thread that runs audio blocks never takes the console lock, even one that is also the
// main thread (a headless render).
template <typename... Args>
void hostLine(message_log::Level level, fmt::format_string<Args...> format, Args&&... args) {
    char text[message_log::message_capacity];
    const auto result = fmt::format_to_n(text, sizeof text, format, std::forward<Args>(args)...);
    // format_to_n reports the length the whole text would have had, not what was written, so a
    // longer line is cut to the buffer size here.
    const std::string_view line(text, result.size < sizeof text ? result.size : sizeof text);
    const uint64_t self = thread_ids::current();
    if (self == thread_ids::main_thread_id.load(std::memory_order_relaxed) &&
        self != graph::thread_ids::audio_thread_id.load(std::memory_order_relaxed)) {
        log::console(level, line);
        return;
    }
    // The ring call takes no level, so the level travels as a text prefix; Plain lines get none.
    std::string_view prefix;
    switch (level) {
        case message_log::Level::Info: prefix = "info: "; break;
        case message_log::Level::Warning: prefix = "warning: "; break;
        case message_log::Level::Error: prefix = "error: "; break;
        case message_log::Level::Plain: break;
    }
    log::ringWritef("{}{}", prefix, line);
}

// Monotonic time in nanoseconds, unaffected by changes to the wall clock: 2 s and 5 ns give
// 2'000'000'005. A failed clock read gives 0.
int64_t nowNs() {
    timespec ts{};
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Relies on acquireInstance() having stored the slot in host_data. A null host, or a record still
// carrying the template's null host_data, gives null, which callers must handle.
ClapHostInstance* instanceOf(const clap_host_t* host) {
    return host ? static_cast<ClapHostInstance*>(host->host_data) : nullptr;
}

// A registration belongs to the plugin being called on the main thread; a call through
// another instance's record meanwhile (that plugin's own thread) is not filed under it.
bool callerIsCurrent(const clap_host_t* host) {
    // The thread test comes first, so another thread returns before it reads clap_current_plugin,
    // which belongs to the main thread.
    if (!thread_ids::onMainThread() || !clap_current_plugin) return false;
    const ClapHostInstance* slot = instanceOf(host);
    // A slot without a plugin passes, which covers calls made before attachPlugin(); the
    // registration is then filed under clap_current_plugin.
    return !slot || !slot->plugin || slot->plugin == clap_current_plugin;
}

// Plugins receive pointers to these records from hostGetExtension(), so they need static lifetime.
const clap_host_thread_check_t host_thread_check{hostIsMainThread, hostIsAudioThread};
const clap_host_log_t host_log{hostLog};
const clap_host_timer_support_t host_timer_support{hostRegisterTimer, hostUnregisterTimer};
const clap_host_posix_fd_support_t host_posix_fd_support{hostRegisterFd, hostModifyFd, hostUnregisterFd};

// The "clap.gui" record until the editor windows register theirs: every request refused.
void guiResizeHintsChanged(const clap_host_t*) {}
bool guiRequestResize(const clap_host_t*, uint32_t, uint32_t) { return false; }
bool guiRequestShow(const clap_host_t*) { return false; }
bool guiRequestHide(const clap_host_t*) { return false; }
void guiClosed(const clap_host_t*, bool) {}
const clap_host_gui_t host_gui_refusing{guiResizeHintsChanged, guiRequestResize, guiRequestShow, guiRequestHide,
                                        guiClosed};

}  // namespace

// host_data stays null here; acquireInstance() sets it in each copy.
const clap_host_t clap_host_template{
    .clap_version = {1, 2, 3},
    .host_data = nullptr,
    .name = "Zudadad",
    .vendor = "loamdrift",
    .url = "",
    .version = "0.1",
    .get_extension = hostGetExtension,
    .request_restart = hostRequestRestart,
    .request_process = hostRequestProcess,
    .request_callback = hostRequestCallback,
};

const clap_plugin_t* clap_current_plugin = nullptr;
// The slot comes back with no plugin; attachPlugin() must follow once the plugin exists. The
// request flag is cleared so that a request made by the slot's previous holder is not taken for
// one by the new plugin.
ClapHostInstance* acquireInstance() {
    for (ClapHostInstance& slot : host_instances) {
        if (slot.used) continue;
        slot.host = clap_host_template;
        slot.host.host_data = &slot;
        slot.plugin = nullptr;
        slot.used = true;
        slot.callback_requested.store(0, std::memory_order_release);
        return &slot;
    }
    log::warning("clap host: host instance pool full");
    return nullptr;
}

void attachPlugin(ClapHostInstance& slot, const clap_plugin_t* plugin) { slot.plugin = plugin; }

// Frees the slot for the next acquireInstance(). Timers and descriptor entries are keyed by plugin
// pointer, not by slot, and stay until forgetPlugin().
void releaseInstance(ClapHostInstance& slot) {
    slot.plugin = nullptr;
    slot.used = false;
    slot.callback_requested.store(0, std::memory_order_release);
}

// Entries left behind would go on naming a destroyed plugin. Resetting an entry to its default
// also clears `used`, which makes it free again.
void forgetPlugin(const clap_plugin_t* plugin) {
    if (!plugin) return;
    for (ClapTimer& timer : timer_table)
        if (timer.used && timer.plugin == plugin) timer = ClapTimer{};
    for (ClapFdWatch& watch : clap_fd_watches)
        if (watch.used && watch.plugin == plugin) watch = ClapFdWatch{};
}

std::array<ClapHostInstance, max_instances>& instances() { return host_instances; }
std::array<ClapTimer, max_timers>& timers() { return timer_table; }
std::array<ClapFdWatch, max_fd_watches>& fdWatches() { return clap_fd_watches; }

// Null tells the plugin that the host lacks the extension. Each lookup is logged, including those
// that end in null.
const void* hostGetExtension(const clap_host_t* host, const char* id) {
    (void)host;
    if (!id) return nullptr;
    hostLine(message_log::Level::Info, "clap host: get_extension('{}')", id);
    if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &host_thread_check;
    if (std::strcmp(id, CLAP_EXT_LOG) == 0) return &host_log;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &host_timer_support;
    if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &host_posix_fd_support;
    // The registered record is looked up at the time of the call, so a plugin that asked before
    // setGuiExtension() keeps the refusing record unless it asks again.
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return gui_extension ? gui_extension : &host_gui_refusing;
    return nullptr;
}

void hostRequestRestart(const clap_host_t*) { hostLine(message_log::Level::Info, "clap host: request_restart"); }
void hostRequestProcess(const clap_host_t*) { hostLine(message_log::Level::Info, "clap host: request_process"); }

// Only raises a flag, since a plugin may call from any thread. Several requests before the flag is
// read count as one. The release store pairs with an acquire read on the side that polls
// instances().
void hostRequestCallback(const clap_host_t* host) {
    ClapHostInstance* slot = instanceOf(host);
    if (!slot) {
        hostLine(message_log::Level::Warning, "clap host: request_callback from unknown host instance");
        return;
    }
    slot->callback_requested.store(1, std::memory_order_release);
}

bool hostIsMainThread(const clap_host_t*) {
    return thread_ids::onMainThread();
}

// Compares against the id stored for the audio thread at this moment, so the answer follows any
// change of that id.
bool hostIsAudioThread(const clap_host_t*) {
    return thread_ids::current() == graph::thread_ids::audio_thread_id.load(std::memory_order_relaxed);
}

void hostLog(const clap_host_t*, clap_log_severity severity, const char* message) {
    // A null message is logged as empty text. The message is passed as an argument and never as
    // the format, so braces in it are printed as they are.
    const std::string_view text = message ? std::string_view(message) : std::string_view();
    if (severity == CLAP_LOG_WARNING) {
        hostLine(message_log::Level::Warning, "clap plugin: {}", text);
    } else if (severity >= CLAP_LOG_ERROR && severity <= CLAP_LOG_PLUGIN_MISBEHAVING) {
        hostLine(message_log::Level::Error, "clap plugin: {}", text);
    } else {
        hostLine(message_log::Level::Info, "clap plugin: {}", text);
    }
}

// Takes the first free entry and files it under clap_current_plugin. False means that the caller
// was refused or the table is full, and *timer_id is then left untouched.
bool hostRegisterTimer(const clap_host_t* host, uint32_t period_ms, clap_id* timer_id) {
    hostLine(message_log::Level::Info, "clap host: register_timer(period_ms={})", period_ms);
    if (!callerIsCurrent(host)) {
        hostLine(message_log::Level::Warning, "clap host: register_timer called with no active plugin");
        return false;
    }
    // A period of 0 is raised to 1 ms, or 1'000'000 ns, so the timer cannot be due again at once.
    // Widening to 64 bits before multiplying keeps long periods from overflowing 32 bits.
    const uint64_t period_ns = uint64_t(period_ms > 0 ? period_ms : 1) * 1'000'000;
    for (ClapTimer& timer : timer_table) {
        if (timer.used) continue;
        // The first call is due one full period from now, not at once.
        timer = ClapTimer{.due_ns = nowNs() + int64_t(period_ns),
                          .plugin = clap_current_plugin,
                          .period_ns = period_ns,
                          .id = next_clap_timer_id++,
                          .used = true};
        if (timer_id) *timer_id = timer.id;
        return true;
    }
    log::warning("clap host: timer table full");
    return false;
}

bool hostUnregisterTimer(const clap_host_t* host, clap_id timer_id) {
    if (!thread_ids::onMainThread()) return false;  // the table is the main thread's
    const ClapHostInstance* slot = instanceOf(host);
    for (ClapTimer& timer : timer_table) {
        // Ids identify one timer, so the first match decides the outcome and the search need not
        // go on.
        if (!timer.used || timer.id != timer_id) continue;
        // Only the plugin that holds the timer may remove it.
        if (slot && slot->plugin && timer.plugin != slot->plugin) return false;
        timer = ClapTimer{};
        return true;
    }
    return false;
}

// The entry stores the descriptor number and flags alone; the descriptor is neither duplicated nor
// closed here.
bool hostRegisterFd(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags) {
    hostLine(message_log::Level::Info, "clap host: register_fd(fd={}, flags=0x{:x})", fd, flags);
    if (!callerIsCurrent(host)) {
        hostLine(message_log::Level::Warning, "clap host: register_fd called with no active plugin");
        return false;
    }
    for (ClapFdWatch& watch : clap_fd_watches) {
        if (watch.used) continue;
        watch = ClapFdWatch{.plugin = clap_current_plugin, .fd = fd, .flags = flags, .used = true};
        return true;
    }
    log::warning("clap host: fd table full");
    return false;
}

namespace {
ClapFdWatch* findWatch(const clap_host_t* host, int fd) {
    if (!thread_ids::onMainThread()) return nullptr;  // the table is the main thread's
    const ClapHostInstance* slot = instanceOf(host);
    for (ClapFdWatch& watch : clap_fd_watches) {
        if (!watch.used || watch.fd != fd) continue;
        // Two plugins may watch the same descriptor number, so an entry of another plugin is
        // passed over rather than ending the search.
        if (slot && slot->plugin && watch.plugin != slot->plugin) continue;
        return &watch;
    }
    return nullptr;
}
}  // namespace

bool hostModifyFd(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags) {
    ClapFdWatch* watch = findWatch(host, fd);
    if (!watch) return false;
    // Replaces the flags instead of adding to them: a watch with 1 (read) that is modified to 2
    // (write) no longer watches for reading.
    watch->flags = flags;
    return true;
}

bool hostUnregisterFd(const clap_host_t* host, int fd) {
    ClapFdWatch* watch = findWatch(host, fd);
    if (!watch) return false;
    *watch = ClapFdWatch{};
    return true;
}

// The pointer is kept, not the record, so the record must outlive its use by plugins. Null brings
// back the refusing record.
void setGuiExtension(const void* record) { gui_extension = record; }

void resetForTesting() {
    for (ClapHostInstance& slot : host_instances) releaseInstance(slot);
    timer_table = {};
    clap_fd_watches = {};
    next_clap_timer_id = 1;
    clap_current_plugin = nullptr;
}

}  // namespace graph::clap_host

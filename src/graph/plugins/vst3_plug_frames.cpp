/*
 * Gives plugin editors a frame to ask for resizes and a run loop to register timers and file
 * descriptors with. Registrations sit in two tables shared by all frames, each entry marked with
 * the frame it came from and holding one reference on its handler. Nothing fires by itself: the
 * host has to call fireDueTimers and the deliver functions regularly, and handlers run inside
 * those calls. Handlers may register or unregister while being called, so the loops here finish
 * with an entry before calling out.
 */
#include "graph/plugins/vst3_plug_frames.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "graph/plugins/plugin_services.h"
#include "graph/plugins/vst3_host_objects.h"

namespace graph::vst3_plug_frames {

namespace {

using sb::kInvalidArgument;
using sb::kNoInterface;
using sb::kResultFalse;
using sb::kResultOk;

// Fixed arrays, so the frame pointers kept in timer and descriptor entries stay valid while frames
// are taken and freed.
std::array<Vst3PlugFrame, max_frames> frame_pool;
std::array<Vst3RunLoopTimer, max_timers> rl_timers{};
std::array<Vst3FdHandler, max_fd_handlers> vst3_fd_handlers{};

bool same(const sb::TUID a, const sb::TUID b) { return sb::FUnknownPrivate::iidEqual(a, b); }

void hostLine(std::string_view line) { vst3_host_objects::hostLog(line); }

// A socket that a read never blocks on: a display connection is one.
bool nonBlockingSocket(int fd) {
    struct stat status{};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// onFDIsSet for each used handler (of `only`, when given) whose descriptor polls readable
// (data, or the other end gone) or is a non-blocking socket. A descriptor that is not open
// is not readable; a failed poll delivers nothing.
void deliver(const Vst3PlugFrame* only) {
    // Used entries are packed together for the poll, and entry_of maps each poll position back to
    // its table index: with only entries 2 and 5 in use, position 1 leads to entry 5.
    pollfd watched[max_fd_handlers];
    size_t entry_of[max_fd_handlers];
    nfds_t count = 0;
    for (size_t i = 0; i < vst3_fd_handlers.size(); ++i) {
        const Vst3FdHandler& entry = vst3_fd_handlers[i];
        if (!entry.used || (only && entry.frame != only)) continue;
        watched[count] = {.fd = entry.fd, .events = POLLIN, .revents = 0};
        entry_of[count++] = i;
    }
    if (count == 0 || plugin_services::pollNow(watched, count) < 0) return;
    for (nfds_t k = 0; k < count; ++k) {
        // An earlier handler may have unregistered this one, or put another in its place.
        const Vst3FdHandler& entry = vst3_fd_handlers[entry_of[k]];
        if (!entry.used || entry.fd != watched[k].fd) continue;
        const bool readable = (watched[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        // A non-blocking socket is served even with nothing to read, since its client library may
        // already have moved the bytes into a queue of its own, which poll cannot see. A
        // descriptor that is not open is skipped even then.
        if (!readable && (!entry.queued_elsewhere || (watched[k].revents & POLLNVAL))) continue;
        entry.handler->onFDIsSet(entry.fd);
    }
}

// Frees every used entry of `table` whose handler is `handler` (or, with no handler, that
// `frame` registered), giving back the reference its registration took. The number freed.
template <typename Table, typename Handler>
size_t releaseEntries(Table& table, Handler* handler, const Vst3PlugFrame* frame) {
    size_t freed = 0;
    for (auto& entry : table) {
        if (!entry.used) continue;
        if (handler ? entry.handler != handler : entry.frame != frame) continue;
        // Kept aside because clearing the entry wipes the pointer that is still needed for the
        // release.
        Handler* held = entry.handler;
        entry = {};
        ++freed;
        held->release();  // last: the plugin may unregister more from its destructor
    }
    return freed;
}

}  // namespace

sb::tresult PlugFrameInterface::queryInterface(const sb::TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (same(iid, sb::FUnknown_iid) || same(iid, sb::IPlugFrame_iid)) {
        *obj = static_cast<sb::IPlugFrame*>(this);
        return kResultOk;
    }
    // The run loop is a separate object of the same frame, reached through the owner;
    // RunLoopInterface answers for the frame in the same way, so a plugin can get from either one
    // to the other.
    if (same(iid, sl::IRunLoop_iid)) {
        *obj = static_cast<sl::IRunLoop*>(&owner->run_loop);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

sb::tresult PlugFrameInterface::resizeView(sb::IPlugView*, sb::ViewRect* new_size) {
    if (!new_size) return kInvalidArgument;
    // Subtracted in 64 bits because the difference of two 32-bit edges can overflow. An empty or
    // inverted rectangle becomes 1: left 100 and right 900 give 800, left 900 and right 100 give
    // 1.
    const uint32_t width = uint32_t(std::max<int64_t>(int64_t(new_size->right) - new_size->left, 1));
    const uint32_t height = uint32_t(std::max<int64_t>(int64_t(new_size->bottom) - new_size->top, 1));
    hostLine(fmt::format("info: vst3 host: plugin requested resize {}x{}", width, height));
    // Without a callback, as after freeFrame, the request is logged but refused.
    if (!owner->resize) return kResultFalse;
    owner->resize(owner->resize_context, width, height);
    return kResultOk;
}

sb::tresult RunLoopInterface::queryInterface(const sb::TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (same(iid, sb::FUnknown_iid) || same(iid, sl::IRunLoop_iid)) {
        *obj = static_cast<sl::IRunLoop*>(this);
        return kResultOk;
    }
    if (same(iid, sb::IPlugFrame_iid)) {
        *obj = static_cast<sb::IPlugFrame*>(&owner->frame);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

sb::tresult RunLoopInterface::registerEventHandler(sl::IEventHandler* handler, sl::FileDescriptor fd) {
    if (!handler) return kInvalidArgument;
    hostLine(fmt::format("info: vst3 host: runloop register_fd({})", fd));
    for (Vst3FdHandler& entry : vst3_fd_handlers) {
        if (entry.used) continue;
        // Taken before the entry is filled and given back by releaseEntries. A handler registered
        // for two descriptors holds two entries and two references.
        handler->addRef();
        // The socket test runs only here, so a descriptor made non-blocking later keeps its first
        // answer.
        entry = {.frame = owner, .handler = handler, .fd = fd, .queued_elsewhere = nonBlockingSocket(fd), .used = true};
        return kResultOk;
    }
    hostLine("warning: vst3 host: runloop fd table full");
    return kResultFalse;
}

sb::tresult RunLoopInterface::unregisterEventHandler(sl::IEventHandler* handler) {
    if (!handler) return kInvalidArgument;
    // Drops all of the handler's entries at once, whatever their descriptor or frame; a second
    // call finds none and answers kResultFalse.
    return releaseEntries(vst3_fd_handlers, handler, nullptr) ? kResultOk : kResultFalse;
}

sb::tresult RunLoopInterface::registerTimer(sl::ITimerHandler* handler, sl::TimerInterval milliseconds) {
    if (!handler) return kInvalidArgument;
    hostLine(fmt::format("info: vst3 host: runloop register_timer({}ms)", milliseconds));
    // Bounded so the due time stays within the clock's range (a day is far beyond any editor's).
    const uint64_t interval_ns = std::clamp<uint64_t>(milliseconds, 1, 86'400'000) * 1'000'000;
    for (Vst3RunLoopTimer& timer : rl_timers) {
        if (timer.used) continue;
        handler->addRef();
        // The first call comes one full interval after registration, not at once.
        timer = {.due_ns = plugin_services::monotonicNs() + int64_t(interval_ns),
                 .frame = owner,
                 .handler = handler,
                 .interval_ns = interval_ns,
                 .used = true};
        return kResultOk;
    }
    hostLine("warning: vst3 host: runloop timer table full");
    return kResultFalse;
}

sb::tresult RunLoopInterface::unregisterTimer(sl::ITimerHandler* handler) {
    if (!handler) return kInvalidArgument;
    return releaseEntries(rl_timers, handler, nullptr) ? kResultOk : kResultFalse;
}

Vst3PlugFrame* takeFrame(void* resize_context, ResizeCallback resize) {
    for (Vst3PlugFrame& f : frame_pool) {
        if (f.used) continue;
        f.used = true;
        f.resize_context = resize_context;
        f.resize = resize;
        return &f;
    }
    return nullptr;
}

void freeFrame(Vst3PlugFrame& frame) {
    // The typed null tells the template which handler type it works on and selects by frame
    // instead of by handler.
    releaseEntries(rl_timers, static_cast<sl::ITimerHandler*>(nullptr), &frame);
    releaseEntries(vst3_fd_handlers, static_cast<sl::IEventHandler*>(nullptr), &frame);
    frame.resize_context = nullptr;
    frame.resize = nullptr;
    // Cleared last, so takeFrame cannot hand this frame out while the releases above are still
    // running plugin code.
    frame.used = false;
}

void fireDueTimers(int64_t now_ns) {
    for (Vst3RunLoopTimer& timer : rl_timers) {
        if (!timer.used || now_ns < timer.due_ns) continue;
        // Set before the call, since onTimer may unregister the timer and leave the entry empty or
        // reused. Counting from now rather than from the missed due time avoids a burst after a
        // stall: a 10 ms timer due at 100 ms and reached at 135 fires once and is next due at 145.
        timer.due_ns = now_ns + int64_t(timer.interval_ns);
        timer.handler->onTimer();
    }
}

void deliverReadyDescriptors() { deliver(nullptr); }

void deliverDescriptorsOf(const Vst3PlugFrame& frame) { deliver(&frame); }

std::array<Vst3PlugFrame, max_frames>& frames() { return frame_pool; }
std::array<Vst3RunLoopTimer, max_timers>& timers() { return rl_timers; }
std::array<Vst3FdHandler, max_fd_handlers>& fdHandlers() { return vst3_fd_handlers; }

void resetForTesting() {
    for (Vst3PlugFrame& f : frame_pool) freeFrame(f);
}

}  // namespace graph::vst3_plug_frames

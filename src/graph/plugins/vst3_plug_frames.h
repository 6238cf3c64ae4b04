#pragma once
// What a VST3 editor is given to live in: a pool of 32 plug frames, each with the run loop
// that editors on this platform reach through the frame's queryInterface, and the run
// loop's tables of timers (64) and file-descriptor handlers (32), serviced once per frame
// on the main thread.
//
// Frames are owned by the pool: addRef and release answer 1. Timer and event handlers are
// the plugin's objects: a registration takes one reference, which its unregistration, or
// the freeing of the frame it was registered through, gives back. Main thread only.
#include <array>
#include <cstdint>

#include "pluginterfaces/gui/iplugview.h"

namespace graph::vst3_plug_frames {

namespace sb = Steinberg;
namespace sl = Steinberg::Linux;

inline constexpr size_t max_frames = 32;
inline constexpr size_t max_timers = 64;
inline constexpr size_t max_fd_handlers = 32;

struct Vst3PlugFrame;

// Called when the plugin asks for another size of its view (context, width, height).
using ResizeCallback = void (*)(void* context, uint32_t width, uint32_t height);

class PlugFrameInterface final : public sb::IPlugFrame {
public:
    sb::tresult PLUGIN_API queryInterface(const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override { return 1; }
    sb::uint32 PLUGIN_API release() override { return 1; }
    sb::tresult PLUGIN_API resizeView(sb::IPlugView* view, sb::ViewRect* new_size) override;

    Vst3PlugFrame* owner = nullptr;
};

class RunLoopInterface final : public sl::IRunLoop {
public:
    sb::tresult PLUGIN_API queryInterface(const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override { return 1; }
    sb::uint32 PLUGIN_API release() override { return 1; }
    sb::tresult PLUGIN_API registerEventHandler(sl::IEventHandler* handler, sl::FileDescriptor fd) override;
    sb::tresult PLUGIN_API unregisterEventHandler(sl::IEventHandler* handler) override;
    sb::tresult PLUGIN_API registerTimer(sl::ITimerHandler* handler, sl::TimerInterval milliseconds) override;
    sb::tresult PLUGIN_API unregisterTimer(sl::ITimerHandler* handler) override;

    Vst3PlugFrame* owner = nullptr;
};

struct Vst3PlugFrame {
    Vst3PlugFrame() {
        frame.owner = this;
        run_loop.owner = this;
    }
    Vst3PlugFrame(const Vst3PlugFrame&) = delete;  // plugins hold its address
    Vst3PlugFrame& operator=(const Vst3PlugFrame&) = delete;

    PlugFrameInterface frame;
    RunLoopInterface run_loop;
    void* resize_context = nullptr;
    ResizeCallback resize = nullptr;
    bool used = false;
};

struct Vst3RunLoopTimer {
    int64_t due_ns = 0;  // monotonic clock
    Vst3PlugFrame* frame = nullptr;
    sl::ITimerHandler* handler = nullptr;
    uint64_t interval_ns = 0;
    bool used = false;
};

struct Vst3FdHandler {
    Vst3PlugFrame* frame = nullptr;
    sl::IEventHandler* handler = nullptr;
    int fd = -1;
    // A non-blocking socket, as a display connection is: its client library may already
    // have read what arrived into a queue of its own, where no poll sees it, so its handler
    // is called whether or not the descriptor polls readable (a read cannot block on it).
    bool queued_elsewhere = false;
    bool used = false;
};

// The first free frame, marked used with `resize` as its resize callback; none when all
// 32 are taken.
Vst3PlugFrame* takeFrame(void* resize_context, ResizeCallback resize);
// Releases every timer and handler registered through `frame` and frees it.
void freeFrame(Vst3PlugFrame& frame);

// Once per frame: every due timer's onTimer (a timer fires at most once, and its next due
// time is set before the call, so missed intervals are not made up), then onFDIsSet for
// every watched descriptor that is readable and for every one that is a non-blocking
// socket (a handler whose queue is empty does nothing). Neither waits.
void fireDueTimers(int64_t now_ns);
void deliverReadyDescriptors();
// The same delivery for the handlers registered through `frame` only: once when its
// editor has been embedded, so what the editor already read off its connection while
// being attached is handled at once rather than at the next event.
void deliverDescriptorsOf(const Vst3PlugFrame& frame);

// Read access for the services and tests.
std::array<Vst3PlugFrame, max_frames>& frames();
std::array<Vst3RunLoopTimer, max_timers>& timers();
std::array<Vst3FdHandler, max_fd_handlers>& fdHandlers();

// Frees every frame with its timers and handlers (tests).
void resetForTesting();

}  // namespace graph::vst3_plug_frames

// The VST3 test plugins' editor view, X11 only: one window filled with one colour, a child
// of the host's window, 300 x 200 to begin with and resizable to multiples of 10. While it
// is attached it holds a timer and a pipe handler registered with its frame's run loop,
// which count their calls. Variants: TV_NO_SIZE (getSize fails), TV_XEMBED (made as the
// common toolkits make their editors: the window follows the XEmbed protocol strictly
// (made unmapped with _XEMBED_INFO asking to be mapped, it never maps itself) and has no
// background, so it shows only what it drew; a handler on its display connection reads
// and handles its events, drawing on each exposure, while attaching and its timer, which
// runs every frame, make round trips to the display as drawing does: they read what has
// arrived into the connection's queue and leave it there, unhandled and no longer on the
// socket).
// What the host does to it is counted in the exported globals the tests read.
#include <unistd.h>

#include <cstring>

#include "pluginterfaces/gui/iplugview.h"
#include "test_editor_window.h"
#include "test_vst3_editor.h"

using namespace Steinberg;

extern "C" {
__attribute__((visibility("default"))) int test_vst3_editor_views = 0;      // views alive
__attribute__((visibility("default"))) int test_vst3_editor_attached = 0;   // views attached now
__attribute__((visibility("default"))) int test_vst3_editor_timer_calls = 0;
__attribute__((visibility("default"))) int test_vst3_editor_fd_calls = 0;
// References the host holds on the views' timer and event handlers: every addRef the host
// made and no release yet.
__attribute__((visibility("default"))) int test_vst3_editor_handler_refs = 0;
__attribute__((visibility("default"))) int test_vst3_editor_width = 0, test_vst3_editor_height = 0;
// The latest attached view's pipe: writing to it makes its descriptor readable.
__attribute__((visibility("default"))) int test_vst3_editor_pipe_write = -1;
__attribute__((visibility("default"))) unsigned long test_vst3_editor_window = 0;
// What the latest XEmbed editor has seen of its embedder (TV_XEMBED), read by its timer.
__attribute__((visibility("default"))) test_xembed_seen test_vst3_editor_xembed = {};
}

namespace {

bool is(const TUID iid, const TUID want) { return FUnknownPrivate::iidEqual(iid, want); }

class View;
View* latest_view = nullptr;

// A handler the host references: counted, never freed by the count (it lives in its view).
template <typename Interface>
class Handler : public Interface {
public:
    explicit Handler(const TUID& own) : own_(own) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (is(iid, FUnknown_iid) || is(iid, own_)) {
            *obj = this;
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return uint32(++test_vst3_editor_handler_refs); }
    uint32 PLUGIN_API release() override { return uint32(--test_vst3_editor_handler_refs); }

private:
    const TUID& own_;
};

void pollLatestView();
void roundTripLatestView();

class TimerHandler final : public Handler<Linux::ITimerHandler> {
public:
    TimerHandler() : Handler(Linux::ITimerHandler_iid) {}
    void PLUGIN_API onTimer() override {
        ++test_vst3_editor_timer_calls;
#ifdef TV_XEMBED
        roundTripLatestView();
#else
        pollLatestView();
#endif
    }
};

class EventHandler final : public Handler<Linux::IEventHandler> {
public:
    EventHandler() : Handler(Linux::IEventHandler_iid) {}
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override {
        ++test_vst3_editor_fd_calls;
        char byte;
        (void)::read(fd, &byte, 1);
    }
};

// The handler of a view's display connection: everything queued is read and handled.
class DisplayHandler final : public Handler<Linux::IEventHandler> {
public:
    explicit DisplayHandler(View& view) : Handler(Linux::IEventHandler_iid), view_(view) {}
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor) override;

private:
    View& view_;
};

class View final : public IPlugView {
public:
    View() : display_events(*this) { ++test_vst3_editor_views; }
    ~View() {
        --test_vst3_editor_views;
        if (latest_view == this) latest_view = nullptr;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (is(iid, FUnknown_iid) || is(iid, IPlugView_iid)) {
            *obj = this;
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override {
        if (--refs > 0) return refs;
        delete this;
        return 0;
    }
    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override {
        return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultOk : kResultFalse;
    }
    tresult PLUGIN_API attached(void* parent, FIDString type) override {
        if (isPlatformTypeSupported(type) != kResultOk || window.display) return kResultFalse;
#ifdef TV_XEMBED
        test_vst3_editor_xembed = {};
        if (!test_editor_window_open_xembed(&window, reinterpret_cast<unsigned long>(parent), width, height, 1))
            return kResultFalse;
#else
        if (!test_editor_window_open(&window, reinterpret_cast<unsigned long>(parent), width, height))
            return kResultFalse;
#endif
        void* granted = nullptr;
        if (frame && frame->queryInterface(Linux::IRunLoop_iid, &granted) == kResultOk) run_loop = static_cast<Linux::IRunLoop*>(granted);
        if (run_loop) {
#ifdef TV_XEMBED
            run_loop->registerTimer(&timer, 0);  // as often as the host runs its loop
            run_loop->registerEventHandler(&display_events, test_editor_window_connection(&window));
#else
            run_loop->registerTimer(&timer, 20);
#endif
            if (::pipe(pipe_fds) == 0) run_loop->registerEventHandler(&events, pipe_fds[0]);
        }
#ifdef TV_XEMBED
        test_editor_window_round_trip(&window);
#endif
        ++test_vst3_editor_attached;
        test_vst3_editor_window = window.window;
        test_vst3_editor_pipe_write = pipe_fds[1];
        latest_view = this;
        test_editor_release_gl_context();
        return kResultOk;
    }
    tresult PLUGIN_API removed() override {
        if (!window.display) return kResultFalse;
        if (run_loop) {
            run_loop->unregisterTimer(&timer);
            run_loop->unregisterEventHandler(&events);
#ifdef TV_XEMBED
            run_loop->unregisterEventHandler(&display_events);
#endif
        }
        if (pipe_fds[0] >= 0) ::close(pipe_fds[0]), ::close(pipe_fds[1]);
        pipe_fds[0] = pipe_fds[1] = -1;
        test_editor_window_close(&window);
        --test_vst3_editor_attached;
        return kResultOk;
    }
    tresult PLUGIN_API onWheel(float) override { return kResultOk; }
    tresult PLUGIN_API onKeyDown(char16, int16, int16) override { return kResultFalse; }
    tresult PLUGIN_API onKeyUp(char16, int16, int16) override { return kResultFalse; }
    tresult PLUGIN_API getSize(ViewRect* size) override {
#ifdef TV_NO_SIZE
        (void)size;
        return kResultFalse;
#else
        if (!size) return kInvalidArgument;
        *size = ViewRect(0, 0, int32(width), int32(height));
        return kResultOk;
#endif
    }
    tresult PLUGIN_API onSize(ViewRect* size) override {
        if (!size) return kInvalidArgument;
        width = unsigned(size->getWidth());
        height = unsigned(size->getHeight());
        test_vst3_editor_width = int(width);
        test_vst3_editor_height = int(height);
        test_editor_window_resize(&window, width, height);
        test_editor_release_gl_context();
        return kResultOk;
    }
    tresult PLUGIN_API onFocus(TBool) override { return kResultOk; }
    tresult PLUGIN_API setFrame(IPlugFrame* given) override {
        frame = given;
        return kResultOk;
    }
    tresult PLUGIN_API canResize() override { return kResultOk; }
    tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override {
        if (!rect) return kInvalidArgument;
        rect->right = rect->left + int32(test_editor_snap(unsigned(rect->getWidth() > 0 ? rect->getWidth() : 0)));
        rect->bottom = rect->top + int32(test_editor_snap(unsigned(rect->getHeight() > 0 ? rect->getHeight() : 0)));
        return kResultOk;
    }

    // The plugin asks for a new size of its own, as a zoom button does; it resizes its
    // window when the host calls onSize.
    bool requestResize(unsigned w, unsigned h) {
        if (!frame) return false;
        ViewRect rect(0, 0, int32(w), int32(h));
        return frame->resizeView(this, &rect) == kResultOk;
    }
    void poll() { test_editor_window_poll(&window, &test_vst3_editor_xembed); }
    void roundTrip() { test_editor_window_round_trip(&window); }
    void setXembedFlags(unsigned long flags) { test_editor_window_set_xembed_flags(&window, flags); }

private:
    uint32 refs = 1;
    unsigned width = 300, height = 200;
    test_editor_window window{};
    IPlugFrame* frame = nullptr;
    Linux::IRunLoop* run_loop = nullptr;
    TimerHandler timer;
    EventHandler events;
    DisplayHandler display_events;
    int pipe_fds[2] = {-1, -1};
};

void DisplayHandler::onFDIsSet(Linux::FileDescriptor) { view_.poll(); }

void pollLatestView() {
    if (latest_view) latest_view->poll();
}
void roundTripLatestView() {
    if (latest_view) latest_view->roundTrip();
}

}  // namespace

IPlugView* makeTestEditorView() { return new View; }

// The latest editor asks to be mapped (1) or unmapped (0) through its _XEMBED_INFO.
extern "C" __attribute__((visibility("default"))) void test_vst3_editor_set_xembed_mapped(int mapped) {
    if (latest_view) latest_view->setXembedFlags(mapped ? 1 : 0);
}
// Reads the latest editor's events now (the tests need not wait for its timer).
extern "C" __attribute__((visibility("default"))) void test_vst3_editor_poll() { pollLatestView(); }

extern "C" __attribute__((visibility("default"))) int test_vst3_editor_request_resize(unsigned width,
                                                                                     unsigned height) {
    return latest_view && latest_view->requestResize(width, height) ? 1 : 0;
}

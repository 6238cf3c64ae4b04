// The only file that sees GLFW's native interface: X11's headers define names (Status,
// None, Bool) that the rest of the program uses for its own.
//
// The embedder talks to the X server on a connection of its own: GLFW's event loop drops
// events for windows it did not make, and the editor's window is the plugin's. Event
// selections are per connection, so this one sees the editor's property changes without
// taking anything from the plugin; a button grab on the host window sees the click that
// should focus the editor, and lets the editor have the click after it.
#include "cairnlib/platform_window.h"

#include "cairnlib/input.h"

#include <array>
#include <utility>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace cairnlib::platform_window {

uintptr_t nativeHandle(GLFWwindow* window) {
    if (!window) return 0;
    return uintptr_t(glfwGetX11Window(window));
}

namespace {

// XCheckIfEvent's predicate: notes the event's time and keeps it in the queue.
Bool noteEventTime(Display*, XEvent* event, XPointer target) {
    Time time = 0;
    switch (event->type) {
    case ButtonPress:
    case ButtonRelease: {
        const XButtonEvent& b = event->xbutton;
        time = b.time;
        // GLFW's numbering: 1 left, 2 middle, 3 right, 4 to 7 the wheel, 8 and up the
        // fourth button and up.
        int button = -1;
        if (b.button == Button1) button = 0;
        else if (b.button == Button2) button = 2;
        else if (b.button == Button3) button = 1;
        else if (b.button >= 8) button = int(b.button) - 5;
        if (b.window == *reinterpret_cast<const Window*>(target) && button >= 0 && button < 256)
            input::noteButtonTime(uint8_t(button), event->type == ButtonPress, uint32_t(time));
        break;
    }
    case KeyPress:
    case KeyRelease: time = event->xkey.time; break;
    case MotionNotify: time = event->xmotion.time; break;
    case EnterNotify:
    case LeaveNotify: time = event->xcrossing.time; break;
    case PropertyNotify: time = event->xproperty.time; break;
    default: break;
    }
    if (time != 0) input::noteWindowTime(uint32_t(time));
    return False;
}

}  // namespace

void noteQueuedEventTimes(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    if (!display || !window) return;
    Window target = glfwGetX11Window(window);
    XEventsQueued(display, QueuedAfterReading);
    XEvent unused;
    XCheckIfEvent(display, &unused, noteEventTime, reinterpret_cast<XPointer>(&target));
}

namespace {

// XEmbed messages and flags.
constexpr long xembed_embedded_notify = 0;
constexpr long xembed_window_activate = 1;
constexpr long xembed_focus_in = 4;
constexpr long xembed_focus_current = 0;
constexpr unsigned long xembed_mapped = 1;
constexpr long xembed_version = 0;

struct Embedding {
    bool used = false;
    Window host = 0;
    Window child = 0;
    bool notified = false;
    bool has_info = false;
    bool wants_mapping = false;
    bool grabbed = false;  // the host's button grab, held while the editor lacks focus
    bool active = false;   // told its window is active
    uint32_t width = 0, height = 0;
};

std::array<Embedding, max_embeddings> embeddings;
Display* display = nullptr;  // the embedder's own connection, open while an embedding is
Atom xembed_atom = 0, xembed_info_atom = 0;

int ignoreError(Display*, XErrorEvent*) { return 0; }

// The editor's window may go at any moment (the plugin's own connection destroys it): the
// errors of requests about a window that is gone are dropped, not fatal. The handler is
// the process's, so it is set only around the embedder's own requests.
class ErrorTrap {
public:
    ErrorTrap() : previous_(XSetErrorHandler(ignoreError)) {}
    ~ErrorTrap() {
        XSync(display, False);
        XSetErrorHandler(previous_);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    XErrorHandler previous_;
};

Embedding* at(uint32_t embedding) {
    if (embedding == 0 || embedding > embeddings.size() || !embeddings[embedding - 1].used) return nullptr;
    return &embeddings[embedding - 1];
}

void send(Window to, long message, long detail, long data1, long data2) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = to;
    event.xclient.message_type = xembed_atom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = message;
    event.xclient.data.l[2] = detail;
    event.xclient.data.l[3] = data1;
    event.xclient.data.l[4] = data2;
    XSendEvent(display, to, False, NoEventMask, &event);
}

void grab(Embedding& e, bool on) {
    if (on == e.grabbed) return;
    if (on)
        XGrabButton(display, AnyButton, AnyModifier, e.host, False, ButtonPressMask, GrabModeSync, GrabModeAsync, None,
                    None);
    else
        XUngrabButton(display, AnyButton, AnyModifier, e.host);
    e.grabbed = on;
}

// Reads the editor's _XEMBED_INFO (version, flags) and maps or unmaps it as its flags ask.
void followInfo(Embedding& e) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool read = XGetWindowProperty(display, e.child, xembed_info_atom, 0, 2, False, xembed_info_atom, &type,
                                         &format, &count, &after, &data) == Success;
    e.has_info = read && data && format == 32 && count >= 2;
    if (e.has_info) e.wants_mapping = (reinterpret_cast<unsigned long*>(data)[1] & xembed_mapped) != 0;
    if (data) XFree(data);
    // A window without the property is no XEmbed client: it maps itself.
    if (!e.has_info) {
        e.wants_mapping = false;
        return;
    }
    if (e.wants_mapping) XMapRaised(display, e.child);
    else XUnmapWindow(display, e.child);
}

void focusEditor(Embedding& e) {
    if (!e.child) return;
    XSetInputFocus(display, e.child, RevertToParent, CurrentTime);
    send(e.child, xembed_focus_in, xembed_focus_current, 0, 0);
}

// The editor's window, once the plugin has made it: the host window's top child.
void discover(Embedding& e) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, e.host, &root, &parent, &children, &count)) return;
    if (count > 0) e.child = children[count - 1];
    if (children) XFree(children);
    if (!e.child) return;
    XSelectInput(display, e.child, PropertyChangeMask | StructureNotifyMask | FocusChangeMask);
    send(e.child, xembed_embedded_notify, 0, long(e.host), xembed_version);
    e.notified = true;
    followInfo(e);
}

Embedding* byWindow(Window window) {
    for (Embedding& e : embeddings)
        if (e.used && (e.host == window || (e.child && e.child == window))) return &e;
    return nullptr;
}

void dispatch(XEvent& event) {
    Embedding* e = byWindow(event.xany.window);
    switch (event.type) {
        case ButtonPress:
            // The grab's click: the editor takes the focus, then gets the click itself.
            if (e) focusEditor(*e);
            XAllowEvents(display, ReplayPointer, event.xbutton.time);
            break;
        case PropertyNotify:
            if (e && event.xproperty.window == e->child && event.xproperty.atom == xembed_info_atom) followInfo(*e);
            break;
        case FocusIn:
            if (e && event.xfocus.window == e->child) grab(*e, false);
            break;
        case FocusOut:
            if (e && event.xfocus.window == e->child && event.xfocus.mode == NotifyNormal) grab(*e, true);
            break;
        case DestroyNotify:
            if (e && event.xdestroywindow.window == e->child) {
                e->child = 0;
                e->notified = e->has_info = e->wants_mapping = false;
                e->width = e->height = 0;
            }
            break;
        default: break;
    }
}

void drainEvents() {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        dispatch(event);
    }
}

}  // namespace

uint32_t startEmbedding(GLFWwindow* window) {
    const Window host = Window(nativeHandle(window));
    Display* glfw_display = glfwGetX11Display();
    if (!host || !glfw_display) return 0;
    size_t free = embeddings.size();
    for (size_t i = 0; i < embeddings.size() && free == embeddings.size(); ++i)
        if (!embeddings[i].used) free = i;
    if (free == embeddings.size()) return 0;
    if (!display) {
        display = XOpenDisplay(DisplayString(glfw_display));
        if (!display) return 0;
        xembed_atom = XInternAtom(display, "_XEMBED", False);
        xembed_info_atom = XInternAtom(display, "_XEMBED_INFO", False);
    }
    Embedding& e = embeddings[free];
    e = Embedding{};
    e.used = true;
    e.host = host;
    const ErrorTrap trap;
    grab(e, true);
    discover(e);
    return uint32_t(free + 1);
}

void serviceEmbedding(uint32_t embedding, GLFWwindow* window) {
    Embedding* e = at(embedding);
    if (!e || !display) return;
    const ErrorTrap trap;
    drainEvents();
    if (!e->child) discover(*e);
    if (!e->child) return;
    // Kept the size of the window it lives in.
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    if (width > 0 && height > 0 && (uint32_t(width) != e->width || uint32_t(height) != e->height)) {
        XMoveResizeWindow(display, e->child, 0, 0, unsigned(width), unsigned(height));
        e->width = uint32_t(width);
        e->height = uint32_t(height);
    }
    const bool active = glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0;
    if (active && !e->active) send(e->child, xembed_window_activate, 0, 0, 0);
    e->active = active;
}

void stopEmbedding(uint32_t embedding) {
    Embedding* e = at(embedding);
    if (!e || !display) return;
    {
        const ErrorTrap trap;
        grab(*e, false);
        if (e->child) XSelectInput(display, e->child, NoEventMask);
        drainEvents();  // a click the grab holds is let go
    }
    *e = Embedding{};
    for (const Embedding& other : embeddings)
        if (other.used) return;
    XCloseDisplay(std::exchange(display, nullptr));
}

EmbeddedEditor embeddedEditor(uint32_t embedding) {
    const Embedding* e = at(embedding);
    if (!e) return {};
    return {uintptr_t(e->child), e->notified, e->has_info, e->wants_mapping, e->width, e->height};
}

}  // namespace cairnlib::platform_window

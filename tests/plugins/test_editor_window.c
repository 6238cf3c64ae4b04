/*
 * Drives one X11 window over a private connection, kept in the caller's struct as an untyped
 * pointer and a window number. An open call must come first: it fills the struct, and the later
 * window calls cast the pointer back or give up early when it is null, as after a failed open or a
 * close. Requests that change the window are followed by XSync, so the server has handled them
 * before the caller looks through another connection. Events are interpreted only by the poll. The
 * last two functions need no window.
 */
#include "test_editor_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <stddef.h>

int test_editor_window_open(test_editor_window* w, unsigned long parent, unsigned width, unsigned height) {
    w->display = NULL;
    w->window = 0;
    Display* display = XOpenDisplay(NULL);
    if (!display) return 0;
    const int screen = DefaultScreen(display);
    /* X colour channels have 16 bits, so an 8-bit value is multiplied by 257: 255 becomes 65535
       and 40 becomes 10280. */
    XColor colour = {.red = 40 * 257, .green = 160 * 257, .blue = 80 * 257, .flags = DoRed | DoGreen | DoBlue};
    /* Black remains the colour if the colormap cannot supply the green. */
    unsigned long pixel = BlackPixel(display, screen);
    if (XAllocColor(display, DefaultColormap(display, screen), &colour)) pixel = colour.pixel;
    const Window under = parent ? (Window)parent : RootWindow(display, screen);
    /* The server paints the background itself: the window needs no drawing of ours. */
    const Window window = XCreateSimpleWindow(display, under, 0, 0, width ? width : 1, height ? height : 1, 0, pixel, pixel);
    if (!window) {
        XCloseDisplay(display);
        return 0;
    }
    if (parent) XMapWindow(display, window); /* a child shows with its parent */
    XSync(display, False);
    w->display = display;
    w->window = window;
    w->width = width;
    w->height = height;
    w->pixel = pixel;
    w->paints_itself = 0;
    return 1;
}

int test_editor_window_open_xembed(test_editor_window* w, unsigned long parent, unsigned width, unsigned height,
                                   unsigned long flags) {
    w->display = NULL;
    w->window = 0;
    Display* display = XOpenDisplay(NULL);
    if (!display) return 0;
    const int screen = DefaultScreen(display);
    XColor colour = {.red = 40 * 257, .green = 160 * 257, .blue = 80 * 257, .flags = DoRed | DoGreen | DoBlue};
    unsigned long pixel = BlackPixel(display, screen);
    if (XAllocColor(display, DefaultColormap(display, screen), &colour)) pixel = colour.pixel;
    const Window window =
        XCreateSimpleWindow(display, (Window)parent, 0, 0, width ? width : 1, height ? height : 1, 0, pixel, pixel);
    if (!window) {
        XCloseDisplay(display);
        return 0;
    }
    /* Removing the background makes the server leave exposed areas unpainted, so the pixel given
       at creation has no effect until the poll draws with it. */
    XSetWindowBackgroundPixmap(display, window, None);
    /* The masks bring map, size, focus and exposure events. XEmbed client messages need no mask,
       since they are sent straight to this window. */
    XSelectInput(display, window, StructureNotifyMask | FocusChangeMask | ExposureMask);
    w->display = display;
    w->window = window;
    w->width = width;
    w->height = height;
    w->pixel = pixel;
    w->paints_itself = 1;
    /* The struct must be filled before this call, which reads the display and window from it. */
    test_editor_window_set_xembed_flags(w, flags);
    return 1;
}

void test_editor_window_set_xembed_flags(test_editor_window* w, unsigned long flags) {
    if (!w->display) return;
    Display* display = (Display*)w->display;
    const Atom info = XInternAtom(display, "_XEMBED_INFO", False);
    /* Xlib takes format 32 data as an array of longs, even where a long has 64 bits; the count of
       2 is in elements, not bytes. */
    const unsigned long value[2] = {0, flags};
    XChangeProperty(display, (Window)w->window, info, info, 32, PropModeReplace, (const unsigned char*)value, 2);
    XSync(display, False);
}

void test_editor_window_poll(test_editor_window* w, test_xembed_seen* seen) {
    if (!w->display) return;
    Display* display = (Display*)w->display;
    const Atom xembed = XInternAtom(display, "_XEMBED", False);
    /* XPending also reads what has arrived on the connection. Checking it first keeps XNextEvent
       from blocking on an empty queue. */
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
            case ClientMessage:
                if (event.xclient.message_type != xembed || event.xclient.format != 32) break;
                /* In an XEmbed message l[1] is the opcode and l[3] its first data value, here the
                   embedder's window. Opcodes other than 0, 1 and 4 are dropped. */
                if (event.xclient.data.l[1] == 0) {
                    ++seen->embedded_notify;
                    seen->embedder = (unsigned long)event.xclient.data.l[3];
                } else if (event.xclient.data.l[1] == 1) {
                    ++seen->window_activate;
                } else if (event.xclient.data.l[1] == 4) {
                    ++seen->focus_in;
                }
                break;
            case MapNotify: seen->mapped = 1; break;
            case UnmapNotify: seen->mapped = 0; break;
            case FocusIn: seen->focused = 1; break;
            case FocusOut: seen->focused = 0; break;
            case ConfigureNotify:
                seen->width = (unsigned)event.xconfigure.width;
                seen->height = (unsigned)event.xconfigure.height;
                break;
            case Expose:
                if (w->paints_itself) {
                    GC gc = XCreateGC(display, (Window)w->window, 0, NULL);
                    XSetForeground(display, gc, w->pixel);
                    /* Only the exposed rectangle is filled. One uncovering can send several such
                       events, and each adds one to drawn. */
                    XFillRectangle(display, (Window)w->window, gc, event.xexpose.x, event.xexpose.y,
                                   (unsigned)event.xexpose.width, (unsigned)event.xexpose.height);
                    XFreeGC(display, gc);
                    XFlush(display);
                    ++seen->drawn;
                }
                break;
            default: break;
        }
    }
}

void test_editor_window_round_trip(test_editor_window* w) {
    if (w->display) XSync((Display*)w->display, False);
}

int test_editor_window_connection(const test_editor_window* w) {
    /* Events that a round trip has already queued do not make this descriptor readable, so waiting
       on it alone can miss them. */
    return w->display ? ConnectionNumber((Display*)w->display) : -1;
}

void test_editor_window_resize(test_editor_window* w, unsigned width, unsigned height) {
    w->width = width;
    w->height = height;
    if (!w->display) return;
    /* The struct keeps the size as asked, but X refuses a zero width or height, so 0 is sent as 1. */
    XResizeWindow((Display*)w->display, (Window)w->window, width ? width : 1, height ? height : 1);
    XSync((Display*)w->display, False);
}

void test_editor_window_show(test_editor_window* w, int visible) {
    if (!w->display) return;
    if (visible) XMapRaised((Display*)w->display, (Window)w->window);
    else XUnmapWindow((Display*)w->display, (Window)w->window);
    XSync((Display*)w->display, False);
}

void test_editor_window_set_title(test_editor_window* w, const char* title) {
    if (!w->display || !title) return;
    XStoreName((Display*)w->display, (Window)w->window, title);
    XSync((Display*)w->display, False);
}

void test_editor_window_set_transient(test_editor_window* w, unsigned long parent) {
    if (!w->display) return;
    XSetTransientForHint((Display*)w->display, (Window)w->window, (Window)parent);
    XSync((Display*)w->display, False);
}

void test_editor_window_close(test_editor_window* w) {
    if (!w->display) return;
    XDestroyWindow((Display*)w->display, (Window)w->window);
    XCloseDisplay((Display*)w->display);
    w->display = NULL;
    w->window = 0;
}

void test_editor_release_gl_context(void) {
    /* RTLD_NOLOAD gives a handle only if the library is already in the process. It still takes a
       reference, which dlclose returns. */
    void* gl = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!gl) return;
    typedef int (*make_current_fn)(Display*, unsigned long, void*);
    typedef Display* (*current_display_fn)(void);
    const make_current_fn make_current = (make_current_fn)dlsym(gl, "glXMakeCurrent");
    const current_display_fn current_display = (current_display_fn)dlsym(gl, "glXGetCurrentDisplay");
    Display* display = current_display ? current_display() : NULL;
    if (make_current && display) make_current(display, None, NULL);
    dlclose(gl);
}

unsigned test_editor_snap(unsigned size) {
    /* Rounds to the nearest 10, halves upward: 14 gives 10 and 15 gives 20. Sizes 0 to 4 round to
       0 and are raised to 10 below. */
    const unsigned snapped = (size + 5) / 10 * 10;
    return snapped < 10 ? 10 : snapped;
}

/* The CLAP test plugins' editor ("clap.gui"), X11 only: one window filled with one colour,
 * 300 x 200 to begin with, resizable to multiples of 10; embedded (a child of the host's
 * window) or floating (a top-level window of its own). While it exists it holds a timer
 * and a pipe descriptor registered with the host, which count their calls.
 * Variants: TC_GUI_FLOATING_ONLY (floating only), TC_GUI_PREFER_FLOATING (both, floating
 * preferred), TC_GUI_ZERO_SIZE (reports 0 x 0).
 * Every call the host makes is counted in the exported globals the tests read. */
#include <stdbool.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include "clap/ext/gui.h"
#include "clap/ext/posix-fd-support.h"
#include "clap/ext/timer-support.h"
#include "clap/plugin.h"
#include "test_editor_window.h"

/* Each open editor occupies a slot in a fixed table, found again by its plugin's address.
   gui_create fills the slot and registers the timer and pipe with the host; a floating window
   opens there, while an embedded one waits for gui_set_parent. The timer and descriptor calls
   arrive through the plugin's own extensions and are matched to the slot by id or number.
   gui_destroy undoes all of it, whether the host calls it or the dying instance does. The exported
   request functions at the end act for the editor made last. */
#define EXPORT __attribute__((visibility("default")))

/* The host record of a plugin instance (test_clap.c). */
const clap_host_t* test_clap_host_of(const clap_plugin_t* plugin);

/* Count completed calls: a refused create or a destroy without an editor adds nothing. */
EXPORT int test_clap_editor_creates = 0, test_clap_editor_destroys = 0;
EXPORT int test_clap_editor_shows = 0, test_clap_editor_hides = 0;
EXPORT int test_clap_editor_timer_calls = 0, test_clap_editor_fd_calls = 0;
EXPORT int test_clap_editor_last_fd_flags = 0;
/* The last size gui_set_size accepted; a refused size leaves them alone. */
EXPORT unsigned test_clap_editor_set_width = 0, test_clap_editor_set_height = 0;
/* The latest editor's pipe: writing to it makes its descriptor readable. */
EXPORT int test_clap_editor_pipe_write = -1, test_clap_editor_pipe_read = -1;
/* The latest editor's window (its X11 id), 0 when none. */
EXPORT unsigned long test_clap_editor_window = 0;

#define TC_GUI_PERIOD_MS 20
/* With all slots in use, gui_create answers false. */
#define TC_MAX_EDITORS 64

typedef struct {
    const clap_plugin_t* plugin;
    const clap_host_t* host;
    /* Zeroed until opened; a set display marks a window that exists. */
    test_editor_window window;
    /* Kept here as well as in the window, because the host may ask for or set the size before an
       embedded window exists. */
    unsigned width, height;
    /* CLAP_INVALID_ID while no timer is registered. */
    clap_id timer;
    int pipe_fds[2];
    bool floating;
    /* False marks a free slot, whose other fields may be left over from its last editor. */
    bool used;
} editor;

static editor editors[TC_MAX_EDITORS];
static editor* latest_editor = NULL; /* the one made last, while it exists */

/* Both conditions are needed, since gui_destroy leaves the old plugin pointer in a freed slot.
   Null means that this plugin has no editor open. */
static editor* editor_of(const clap_plugin_t* plugin) {
    for (int i = 0; i < TC_MAX_EDITORS; ++i)
        if (editors[i].used && editors[i].plugin == plugin) return &editors[i];
    return NULL;
}

/* Accepts X11 only. gui_create asks it again, so a host that skips the question meets the same
   rule. */
static bool gui_supported(const clap_plugin_t* p, const char* api, bool floating) {
    (void)p;
    if (!api || strcmp(api, CLAP_WINDOW_API_X11) != 0) return false;
#ifdef TC_GUI_FLOATING_ONLY
    return floating;
#else
    (void)floating;
    return true;
#endif
}

static bool gui_preferred(const clap_plugin_t* p, const char** api, bool* floating) {
    (void)p;
    *api = CLAP_WINDOW_API_X11;
#if defined(TC_GUI_FLOATING_ONLY) || defined(TC_GUI_PREFER_FLOATING)
    *floating = true;
#else
    *floating = false;
#endif
    return true;
}

/* The host lets go of the descriptor before it is closed, or it could poll a closed number or one
   already reused for something else. The fields are reset so that a second call does nothing. */
static void unregister(editor* e) {
    const clap_host_timer_support_t* timers = e->host->get_extension(e->host, CLAP_EXT_TIMER_SUPPORT);
    const clap_host_posix_fd_support_t* fds = e->host->get_extension(e->host, CLAP_EXT_POSIX_FD_SUPPORT);
    if (timers && e->timer != CLAP_INVALID_ID) timers->unregister_timer(e->host, e->timer);
    if (fds && e->pipe_fds[0] >= 0) fds->unregister_fd(e->host, e->pipe_fds[0]);
    if (e->pipe_fds[0] >= 0) close(e->pipe_fds[0]), close(e->pipe_fds[1]);
    e->timer = CLAP_INVALID_ID;
    e->pipe_fds[0] = e->pipe_fds[1] = -1;
}

static bool gui_create(const clap_plugin_t* p, const char* api, bool floating) {
    /* A plugin has at most one editor, so a second create without a destroy is refused. */
    if (!gui_supported(p, api, floating) || editor_of(p)) return false;
    editor* e = NULL;
    for (int i = 0; i < TC_MAX_EDITORS && !e; ++i)
        if (!editors[i].used) e = &editors[i];
    if (!e) return false;
    /* Clears what the slot's last editor left, above all the window's display, which
       gui_set_parent takes as a sign of an open window. */
    memset(e, 0, sizeof *e);
    e->plugin = p;
    e->host = test_clap_host_of(p);
    e->floating = floating;
    e->timer = CLAP_INVALID_ID;
    e->pipe_fds[0] = e->pipe_fds[1] = -1;
#ifdef TC_GUI_ZERO_SIZE
    e->width = e->height = 0;
#else
    e->width = 300;
    e->height = 200;
#endif
    e->used = true;
    const clap_host_timer_support_t* timers = e->host->get_extension(e->host, CLAP_EXT_TIMER_SUPPORT);
    const clap_host_posix_fd_support_t* fds = e->host->get_extension(e->host, CLAP_EXT_POSIX_FD_SUPPORT);
    /* A refusal resets the id in case the host wrote to it. The editor goes on without a timer, as
       it does when the host offers none. */
    if (timers && !timers->register_timer(e->host, TC_GUI_PERIOD_MS, &e->timer)) e->timer = CLAP_INVALID_ID;
    /* The pipe is made only if the host can watch it. If the host refuses the read end, both ends
       are closed and set to -1, so unregister later leaves them alone. */
    if (fds && pipe(e->pipe_fds) == 0 && !fds->register_fd(e->host, e->pipe_fds[0], CLAP_POSIX_FD_READ)) {
        close(e->pipe_fds[0]), close(e->pipe_fds[1]);
        e->pipe_fds[0] = e->pipe_fds[1] = -1;
    }
    test_clap_editor_pipe_read = e->pipe_fds[0];
    test_clap_editor_pipe_write = e->pipe_fds[1];
    /* Parent 0 makes a top-level window. An embedded editor has no parent yet and opens in
       gui_set_parent. */
    if (floating && test_editor_window_open(&e->window, 0, e->width, e->height))
        test_clap_editor_window = e->window.window;
    latest_editor = e;
    ++test_clap_editor_creates;
    test_editor_release_gl_context();
    return true;
}

/* Does nothing without an editor, so test_clap_editor_forget may call it after the host has
   already closed the editor. */
static void gui_destroy(const clap_plugin_t* p) {
    editor* e = editor_of(p);
    if (!e) return;
    unregister(e);
    test_editor_window_close(&e->window);
    e->used = false;
    /* Closing an older editor leaves the latest one's record in place; closing the latest does not
       fall back to an older one. */
    if (latest_editor == e) latest_editor = NULL, test_clap_editor_window = 0;
    ++test_clap_editor_destroys;
}

static bool gui_scale(const clap_plugin_t* p, double s) { (void)p, (void)s; return true; }

/* Answers from the stored size, so it works before an embedded window is open. */
static bool gui_size(const clap_plugin_t* p, uint32_t* w, uint32_t* h) {
    const editor* e = editor_of(p);
    if (!e) return false;
    *w = e->width;
    *h = e->height;
    return true;
}

static bool gui_can_resize(const clap_plugin_t* p) { return editor_of(p) != NULL; }

static bool gui_hints(const clap_plugin_t* p, clap_gui_resize_hints_t* h) {
    (void)p;
    h->can_resize_horizontally = true;
    h->can_resize_vertically = true;
    h->preserve_aspect_ratio = false;
    h->aspect_ratio_width = h->aspect_ratio_height = 0;
    return true;
}

/* Changes the host's proposal to a size that gui_set_size will take. */
static bool gui_adjust(const clap_plugin_t* p, uint32_t* w, uint32_t* h) {
    (void)p;
    *w = test_editor_snap(*w);
    *h = test_editor_snap(*h);
    return true;
}

/* Refuses a size that snapping would change: 300 passes, 305 does not. A size set before the
   parent is the one the embedded window opens with. */
static bool gui_set_size(const clap_plugin_t* p, uint32_t w, uint32_t h) {
    editor* e = editor_of(p);
    if (!e || test_editor_snap(w) != w || test_editor_snap(h) != h) return false;
    e->width = w;
    e->height = h;
    test_clap_editor_set_width = w;
    test_clap_editor_set_height = h;
    test_editor_window_resize(&e->window, w, h);
    test_editor_release_gl_context();
    return true;
}

/* Opens the embedded window, once only: a floating editor, another window system or a window
   already open gets false. */
static bool gui_set_parent(const clap_plugin_t* p, const clap_window_t* window) {
    editor* e = editor_of(p);
    if (!e || e->floating || !window || strcmp(window->api, CLAP_WINDOW_API_X11) != 0 || e->window.display) return false;
    if (!test_editor_window_open(&e->window, (unsigned long)window->x11, e->width, e->height)) return false;
    test_clap_editor_window = e->window.window;
    return true;
}

/* For floating editors only; an embedded one already belongs to its parent. */
static bool gui_set_transient(const clap_plugin_t* p, const clap_window_t* window) {
    editor* e = editor_of(p);
    if (!e || !e->floating || !window) return false;
    test_editor_window_set_transient(&e->window, (unsigned long)window->x11);
    return true;
}

static void gui_title(const clap_plugin_t* p, const char* title) {
    editor* e = editor_of(p);
    if (e && e->floating) test_editor_window_set_title(&e->window, title);
}

/* Every show is counted, but only a floating window is switched here. */
static bool gui_show(const clap_plugin_t* p) {
    editor* e = editor_of(p);
    if (!e) return false;
    ++test_clap_editor_shows;
    if (e->floating) test_editor_window_show(&e->window, 1);
    test_editor_release_gl_context();
    return true;
}

static bool gui_hide(const clap_plugin_t* p) {
    editor* e = editor_of(p);
    if (!e) return false;
    ++test_clap_editor_hides;
    if (e->floating) test_editor_window_show(&e->window, 0);
    return true;
}

/* Positional: the order must match clap_plugin_gui_t's members. */
const clap_plugin_gui_t test_clap_gui_ext = {gui_supported, gui_preferred, gui_create, gui_destroy, gui_scale,
                                             gui_size, gui_can_resize, gui_hints, gui_adjust, gui_set_size,
                                             gui_set_parent, gui_set_transient, gui_title, gui_show, gui_hide};

/* Timer and descriptor calls for the editor of `p`; 1 when they were its own. */
int test_clap_editor_on_timer(const clap_plugin_t* p, clap_id id) {
    const editor* e = editor_of(p);
    /* A timer of the instance itself gets 0 here and is counted only by the caller. */
    if (!e || e->timer != id) return 0;
    ++test_clap_editor_timer_calls;
    return 1;
}

int test_clap_editor_on_fd(const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags) {
    const editor* e = editor_of(p);
    if (!e || e->pipe_fds[0] != fd) return 0;
    ++test_clap_editor_fd_calls;
    test_clap_editor_last_fd_flags = (int)flags;
    char byte;
    /* Takes one byte per call and only when the host reports data, so the read does not block.
       Three bytes written leave the descriptor readable until the third call. */
    if (flags & CLAP_POSIX_FD_READ) (void)read(fd, &byte, 1);
    return 1;
}

/* An instance about to go: its editor, if the host left one, goes first. */
void test_clap_editor_forget(const clap_plugin_t* p) { gui_destroy(p); }

/* The latest editor asks the host, as a plugin does from its own GUI. */
static editor* latest(void) { return latest_editor; }

/* Only tells the host; the slot stays until the host calls gui_destroy. Nothing reads the editor
   after the call, so the host may destroy it from within closed. Answers 0 without an editor or
   the host's gui extension. */
EXPORT int test_clap_editor_report_closed(int was_destroyed) {
    editor* e = latest();
    const clap_host_gui_t* gui = e ? e->host->get_extension(e->host, CLAP_EXT_GUI) : NULL;
    if (!gui) return 0;
    gui->closed(e->host, was_destroyed != 0);
    return 1;
}

EXPORT int test_clap_editor_request_resize(unsigned width, unsigned height) {
    editor* e = latest();
    const clap_host_gui_t* gui = e ? e->host->get_extension(e->host, CLAP_EXT_GUI) : NULL;
    /* A refusal leaves the size and window unchanged. On consent the editor resizes its own window
       below, without the snapping check of gui_set_size. */
    if (!gui || !gui->request_resize(e->host, width, height)) return 0;
    e->width = width;
    e->height = height;
    test_editor_window_resize(&e->window, width, height);
    return 1;
}

/* The test plugins' editor window: one X11 window filled with one colour, (40, 160, 80),
 * either the child of the host's window (an embedded editor) or a top-level window of its
 * own (a floating one). Each window has its own display connection. Calls do nothing
 * without a display. */
#ifndef TEST_EDITOR_WINDOW_H
#define TEST_EDITOR_WINDOW_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* display; /* Display* */
    unsigned long window;
    unsigned width, height;
    unsigned long pixel; /* the colour, as the display has it */
    int paints_itself;   /* no background: the window is drawn only when its exposures are read */
} test_editor_window;

/* Opens the window at width x height under `parent` (0: a top-level window), unmapped.
 * Returns 0 when there is no display or the window cannot be made. */
int test_editor_window_open(test_editor_window* w, unsigned long parent, unsigned width, unsigned height);
void test_editor_window_resize(test_editor_window* w, unsigned width, unsigned height);
void test_editor_window_show(test_editor_window* w, int visible);
void test_editor_window_set_title(test_editor_window* w, const char* title);
void test_editor_window_set_transient(test_editor_window* w, unsigned long parent);
void test_editor_window_close(test_editor_window* w);

/* A window that follows the XEmbed protocol strictly, as the editors of the common
 * toolkits do: made unmapped under `parent` with _XEMBED_INFO (version 0, `flags`), it never
 * maps itself; the embedder maps it when the flags hold XEMBED_MAPPED (1). It has no
 * background: as a toolkit's window, it shows its colour only once it has read an
 * exposure and drawn (test_editor_window_poll). */
int test_editor_window_open_xembed(test_editor_window* w, unsigned long parent, unsigned width, unsigned height,
                                   unsigned long flags);
void test_editor_window_set_xembed_flags(test_editor_window* w, unsigned long flags);
/* What the window has seen of its embedder, counted as its events are read. */
typedef struct {
    int embedded_notify;    /* XEMBED_EMBEDDED_NOTIFY messages */
    unsigned long embedder; /* the window they named */
    int focus_in;           /* XEMBED_FOCUS_IN messages */
    int window_activate;    /* XEMBED_WINDOW_ACTIVATE messages */
    int mapped;             /* mapped now */
    int focused;            /* has the keyboard focus now */
    unsigned width, height; /* its size now */
    int drawn;              /* times it drew itself after an exposure */
} test_xembed_seen;
/* Reads the window's waiting events into `seen` (those on its connection and those
 * already read into its queue), drawing itself for each exposure. */
void test_editor_window_poll(test_editor_window* w, test_xembed_seen* seen);
/* A round trip to the display, as drawing with the toolkits makes one: what has arrived
 * for the window is read into its queue and left there, unhandled. */
void test_editor_window_round_trip(test_editor_window* w);
/* The window's display connection (-1 without one). */
int test_editor_window_connection(const test_editor_window* w);

/* Leaves the calling thread with no current OpenGL context, as an editor that draws with
 * OpenGL leaves it after making its own context current. Nothing when the process has no
 * GL library loaded. */
void test_editor_release_gl_context(void);

/* A multiple of 10 near `size`, at least 10: the sizes the test editors accept. */
unsigned test_editor_snap(unsigned size);

#ifdef __cplusplus
}
#endif

#endif

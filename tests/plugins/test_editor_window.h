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
 * maps itself; the embedder maps it when the flags hold XEMBED_MAPPED (1). */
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
} test_xembed_seen;
/* Reads the window's waiting events into `seen`. */
void test_editor_window_poll(test_editor_window* w, test_xembed_seen* seen);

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

#pragma once
// The window system's own side of GLFW windows that plugin editors embed into: the X11
// window id, and the embedder's part of the XEmbed protocol for the editor a plugin puts
// into such a window. Main thread only.
#include <cstdint>

struct GLFWwindow;

namespace cairnlib::platform_window {

// The X11 window id of a GLFW window; 0 when the window has none (no X11 display).
uintptr_t nativeHandle(GLFWwindow* window);

// Before the poll: notes the window system's time of every event waiting in GLFW's queue
// (input::noteWindowTime) and of each button event for `window` (input::noteButtonTime),
// leaving the queue as it was. Nothing without an X11 display.
void noteQueuedEventTimes(GLFWwindow* window);

inline constexpr uint32_t max_embeddings = 32;

// Starts embedding in `window`, whose X11 window a plugin has just made the parent of its
// editor: the editor is told it is embedded (XEMBED_EMBEDDED_NOTIFY), mapped when its
// _XEMBED_INFO asks and followed when that changes, given the keyboard focus when clicked
// and kept the size of the window. Returns the embedding (1 and up), 0 when there is no
// display or every embedding is taken.
uint32_t startEmbedding(GLFWwindow* window);
// Once per frame: finds the editor's window once the plugin has made it, then follows
// the protocol for it.
void serviceEmbedding(uint32_t embedding, GLFWwindow* window);
// Ends an embedding before the plugin takes its editor away.
void stopEmbedding(uint32_t embedding);

// What an embedding knows of its editor window (tests).
struct EmbeddedEditor {
    uintptr_t window = 0;       // 0 until the plugin has made it
    bool notified = false;      // told it is embedded
    bool has_info = false;      // it has _XEMBED_INFO
    bool wants_mapping = false; // ... whose flags ask to be mapped
    uint32_t width = 0, height = 0;  // the size it was last given
};
EmbeddedEditor embeddedEditor(uint32_t embedding);

}  // namespace cairnlib::platform_window

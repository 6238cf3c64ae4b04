#pragma once
// The frame's input snapshot. The GUI polls: once per frame the main loop samples
// keys, buttons and the cursor into g_input; wheel movement and typed characters
// arrive through GLFW callbacks during event polling and wait here for the next
// snapshot. Main thread only (GLFW runs the callbacks on the polling thread).
//
// Reading conventions: a press this frame is keys[k] = 1, keys_prev[k] = 0 and
// keys_consumed[k] = 0; the handler that acts on it consumes it. A click is the
// same over buttons and button_captured (left, right, middle). Text fields drain
// the character ring from char_read towards char_write.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

struct GLFWwindow;

namespace cairnlib::input {

inline constexpr size_t key_count = 512;
inline constexpr int first_key_code = 32;   // valid GLFW key codes
inline constexpr int last_key_code = 348;
inline constexpr size_t button_count = 8;
inline constexpr size_t captured_button_count = 3;
inline constexpr size_t char_ring_size = 32;  // one slot stays free: 31 pending at most

enum CursorShape : uint8_t {
    cursor_arrow = 0,
    cursor_resize_horizontal = 1,
    cursor_resize_vertical = 2,
    cursor_hand = 3,
    cursor_ibeam = 4,  // and above
};

struct InputState {
    std::array<uint8_t, key_count> keys{};
    std::array<uint8_t, key_count> keys_prev{};
    std::array<uint8_t, key_count> keys_consumed{};
    std::array<uint8_t, button_count> buttons{};
    std::array<uint8_t, button_count> buttons_prev{};
    std::array<uint8_t, captured_button_count> button_captured{};
    double cursor_x = 0, cursor_y = 0;  // logical window pixels
    float scroll_accum_x = 0, scroll_accum_y = 0;
    float frame_scroll = 0;
    std::array<uint32_t, char_ring_size> char_ring{};
    uint64_t char_write = 0;
    uint64_t char_read = 0;
    uint8_t activity = 0;
    uint8_t cursor_locked = 0;
    double lock_cursor_x = 0, lock_cursor_y = 0;
    uint8_t cursor_shape = cursor_arrow;
    uint8_t text_focus = 0;  // a text field has the keyboard: shortcuts leave keys alone
    uint8_t node_text_focus = 0;  // of which an in-node text field or note editor (text_focus is set too)
};

extern InputState g_input;

void scrollCallback(GLFWwindow* window, double x_offset, double y_offset);
void charCallback(GLFWwindow* window, unsigned int code_point);

// What the snapshot samples; the GLFW source reads the window, tests pass their own.
struct SnapshotSource {
    void* context = nullptr;
    bool (*key_down)(void* context, int key) = nullptr;
    bool (*button_down)(void* context, int button) = nullptr;
    void (*cursor)(void* context, double* x, double* y) = nullptr;
};

// The snapshot after event polling: wheel, activity, previous tables, keys,
// buttons and cursor, in the order the readers rely on.
void takeSnapshot(const SnapshotSource& source);
// Polls the window's events and takes the snapshot from GLFW.
void frameSnapshot(GLFWwindow* window);

// Reading helpers over g_input.
bool keyPressed(int key);          // pressed this frame and not yet taken
void consumeKey(int key);
bool buttonClicked(int button);    // 0 left, 1 right, 2 middle; pressed this frame and not captured
void captureButton(int button);
size_t pendingCharCount();
std::optional<uint32_t> takeChar();
void discardPendingChars();

// The cursor lock of drag widgets: while locked the cursor is hidden and unbounded
// (GLFW's disabled mode), so a drag can go on past the window's edge. The window is
// set by graphics start-up; without one (tests) only the flag and the saved position
// change. lockCursor does nothing while a lock is held, so the first saved position
// counts; unlockCursor shows the cursor again at the saved position and makes it the
// snapshot's cursor, so the frame that ends a drag sees the pointer where it is.
void setCursorWindow(GLFWwindow* window);
GLFWwindow* cursorWindow();  // the window set above; null in tests
void lockCursor();
void unlockCursor();

// Applies the requested cursor shape when it changed since the last call.
// Standard cursors are created on first use and kept until releaseCursors().
void applyCursorShape(GLFWwindow* window);
void releaseCursors();

}  // namespace cairnlib::input

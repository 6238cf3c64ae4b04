#pragma once
// The frame's input snapshot. GLFW's key, button, cursor and text callbacks queue their
// events with the time they arrived; once per frame, after event polling, the snapshot
// takes the queued events in order into g_input, which every widget reads. A frame takes
// at most one change of each button and of each key, no pointer movement after a button
// changed and no release after the pointer moved: whatever follows waits for the next
// frame, so however slow a frame is,
// no press or release is lost, a press is seen where it happened and double clicks are
// judged by the events' own times. Wheel steps are queued with them and summed per frame;
// pointer movement after a wheel step waits for the next frame, so a step is taken where
// the pointer was when the wheel turned.
// Main thread only (GLFW runs the callbacks on the polling thread).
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
inline constexpr size_t event_queue_size = 1024;
// Shift, Control, Alt and Super, left and right.
inline constexpr int first_modifier_key = 340;
inline constexpr int last_modifier_key = 347;
bool isModifierKey(int key);

// One input event as the window system delivered it.
enum class EventKind : uint8_t { key, button, cursor, text, close, scroll };
struct InputEvent {
    EventKind kind = EventKind::cursor;
    uint8_t down = 0;   // key and button events: pressed (1) or released (0)
    uint32_t code = 0;  // key code, button number (0 left, 1 right, 2 middle) or code point
    double x = 0, y = 0;  // cursor events: logical window pixels; scroll events: the wheel's steps
    // When it happened: for button events the window system's own time of the event where
    // it is known (see noteButtonTime), else when its callback ran (a monotonic clock).
    // Only differences between button events count.
    int64_t time_ns = 0;
};

// A button event's own time, noted from the window system's queue before the poll hands
// the events to the callbacks (cairnlib::platform_window scans it). The poll runs once a
// frame, so the time a callback runs at is the frame's: two clicks a slow frame parted
// would be that frame apart. The button callback takes the oldest noted time of its
// button and direction instead. GLFW's button numbers; milliseconds of the window
// system's clock.
struct NotedButton {
    uint8_t button = 0;
    uint8_t down = 0;
    uint32_t time_ms = 0;
};
inline constexpr size_t noted_button_count = 64;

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
    float scroll_accum_x = 0, scroll_accum_y = 0;  // wheel steps that found the queue full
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
    // When each button last changed state as the snapshots took it in (event time).
    std::array<int64_t, button_count> button_time_ns{};
    // Events waiting for a snapshot, from event_read towards event_write (counters, taken
    // modulo the queue's size).
    std::array<InputEvent, event_queue_size> events{};
    uint64_t event_read = 0;
    uint64_t event_write = 0;
    uint64_t events_dropped = 0;  // arrived while the queue was full
    // The window's close request, in its place among the events: set by the snapshot
    // that takes it (and clears it again the frame after). One that found the queue full
    // waits in close_waiting until the queue is empty.
    uint8_t close_requested = 0;
    uint8_t close_waiting = 0;
    // Button times noted from the window system's queue, oldest first (counters, taken
    // modulo the array's size), and the newest window-system time any noted event had,
    // with the monotonic time it was noted at: a button event that reached the queue
    // after the scan is stamped from them.
    std::array<NotedButton, noted_button_count> noted{};
    uint64_t noted_read = 0;
    uint64_t noted_write = 0;
    uint8_t window_time_known = 0;
    uint32_t window_time_ms = 0;
    int64_t window_time_noted_ns = 0;
};

extern InputState g_input;

void scrollCallback(GLFWwindow* window, double x_offset, double y_offset);
// Puts a character straight into the ring (dropped when 31 are pending).
void charCallback(GLFWwindow* window, unsigned int code_point);

// Queues an event for the next snapshots. A cursor event that follows another replaces
// it (only the latest place counts). False, and the event dropped, when the queue is full.
bool queueEvent(const InputEvent& event);
size_t queuedEventCount();
// What the scan of the window system's queue notes: a button event's time (dropped when
// 64 wait), and the time of any event (the newest counts).
void noteButtonTime(uint8_t button, bool down, uint32_t time_ms);
void noteWindowTime(uint32_t time_ms);
// The callbacks start-up installs: each queues its event, stamped with the monotonic
// clock; a button event with its noted time, in the window system's clock from the first
// time noted on (estimated from the newest one for an event the scan did not see).
void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
void mouseButtonCallback(GLFWwindow* window, int button, int action, int mods);
void cursorPosCallback(GLFWwindow* window, double x, double y);
void textCallback(GLFWwindow* window, unsigned int code_point);
// The window's close request: queued behind the input that came before it (an Escape
// typed before the close must not close the confirmation the close opens), and the
// window's own close flag cleared.
void closeCallback(GLFWwindow* window);
// Whether a close request waits for a snapshot (for loops that take no snapshot, as the
// start-up's device probe).
bool closeQueued();
void installCallbacks(GLFWwindow* window);

// The snapshot after event polling: wheel, previous tables, then the queued events in
// order (at most one change per button and per key, no pointer movement after a button
// changed or a wheel step, no release after pointer movement, no modifier change after another key or a
// button changed, nothing after the close request), characters into the ring, activity.
void takeSnapshot();
// Notes the times of the window's queued events, polls them and takes the snapshot.
void frameSnapshot(GLFWwindow* window);
// Notes their times and polls them into the queue without a snapshot: they wait there
// for the next frame (for a main thread that waits on a device).
void pollEvents(GLFWwindow* window);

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
// change. lockCursor saves the snapshot's cursor (where the press was) and does nothing
// while a lock is held, so the first saved position counts; unlockCursor shows the
// cursor again at the saved position, makes it the snapshot's cursor and drops the
// queued pointer movement of the locked drag, so the frame that ends a drag sees the
// pointer where it is.
void setCursorWindow(GLFWwindow* window);
GLFWwindow* cursorWindow();  // the window set above; null in tests
void lockCursor();
void unlockCursor();

// Applies the requested cursor shape when it changed since the last call.
// Standard cursors are created on first use and kept until releaseCursors().
void applyCursorShape(GLFWwindow* window);
void releaseCursors();

}  // namespace cairnlib::input

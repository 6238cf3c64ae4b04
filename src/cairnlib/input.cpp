/*
 * Turns GLFW callbacks into a per-frame view of keys, buttons, pointer, wheel and text. Callbacks
 * run inside the poll and write to a ring of events in g_input; takeSnapshot then moves events
 * from that ring into the state tables, stopping early when the next one must be seen in a later
 * frame. Button times come from a second ring, which has to be filled before the poll hands the
 * events over. The helpers after the snapshot read, consume or capture what it left, and the last
 * part drives the cursor's lock and shape.
 */
#include "cairnlib/input.h"

#include "cairnlib/platform_window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <bitset>
#include <chrono>

namespace cairnlib::input {

InputState g_input;

// The wheel is queued with the pointer's movement, so that a step is taken where the
// pointer was when it turned, however late its frame; steps that find the queue full are
// summed for the next snapshot.
void scrollCallback(GLFWwindow*, double x_offset, double y_offset) {
    if (queueEvent({.kind = EventKind::scroll, .x = x_offset, .y = y_offset})) return;
    // Without a queue slot these steps lose their place among the events, so takeSnapshot starts
    // its sums from them.
    g_input.scroll_accum_x += float(x_offset);
    g_input.scroll_accum_y += float(y_offset);
}

void charCallback(GLFWwindow*, unsigned int code_point) {
    // These indices are kept reduced to the ring's size, so equal indices mean empty and one slot
    // must stay free to tell a full ring from an empty one.
    const uint64_t next = (g_input.char_write + 1) % char_ring_size;
    if (next == g_input.char_read) return;  // full: dropped
    g_input.char_ring[g_input.char_write] = code_point;
    g_input.char_write = next;
}

// Adding the ring's size first keeps the unsigned difference from going below zero: write 2 and
// read 30 give (2 + 32 - 30) % 32 = 4 pending.
size_t pendingCharCount() { return size_t((g_input.char_write + char_ring_size - g_input.char_read) % char_ring_size); }

bool queueEvent(const InputEvent& event) {
    InputState& in = g_input;
    // Merging comes before the full check, so a moving pointer takes one slot however often it
    // reports, and its latest place is kept even in a full queue. An event of another kind in
    // between ends the merging, which preserves where a click or wheel step happened.
    if (event.kind == EventKind::cursor && in.event_write != in.event_read) {
        InputEvent& last = in.events[(in.event_write - 1) % event_queue_size];
        if (last.kind == EventKind::cursor) {
            last = event;
            return true;
        }
    }
    // The counters run on without being reduced, so their difference is the fill level and all
    // 1024 slots can be used.
    if (in.event_write - in.event_read >= event_queue_size) {
        ++in.events_dropped;
        return false;
    }
    in.events[in.event_write % event_queue_size] = event;
    ++in.event_write;
    return true;
}

size_t queuedEventCount() { return size_t(g_input.event_write - g_input.event_read); }

namespace {

int64_t eventTime() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void keyCallback(GLFWwindow*, int key, int, int action, int) {
    // Repeats change no key state. The range check also rejects GLFW_KEY_UNKNOWN, which is -1,
    // before the cast to unsigned.
    if (action == GLFW_REPEAT || key < first_key_code || key > last_key_code) return;
    queueEvent({.kind = EventKind::key, .down = uint8_t(action == GLFW_PRESS), .code = uint32_t(key), .time_ns = eventTime()});
}

void noteButtonTime(uint8_t button, bool down, uint32_t time_ms) {
    InputState& in = g_input;
    if (in.noted_write - in.noted_read >= noted_button_count) return;
    in.noted[in.noted_write % noted_button_count] = {.button = button, .down = uint8_t(down ? 1 : 0), .time_ms = time_ms};
    ++in.noted_write;
}

void noteWindowTime(uint32_t time_ms) {
    InputState& in = g_input;
    // The signed difference orders times across the wrap of the 32-bit millisecond clock: after
    // 4294967290 a time of 5 is 11 ms later and is taken, while an equal or earlier one is
    // ignored.
    if (in.window_time_known && int32_t(time_ms - in.window_time_ms) <= 0) return;
    in.window_time_known = 1;
    in.window_time_ms = time_ms;
    in.window_time_noted_ns = eventTime();
}

namespace {

// The oldest noted time of this button and direction (noted ones before it are events
// GLFW did not deliver as such, and are dropped); for one the scan did not see, the
// newest noted window time moved on by the monotonic time since, or before any was
// noted the monotonic clock itself.
int64_t buttonTime(uint8_t button, bool down) {
    InputState& in = g_input;
    // Each entry is used up as it is looked at, so a search that finds no match empties the ring.
    while (in.noted_read != in.noted_write) {
        const NotedButton noted = in.noted[in.noted_read % noted_button_count];
        ++in.noted_read;
        if (noted.button == button && (noted.down != 0) == down) return int64_t(noted.time_ms) * 1'000'000;
    }
    const int64_t now = eventTime();
    if (!in.window_time_known) return now;
    // For example, a window time of 5000 ms noted 3 ms ago gives 5003 ms, in nanoseconds, on the
    // same scale as the noted times.
    return int64_t(in.window_time_ms) * 1'000'000 + (now - in.window_time_noted_ns);
}

}  // namespace

void mouseButtonCallback(GLFWwindow*, int button, int action, int) {
    if (button < 0 || size_t(button) >= button_count) return;
    const bool down = action == GLFW_PRESS;
    queueEvent({.kind = EventKind::button, .down = uint8_t(down), .code = uint32_t(button),
                .time_ns = buttonTime(uint8_t(button), down)});
}

void cursorPosCallback(GLFWwindow*, double x, double y) {
    queueEvent({.kind = EventKind::cursor, .x = x, .y = y, .time_ns = eventTime()});
}

void textCallback(GLFWwindow*, unsigned int code_point) {
    queueEvent({.kind = EventKind::text, .code = code_point, .time_ns = eventTime()});
}

void closeCallback(GLFWwindow* window) {
    // GLFW sets this flag before the callback; clearing it leaves the decision to close with
    // whoever reads close_requested.
    glfwSetWindowShouldClose(window, GLFW_FALSE);
    if (!queueEvent({.kind = EventKind::close, .time_ns = eventTime()})) g_input.close_waiting = 1;
}

bool closeQueued() {
    const InputState& in = g_input;
    if (in.close_waiting) return true;
    for (uint64_t i = in.event_read; i != in.event_write; ++i)
        if (in.events[i % event_queue_size].kind == EventKind::close) return true;
    return false;
}

void installCallbacks(GLFWwindow* window) {
    glfwSetWindowCloseCallback(window, closeCallback);
    glfwSetScrollCallback(window, scrollCallback);
    // Text goes through textCallback, not charCallback, so characters keep their order among the
    // other events and reach the ring only in takeSnapshot.
    glfwSetCharCallback(window, textCallback);
    glfwSetKeyCallback(window, keyCallback);
    glfwSetMouseButtonCallback(window, mouseButtonCallback);
    glfwSetCursorPosCallback(window, cursorPosCallback);
}

bool isModifierKey(int key) { return key >= first_modifier_key && key <= last_modifier_key; }

void takeSnapshot() {
    InputState& in = g_input;
    float scroll_x = in.scroll_accum_x, scroll_y = in.scroll_accum_y;
    uint8_t activity = 0;
    in.scroll_accum_x = 0;
    in.scroll_accum_y = 0;
    // Copied before any event is applied, since keyPressed and buttonClicked find a press by
    // comparing the two tables.
    in.keys_prev = in.keys;
    in.buttons_prev = in.buttons;
    // What this frame has taken: a second change of the same button or key, pointer
    // movement after a button change or a wheel step, a release after pointer movement (a drag is seen
    // held where it ends before it is let go) and a modifier's change after another key
    // or a button changed wait for the next frame (Ctrl let go just after the V it held
    // down is still Ctrl+V, a Shift let go just after a click still a Shift-click).
    std::bitset<key_count> keys_changed;
    uint32_t buttons_changed = 0;
    bool others_changed = false;
    bool moved = false;
    bool scrolled = false;
    in.close_requested = 0;
    // A break leaves the current event unread for the next frame, while continue uses it up. A
    // queued press, move and release therefore take three frames: the move stops behind the press,
    // then the release behind the move.
    for (; in.event_read != in.event_write; ++in.event_read) {
        const InputEvent& e = in.events[in.event_read % event_queue_size];
        if (e.kind == EventKind::close) {
            in.close_requested = 1;
            // The break skips the loop's own increment, so the close request is stepped over here;
            // input behind it waits a frame.
            ++in.event_read;
            break;
        }
        if (e.kind == EventKind::cursor) {
            if (buttons_changed != 0 || scrolled) break;
            moved = moved || e.x != in.cursor_x || e.y != in.cursor_y;
            in.cursor_x = e.x;
            in.cursor_y = e.y;
        } else if (e.kind == EventKind::button) {
            if (e.code >= button_count) continue;
            const size_t b = e.code;
            const uint8_t down = e.down ? 1 : 0;
            // An event that repeats the known state is dropped without using up this frame's one
            // change.
            if (down == in.buttons[b]) continue;
            if (buttons_changed & (1u << b)) break;
            if (!down && moved) break;
            buttons_changed |= 1u << b;
            others_changed = true;
            in.buttons[b] = down;
            in.button_time_ns[b] = e.time_ns;
            activity = 1;
            // A capture lasts until the release, so the next press can be a click again.
            if (!down && b < captured_button_count) in.button_captured[b] = 0;
        } else if (e.kind == EventKind::key) {
            if (e.code < uint32_t(first_key_code) || e.code > uint32_t(last_key_code)) continue;
            const size_t k = e.code;
            const uint8_t down = e.down ? 1 : 0;
            if (down == in.keys[k]) continue;
            if (keys_changed.test(k)) break;
            const bool modifier = isModifierKey(int(k));
            if (modifier && others_changed) break;
            keys_changed.set(k);
            // Modifiers don't set this flag, so Ctrl down and V down can share a frame, but Ctrl
            // up after V down waits.
            others_changed = others_changed || !modifier;
            in.keys[k] = down;
            activity = 1;
            if (!down) in.keys_consumed[k] = 0;
        } else if (e.kind == EventKind::scroll) {
            scroll_x += float(e.x);
            scroll_y += float(e.y);
            scrolled = true;
        } else {
            charCallback(nullptr, e.code);
        }
    }
    in.frame_scroll = scroll_y;
    if (scroll_x != 0 || scroll_y != 0) activity = 1;
    // Only an emptied queue lets this close through, since everything queued had arrived before it
    // or must be handled first.
    if (in.close_waiting && in.event_read == in.event_write) {
        in.close_requested = 1;
        in.close_waiting = 0;
    }
    // Characters left from earlier frames also count, so activity stays set until they are taken
    // or discarded.
    if (pendingCharCount() > 0) activity = 1;
    in.activity = activity;
}

void frameSnapshot(GLFWwindow* window) {
    pollEvents(window);
    takeSnapshot();
}

void pollEvents(GLFWwindow* window) {
    // Must precede glfwPollEvents, which removes the events from the window system's queue and
    // runs the callbacks that need these times.
    platform_window::noteQueuedEventTimes(window);
    glfwPollEvents();
}

bool keyPressed(int key) {
    if (key < 0 || size_t(key) >= key_count) return false;
    const size_t k = size_t(key);
    // The consumed mark stays until the key's release is taken in, so one handler's consumeKey
    // hides the press from later callers.
    return g_input.keys[k] && !g_input.keys_prev[k] && !g_input.keys_consumed[k];
}

void consumeKey(int key) {
    if (key >= 0 && size_t(key) < key_count) g_input.keys_consumed[size_t(key)] = 1;
}

bool buttonClicked(int button) {
    if (button < 0 || size_t(button) >= captured_button_count) return false;
    const size_t b = size_t(button);
    return g_input.buttons[b] && !g_input.buttons_prev[b] && !g_input.button_captured[b];
}

void captureButton(int button) {
    if (button >= 0 && size_t(button) < captured_button_count) g_input.button_captured[size_t(button)] = 1;
}

std::optional<uint32_t> takeChar() {
    if (g_input.char_read == g_input.char_write) return std::nullopt;
    const uint32_t code_point = g_input.char_ring[g_input.char_read];
    g_input.char_read = (g_input.char_read + 1) % char_ring_size;
    return code_point;
}

// Empties the ring only; text events still in the event queue arrive with a later snapshot.
void discardPendingChars() { g_input.char_read = g_input.char_write; }

namespace {
std::array<GLFWcursor*, 5> g_cursors{};
int g_applied_shape = cursor_arrow;
GLFWwindow* g_cursor_window = nullptr;
}  // namespace

void setCursorWindow(GLFWwindow* window) { g_cursor_window = window; }
GLFWwindow* cursorWindow() { return g_cursor_window; }

void lockCursor() {
    if (g_input.cursor_locked) return;
    g_input.lock_cursor_x = g_input.cursor_x;
    g_input.lock_cursor_y = g_input.cursor_y;
    if (g_cursor_window) glfwSetInputMode(g_cursor_window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    g_input.cursor_locked = 1;
}

void unlockCursor() {
    if (!g_input.cursor_locked) return;
    if (g_cursor_window) {
        glfwSetInputMode(g_cursor_window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        // Set after the return to normal mode, because in disabled mode GLFW would move only its
        // virtual cursor.
        glfwSetCursorPos(g_cursor_window, g_input.lock_cursor_x, g_input.lock_cursor_y);
    }
    g_input.cursor_x = g_input.lock_cursor_x;
    g_input.cursor_y = g_input.lock_cursor_y;
    g_input.cursor_locked = 0;
    // Movement still queued is in the locked drag's unbounded coordinates.
    InputState& in = g_input;
    // Compacts the queue in place, keeping the order. kept never passes i, so a slot is read
    // before it is overwritten: with event_read 10, a press, a move and a release become slots 10
    // and 11, and event_write 12.
    uint64_t kept = in.event_read;
    for (uint64_t i = in.event_read; i != in.event_write; ++i) {
        const InputEvent e = in.events[i % event_queue_size];
        if (e.kind != EventKind::cursor) in.events[kept++ % event_queue_size] = e;
    }
    in.event_write = kept;
}

void applyCursorShape(GLFWwindow* window) {
    // Values above cursor_ibeam are clamped, which keeps the index inside both five-entry arrays.
    const int shape = g_input.cursor_shape >= cursor_ibeam ? int(cursor_ibeam) : int(g_input.cursor_shape);
    if (shape == g_applied_shape) return;
    g_applied_shape = shape;
    if (shape == cursor_arrow) {
        glfwSetCursor(window, nullptr);
        return;
    }
    // Indexed by CursorShape, so the order must follow that enum.
    static constexpr int standard[5] = {GLFW_ARROW_CURSOR, GLFW_HRESIZE_CURSOR, GLFW_VRESIZE_CURSOR,
                                        GLFW_HAND_CURSOR, GLFW_IBEAM_CURSOR};
    // If GLFW cannot create the shape the entry stays null, which shows the default arrow, and
    // creation is tried again at a later change to this shape.
    if (!g_cursors[size_t(shape)]) g_cursors[size_t(shape)] = glfwCreateStandardCursor(standard[shape]);
    glfwSetCursor(window, g_cursors[size_t(shape)]);
}

void releaseCursors() {
    for (GLFWcursor*& cursor : g_cursors) {
        if (cursor) glfwDestroyCursor(cursor);
        cursor = nullptr;
    }
    // GLFW puts a window back to the default cursor when its current one is destroyed, so the
    // record has to say arrow for the next applyCursorShape to set a shape anew.
    g_applied_shape = cursor_arrow;
}

}  // namespace cairnlib::input

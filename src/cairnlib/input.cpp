#include "cairnlib/input.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace cairnlib::input {

InputState g_input;

void scrollCallback(GLFWwindow*, double x_offset, double y_offset) {
    g_input.scroll_accum_x += float(x_offset);
    g_input.scroll_accum_y += float(y_offset);
}

void charCallback(GLFWwindow*, unsigned int code_point) {
    const uint64_t next = (g_input.char_write + 1) % char_ring_size;
    if (next == g_input.char_read) return;  // full: dropped
    g_input.char_ring[g_input.char_write] = code_point;
    g_input.char_write = next;
}

size_t pendingCharCount() { return size_t((g_input.char_write + char_ring_size - g_input.char_read) % char_ring_size); }

void takeSnapshot(const SnapshotSource& source) {
    InputState& in = g_input;
    in.frame_scroll = in.scroll_accum_y;
    in.activity = (in.scroll_accum_x != 0 || in.scroll_accum_y != 0 || pendingCharCount() > 0) ? 1 : 0;
    in.scroll_accum_x = 0;
    in.scroll_accum_y = 0;
    in.keys_prev = in.keys;
    in.buttons_prev = in.buttons;
    for (int key = first_key_code; key <= last_key_code; ++key) {
        const uint8_t down = source.key_down && source.key_down(source.context, key) ? 1 : 0;
        if (down != in.keys[size_t(key)]) {
            in.activity = 1;
            if (!down) in.keys_consumed[size_t(key)] = 0;
        }
        in.keys[size_t(key)] = down;
    }
    for (int button = 0; button < int(button_count); ++button) {
        const uint8_t down = source.button_down && source.button_down(source.context, button) ? 1 : 0;
        if (down != in.buttons[size_t(button)]) {
            in.activity = 1;
            if (!down && button < int(captured_button_count)) in.button_captured[size_t(button)] = 0;
        }
        in.buttons[size_t(button)] = down;
    }
    if (source.cursor) source.cursor(source.context, &in.cursor_x, &in.cursor_y);
}

void frameSnapshot(GLFWwindow* window) {
    glfwPollEvents();
    const SnapshotSource source{
        .context = window,
        .key_down = [](void* w, int key) { return glfwGetKey(static_cast<GLFWwindow*>(w), key) == GLFW_PRESS; },
        .button_down = [](void* w, int button) {
            return glfwGetMouseButton(static_cast<GLFWwindow*>(w), button) == GLFW_PRESS;
        },
        .cursor = [](void* w, double* x, double* y) { glfwGetCursorPos(static_cast<GLFWwindow*>(w), x, y); },
    };
    takeSnapshot(source);
}

bool keyPressed(int key) {
    if (key < 0 || size_t(key) >= key_count) return false;
    const size_t k = size_t(key);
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
    double x = g_input.cursor_x, y = g_input.cursor_y;
    if (g_cursor_window) glfwGetCursorPos(g_cursor_window, &x, &y);
    g_input.lock_cursor_x = x;
    g_input.lock_cursor_y = y;
    if (g_cursor_window) glfwSetInputMode(g_cursor_window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    g_input.cursor_locked = 1;
}

void unlockCursor() {
    if (!g_input.cursor_locked) return;
    if (g_cursor_window) {
        glfwSetInputMode(g_cursor_window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        glfwSetCursorPos(g_cursor_window, g_input.lock_cursor_x, g_input.lock_cursor_y);
    }
    g_input.cursor_x = g_input.lock_cursor_x;
    g_input.cursor_y = g_input.lock_cursor_y;
    g_input.cursor_locked = 0;
}

void applyCursorShape(GLFWwindow* window) {
    const int shape = g_input.cursor_shape >= cursor_ibeam ? int(cursor_ibeam) : int(g_input.cursor_shape);
    if (shape == g_applied_shape) return;
    g_applied_shape = shape;
    if (shape == cursor_arrow) {
        glfwSetCursor(window, nullptr);
        return;
    }
    static constexpr int standard[5] = {GLFW_ARROW_CURSOR, GLFW_HRESIZE_CURSOR, GLFW_VRESIZE_CURSOR,
                                        GLFW_HAND_CURSOR, GLFW_IBEAM_CURSOR};
    if (!g_cursors[size_t(shape)]) g_cursors[size_t(shape)] = glfwCreateStandardCursor(standard[shape]);
    glfwSetCursor(window, g_cursors[size_t(shape)]);
}

void releaseCursors() {
    for (GLFWcursor*& cursor : g_cursors) {
        if (cursor) glfwDestroyCursor(cursor);
        cursor = nullptr;
    }
    g_applied_shape = cursor_arrow;
}

}  // namespace cairnlib::input

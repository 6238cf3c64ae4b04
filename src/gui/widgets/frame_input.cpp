/*
 * Supplies the real clocks and lets a widget claim a mouse press, both in the frame's own flags
 * and in the polled input state.
 */
#define GLFW_INCLUDE_NONE
#include "gui/widgets/frame_input.h"

#include <GLFW/glfw3.h>
#include <time.h>

#include "cairnlib/input.h"

namespace gui {

namespace {

constexpr int64_t one_second_ns = 1'000'000'000;

double glfwTimer() { return glfwGetTime(); }

int64_t wallClockNs() {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
    return int64_t(now.tv_sec) * one_second_ns + int64_t(now.tv_nsec);
}

}  // namespace

Clock realClock() { return Clock{glfwTimer, wallClockNs}; }

void FrameInput::takePress(int button) {
    using cairnlib::input::g_input;
    switch (button) {
    case 0: left_pressed = 0; break;
    case 1: right_pressed = 0; break;
    case 2: middle_pressed = 0; break;
    default: return;
    }
    const auto b = size_t(button);
    // Only a press that began this frame is captured: a button already down in the previous poll
    // keeps its flag as it was.
    if (g_input.buttons[b] && !g_input.buttons_prev[b] && !g_input.button_captured[b]) {
        g_input.button_captured[b] = 1;
    }
}

}  // namespace gui

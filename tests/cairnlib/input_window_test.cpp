// The input queue against a real window: button events keep the window system's own
// times however late the frame's poll takes them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "cairnlib/input.h"
#include "gui/support/gl_context.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>

namespace cairnlib::input {
namespace {

// A left-button press or release sent to the window as the X server would deliver it,
// stamped with `time` (the server's milliseconds).
void sendLeft(GLFWwindow* window, bool down, Time time) {
    Display* display = glfwGetX11Display();
    XEvent event{};
    XButtonEvent& b = event.xbutton;
    b.type = down ? ButtonPress : ButtonRelease;
    b.display = display;
    b.window = glfwGetX11Window(window);
    b.root = DefaultRootWindow(display);
    b.time = time;
    b.x = 40;
    b.y = 30;
    b.state = down ? 0 : Button1Mask;
    b.button = Button1;
    b.same_screen = True;
    XSendEvent(display, b.window, False, 0, &event);
}

void click(GLFWwindow* window, Time time) {
    sendLeft(window, true, time);
    sendLeft(window, false, time + 20);
    XSync(glfwGetX11Display(), False);  // both wait in the queue
}

// The times of the queued left-button presses, in order.
std::vector<int64_t> pressTimes() {
    std::vector<int64_t> times;
    for (uint64_t i = 0; i < g_input.event_write; ++i) {
        const InputEvent& e = g_input.events[i % event_queue_size];
        if (e.kind == EventKind::button && e.code == 0 && e.down) times.push_back(e.time_ns);
    }
    return times;
}

// Two clicks 150 ms apart by the server's clock, each taken by the poll of its own frame,
// the second frame 700 ms after the first: the presses stay 150 ms apart (a double click),
// as they were made, not 700 ms (two single clicks).
TEST(InputWindowTest, ClicksAFrameApartKeepTheWindowSystemsTimes) {
    BRAIDWELL_REQUIRE_GL(window);
    frameSnapshot(window);  // whatever start-up left queued
    g_input = InputState{};

    const Time first = 5'000'000;
    click(window, first);
    frameSnapshot(window);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    click(window, first + 150);
    frameSnapshot(window);

    const std::vector<int64_t> times = pressTimes();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0], int64_t(first) * 1'000'000);
    EXPECT_EQ(times[1] - times[0], 150'000'000) << "the presses are " << (times[1] - times[0]) / 1'000'000
                                                << " ms apart";
}

}  // namespace
}  // namespace cairnlib::input

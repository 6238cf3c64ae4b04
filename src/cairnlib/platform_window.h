#pragma once
// The window system's own handle of a GLFW window, which plugin editors embed into or
// stay above: the X11 window id. 0 when the window has none (no X11 display).
#include <cstdint>

struct GLFWwindow;

namespace cairnlib::platform_window {

uintptr_t nativeHandle(GLFWwindow* window);

}  // namespace cairnlib::platform_window

// The only file that sees GLFW's native interface: X11's headers define names (Status,
// None, Bool) that the rest of the program uses for its own.
#include "cairnlib/platform_window.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace cairnlib::platform_window {

uintptr_t nativeHandle(GLFWwindow* window) {
    if (!window) return 0;
    return uintptr_t(glfwGetX11Window(window));
}

}  // namespace cairnlib::platform_window

#include "gui/support/gl_context.h"

#include <cstdlib>

#include "cairnlib/renderer.h"
#include "base/error.h"

namespace test_support {

GLFWwindow* sharedGLWindow(std::string* why) {
    static GLFWwindow* window = nullptr;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            failure = "no display";
        } else {
            const auto started = cairnlib::renderer::startGraphics({.width = 320, .height = 240, .visible = false});
            // The window lives until the process ends: shutting GLFW down would
            // unload the GL driver, whose own leftovers the leak checker then
            // reports without a module to name.
            if (started) {
                window = *started;
            } else {
                failure = std::string(errorName(started.error())) + ": " +
                          std::string(cairnlib::renderer::startupFailureDetail());
            }
        }
    }
    if (why) *why = failure;
    return window;
}

}  // namespace test_support

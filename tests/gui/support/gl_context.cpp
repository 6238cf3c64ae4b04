#include "gui/support/gl_context.h"

#include <cstdlib>

#include "cairnlib/renderer.h"
#include "error.h"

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
            if (started) {
                window = *started;
                std::atexit([] { cairnlib::renderer::cleanup(); });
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

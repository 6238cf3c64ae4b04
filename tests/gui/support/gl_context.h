#pragma once
// One hidden window with an OpenGL 3.3 core context per test process, started the
// way the program starts its graphics. Needs a display (Xvfb under the test script).
#include <string>

struct GLFWwindow;

namespace test_support {

// The window, or null with the reason in *why (no DISPLAY, or start-up failed).
GLFWwindow* sharedGLWindow(std::string* why);

}  // namespace test_support

// Skips the test when no display is available; fails it when graphics start-up
// fails on a display.
#define BRAIDWELL_REQUIRE_GL(window_var)                                  \
    std::string gl_why;                                                   \
    GLFWwindow* window_var = test_support::sharedGLWindow(&gl_why);       \
    if (!window_var && gl_why == "no display") GTEST_SKIP() << gl_why;    \
    ASSERT_NE(window_var, nullptr) << gl_why

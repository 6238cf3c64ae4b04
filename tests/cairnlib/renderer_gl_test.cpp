// The GL back end end to end: a frame is drawn into the offscreen target, read
// back, copied to the window and read back from there.
#include <glad/gl.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cairnlib/glyph_atlas.h"
#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "cairnlib/shaders.h"
#include "graph/services/message_log.h"
#include "graph/core/mod_param.h"
#include "graph/registry/widget_bindings.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/support/gl_context.h"
#include "gui/widgets/theme.h"

namespace cairnlib::renderer {
namespace {

using Pixel = std::array<uint8_t, 4>;

// Reads one pixel at logical (x, y), origin top-left, from the bound read framebuffer.
Pixel readPixel(int x, int y) {
    Pixel p{};
    const int fx = int(float(x) * g_view.content_scale);
    const int fy = g_view.target_height - 1 - int(float(y) * g_view.content_scale);
    glReadPixels(fx, fy, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

bool near(const Pixel& p, const Color& c, int tolerance = 3) {
    return std::abs(int(p[0]) - c.r) <= tolerance && std::abs(int(p[1]) - c.g) <= tolerance &&
           std::abs(int(p[2]) - c.b) <= tolerance;
}

std::string show(const Pixel& p) {
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
}

DrawCommand shape(DrawKind kind, const Color& color, uint32_t layer) {
    DrawCommand c;
    c.kind = kind;
    c.color = toColorF(color);
    c.z = layerZ(layer);
    return c;
}

TEST(RendererGLTest, FrameReachesTheOffscreenTargetAndTheWindow) {
    BRAIDWELL_REQUIRE_GL(window);
    const Color background{15, 15, 15, 255};
    const Color red{220, 40, 40, 255}, green{40, 200, 60, 255}, blue{50, 80, 230, 255};
    const Color yellow{230, 210, 50, 255}, white{255, 255, 255, 255}, cyan{40, 200, 200, 255};

    g_view.zoom = 1;
    g_view.camera_offset = {0, 0};
    g_view.ui_scale = 1;
    beginFrame(background);
    DrawCommand rect = shape(DrawKind::rect, red, 0);
    rect.rect = {20, 20, 60, 40};
    pushCommand(rect);
    DrawCommand rounded = shape(DrawKind::rounded_rect, cyan, 0);
    rounded.rounded_rect = {20, 150, 60, 40, 8};
    pushCommand(rounded);
    // A green rectangle on layer 1 queued before a blue one on layer 2 that overlaps it.
    DrawCommand over = shape(DrawKind::rect, blue, 2);
    over.rect = {120, 20, 40, 40};
    pushCommand(over);
    DrawCommand under = shape(DrawKind::rect, green, 1);
    under.rect = {100, 20, 40, 40};
    pushCommand(under);
    drawLineFixed(yellow, 0, 20, 100, 90, 100, 6);
    drawCircle(green, 0, 230, 50, 20);
    DrawCommand triangle = shape(DrawKind::triangle, blue, 0);
    triangle.triangle = {200, 150, 260, 150, 230, 200};
    pushCommand(triangle);
    drawBezierCurveCubicV(red, 0, {110, 200}, {130, 150}, {150, 150}, {170, 200}, 6);
    drawTextFixed("Hello", white, 3, 150, 90, 24);
    const TextSize text_size = measureText("Hello", 24);
    flushCommands();
    EXPECT_EQ(g_command_count, 0u);

    glBindFramebuffer(GL_READ_FRAMEBUFFER, offscreenFramebuffer());
    struct Probe {
        const char* what;
        int x, y;
        Color expected;
    };
    const Probe probes[] = {
        {"rectangle", 50, 40, red},
        {"rounded rectangle", 50, 170, cyan},
        {"upper layer wins", 130, 40, blue},
        {"lower layer outside the overlap", 110, 40, green},
        {"line", 55, 100, yellow},
        {"circle", 230, 50, green},
        {"triangle", 230, 165, blue},
        {"bezier at mid-curve", 140, 163, red},
        {"background", 300, 220, background},
        {"background beside the circle", 230, 80, background},
    };
    for (const auto& p : probes) {
        const Pixel got = readPixel(p.x, p.y);
        EXPECT_TRUE(near(got, p.expected)) << p.what << ": " << show(got);
    }
    // Text: some pixels inside its box are lit, none just outside it.
    int lit = 0;
    for (int y = 90; y < 90 + int(text_size.height); ++y)
        for (int x = 150; x < 150 + int(text_size.width); ++x) lit += readPixel(x, y)[0] > 128 ? 1 : 0;
    EXPECT_GT(lit, 50);
    for (int x = 140; x < 150 + int(text_size.width) + 10; ++x)
        EXPECT_TRUE(near(readPixel(x, 86), background)) << "above the text at " << x;

    copyToWindow();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    EXPECT_TRUE(near(readPixel(50, 40), red)) << show(readPixel(50, 40));
    EXPECT_TRUE(near(readPixel(230, 50), green)) << show(readPixel(230, 50));
    EXPECT_TRUE(near(readPixel(300, 220), background)) << show(readPixel(300, 220));
    endFrame(window);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// While a frame is half drawn (a device call keeps the main thread waiting), the last
// whole frame can be shown again; the frame under way goes on into its own target with
// its bindings and scissor as they were, and is the one shown when it ends.
TEST(RendererGLTest, TheLastWholeFrameIsShownAgainInTheMiddleOfTheNext) {
    BRAIDWELL_REQUIRE_GL(window);
    const Color red{220, 40, 40, 255}, green{40, 200, 60, 255}, blue{50, 80, 230, 255};
    g_view.zoom = 1;
    g_view.camera_offset = {0, 0};
    g_view.ui_scale = 1;
    // The window's back buffer, where the copies land before a swap shows them.
    const auto windowPixel = [](int x, int y) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        return readPixel(x, y);
    };
    beginFrame(red);
    endFrame(window);

    beginFrame(green);
    DrawCommand rect = shape(DrawKind::rect, blue, 0);
    rect.rect = {20, 20, 60, 40};
    pushCommand(rect);
    flushCommands();
    enableScissor(0, 0, 10, 10);
    ASSERT_TRUE(copyLastFrameToWindow());
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    GLint draw = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    EXPECT_EQ(GLuint(draw), offscreenFramebuffer()) << "the frame under way still draws into its target";
    disableScissor();
    const Pixel shown = windowPixel(200, 150);
    EXPECT_TRUE(near(shown, red)) << "the window shows the last whole frame: " << show(shown);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, offscreenFramebuffer());
    EXPECT_TRUE(near(readPixel(40, 30), blue)) << show(readPixel(40, 30));
    EXPECT_TRUE(near(readPixel(200, 150), green)) << show(readPixel(200, 150));
    glBindFramebuffer(GL_FRAMEBUFFER, offscreenFramebuffer());
    showLastFrame(window);  // and swapped in
    endFrame(window);

    // Between frames: the frame that ended last.
    ASSERT_TRUE(copyLastFrameToWindow());
    EXPECT_TRUE(near(windowPixel(40, 30), blue)) << show(windowPixel(40, 30));
    EXPECT_TRUE(near(windowPixel(200, 150), green)) << show(windowPixel(200, 150));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Displays multiply commands: 2,000 compressor displays (about 140 commands each) pass
// the list many times over, and the last one drawn still reaches the target.
TEST(RendererGLTest, AFrameOfTwoThousandDisplaysDrawsEveryOne) {
    BRAIDWELL_REQUIRE_GL(window);
    namespace components = gui::canvas::node_components;
    components::registerAllComponentKinds();
    const Color background{200, 0, 200, 255};
    graph::ModParam threshold = graph::ModParam::make(-20, -60, 0), ratio = graph::ModParam::make(4, 1, 20);
    graph::ModParam knee = graph::ModParam::make(6, 0, 24);
    float level = -6, reduction = -8;
    graph::CompressorDisplayView view{&threshold, &ratio, &knee, &level, &reduction};
    gui::NodeComponent display{.kind = gui::ComponentKind::compressor_display,
                               .binding = {gui::BindingTag::compressor, &view}};
    g_view.zoom = 1;
    g_view.camera_offset = {0, 0};
    g_view.ui_scale = 1;
    beginFrame(background);
    // The small test window: the first 1,999 lie on one another at the top left.
    constexpr int count = 2000;
    for (int i = 0; i < count; ++i) {
        const gui::ComponentRect rect = i + 1 < count ? gui::ComponentRect{0, 0, 3, 3} : gui::ComponentRect{20, 14, 3, 3};
        components::drawComponent(nullptr, display, rect, 1);
    }
    flushCommands();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, offscreenFramebuffer());
    // Inside the last display's rounded background, beside its curve area.
    const Pixel got = readPixel(203, 143);
    EXPECT_TRUE(near(got, gui::theme::bg)) << show(got);
    EXPECT_TRUE(near(readPixel(198, 143), background)) << "beside it";
    endFrame(window);
}

// A picture uploaded into its texture (the spectrogram's heatmap) leaves the glyph
// uploads as they were: text rasterised afterwards looks as it did before.
TEST(RendererGLTest, TextDrawnAfterAPictureUploadKeepsItsGlyphs) {
    BRAIDWELL_REQUIRE_GL(window);
    g_view.zoom = 1;
    g_view.camera_offset = {0, 0};
    g_view.ui_scale = 1;
    constexpr int block_w = 200, block_h = 40;
    const auto drawnText = [&] {
        resetAtlas();  // every glyph is rasterised and uploaded anew
        beginFrame(Color{15, 15, 15, 255});
        drawTextFixed("FPS Callback 0.58 / 5.80 ms", Color{255, 255, 255, 255}, 3, 10, 10, 10);
        drawTextFixed("Buffer Pools", Color{255, 255, 255, 255}, 3, 10, 25, 12);
        flushCommands();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, offscreenFramebuffer());
        std::vector<uint8_t> block(size_t(block_w) * block_h * 4);
        glReadPixels(0, g_view.target_height - block_h, block_w, block_h, GL_RGBA, GL_UNSIGNED_BYTE, block.data());
        endFrame(window);
        return block;
    };
    const std::vector<uint8_t> before = drawnText();
    const uint32_t texture = createImageTexture(5, 3);
    ASSERT_NE(texture, 0u);
    const std::vector<uint8_t> picture(5 * 3 * 4, 200);
    uploadImageTexture(texture, picture.data(), 5, 3);
    EXPECT_TRUE(drawnText() == before) << "the glyphs changed after the picture upload";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(RendererGLTest, ABrokenShaderIsReportedWithTheDriverLog) {
    BRAIDWELL_REQUIRE_GL(window);
    std::string log;
    const auto program = buildProgram(vertex_shader_source, "#version 330 core\nvoid main() { undefined_thing; }\n", log);
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error(), Error::ShaderCompileFailed);
    EXPECT_NE(log.find("fragment"), std::string::npos) << log;
    EXPECT_GT(log.size(), std::string("fragment shader: ").size()) << log;
}

std::string* g_console = nullptr;

TEST(RendererGLTest, GlfwErrorsAreLoggedAndKeptForTheFatalMessage) {
    std::string console;
    g_console = &console;
    graph::message_log::setConsoleSink([](std::string_view line) { g_console->append(line); });
    glfwErrorCallback(0x10005, nullptr);
    graph::message_log::setConsoleSink(nullptr);
    g_console = nullptr;
    EXPECT_NE(console.find("GLFW error 0x10005: (no description)"), std::string::npos) << console;
    EXPECT_EQ(lastGlfwError(), "(no description)");
    const std::string message = fatalStartupMessage("Unable to load OpenGL functions");
    EXPECT_EQ(message.rfind("Unable to load OpenGL functions.\n\n", 0), 0u);
    EXPECT_NE(message.find("\n\nDetails: (no description)"), std::string::npos);
    EXPECT_EQ(fatalStartupMessage(std::string(1100, 'x')),
              "Braidwell failed to start (graphics initialisation error).");
}

}  // namespace
}  // namespace cairnlib::renderer

// The OpenGL 3.3 core back end: programs, buffers, the glyph atlas texture, the
// offscreen target, the flush's draw calls, graphics start-up and shutdown.
#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <stb_image.h>

#include "cairnlib/dialogs.h"
#include "cairnlib/glyph_atlas.h"
#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "cairnlib/shaders.h"
#include "graph/services/message_log.h"

// Both names are const, which gives internal linkage in C++ unless extern is said, so the file
// that defines them must declare them extern too, at global scope.
extern const unsigned char braidwell_window_icon[];
extern const std::size_t braidwell_window_icon_size;

namespace cairnlib::renderer {
namespace {

// Holds every GL object name the back end owns. Zero means not created, which releaseGL tests
// before each delete, so a setup that stopped halfway can be undone from here.
struct GLState {
    GLFWwindow* window = nullptr;
    bool ready = false;  // programs and buffers exist
    GLuint shape_program = 0;
    // These locations belong to shape_program, not bezier_program: drawUniformBezier draws its
    // quad through the shape shader. At -1, glUniform calls are silently ignored.
    GLint bezier_uniforms[5] = {-1, -1, -1, -1, -1};  // P0..P3, thickness
    GLuint shape_vao = 0, shape_vbo = 0;
    GLuint bezier_program = 0;
    GLint bezier_projection = -1;
    GLuint bezier_vao = 0, bezier_vbo = 0;
    GLuint atlas_texture = 0;
    GLuint fbo = 0, fbo_texture = 0;  // the frame being drawn
    // The last whole frame, kept apart until the next one ends (the two swap places at
    // every frame's end), so the window can be shown again while a frame is under way.
    GLuint shown_fbo = 0, shown_texture = 0;
    // Set by endFrame and cleared by createFBO, because freshly made targets hold no picture yet.
    bool shown_valid = false;
};
GLState g_gl;

// The text is not zero-terminated; only the first g_glfw_error_length bytes count, and a length of
// 0 means no error so far.
char g_glfw_error[512];
size_t g_glfw_error_length = 0;
std::string g_startup_detail;
// While set, flushes, scissor changes and image texture calls go to this object and none of them
// touches GL.
FlushRecorder* g_recorder = nullptr;

// Relies on the unpack alignment of 1 that setup leaves in force: with an alignment of 4, a glyph
// row 5 bytes wide would be read as if it took 8. The atlas stays bound afterwards, as the drawing
// code expects.
void uploadAtlas(int x, int y, int width, int height, const uint8_t* pixels) {
    glBindTexture(GL_TEXTURE_2D, g_gl.atlas_texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RED, GL_UNSIGNED_BYTE, pixels);
}

void uploadProjection() {
    // A minimised window can report a size of 0, and the divisions below need at least 1. With 800
    // x 600, pixel (0, 0) lands on (-1, 1), the top left corner, and (800, 600) on (1, -1).
    const float w = float(g_view.viewport_width > 0 ? g_view.viewport_width : 1);
    const float h = float(g_view.viewport_height > 0 ? g_view.viewport_height : 1);
    // Column-major: maps logical pixel (x, y) to (2x/w - 1, 1 - 2y/h).
    const float m[16] = {2 / w, 0, 0, 0, 0, -2 / h, 0, 0, 0, 0, -1, 0, -1, 1, 0, 1};
    // glUniform calls act on the program in use, so each program must be made current in turn. The
    // one in use before is put back at the end, since a resize may arrive at any point between
    // draws.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    if (g_gl.shape_program) {
        glUseProgram(g_gl.shape_program);
        glUniformMatrix4fv(glGetUniformLocation(g_gl.shape_program, "projection"), 1, GL_FALSE, m);
    }
    if (g_gl.bezier_program) {
        glUseProgram(g_gl.bezier_program);
        glUniformMatrix4fv(g_gl.bezier_projection, 1, GL_FALSE, m);
    }
    glUseProgram(GLuint(current));
}

void readWindowSize(GLFWwindow* window, int framebuffer_width) {
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    g_view.viewport_width = width;
    g_view.viewport_height = height;
    // A framebuffer 1600 wide on a window 800 wide gives a scale of 2. At width 0 the previous
    // scale is kept instead of dividing by zero.
    if (width > 0) g_view.content_scale = float(framebuffer_width) / float(width);
}

// Needs the target vertex array bound and its buffer bound to GL_ARRAY_BUFFER: the call records
// both. The offset is a byte position inside that buffer, passed as a pointer only because the GL
// signature asks for one.
void attribute(GLuint index, GLint components, GLsizei stride, size_t offset) {
    glVertexAttribPointer(index, components, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offset));
    glEnableVertexAttribArray(index);
}

// Receives the batches that flushCommandsTo hands out. Between calls the shape program, the shape
// vertex array and the atlas texture must be bound: flushCommands sets them up, drawShapes takes
// them for granted, and a method that changes one puts it back before returning.
class GLSink final : public BatchSink {
public:
    void drawShapes(std::span<const ShapeVertex> vertices) override {
        glBindBuffer(GL_ARRAY_BUFFER, g_gl.shape_vbo);
        // Each batch overwrites the buffer from its start. Its storage is fixed at
        // shape_batch_capacity vertices; a larger span would make GL reject the upload, and the
        // draw would then use old data.
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(vertices.size_bytes()), vertices.data());
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
    }
    void drawBeziers(std::span<const BezierVertex> vertices) override {
        // Switches to the other program and layout for a single draw, then returns to the shape
        // pair so that the next batch can go straight to drawShapes.
        glUseProgram(g_gl.bezier_program);
        glBindVertexArray(g_gl.bezier_vao);
        glBindBuffer(GL_ARRAY_BUFFER, g_gl.bezier_vbo);
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(vertices.size_bytes()), vertices.data());
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
        glUseProgram(g_gl.shape_program);
        glBindVertexArray(g_gl.shape_vao);
    }
    void drawUniformBezier(std::span<const ShapeVertex> quad, const BezierUniforms& u) override {
        // The shape program is already in use here, which is what these locations require. The
        // values hold for the whole draw call, so each curve drawn this way costs a call of its
        // own, unlike the per-vertex curves of drawBeziers.
        glUniform2f(g_gl.bezier_uniforms[0], u.p0[0], u.p0[1]);
        glUniform2f(g_gl.bezier_uniforms[1], u.p1[0], u.p1[1]);
        glUniform2f(g_gl.bezier_uniforms[2], u.p2[0], u.p2[1]);
        glUniform2f(g_gl.bezier_uniforms[3], u.p3[0], u.p3[1]);
        glUniform1f(g_gl.bezier_uniforms[4], u.half_thickness);
        drawShapes(quad);
    }
    void drawImage(std::span<const ShapeVertex> quad, uint32_t texture) override {
        // The picture takes the place of the atlas on the active texture unit for one draw.
        // Without the rebind below, text that follows would sample the picture.
        glBindTexture(GL_TEXTURE_2D, texture);
        drawShapes(quad);
        glBindTexture(GL_TEXTURE_2D, g_gl.atlas_texture);
    }
};

// Needs the context current. A second call finds zero in each name and deletes nothing, so cleanup
// can follow a setup that already released its objects.
void releaseGL() {
    // The uploader goes first, so no glyph can be sent to a texture that is about to be deleted.
    setAtlasUploader(nullptr);
    if (g_gl.atlas_texture) glDeleteTextures(1, &g_gl.atlas_texture);
    for (GLuint* framebuffer : {&g_gl.fbo, &g_gl.shown_fbo})
        if (*framebuffer) glDeleteFramebuffers(1, framebuffer);
    for (GLuint* texture : {&g_gl.fbo_texture, &g_gl.shown_texture})
        if (*texture) glDeleteTextures(1, texture);
    if (g_gl.shape_vbo) glDeleteBuffers(1, &g_gl.shape_vbo);
    if (g_gl.shape_vao) glDeleteVertexArrays(1, &g_gl.shape_vao);
    if (g_gl.bezier_vbo) glDeleteBuffers(1, &g_gl.bezier_vbo);
    if (g_gl.bezier_vao) glDeleteVertexArrays(1, &g_gl.bezier_vao);
    if (g_gl.shape_program) glDeleteProgram(g_gl.shape_program);
    if (g_gl.bezier_program) glDeleteProgram(g_gl.bezier_program);
    // The window survives the reset because cleanup still has to destroy it. Clearing the rest
    // also drops ready, after which flushes discard their commands.
    GLFWwindow* window = g_gl.window;
    g_gl = GLState{};
    g_gl.window = window;
}

// The whole driver log goes to the error stream; the fatal message carries its
// start, so the message stays within its 1,024 bytes.
void reportShaderFailure(std::string_view program, const std::string& log) {
    graph::message_log::console(graph::message_log::Level::Error,
                                fmt::format("The {} shader program failed: {}", program, log));
    // A log of 600 characters is shown as its first 480 followed by an ellipsis, leaving room for
    // the fixed text that fatalStartupMessage adds.
    constexpr size_t shown = 480;
    g_startup_detail = fmt::format("Unable to build the {} shader program ({}{})", program, log.substr(0, shown),
                                   log.size() > shown ? " ..." : "");
}

}  // namespace

// Expects the window's context to be current and the GL functions loaded. A shader failure is
// returned as an error with its text left in g_startup_detail; a font failure is only printed.
Status setup(GLFWwindow* window) {
    // Stored before anything can fail, because cleanup destroys the window only if it finds it
    // here.
    g_gl.window = window;
    // Text is left out when the fonts fail; shapes still draw.
    if (const auto fonts = initFonts(); !fonts) {
        std::fputs(fonts.error() == Error::NotInitialized ? "Failed to initialize FreeType\n" : "Failed to load font\n",
                   stderr);
    }

    std::string log;
    const auto shape_program = buildProgram(vertex_shader_source, fragment_shader_source, log);
    if (!shape_program) {
        reportShaderFailure("shape", log);
        return std::unexpected(shape_program.error());
    }
    g_gl.shape_program = *shape_program;
    const char* names[5] = {"uBezierP0", "uBezierP1", "uBezierP2", "uBezierP3", "uBezierThickness"};
    for (int i = 0; i < 5; ++i) g_gl.bezier_uniforms[i] = glGetUniformLocation(g_gl.shape_program, names[i]);

    glGenVertexArrays(1, &g_gl.shape_vao);
    glGenBuffers(1, &g_gl.shape_vbo);
    glBindVertexArray(g_gl.shape_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g_gl.shape_vbo);
    // Reserves storage without filling it; drawShapes writes each batch into it later.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(shape_batch_capacity * sizeof(ShapeVertex)), nullptr, GL_DYNAMIC_DRAW);
    constexpr GLsizei shape_stride = sizeof(ShapeVertex);
    // Index and component count must agree with the inputs of the vertex shader, so a change to
    // ShapeVertex or to the shader has to be matched here. The last attribute reads three
    // consecutive floats starting at p1.
    attribute(0, 2, shape_stride, offsetof(ShapeVertex, x));
    attribute(1, 2, shape_stride, offsetof(ShapeVertex, u));
    attribute(2, 4, shape_stride, offsetof(ShapeVertex, r));
    attribute(3, 1, shape_stride, offsetof(ShapeVertex, shape_type));
    attribute(4, 3, shape_stride, offsetof(ShapeVertex, p1));
    glBindVertexArray(0);

    const auto bezier_program = buildProgram(bezier_vert_source, bezier_frag_source, log);
    if (!bezier_program) {
        reportShaderFailure("bezier", log);
        // The shape program and its buffers exist by now and would otherwise outlive the failure.
        // The window is left for the caller's cleanup.
        releaseGL();
        return std::unexpected(bezier_program.error());
    }
    g_gl.bezier_program = *bezier_program;
    g_gl.bezier_projection = glGetUniformLocation(g_gl.bezier_program, "projection");

    glGenVertexArrays(1, &g_gl.bezier_vao);
    glGenBuffers(1, &g_gl.bezier_vbo);
    glBindVertexArray(g_gl.bezier_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g_gl.bezier_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bezier_batch_capacity * sizeof(BezierVertex)), nullptr, GL_DYNAMIC_DRAW);
    constexpr GLsizei bezier_stride = sizeof(BezierVertex);
    attribute(0, 2, bezier_stride, offsetof(BezierVertex, x));
    attribute(1, 4, bezier_stride, offsetof(BezierVertex, r));
    attribute(2, 2, bezier_stride, offsetof(BezierVertex, p0x));
    attribute(3, 2, bezier_stride, offsetof(BezierVertex, p1x));
    attribute(4, 2, bezier_stride, offsetof(BezierVertex, p2x));
    attribute(5, 2, bezier_stride, offsetof(BezierVertex, p3x));
    attribute(6, 1, bezier_stride, offsetof(BezierVertex, half_thickness));
    glBindVertexArray(0);

    glGenTextures(1, &g_gl.atlas_texture);
    glBindTexture(GL_TEXTURE_2D, g_gl.atlas_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, atlas_size, atlas_size, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The default minifying filter expects mipmaps; as none are made, the texture would count as
    // incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    resetAtlas();
    setAtlasUploader(uploadAtlas);

    int framebuffer_width = 0, framebuffer_height = 0;
    // The viewport is in framebuffer pixels and the projection in window units. At a scale of 2 an
    // 800-wide window has a viewport of 1600 while drawing code still counts to 800. The window
    // size must be read before uploadProjection, which uses it.
    glfwGetFramebufferSize(window, &framebuffer_width, &framebuffer_height);
    readWindowSize(window, framebuffer_width);
    glViewport(0, 0, framebuffer_width, framebuffer_height);
    uploadProjection();
    createFBO(framebuffer_width, framebuffer_height);

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // glyph rows are tightly packed
    // Last of all, so the functions that test it see either everything or nothing.
    g_gl.ready = true;
    return {};
}

namespace {

// One colour target of `width` x `height` framebuffer pixels.
void makeTarget(GLuint& framebuffer, GLuint& texture, GLsizei w, GLsizei h) {
    // Resizing means building anew: the old pair is deleted and both names are overwritten. The
    // new framebuffer and texture are left bound, which createFBO undoes once both targets are
    // made.
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (texture) glDeleteTextures(1, &texture);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
}

}  // namespace

void createFBO(int32_t width, int32_t height) {
    // A minimised window reports 0 x 0; a texture needs at least one pixel.
    const GLsizei w = width > 0 ? width : 1, h = height > 0 ? height : 1;
    // Both targets get the same size, so endFrame can exchange them freely.
    makeTarget(g_gl.fbo, g_gl.fbo_texture, w, h);
    makeTarget(g_gl.shown_fbo, g_gl.shown_texture, w, h);
    g_gl.shown_valid = false;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, g_gl.atlas_texture);
    // The size as reported is kept, not the one raised to 1: when minimised, the blits then cover
    // 0 x 0 pixels and copy nothing.
    g_view.target_width = width;
    g_view.target_height = height;
}

void framebuffer_size_callback(GLFWwindow* window, int width, int height) {
    glViewport(0, 0, width, height);
    readWindowSize(window, width);
    uploadProjection();
    createFBO(width, height);
}

// The answer changes with every endFrame, which exchanges the two targets, and with every resize,
// so it must be asked for again and not stored.
uint32_t offscreenFramebuffer() { return g_gl.fbo; }

void flushCommands() {
    countFlushedCommands();
    if (g_recorder || !g_gl.ready) {
        // The recorder sees the commands in place, in the shared command array; the count is reset
        // right after, so it has to copy whatever it wants to keep.
        if (g_recorder) g_recorder->flushed({g_commands.data(), g_command_count});
        g_command_count = 0;
        return;
    }
    if (g_command_count == 0) return;
    // Establishes the state GLSink relies on. It is set on each flush because other GL work may
    // have run since the last one.
    glUseProgram(g_gl.shape_program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_gl.atlas_texture);
    glBindVertexArray(g_gl.shape_vao);
    GLSink sink;
    flushCommandsTo(sink);
}

// Takes effect at once while drawing commands wait in the queue, so commands meant for the old
// rectangle must be flushed before this is called. The same holds for disableScissor.
void enableScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (g_recorder || !g_gl.ready) {
        if (g_recorder) g_recorder->scissor(true, x, y, width, height);
        return;
    }
    glEnable(GL_SCISSOR_TEST);
    // GL rejects a negative size and would keep the old rectangle; a size of 0 clips everything
    // instead.
    glScissor(x, y, width > 0 ? width : 0, height > 0 ? height : 0);
}

void disableScissor() {
    if (g_recorder || !g_gl.ready) {
        if (g_recorder) g_recorder->scissor(false, 0, 0, 0, 0);
        return;
    }
    glDisable(GL_SCISSOR_TEST);
}

// The recorder is not owned and must stay alive while set; null returns the calls to GL.
void setFlushRecorder(FlushRecorder* recorder) { g_recorder = recorder; }

// Returns 0 when no texture could be made, a value uploadImageTexture ignores. The storage starts
// undefined, so the texture needs an upload before it is drawn.
uint32_t createImageTexture(uint32_t width, uint32_t height) {
    if (g_recorder) return g_recorder->createTexture(width, height);
    if (!g_gl.ready || width == 0 || height == 0) return 0;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (texture == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const bool made = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, g_gl.atlas_texture);
    if (!made) {
        glDeleteTextures(1, &texture);
        return 0;
    }
    return texture;
}

void uploadImageTexture(uint32_t texture, const uint8_t* rgba, uint32_t width, uint32_t height) {
    // Widening before the multiplication keeps the byte count from wrapping at 32 bits.
    if (g_recorder) return g_recorder->uploadTexture(texture, {rgba, size_t(width) * height * 4}, width, height);
    if (!g_gl.ready || texture == 0) return;
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Texture row 0 is the bottom of an image command's rectangle: the picture's rows
    // go in from its last, so its top row shows at the top.
    for (uint32_t row = 0; row < height; ++row) {
        // With 3 rows of 10 pixels, texture row 0 reads from byte 80, row 1 from byte 40 and row 2
        // from byte 0.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, GLint(row), GLsizei(width), 1, GL_RGBA, GL_UNSIGNED_BYTE,
                        rgba + size_t(height - 1 - row) * width * 4);
    }
    // The glyph uploads that follow send tightly packed rows.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, g_gl.atlas_texture);
}

void beginFrame(const Color& background) {
    beginFrameCommands();
    // Drawing goes offscreen from here until endFrame copies the result. glClear honours the
    // scissor, so a rectangle still enabled would limit the clearing to its inside.
    glBindFramebuffer(GL_FRAMEBUFFER, g_gl.fbo);
    glClearColor(background.r / 255.0f, background.g / 255.0f, background.b / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void endFrame(GLFWwindow* window) {
    // Commands still queued belong to this frame and must reach the offscreen target before it is
    // copied.
    flushCommands();
    copyToWindow();
    glfwSwapBuffers(window);
    // This frame is the one to show again; the next one is drawn into the other target.
    std::swap(g_gl.fbo, g_gl.shown_fbo);
    // Each texture is attached to its framebuffer, so the two names have to move together.
    std::swap(g_gl.fbo_texture, g_gl.shown_texture);
    g_gl.shown_valid = true;
}

void showLastFrame(GLFWwindow* window) {
    // Buffers are swapped only if something was copied; otherwise the window would show a back
    // buffer with undefined contents.
    if (window && copyLastFrameToWindow()) glfwSwapBuffers(window);
}

bool copyLastFrameToWindow() {
    if (g_recorder || !g_gl.ready || !g_gl.shown_valid) return false;
    // This can run in the middle of a frame, so both bindings and the scissor are saved and
    // restored, and the frame goes on drawing into its own target.
    GLint read = 0, draw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    const GLboolean scissored = glIsEnabled(GL_SCISSOR_TEST);
    if (scissored) glDisable(GL_SCISSOR_TEST);  // the blit honours it
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.shown_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, g_view.target_width, g_view.target_height, 0, 0, g_view.target_width,
                      g_view.target_height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    if (scissored) glEnable(GL_SCISSOR_TEST);
    return true;
}

void copyToWindow() {
    // Unlike copyLastFrameToWindow, this leaves its bindings changed: later drawing would go to
    // the window until beginFrame binds the target again. An enabled scissor would also crop the
    // copy.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, g_view.target_width, g_view.target_height, 0, 0, g_view.target_width,
                      g_view.target_height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

#if defined(__SANITIZE_ADDRESS__)
namespace {
// Built with the leak checker, the program keeps the GL driver loaded until it ends.
// Mesa's software driver, once it has compiled a shader, holds two small blocks that only
// its own static data points to; glfwTerminate unloads the driver, and the leak check at
// exit then reports those blocks (a bare GLFW program that compiles one shader shows the
// same two). With the driver gone the report cannot name it, so no suppression can single
// them out. Kept loaded, the driver's data is scanned like any other and they are found.
void keepGLDriverLoaded() {
    // The names are collected first and the libraries opened afterwards, so the loader's list is
    // not touched while it is being walked. The callback returns 0 to continue to the next
    // library.
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.ends_with("_dri.so")) static_cast<std::vector<std::string>*>(found)->emplace_back(name);
            return 0;
        },
        &drivers);
    // Only a driver already loaded is touched; the reference taken is never given back.
    for (const std::string& path : drivers) dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
}  // namespace
#endif

namespace {
// The shipped icon, embedded as a PNG; a picture that does not decode leaves the window
// without one.
void setWindowIcon(GLFWwindow* window) {
    int width = 0, height = 0, channels = 0;
    // The final 4 forces RGBA, the only layout GLFWimage takes, whatever the file holds; channels
    // receives the file's own count and is not used.
    stbi_uc* pixels = stbi_load_from_memory(braidwell_window_icon, int(braidwell_window_icon_size), &width, &height,
                                            &channels, 4);
    if (!pixels) return;
    const GLFWimage image{width, height, pixels};
    // GLFW copies the pixels before returning, so they can be freed straight away.
    glfwSetWindowIcon(window, 1, &image);
    stbi_image_free(pixels);
}
}  // namespace

Result<GLFWwindow*> startGraphics(const WindowOptions& options) {
    // GLFW allows this before glfwInit, and it has to come first for a failing glfwInit to leave
    // its reason in lastGlfwError.
    glfwSetErrorCallback(glfwErrorCallback);
    if (glfwInit() != GLFW_TRUE) {
        g_startup_detail = "Unable to initialise GLFW";
        return std::unexpected(Error::NotInitialized);
    }
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, options.visible ? GLFW_TRUE : GLFW_FALSE);
    // Single-sample: the frame is copied in by a blit, which a multisampled
    // window does not accept; anti-aliasing is done in the shaders.
    glfwWindowHint(GLFW_SAMPLES, 0);
    glfwWindowHint(GLFW_FLOATING, options.floating ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, options.floating ? GLFW_FALSE : GLFW_TRUE);
    glfwWindowHint(GLFW_MAXIMIZED, options.maximized ? GLFW_TRUE : GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(options.width, options.height, "Braidwell", nullptr, nullptr);
    if (!window) {
        g_startup_detail = "Unable to create the Braidwell window (OpenGL 3.3 context)";
        glfwTerminate();
        return std::unexpected(Error::Unavailable);
    }
    setWindowIcon(window);
    glfwMakeContextCurrent(window);
    // Swaps do not wait for the display's refresh, so pacing the frames is up to the caller.
    glfwSwapInterval(0);
    glfwSetFramebufferSizeCallback(window, framebuffer_size_callback);
    input::installCallbacks(window);
    if (gladLoadGL(glfwGetProcAddress) == 0) {
        g_startup_detail = "Unable to load OpenGL functions";
        // setup has not stored the window yet, so cleanup would not find it and it is destroyed by
        // hand here.
        glfwDestroyWindow(window);
        glfwTerminate();
        return std::unexpected(Error::Unavailable);
    }
#if defined(__SANITIZE_ADDRESS__)
    keepGLDriverLoaded();
#endif
    if (const auto ready = setup(window); !ready) {
        // By now g_gl holds the window, so cleanup can release all of it, fonts included.
        cleanup();
        return std::unexpected(ready.error());
    }
    input::setCursorWindow(window);
    return window;
}

std::string_view startupFailureDetail() { return g_startup_detail; }

void glfwErrorCallback(int code, const char* description) {
    // GLFW's string is only good during the callback, hence the copy, cut at 512 bytes.
    const char* text = description ? description : "(no description)";
    const size_t length = std::strlen(text);
    g_glfw_error_length = length < sizeof g_glfw_error ? length : sizeof g_glfw_error;
    std::memcpy(g_glfw_error, text, g_glfw_error_length);
    // Negating as unsigned also works for the lowest int, where a plain minus would overflow. A
    // code of -1 gives magnitude 1 and prints as 0x-1.
    const unsigned magnitude = code < 0 ? 0u - unsigned(code) : unsigned(code);
    graph::message_log::console(graph::message_log::Level::Error,
                                fmt::format("GLFW error 0x{}{:x}: {}", code < 0 ? "-" : "", magnitude, text));
}

// The view looks into the shared buffer, so the next GLFW error changes what it shows.
std::string_view lastGlfwError() { return {g_glfw_error, g_glfw_error_length}; }

std::string fatalStartupMessage(std::string_view detail) {
    const std::string_view last = g_glfw_error_length > 0 ? lastGlfwError() : std::string_view("none");
    std::string message = fmt::format(
        "{}.\n\nBraidwell requires a graphics driver with OpenGL 3.3 support.\n"
        "Please install or update your GPU drivers. Virtual machines and\n"
        "Remote Desktop sessions often only provide OpenGL 1.1.\n\nDetails: {}",
        detail, last);
    // The message must fit a 1,024-byte buffer with its terminator.
    if (message.size() + 1 > 1024) message = "Braidwell failed to start (graphics initialisation error).";
    return message;
}

void showStartupErrorMessage(std::string_view message) { dialogs::showErrorBox("Braidwell - startup error", message); }

void fatalStartup(std::string_view detail) {
    const std::string message = fatalStartupMessage(detail);
    // Printed and flushed before the dialog opens, so the text is out even if the box cannot
    // appear or waits for the user.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    dialogs::showErrorBox("Braidwell - startup error", message);
    std::exit(1);
}

void cleanup() {
    if (g_gl.window) {
        // Deleting GL objects acts on the current context, so this comes before releaseGL; the
        // window and GLFW itself go last, since the steps before need them. Clearing the pointer
        // makes a repeated call skip the whole block.
        glfwMakeContextCurrent(g_gl.window);
        releaseGL();
        input::releaseCursors();
        input::setCursorWindow(nullptr);
        glfwDestroyWindow(g_gl.window);
        g_gl.window = nullptr;
        glfwTerminate();
    }
    shutdownFonts();
}

}  // namespace cairnlib::renderer

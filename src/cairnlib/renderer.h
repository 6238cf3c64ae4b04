#pragma once
// Deferred drawing: producers append draw commands during a frame; a flush sorts
// them by depth, turns them into vertices and draws them. Everything here runs on
// the main thread. No GL or GLFW header is included: the GL back end lives in
// renderer_gl.cpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cairnlib/color.h"
#include "base/error.h"

struct GLFWwindow;

namespace cairnlib::renderer {

enum class DrawKind : uint8_t {
    rect = 0,
    text = 1,
    circle = 2,
    rect_outline = 3,
    circle_outline = 4,
    line = 5,
    arc = 6,
    arc_outline = 7,
    triangle = 8,
    rounded_rect = 9,
    rounded_rect_outline = 10,
    bezier_uniform = 11,
    bezier = 12,
    image = 13,
};

// A colour as stored in a command: the same 0..255 values as floats.
struct ColorF {
    float r = 0, g = 0, b = 0, a = 0;
};
constexpr ColorF toColorF(const Color& c) { return {float(c.r), float(c.g), float(c.b), float(c.a)}; }

// Depth key of a layer: commands draw in ascending z, queue order within equal z.
constexpr float layerZ(uint32_t layer) { return 10.0f + 20.0f * float(layer); }

// Geometry in logical window pixels (origin top-left, y down). Angles in radians
// from +x towards +y (clockwise on screen). Ring and arc-outline thickness is half
// the band width; rectangle outline thickness is the band width; a bezier's
// thickness is the full stroke width.
struct RectData { float x, y, w, h; };
struct TextData {
    const char* bytes;  // points into the text pool
    uint64_t length;
    float x, y;         // top-left of the line box
    uint32_t size;      // pixels, or unzoomed world units when world is 1
    uint8_t world;
};
struct CircleData { float cx, cy, r; };
struct RectOutlineData { float x, y, w, h, thickness; };
struct CircleOutlineData { float cx, cy, r, thickness; };
struct LineData { float x1, y1, x2, y2, thickness; };
struct ArcData { float cx, cy, r, start_angle, end_angle; };
struct ArcOutlineData { float cx, cy, r, start_angle, end_angle, thickness; };
struct TriangleData { float x0, y0, x1, y1, x2, y2; };
struct RoundedRectData { float x, y, w, h, radius; };
struct RoundedRectOutlineData { float x, y, w, h, radius, thickness; };
struct BezierData { float p0x, p0y, c1x, c1y, c2x, c2y, p3x, p3y, thickness; };
struct ImageData { float x, y, w, h; uint32_t texture; };  // a GL texture name

struct DrawCommand {
    DrawKind kind = DrawKind::rect;
    ColorF color;
    float z = 10;
    union {
        RectData rect;
        TextData text;
        CircleData circle;
        RectOutlineData rect_outline;
        CircleOutlineData circle_outline;
        LineData line;
        ArcData arc;
        ArcOutlineData arc_outline;
        TriangleData triangle;
        RoundedRectData rounded_rect;
        RoundedRectOutlineData rounded_rect_outline;
        BezierData bezier;  // both bezier kinds
        ImageData image;
    };
    DrawCommand() : rect{0, 0, 0, 0} {}
};

inline constexpr size_t max_commands = 20'000;
inline constexpr size_t text_pool_capacity = 65'536;
// Canvas text drawn smaller than this many pixels cannot be read: it is not drawn.
inline constexpr float min_world_text_pixels = 6;

// The command list and the per-frame text pool. The pool holds the bytes of the text
// commands waiting in the list; when a text does not fit, the list is drawn and the
// pool emptied, as a full list is, so a frame never loses what it draws.
extern std::array<DrawCommand, max_commands> g_commands;
extern size_t g_command_count;
extern std::array<char, text_pool_capacity> g_text_pool;
extern size_t g_text_pool_length;

// Appends a command; a full list is flushed first (drawn with the scissor in force).
bool pushCommand(const DrawCommand& command);
// Appends a text command, copying the bytes into the pool (a full list or pool is
// flushed first). Dropped only when the text alone is larger than the pool. The
// command's bytes and length are set here.
bool pushText(DrawCommand command, std::string_view bytes);
// Frame start: empties the list and the text pool.
void beginFrameCommands();
// Commands queued since the frame started: those flushed so far and those waiting.
size_t frameCommandCount();
// Adds the waiting commands to the frame's flushed count (the back end, before a flush).
void countFlushedCommands();

// The drawing transform, read by every producer.
struct ViewState {
    float ui_scale = 1.0f;
    int32_t viewport_width = 1600;   // logical window size
    int32_t viewport_height = 1200;
    float content_scale = 1.0f;      // framebuffer pixels per logical pixel
    float zoom = 2.0f;
    std::array<float, 2> camera_offset{0, 0};
    int32_t target_width = 1600;     // offscreen target, framebuffer pixels
    int32_t target_height = 1200;
};
extern ViewState g_view;

// True when a box lies entirely outside the viewport (touching an edge is inside).
bool isCulled(float left, float top, float right, float bottom);

// --- Vertices -----------------------------------------------------------------------

struct ShapeVertex {
    float x, y;
    float u, v;
    float r, g, b, a;    // 0..1
    float shape_type;
    float p1, p2, p3;
};
static_assert(sizeof(ShapeVertex) == 48);

struct BezierVertex {
    float x, y;
    float r, g, b, a;
    float p0x, p0y, p1x, p1y, p2x, p2y, p3x, p3y;
    float half_thickness;
    float unused;
};
static_assert(sizeof(BezierVertex) == 64);

inline constexpr size_t shape_batch_capacity = 12'288;
inline constexpr size_t bezier_batch_capacity = 3'072;
inline constexpr size_t text_vertex_capacity = 1'536;  // 256 glyph quads per command

// Points of a uniform bezier, relative to its quad's top-left corner.
struct BezierUniforms {
    float p0[2], p1[2], p2[2], p3[2];
    float half_thickness;
};

// Where a flush sends its batches: the GL back end, or a recorder in tests.
class BatchSink {
public:
    virtual ~BatchSink() = default;
    virtual void drawShapes(std::span<const ShapeVertex> vertices) = 0;
    virtual void drawBeziers(std::span<const BezierVertex> vertices) = 0;
    virtual void drawUniformBezier(std::span<const ShapeVertex> quad, const BezierUniforms& uniforms) = 0;
    virtual void drawImage(std::span<const ShapeVertex> quad, uint32_t texture) = 0;
};

// Sorts the queued commands, converts them and sends the batches to sink; empties
// the list. Does nothing when the list is empty.
void flushCommandsTo(BatchSink& sink);

// --- GL back end (renderer_gl.cpp) ------------------------------------------------

// Draws and empties the command list into the bound framebuffer.
void flushCommands();

// Clips later flushes to a box in framebuffer pixels (GL convention: y counts from
// the bottom of the target); disableScissor switches clipping off. Boxes do not nest.
void enableScissor(int32_t x, int32_t y, int32_t width, int32_t height);
void disableScissor();

// While a recorder is set (tests), flushes and scissor calls are reported to it
// instead of drawn; the flushed commands are in queue order, not yet sorted.
class FlushRecorder {
public:
    virtual ~FlushRecorder() = default;
    virtual void flushed(std::span<const DrawCommand> commands) = 0;
    virtual void scissor(bool enabled, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // Stand-ins for the picture textures below (0: no texture made).
    virtual uint32_t createTexture(uint32_t /*width*/, uint32_t /*height*/) { return 0; }
    virtual void uploadTexture(uint32_t /*texture*/, std::span<const uint8_t> /*rgba*/, uint32_t /*width*/,
                               uint32_t /*height*/) {}
};
void setFlushRecorder(FlushRecorder* recorder);

// A picture the GUI redraws itself (RGBA8, nearest filtering, clamped at the edges),
// shown with the image command; 0 when it cannot be made.
uint32_t createImageTexture(uint32_t width, uint32_t height);
// Replaces a picture's pixels; `rgba` holds its rows top first, and the top row shows at
// the top edge of the image command's rectangle.
void uploadImageTexture(uint32_t texture, const uint8_t* rgba, uint32_t width, uint32_t height);

struct WindowOptions {
    int width = 1600;
    int height = 1200;
    bool visible = true;
    bool floating = false;   // kept above other windows, and of a fixed size
    bool maximized = false;  // opened maximised
};

// Graphics start-up: GLFW, a single-sample window with an OpenGL 3.3 core
// context and the program's icon, the GL loader, the input callbacks and the
// renderer set-up. On failure
// the error names the step and startupFailureDetail() gives the text to report
// through fatalStartup; what was created is released.
Result<GLFWwindow*> startGraphics(const WindowOptions& options);
std::string_view startupFailureDetail();

// The renderer set-up on the current context: fonts, programs, buffers, atlas,
// offscreen target. Shader failures are returned with the driver's log in
// startupFailureDetail(); a font failure is printed and text is left out.
Status setup(GLFWwindow* window);

// (Re)creates the offscreen target in framebuffer pixels.
void createFBO(int32_t width, int32_t height);
void framebuffer_size_callback(GLFWwindow* window, int width, int height);

// Frame start: binds the offscreen target and clears it to the colour (alpha 1).
void beginFrame(const Color& background);
// Frame end: last flush, copy of the target to the window, buffer swap. The frame is
// kept (two targets take turns) until the next one ends.
void endFrame(GLFWwindow* window);
// Shows the last whole frame in the window again, also in the middle of drawing the next
// one, which goes on unharmed (its target, bindings and scissor as they were): for a main
// thread that waits on a device. Nothing before the first frame has ended.
void showLastFrame(GLFWwindow* window);
// Its copy alone: the last whole frame onto the window's back buffer, the bindings and
// scissor restored. False when there is none.
bool copyLastFrameToWindow();
// The copy alone: the offscreen target onto the window's back buffer (draw
// framebuffer 0), colour only, nearest filtering.
void copyToWindow();
// Offscreen framebuffer name, for read-back.
uint32_t offscreenFramebuffer();

void glfwErrorCallback(int code, const char* description);
// The last GLFW error description ("" when none was seen).
std::string_view lastGlfwError();
// Formats the fatal start-up message for detail.
std::string fatalStartupMessage(std::string_view detail);
// The start-up message box ("Braidwell - startup error") with `message`, through
// zenity as a child process; returns when it is closed, at once when it cannot be shown.
void showStartupErrorMessage(std::string_view message);
// Reports a fatal graphics start-up error (error stream and a message box) and
// ends the process with status 1.
[[noreturn]] void fatalStartup(std::string_view detail);

// Shutdown: atlas, glyph cache, GL objects, window, GLFW, FreeType.
void cleanup();

}  // namespace cairnlib::renderer

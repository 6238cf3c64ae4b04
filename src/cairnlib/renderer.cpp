// The command list and the flush's conversion of commands into vertex batches.
// No GL here: batches go to a BatchSink (the GL back end, or a test recorder).
#include "cairnlib/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "cairnlib/glyph_atlas.h"

namespace cairnlib::renderer {

// Only the first g_command_count entries count; emptying the list just resets that number and
// leaves the old entries in place.
std::array<DrawCommand, max_commands> g_commands;
size_t g_command_count = 0;
size_t g_frame_flushed_count = 0;  // commands of this frame already flushed
std::array<char, text_pool_capacity> g_text_pool;
size_t g_text_pool_length = 0;
ViewState g_view;

namespace {

// A full list is drawn at once and emptied, so a frame never loses what it draws; what
// follows lies above what was drawn, whatever its layer.
void makeRoom() {
    if (g_command_count >= max_commands) flushCommands();
}

}  // namespace

bool pushCommand(const DrawCommand& command) {
    makeRoom();
    // Checked again after makeRoom, so that a flush which left the list full cannot lead to a
    // write past its end.
    if (g_command_count >= max_commands) return false;
    g_commands[g_command_count++] = command;
    return true;
}

bool pushText(DrawCommand command, std::string_view bytes) {
    // Tested before anything else, so a text that can never fit does not cause a flush.
    if (bytes.size() > text_pool_capacity) return false;
    makeRoom();
    if (g_command_count >= max_commands) return false;
    // Subtracting keeps the sum from overflowing, as the length never exceeds the capacity. With
    // 65,530 bytes used, 6 are left and a text of 10 forces a flush.
    if (bytes.size() > text_pool_capacity - g_text_pool_length) {
        // Drawn now, the waiting texts no longer need their bytes.
        flushCommands();
        // The pool may be reused only when no command waits, because queued texts point straight
        // into it.
        if (g_command_count == 0) g_text_pool_length = 0;
        if (bytes.size() > text_pool_capacity - g_text_pool_length) return false;
    }
    char* copy = g_text_pool.data() + g_text_pool_length;
    // An empty string_view may hold a null pointer, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    g_text_pool_length += bytes.size();
    command.kind = DrawKind::text;
    command.text.bytes = copy;
    command.text.length = bytes.size();
    g_commands[g_command_count++] = command;
    return true;
}

// Commands still waiting are discarded here, not drawn.
void beginFrameCommands() {
    g_command_count = 0;
    g_frame_flushed_count = 0;
    g_text_pool_length = 0;
}

size_t frameCommandCount() { return g_frame_flushed_count + g_command_count; }

// Has to run while g_command_count still holds the waiting commands; flushCommandsTo sets it to
// zero.
void countFlushedCommands() { g_frame_flushed_count += g_command_count; }

bool isCulled(float left, float top, float right, float bottom) {
    // A NaN edge fails its comparison and so never culls the box by itself.
    return right < 0 || left > float(g_view.viewport_width) || bottom < 0 || top > float(g_view.viewport_height);
}

namespace {

// Shapes and beziers are batched apart, yet between two commands at most one batch holds anything:
// each kind draws the other's batch before adding its own. That keeps the sorted order on screen.
std::array<ShapeVertex, shape_batch_capacity> g_batch_vertices;
size_t g_batch_count = 0;
std::array<BezierVertex, bezier_batch_capacity> g_bezier_batch_verts;
size_t g_bezier_count = 0;
std::array<uint16_t, max_commands> g_order;  // sorted command indices
static_assert(max_commands <= 65536);

// Text conversion state, visible to the atlas reset hook.
std::array<ShapeVertex, text_vertex_capacity> g_text_vertices;
size_t g_text_count = 0;
// Borrowed, and set only while flushCommandsTo runs. The converters use it without a check, so
// they must not be called outside a flush.
BatchSink* g_sink = nullptr;

struct Rgba {
    float r, g, b, a;
};
Rgba unit(const ColorF& c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }

// Does nothing on an empty batch, so callers may use it freely wherever earlier shapes must reach
// the sink first.
void drawShapeBatch() {
    if (g_batch_count == 0) return;
    g_sink->drawShapes({g_batch_vertices.data(), g_batch_count});
    g_batch_count = 0;
}

void drawBezierBatch() {
    if (g_bezier_count == 0) return;
    g_sink->drawBeziers({g_bezier_batch_verts.data(), g_bezier_count});
    g_bezier_count = 0;
}

ShapeVertex vertex(float x, float y, float u, float v, const Rgba& c, float type, float p1, float p2, float p3) {
    return {x, y, u, v, c.r, c.g, c.b, c.a, type, p1, p2, p3};
}

// Six vertices of the box (x0, y0)-(x1, y1), y0 the top edge; v is 1 at the top.
void writeQuad(ShapeVertex* out, float x0, float y0, float x1, float y1, const Rgba& c, float type, float p1,
               float p2, float p3) {
    // Two triangles without an index buffer, so the bottom-left and top-right corners are written
    // twice.
    out[0] = vertex(x0, y1, 0, 0, c, type, p1, p2, p3);
    out[1] = vertex(x0, y0, 0, 1, c, type, p1, p2, p3);
    out[2] = vertex(x1, y0, 1, 1, c, type, p1, p2, p3);
    out[3] = vertex(x0, y1, 0, 0, c, type, p1, p2, p3);
    out[4] = vertex(x1, y0, 1, 1, c, type, p1, p2, p3);
    out[5] = vertex(x1, y1, 1, 0, c, type, p1, p2, p3);
}

void appendQuad(float x0, float y0, float x1, float y1, const Rgba& c, float type, float p1 = 0, float p2 = 0,
                float p3 = 0) {
    // The batch is drawn when six more vertices would not fit, so a quad is never split between
    // two draws.
    if (g_batch_count + 6 > shape_batch_capacity) drawShapeBatch();
    writeQuad(&g_batch_vertices[g_batch_count], x0, y0, x1, y1, c, type, p1, p2, p3);
    g_batch_count += 6;
}

// Builds a box turned along the line, reaching half the thickness past both ends and to both
// sides. From (0, 0) to (10, 0) with thickness 4 it covers (-2, -2) to (12, 2), while the length
// passed on stays 10.
void convertLine(const LineData& l, const Rgba& c) {
    const float dx = l.x2 - l.x1, dy = l.y2 - l.y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Equal end points have no direction and would divide by zero; the negated test also drops a
    // NaN length.
    if (!(length > 0)) return;
    const float t = l.thickness;
    const float ux = dx / length, uy = dy / length;
    const float nx = -uy * t / 2, ny = ux * t / 2;
    const float ax = l.x1 - ux * t / 2, ay = l.y1 - uy * t / 2;
    const float bx = l.x2 + ux * t / 2, by = l.y2 + uy * t / 2;
    if (g_batch_count + 6 > shape_batch_capacity) drawShapeBatch();
    ShapeVertex* out = &g_batch_vertices[g_batch_count];
    out[0] = vertex(ax + nx, ay + ny, 0, 0, c, 7, t, length, 0);
    out[1] = vertex(ax - nx, ay - ny, 0, 1, c, 7, t, length, 0);
    out[2] = vertex(bx - nx, by - ny, 1, 1, c, 7, t, length, 0);
    out[3] = vertex(ax + nx, ay + ny, 0, 0, c, 7, t, length, 0);
    out[4] = vertex(bx - nx, by - ny, 1, 1, c, 7, t, length, 0);
    out[5] = vertex(bx + nx, by + ny, 1, 0, c, 7, t, length, 0);
    g_batch_count += 6;
}

// The triangle is inflated so every edge moves out by one pixel; its uv hold
// barycentric coordinates of the uninflated triangle, so the shader's edge
// distance gives analytic anti-aliasing.
void convertTriangle(const TriangleData& t, const Rgba& c) {
    const float p[3][2] = {{t.x0, t.y0}, {t.x1, t.y1}, {t.x2, t.y2}};
    const auto dist = [](const float* a, const float* b) { return std::hypot(a[0] - b[0], a[1] - b[1]); };
    // side[i] lies opposite corner i, which makes the lengths the corner weights of the incentre
    // below.
    const float side[3] = {dist(p[2], p[1]), dist(p[0], p[2]), dist(p[1], p[0])};
    const float perimeter = side[0] + side[1] + side[2];
    // Twice the signed area: zero when the corners lie on one line. Only its absolute value is
    // used later, so either winding works.
    const float cross = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
    if (perimeter == 0 || cross == 0 || !std::isfinite(perimeter) || !std::isfinite(cross)) return;
    const float inradius = std::fabs(cross) / perimeter;
    const float ix = (side[0] * p[0][0] + side[1] * p[1][0] + side[2] * p[2][0]) / perimeter;
    const float iy = (side[0] * p[0][1] + side[1] * p[1][1] + side[2] * p[2][1]) / perimeter;
    // The incentre is equally far from all edges, so scaling about it by k moves each edge out by
    // exactly one pixel. A 3-4-5 triangle has cross 12 and perimeter 12, hence inradius 1 and k =
    // 2.
    const float k = (inradius + 1) / inradius;
    const float incentre_bary[3] = {side[0] / perimeter, side[1] / perimeter, side[2] / perimeter};
    if (g_batch_count + 3 > shape_batch_capacity) drawShapeBatch();
    for (int i = 0; i < 3; ++i) {
        const float x = ix + k * (p[i][0] - ix);
        const float y = iy + k * (p[i][1] - iy);
        float lambda[3];
        // Barycentric coordinates scale about the incentre as positions do. In the 3-4-5 triangle
        // the corner opposite the side of 5 gets 5/12 + 2 x 7/12 = 19/12 for itself and -3/12 and
        // -4/12 for the others. The sum stays 1, so storing two of them is enough.
        for (int j = 0; j < 3; ++j) lambda[j] = incentre_bary[j] + k * ((i == j ? 1.0f : 0.0f) - incentre_bary[j]);
        g_batch_vertices[g_batch_count++] = vertex(x, y, lambda[0], lambda[1], c, 15, 0, 0, 0);
    }
}

void convertUniformBezier(const BezierData& b, const Rgba& c) {
    const float t = b.thickness;
    const float min_x = std::min({b.p0x, b.c1x, b.c2x, b.p3x}) - t / 2;
    const float min_y = std::min({b.p0y, b.c1y, b.c2y, b.p3y}) - t / 2;
    const float max_x = std::max({b.p0x, b.c1x, b.c2x, b.p3x}) + t / 2;
    const float max_y = std::max({b.p0y, b.c1y, b.c2y, b.p3y}) + t / 2;
    const float w = max_x - min_x, h = max_y - min_y;
    if (!(w > 0) || !(h > 0)) return;
    // This curve goes straight to the sink, so the shapes queued before it must be drawn first;
    // convert() has already drawn the waiting beziers.
    drawShapeBatch();
    const BezierUniforms uniforms{
        .p0 = {b.p0x - min_x, b.p0y - min_y},
        .p1 = {b.c1x - min_x, b.c1y - min_y},
        .p2 = {b.c2x - min_x, b.c2y - min_y},
        .p3 = {b.p3x - min_x, b.p3y - min_y},
        .half_thickness = t / 2,
    };
    ShapeVertex quad[6];
    writeQuad(quad, min_x, min_y, max_x, max_y, c, 12, w, h, 0);
    g_sink->drawUniformBezier(quad, uniforms);
}

void convertBezier(const BezierData& b, const Rgba& c) {
    // Shapes batched earlier lie below this curve and must be drawn before it.
    drawShapeBatch();
    if (g_bezier_count > bezier_batch_capacity - 6) drawBezierBatch();
    // Two pixels more than half the stroke: thickness 6 gives a margin of 5 on each side.
    const float m = b.thickness / 2 + 2;
    const float x0 = std::min({b.p0x, b.c1x, b.c2x, b.p3x}) - m;
    const float y0 = std::min({b.p0y, b.c1y, b.c2y, b.p3y}) - m;
    const float x1 = std::max({b.p0x, b.c1x, b.c2x, b.p3x}) + m;
    const float y1 = std::max({b.p0y, b.c1y, b.c2y, b.p3y}) + m;
    const auto make = [&](float x, float y) {
        // Every vertex carries the whole curve in window pixels, so different curves can share one
        // draw.
        return BezierVertex{x,     y,     c.r,   c.g,   c.b,   c.a,   b.p0x, b.p0y,
                            b.c1x, b.c1y, b.c2x, b.c2y, b.p3x, b.p3y, b.thickness / 2, 0};
    };
    BezierVertex* out = &g_bezier_batch_verts[g_bezier_count];
    out[0] = make(x0, y0);
    out[1] = make(x1, y0);
    out[2] = make(x1, y1);
    out[3] = make(x0, y0);
    out[4] = make(x1, y1);
    out[5] = make(x0, y1);
    g_bezier_count += 6;
}

void convertImage(const ImageData& image, const Rgba& c) {
    // An image is sent at once with its own texture, so what lies below it has to be drawn first.
    drawShapeBatch();
    ShapeVertex quad[6];
    writeQuad(quad, image.x, image.y, image.x + image.w, image.y + image.h, c, 13, 0, 0, 0);
    g_sink->drawImage(quad, image.texture);
}

// A full atlas is about to be emptied: what is batched still samples the old
// pixels, so it is drawn now, the glyphs of the command being built included.
void drawBeforeAtlasReset() {
    if (!g_sink) return;
    // With 12,000 vertices batched and 600 of text, the 12,000 are drawn first. The text then
    // always fits, as it holds at most 1,536 vertices.
    if (g_batch_count + g_text_count > shape_batch_capacity) drawShapeBatch();
    std::memcpy(&g_batch_vertices[g_batch_count], g_text_vertices.data(), g_text_count * sizeof(ShapeVertex));
    g_batch_count += g_text_count;
    // convertText goes on after the reset with an empty buffer, so glyphs drawn here are not drawn
    // twice.
    g_text_count = 0;
    drawShapeBatch();
}

void convertText(const TextData& text, const Rgba& c) {
    float size = float(text.size);
    if (text.world) {
        size = std::round(g_view.zoom * float(text.size));
        if (!(size >= min_world_text_pixels)) return;
    }
    // Glyphs are made in framebuffer pixels and their metrics brought back to logical ones by inv:
    // size 16 at content scale 1.5 uses 24-pixel glyphs.
    const float f = std::round(g_view.content_scale * size);
    // The upper bound keeps the conversion to 16 bits in range; the negated comparison also
    // rejects NaN.
    if (text.length == 0 || !(f >= 1) || f > 65535) return;
    const uint16_t pixel_size = uint16_t(f);
    const auto ascender = fontAscender(pixel_size);
    if (!ascender) return;
    const float inv = 1.0f / g_view.content_scale;
    // text.y is the top of the line box: an ascender of 18 at content scale 1.5 puts the baseline
    // 12 logical pixels below it.
    const float baseline = text.y + float(*ascender) * inv;
    float pen = text.x;
    const std::string_view bytes(text.bytes, text.length);
    g_text_count = 0;
    for (size_t at = 0; at < bytes.size();) {
        const Utf8Step step = decodeUtf8(bytes, at);
        // The loop relies on a step of at least one byte; a length of 0 would never end it.
        at += step.length;
        // This may empty the atlas and, through the hook, set g_text_count to 0, so the place to
        // write the quad is worked out only afterwards.
        const auto glyph = getOrCacheGlyph(step.code_point, pixel_size);
        if (!glyph) continue;
        // A glyph without pixels, such as a space, adds no quad but still moves the pen. Once the
        // buffer is full, further glyphs get no quad either.
        if (glyph->width > 0 && glyph->height > 0 && g_text_count + 6 <= text_vertex_capacity) {
            const float left = pen + float(glyph->bearing_x) * inv;
            const float right = left + float(glyph->width) * inv;
            // bearing_y counts upwards from the baseline while y grows downwards, hence the
            // subtraction.
            const float top = baseline - float(glyph->bearing_y) * inv;
            const float bottom = top + float(glyph->height) * inv;
            const float u_left = float(glyph->atlas_x) / atlas_size;
            const float u_right = float(glyph->atlas_x + glyph->width) / atlas_size;
            // Here v grows downwards with the atlas rows, unlike writeQuad, where the top edge has
            // v = 1; glyph quads therefore write their own corners.
            const float v_top = float(glyph->atlas_y) / atlas_size;
            const float v_bottom = float(glyph->atlas_y + glyph->height) / atlas_size;
            ShapeVertex* out = &g_text_vertices[g_text_count];
            out[0] = vertex(left, bottom, u_left, v_bottom, c, 1, 0, 0, 0);
            out[1] = vertex(left, top, u_left, v_top, c, 1, 0, 0, 0);
            out[2] = vertex(right, top, u_right, v_top, c, 1, 0, 0, 0);
            out[3] = vertex(left, bottom, u_left, v_bottom, c, 1, 0, 0, 0);
            out[4] = vertex(right, top, u_right, v_top, c, 1, 0, 0, 0);
            out[5] = vertex(right, bottom, u_right, v_bottom, c, 1, 0, 0, 0);
            g_text_count += 6;
        }
        pen += glyph->advance * inv;
    }
    // Also reached when the atlas was reset during the last glyph lookup that mattered and
    // everything has been drawn already.
    if (g_text_count == 0) return;
    if (g_batch_count > 0 && g_batch_count + g_text_count > shape_batch_capacity) drawShapeBatch();
    std::memcpy(&g_batch_vertices[g_batch_count], g_text_vertices.data(), g_text_count * sizeof(ShapeVertex));
    g_batch_count += g_text_count;
    g_text_count = 0;
}

void convert(const DrawCommand& command) {
    const Rgba c = unit(command.color);
    // Waiting beziers come earlier in the order, so they are drawn before any other kind is
    // converted; a run of beziers stays in one batch.
    if (command.kind != DrawKind::bezier) drawBezierBatch();
    switch (command.kind) {
    case DrawKind::rect: {
        const auto& r = command.rect;
        appendQuad(r.x, r.y, r.x + r.w, r.y + r.h, c, 0);
        break;
    }
    case DrawKind::text: convertText(command.text, c); break;
    case DrawKind::circle: {
        const auto& k = command.circle;
        appendQuad(k.cx - k.r, k.cy - k.r, k.cx + k.r, k.cy + k.r, c, 2, k.r);
        break;
    }
    case DrawKind::rect_outline: {
        const auto& r = command.rect_outline;
        // Thickness goes as a fraction of the height, followed by the aspect ratio: a 200 by 100
        // box with thickness 2 gives 0.02 and 2.
        appendQuad(r.x, r.y, r.x + r.w, r.y + r.h, c, 3, r.thickness / r.h, r.w / r.h);
        break;
    }
    case DrawKind::circle_outline: {
        const auto& k = command.circle_outline;
        appendQuad(k.cx - k.r, k.cy - k.r, k.cx + k.r, k.cy + k.r, c, 4, k.thickness / k.r, k.r);
        // The thickness is relative to the radius here, while the radius itself stays in pixels.
        break;
    }
    case DrawKind::line: convertLine(command.line, c); break;
    case DrawKind::arc: {
        const auto& a = command.arc;
        appendQuad(a.cx - a.r, a.cy - a.r, a.cx + a.r, a.cy + a.r, c, 8, a.r, a.start_angle, a.end_angle);
        break;
    }
    case DrawKind::arc_outline: {
        const auto& a = command.arc_outline;
        appendQuad(a.cx - a.r, a.cy - a.r, a.cx + a.r, a.cy + a.r, c, 9, a.thickness / a.r, a.start_angle,
                   a.end_angle);
        break;
    }
    case DrawKind::triangle: convertTriangle(command.triangle, c); break;
    case DrawKind::rounded_rect: {
        const auto& r = command.rounded_rect;
        appendQuad(r.x, r.y, r.x + r.w, r.y + r.h, c, 10, r.radius, r.w, r.h);
        break;
    }
    case DrawKind::rounded_rect_outline: {
        const auto& r = command.rounded_rect_outline;
        // Thickness and radius are in hundredths of the height, not pixels as for the filled kind:
        // a 100 by 50 box with thickness 2 and radius 8 gives 4, 16 and aspect 2.
        appendQuad(r.x, r.y, r.x + r.w, r.y + r.h, c, 11, r.thickness * 100 / r.h, r.radius * 100 / r.h, r.w / r.h);
        break;
    }
    case DrawKind::bezier_uniform: convertUniformBezier(command.bezier, c); break;
    case DrawKind::bezier: convertBezier(command.bezier, c); break;
    case DrawKind::image: convertImage(command.image, c); break;
    }
}

}  // namespace

namespace {

// The flush's order: by z, ties in queue order. A frame's commands hold a few distinct z
// values (one a layer), so they are counted into one bucket per value and placed in a
// second pass, which keeps queue order within a bucket; a list with more distinct values,
// or a z that is not a number (drawn last), is sorted instead (the index breaks ties, so
// the unstable sort, which does not allocate, gives the same order).
constexpr size_t max_z_buckets = 64;
// The bucket number of each command, noted in the counting pass for the placing pass; uint8_t
// suffices for 64 buckets.
std::array<uint8_t, max_commands> g_bucket_of;

void orderCommands(size_t count) {
    std::array<float, max_z_buckets> values;
    std::array<uint32_t, max_z_buckets> counts{};
    size_t distinct = 0;
    uint8_t last = 0;
    bool counted = true;
    for (size_t i = 0; i < count; ++i) {
        const float z = g_commands[i].z;
        // Neighbours in the queue often share a layer, so the last bucket is tried before
        // searching. The test of distinct keeps the unset values from being read.
        if (distinct == 0 || values[last] != z) {
            size_t b = 0;
            while (b < distinct && values[b] != z) ++b;
            if (b == distinct) {
                // NaN equals nothing, itself included, so it could never find its bucket again.
                if (distinct == max_z_buckets || z != z) {
                    counted = false;
                    break;
                }
                values[distinct++] = z;
            }
            last = uint8_t(b);
        }
        g_bucket_of[i] = last;
        ++counts[last];
    }
    if (!counted) {
        for (size_t i = 0; i < count; ++i) g_order[i] = uint16_t(i);
        const auto depth = [](uint16_t i) {
            const float z = g_commands[i].z;
            // NaN becomes infinity because std::sort needs a consistent order, which comparisons
            // with NaN would break.
            return z == z ? z : std::numeric_limits<float>::infinity();
        };
        std::sort(g_order.begin(), g_order.begin() + ptrdiff_t(count), [&](uint16_t a, uint16_t b) {
            const float za = depth(a), zb = depth(b);
            return za < zb || (za == zb && a < b);
        });
        return;
    }
    // Buckets are numbered as their z first appeared, so their numbers are sorted by value here.
    std::array<uint8_t, max_z_buckets> by_z;
    for (size_t b = 0; b < distinct; ++b) by_z[b] = uint8_t(b);
    std::sort(by_z.begin(), by_z.begin() + ptrdiff_t(distinct),
              [&](uint8_t a, uint8_t b) { return values[a] < values[b]; });
    std::array<uint32_t, max_z_buckets> next;
    uint32_t at = 0;
    for (size_t r = 0; r < distinct; ++r) {
        // Each bucket's first place in g_order is the total size of the buckets below it. For z
        // 30, 10, 30, 10 bucket 0 (z 30) starts at 2 and bucket 1 (z 10) at 0, which gives the
        // order 1, 3, 0, 2.
        next[by_z[r]] = at;
        at += counts[by_z[r]];
    }
    // Going through the queue from the front and advancing the bucket's place each time is what
    // keeps queue order among equal z.
    for (size_t i = 0; i < count; ++i) g_order[next[g_bucket_of[i]]++] = uint16_t(i);
}

}  // namespace

void flushCommandsTo(BatchSink& sink) {
    if (g_command_count == 0) return;
    const size_t count = g_command_count;
    orderCommands(count);
    g_sink = &sink;
    // Set for the flush only, since the hook draws through g_sink, which is valid just as long.
    setAtlasResetHook(drawBeforeAtlasReset);
    for (size_t i = 0; i < count; ++i) convert(g_commands[g_order[i]]);
    // At most one of the two batches still holds vertices, so the order of these two calls does
    // not matter.
    drawShapeBatch();
    drawBezierBatch();
    setAtlasResetHook(nullptr);
    g_sink = nullptr;
    // The list is emptied only after the last batch, as the commands are read until then. The text
    // pool is left alone; pushText and beginFrameCommands reset it.
    g_command_count = 0;
}

}  // namespace cairnlib::renderer

// The command list and the flush's conversion, without a window.
#include "cairnlib/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "cairnlib/primitives.h"
#include "cairnlib/recording_sink.h"

namespace cairnlib::renderer {
namespace {

using testing::RecordedDraw;
using testing::RecordingSink;
using testing::rectCommand;

// The list is global, so commands left by one test would be counted or drawn in the next. It is
// emptied on both sides, and the view returns to its defaults before each test.
class CommandListTest : public ::testing::Test {
protected:
    void SetUp() override {
        beginFrameCommands();
        g_view = ViewState{};
    }
    void TearDown() override { beginFrameCommands(); }
};

// Counts the commands each flush draws.
struct FlushCounter final : FlushRecorder {
    // One entry per flush, holding its number of commands, so a comparison checks both how often
    // and how much was drawn.
    std::vector<size_t> flushes;
    void flushed(std::span<const DrawCommand> commands) override { flushes.push_back(commands.size()); }
    void scissor(bool, int32_t, int32_t, int32_t, int32_t) override {}
};

TEST_F(CommandListTest, AFullListIsDrawnBeforeTheNextCommandSoNothingIsLost) {
    FlushCounter counter;
    // The recorder is a local reached through a global pointer, so it has to be taken out again
    // before the test returns.
    setFlushRecorder(&counter);
    for (size_t i = 0; i < max_commands; ++i) ASSERT_TRUE(pushCommand(rectCommand(0, 0, 1, 1, 0)));
    // Filling the list to its last slot draws nothing; the flush waits for the push that finds no
    // room.
    EXPECT_TRUE(counter.flushes.empty());
    EXPECT_TRUE(pushCommand(rectCommand(0, 0, 1, 1, 0)));
    DrawCommand text;
    // The null pointer and zero length are placeholders: pushText sets both from the string it is
    // given, as the last check shows.
    text.text = {nullptr, 0, 0, 0, 12, 0};
    // Starts at 1 because the push that overflowed already holds the first slot. The list is then
    // exactly full again, and pushText has to make room the same way pushCommand did.
    for (size_t i = 1; i < max_commands; ++i) ASSERT_TRUE(pushCommand(rectCommand(0, 0, 1, 1, 0)));
    EXPECT_TRUE(pushText(text, "kept"));
    setFlushRecorder(nullptr);
    EXPECT_EQ(counter.flushes, (std::vector<size_t>{max_commands, max_commands}));
    ASSERT_EQ(g_command_count, 1u);
    EXPECT_EQ(std::string_view(g_commands[0].text.bytes, g_commands[0].text.length), "kept");
}

TEST_F(CommandListTest, KeepsTwentyThousandCommandsPerFlushAndAcceptsMoreAfterIt) {
    for (size_t i = 0; i < max_commands; ++i) ASSERT_TRUE(pushCommand(rectCommand(0, 0, 1, 1, 0)));
    EXPECT_EQ(g_command_count, max_commands);
    RecordingSink sink;
    flushCommandsTo(sink);
    EXPECT_EQ(g_command_count, 0u);
    // A rectangle is two triangles, so 6 vertices. The sum runs across batches, since a full list
    // does not fit in one draw.
    EXPECT_EQ(sink.allShapeVertices().size(), max_commands * 6);
    EXPECT_TRUE(pushCommand(rectCommand(0, 0, 1, 1, 0)));
}

// Texts that overfill the pool (a large patch zoomed out) are not lost: the waiting
// commands are drawn, the pool emptied and the text kept, as a full list is; only a
// text larger than the whole pool is dropped.
TEST_F(CommandListTest, AFullTextPoolIsDrawnAndEmptiedSoNoTextIsLost) {
    struct TextRecorder final : FlushRecorder {
        std::vector<std::string> texts;
        void flushed(std::span<const DrawCommand> commands) override {
            // The strings are copied during the call, because the bytes lie in the pool that is
            // emptied after the flush.
            for (const DrawCommand& c : commands) texts.emplace_back(c.text.bytes, c.text.length);
        }
        void scissor(bool, int32_t, int32_t, int32_t, int32_t) override {}
    } recorder;
    setFlushRecorder(&recorder);
    DrawCommand text;
    text.z = layerZ(0);
    text.text = {nullptr, 0, 0, 0, 12, 0};
    // Leaves exactly 10 bytes free, which the ten digits of the next text use up.
    const std::string first(text_pool_capacity - 10, 'a');
    ASSERT_TRUE(pushText(text, first));
    ASSERT_TRUE(pushText(text, "0123456789"));  // ends exactly at the last byte
    EXPECT_EQ(g_text_pool_length, text_pool_capacity);
    // A pool that is exactly full is still valid; only a text that does not fit causes a draw.
    EXPECT_TRUE(recorder.texts.empty());
    ASSERT_TRUE(pushText(text, "top bar"));  // no room: the two before are drawn first
    ASSERT_EQ(recorder.texts.size(), 2u);
    EXPECT_EQ(recorder.texts[0], first);
    EXPECT_EQ(recorder.texts[1], "0123456789");
    EXPECT_EQ(g_command_count, 1u);
    EXPECT_EQ(std::string_view(g_commands[0].text.bytes, g_commands[0].text.length), "top bar");
    // The refusal comes without a flush: the count stays at 1, so the text already waiting is not
    // disturbed.
    EXPECT_FALSE(pushText(text, std::string(text_pool_capacity + 1, 'x')));  // larger than the pool
    EXPECT_EQ(g_command_count, 1u);
    setFlushRecorder(nullptr);
}

// Canvas text too small to read at the zoom is not queued, so it takes no room from
// the texts a frame must show.
TEST_F(CommandListTest, CanvasTextTooSmallToReadIsNotQueued) {
    // What counts is size times zoom: 22 * 0.25 = 5.5 is queued and 21 * 0.25 = 5.25 is not, so a
    // large size can fail when zoomed out and a small one pass at zoom 1.
    const struct {
        float zoom, size;
        bool queued;
    } cases[] = {{1, 6, true}, {1, 5, false}, {0.25f, 24, true}, {0.25f, 22, true}, {0.25f, 21, false}, {0.5f, 11, true}};
    for (const auto& c : cases) {
        beginFrameCommands();
        g_view.zoom = c.zoom;
        drawText("Osc", {1, 2, 3, 255}, 1, 10, 10, c.size);
        EXPECT_EQ(g_command_count, c.queued ? 1u : 0u) << "zoom " << c.zoom << ", size " << c.size;
    }
    beginFrameCommands();
    g_view.zoom = 0.25f;
    // Size 5 is refused above for canvas text at zoom 1, yet is accepted here at a smaller zoom.
    drawTextFixed("Osc", {1, 2, 3, 255}, 1, 10, 10, 5);  // screen text is not the canvas's
    EXPECT_EQ(g_command_count, 1u);
}

TEST_F(CommandListTest, FlushDrawsByLayerAndKeepsQueueOrderWithinALayer) {
    // Colour red channel identifies each command.
    const uint32_t layers[] = {2, 1, 2, 0, 1, 9, 0};
    // By layer the indices are 3 and 6 on layer 0, 1 and 4 on layer 1, 0 and 2 on layer 2, and 5
    // on layer 9. Read in that order they give the expected list below.
    for (uint8_t i = 0; i < std::size(layers); ++i) pushCommand(rectCommand(0, 0, 1, 1, layers[i], {i, 0, 0, 255}));
    RecordingSink sink;
    flushCommandsTo(sink);
    const auto vertices = sink.allShapeVertices();
    ASSERT_EQ(vertices.size(), std::size(layers) * 6);
    const int expected[] = {3, 6, 1, 4, 0, 2, 5};
    // A rectangle takes 6 vertices of one colour, so every sixth vertex identifies one command.
    // Vertex colours run from 0 to 1, hence the factor 255.
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_FLOAT_EQ(vertices[i * 6].r * 255.0f, float(expected[i])) << "position " << i;
}

// A whole list in the order a stable sort by depth gives: a frame's few layers, runs of
// one layer and layers taking turns, depths between layers, more distinct depths than
// the buckets hold, and a depth that is not a number (drawn last).
TEST_F(CommandListTest, AFullListDrawsInTheOrderOfAStableSortByDepth) {
    struct Case {
        const char* what;
        // A plain function pointer suffices because the lambdas below capture nothing. It gets the
        // command's index and a pseudo-random number and returns the depth.
        float (*z)(size_t i, uint32_t random);
    };
    const Case cases[] = {
        {"a few layers", [](size_t, uint32_t r) { return layerZ(r % 12); }},
        {"runs of one layer", [](size_t i, uint32_t) { return layerZ(uint32_t(i / 700) % 5); }},
        {"between layers", [](size_t, uint32_t r) { return layerZ(r % 6) + 0.5f * float(r % 3); }},
        {"more depths than buckets", [](size_t, uint32_t r) { return float(r % 500); }},
        {"one depth not a number", [](size_t i, uint32_t r) { return i == 77 ? std::nanf("") : layerZ(r % 4); }},
    };
    // A fixed seed gives the same depths on each run, so a failure can be repeated. It must not be
    // 0, as the shifts and xors below would then produce 0 for ever.
    uint32_t state = 149;
    for (const Case& c : cases) {
        beginFrameCommands();
        std::vector<float> depths;
        for (size_t i = 0; i < max_commands; ++i) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            DrawCommand rect = rectCommand(float(i % 100), float(i / 100), 1, 1, 0);
            // Replaces the depth that rectCommand derived from layer 0, so depths that belong to
            // no layer can be tried too.
            rect.z = c.z(i, state);
            // The command's own index, in its colour's red and green channels.
            rect.color = {float(i % 256), float(i / 256), 0, 255};
            // Kept apart from the queued commands, because the expected order is worked out from
            // these values alone.
            depths.push_back(rect.z);
            ASSERT_TRUE(pushCommand(rect));
        }
        // A depth that is not a number is drawn last.
        const auto key = [&](size_t i) { return std::isnan(depths[i]) ? INFINITY : depths[i]; };
        std::vector<size_t> expected(depths.size());
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = i;
        // The key maps a NaN to infinity first: comparing with NaN is false both ways, which would
        // break the ordering std::stable_sort relies on. Equal depths keep their queue order, so
        // the flush has to match in its ties as well.
        std::stable_sort(expected.begin(), expected.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
        RecordingSink sink;
        flushCommandsTo(sink);
        const auto vertices = sink.allShapeVertices();
        ASSERT_EQ(vertices.size(), max_commands * 6) << c.what;
        std::vector<size_t> drawn;
        for (size_t i = 0; i < max_commands; ++i) {
            // Reverses the colour coding: index 700 was stored as red 188 and green 2, and 188 +
            // 256 * 2 = 700. Rounding removes the error left by the division by 255.
            drawn.push_back(size_t(std::lround(vertices[i * 6].r * 255.0f)) +
                            256 * size_t(std::lround(vertices[i * 6].g * 255.0f)));
        }
        EXPECT_EQ(drawn, expected) << c.what;
    }
}

TEST_F(CommandListTest, LayerDepthIsTenPlusTwentyPerLayer) {
    EXPECT_FLOAT_EQ(layerZ(0), 10.0f);
    EXPECT_FLOAT_EQ(layerZ(1), 30.0f);
    // 10 + 221 * 20 = 4430.
    EXPECT_FLOAT_EQ(layerZ(221), 4430.0f);
}

// A shape batch holds 12,288 vertices, or 2,048 rectangles, and a bezier batch 3,072, or 512
// curves; one more starts a second draw. A change of kind also ends the batch, since merging the
// two outer rectangles would draw the last one before the item queued between them.
TEST_F(CommandListTest, BatchesBreakAtCapacityAndAroundBeziers) {
    struct Case {
        const char* name;
        std::vector<DrawKind> kinds;
        std::vector<std::pair<RecordedDraw::Kind, size_t>> draws;  // kind, vertex count
    };
    const auto many = [](DrawKind kind, size_t n) { return std::vector<DrawKind>(n, kind); };
    std::vector<DrawKind> rect_bezier_rect = {DrawKind::rect, DrawKind::bezier, DrawKind::rect};
    const std::vector<Case> cases = {
        {"2,049 rectangles", many(DrawKind::rect, 2049), {{RecordedDraw::shapes, 12288}, {RecordedDraw::shapes, 6}}},
        {"513 beziers", many(DrawKind::bezier, 513), {{RecordedDraw::beziers, 3072}, {RecordedDraw::beziers, 6}}},
        {"bezier between rectangles",
         rect_bezier_rect,
         {{RecordedDraw::shapes, 6}, {RecordedDraw::beziers, 6}, {RecordedDraw::shapes, 6}}},
        {"image breaks the batch",
         {DrawKind::rect, DrawKind::image, DrawKind::rect},
         {{RecordedDraw::shapes, 6}, {RecordedDraw::image, 6}, {RecordedDraw::shapes, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        beginFrameCommands();
        for (DrawKind kind : c.kinds) {
            // All commands share layer 0, so the depth sort leaves them in queue order and the
            // breaks depend on kind and capacity alone.
            DrawCommand command = rectCommand(10, 10, 20, 20, 0);
            command.kind = kind;
            if (kind == DrawKind::bezier) command.bezier = {0, 0, 10, 0, 20, 10, 30, 10, 2};
            if (kind == DrawKind::image) command.image = {0, 0, 8, 8, 42};
            ASSERT_TRUE(pushCommand(command));
        }
        RecordingSink sink;
        flushCommandsTo(sink);
        // Stops the test on a mismatch, as the loop below indexes both lists by the same position.
        ASSERT_EQ(sink.draws.size(), c.draws.size());
        for (size_t i = 0; i < c.draws.size(); ++i) {
            EXPECT_EQ(sink.draws[i].kind, c.draws[i].first) << "draw " << i;
            // A recorded draw fills only the vector for its kind, so the count has to come from
            // the matching one.
            const size_t count = sink.draws[i].kind == RecordedDraw::beziers ? sink.draws[i].bezier_vertices.size()
                                                                              : sink.draws[i].shape_vertices.size();
            EXPECT_EQ(count, c.draws[i].second) << "draw " << i;
        }
    }
}

TEST_F(CommandListTest, EmptyFlushDrawsNothing) {
    RecordingSink sink;
    flushCommandsTo(sink);
    // An empty list produces no call at all, not a call with zero vertices.
    EXPECT_TRUE(sink.draws.empty());
}

// These have no area or direction to build a quad or triangle from: a line whose ends coincide,
// three points on one diagonal, and a curve with its four points at (3, 3) and no thickness.
TEST_F(CommandListTest, DegenerateShapesAreSkipped) {
    DrawCommand line = rectCommand(0, 0, 0, 0, 0);
    line.kind = DrawKind::line;
    line.line = {5, 5, 5, 5, 2};
    DrawCommand triangle = rectCommand(0, 0, 0, 0, 0);
    triangle.kind = DrawKind::triangle;
    triangle.triangle = {0, 0, 5, 5, 10, 10};  // collinear
    DrawCommand curve = rectCommand(0, 0, 0, 0, 0);
    curve.kind = DrawKind::bezier_uniform;
    // The uniform variant reads the same bezier fields as the batched kind.
    curve.bezier = {3, 3, 3, 3, 3, 3, 3, 3, 0};  // empty box
    for (const auto& c : {line, triangle, curve}) pushCommand(c);
    RecordingSink sink;
    flushCommandsTo(sink);
    EXPECT_TRUE(sink.draws.empty());
}

TEST_F(CommandListTest, LineBecomesACapsuleQuadOverItsLengthPlusThickness) {
    DrawCommand line = rectCommand(0, 0, 0, 0, 0);
    line.kind = DrawKind::line;
    // Half the thickness, 2, is added at both ends for the round caps: 10 - 2 = 8 and 40 + 2 = 42.
    line.line = {10, 20, 40, 20, 4};
    pushCommand(line);
    RecordingSink sink;
    flushCommandsTo(sink);
    const auto v = sink.allShapeVertices();
    ASSERT_EQ(v.size(), 6u);
    // a = (8, 20), b = (42, 20), half-width 2 across the line.
    EXPECT_FLOAT_EQ(v[0].x, 8);
    EXPECT_FLOAT_EQ(v[0].y, 22);
    EXPECT_FLOAT_EQ(v[2].x, 42);
    EXPECT_FLOAT_EQ(v[2].y, 18);
    EXPECT_FLOAT_EQ(v[0].shape_type, 7);
    EXPECT_FLOAT_EQ(v[0].p1, 4);
    // The length passed on is the line's own, 40 - 10 = 30, not the 34 that the quad covers.
    EXPECT_FLOAT_EQ(v[0].p2, 30);
}

TEST_F(CommandListTest, TriangleEdgesMoveOutByOnePixelWithBarycentricUv) {
    DrawCommand triangle = rectCommand(0, 0, 0, 0, 0);
    triangle.kind = DrawKind::triangle;
    // The sides are 30, 40 and 50, so the inradius is (30 + 40 - 50) / 2 = 10. Scaling from the
    // incentre by 11 / 10 moves each edge from distance 10 to 11, and the corner at 0 goes to 10 -
    // 1.1 * 10 = -1.
    triangle.triangle = {0, 0, 30, 0, 0, 40};  // right triangle, inradius 10
    pushCommand(triangle);
    RecordingSink sink;
    flushCommandsTo(sink);
    const auto v = sink.allShapeVertices();
    ASSERT_EQ(v.size(), 3u);
    // Incentre (10, 10), k = 1.1: the right-angle corner moves to (-1, -1).
    EXPECT_NEAR(v[0].x, -1, 1e-4);
    EXPECT_NEAR(v[0].y, -1, 1e-4);
    // An inflated vertex lies outside the triangle: its own barycentric
    // coordinate passes 1 and the others go negative.
    for (const auto& vertex : v) EXPECT_NEAR(vertex.shape_type, 15, 0);
    // At (-1, -1) the weights of the other two corners are -1/30 and -1/40, which leaves about
    // 1.058 for this one.
    EXPECT_GT(v[0].u, 1.0f);
    EXPECT_LT(v[0].v, 0.0f);
}

TEST_F(CommandListTest, ArcOutlineCarriesThicknessOverRadiusAndItsAngles) {
    DrawCommand arc = rectCommand(0, 0, 0, 0, 0);
    arc.kind = DrawKind::arc_outline;
    // The sweep goes from -5/4 pi to 1/4 pi, three quarters of a circle.
    arc.arc_outline = {50, 50, 20, -5 * 3.14159265f / 4, 3.14159265f / 4, 2};
    pushCommand(arc);
    RecordingSink sink;
    flushCommandsTo(sink);
    const auto v = sink.allShapeVertices();
    ASSERT_EQ(v.size(), 6u);
    // The box is centre minus radius, 50 - 20 = 30; the thickness does not widen it.
    EXPECT_FLOAT_EQ(v[1].x, 30);  // top-left of the box
    EXPECT_FLOAT_EQ(v[1].y, 30);
    // Thickness relative to the radius: 2 / 20 = 0.1. The next value is the start angle, passed on
    // unchanged although it lies below -pi.
    EXPECT_FLOAT_EQ(v[1].p1, 0.1f);
    EXPECT_FLOAT_EQ(v[1].p2, -5 * 3.14159265f / 4);
}

}  // namespace
}  // namespace cairnlib::renderer

/*
 * Turns the output of a flush into plain data that a test can compare. A RecordingSink passed to
 * flushCommandsTo gains one entry per draw call, in call order, so the entries show where batches
 * were split. rectCommand builds input for such a flush.
 */
#pragma once
// A flush target that records every batch instead of drawing it.
#include <cstdint>
#include <string>
#include <vector>

#include "cairnlib/renderer.h"

namespace cairnlib::renderer::testing {

// Beziers fill bezier_vertices, the other kinds shape_vertices; texture is set for images only.
struct RecordedDraw {
    enum Kind { shapes, beziers, uniform_bezier, image } kind;
    std::vector<ShapeVertex> shape_vertices;
    std::vector<BezierVertex> bezier_vertices;
    uint32_t texture = 0;
};

class RecordingSink final : public BatchSink {
public:
    std::vector<RecordedDraw> draws;
    // Every shape vertex in draw order, across batches.
    std::vector<ShapeVertex> allShapeVertices() const {
        // Image and uniform bezier quads are included; bezier batches add nothing.
        std::vector<ShapeVertex> all;
        for (const auto& d : draws) all.insert(all.end(), d.shape_vertices.begin(), d.shape_vertices.end());
        return all;
    }
    void drawShapes(std::span<const ShapeVertex> v) override {
        // Copied, because a span does not own its vertices.
        draws.push_back({RecordedDraw::shapes, {v.begin(), v.end()}, {}, 0});
    }
    void drawBeziers(std::span<const BezierVertex> v) override {
        draws.push_back({RecordedDraw::beziers, {}, {v.begin(), v.end()}, 0});
    }
    // The uniforms are not recorded, only the quad.
    void drawUniformBezier(std::span<const ShapeVertex> q, const BezierUniforms&) override {
        draws.push_back({RecordedDraw::uniform_bezier, {q.begin(), q.end()}, {}, 0});
    }
    void drawImage(std::span<const ShapeVertex> q, uint32_t texture) override {
        draws.push_back({RecordedDraw::image, {q.begin(), q.end()}, {}, texture});
    }
};

inline DrawCommand rectCommand(float x, float y, float w, float h, uint32_t layer, Color color = {255, 255, 255, 255}) {
    DrawCommand c;
    c.kind = DrawKind::rect;
    c.color = toColorF(color);
    c.z = layerZ(layer);
    c.rect = {x, y, w, h};
    return c;
}

}  // namespace cairnlib::renderer::testing

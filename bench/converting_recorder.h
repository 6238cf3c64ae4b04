#pragma once
// A flush recorder for GUI benchmarks: every flush of a frame is converted into vertex
// batches, as the GL back end does, and the batches are counted and dropped.
#include <cstddef>
#include <span>

#include "cairnlib/renderer.h"

namespace bench_support {

class NullSink final : public cairnlib::renderer::BatchSink {
public:
    size_t vertices = 0;
    void drawShapes(std::span<const cairnlib::renderer::ShapeVertex> v) override { vertices += v.size(); }
    void drawBeziers(std::span<const cairnlib::renderer::BezierVertex> v) override { vertices += v.size(); }
    void drawUniformBezier(std::span<const cairnlib::renderer::ShapeVertex> q,
                           const cairnlib::renderer::BezierUniforms&) override {
        vertices += q.size();
    }
    void drawImage(std::span<const cairnlib::renderer::ShapeVertex> q, uint32_t) override { vertices += q.size(); }
};

class ConvertingRecorder final : public cairnlib::renderer::FlushRecorder {
public:
    NullSink sink;
    size_t flushes = 0;
    size_t commands = 0;
    void flushed(std::span<const cairnlib::renderer::DrawCommand> list) override {
        ++flushes;
        commands += list.size();
        cairnlib::renderer::flushCommandsTo(sink);
    }
    void scissor(bool, int32_t, int32_t, int32_t, int32_t) override {}
};

}  // namespace bench_support

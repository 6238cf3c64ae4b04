/*
 * Builds a Graph, hands it to the audio engine and pulls audio through the engine's callback into
 * memory or a WAV file. The constructor sets up process-wide engine state and the destructor takes
 * it down again. Callers check ready(), add and connect nodes, then render. Nothing is reset
 * between renders, so each one carries on from the block where the last stopped.
 */
#include "support/render.h"

#include "base/allocators.h"
#include "device/audio_engine.h"
#include "graph/core/engine_globals.h"
#include "graph/services/global_context.h"
#include "support/wav_writer.h"

namespace test_support {

namespace gc = graph::global_context;

PatchRenderer::PatchRenderer(const RenderSettings& settings) : settings_(settings) {
    graph::engine_block_length.store(settings_.block_length);
    graph::engine_sample_rate.store(settings_.sample_rate);
    if (!gc::initBuffers()) return;
    gc::transport_state.store(gc::transport_play);
    gc::master_gain.store(1.0f);
    audio_engine::setChannelCounts(2, 0);
    audio_engine::resetForTesting();
    if (!graph_.init(settings_.commands, settings_.responses, settings_.config)) return;
    graph_.paused.store(0);
    audio_engine::engine_graph.store(&graph_);
    // Set last, so an early return above leaves add, addWith and connect refusing.
    ready_ = true;
}

PatchRenderer::~PatchRenderer() {
    // The engine's pointer is cleared before the Graph is torn down, so it doesn't point to a
    // dismantled one.
    audio_engine::engine_graph.store(nullptr);
    graph_.deinit();
    allocators::graph_memory_source.reset();
    gc::deinitBuffers();
}

uint16_t PatchRenderer::add(graph::NodeType type) {
    if (!ready_) return 0;
    const uint16_t id = graph_.reserveNodeId(type);
    if (id == 0 || !graph_.createNode(id, type)) return 0;
    return id;
}

uint16_t PatchRenderer::addWith(graph::NodeType type, graph::NodeInitFn init) {
    if (!ready_) return 0;
    const uint16_t id = graph_.reserveNodeId(type);
    if (id == 0 || !graph_.createNodeWith(id, init)) return 0;
    return id;
}

bool PatchRenderer::connect(uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port) {
    return ready_ && graph_.connectPortsImpl(source, source_port, target, target_port, false).has_value();
}

void PatchRenderer::renderBlock(float* stereo) {
    const uint32_t frames = uint32_t(settings_.block_length);
    // The output size is in samples, two per frame; there is no input, matching
    // setChannelCounts(2, 0) in the constructor.
    audio_engine::audioCallback(stereo, frames * 2, nullptr, 0, frames);
}

uint64_t PatchRenderer::blockCount(double seconds) const {
    const uint64_t wanted = uint64_t(seconds * settings_.sample_rate + 0.5);
    // One second at 44,100 Hz in blocks of 256: (44,100 + 255) / 256 gives 173 blocks, or 44,288
    // frames.
    return (wanted + settings_.block_length - 1) / settings_.block_length;
}

std::vector<float> PatchRenderer::render(double seconds) {
    const uint64_t blocks = blockCount(seconds);
    std::vector<float> out(blocks * settings_.block_length * 2);
    for (uint64_t b = 0; b < blocks; ++b) renderBlock(out.data() + b * settings_.block_length * 2);
    return out;
}

bool PatchRenderer::renderToWav(const std::string& path, double seconds) {
    const uint64_t blocks = blockCount(seconds);
    const uint64_t frames = blocks * settings_.block_length;
    WavFloat32Stream file;
    // The length is given up front, so the loop below must append exactly this many frames.
    if (!file.open(path, frames, 2, uint32_t(settings_.sample_rate))) return false;
    // One block at a time straight into the file: nothing as long as the render is held.
    std::vector<float> block(settings_.block_length * 2);
    for (uint64_t b = 0; b < blocks; ++b) {
        renderBlock(block.data());
        if (!file.append(block)) return false;
    }
    return file.finish();
}

}  // namespace test_support

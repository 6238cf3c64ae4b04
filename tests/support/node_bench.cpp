/*
 * Drives single graph nodes by hand for tests, one block at a time. A bench makes nodes over one
 * small pool, gives their inputs buffers to fill and calls process itself, copying the outputs out
 * after each block because the same buffers serve the next one. SignalRig keeps a growing record
 * of what one node received and produced, while expectBoundedUnderNoise builds a new bench for
 * each sample rate and tracks the output ranges. The engine rate and the random generator are
 * process-wide, so benches alive at the same time share them.
 */
#include "support/node_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "graph/core/pools.h"
#include "graph/core/subnormals.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "support/sanitizer.h"
#include "graph/signals/note.h"
#include "graph/saved/randomize.h"

namespace test_support {

// The rate is stored before any node exists, so an init that reads it sees the chosen one. Without
// a seed the generator carries on from wherever earlier code left it.
NodeBench::NodeBench(float sample_rate, std::optional<uint32_t> seed) {
    graph::engine_sample_rate.store(sample_rate);
    if (seed) graph::nodes::random::shared_rng_state.seed(*seed);
}

// Nodes are ended in the destructor's body because the arenas and the pool are members, destroyed
// only after it. The rate goes back to 44,100 Hz, not to whatever was set before this bench.
NodeBench::~NodeBench() {
    for (graph::Node& node : made) {
        if (node.deinit) node.deinit(node);
    }
    graph::engine_sample_rate.store(rate);
}

graph::Node NodeBench::make(graph::NodeType type) {
    arenas.push_back(std::make_unique<std::byte[]>(graph::node_arena_size));
    // The arena is added first, so ids start at 1. A failed init still uses up its id and arena.
    const uint16_t id = uint16_t(arenas.size());
    pool().setCurrentNodeId(id);
    auto result = graph::Node::init(id, type, arenas.back().get(), pool());
    EXPECT_TRUE(result.has_value()) << "init failed";
    if (!result) return graph::Node{};
    // The bench keeps its own copy of the record for the destructor, so later changes to the
    // caller's copy don't reach the one that is ended.
    made.push_back(*result);
    return *result;
}

// Each call takes a new buffer from the pool, so cabling a port twice leaves the first buffer
// allocated but no longer read by the node. The pool must have one free.
uint64_t NodeBench::cable(graph::Node& node, uint8_t port) {
    const uint64_t index = *pool().allocateBuffer(node.inputs[port].kind);
    node.inputs[port].buffer_index = index;
    node.inputs[port].connection_count = 1;
    return index;
}

// Reads the output as audio, so the port must be an audio output. The result holds blocks * 256
// samples, for example 1,024 for 4 blocks.
std::vector<float> NodeBench::run(graph::Node& node, int blocks, uint8_t port, bool right) {
    std::vector<float> out;
    out.reserve(size_t(blocks) * block);
    const graph::FlushSubnormals flush_subnormals;
    for (int b = 0; b < blocks; ++b) {
        node.process(node);
        const graph::AudioBuffer buffer = pool().audio(node.outputs[port].buffer_index);
        const float* channel = right ? buffer.right : buffer.left;
        out.insert(out.end(), channel, channel + block);
    }
    return out;
}

void fillBlock(float* buffer, float value) {
    for (uint64_t i = 0; i < NodeBench::block; ++i) buffer[i] = value;
}

// The closure ignores the frame index and steps its own state on each call, so a signal passed to
// several runs goes on where it stopped, while a copy repeats from the state it was copied with.
// The unsigned product wraps at 32 bits and is read as signed to centre it on zero: seed 0 with
// amplitude 1 starts at 1013904223 / 2147483648, about 0.472.
Signal whiteNoise(uint32_t seed, float amplitude) {
    return [state = seed, amplitude](uint64_t) mutable {
        state = state * 1664525u + 1013904223u;
        return amplitude * float(int32_t(state)) / 2147483648.0f;
    };
}

SignalRig::SignalRig(graph::NodeType type, uint8_t port, uint32_t seed, float rate, uint64_t block_length,
                     bool cabled_in)
    : bench(rate, seed), cabled(cabled_in), frames_per_block(block_length) {
    if (block_length != NodeBench::block) {
        // The pool is resized before the node is made and cabled, so both work with the new block
        // length from the start.
        EXPECT_TRUE(bench.pool().resizeBlockLength(block_length).has_value());
    }
    node = bench.make(type);
    if (cabled) in_index = bench.cable(node, port);
}

void SignalRig::step(const Signal& signal) {
    const graph::AudioBuffer in = bench.pool().audio(in_index);
    for (uint64_t f = 0; f < frames_per_block; ++f) {
        // An uncabled rig never calls the signal, so a stateful one such as whiteNoise doesn't
        // advance.
        const float x = cabled ? signal(clock + f) : 0.0f;
        if (cabled) in.left[f] = in.right[f] = x;
        input.push_back(x);
    }
    node.process(node);
    const graph::AudioBuffer out = bench.pool().audio(node.outputs[0].buffer_index);
    left.insert(left.end(), out.left, out.left + frames_per_block);
    right.insert(right.end(), out.right, out.right + frames_per_block);
    clock += frames_per_block;
}

// Rounds up to whole blocks: 1,000 frames at 256 a block run 4 blocks, or 1,024 frames.
void SignalRig::runFrames(uint64_t frames, const Signal& signal) {
    for (uint64_t done = 0; done < frames; done += frames_per_block) step(signal);
}

// The caller keeps the generator state between calls, so successive blocks and inputs draw
// different stretches of one repeatable sequence.
void fillNoise(graph::SignalDataPool& pool, graph::SignalKind kind, uint64_t index, uint32_t& state) {
    auto unit = [&] {
        state = graph::nodes::random::xorshift32(state);
        // The top 24 bits fit a float exactly and span 0 to just under 2 before the shift:
        // 12582912 gives 1.5 - 1 = 0.5.
        return float(state >> 8) / 8388608.0f - 1.0f;
    };
    for (uint64_t f = 0; f < NodeBench::block; ++f) {
        switch (kind) {
            case graph::SignalKind::Audio: {
                const graph::AudioBuffer a = pool.audio(index);
                a.left[f] = unit();
                a.right[f] = unit();
                break;
            }
            case graph::SignalKind::Control: pool.control(index)[f] = unit(); break;
            case graph::SignalKind::Gate: pool.gate(index)[f] = unit() < 0.0f ? 1 : 0; break;
            // The cast cuts towards zero, giving -128 to 127.
            case graph::SignalKind::Integer: pool.integer(index)[f] = int16_t(unit() * 128.0f); break;
            default: break;
        }
    }
    if (kind == graph::SignalKind::Note) {
        // Up to four random note-ons and note-offs a block, in frame order.
        graph::NoteBuffer& notes = pool.note(index);
        notes.count = 0;
        notes.dropped = 0;
        // Scales to [0, 5) and cuts to 0 to 4 events; a draw of 0.3 gives 3.25, so 3.
        const int events = int((unit() + 1.0f) * 2.5f);
        uint16_t frame = 0;
        for (int e = 0; e < events; ++e) {
            // Each event lies 0 to 119 frames after the last, held to the block's final frame.
            // From frame 200 a draw of 0.5 adds 90 and is held at 255, so several events can share
            // a frame.
            frame = uint16_t(std::min<float>(frame + (unit() + 1.0f) * 60.0f, NodeBench::block - 1));
            // Braced initialisers are evaluated left to right, which fixes the order of the draws.
            // Pitch covers 0 to 127 and velocity 1 to 126; zero is avoided because MIDI reads a
            // note-on of velocity 0 as a note-off.
            notes.push(graph::NoteEvent{.frame = frame,
                                        .kind = unit() < 0.0f ? graph::note_on : graph::note_off,
                                        .pitch = uint8_t((unit() + 1.0f) * 63.9f),
                                        .velocity = uint8_t(1 + (unit() + 1.0f) * 63.0f),
                                        .channel = 1});
        }
    }
}

// The bound ports index arrays of eight, so they must be below 8 and name outputs the node has.
void expectBoundedUnderNoise(graph::NodeType type, std::span<const OutputBound> bounds, const NoiseCheck& check) {
    for (const float sample_rate : {22050.0f, 44100.0f, 96000.0f}) {
        SCOPED_TRACE(std::string(graph::getNodeDisplayName(type)) + " at " + std::to_string(int(sample_rate)) + " Hz");
        NodeBench bench(sample_rate, 0x5eed1234u);
        graph::Node node = bench.make(type);
        ASSERT_NE(node.process, nullptr);
        if (check.prepare) check.prepare(node);
        std::vector<std::pair<graph::SignalKind, uint64_t>> inputs;
        for (uint8_t i = 0; i < node.inputs.size(); ++i) {
            inputs.emplace_back(node.inputs[i].signalKind(), bench.cable(node, i));
        }
        graph::RandomizePrng prng;
        prng.seed(77);
        uint32_t noise = 0x9e3779b9u;
        // Part blocks are dropped: 60 uncapped seconds at 44,100 Hz make 10,335 blocks.
        const auto blocks = uint64_t(renderSeconds(check.seconds) * sample_rate / double(NodeBench::block));
        const auto redraw_blocks =
            check.redraw_seconds > 0 ? uint64_t(check.redraw_seconds * sample_rate / double(NodeBench::block)) : 0;
        float lowest[8], highest[8];
        std::fill(std::begin(lowest), std::end(lowest), INFINITY);
        std::fill(std::begin(highest), std::end(highest), -INFINITY);
        for (uint64_t b = 0; b < blocks; ++b) {
            // Block 0 counts as a redraw, so the parameters set by prepare are randomised before
            // the first process call when redrawing is on. An interval shorter than one block
            // comes to 0 and turns it off.
            if (redraw_blocks && b % redraw_blocks == 0) graph::randomizeParameters(node, prng);
            for (const auto& [kind, index] : inputs) fillNoise(bench.pool(), kind, index, noise);
            node.process(node);
            for (uint8_t o = 0; o < node.outputs.size() && o < 8; ++o) {
                const graph::SignalKind kind = node.outputs[o].signalKind();
                for (int channel = 0; channel < (kind == graph::SignalKind::Audio ? 2 : 1); ++channel) {
                    const float* samples = kind == graph::SignalKind::Audio
                                               ? (channel == 0 ? bench.pool().audio(node.outputs[o].buffer_index).left
                                                               : bench.pool().audio(node.outputs[o].buffer_index).right)
                                               : bench.pool().control(node.outputs[o].buffer_index);
                    for (uint64_t f = 0; f < NodeBench::block; ++f) {
                        const float v = samples[f];
                        // Checked before the ranges are updated, since fmin and fmax pass over a
                        // NaN and would hide it. The return also skips the remaining sample rates.
                        if (!std::isfinite(v)) {
                            ADD_FAILURE() << "output " << int(o) << " not finite at block " << b << " frame " << f;
                            return;
                        }
                        lowest[o] = std::fmin(lowest[o], v);
                        highest[o] = std::fmax(highest[o], v);
                    }
                }
            }
        }
        // Bounds are compared once per rate, over the extremes of the whole run and of both
        // channels.
        for (const OutputBound& bound : bounds) {
            EXPECT_GE(lowest[bound.port], bound.low) << "output " << int(bound.port);
            EXPECT_LE(highest[bound.port], bound.high) << "output " << int(bound.port);
            std::printf("%s at %d Hz, output %d: [%g, %g]\n", std::string(graph::getNodeDisplayName(type)).c_str(),
                        int(sample_rate), int(bound.port), lowest[bound.port], highest[bound.port]);
        }
    }
}

}  // namespace test_support

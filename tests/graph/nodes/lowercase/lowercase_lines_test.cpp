// What the ambient types on delay lines and recording loops share: their long buffers
// come from the node's reserved ones (an init on the audio thread without them fails with
// OutOfBuffers and takes nothing), go back through the deferred-free ring, a NaN or Inf at
// the input counts as silence, so nothing non-finite reaches a line, a filter or Out, and
// a loop that shrinks with the sample rate keeps every position inside it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>

#include "graph/core/long_buffer_sizes.h"
#include "graph/core/pools.h"
#include "graph/nodes/lowercase/cybernet.h"
#include "graph/nodes/lowercase/organic_delay.h"
#include "graph/nodes/lowercase/phase_garden.h"
#include "graph/nodes/lowercase/schall.h"
#include "graph/nodes/lowercase/tape_nagra.h"
#include "graph/nodes/lowercase/tape_rewind.h"
#include "graph/nodes/lowercase/tavrin.h"
#include "support/node_bench.h"
#include "support/pool_fixture.h"

namespace graph::nodes::lowercase {
namespace {

// A type in this list needs its audio input at index 0, since the test that feeds bad samples
// cables that one.
constexpr NodeType line_types[] = {NodeType::OrganicDelay, NodeType::TapeNagra,   NodeType::Cybernet,
                                   NodeType::TapeRewind,   NodeType::PhaseGarden, NodeType::Schall};
// With Tavrin, whose reverb lines take its buffer but which has no audio input.
constexpr NodeType buffer_types[] = {NodeType::OrganicDelay, NodeType::TapeNagra,   NodeType::Cybernet, NodeType::TapeRewind,
                                     NodeType::PhaseGarden,  NodeType::Schall,      NodeType::Tavrin};

// Every float of the node's lines, for the checks below.
std::vector<std::span<const float>> linesOf(const Node& node) {
    // The spans point into the node's own buffers, so they may be used only while the node holds
    // them. A type added to the lists above needs a case here, as the default reads the data as
    // Cybernet's State.
    switch (node.nodeType()) {
        case NodeType::OrganicDelay: {
            const auto& s = node.data<organic_delay::State>();
            return {{s.left.buffer, s.left.used_length}, {s.right.buffer, s.right.used_length}};
        }
        case NodeType::TapeNagra: {
            const auto& s = node.data<tape_nagra::State>();
            return {{s.channels[0].line.buffer, s.channels[0].line.used_length},
                    {s.channels[1].line.buffer, s.channels[1].line.used_length}};
        }
        case NodeType::TapeRewind: {
            const auto& s = node.data<tape_rewind::State>();
            return {{s.left.buffer, s.left.buffer_length}, {s.right.buffer, s.right.buffer_length}};
        }
        case NodeType::PhaseGarden: {
            const auto& s = node.data<phase_garden::State>();
            return {{s.line.samples, s.line.length}};
        }
        case NodeType::Schall: {
            const auto& s = node.data<schall::State>();
            return {{s.line.samples, s.line.length}};
        }
        case NodeType::Tavrin: {
            const auto& s = node.data<tavrin::State>();
            return {{s.buffer.samples, s.buffer.length}};
        }
        default: {
            const auto& s = node.data<cybernet::State>();
            return {{s.buffer.samples, s.buffer.length}};
        }
    }
}

TEST(LowercaseLines, BuffersComeFromTheReservedOnesAndGoBackThroughTheRing) {
    for (const NodeType type : buffer_types) {
        SCOPED_TRACE(int(type));
        const std::span<const uint64_t> sizes = longBufferSizes(type);
        test_support::PoolFixture fixture;
        fixture.pool.setCurrentNodeId(1);
        // On the audio thread, with nothing reserved: refused, nothing taken.
        fixture.pool.setOnAudioThread(true);
        // The flag makes the pool treat this test's thread as the audio thread. The id set on the
        // pool is the one passed to init, here and for the second node.
        auto refused = Node::init(1, type, fixture.arena(), fixture.pool);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), Error::OutOfBuffers);
        // Checked besides the error: an init that took some buffers before failing would have to
        // give them back, and they would be counted here.
        EXPECT_EQ(fixture.pool.pendingLongBufferFrees(), 0u);
        // With its buffers reserved, as the Graph does when it reserves the id.
        fixture.pool.setOnAudioThread(false);
        ASSERT_EQ(fixture.pool.preallocateLongBuffers(2, sizes.data(), sizes.size()), sizes.size());
        // Noted before init, so that the line's address can be compared with it afterwards. An
        // equal address shows that the node uses the reserved memory itself and not other memory
        // of the same size.
        const float* reserved = fixture.pool.longBufferSlots(2).buffers[0].samples;
        fixture.pool.setCurrentNodeId(2);
        fixture.pool.setOnAudioThread(true);
        auto made = Node::init(2, type, fixture.arena(), fixture.pool);
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(linesOf(*made).front().data(), reserved);
        // The audio thread flag is still on, so the buffers wait in the ring and can be counted.
        // The count covers all of the type's buffers, while the address check above looks at the
        // first line only.
        made->deinit(*made);
        EXPECT_EQ(fixture.pool.pendingLongBufferFrees(), sizes.size());
        fixture.pool.setOnAudioThread(false);
    }
}

TEST(LowercaseLines, ANonFiniteInputSampleCountsAsSilence) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const NodeType type : line_types) {
        SCOPED_TRACE(int(type));
        test_support::NodeBench bench;
        Node node = bench.make(type);
        // Fetched once and rewritten before each block: the samples are reached through pointers,
        // so what is written here is what the node reads.
        const AudioBuffer in = bench.pool().audio(bench.cable(node, 0));
        for (int b = 0; b < 400; ++b) {
            for (uint64_t f = 0; f < test_support::NodeBench::block; ++f) {
                // Every 37th frame is bad, and adding b changes which value it gets: frame 0 is
                // NaN in block 0, infinity in block 1 and minus infinity in block 2. The right
                // channel copies it and is also bad at multiples of 41, so at frame 41 a bad right
                // sample meets a finite left one.
                const float x = f % 37 == 0 ? bad[(b + f) % 3] : 0.5f * std::sin(0.01f * float(f));
                in.left[f] = x;
                in.right[f] = f % 41 == 0 ? bad[f % 3] : x;
            }
            node.process(node);
            for (uint8_t o = 0; o < node.outputs.size(); ++o) {
                const bool audio = node.outputs[o].signalKind() == SignalKind::Audio;
                // Both pointers are fetched for each output, but only the one that matches its
                // signal kind is read.
                const AudioBuffer out = bench.pool().audio(node.outputs[o].buffer_index);
                const float* control = bench.pool().control(node.outputs[o].buffer_index);
                for (uint64_t f = 0; f < test_support::NodeBench::block; ++f) {
                    ASSERT_TRUE(std::isfinite(audio ? out.left[f] : control[f])) << "block " << b << " frame " << f;
                    ASSERT_TRUE(!audio || std::isfinite(out.right[f]));
                }
            }
        }
        // The lines are checked as well as the outputs, because a bad value stored in one may not
        // have been read out yet.
        for (const std::span<const float> line : linesOf(node)) {
            for (const float v : line) ASSERT_TRUE(std::isfinite(v));
        }
    }
}

// The loop of a recording type and what its node keeps inside it.
struct LoopView {
    // Points into the node, so it shows the loop as it is now, while the positions are copies from
    // the moment of the call. After a block has run, the view has to be taken again.
    const lc_loop::Loop* loop;
    std::vector<double> positions;  // every stored position that indexes the loop
};
LoopView loopOf(const Node& node) {
    switch (node.nodeType()) {
        case NodeType::TapeRewind: {
            const auto& s = node.data<tape_rewind::State>();
            // No positions here: this type's offset is held against the loop's count instead, in a
            // separate check in the test.
            return {&s.loop, {}};
        }
        case NodeType::PhaseGarden: {
            const auto& s = node.data<phase_garden::State>();
            return {&s.loop, {double(s.anchor)}};
        }
        default: {
            const auto& s = node.data<schall::State>();
            std::vector<double> positions;
            for (const schall::Grain& g : s.grains) {
                // Inactive grains keep stale positions, and those with another source don't index
                // this loop, so neither belongs in the list.
                if (g.active && g.kind == schall::source_input) positions.push_back(g.position);
            }
            return {&s.loop, positions};
        }
    }
}

TEST(LowercaseLines, ALoopThatShrinksWithTheSampleRateKeepsEveryPositionInside) {
    for (const NodeType type : {NodeType::TapeRewind, NodeType::PhaseGarden, NodeType::Schall}) {
        SCOPED_TRACE(int(type));
        test_support::NodeBench bench(96000.0f, 8u);
        Node node = bench.make(type);
        const AudioBuffer in = bench.pool().audio(bench.cable(node, 0));
        uint32_t noise = 99;
        auto block = [&] {
            for (uint64_t f = 0; f < test_support::NodeBench::block; ++f) {
                // Unsigned arithmetic wraps by definition, and the fixed seed gives each type the
                // same noise on each run. Read as signed and divided by 2^31 it lies between -1
                // and 1, so the samples lie between -0.5 and 0.5.
                noise = noise * 1664525u + 1013904223u;
                in.left[f] = in.right[f] = 0.5f * float(int32_t(noise)) / 2147483648.0f;
            }
            node.process(node);
        };
        if (type == NodeType::TapeRewind) node.data<tape_rewind::State>().data.inertia.value = 0.05f;
        if (type == NodeType::Schall) node.data<schall::State>().data.density.value = 600;
        // Most of a loop at 96 kHz, the last stretch frozen or rewinding.
        for (int b = 0; b < 2600; ++b) block();
        if (type == NodeType::PhaseGarden) node.data<phase_garden::State>().data.freeze.value = 1;
        if (type == NodeType::TapeRewind) node.data<tape_rewind::State>().data.rewind.value = 1;
        for (int b = 0; b < 40; ++b) block();
        // Kept as a number, since the loop it is read from changes in the next block.
        const uint64_t before = loopOf(node).loop->length;
        engine_sample_rate.store(22050.0f);
        // The new rate is taken up while the node processes, so one block has to run before the
        // loop is looked at. At 22050 / 96000, about 0.23 of the old rate, a position halfway
        // through the old loop would lie beyond the end of one shortened in proportion.
        block();
        const LoopView view = loopOf(node);
        // Without a real shrink the checks below would prove nothing, so this comes first. The
        // write index must be strictly below the length, while the count may equal it when the
        // loop is full.
        EXPECT_LT(view.loop->length, before);
        EXPECT_LT(view.loop->write, view.loop->length);
        EXPECT_LE(view.loop->count, view.loop->length);
        for (const double p : view.positions) {
            EXPECT_GE(p, 0.0);
            EXPECT_LT(p, double(view.loop->length));
        }
        if (type == NodeType::TapeRewind) {
            EXPECT_LE(node.data<tape_rewind::State>().offset, double(view.loop->count));
        }
        // Goes on at the new rate, so that reading and writing in the shortened loop are exercised
        // too and not just its state right after the change.
        for (int b = 0; b < 400; ++b) {
            block();
            const AudioBuffer out = bench.pool().audio(node.outputs[0].buffer_index);
            for (uint64_t f = 0; f < test_support::NodeBench::block; ++f) {
                ASSERT_TRUE(std::isfinite(out.left[f]) && std::isfinite(out.right[f]));
            }
        }
    }
}

}  // namespace
}  // namespace graph::nodes::lowercase

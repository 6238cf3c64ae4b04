#pragma once
// One eight-voice synthesizer on a small pool with a Notes cable a test fills, driven
// block by block.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/core/node.h"
#include "graph/signals/note.h"
#include "support/pool_fixture.h"

namespace test_support {

struct SynthRig {
    PoolFixture fixture{64, 256};
    graph::Node node;
    graph::NoteBuffer* notes = nullptr;

    explicit SynthRig(graph::NodeInitFn init) {
        auto made = graph::Node::initWith(1, init, fixture.arena(), fixture.pool);
        EXPECT_TRUE(made.has_value());
        if (made) node = *made;
        const uint64_t index = *fixture.pool.allocateBuffer(graph::SignalKind::Note);
        node.inputs[0].buffer_index = index;
        node.inputs[0].connection_count = 1;
        notes = &fixture.pool.note(index);
    }

    void note(uint8_t kind, uint8_t pitch, uint8_t velocity = 127, uint16_t frame = 0) {
        notes->push(graph::NoteEvent{.frame = frame, .kind = kind, .pitch = pitch, .velocity = velocity, .channel = 0});
    }
    graph::AudioBuffer out() { return fixture.pool.audio(node.outputs[0].buffer_index); }
    // Runs blocks with the notes pushed since the last one.
    void blocks(int count = 1) {
        for (int b = 0; b < count; ++b) {
            node.process(node);
            notes->count = 0;
        }
    }
    // The left channel of `count` blocks.
    std::vector<float> left(int count) {
        std::vector<float> v;
        for (int b = 0; b < count; ++b) {
            blocks();
            v.insert(v.end(), out().left, out().left + graph::blockLength());
        }
        return v;
    }
};

}  // namespace test_support

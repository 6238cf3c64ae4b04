// Mute and the rectifier.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "graph/nodes/utilities/mute.h"
#include "graph/nodes/utilities/rectifier.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::utilities {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

// Runs the mute and rectifier nodes in tiny graphs and checks their output frame by frame. A Chain
// wires a source, the node under test and a sink of one signal kind; a test writes into the
// source's output buffer, processes the node alone and reads the node's own output buffer.
// Settings go straight into the node's data or come in through JSON. Buffer indexes are looked up
// on each access, so they follow the graph when its cables change.
constexpr uint64_t block = 256;

// Source -> node -> sink, all of `kind`.
struct Chain {
    AudioNodeHarness h;
    // Handles into the harness's graph, not pointers; h.node() turns one into its node.
    uint16_t src, node, sink;
    // The output is cabled to the sink in both forms, so a chain without an input cable differs on
    // the input side alone.
    Chain(NodeType type, K kind, bool cable_input = true) {
        src = h.source(kind);
        node = h.addReal(type);
        sink = h.add({kind}, {});
        h.connect(node, 0, sink, 0);
        if (cable_input) h.connect(src, 0, node, 0);
    }
    SignalDataPool& pool() { return h.graph.pool(); }
    uint64_t in() { return h.node(src).outputs[0].buffer_index; }
    uint64_t out() { return h.node(node).outputs[0].buffer_index; }
};

// The sine repeats every 64 frames, which puts four full periods into the block and covers both
// signs. On audio the right channel gets the negated left one, so swapped channels show up in the
// modes that treat signs differently: 0.5 on the left gives 0.5 in mode 1, and -0.5 on the right
// gives 0.
TEST(Rectifier, ModesReshapeASineOnAudioAndControl) {
    struct Case {
        int32_t mode;
        float (*expected)(float);
    };
    // For an input of -0.5 the four rows give 0.5, 0, 0.25 and 0.25.
    const Case cases[] = {
        {0, [](float x) { return std::fabs(x); }},
        {1, [](float x) { return x < 0 ? 0.0f : x; }},
        {2, [](float x) { return (x + 1) * 0.5f; }},
        {7, [](float x) { return (x + 1) * 0.5f; }},  // any other value maps like Uni
    };
    for (K kind : {K::Audio, K::Control}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << ", mode " << c.mode);
            Chain chain(NodeType::RectifierFW, kind);
            chain.h.node(chain.node).data<rectifier::Data>().mode = rectifier::RectifierMode(c.mode);
            auto sine = [](uint64_t f) { return std::sin(6.2831853f * float(f) / 64.0f); };
            for (uint64_t f = 0; f < block; ++f) {
                if (kind == K::Audio) {
                    chain.pool().audio(chain.in()).left[f] = sine(f);
                    chain.pool().audio(chain.in()).right[f] = -sine(f);
                } else {
                    chain.pool().control(chain.in())[f] = sine(f);
                }
            }
            chain.h.process(chain.node);
            for (uint64_t f = 0; f < block; ++f) {
                if (kind == K::Audio) {
                    // The comparison is exact, so it holds only while the node rounds just like
                    // the table's formula.
                    ASSERT_EQ(chain.pool().audio(chain.out()).left[f], c.expected(sine(f))) << f;
                    ASSERT_EQ(chain.pool().audio(chain.out()).right[f], c.expected(-sine(f))) << f;
                } else {
                    ASSERT_EQ(chain.pool().control(chain.out())[f], c.expected(sine(f))) << f;
                }
            }
        }
    }
}

// Without a cable the result is what mode 2 gives for an input of 0: (0 + 1) * 0.5 = 0.5. The mode
// is saved by name, and restoring a name that is not a mode returns false.
TEST(Rectifier, UniWithoutAnInputGivesAHalfAndModesSaveByName) {
    Chain chain(NodeType::RectifierFW, K::Control, false);
    Node& node = chain.h.node(chain.node);
    ASSERT_TRUE(test_support::restoreJson(node, R"({"RectifierFW":{"mode":"Uni"}})"));
    chain.h.process(chain.node);
    for (uint64_t f = 0; f < block; ++f) ASSERT_EQ(chain.pool().control(chain.out())[f], 0.5f);
    EXPECT_EQ(test_support::savedJson(node), R"({"RectifierFW":{"mode":"Uni"}})");
    EXPECT_FALSE(test_support::restoreJson(node, R"({"RectifierFW":{"mode":"Sideways"}})"));
}

// Fills the input with a non-zero value on every frame and reads frame f of the output.
void fillInput(Chain& c, K kind) {
    for (uint64_t f = 0; f < block; ++f) {
        switch (kind) {
            case K::Audio:
                c.pool().audio(c.in()).left[f] = 0.5f;
                c.pool().audio(c.in()).right[f] = -0.5f;
                break;
            case K::Control: c.pool().control(c.in())[f] = 0.5f; break;
            case K::Gate: c.pool().gate(c.in())[f] = 1; break;
            default: c.pool().integer(c.in())[f] = 9; break;
        }
    }
}
// True if anything got through on frame f. It relies on fillInput having put a non-zero value on
// every frame, so that a zero can only mean silence.
bool passes(Chain& c, K kind, uint64_t f) {
    switch (kind) {
        case K::Audio: {
            const AudioBuffer b = c.pool().audio(c.out());
            // Both channels must be silent or sounding together, which makes the left one enough
            // for the result.
            EXPECT_EQ(b.left[f] == 0.0f, b.right[f] == 0.0f);
            return b.left[f] != 0.0f;
        }
        case K::Control: return c.pool().control(c.out())[f] != 0.0f;
        case K::Gate: return c.pool().gate(c.out())[f] != 0;
        default: return c.pool().integer(c.out())[f] != 0;
    }
}

// Each row runs for every kind and processes the node twice. With the toggle off, the first run
// leaves the signal in the output, so silence after the second run shows that the node wrote zeros
// and did not just leave its buffer alone.
TEST(Mute, ToggleOrGateSilencesEveryKindToTheFrame) {
    struct Case {
        const char* name;
        bool state;
        int gate;           // -1: no cable; else the frame where the gate falls (high before it)
        bool input = true;  // cable on "In"
    };
    const Case cases[] = {
        {"off passes", false, -1},
        {"on silences", true, -1},
        {"gate high for the first half", false, 128},
        {"a low gate passes although the toggle is on", true, 0},
        {"no input: silence", false, -1, false},
    };
    for (K kind : {K::Audio, K::Control, K::Gate, K::Integer}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", kind " << int(kind));
            Chain chain(NodeType::Mute, kind);
            Node& node = chain.h.node(chain.node);
            node.data<mute::Data>().state.value = c.state;
            fillInput(chain, kind);
            chain.h.process(chain.node);  // the output holds the signal now
            if (!c.input) {
                ASSERT_TRUE(chain.h.graph.disconnectPorts(chain.src, 0, chain.node, mute::input_in));
            }
            if (c.gate >= 0) {
                const uint16_t gate = chain.h.source(K::Gate);
                chain.h.connect(gate, 0, chain.node, mute::input_state_mod);
                uint8_t* g = chain.pool().gate(chain.h.node(gate).outputs[0].buffer_index);
                // Clears the block first, then raises the start of it; the other order would wipe
                // the high part. With 128, frames 0 to 127 are high and 128 to 255 low; with 0 the
                // second call writes nothing.
                std::memset(g, 0, block);
                std::memset(g, 1, uint64_t(c.gate));
            }
            chain.h.process(chain.node);
            for (uint64_t f = 0; f < block; ++f) {
                // A connected gate replaces the toggle and is not combined with it: with the
                // toggle on and the gate at 0, f < 0 is false on every frame and the signal
                // passes.
                const bool muted = !c.input || (c.gate >= 0 ? f < uint64_t(c.gate) : c.state);
                ASSERT_EQ(passes(chain, kind, f), !muted) << "frame " << f;
            }
        }
    }
}

TEST(Mute, StateIsSavedAsABoolean) {
    Chain chain(NodeType::Mute, K::Audio);
    Node& node = chain.h.node(chain.node);
    ASSERT_TRUE(test_support::restoreJson(node, R"({"Mute":{"state":true}})"));
    EXPECT_EQ(node.data<mute::Data>().state.value, 1);
    EXPECT_EQ(test_support::savedJson(node), R"({"Mute":{"state":true}})");
}

}  // namespace
}  // namespace graph::nodes::utilities

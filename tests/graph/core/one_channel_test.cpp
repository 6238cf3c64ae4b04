// A signal whose two channels are the same travels as one channel. Whatever takes that
// path, every output must hold the bits it holds with the path off, and an output marked
// one-channel must be one whose channels are the same with the path off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/allocators.h"
#include "graph/core/pools.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/nodes/user_controls/user_controls.h"
#include "graph/saved/node_data.h"
#include "json/reader.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "peer_workloads.h"
#include "support/render.h"

namespace {

using graph::AudioBuffer;
using graph::Node;
using graph::NodeType;
using graph::SignalKind;
using test_support::PatchRenderer;

// The first frame where two renders differ in their bits, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return long(i);
    }
    return -1;
}

// Whether the buffer feeding the first Audio Out is marked one-channel now.
bool audioOutReadsOneChannel(PatchRenderer& renderer) {
    graph::Graph& g = renderer.graph();
    for (uint16_t id = 1; id < 6000; ++id) {
        const Node* node = g.findNode(id);
        if (!node || node->nodeType() != NodeType::AudioOutput) continue;
        return graph::SignalDataPool::isOneChannel(g.pool().audio(node->inputs[0].buffer_index));
    }
    return false;
}

struct WorkloadRender {
    std::vector<float> samples;
    bool one_channel_at_out = false;
};

WorkloadRender renderWorkload(const char* name, bool one_channel, int blocks) {
    test_support::RenderSettings settings;
    settings.config = bench::peer::configFor(name);
    settings.config.open_midi = false;
    PatchRenderer renderer(settings);
    WorkloadRender r;
    if (!renderer.ready() || !bench::peer::build(name, renderer)) return r;
    renderer.graph().pool().setOneChannelEnabled(one_channel);
    r.samples.resize(size_t(blocks) * renderer.blockLength() * 2);
    for (int b = 0; b < blocks; ++b) renderer.renderBlock(r.samples.data() + size_t(b) * renderer.blockLength() * 2);
    r.one_channel_at_out = audioOutReadsOneChannel(renderer);
    return r;
}

TEST(OneChannel, EveryRenderWorkloadGivesTheSameBitsWithThePathOnAndOff) {
    struct Case {
        const char* name;
        bool one_channel_at_out;  // with the path on
    };
    // W3 pans each half to one side and ends in a stereo Reverb, W4pan has a balance near
    // its end: two channels there.
    const Case cases[] = {{"W0", true}, {"W1", true}, {"W2", true}, {"W3", false}, {"W4", true}, {"W4pan", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WorkloadRender on = renderWorkload(c.name, true, 80);
        const WorkloadRender off = renderWorkload(c.name, false, 80);
        ASSERT_FALSE(off.samples.empty());
        EXPECT_EQ(firstDifference(on.samples, off.samples), -1);
        EXPECT_EQ(on.one_channel_at_out, c.one_channel_at_out);
        EXPECT_FALSE(off.one_channel_at_out);
    }
}

// --- One patch per node type --------------------------------------------------------
// Every audio input is fed by a source that changes every six blocks between a marked
// one-channel sine, two different channels, the one-channel sine again and two equal
// channels left unmarked; gate inputs get pulses and note inputs a note now and then, so
// instruments sound. Inputs of any kind get audio where they take it, so the nodes that
// carry whatever they are given carry audio. Every audio output of the node is
// compared, both channels.

constexpr int phase_blocks = 6;
constexpr int type_blocks = 8 * phase_blocks;

struct FeedState {
    SignalKind kind = SignalKind::Audio;
    uint64_t block = 0;
};

void feedProcess(Node& node) {
    FeedState& state = node.data<FeedState>();
    graph::SignalDataPool& pool = *node.pool;
    const uint64_t out = node.outputs[0].buffer_index;
    const uint64_t n = pool.blockLength();
    const uint64_t block = state.block++;
    switch (state.kind) {
        case SignalKind::Audio: {
            const int phase = int(block / phase_blocks) % 4;
            const bool marked = pool.markOneChannel(out, phase % 2 == 0);
            const AudioBuffer b = pool.audio(out);
            for (uint64_t f = 0; f < n; ++f) {
                const double t = double(block * n + f) * 0.021;
                b.left[f] = float(0.7 * std::sin(t));
                if (!marked) b.right[f] = phase == 1 ? float(0.5 * std::sin(1.7 * t) + 0.1) : b.left[f];
            }
            break;
        }
        case SignalKind::Gate: {
            uint8_t* g = pool.gate(out);
            for (uint64_t f = 0; f < n; ++f) g[f] = (block % 4 == 0 && f < n / 2) ? 1 : 0;
            break;
        }
        case SignalKind::Note: {
            graph::NoteBuffer& notes = pool.note(out);
            notes.count = 0;
            notes.dropped = 0;
            const uint8_t pitch = uint8_t(48 + (block / 8) % 12);
            if (block % 8 == 0) notes.push({.frame = 3, .kind = graph::note_on, .pitch = pitch, .velocity = 100});
            if (block % 8 == 5) notes.push({.frame = 9, .kind = graph::note_off, .pitch = pitch, .velocity = 0});
            break;
        }
        default: break;
    }
}

SignalKind pending_feed_kind = SignalKind::Audio;

Result<Node> feedInit(uint16_t id, allocators::MemorySource& arena, graph::pools::SignalDataPool& pool) {
    Node node;
    auto outputs = graph::allocatePorts(arena, 1);
    if (!outputs) return std::unexpected(outputs.error());
    (*outputs)[0].kind = graph::kindByte(pending_feed_kind);
    (*outputs)[0].is_output = 1;
    auto state = graph::allocateState<FeedState>(arena);
    if (!state) return std::unexpected(state.error());
    (*state)->kind = pending_feed_kind;
    node.outputs = *outputs;
    node.state = *state;
    node.process = feedProcess;
    node.id = id;
    node.pool = &pool;
    node.type = graph::toIndex(NodeType::Empty);
    return node;
}

// Settings a type renders with where its defaults would not show its one-channel path:
// delays short enough, and reached without a glide, that the first blocks, one channel
// in both lines, come out of the right line within the render.
constexpr std::string_view type_records[] = {
    R"({"Delay":{"delay_time":0.01,"smoothing_factor":0}})",
    R"({"DelaySynced":{"division":"SixteenthTriplet","smoothing_factor":0}})",
    R"({"DelayLine":{"delay_time":0.01}})",
};

void applyTypeRecord(NodeType type, Node& node) {
    for (const std::string_view text : type_records) {
        allocators::ArenaMemorySource memory;
        json::Reader reader(text);
        auto data = graph::parseNodeData(reader, memory);
        ASSERT_TRUE(data.has_value()) << text;
        if (data->tag != type) continue;
        ASSERT_TRUE(graph::applyNodeData(node, *data)) << text;
    }
}

bool takesOrMakesAudio(const Node& node) {
    for (const std::span<graph::Port> ports : {node.inputs, node.outputs}) {
        for (const graph::Port& p : ports) {
            if (p.signalKind() == SignalKind::Audio) return true;
        }
    }
    return false;
}

struct TypeRender {
    bool made = false;
    bool audio = false;
    std::vector<float> samples;  // every audio output, left then right, block after block
    uint64_t marked_blocks = 0;  // blocks x outputs marked one-channel
};

TypeRender renderType(NodeType type, bool one_channel) {
    test_support::RenderSettings settings;
    settings.config.max_nodes = 64;
    settings.config.max_audio_buffers = settings.config.max_control_buffers = 300;
    settings.config.max_gate_buffers = settings.config.max_integer_buffers = 300;
    settings.config.max_note_buffers = settings.config.max_list_buffers = 100;
    PatchRenderer renderer(settings);
    TypeRender r;
    graph::nodes::random::shared_rng_state.seed(0x1234567u);  // both renders draw the same numbers
    const uint16_t id = renderer.ready() ? renderer.add(type) : 0;
    if (id == 0) return r;
    r.made = true;
    applyTypeRecord(type, renderer.node(id));
    const size_t inputs = renderer.node(id).inputs.size();
    for (size_t port = 0; port < inputs; ++port) {
        const SignalKind kind = renderer.node(id).inputs[port].signalKind();
        const bool generic = kind == SignalKind::Generic;
        if (!generic && kind != SignalKind::Audio && kind != SignalKind::Gate && kind != SignalKind::Note) continue;
        pending_feed_kind = generic ? SignalKind::Audio : kind;
        const uint16_t feed = renderer.addWith(NodeType::Empty, feedInit);
        const bool fed = feed != 0 && renderer.connect(feed, 0, id, uint8_t(port));
        if (!fed && !generic) ADD_FAILURE() << "cannot feed input " << port;
    }
    r.audio = takesOrMakesAudio(renderer.node(id));
    if (!r.audio) return r;
    const uint16_t out = renderer.add(NodeType::AudioOutput);
    // The first audio output to the device; the others to an Audio Out each, so that
    // nodes which write only connected outputs write them all.
    bool first_output = true;
    for (size_t port = 0; port < renderer.node(id).outputs.size(); ++port) {
        if (renderer.node(id).outputs[port].signalKind() != SignalKind::Audio) continue;
        renderer.connect(id, uint8_t(port), first_output ? out : renderer.add(NodeType::AudioOutput), 0);
        first_output = false;
    }
    renderer.graph().pool().setOneChannelEnabled(one_channel);
    std::vector<float> device(renderer.blockLength() * 2);
    const uint64_t n = renderer.blockLength();
    for (int block = 0; block < type_blocks; ++block) {
        renderer.renderBlock(device.data());
        r.samples.insert(r.samples.end(), device.begin(), device.end());
        const Node& node = renderer.node(id);
        for (const graph::Port& p : node.outputs) {
            if (p.signalKind() != SignalKind::Audio) continue;
            const AudioBuffer b = renderer.graph().pool().audio(p.buffer_index);
            r.samples.insert(r.samples.end(), b.left, b.left + n);
            r.samples.insert(r.samples.end(), b.right, b.right + n);
            r.marked_blocks += graph::SignalDataPool::isOneChannel(b) ? 1 : 0;
        }
    }
    return r;
}

constexpr int type_shards = 4;

class OneChannelTypes : public ::testing::TestWithParam<int> {};

TEST_P(OneChannelTypes, EveryAudioNodeTypeGivesTheSameBitsWithThePathOnAndOff) {
    int position = 0;
    uint32_t covered = 0;
    for (uint16_t t = 0; t < graph::node_type_count; ++t) {
        const NodeType type = NodeType(t);
        if (!graph::isNodeTypeDefined(type) || type == NodeType::PluginNode) continue;
        if (position++ % type_shards != GetParam()) continue;
        const TypeRender on = renderType(type, true);
        if (!on.made || !on.audio) continue;
        const TypeRender off = renderType(type, false);
        ++covered;
        EXPECT_EQ(firstDifference(on.samples, off.samples), -1) << graph::nodeTypeTagName(type);
        EXPECT_EQ(off.marked_blocks, 0u) << graph::nodeTypeTagName(type);
    }
    EXPECT_GT(covered, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shards, OneChannelTypes, ::testing::Range(0, type_shards));

// The mark comes off when the writer says so, when the path is turned off and when the
// buffer changes hands: a writer that does not know the mark never finds it set.
TEST(OneChannel, TheMarkIsSetOnlyWhileTheWriterAsksAndThePathIsOn) {
    PatchRenderer renderer;
    ASSERT_TRUE(renderer.ready());
    graph::SignalDataPool& pool = renderer.graph().pool();
    auto taken = pool.allocateBuffer(graph::kindByte(SignalKind::Audio));
    ASSERT_TRUE(taken.has_value());
    const uint64_t index = *taken;
    const AudioBuffer own = pool.audio(index);

    EXPECT_TRUE(pool.markOneChannel(index, true));
    EXPECT_EQ(pool.audio(index).right, own.left);
    EXPECT_FALSE(pool.markOneChannel(index, false));
    EXPECT_EQ(pool.audio(index).right, own.right);

    EXPECT_TRUE(pool.markOneChannel(index, true));
    pool.setOneChannelEnabled(false);
    EXPECT_EQ(pool.audio(index).right, own.right);
    EXPECT_FALSE(pool.markOneChannel(index, true));
    pool.setOneChannelEnabled(true);

    EXPECT_FALSE(pool.markOneChannel(0, true)) << "the silence every unconnected input reads";
    EXPECT_TRUE(pool.markOneChannel(index, true));
    pool.freeBuffer(graph::kindByte(SignalKind::Audio), index);
    auto again = pool.allocateBuffer(graph::kindByte(SignalKind::Audio));
    ASSERT_EQ(again.value_or(0), index);
    EXPECT_FALSE(graph::SignalDataPool::isOneChannel(pool.audio(index)));
}

// The same holds for a control block marked as holding one value, and a Constant's
// marked block holds its value on every frame, also after the value moves.
TEST(OneChannel, AOneValueMarkIsHonestAndComesOffAsTheOneChannelMarkDoes) {
    PatchRenderer renderer;
    ASSERT_TRUE(renderer.ready());
    graph::SignalDataPool& pool = renderer.graph().pool();
    auto taken = pool.allocateBuffer(graph::kindByte(SignalKind::Control));
    ASSERT_TRUE(taken.has_value());
    const uint64_t index = *taken;
    EXPECT_FALSE(pool.holdsOneValue(index));
    EXPECT_TRUE(pool.markOneValue(index, true));
    EXPECT_TRUE(pool.holdsOneValue(index));
    EXPECT_FALSE(pool.markOneValue(index, false));
    EXPECT_TRUE(pool.markOneValue(index, true));
    pool.setOneChannelEnabled(false);
    EXPECT_FALSE(pool.holdsOneValue(index));
    EXPECT_FALSE(pool.markOneValue(index, true));
    pool.setOneChannelEnabled(true);
    EXPECT_FALSE(pool.markOneValue(0, true));
    EXPECT_TRUE(pool.markOneValue(index, true));
    pool.freeBuffer(graph::kindByte(SignalKind::Control), index);
    ASSERT_EQ(pool.allocateBuffer(graph::kindByte(SignalKind::Control)).value_or(0), index);
    EXPECT_FALSE(pool.holdsOneValue(index));

    const uint16_t constant = renderer.add(NodeType::ControlConstant);
    const uint16_t oscillator = renderer.add(NodeType::WaveformOsc);
    const uint16_t speaker = renderer.add(NodeType::AudioOutput);
    ASSERT_TRUE(constant != 0 && oscillator != 0 && speaker != 0);
    ASSERT_TRUE(renderer.connect(constant, 0, oscillator, 0) && renderer.connect(oscillator, 0, speaker, 0));
    const uint64_t out = renderer.node(constant).outputs[0].buffer_index;
    auto& value = renderer.node(constant).data<graph::nodes::user_controls::ControlConstantState>().value.value;
    std::vector<float> device(renderer.blockLength() * 2);
    renderer.renderBlock(device.data());  // the block that lays the patch out
    for (const float v : {0.25f, 0.25f, 0.75f, 0.0f, 0.0f}) {
        value = v;
        renderer.renderBlock(device.data());
        ASSERT_TRUE(pool.holdsOneValue(out));
        for (uint64_t f = 0; f < renderer.blockLength(); ++f) ASSERT_EQ(pool.control(out)[f], v) << f;
    }
}

}  // namespace

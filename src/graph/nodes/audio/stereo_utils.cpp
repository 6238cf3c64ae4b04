/*
 * Builds and runs four stateless audio nodes: two that join or split the channels of a stereo
 * signal and two that convert it to mid and side and back. registerNodes ties each node type to
 * its definition and init function. The init functions go through makeNode, which hands over the
 * port table and the process function. A process call then works on one block, finding its buffers
 * through the indices stored in the node's ports. The port numbers in the process functions are
 * places in the port tables, with inputs and outputs counted separately, so a table and its
 * process function have to change together.
 */
#include "graph/nodes/audio/stereo_utils.h"

#include <span>

#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio::stereo_utils {

namespace {

constexpr PortDef merge_ports[] = {
    inputPort("L", 1.0f, SignalKind::Audio, 6, true, true),
    inputPort("R", 2.0f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr PortDef split_ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("L", 1.0f, SignalKind::Audio, 6, true, true),
    outputPort("R", 2.0f, SignalKind::Audio),
};

// Mid is output 0 and Side is output 1, whatever their second arguments suggest; processMSEncode
// goes by the place in this table.
constexpr PortDef encode_ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Mid", 2.0f, SignalKind::Audio),
    outputPort("Side", 1.0f, SignalKind::Audio),
};

constexpr PortDef decode_ports[] = {
    inputPort("Mid", 1.0f, SignalKind::Audio),
    inputPort("Side", 2.0f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr uint64_t stereo_flags = node_flags::Audio | node_flags::Stereo;

// Uses the same port table that initStereoMerge passes on, so the definition and the built node
// agree on their ports. The other three definitions do the same.
constexpr NodeDef merge_definition{
    .name = "Stereo Merge",
    .description = "Takes left channel from input 1 and right channel from input 2, outputs stereo",
    .flags = stereo_flags,
    .ports = merge_ports,
    .width = 3.5f,
    .height = 2,
};

constexpr NodeDef split_definition{
    .name = "Stereo Split",
    .description = "Splits a stereo signal into two mono outputs (same signal on both channels)",
    .flags = stereo_flags,
    .ports = split_ports,
    .width = 3.5f,
    .height = 2,
};

constexpr NodeDef encode_definition{
    .name = "M/S Encode",
    .description = "Encodes a stereo signal into mid and side components. Mid = (L+R)/2, Side = (L-R)/2",
    .flags = stereo_flags,
    .ports = encode_ports,
    .width = 3,
    .height = 2,
};

constexpr NodeDef decode_definition{
    .name = "M/S Decode",
    .description = "Decodes mid and side signals back into stereo. L = Mid+Side, R = Mid-Side",
    .flags = stereo_flags,
    .ports = decode_ports,
    .width = 3,
    .height = 2,
};

// Common path of the four init functions. It allocates no state of its own, so a process function
// may rely on nothing but the node's ports and pool.
Result<Node> makeNode(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool,
                      std::span<const PortDef> ports, ProcessFn process, NodeType type) {
    return initStatelessNode(type, ports, process, id, arena, pool);
}

AudioBuffer inputBuffer(const Node& node, size_t port) { return node.pool->audio(node.inputs[port].buffer_index); }
AudioBuffer outputBuffer(const Node& node, size_t port) { return node.pool->audio(node.outputs[port].buffer_index); }
// An output that carries one signal on both channels, marked one-channel.
AudioBuffer oneChannelOutput(const Node& node, size_t port) {
    // The mark is set before the buffer view is taken, and callers then still fill both channels
    // with the same samples.
    node.pool->markOneChannel(node.outputs[port].buffer_index, true);
    return outputBuffer(node, port);
}

}  // namespace

Result<Node> initStereoMerge(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNode(id, arena, pool, merge_ports, processStereoMerge, NodeType::StereoMerge);
}
Result<Node> initStereoSplit(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNode(id, arena, pool, split_ports, processStereoSplit, NodeType::StereoSplit);
}
Result<Node> initMSEncode(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNode(id, arena, pool, encode_ports, processMSEncode, NodeType::MSEncode);
}
Result<Node> initMSDecode(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNode(id, arena, pool, decode_ports, processMSDecode, NodeType::MSDecode);
}

// Reads the left channel of the first input and the right channel of the second. The other two
// channels are ignored, so a true stereo signal at "L" loses its right side here.
void processStereoMerge(Node& node) {
    const uint64_t frames = node.pool->blockLength();
    const float* left = inputBuffer(node, 0).left;
    const float* right = inputBuffer(node, 1).right;
    const AudioBuffer out = outputBuffer(node, 0);
    for (uint64_t f = 0; f < frames; ++f) {
        out.left[f] = left[f];
        out.right[f] = right[f];
    }
}

void processStereoSplit(Node& node) {
    const uint64_t frames = node.pool->blockLength();
    const AudioBuffer in = inputBuffer(node, 0);
    const AudioBuffer left = oneChannelOutput(node, 0);
    const AudioBuffer right = oneChannelOutput(node, 1);
    for (uint64_t f = 0; f < frames; ++f) {
        // Each side goes to both channels of its output, which is what the one-channel mark
        // promises.
        left.left[f] = left.right[f] = in.left[f];
        right.left[f] = right.right[f] = in.right[f];
    }
}

void processMSEncode(Node& node) {
    const uint64_t frames = node.pool->blockLength();
    const AudioBuffer in = inputBuffer(node, 0);
    const AudioBuffer mid = oneChannelOutput(node, 0);
    const AudioBuffer side = oneChannelOutput(node, 1);
    for (uint64_t f = 0; f < frames; ++f) {
        // Halving here lets the decoder work without scaling: left 0.8 and right 0.2 give mid 0.5
        // and side 0.3, and decoding returns 0.5 + 0.3 = 0.8 and 0.5 - 0.3 = 0.2.
        const float m = (in.left[f] + in.right[f]) * 0.5f;
        const float s = (in.left[f] - in.right[f]) * 0.5f;
        mid.left[f] = mid.right[f] = m;
        side.left[f] = side.right[f] = s;
    }
}

void processMSDecode(Node& node) {
    const uint64_t frames = node.pool->blockLength();
    // The left channel alone is read from both inputs. Nothing is lost with the encoder's outputs,
    // which hold the same on both channels, but the right channel of a stereo source is ignored.
    const float* mid = inputBuffer(node, 0).left;
    const float* side = inputBuffer(node, 1).left;
    const AudioBuffer out = outputBuffer(node, 0);
    for (uint64_t f = 0; f < frames; ++f) {
        out.left[f] = mid[f] + side[f];
        out.right[f] = mid[f] - side[f];
    }
}

// The type is named here and again in the init function, so a row and its init function must use
// the same one.
void registerNodes(NodeTables& tables) {
    tables.add(NodeType::StereoMerge, merge_definition, initStereoMerge);
    tables.add(NodeType::StereoSplit, split_definition, initStereoSplit);
    tables.add(NodeType::MSEncode, encode_definition, initMSEncode);
    tables.add(NodeType::MSDecode, decode_definition, initMSDecode);
}

}  // namespace graph::nodes::audio::stereo_utils

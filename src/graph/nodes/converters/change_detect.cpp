/*
 * Turns each change of an integer signal into a short gate pulse. init builds the ports and places
 * a small state record in the arena; process then walks the block sample by sample. The record
 * carries the last value and the rest of the pulse from block to block, so a pulse may start in
 * one block and end in a later one.
 */
#include "graph/nodes/converters/change_detect.h"

#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/converters.h"
#include "graph/core/pools.h"

namespace graph::nodes::converters::change_detect {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.0f, SignalKind::Integer),
    outputPort("Trig", 1.0f, SignalKind::Gate),
};

constexpr NodeDef definition{
    .name = "Change Detect",
    .description = "Outputs a trigger pulse when the input integer value changes",
    .flags = node_flags::Gate | node_flags::Integer,
    .ports = ports,
    .width = face_width,
    .height = face_height,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<ChangeDetectState>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::ChangeDetect);
    return node;
}

void process(Node& node) {
    const Port& out_port = node.outputs[0];
    const Port& in_port = node.inputs[0];
    // With nobody listening the detector does not follow the input, so the first block
    // after cabling compares against the value seen before.
    if (out_port.connection_count == 0) return;
    const pools::SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    uint8_t* trig = pool.gate(out_port.buffer_index);
    // Without an input cable the gate is held low and the state is left alone: a running countdown
    // pauses, and the next cabled block compares against the old value.
    if (in_port.connection_count == 0) {
        std::memset(trig, 0, n);
        return;
    }
    ChangeDetectState& state = node.data<ChangeDetectState>();
    // The division is truncated, so 48,000 Hz gives 48 frames. It is worked out per block, from
    // the sample rate at that time.
    const uint32_t pulse_frames = uint32_t(sampleRate() / 1000.0f);  // 44 at 44,100 Hz
    // Only equality matters, so reading the signed samples as unsigned changes no result: -1 reads
    // as 65,535 on both sides of the comparison.
    const uint16_t* in = reinterpret_cast<const uint16_t*>(pool.integer(in_port.buffer_index));
    for (uint64_t i = 0; i < n; ++i) {
        const uint16_t v = in[i];
        if (!state.initialised) {
            state.previous = v;  // the first sample only arms the detector
            state.initialised = 1;
        } else if (v != state.previous) {
            state.previous = v;
            state.countdown = pulse_frames;  // a change during a pulse restarts it
        }
        // The gate is written before the countdown drops, so the changed sample is itself high and
        // the pulse has its full length: a change at sample 10 with 44 frames gives ones from 10
        // to 53.
        trig[i] = state.countdown != 0 ? 1 : 0;
        if (state.countdown > 0) --state.countdown;
    }
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::ChangeDetect, definition, init); }

}  // namespace graph::nodes::converters::change_detect

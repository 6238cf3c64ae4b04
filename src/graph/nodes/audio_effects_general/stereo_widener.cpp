/*
 * Delays the right channel against an untouched left one. The samples live in a ring inside State,
 * next to the parameters, and write_position carries the place in it from block to block. For each
 * frame process turns delay and width into a whole number of samples, stores the new right input,
 * and reads back that many slots behind it. init binds the two parameters to their modulation
 * inputs and installs process.
 */
#include "graph/nodes/audio_effects_general/stereo_widener.h"

#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::stereo_widener {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr ParamDef knob(std::string_view key, std::string_view label, float x) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::Knob,
                    .placed = true,
                    .label = label,
                    .rect = ParamRect{x, 0, 2, 2.5f},
                    .mod_input = ModInputDef{}};
}

constexpr ParamDef params[] = {knob("delay", "Delay", 0), knob("width", "Width", 2)};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, delay),
    NODE_PARAM(Data, width),
};

constexpr NodeDef definition{
    .name = "Stereo Widener",
    .description = "Widens a stereo signal using the Haas effect by delaying one side",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Stereo,
    .ports = ports,
    .params = params,
    .width = 4.5f,
    .height = 2.5f,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    // Allocates State, not just Data: the ring is part of it, so the node takes no separate buffer
    // for its delay.
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    bindModInput((*state)->data.delay, input_delay_mod);
    bindModInput((*state)->data.width, input_width_mod);
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::StereoWidener);
    return node;
}

void process(Node& node) {
    State& state = node.data<State>();
    Data& data = state.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    for (ModParam* p : {&data.delay, &data.width}) {
        p->check(node);
        if (p->modulated) storeRelaxed(p->display, p->at(0));
    }
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    // A block without input leaves the ring and write_position untouched, so samples stored
    // earlier are still there when a signal returns.
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(out, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const float fs = sampleRate();
    constexpr float longest = float(ring_length - 1);
    uint64_t p = state.write_position;
    for (uint64_t f = 0; f < frames; ++f) {
        const float ms = effect_common::paramAt(data.delay, f);
        const float width = effect_common::paramAt(data.width, f);
        // Milliseconds to samples: at 48,000 Hz, 8 ms at width 0.7 is 268.8, which the conversion
        // below cuts to 268.
        const float samples = fs * (ms * width * 0.001f);
        // Compared as floats before the conversion, so d is at most ring_length - 1 = 5760, the
        // oldest slot still held.
        const uint64_t d = samples < longest ? uint64_t(samples) : uint64_t(longest);
        // Written first, so width 0 reads back the sample just written.
        state.ring[p] = in.right[f];
        // The indices are unsigned, so p - d is used only when it cannot drop below zero.
        // Otherwise the read wraps: p = 100 and d = 268 give 100 + 5761 - 268 = 5593.
        out.right[f] = state.ring[p >= d ? p - d : p + ring_length - d];
        p = p + 1 == ring_length ? 0 : p + 1;
    }
    state.write_position = p;
    // The left channel is copied unchanged and in one go; memcpy requires that source and
    // destination do not overlap.
    std::memcpy(out.left, in.left, frames * sizeof(float));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::StereoWidener, definition, init);
    // node.state points to a State, so the offset leads to the Data inside it; the field list
    // covers delay and width, not the ring or its position.
    registerNodeData<Data>(tables, NodeType::StereoWidener, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::audio_effects_general::stereo_widener

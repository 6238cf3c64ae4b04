/*
 * Turns stereo audio into a smoothed level on a control output. init builds the ports, allocates
 * the state and ties the two time knobs to their modulation inputs. process works out one
 * coefficient for rising and one for falling per block, then picks between them on each frame. The
 * running level is kept in the state, so the curve carries on across block borders.
 */
#include "graph/nodes/control/envelope_follower.h"

#include <algorithm>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::control::envelope_follower {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Env", 1.5f, SignalKind::Control),
};

constexpr ParamDef params[] = {
    {.key = "attack",
     .placed = true,
     .label = "Atk",
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
    {.key = "release",
     .placed = true,
     .label = "Rel",
     .rect = ParamRect{2, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(EnvFollowerState, attack),
    NODE_PARAM(EnvFollowerState, release),
};

constexpr NodeDef definition{
    .name = "Env Follower",
    .description = "Extracts amplitude envelope from audio signal",
    .flags = node_flags::Audio | node_flags::Control,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 2.5f,
};

// The one-pole coefficient of a time constant, the time held above 0.1 ms.
float coefficient(float seconds, float rate) { return std::exp(-1.0f / (std::max(seconds, 0.0001f) * rate)); }

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<EnvFollowerState>(arena);
    if (!data) return std::unexpected(data.error());
    // These indices have to match the order in params, attack before release, with In ahead of
    // both at 0.
    bindModInput((*data)->attack, input_attack_mod);
    bindModInput((*data)->release, input_release_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::EnvFollower);
    return node;
}

void process(Node& node) {
    EnvFollowerState& data = node.data<EnvFollowerState>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const float rate = sampleRate();
    data.attack.check(node);
    data.release.check(node);
    // A coefficient is the part of the old level kept per frame. At 0.01 s and 48000 Hz it is
    // exp(-1/480), about 0.9979, so a steady input of 1 lifts the level from 0 to about 0.63 in
    // 480 frames.
    const float ca = coefficient(data.attack.block(), rate);
    const float cr = coefficient(data.release.block(), rate);
    // Unconnected, the input is the silent buffer: the envelope decays.
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    float* out = pool.control(node.outputs[output_env].buffer_index);
    float envelope = data.envelope;
    for (uint64_t f = 0; f < frames; ++f) {
        // The channels are averaged before rectifying, so opposite signals cancel: 0.5 and -0.5
        // give 0.
        const float m = std::fabs((in.left[f] + in.right[f]) * 0.5f);
        // A sample that is not finite leaves the envelope where it was.
        if (std::isfinite(m)) {
            // Each level builds on the one before, so a single NaN let in here would stay in the
            // envelope for good.
            const float c = envelope < m ? ca : cr;
            envelope = c * envelope + (1.0f - c) * m;
        }
        out[f] = envelope;
    }
    data.envelope = envelope;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::EnvFollower, definition, init);
    registerNodeData<EnvFollowerState>(tables, NodeType::EnvFollower, data_fields);
}

}  // namespace graph::nodes::control::envelope_follower

#include "graph/nodes/control/slew_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::control::slew_limiter {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.25f, SignalKind::Control),
    outputPort("Out", 1.25f, SignalKind::Control),
};

// Both labels are empty, so both modulation inputs are named " Mod".
constexpr ParamDef params[] = {
    {.key = "knob_value",
     .placed = true,
     .label = "",
     .rect = ParamRect{0.5f, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
    {.key = "curve",
     .kind = ParamDefKind::Select,
     .payload = {.options = curve_options},
     .placed = true,
     .label = "",
     .rect = ParamRect{0, 2.75f, 3, 1},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(SlewLimiterState, knob_value),
    NODE_PARAM(SlewLimiterState, curve),
};

constexpr NodeDef definition{
    .name = "Slew Limiter",
    .description = "Smooths signal transitions by limiting the rate of change",
    .flags = node_flags::Control,
    .ports = ports,
    .params = params,
    .width = 3,
    .height = 4,
};

// Knob positions at or below this pass the input through.
constexpr float pass_through_knob = 0.001f;

// The slew time in frames for knob position `knob`.
float slewFrames(float knob, float rate) { return rate * 0.001f * std::pow(2000.0f, knob); }

}  // namespace

float slewStep(int32_t curve, float y, float x, float frames) {
    const float d = x - y;
    const float a = 1.0f - std::exp(-1.0f / frames);
    switch (curve) {
        case curve_linear: {
            const float limit = 1.0f / frames;
            if (std::fabs(d) <= limit) return x;
            return y + std::copysign(limit, d);
        }
        case curve_log: {
            // Large steps move faster; the share of the distance covered is held at 1,
            // where a big jump would otherwise swing past the target and diverge.
            const float share = std::min(std::max(std::fabs(d), 0.0001f) * a, 1.0f);
            return y + d * share;
        }
        case curve_s: {
            const float s = std::clamp(std::fabs(d), 0.0f, 1.0f);
            const float share = std::min((s * s * (3.0f - 2.0f * s) * 1.75f + 0.25f) * a, 1.0f);
            return y + d * share;
        }
        default: return y + d * a;
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<SlewLimiterState>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->knob_value, input_knob_mod);
    bindModInput((*data)->curve, input_curve_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::SlewLimiter);
    return node;
}

void process(Node& node) {
    SlewLimiterState& data = node.data<SlewLimiterState>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const float rate = sampleRate();
    data.knob_value.check(node);
    data.curve.check(node);
    float* out = pool.control(node.outputs[output_out].buffer_index);
    const Port& in_port = node.inputs[input_in];
    if (in_port.connection_count == 0) {
        std::memset(out, 0, frames * sizeof(float));
        data.current = 0;
        return;
    }
    const float* in = pool.control(in_port.buffer_index);
    const int32_t curve = std::clamp(data.curve.block(), int32_t(curve_expo), int32_t(curve_s));
    if (data.knob_value.modulated) storeRelaxed(data.knob_value.display, data.knob_value.at(0));

    // An unmodulated knob gives one slew time for the whole block.
    const float steady_knob = loadRelaxed(data.knob_value.value);
    const float steady_frames = slewFrames(steady_knob, rate);
    float y = data.current;
    for (uint64_t f = 0; f < frames; ++f) {
        const float x = in[f];
        const float knob = data.knob_value.modulated ? data.knob_value.at(f) : steady_knob;
        if (knob <= pass_through_knob) {
            y = x;
        } else if (std::isfinite(x)) {
            // A sample that is not a number leaves the output where it was.
            y = slewStep(curve, y, x, data.knob_value.modulated ? slewFrames(knob, rate) : steady_frames);
        }
        out[f] = y;
    }
    // Kept finite for the next block, whatever passed through.
    data.current = std::isfinite(y) ? y : 0.0f;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::SlewLimiter, definition, init);
    registerNodeData<SlewLimiterState>(tables, NodeType::SlewLimiter, data_fields);
}

}  // namespace graph::nodes::control::slew_limiter

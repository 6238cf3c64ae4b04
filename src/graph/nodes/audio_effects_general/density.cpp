#include "graph/nodes/audio_effects_general/density.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "graph/core/block_math.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/colour_common.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::density {

namespace {

using colour_common::denormalGuard;
using colour_common::half_pi;

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

constexpr ParamDef field(std::string_view key, std::string_view label, float y, float def) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::FloatField,
                    .payload = {.min = 0.0f, .max = 1.0f, .default_value = def, .decimals = 2},
                    .placed = true,
                    .label = label,
                    .rect = ParamRect{2.5f, y, 3.5f, 1},
                    .mod_input = control_mod};
}

constexpr ParamDef params[] = {
    {.key = "density",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Density",
     .rect = ParamRect{0, 0, 2, 3},
     .mod_input = control_mod},
    field("highpass", "HP", 0, 0.0f),
    field("output", "Out", 1, 1.0f),
    field("mix", "Mix", 2, 1.0f),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, density),
    NODE_PARAM(Data, highpass),
    NODE_PARAM(Data, output),
    NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "Density",
    .description = "Sine-based saturation: positive settings saturate, negative ones expand",
    .flags = node_flags::Audio | node_flags::AudioEffect,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 3,
};

// Sine stages beyond the last one: 15 at density 1. A stored density above the range
// would ask for more; the stages converge, so they stop there.
constexpr int max_extra_stages = 15;

// One channel's frame: the high-pass slot `j` of `slots`, then the curve.
inline double channel(double x, double k, double d, double o, double m, double* slots, int j) {
    double a = denormalGuard(x);
    slots[j] = (1.0 - k) * slots[j] + k * a;
    a -= slots[j];
    // A non-finite input must not stay in the integrator for good.
    if (!std::isfinite(slots[j])) slots[0] = slots[1] = 0.0;
    return (1.0 - m) * x + m * o * saturate(a, d);
}

}  // namespace

double highpassCoefficient(double highpass, double scale) {
    // Above 1 the integrator overshoots; at 2 (h = 1 at 22,050 Hz) it stops decaying and
    // beyond it diverges.
    return effect_common::clampNumber(highpass * highpass * highpass / scale, 0.0, 1.0);
}

double saturate(double a, double d) {
    const double c = 5.0 * d - 1.0;  // -1 to 4
    // The fraction f is |c| less whole units while above 1: f = 1 at c = +-1, 2, 3, 4.
    double f = std::abs(c);
    if (f > 1.0) f -= std::ceil(f - 1.0);
    const double D = c * std::abs(c);  // -1 to 16
    int stages = D > 1.0 ? int(std::min(std::ceil(D - 1.0), double(max_extra_stages))) : 0;
    for (; stages > 0; --stages) {
        const double s = std::sin(std::min(std::abs(a) * half_pi, half_pi));
        a = a > 0.0 ? s : -s;
    }
    const double q = std::min(std::abs(a) * half_pi, half_pi);
    const double g = D >= 0.0 ? std::sin(q) : 1.0 - std::cos(q);  // expanding below 0.2
    return a > 0.0 ? (1.0 - f) * a + f * g : (1.0 - f) * a - f * g;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->density, input_density_mod);
    bindModInput((*data)->highpass, input_highpass_mod);
    bindModInput((*data)->output, input_output_mod);
    bindModInput((*data)->mix, input_mix_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Density);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    ModParam* params[] = {&data.density, &data.highpass, &data.output, &data.mix};
    for (ModParam* param : params) param->check(node);
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    for (ModParam* param : params) {
        if (param->modulated) storeRelaxed(param->display, param->at(0));
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // Both channels would compute the same samples: one is computed, the other state follows.
    const bool one = pool.markOneChannel(out_index, SignalDataPool::isOneChannel(in) &&
                                                        block_math::sameBits(data.slots_left, data.slots_right));
    const AudioBuffer out = pool.audio(out_index);
    const double scale = effect_common::rateScale();
    for (uint64_t f = 0; f < frames; ++f) {
        const double d = data.density.at(f);
        const double k = highpassCoefficient(data.highpass.at(f), scale);
        const double o = data.output.at(f);  // output and mix as they come
        const double m = data.mix.at(f);
        // Frames alternate between slot 1 and slot 0, starting with slot 1.
        const int j = 1 - data.slot_flip;
        data.slot_flip = uint8_t(j);
        out.left[f] = float(channel(in.left[f], k, d, o, m, data.slots_left, j));
        if (!one) out.right[f] = float(channel(in.right[f], k, d, o, m, data.slots_right, j));
    }
    if (one) std::memcpy(data.slots_right, data.slots_left, sizeof(data.slots_left));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Density, definition, init);
    registerNodeData<Data>(tables, NodeType::Density, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::density

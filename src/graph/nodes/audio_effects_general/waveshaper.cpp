/*
 * Describes the Waveshaper to the graph and renders its audio block by block. The constant tables
 * of ports, parameters and saved fields go to the registry in registerNodes, and init builds a
 * node from the same ports and params tables. For each block, process settles one mode and one mix
 * value and picks the render instance compiled for that mode, so only drive can change from frame
 * to frame. No audio is carried between blocks: Data holds just the three parameters.
 */
#include "graph/nodes/audio_effects_general/waveshaper.h"

#include <algorithm>
#include <cmath>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::waveshaper {

namespace {

using effect_common::clampNumber;

// The header's input constants follow the order of this table and then params: In is 0, the
// modulation of drive 1, mode 2 and mix 3. Reordering either table means changing them too.
constexpr PortDef ports[] = {
    inputPort("In", 2.0f, SignalKind::Audio),
    outputPort("Out", 2.0f, SignalKind::Audio),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

// The canvas setup repeats these rectangles by hand, so a control moved here has to move there as
// well.
constexpr ParamDef params[] = {
    {.key = "drive",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Drive",
     .rect = ParamRect{0, 1, 2, 2.5f},
     .mod_input = control_mod},
    {.key = "mode",
     .kind = ParamDefKind::Select,
     .payload = {.options = mode_options},
     .placed = true,
     .rect = ParamRect{0, 0, 4, 1},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
    {.key = "mix",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Mix",
     .rect = ParamRect{2, 1, 2, 2.5f},
     .mod_input = control_mod},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, drive),
    NODE_PARAM(Data, mode),
    NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "Waveshaper",
    .description = "Distortion and waveshaping with multiple modes",
    .flags = node_flags::Audio | node_flags::AudioEffect,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 3.5f,
};

// Levels of the crush per unit: 256 at drive 0 down to 2 at drive 1. The top bound
// only matters for a stored drive below the range, where the level count is a divisor.
inline float crushLevels(float drive) { return clampNumber(256.0f * (1.0f - drive), 2.0f, 16777216.0f); }

template <Mode M>
inline float shape(float drive, float x) {
    if constexpr (M == Mode::Crush) {
        // Steps are 1 / levels apart. Drive 0.5 gives 128 levels, so 0.3 becomes 38.4, rounds to
        // 38 and leaves as 0.296875.
        const float levels = crushLevels(drive);
        return std::round(x * levels) / levels;  // halves away from zero
    } else {
        // Gain for Soft and Hard, 1 at drive 0 and 20 at drive 1. Fold has its own gain of 1 to 8,
        // and its added 1 centres the triangle so that silence stays at 0.
        const float g = 1.0f + 19.0f * drive;
        if constexpr (M == Mode::Soft) return softCurve(g * x);
        else if constexpr (M == Mode::Hard) return clampNumber(g * x, -1.0f, 1.0f);
        else return triangleFold((1.0f + 7.0f * drive) * x + 1.0f);
    }
}

template <Mode M>
void render(const ModParam& drive, float mix, const AudioBuffer& in, const AudioBuffer& out, uint64_t frames) {
    const float dry = 1.0f - mix;
    for (uint64_t f = 0; f < frames; ++f) {
        const float d = drive.at(f);
        // Hard at drive 0.5 has gain 10.5, so an input of 0.2 clips to 1; with mix 0.25 the output
        // is 0.75 * 0.2 + 0.25 * 1 = 0.4.
        out.left[f] = dry * in.left[f] + mix * shape<M>(d, in.left[f]);
        // Equal pointers mean a one-channel output, which the left pass has already filled.
        if (out.right != out.left) out.right[f] = dry * in.right[f] + mix * shape<M>(d, in.right[f]);
    }
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->drive, input_drive_mod);
    bindModInput((*data)->mode, input_mode_mod);
    bindModInput((*data)->mix, input_mix_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Waveshaper);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.drive.check(node);
    data.mode.check(node);
    data.mix.check(node);
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    // All four curves take 0 to 0, so silence is also what a silent input would give.
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // The same rule on both channels: a one-channel input gives a one-channel output.
    pool.markOneChannel(out_index, SignalDataPool::isOneChannel(in));
    // Fetched after the mark, since render tells a one-channel output by its equal left and right
    // pointers.
    const AudioBuffer out = pool.audio(out_index);
    if (data.drive.modulated) storeRelaxed(data.drive.display, data.drive.at(0));
    // A stored mode outside the list plays Soft (a modulated one is held to the list).
    const int32_t mode_value = data.mode.block();
    const Mode mode = mode_value >= 1 && mode_value <= 3 ? Mode(mode_value) : Mode::Soft;
    // Held to the range because a stored 1.5 would make the dry share -0.5 and subtract the input.
    const float mix = clampNumber(data.mix.block(), 0.0f, 1.0f);
    switch (mode) {
        case Mode::Soft: render<Mode::Soft>(data.drive, mix, in, out, frames); break;
        case Mode::Hard: render<Mode::Hard>(data.drive, mix, in, out, frames); break;
        case Mode::Fold: render<Mode::Fold>(data.drive, mix, in, out, frames); break;
        case Mode::Crush: render<Mode::Crush>(data.drive, mix, in, out, frames); break;
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Waveshaper, definition, init);
    registerNodeData<Data>(tables, NodeType::Waveshaper, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::waveshaper

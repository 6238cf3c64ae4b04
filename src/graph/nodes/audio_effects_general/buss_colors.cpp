/*
 * Passes each channel through a short FIR filter whose tap weights shift with the recent signal
 * level, then through a soft limiter, and blends the result with the input. init builds the node
 * and its state; process fixes the model, the tap spacing and any unmodulated gains for the block,
 * then calls kernel once per frame for each channel it has to compute. Filter history and level
 * tracking are kept per channel and carry over between blocks, while both channels share the ring
 * positions.
 */
#include "graph/nodes/audio_effects_general/buss_colors.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/buss_colors_taps.h"
#include "graph/nodes/audio_effects_general/colour_common.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::buss_colors {

namespace {

using colour_common::denormalGuard;
using colour_common::half_pi;

constexpr PortDef ports[] = {
    inputPort("In", 2.0f, SignalKind::Audio),
    outputPort("Out", 2.0f, SignalKind::Audio),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

constexpr ParamDef knob(std::string_view key, std::string_view label, float x) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::Knob,
                    .placed = true,
                    .label = label,
                    .rect = ParamRect{x, 0, 2, 2.5f},
                    .mod_input = control_mod};
}

constexpr ParamDef params[] = {
    {.key = "mode",
     .kind = ParamDefKind::Select,
     .payload = {.options = mode_options, .default_index = 1},
     .placed = true,
     .rect = ParamRect{0, 2.5f, 6, 1},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
    knob("input_gain", "Input", 0),
    knob("output_gain", "Output", 2),
    knob("mix", "Mix", 4),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, mode),
    NODE_PARAM(Data, input_gain),
    NODE_PARAM(Data, output_gain),
    NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "Buss Colors",
    .description = "Analog console emulation: eight console models through dynamic FIR convolution",
    .flags = node_flags::Audio | node_flags::AudioEffect,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 3.5f,
};

// The weights of one model, tap 0 included.
struct Model {
    // A tap's weight is intercept + slope x b, with b being the level measure that kernel computes
    // for each sample.
    std::array<double, taps> intercept{};
    std::array<double, taps> slope{};
};

// Runs at compile time. The tap tables have no row for tap 0, hence k - 1. Tap 0 gets intercept 1
// and slope 0, and kernel relies on this: it starts its sum with the current sample and loops from
// tap 1. The model past the end of the tables reuses column 2 with its signs flipped.
constexpr std::array<Model, model_count> makeModels() {
    std::array<Model, model_count> models{};
    constexpr int lush = 2;
    for (int m = 0; m < model_count; ++m) {
        const int column = m < table_models ? m : lush;
        const double sign = m < table_models ? 1.0 : -1.0;  // Tube: Lush reversed
        models[m].intercept[0] = 1.0;
        for (int k = 1; k < taps; ++k) {
            models[m].intercept[k] = sign * tap_intercepts[k - 1][column];
            models[m].slope[k] = sign * tap_slopes[k - 1][column];
        }
    }
    return models;
}
constexpr std::array<Model, model_count> models = makeModels();

// What the block fixes: the tap offsets and the level window, from the engine rate.
struct Layout {
    uint64_t offsets[taps];
    double window;
};

Layout layoutFor(double rate) {
    // Spreads the taps so that they span about the same time at higher rates: at 96000 Hz the
    // scale is about 2.18 and tap 10 reads 21 samples back. Below 44100 Hz the spacing stays at
    // one sample per tap.
    const double scale = std::clamp(rate / 44100.0, 1.0, 4.5);
    Layout layout{};
    // The cap keeps an offset shorter than the ring, so kernel's index arithmetic cannot drop
    // below zero.
    for (int k = 0; k < taps; ++k) layout.offsets[k] = std::min(uint64_t(double(k) * scale), history_length - 1);
    // A whole number of samples from 3 to 13, for example 6 at 96000 Hz. It must not exceed the
    // level ring's length, as kernel looks that far back.
    layout.window = double(std::max(int(3.0 * scale), 3));
    return layout;
}

// One frame of one channel.
double kernel(Channel& ch, const Model& model, const Layout& layout, uint64_t h, uint64_t l, double v) {
    const double w = layout.window;
    // A leaky sum that follows the level slowly: a steady magnitude of 0.5 settles at 0.5 / 0.001
    // = 500.
    ch.level_accumulator = std::abs(v) + 0.999 * ch.level_accumulator;
    // The sine reaches 1 exactly at half_pi, so holding louder samples at 1 joins on without a
    // jump.
    const double c = std::abs(v) > half_pi ? 1.0 : std::sin(std::abs(v));
    const double p = v > 0.0 ? c : -c;
    ch.level_ring[l] = c;
    // Finds the level stored w frames ago. The ring length is added first because the indices are
    // unsigned: with l = 2 and w = 3 the result is the last slot.
    const uint64_t oldest = (l + level_ring_length - uint64_t(w)) % level_ring_length;
    // A running mean: the newest level comes in and the one leaving the window goes out, so the
    // window is not summed again. The small constant drains leftover rounding error, and the clamp
    // below stops the mean at zero.
    double a = ch.level_average + c / w - ch.level_ring[oldest] / w - 0.000001;
    a = a < 0.0 ? 0.0 : a > 100.0 ? 100.0 : a;  // a NaN stays one, to be seen below
    ch.level_average = a;
    ch.history[h] = p;
    // In silence the mean falls to zero and so does b, which leaves the taps at their intercepts.
    const double b = (ch.level_accumulator + 2.5) * a / w;
    double y = p;
    for (int k = 1; k < taps; ++k) {
        const uint64_t at = (h + history_length - layout.offsets[k]) % history_length;
        y += (model.intercept[k] + model.slope[k] * b) * ch.history[at];
    }
    if (!std::isfinite(y)) {
        // A non-finite input reached the level trackers: start from silence again
        // rather than keep it for good.
        ch = Channel{};
        return 0.0;
    }
    return knee(y);
}

}  // namespace

// A stored control beyond 0..1 is held to it here: 16 would make a gain of 7e39, which
// no single-precision sample holds.
double gainFor(double control) { return std::pow(10.0, (36.0 * std::clamp(control, 0.0, 1.0) - 18.0) / 14.0); }

// Small values pass almost unchanged, while 1.0 comes out as about 0.54. The curve is flat where
// the clamp sets in, at half_pi, so the limit of about 0.571 is reached without a corner.
double knee(double y) {
    y = std::clamp(y, -half_pi, half_pi);
    return y > 0.0 ? y - (1.0 - std::cos(y)) : y + (1.0 - std::cos(y));
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->mode, input_mode_mod);
    bindModInput((*data)->input_gain, input_input_gain_mod);
    bindModInput((*data)->output_gain, input_output_gain_mod);
    bindModInput((*data)->mix, input_mix_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::BussColors);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.mode.check(node);
    ModParam* params[] = {&data.input_gain, &data.output_gain, &data.mix};
    for (ModParam* param : params) param->check(node);
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    // The early return leaves the filter history and levels as they were, and they are used again
    // when the input is reconnected.
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    for (ModParam* param : params) {
        if (param->modulated) storeRelaxed(param->display, param->at(0));
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const bool one =
        effect_common::markOneChannelKept(pool, out_index, SignalDataPool::isOneChannel(in), data.channels_same);
    const AudioBuffer out = pool.audio(out_index);
    const Layout layout = layoutFor(sampleRate());
    // A stored mode outside the list is held to its nearest end, as a modulated one is.
    const Model& model = models[std::clamp(data.mode.block(), 0, model_count - 1)];
    // Unmodulated gains hold for the block: the same values, computed once.
    const double set_input = gainFor(loadRelaxed(data.input_gain.value));
    const double set_output = gainFor(loadRelaxed(data.output_gain.value));

    for (uint64_t f = 0; f < frames; ++f) {
        // A modulated gain is computed for every frame. A control of 0.5 gives gain 1, while 0
        // gives about 0.052 and 1 about 19.3.
        const double gi = data.input_gain.modulated ? gainFor(data.input_gain.at(f)) : set_input;
        const double go = data.output_gain.modulated ? gainFor(data.output_gain.at(f)) : set_output;
        const double m = data.mix.at(f);  // as it comes
        const uint64_t h = data.history_index;
        const uint64_t l = data.level_index;
        const double x_l = denormalGuard(in.left[f]);
        const double x_r = denormalGuard(in.right[f]);
        const double y_l = kernel(data.left, model, layout, h, l, gi * x_l);
        const double y_r = one ? 0.0 : kernel(data.right, model, layout, h, l, gi * x_r);
        // Moved on only after both kernels have run, since both channels use the same ring
        // positions for a frame.
        data.history_index = (h + 1) % history_length;
        data.level_index = (l + 1) % level_ring_length;
        // The dry part is taken before the input gain, and the output gain acts on the filtered
        // part alone, so at mix 0 neither gain is heard.
        out.left[f] = float((1.0 - m) * x_l + m * go * y_l);
        if (!one) out.right[f] = float((1.0 - m) * x_r + m * go * y_r);
    }
    // The right kernel was skipped for this block. Copying the left state gives the right channel
    // a matching history to go on from when the input turns stereo.
    if (one) data.right = data.left;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::BussColors, definition, init);
    registerNodeData<Data>(tables, NodeType::BussColors, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::buss_colors

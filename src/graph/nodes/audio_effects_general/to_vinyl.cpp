/*
 * Runs each stereo frame through a per-channel de-esser, turns it into mid and side, high-passes
 * and slope-smooths both, then turns them back and blends them with the dry input. The work is
 * done sample by sample in process, and all filter memory sits in Data, so it carries over from
 * block to block. A check at the end of each frame clears that memory once a value in it is no
 * longer finite. init takes nothing from the pool, which is why the node sets no deinit.
 */
#include "graph/nodes/audio_effects_general/to_vinyl.h"

#include <algorithm>
#include <cmath>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::to_vinyl {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

// The defaults passed here repeat those in Data, such as 0.15 for mid_freq, so a change to one
// needs the same change to the other.
constexpr ParamDef field(std::string_view key, std::string_view label, float y, float def) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::FloatField,
                    .payload = {.min = 0.0f, .max = 1.0f, .default_value = def, .decimals = 2},
                    .placed = true,
                    .label = label,
                    .rect = ParamRect{4, y, 5, 1},
                    .mod_input = control_mod};
}

constexpr ParamDef knob(std::string_view key, std::string_view label, float x) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::Knob,
                    .placed = true,
                    .label = label,
                    .rect = ParamRect{x, 0, 2, 3},
                    .mod_input = control_mod};
}

// The order follows input_mid_freq_mod to input_mix_mod (1 to 5); input 0 is the audio input.
constexpr ParamDef params[] = {
    field("mid_freq", "Mid HP", 0, 0.15f),
    field("side_freq", "Side HP", 1, 0.35f),
    field("de_ess", "De-Ess", 2, 0.3f),
    knob("groove", "Groove", 0),
    knob("mix", "Mix", 2),
};

// Settings only; the filter memory is left out.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, mid_freq), NODE_PARAM(Data, side_freq), NODE_PARAM(Data, de_ess),
    NODE_PARAM(Data, groove),   NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "To Vinyl",
    .description = "Vinyl cutting emulator. Mid/side HP filtering, de-esser, groove wear.",
    .flags = node_flags::Audio | node_flags::AudioEffect,
    .ports = ports,
    .params = params,
    .width = 9,
    .height = 3,
};

// The de-esser: the slew trackers run on every frame; above the threshold the sample
// moves toward the average of itself and the samples 1 and 3 frames back.
inline double deEss(DeEsser& s, double x, double threshold) {
    // A leaky sum: a difference of 0.01 on each frame settles at 0.01 / (1 - 0.9) = 0.1. Both
    // trackers read the history before it is shifted below.
    s.slew_a = std::abs(x - s.history[0]) + 0.9 * s.slew_a;
    s.slew_b = std::abs(x - s.history[1]) + 0.9 * s.slew_b;
    double y = x;
    const double slew = s.slew_a + s.slew_b;
    // A threshold of 0 turns the softening off and also keeps the division below from dividing by
    // zero.
    if (threshold > 0.0 && slew > threshold) {
        // Grows from 0 at the threshold to 1 at twice the threshold: with a threshold of 1, a slew
        // of 1.5 gives an even blend, and 2 or more gives the full average.
        const double amount = std::min((slew - threshold) / threshold, 1.0);
        y = amount * (x + s.history[0] + s.history[2]) / 3.0 + (1.0 - amount) * x;
    }
    // Shifted from the oldest end so that no value is lost. The history takes the input x and not
    // the result y, so softening does not feed back into the trackers.
    s.history[2] = s.history[1];
    s.history[1] = s.history[0];
    s.history[0] = x;
    return y;
}

// Summed afresh on each call, so no rounding error builds up. Entries not yet written count as
// zero slopes.
double mean(const double (&ring)[slope_ring_length]) {
    double sum = 0.0;
    for (double v : ring) sum += v;
    return sum / double(slope_ring_length);
}

// Whether every value that carries from frame to frame is a number. The slope rings
// and input histories pass through these within ten frames, so they need no check.
bool stateIsFinite(const Data& d) {
    // One sum stands for many tests: a NaN or an infinity in a term leaves the total non-finite,
    // even when opposite infinities meet, since they give NaN.
    double sum = d.left.slew_a + d.left.slew_b + d.right.slew_a + d.right.slew_b + d.last_mid + d.last_side;
    for (int k = 0; k < highpass_stages; ++k) sum += d.mid_chain[k] + d.side_chain[k];
    return std::isfinite(sum);
}

// slope_index may stay where it is, because every position in a ring of zeros is alike.
void clearState(Data& d) {
    d.left = {};
    d.right = {};
    std::fill(std::begin(d.mid_chain), std::end(d.mid_chain), 0.0);
    std::fill(std::begin(d.side_chain), std::end(d.side_chain), 0.0);
    std::fill(std::begin(d.mid_slopes), std::end(d.mid_slopes), 0.0);
    std::fill(std::begin(d.side_slopes), std::end(d.side_slopes), 0.0);
    d.last_mid = d.last_side = 0.0;
}

}  // namespace

double cascadedHP(double* chain, double x, double a) {
    for (int k = 0; k < highpass_stages; ++k) {
        // The smoother moves first and its new value is then subtracted. From silence, x = 1 and a
        // = 0.06 give chain[0] = 0.06 and pass 0.94 to the next stage; under a constant input the
        // stages catch up and the output falls to 0.
        chain[k] = a * x + (1.0 - a) * chain[k];
        x -= chain[k];
    }
    return x;
}

// Dividing by the rate scale keeps the cut at about the same frequency: a setting of 0.35 gives
// 0.021 at 44,100 Hz and 0.0105 at twice that rate.
double highpassCoefficient(double setting, double scale) {
    // A stage is a one-pole smoother, which stays one only while its coefficient does
    // not pass 1; settings in range give at most 0.06 at 44,100 Hz.
    return std::min(setting * 0.06 / scale, 1.0);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->mid_freq, input_mid_freq_mod);
    bindModInput((*data)->side_freq, input_side_freq_mod);
    bindModInput((*data)->de_ess, input_de_ess_mod);
    bindModInput((*data)->groove, input_groove_mod);
    bindModInput((*data)->mix, input_mix_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::ToVinyl);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    ModParam* params[] = {&data.mid_freq, &data.side_freq, &data.de_ess, &data.groove, &data.mix};
    for (ModParam* param : params) param->check(node);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    // The filter memory is left as it is, so processing picks it up again when an input is
    // connected.
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(out, frames);
        return;
    }
    for (ModParam* param : params) {
        if (param->modulated) storeRelaxed(param->display, param->at(0));
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const double scale = effect_common::rateScale();

    for (uint64_t f = 0; f < frames; ++f) {
        const double x_l = in.left[f];
        const double x_r = in.right[f];
        // A setting of 0.3 gives 9.6 at 44,100 Hz and 4.8 at twice that rate, where the same
        // waveform moves about half as far per frame. Above 0, a lower setting means a lower
        // threshold and so more softening.
        const double threshold = double(data.de_ess.at(f)) * 32.0 / scale;
        const double l = deEss(data.left, x_l, threshold);
        const double r = deEss(data.right, x_r, threshold);
        // Left unscaled here; the halving comes at the output. With l = 0.6 and r = 0.2, mid is
        // 0.8 and side 0.4, and (0.8 + 0.4) / 2 returns 0.6.
        double mid = l + r;
        double side = l - r;

        // A coefficient of 0 skips a chain and leaves it as it was.
        const double a_mid = highpassCoefficient(data.mid_freq.at(f), scale);
        if (a_mid > 0.0) mid = cascadedHP(data.mid_chain, mid, a_mid);
        const double a_side = highpassCoefficient(data.side_freq.at(f), scale);
        if (a_side > 0.0) side = cascadedHP(data.side_chain, side, a_side);

        const double g = data.groove.at(f);
        const uint64_t index = data.slope_index;
        if (g > 0.0) {
            const double dm = mid - data.last_mid;
            data.last_mid = mid;
            data.mid_slopes[index] = dm;
            const double ds = side - data.last_side;
            data.last_side = side;
            data.side_slopes[index] = ds;
            // Swaps a share g of this frame's slope for the mean, which already includes it. With
            // last_mid = 0.2, mid = 0.5 and a mean of 0.1, g = 1 gives 0.3 and g = 0.2 gives 0.46.
            // last_mid was stored before this step, so the correction does not pile up from frame
            // to frame.
            mid += g * (mean(data.mid_slopes) - dm);
            side += (g / 2.0) * (mean(data.side_slopes) - ds);
        }
        // Both rings share this index, so it moves on once per frame, after both have been
        // written.
        data.slope_index = (index + 1) % slope_ring_length;

        if (!stateIsFinite(data)) {
            // A non-finite input reached the filters: they start again from silence
            // rather than keep it for good.
            clearState(data);
            mid = side = 0.0;
        }
        const double m = data.mix.at(f);  // as it comes
        out.left[f] = float((1.0 - m) * x_l + m * (mid + side) / 2.0);
        out.right[f] = float((1.0 - m) * x_r + m * (mid - side) / 2.0);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ToVinyl, definition, init);
    registerNodeData<Data>(tables, NodeType::ToVinyl, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::to_vinyl

/*
 * Turns the level of a filtered detector signal into a gain that is applied to the input. For each
 * frame, process filters the detector source, follows its peak in dB with a fast and a slow
 * detector, takes a target reduction from gainComputerDb, smooths it, and then applies makeup,
 * drive and mix. Filter histories, detector levels and gain reduction are copied from Data before
 * the loop and written back after it. init must have bound the modulation inputs before process
 * runs, and the parameter lists here all share one order.
 */
#include "graph/nodes/compression/compressor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <numbers>

#include "graph/core/block_math.h"
#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::compression::compressor {

namespace {

using effect_common::paramAt;
using effect_common::FrameParam;

constexpr PortDef ports[] = {
    inputPort("In", 3.25f, SignalKind::Audio),
    outputPort("Out", 3.25f, SignalKind::Audio),
    inputPort("SC", 5.0f, SignalKind::Audio),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

constexpr ParamDef knob(std::string_view key, std::string_view label, float x, float y) {
    return {.key = key,
            .kind = ParamDefKind::Knob,
            .placed = true,
            .label = label,
            .rect = ParamRect{x, y, 2, 2.5f},
            .mod_input = control_mod};
}

// The range and default come from the ModParam passed in, so the field cannot drift from the
// limits in Data. `span` becomes the drag scale.
constexpr ParamDef field(std::string_view key, std::string_view label, float x, float width, ModParam p, float span,
                         uint8_t decimals) {
    return {.key = key,
            .kind = ParamDefKind::FloatField,
            .payload = {.min = p.min,
                        .max = p.max,
                        .default_value = p.default_value,
                        .drag_scale = span,
                        .skew = 1.0f,
                        .decimals = decimals},
            .placed = true,
            .label = label,
            .rect = ParamRect{x, 5.5f, width, 1},
            .mod_input = control_mod};
}

constexpr Data defaults{};

constexpr ParamDef params[] = {
    knob("threshold", "Thresh", 0, 0),
    knob("ratio", "Ratio", 2, 0),
    knob("knee", "Knee", 4, 0),
    knob("attack", "Atk", 0, 3),
    knob("release", "Rel", 2, 3),
    knob("makeup_gain", "Gain", 4, 3),
    field("sc_hpf", "SC HPF", 0, 4, defaults.sc_hpf, 40, 0),
    field("drive", "Drive", 4, 4, defaults.drive, 8, 2),
    field("mix", "Mix", 8, 3.5f, defaults.mix, 8, 2),
};
// init uses parameter_count to number the modulation inputs. A new parameter has to be added to
// Data, `params`, data_fields and parameters() in the same place.
static_assert(std::size(params) == parameter_count);

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, threshold), NODE_PARAM(Data, ratio),   NODE_PARAM(Data, knee),
    NODE_PARAM(Data, attack),    NODE_PARAM(Data, release), NODE_PARAM(Data, makeup_gain),
    NODE_PARAM(Data, sc_hpf),    NODE_PARAM(Data, drive),   NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "Compressor",
    .description = "Stereo compressor with soft knee, sidechain HPF, program-dependent release, and tanh saturation",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Compression,
    .ports = ports,
    .params = params,
    .width = 11.5f,
    .height = 6.5f,
};

constexpr float drive_threshold = 0.0001f;
// Gain reductions this close to 0 dB are 0: a release toward 0 would otherwise end in
// subnormal numbers, which are slow, without changing any output.
constexpr float reduction_floor_db = 1e-20f;

// The parameters in record order: their modulation inputs follow the same order.
std::array<ModParam*, parameter_count> parameters(Data& d) {
    // A list shorter than parameter_count would still compile and leave null pointers at the end,
    // which init and process would dereference.
    return {&d.threshold, &d.ratio, &d.knee, &d.attack, &d.release, &d.makeup_gain, &d.sc_hpf, &d.drive, &d.mix};
}

}  // namespace

// A second-order high-pass with its coefficients divided by 1 + alpha. The factor 0.7071 is 1/(2Q)
// for a Q of about 0.707, which gives a flat pass band. b0 + b1 + b2 is 0, so a constant offset is
// removed, while the gain at half the sample rate is 1. The 0.49 limit keeps w below pi, where the
// b terms would all become 0.
effect_common::BiquadCoefficients sideChainCoefficients(float cutoff, float sample_rate) {
    const double f = std::min(double(cutoff), 0.49 * double(sample_rate));
    const double w = 2.0 * std::numbers::pi * f / double(sample_rate);
    const double cos_w = std::cos(w);
    const double alpha = 0.7071 * std::sin(w);
    const double k = 1.0 / (1.0 + alpha);
    return {
        .a1 = float(-2.0 * cos_w * k),
        .a2 = float((1.0 - alpha) * k),
        .b0 = float((1.0 + cos_w) / 2.0 * k),
        .b1 = float(-(1.0 + cos_w) * k),
        .b2 = float((1.0 + cos_w) / 2.0 * k),
    };
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    const auto p = parameters(**data);
    // Inputs 0 and 1 are In and SC, so threshold gets input 2 and mix, the ninth, gets input 10.
    for (uint8_t k = 0; k < parameter_count; ++k) bindModInput(*p[k], input_first_mod + k);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Compressor);
    return node;
}

void process(Node& node) {
    Data& d = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    for (ModParam* param : parameters(d)) effect_common::refreshParam(node, *param);

    const uint64_t out_index = node.outputs[output_out].buffer_index;
    // Without an In cable the detectors and the gain reduction stay as they are, even if SC is
    // connected, and go on from there when the cable returns.
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const AudioBuffer detector_source = effect_common::isConnected(node, input_side_chain)
                                            ? pool.audio(node.inputs[input_side_chain].buffer_index)
                                            : in;
    // The gain is the same on both channels: a one-channel input gives a one-channel
    // output. The detector's right filter would follow the same samples as its left
    // while their histories are the same: it is copied.
    const bool one = pool.markOneChannel(out_index, SignalDataPool::isOneChannel(in));
    const bool one_detector =
        SignalDataPool::isOneChannel(detector_source) && block_math::sameBits(d.sc_left, d.sc_right);
    const AudioBuffer out = pool.audio(out_index);
    const float fs = sampleRate();

    // Times and the cut-off are read once per block.
    const float attack = paramAt(d.attack, 0);
    const float release = paramAt(d.release, 0);
    // The fast release runs at a quarter of the knob's time: the default 0.15 s gives 0.0375 s
    // here and 0.15 s for the slow one.
    const float ca = d.attack_coefficient.get(attack, fs);
    const float cr = d.release_coefficient.get(release / 4.0f, fs);
    const float cr_slow = d.slow_release_coefficient.get(release, fs);
    const float cutoff = paramAt(d.sc_hpf, 0);
    // Both remembered values start at -1, which no cut-off or sample rate equals, so the first
    // block computes the coefficients. Later blocks do so only after a change.
    if (cutoff != d.cutoff_used || fs != d.cutoff_rate_used) {
        d.sc_coefficients = sideChainCoefficients(cutoff, fs);
        d.cutoff_used = cutoff;
        d.cutoff_rate_used = fs;
    }

    const FrameParam threshold(d.threshold), ratio(d.ratio), knee(d.knee), makeup(d.makeup_gain), drive(d.drive),
        mix(d.mix);
    const effect_common::BiquadCoefficients c = d.sc_coefficients;
    effect_common::BiquadHistory hl = d.sc_left, hr = d.sc_right;
    float e = d.detector_level_db;
    float e_slow = d.slow_level_db;
    float g = d.gain_reduction_db;

    for (uint64_t f = 0; f < frames; ++f) {
        // A NaN or Inf clears the filter's history and reads as 0, so it never reaches
        // the detector.
        const float yl = effect_common::biquadStepGuarded(c, hl, detector_source.left[f]);
        const float yr = one_detector ? yl : effect_common::biquadStepGuarded(c, hr, detector_source.right[f]);
        // The louder channel sets one level for both, so the gain does not shift the stereo image.
        const float level = effect_common::peakToDb(std::max(std::abs(yl), std::abs(yr)));
        e = effect_common::smoothToward(e, level, level > e ? ca : cr);
        e_slow = effect_common::smoothToward(e_slow, level, level > e_slow ? ca : cr_slow);

        // With a detector at -4 dB, a threshold of -12, a ratio of 4 and a knee of 6, the level is
        // 8 dB over, past the half knee of 3, and the target is 8 * (1/4 - 1) = -6 dB.
        const float target = gainComputerDb(e - threshold.at(f), ratio.at(f), knee.at(f));
        float cg = ca;
        // Reductions are zero or negative, so a target at or above g means letting go, and one
        // below it uses the attack. After a loud passage the fast detector falls ahead of the slow
        // one: a gap of 3 dB gives a blend of 0.5, and from 6 dB on the slow coefficient is used
        // in full.
        if (target >= g) {
            const float blend = std::clamp((e_slow - e) / release_blend_db, 0.0f, 1.0f);
            cg = cr + blend * (cr_slow - cr);
        }
        g = effect_common::smoothToward(g, target, cg);

        // From dB to a factor: no makeup and a reduction of -6 dB give about 0.5.
        const float a = std::pow(10.0f, (makeup.at(f) + g) / 20.0f);
        float wl = a * in.left[f];
        float wr = a * in.right[f];
        const float amount = drive.at(f);
        // Skipping is needed for a drive of 0, because s would then be 1 and tanh would still bend
        // the signal. Dividing by s keeps quiet samples near their level while the peaks are held
        // below 1/s: a drive of 0.5 gives s = 5 and a ceiling of 0.2.
        if (amount >= drive_threshold) {
            const float s = 1.0f + 8.0f * amount;
            wl = std::tanh(s * wl) / s;
            if (!one) wr = std::tanh(s * wr) / s;
        }
        const float w = mix.at(f);
        // The dry part is the input itself, without makeup or drive.
        out.left[f] = w * wl + (1.0f - w) * in.left[f];
        if (!one) out.right[f] = w * wr + (1.0f - w) * in.right[f];
    }

    if (std::abs(g) < reduction_floor_db) g = 0.0f;
    // A NaN that reached the detectors through a parameter would stay there for good.
    if (!std::isfinite(e + e_slow + g)) {
        e = e_slow = initial_detector_db;
        g = 0.0f;
    }
    d.sc_left = hl;
    // Copying the left history keeps the two equal, so the next block can share the filter again,
    // and a source that turns stereo finds the right history up to date.
    d.sc_right = one_detector ? hl : hr;
    d.slow_level_db = e_slow;
    // These two are also read by the display while audio runs, hence the atomic stores. Relaxed
    // order is enough because each is read as a single number.
    std::atomic_ref<float>(d.detector_level_db).store(e, std::memory_order_relaxed);
    std::atomic_ref<float>(d.gain_reduction_db).store(g, std::memory_order_relaxed);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Compressor, definition, init);
    registerNodeData<Data>(tables, NodeType::Compressor, data_fields);
}

}  // namespace graph::nodes::compression::compressor

/*
 * Turns stereo input into early reflections and a reverb tail and blends them with the dry signal.
 * The filtered input feeds two tapped early lines and, summed to mono, a predelay and a chain of
 * allpasses that drives two tank halves, each fed by the other's last output. Every line is a
 * slice of one long buffer, which init takes from the pool and deinit gives back, so process needs
 * init to have run. Process smooths the parameters frame by frame, lays the tank out again when
 * the size changes, and empties everything when a non-finite value turns up.
 */
#include "graph/nodes/audio_effects_general/mverb.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::mverb {

namespace {

using effect_common::paramAt;
using effect_common::FrameParam;

constexpr PortDef ports[] = {
    inputPort("In", 4.0f, SignalKind::Audio),
    outputPort("Out", 4.0f, SignalKind::Audio),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};
// A default-built Data gives the fields below their ranges and defaults, so those numbers are not
// repeated here.
constexpr Data defaults{};

constexpr ParamDef knob(std::string_view key, std::string_view label, float x) {
    return {.key = key,
            .kind = ParamDefKind::Knob,
            .placed = true,
            .label = label,
            .rect = ParamRect{x, 0, 2, 2.5f},
            .mod_input = control_mod};
}

constexpr ParamDef field(std::string_view key, std::string_view label, float y, ModParam p) {
    return {.key = key,
            .kind = ParamDefKind::FloatField,
            .payload = {.min = p.min,
                        .max = p.max,
                        .default_value = p.default_value,
                        .drag_scale = 8,
                        .skew = 1.0f,
                        .decimals = 2},
            .placed = true,
            .label = label,
            .rect = ParamRect{0, y, 6, 0.75f},
            .mod_input = control_mod};
}

constexpr ParamDef params[] = {
    field("damping", "Damp", 2.6f, defaults.damping),
    field("bandwidth", "BW", 3.4f, defaults.bandwidth),
    knob("decay", "Decay", 0),
    field("density", "Density", 4.2f, defaults.density),
    knob("size", "Size", 2),
    field("predelay", "PreDly", 5.0f, defaults.predelay),
    field("early_mix", "Early", 5.8f, defaults.early_mix),
    field("gain", "Gain", 6.6f, defaults.gain),
    knob("mix", "Mix", 4),
};
// This checks the count only. The order must also agree with parameters(), since init binds its
// entry k to port input_first_mod + k.
static_assert(std::size(params) == parameter_count);

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, damping),   NODE_PARAM(Data, bandwidth), NODE_PARAM(Data, decay),
    NODE_PARAM(Data, density),   NODE_PARAM(Data, size),      NODE_PARAM(Data, predelay),
    NODE_PARAM(Data, early_mix), NODE_PARAM(Data, gain),      NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "MVerb",
    .description = "Stereo plate reverb based on the MVerb algorithm: input diffusers and a figure-eight tank",
    .flags = node_flags::Audio | node_flags::AudioEffect,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 7.5f,
};

std::array<ModParam*, parameter_count> parameters(Data& d) {
    return {&d.damping, &d.bandwidth, &d.decay, &d.density, &d.size, &d.predelay, &d.early_mix, &d.gain, &d.mix};
}

// 38,400 samples, the same product process uses for its target, so a predelay of 0.5 aims at
// 19,200.
constexpr float max_predelay_target = 200.0f * 192.0f;  // samples at predelay 1
// A control from 0 to 1 maps to 100 to 18,500 Hz through value x span + floor.
constexpr float frequency_span = 18400.0f;
constexpr float frequency_floor = 100.0f;

// --- Line operations ------------------------------------------------------------------

inline void advance(uint64_t& index, uint64_t length) { index = index + 1 < length ? index + 1 : 0; }

// The slot read is the one overwritten, so the delay equals the length. With a gain of 0.5, an
// impulse of 1 gives -0.5 at once and stores 0.75, which comes out one length later and leaves
// 0.375 for the next round.
inline float allpass(Allpass& a, float x) {
    const float out = a.buffer[a.index] - a.gain * x;
    a.buffer[a.index] = x + a.gain * out;
    advance(a.index, a.length);
    return out;
}

// Only index 0 reads and writes. The other indices advance with it and keep their distance, so
// that tap() can listen inside the line.
inline float allpass(TapAllpass& a, float x) {
    const float out = a.buffer[a.index[0]] - a.feedback * x;
    a.buffer[a.index[0]] = x + a.feedback * out;
    for (uint64_t& i : a.index) advance(i, a.length);
    return out;
}

// Reading before writing makes the delay exactly `length` frames; the other order would return the
// new sample at once.
inline float delay(Delay& d, float x) {
    const float out = d.buffer[d.index];
    d.buffer[d.index] = x;
    advance(d.index, d.length);
    return out;
}

template <typename Line>
inline float multiTapDelay(Line& d, float x) {
    const float out = d.buffer[d.index[0]];
    d.buffer[d.index[0]] = x;
    for (uint64_t& i : d.index) advance(i, d.length);
    return out;
}

// Called after the line has advanced for the frame, so a tap o slots ahead of index 0 returns the
// sample stored length - 1 - o frames ago. With a length of 100 and o = 10 that is 89 frames.
template <typename Line>
inline float tap(const Line& line, size_t k) {
    return line.buffer[line.index[k]];
}

// A state-variable filter run four times on the same input sample, so the coefficient has to suit
// four steps per frame. At rest the high and band states are near 0 and low equals x, so a
// constant passes at unity gain.
inline float filter(Filter& s, float x) {
    float low = s.low, high = s.high, band = s.band;
    for (int i = 0; i < 4; ++i) {
        // The tiny offset keeps the state from decaying into denormal numbers, which many
        // processors handle slowly.
        low = low + s.f * band + 1e-25f;
        high = x - low - 2.0f * band;
        band = band + s.f * high;
    }
    s.low = low;
    s.high = high;
    s.band = band;
    s.notch = low + high;
    return low;
}

inline uint64_t scaled(float length, float s) { return uint64_t(length * s); }

// Lays the tank out for size `size` (lengths and tap positions scaled by 0.95 s + 0.05).
void layOutTank(Data& d, float size) {
    // Size 0 still keeps a twentieth of the full lengths; size 0.5 gives 0.525 and size 1 gives 1.
    const float s = 0.95f * size + 0.05f;
    for (size_t k = 0; k < 4; ++k) {
        TapAllpass& t = d.tank_allpasses[k];
        // The upper bound keeps the line inside its slice. The lower bound matters because scaling
        // truncates and the length is unsigned: at 0, `t.length - 1` below would wrap to a huge
        // number and the taps would lose their limit.
        t.length = std::clamp<uint64_t>(scaled(tank_allpass_lengths[k], s), 1, slice_length);
        // Index 0, the write position, is reset as well, so samples already in the line no longer
        // match the taps.
        for (size_t i = 0; i < 4; ++i) t.index[i] = std::min(scaled(tank_allpass_taps[k][i], s), t.length - 1);
        TapDelay& line = d.tank_delays[k];
        line.length = std::clamp<uint64_t>(scaled(tank_delay_lengths[k], s), 1, slice_length);
        for (size_t i = 0; i < 4; ++i) line.index[i] = std::min(scaled(tank_delay_taps[k][i], s), line.length - 1);
    }
}

// Zeroes what the tank lines use (the rest of each slice is zeroed whenever it comes
// into use, so this is the same as zeroing the slices whole).
void clearTank(Data& d) {
    for (const TapAllpass& t : d.tank_allpasses) std::fill_n(t.buffer, t.length, 0.0f);
    for (const TapDelay& line : d.tank_delays) std::fill_n(line.buffer, line.length, 0.0f);
}

// Whether any sample of the block is NaN or infinite.
bool anyNonFinite(const float* samples, uint64_t frames) {
    uint32_t found = 0;
    for (uint64_t f = 0; f < frames; ++f) {
        // A float is NaN or infinite exactly when all its exponent bits are set. Results are
        // gathered with OR instead of leaving early, which keeps the loop free of branches.
        found |= uint32_t((std::bit_cast<uint32_t>(samples[f]) & 0x7F800000u) == 0x7F800000u);
    }
    return found != 0;
}

// One test covers all three states, since a NaN or infinity survives the addition and opposite
// infinities add up to NaN. The notch value is left out because it is derived from low and high.
bool finite(const Filter& s) { return std::isfinite(s.low + s.high + s.band); }

// Empties every line and filter: the reverb starts again from silence.
void clearAll(Data& d) {
    for (const Allpass& a : d.input_allpasses) std::fill_n(a.buffer, a.length, 0.0f);
    clearTank(d);
    std::fill_n(d.predelay_line.buffer, slice_length, 0.0f);  // its length moves
    for (const EightTapDelay& e : d.early_lines) std::fill_n(e.buffer, e.length, 0.0f);
    for (Filter* s : {&d.bandwidth_filters[0], &d.bandwidth_filters[1], &d.damping_filters[0], &d.damping_filters[1]}) {
        s->low = s->high = s->band = s->notch = 0;
    }
    // Without this the last tank outputs would be fed into the emptied lines on the next frame.
    d.feedback_left = d.feedback_right = 0;
}

}  // namespace

// The tuning term of the state-variable filter, which grows almost in proportion to frequency
// while that is small against filter_rate.
float filterCoefficient(float frequency) {
    return 2.0f * std::sin(std::numbers::pi_v<float> * frequency / filter_rate);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    const LongBuffer buffer = pool.takeLongBuffer(long_buffer_length);
    if (buffer.empty()) return std::unexpected(Error::OutOfBuffers);
    auto data = allocateState<Data>(arena);
    if (!data) {
        // The long buffer was taken first, and no node exists yet whose deinit could return it.
        pool.freeLongBuffer(buffer);
        return std::unexpected(data.error());
    }
    Data& d = **data;
    // Modulation inputs work without a canvas too; the canvas binds them again.
    const auto p = parameters(d);
    for (uint8_t k = 0; k < parameter_count; ++k) bindModInput(*p[k], input_first_mod + k);

    d.long_buffer = buffer.samples;
    d.long_buffer_length = buffer.length;
    auto slice = [&](uint64_t n) { return buffer.samples + n * slice_length; };
    for (size_t k = 0; k < 4; ++k) {
        d.input_allpasses[k] = {slice(slice_input_allpass_1 + k), 0, input_allpass_lengths[k], input_allpass_gains[k]};
        // Only the buffers are set here. Lengths and taps come from layOutTank, and process sets
        // the feedbacks each frame before the lines run.
        d.tank_allpasses[k].buffer = slice(slice_tank_allpass_1 + k);
        d.tank_delays[k].buffer = slice(slice_tank_delay_1 + k);
    }
    // Starts at full size; process lays the tank out again once the set size differs enough from
    // last_size.
    layOutTank(d, 1.0f);
    d.predelay_line = {slice(slice_predelay), 0, initial_predelay_length};
    for (size_t c = 0; c < 2; ++c) {
        EightTapDelay& e = d.early_lines[c];
        e.buffer = slice(slice_early_left + c);
        e.length = early_lengths[c];
        // The early taps are copied unscaled, so the size knob does not move the early
        // reflections.
        std::copy(std::begin(early_taps[c]), std::end(early_taps[c]), e.index);
    }
    // These starting coefficients serve until the control counter in process first reaches its
    // period.
    d.bandwidth_filters[0].f = d.bandwidth_filters[1].f = 0.13619383f;  // 0.9 x 18,400 + 100 Hz
    d.damping_filters[0].f = d.damping_filters[1].f = 0.015871422f;     // 0.1 x 18,400 + 100 Hz

    node.state = *data;
    node.process = process;
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::MVerb);
    return node;
}

void deinit(Node& node) {
    Data& d = node.data<Data>();
    node.pool->freeLongBuffer(LongBuffer{d.long_buffer, d.long_buffer_length});
    // A null buffer makes process write silence rather than touch memory that went back to the
    // pool.
    d.long_buffer = nullptr;
    d.long_buffer_length = 0;
}

void process(Node& node) {
    Data& d = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // Runs before the silent return below, so the parameters are refreshed even with no input
    // connected.
    for (ModParam* p : parameters(d)) effect_common::refreshParam(node, *p);

    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    // The lines are not advanced here, so a tail that was sounding stays in them and resumes when
    // a cable returns.
    if (!effect_common::isConnected(node, input_in) || d.long_buffer == nullptr) {
        effect_common::writeSilence(out, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);

    // Block values. The size follows its set value only: each change restarts the tail,
    // so a signal moving it would clear the tank every block.
    const float density = paramAt(d.density, 0);
    const float size = effect_common::clampToRange(loadRelaxed(d.size.value), d.size.min, d.size.max);
    const float predelay = paramAt(d.predelay, 0);
    const float early_mix = paramAt(d.early_mix, 0);
    const float gain = paramAt(d.gain, 0);
    // Compared with the size last laid out, not with that of the previous block, so small steps
    // add up until they cross the threshold.
    if (std::abs(size - d.last_size) > size_change_threshold) {
        d.last_size = size;
        layOutTank(d, size);
        // Must follow the layout, because it zeroes the new lengths, which may reach beyond the
        // old ones.
        clearTank(d);
    }
    const float predelay_target = predelay * 200.0f * 192.0f;
    // For a density from 0 to 1 this gives 0.005 to 0.8045, which keeps the allpass feedback below
    // 1. Decay gets the same mapping in the loop.
    const float density_target = density * 0.7995f + 0.005f;
    const float n = float(frames);
    // These four are read for each frame, while density, predelay, early mix and gain keep their
    // first-frame value for the block.
    const FrameParam damping(d.damping), bandwidth(d.bandwidth), decay(d.decay), mix(d.mix);
    const bool bad_input = anyNonFinite(in.left, frames) || anyNonFinite(in.right, frames);

    for (uint64_t f = 0; f < frames; ++f) {
        const float in_l = in.left[f];
        const float in_r = in.right[f];

        // Each frame closes 1/n of the remaining gap. With a steady target about 37% of the gap is
        // left after a block of usual length, so a change glides over several blocks.
        d.smooth_mix += (mix.at(f) - d.smooth_mix) / n;
        d.smooth_early_mix += (early_mix - d.smooth_early_mix) / n;
        d.smooth_bandwidth_hz += (bandwidth.at(f) * frequency_span + frequency_floor - d.smooth_bandwidth_hz) / n;
        d.smooth_damping_hz += ((1.0f - damping.at(f)) * frequency_span + frequency_floor - d.smooth_damping_hz) / n;
        d.smooth_predelay += (predelay_target - d.smooth_predelay) / n;
        d.smooth_decay += (decay.at(f) * 0.7995f + 0.005f - d.smooth_decay) / n;
        d.smooth_density += (density_target - d.smooth_density) / n;

        // The sines are computed once per control_period frames instead of every frame. The
        // counter restarts at 1 because the updating frame counts too: with a period of 4 it goes
        // 1, 2, 3, 4 and then updates again.
        if (d.control_counter < control_period) {
            ++d.control_counter;
        } else {
            const float bw = filterCoefficient(d.smooth_bandwidth_hz);
            const float damp = filterCoefficient(d.smooth_damping_hz);
            d.bandwidth_filters[0].f = d.bandwidth_filters[1].f = bw;
            d.damping_filters[0].f = d.damping_filters[1].f = damp;
            d.control_counter = 1;
        }

        // A NaN fails the comparison and becomes 0. This matters because converting a NaN or a
        // negative float to an unsigned integer is undefined.
        const float pre = d.smooth_predelay > 0.0f ? d.smooth_predelay : 0.0f;
        // Even a predelay of 0 delays by one frame. If the length shrinks below the current index,
        // that access still lies inside the slice and the next advance wraps to 0.
        d.predelay_line.length =
            std::clamp<uint64_t>(uint64_t(std::min(pre, max_predelay_target)), 1, slice_length - 1);
        // The second allpass of each half follows the decay within limits: a smoothed decay of
        // 0.05 gives 0.25, 0.3 gives 0.45, and 0.35 or more gives 0.5.
        const float long_feedback = std::clamp(d.smooth_decay + 0.15f, 0.25f, 0.5f);
        d.tank_allpasses[1].feedback = d.tank_allpasses[3].feedback = long_feedback;
        d.tank_allpasses[0].feedback = d.tank_allpasses[2].feedback = d.smooth_density;

        const float b_l = filter(d.bandwidth_filters[0], in_l);
        const float b_r = filter(d.bandwidth_filters[1], in_r);

        float er[2];
        const float er_in[2] = {0.5f * b_l + 0.3f * b_r, 0.3f * b_l + 0.5f * b_r};
        // The part of the early sound that skips the line: a left-only signal reaches the left
        // side at 0.2 and the right at 0.1.
        const float er_direct[2] = {0.5f * (0.4f * b_l + 0.2f * b_r), 0.5f * (0.2f * b_l + 0.4f * b_r)};
        for (size_t c = 0; c < 2; ++c) {
            EightTapDelay& line = d.early_lines[c];
            const float e = multiTapDelay(line, er_in[c]);
            er[c] = e + 0.6f * tap(line, 2) + 0.4f * tap(line, 3) + 0.3f * tap(line, 4) + 0.3f * tap(line, 5) +
                    0.1f * tap(line, 6) + 0.1f * tap(line, 7) + er_direct[c];
        }

        float x = delay(d.predelay_line, (b_l + b_r) * 0.5f);
        for (Allpass& a : d.input_allpasses) x = allpass(a, x);

        // Takes the right half's output from the previous frame. Both feedback values are written
        // only after both halves have run, so neither half gets ahead of the other.
        float left = x + d.feedback_right;
        left = allpass(d.tank_allpasses[0], left);
        left = multiTapDelay(d.tank_delays[0], left);
        // Filtering inside the loop removes more treble on each round, so high notes die away
        // sooner than low ones.
        left = filter(d.damping_filters[0], left);
        left = allpass(d.tank_allpasses[1], left);
        left = multiTapDelay(d.tank_delays[1], left);

        float right = x + d.feedback_left;
        right = allpass(d.tank_allpasses[2], right);
        right = multiTapDelay(d.tank_delays[2], right);
        right = filter(d.damping_filters[1], right);
        right = allpass(d.tank_allpasses[3], right);
        right = multiTapDelay(d.tank_delays[3], right);

        // A full trip through both halves meets the decay twice, so at 0.5 a sound returns at
        // about a quarter of its level.
        d.feedback_left = left * d.smooth_decay;
        d.feedback_right = right * d.smooth_decay;

        const TapDelay& d1 = d.tank_delays[0];
        const TapDelay& d2 = d.tank_delays[1];
        const TapDelay& d3 = d.tank_delays[2];
        const TapDelay& d4 = d.tank_delays[3];
        const TapAllpass& t2 = d.tank_allpasses[1];
        const TapAllpass& t4 = d.tank_allpasses[3];
        // Left takes its delay taps from the right half with a plus sign and subtracts those of
        // its own half; the right channel mirrors this. The differing taps and signs keep the two
        // outputs from sounding alike.
        const float acc_l =
            0.6f * (tap(d3, 1) + tap(d3, 2) - tap(t4, 1) + tap(d4, 1) - tap(d1, 1) - tap(t2, 1) - tap(d2, 1));
        const float acc_r =
            0.6f * (tap(d1, 2) + tap(d1, 3) - tap(t2, 2) + tap(d2, 2) - tap(d3, 3) - tap(t4, 2) - tap(d4, 2));

        const float m = d.smooth_mix;
        const float e = d.smooth_early_mix;
        // A mix of 0 leaves the dry input and 1 the reverb alone. An early mix of 1 means tank
        // only and 0 means early reflections only. With an input of 1, a reverb sample of 0.2 and
        // a mix of 0.5, the result before gain is 0.6.
        out.left[f] = gain * (in_l + m * (acc_l * e + er[0] * (1.0f - e) - in_l));
        out.right[f] = gain * (in_r + m * (acc_r * e + er[1] * (1.0f - e) - in_r));
    }

    // A NaN or Inf that got in (or grew inside) would circulate for good: start again.
    const bool bad_state = !std::isfinite(d.feedback_left + d.feedback_right) || !finite(d.bandwidth_filters[0]) ||
                           !finite(d.bandwidth_filters[1]) || !finite(d.damping_filters[0]) ||
                           !finite(d.damping_filters[1]);
    // A bad value still travelling inside a tank line is caught in a later block, once it reaches
    // a damping filter or the feedback.
    if (bad_input || bad_state) clearAll(d);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::MVerb, definition, init);
    registerNodeData<Data>(tables, NodeType::MVerb, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::mverb

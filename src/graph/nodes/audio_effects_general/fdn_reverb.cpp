/*
 * Renders a stereo reverb from two networks of eight modulated delay lines, one network per
 * channel, with all rings cut from one long buffer borrowed from the signal pool. init takes and
 * divides that buffer, and deinit gives it back. For each block, process refreshes the parameters,
 * gathers the block-wide values into BlockValues and calls the renderer stored in render_block.
 * That renderer is one templated frame loop, built for two 4-lane halves or one 8-lane vector,
 * which loads filter states, phases and positions from Data and stores them back at the end.
 * process then empties the tail if a NaN or infinity turned up.
 */
#include "graph/nodes/audio_effects_general/fdn_reverb.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::fdn_reverb {

namespace {

using effect_common::paramAt;
using effect_common::FrameParam;

constexpr PortDef ports[] = {
    inputPort("In", 4.5f, SignalKind::Audio),
    outputPort("Out", 4.5f, SignalKind::Audio),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};
// A compile-time Data, so the fields below take their ranges and defaults from its ModParam
// members instead of repeating the numbers.
constexpr Data defaults{};

constexpr ParamDef knob(std::string_view key, std::string_view label, float x) {
    return {.key = key,
            .kind = ParamDefKind::Knob,
            .placed = true,
            .label = label,
            .rect = ParamRect{x, 0, 2, 2.5f},
            .mod_input = control_mod};
}

// `span` ends up as the drag scale, not as a range. Rows are 0.75 high and the table spaces them
// 0.8 apart: the first starts at 2.6, just under the knobs' 2.5, and the last ends at 8.95, inside
// the height of 9.
constexpr ParamDef field(std::string_view key, std::string_view label, float y, ModParam p, float span,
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
            .rect = ParamRect{0, y, 6, 0.75f},
            .mod_input = control_mod};
}

// The order is a contract with parameters(): init binds that list's entry k to input_first_mod +
// k, so both must name the parameters in the same sequence. Mix therefore stays last although its
// knob sits in the top row.
constexpr ParamDef params[] = {
    knob("size", "Size", 0),
    knob("decay", "Decay", 2),
    field("damping", "Hi Damp", 2.6f, defaults.damping, 8, 2),
    field("low_damping", "Lo Damp", 3.4f, defaults.low_damping, 8, 2),
    field("diffusion", "Diffuse", 4.2f, defaults.diffusion, 8, 2),
    field("early_mix", "Early", 5.0f, defaults.early_mix, 8, 2),
    field("mod_depth", "Mod Dep", 5.8f, defaults.mod_depth, 8, 2),
    field("mod_rate", "Mod Rate", 6.6f, defaults.mod_rate, 10, 2),
    field("pre_delay", "PreDly", 7.4f, defaults.pre_delay, 5, 3),
    field("width", "Width", 8.2f, defaults.width, 8, 2),
    knob("dry_wet", "Mix", 4),
};
// Catches an entry added or dropped, but not two entries swapped.
static_assert(std::size(params) == parameter_count);

// Only the eleven parameters are listed. Buffer pointers, positions and filter states stay out,
// since they mean something only to the live node that holds the buffer.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, size),        NODE_PARAM(Data, decay),     NODE_PARAM(Data, damping),
    NODE_PARAM(Data, low_damping), NODE_PARAM(Data, diffusion), NODE_PARAM(Data, early_mix),
    NODE_PARAM(Data, mod_depth),   NODE_PARAM(Data, mod_rate),  NODE_PARAM(Data, pre_delay),
    NODE_PARAM(Data, width),       NODE_PARAM(Data, dry_wet),
};

constexpr NodeDef definition{
    .name = "Reverb",
    .description = "Lush Feedback Delay Network (FDN) reverb with 8 delay lines and extensive diffusion",
    .flags = node_flags::Audio | node_flags::AudioEffect,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 9,
};

// The pointers lead into `d` itself, so the array must not outlive it.
std::array<ModParam*, parameter_count> parameters(Data& d) {
    return {&d.size,      &d.decay,    &d.damping,   &d.low_damping, &d.diffusion, &d.early_mix,
            &d.mod_depth, &d.mod_rate, &d.pre_delay, &d.width,       &d.dry_wet};
}

// Values that recirculate (line and allpass contents) are set to 0 below this magnitude,
// so a dying tail never turns into subnormal numbers, which are slow to compute with.
constexpr float recirculation_floor = 1e-20f;

// --- Eight lines at a time -------------------------------------------------------------
// A channel's eight lines are processed side by side in GCC's generic vectors: two 4-lane
// halves on the baseline, one 8-lane vector where AVX2 runs. Every operation is
// elementwise, so each lane rounds exactly as the scalar formula, and both layouts give
// the same bits. No fused multiply-add is enabled (AVX2 alone does not bring FMA), so
// nothing is contracted. The per-frame state lives in locals, out of reach of the line
// stores.
#pragma GCC diagnostic ignored "-Wpsabi"  // the helpers are always inlined: no vector crosses a call
typedef float V4 __attribute__((vector_size(16)));
// Signed, because a write position less a delay can fall below zero before the mask wraps it.
typedef int32_t I4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
// Buffer indices: unsigned, so that using one as an address needs no sign extension.
typedef uint32_t U4 __attribute__((vector_size(16)));
typedef uint32_t U8 __attribute__((vector_size(32)));
#define FDN_INLINE inline __attribute__((always_inline))
#define FDN_WIDE inline __attribute__((always_inline))  // only ever inlined into the AVX2 variant

// Also the distance between the starts of neighbouring lines, which lie end to end within a
// channel's block.
constexpr int32_t line_span = int32_t(line_length);
// Acts as a modulo only while line_length is a power of two. It wraps negative values too:
// position 5 less a delay of 10 is -5, which masks to line_length - 5.
constexpr int32_t line_mask = int32_t(line_length - 1);

// The rings' buffers lie powers of two apart, so rings that wrote at the same index would
// write to the same cache set and evict one another every frame. Each ring therefore
// keeps its origin at its own offset (two cache lines apart from the next): what a ring
// holds relative to its write position, all that is ever read, is the same wherever its
// origin lies, so nothing that comes out changes.
constexpr int32_t ring_spacing = 32;  // floats
constexpr int32_t lineOrigin(size_t channel, size_t k) { return int32_t(channel * 8 + k) * ring_spacing; }
constexpr uint64_t allpassOrigin(size_t channel, size_t a) { return uint64_t(16 + channel * 4 + a) * ring_spacing; }
constexpr uint64_t predelayOrigin(size_t channel) { return uint64_t(24 + channel) * ring_spacing; }
constexpr uint64_t early_origin = 26 * ring_spacing;
static_assert(early_origin < allpass_length, "every origin lies inside the shortest ring");

FDN_INLINE V4 splat4(float x) { return V4{x, x, x, x}; }

// Butterflies over pairs (0,1), (2,3), then (0,2), (1,3) of four lanes.
FDN_INLINE V4 butterflies4(V4 v) {
    // Shuffle indices of 4 and up pick from a - b. For 1, 2, 3, 4 the first stage gives 3, -1, 7,
    // -1 and the second 10, -2, -4, 0, so lane 0 is the plain sum.
    V4 a = __builtin_shufflevector(v, v, 0, 0, 2, 2);
    V4 b = __builtin_shufflevector(v, v, 1, 1, 3, 3);
    v = __builtin_shufflevector(a + b, a - b, 0, 5, 2, 7);
    a = __builtin_shufflevector(v, v, 0, 1, 0, 1);
    b = __builtin_shufflevector(v, v, 2, 3, 2, 3);
    return __builtin_shufflevector(a + b, a - b, 0, 1, 6, 7);
}

FDN_INLINE V4 flushTiny(V4 v, float floor) {
    // Clearing the sign bit yields the magnitude. A NaN compares false with the floor and passes
    // through, so process can still find it in the damping states.
    const V4 magnitude = (V4)((U4)v & 0x7FFFFFFFu);
    return magnitude < splat4(floor) ? V4{} : v;
}

// Line delays in samples for delays in ms: rate x ms x 0.001, kept within 0 to 16,383
// (NaN to 0), truncated.
FDN_INLINE I4 delaySamples(V4 fs, V4 ms) {
    V4 samples = fs * ms * 0.001f;
    // The direction of the test matters: written as samples < 0 ? 0 : samples, a NaN would slip
    // past and leave the next line as the longest delay. Both limits must come before the
    // conversion, which is undefined for floats outside the integer range. At 48,000 and 30 ms the
    // result is 1,440.
    samples = samples > V4{} ? samples : V4{};
    samples = samples < splat4(float(max_line_delay)) ? samples : splat4(float(max_line_delay));
    return __builtin_convertvector(samples, I4);
}

// `at` must already be wrapped and include each line's start; nothing is checked here.
FDN_INLINE V4 gather(const float* lines, I4 at) {
    const U4 i = (U4)at;
    return V4{lines[i[0]], lines[i[1]], lines[i[2]], lines[i[3]]};
}

// Two 4-lane halves: lines 0 to 3 and 4 to 7.
struct Narrow {
    // These operators give the pair of halves the arithmetic a bare V8 has built in, so
    // networkFrame and renderBlockWith can be written once for both layouts.
    struct F {
        V4 lo, hi;
        friend FDN_INLINE F operator+(F a, F b) { return {a.lo + b.lo, a.hi + b.hi}; }
        friend FDN_INLINE F operator-(F a, F b) { return {a.lo - b.lo, a.hi - b.hi}; }
        friend FDN_INLINE F operator*(F a, float b) { return {a.lo * b, a.hi * b}; }
        friend FDN_INLINE F operator*(float a, F b) { return {a * b.lo, a * b.hi}; }
    };
    struct I {
        I4 lo, hi;
    };

    static FDN_INLINE F splat(float x) { return {splat4(x), splat4(x)}; }
    // Copying through memcpy puts no alignment demand on `p`, but eight floats must be readable
    // there.
    static FDN_INLINE F load(const float* p) {
        F v;
        std::memcpy(&v.lo, p, sizeof v.lo);
        std::memcpy(&v.hi, p + 4, sizeof v.hi);
        return v;
    }
    static FDN_INLINE void store(float* p, F v) {
        std::memcpy(p, &v.lo, sizeof v.lo);
        std::memcpy(p + 4, &v.hi, sizeof v.hi);
    }
    // The signed lanes are copied bit for bit into unsigned storage. Delays come out of
    // delaySamples at 0 or above, so their values survive.
    static FDN_INLINE void store(uint32_t* p, I v) {
        std::memcpy(p, &v.lo, sizeof v.lo);
        std::memcpy(p + 4, &v.hi, sizeof v.hi);
    }
    static FDN_INLINE F flush(F v, float floor) { return {flushTiny(v.lo, floor), flushTiny(v.hi, floor)}; }
    // Takes off one turn at most, so the phase stays below 1 only while the step is no larger than
    // 1. A phase of 0.95 with a step of 0.1 becomes 0.05.
    static FDN_INLINE F wrapPhase(F p) {
        const auto wrap = [](V4 x) { return x >= splat4(1.0f) ? x - 1.0f : x; };
        return {wrap(p.lo), wrap(p.hi)};
    }
    // Maps phase 0 to -1, 0.25 to 0, 0.5 to 1 and 0.75 back to 0. The two slopes meet at 0.5, so
    // the modulation has no jump.
    static FDN_INLINE F triangle(F p) {
        const auto tri = [](V4 x) { return x < splat4(0.5f) ? 4.0f * x - 1.0f : 3.0f - 4.0f * x; };
        return {tri(p.lo), tri(p.hi)};
    }
    // The natural-order 8 x 8 Hadamard product, unscaled, in three butterfly stages:
    // each output a sum and difference of the stage before, as the scalar transform.
    static FDN_INLINE F hadamard(F v) {
        // The butterflies cover pairs one and two lanes apart; the sum and difference of the
        // halves add the pairs four apart. Lane 0 then holds the sum of all eight inputs, which
        // networkFrame reads through first().
        const V4 lo = butterflies4(v.lo);
        const V4 hi = butterflies4(v.hi);
        return {lo + hi, lo - hi};
    }
    static FDN_INLINE I delays(float fs, F ms) {
        return {delaySamples(splat4(fs), ms.lo), delaySamples(splat4(fs), ms.hi)};
    }
    // Each line's write position: the running position from its own origin.
    static FDN_INLINE I positions(uint64_t pos, size_t c) {
        // The running position is masked while still 64 bits wide, so the cast cannot lose
        // anything that counts. Adding the origin may go past the end of the ring again, which is
        // why read and write mask once more.
        const int32_t p = int32_t(pos & uint64_t(line_mask));
        return {I4{p, p, p, p} + I4{lineOrigin(c, 0), lineOrigin(c, 1), lineOrigin(c, 2), lineOrigin(c, 3)},
                I4{p, p, p, p} + I4{lineOrigin(c, 4), lineOrigin(c, 5), lineOrigin(c, 6), lineOrigin(c, 7)}};
    }
    static FDN_INLINE F read(const float* lines, I at, I delay) {
        // The line starts are added after the mask. Masking the finished sum would fold all the
        // lines onto the first one.
        constexpr I4 starts_lo = {0, line_span, 2 * line_span, 3 * line_span};
        constexpr I4 starts_hi = {4 * line_span, 5 * line_span, 6 * line_span, 7 * line_span};
        return {gather(lines, ((at.lo - delay.lo) & line_mask) + starts_lo),
                gather(lines, ((at.hi - delay.hi) & line_mask) + starts_hi)};
    }
    static FDN_INLINE void write(float* lines, I at, F v) {
        const U4 lo = (U4)((at.lo & line_mask) + I4{0, line_span, 2 * line_span, 3 * line_span});
        const U4 hi = (U4)((at.hi & line_mask) + I4{4 * line_span, 5 * line_span, 6 * line_span, 7 * line_span});
        // Each lane goes to a different line, so the order of these stores makes no difference.
        for (size_t k = 0; k < 4; ++k) lines[lo[k]] = v.lo[k];
        for (size_t k = 0; k < 4; ++k) lines[hi[k]] = v.hi[k];
    }
    static FDN_INLINE float first(F v) { return v.lo[0]; }
};

// One 8-lane vector (AVX2).
struct Wide {
    using F = V8;
    using I = I8;

    static FDN_WIDE F splat(float x) { return F{x, x, x, x, x, x, x, x}; }
    static FDN_WIDE F load(const float* p) {
        F v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static FDN_WIDE void store(float* p, F v) { std::memcpy(p, &v, sizeof v); }
    static FDN_WIDE void store(uint32_t* p, I v) { std::memcpy(p, &v, sizeof v); }
    static FDN_WIDE F flush(F v, float floor) {
        const F magnitude = (F)((U8)v & 0x7FFFFFFFu);
        return magnitude < splat(floor) ? F{} : v;
    }
    static FDN_WIDE F wrapPhase(F p) { return p >= splat(1.0f) ? p - 1.0f : p; }
    static FDN_WIDE F triangle(F p) { return p < splat(0.5f) ? 4.0f * p - 1.0f : 3.0f - 4.0f * p; }
    static FDN_WIDE F hadamard(F v) {
        // The three stages pair lanes one, two and four apart, and shuffle indices of 8 and up
        // pick from a - b. The lane order has to match Narrow::hadamard, or the two layouts would
        // feed different lines.
        F a = __builtin_shufflevector(v, v, 0, 0, 2, 2, 4, 4, 6, 6);
        F b = __builtin_shufflevector(v, v, 1, 1, 3, 3, 5, 5, 7, 7);
        v = __builtin_shufflevector(a + b, a - b, 0, 9, 2, 11, 4, 13, 6, 15);
        a = __builtin_shufflevector(v, v, 0, 1, 0, 1, 4, 5, 4, 5);
        b = __builtin_shufflevector(v, v, 2, 3, 2, 3, 6, 7, 6, 7);
        v = __builtin_shufflevector(a + b, a - b, 0, 1, 10, 11, 4, 5, 14, 15);
        a = __builtin_shufflevector(v, v, 0, 1, 2, 3, 0, 1, 2, 3);
        b = __builtin_shufflevector(v, v, 4, 5, 6, 7, 4, 5, 6, 7);
        return __builtin_shufflevector(a + b, a - b, 0, 1, 2, 3, 12, 13, 14, 15);
    }
    static FDN_WIDE I delays(float fs, F ms) {
        F samples = splat(fs) * ms * 0.001f;
        samples = samples > F{} ? samples : F{};
        samples = samples < splat(float(max_line_delay)) ? samples : splat(float(max_line_delay));
        return __builtin_convertvector(samples, I);
    }
    // Offsets of the eight lines within a channel's block, added after masking as in Narrow::read.
    static constexpr I starts = {
        0, line_span, 2 * line_span, 3 * line_span, 4 * line_span, 5 * line_span, 6 * line_span, 7 * line_span};
    static FDN_WIDE I positions(uint64_t pos, size_t c) {
        const int32_t p = int32_t(pos & uint64_t(line_mask));
        return I{p, p, p, p, p, p, p, p} + I{lineOrigin(c, 0), lineOrigin(c, 1), lineOrigin(c, 2), lineOrigin(c, 3),
                                             lineOrigin(c, 4), lineOrigin(c, 5), lineOrigin(c, 6), lineOrigin(c, 7)};
    }
    static FDN_WIDE F read(const float* lines, I at, I delay) {
        const U8 index = (U8)(((at - delay) & line_mask) + starts);
        return F{lines[index[0]], lines[index[1]], lines[index[2]], lines[index[3]],
                 lines[index[4]], lines[index[5]], lines[index[6]], lines[index[7]]};
    }
    static FDN_WIDE void write(float* lines, I at, F v) {
        const U8 index = (U8)((at & line_mask) + starts);
        for (size_t k = 0; k < 8; ++k) lines[index[k]] = v[k];
    }
    static FDN_WIDE float first(F v) { return v[0]; }
};

// Whether any sample of the block is NaN or infinite.
bool anyNonFinite(const float* samples, uint64_t frames) {
    uint32_t found = 0;
    for (uint64_t f = 0; f < frames; ++f) {
        // An exponent field of all ones marks both infinity and NaN. Gathering the results with OR
        // instead of leaving early keeps the loop free of branches.
        found |= uint32_t((std::bit_cast<uint32_t>(samples[f]) & 0x7F800000u) == 0x7F800000u);
    }
    return found != 0;
}

// Empties every line and filter state: the tail starts again from silence.
void clearTail(Data& d) {
    // This covers the whole long buffer, allpasses, pre-delays and early ring included. Phases and
    // positions keep running, since any position suits an empty ring. The buffer must still be
    // held, which process has checked by then.
    std::memset(d.long_buffer, 0, d.long_buffer_length * sizeof(float));
    for (Network& net : d.networks) {
        std::fill(std::begin(net.damping_a), std::end(net.damping_a), 0.0f);
        std::fill(std::begin(net.damping_b), std::end(net.damping_b), 0.0f);
    }
}

// What stays fixed for a block, with the parameters among it sampled at frame 0. Modulation of
// these moves once per block; size, decay, damping and dry_wet are absent because the frame loop
// reads them itself.
struct BlockValues {
    const float* in_left;
    const float* in_right;
    float* out_left;
    float* out_right;
    uint64_t frames;
    float fs;
    float diffusion, mod_depth_ms, early_mix, width, dry_low;
    uint64_t predelay;  // samples
    float phase_step;
};

// Working copy of a channel's filter states for one block. The damping lanes are loaded from and
// stored back to Network, while `delay` is set anew each frame and only the last value is kept.
template <typename L>
struct ChannelState {
    typename L::F damping_a, damping_b;
    typename L::I delay{};
};

// One frame of one channel's network for input `x` at running position `pos`; returns
// the channel's wet output.
template <typename L, size_t c>
FDN_INLINE float networkFrame(const Network& net, ChannelState<L>& st,
                              const uint32_t (&ap_delay)[allpasses_per_channel], uint64_t pos, float x,
                              typename L::F ms, float fs, float dry_low, float damping, float feedback) {
    using F = typename L::F;
    // Diffusion: four allpasses in a row.
    float* const allpasses = net.allpasses;
    for (size_t a = 0; a < allpasses_per_channel; ++a) {
        float* buffer = allpasses + a * allpass_length;
        // Unsigned arithmetic may wrap below zero when the delay is subtracted, and the mask still
        // finds the right slot because the ring length divides 2^64.
        const uint64_t at = pos + allpassOrigin(c, a);
        const float d = buffer[(at - ap_delay[a]) & (allpass_length - 1)];
        const float w = x + allpass_gain * d;
        buffer[at & (allpass_length - 1)] = std::abs(w) < recirculation_floor ? 0.0f : w;
        // The next stage gets the delayed sample less this stage's own input, not less `w`, so `x`
        // must stay untouched until here.
        x = d - x;
    }
    const float u = x * injection_gain;

    st.delay = L::delays(fs, ms);
    const typename L::I at = L::positions(pos, c);
    // The read comes before this frame's write at the same position, so a delay of 0 yields the
    // oldest sample in the ring, not the newest.
    const F y = L::read(net.lines, at, st.delay);

    // Two-stage damping.
    const F a_next = y + (st.damping_a - y) * 0.1f;
    // a_next keeps a tenth of the old state. A dry_low of 0 leaves `y` as it is, and 1 replaces it
    // with the smoothed a_next.
    const F y_low = y + dry_low * (a_next - y);
    // Keeps 0.3 of the old state: from 1 with silent input it falls to 0.3, then 0.09. Below,
    // `damping` blends from y_low at 0 to this smoothed value at 1.
    const F b_next = y_low + (st.damping_b - y_low) * 0.3f;
    st.damping_a = L::flush(a_next, damping_state_floor);
    st.damping_b = L::flush(b_next, damping_state_floor);
    const F out = y_low + damping * (b_next - y_low);

    // Feedback through the Hadamard matrix; the sum of the eight outputs is its first row.
    const F mixed = L::hadamard(out);
    // Each line takes the same injected sample plus its own row of the matrix product. Flushing
    // the sum here keeps tiny values from ever entering the loop.
    L::write(net.lines, at, L::flush(L::splat(u) + feedback * (hadamard_scale * mixed), recirculation_floor));
    // `mixed` has neither hadamard_scale nor feedback applied here, so the output is a quarter of
    // the plain sum of the lines and is still heard when feedback is 0.
    return 0.25f * L::first(mixed);
}

// `steady`: none of the parameters read per frame is modulated, so each holds its set
// value for the whole block and the frame loop takes it as a constant.
template <typename L, bool steady>
FDN_INLINE void renderBlockWith(Data& d, const BlockValues& b) {
    using F = typename L::F;
    const FrameParam size(d.size), decay(d.decay), damping(d.damping), mix(d.dry_wet);
    // These are used only in the steady variant, which the callers pick after steadyBlock has
    // ruled out modulation of these four.
    const float steady_size = paramAt(d.size, 0), steady_decay = paramAt(d.decay, 0);
    const float steady_damping = paramAt(d.damping, 0), steady_mix = paramAt(d.dry_wet, 0);
    const F base = L::load(line_base_ms);
    const F offsets[2] = {L::load(d.networks[0].line_offset_ms), L::load(d.networks[1].line_offset_ms)};
    F line_ms_base[2] = {};
    // NaN equals nothing, so the first frame is certain to fill line_ms_base.
    float scale_used = std::numeric_limits<float>::quiet_NaN();
    ChannelState<L> state[2];
    for (size_t c = 0; c < 2; ++c) {
        state[c].damping_a = L::load(d.networks[c].damping_a);
        state[c].damping_b = L::load(d.networks[c].damping_b);
    }
    F phases = L::load(d.phases);
    const F step = L::splat(b.phase_step);
    const float depth = b.mod_depth_ms;
    const uint64_t early_delay[early_taps] = {d.early_delay[0], d.early_delay[1], d.early_delay[2],
                                              d.early_delay[3], d.early_delay[4], d.early_delay[5]};
    uint64_t pos = d.position;
    uint64_t pre_pos = d.predelay_position;
    float* const early = d.early;
    float* const pre_left = d.predelay[0];
    float* const pre_right = d.predelay[1];

    for (uint64_t f = 0; f < b.frames; ++f) {
        // Both inputs are read before either output is written, so the loop also works if input
        // and output share a buffer.
        const float in_l = b.in_left[f];
        const float in_r = b.in_right[f];

        // Early reflections of the mono sum.
        early[(pos + early_origin) & (early_length - 1)] = (in_l + in_r) * 0.5f;
        // One past the slot just written: a delay of 1 reads this frame's sample and a delay of 10
        // the one from nine frames ago.
        const uint64_t early_pos = pos + early_origin + 1;
        float r[early_taps];
        for (size_t k = 0; k < early_taps; ++k) {
            r[k] = early_tap_gains[k] * early[(early_pos - early_delay[k]) & (early_length - 1)];
        }
        // The weights mirror each other, so the taps wander from left to right: tap 0 is twice as
        // strong on the left, tap 5 twice as strong on the right.
        const float er_l = r[0] + 0.9f * r[1] + 0.8f * r[2] + 0.7f * r[3] + 0.6f * r[4] + 0.5f * r[5];
        const float er_r = 0.5f * r[0] + 0.6f * r[1] + 0.7f * r[2] + 0.8f * r[3] + 0.9f * r[4] + r[5];

        // Pre-delay; none at all when it is shorter than a sample.
        float pre_l = in_l, pre_r = in_r;
        if (b.predelay != 0) {
            const uint64_t at_l = pre_pos + predelayOrigin(0);
            const uint64_t at_r = pre_pos + predelayOrigin(1);
            // This ring has a position of its own that advances only in frames that write to it,
            // so its samples follow one another without gaps.
            pre_left[at_l & (predelay_length - 1)] = in_l;
            pre_right[at_r & (predelay_length - 1)] = in_r;
            pre_l = pre_left[(at_l - b.predelay) & (predelay_length - 1)];
            pre_r = pre_right[(at_r - b.predelay) & (predelay_length - 1)];
            ++pre_pos;
        }

        // Modulation: eight triangles, shared by both channels.
        phases = L::wrapPhase(phases + step);
        // Swings by mod_depth_ms either way, so a full mod_depth of 1 moves a line by up to 3 ms.
        // Where that would take a delay below zero, L::delays holds it at 0.
        const F mod_ms = depth * L::triangle(phases);

        // Size 0 gives 0.25, 0.5 gives 1.25 and 1 gives 2.25 times the base delays.
        const float scale = 2.0f * (steady ? steady_size : size.at(f)) + 0.25f;
        if (!(scale == scale_used)) {  // the set size holds for the block unless modulated
            // The offset is added after scaling, so the two channels stay the same number of
            // milliseconds apart at any size.
            for (size_t c = 0; c < 2; ++c) line_ms_base[c] = offsets[c] + scale * base;
            scale_used = scale;
        }
        // Diffusion acts as a factor on the loop gain and leaves the allpasses alone: 0.7 with a
        // decay of 0.9 feeds back 0.63.
        const float feedback = b.diffusion * (steady ? steady_decay : decay.at(f));
        const float damp = steady ? steady_damping : damping.at(f);

        const float wet_l = networkFrame<L, 0>(d.networks[0], state[0], allpass_delays[0], pos, pre_l,
                                               line_ms_base[0] + mod_ms, b.fs, b.dry_low, damp, feedback);
        const float wet_r = networkFrame<L, 1>(d.networks[1], state[1], allpass_delays[1], pos, pre_r,
                                               line_ms_base[1] + mod_ms, b.fs, b.dry_low, damp, feedback);
        // Moves on only after the early ring and both networks have used this frame's position.
        ++pos;

        const float mid = (wet_l + wet_r) * 0.5f;
        // A width of 0 leaves both sides with mid alone. A width of 1 restores the channels, since
        // mid + side is then wet_l and mid - side is wet_r.
        const float side = b.width * (wet_l - wet_r) * 0.5f;
        const float m = steady ? steady_mix : mix.at(f);
        // The wet part is weighted twice: a mix of 0.5 gives half the dry signal and the wet
        // signal at full level.
        b.out_left[f] = (1.0f - m) * in_l + 2.0f * m * (b.early_mix * er_l + mid + side);
        b.out_right[f] = (1.0f - m) * in_r + 2.0f * m * (b.early_mix * er_r + mid - side);
    }
    for (size_t c = 0; c < 2; ++c) {
        Network& net = d.networks[c];
        L::store(net.damping_a, state[c].damping_a);
        L::store(net.damping_b, state[c].damping_b);
        // With no frames the local delay is still its initial zero and would overwrite the stored
        // one.
        if (b.frames > 0) L::store(net.delay, state[c].delay);  // the last frame's
    }
    L::store(d.phases, phases);
    d.position = pos;
    d.predelay_position = pre_pos;
}

// Must name exactly the parameters the frame loop reads per frame. One left out would freeze at
// its frame 0 value for the block while being modulated.
bool steadyBlock(const Data& d) {
    return !(d.size.modulated || d.decay.modulated || d.damping.modulated || d.dry_wet.modulated);
}

void renderBlockNarrow(Data& d, const BlockValues& b) {
    if (steadyBlock(d)) {
        renderBlockWith<Narrow, true>(d, b);
    } else {
        renderBlockWith<Narrow, false>(d, b);
    }
}
#if defined(__x86_64__) && defined(__GNUC__)
// The target attribute allows AVX2 code in this function and in the helpers inlined into it. On a
// processor without AVX2 it would stop on an illegal instruction, so it is offered only after
// detectLayouts has asked for support.
__attribute__((target("avx2"))) void renderBlockWide(Data& d, const BlockValues& b) {
    if (steadyBlock(d)) {
        renderBlockWith<Wide, true>(d, b);
    } else {
        renderBlockWith<Wide, false>(d, b);
    }
}
#endif

using RenderFn = void (*)(Data&, const BlockValues&);

// names[i] and render[i] belong together, and only the first `count` entries are filled.
struct Layouts {
    std::array<std::string_view, 2> names{};
    std::array<RenderFn, 2> render{};
    size_t count = 0;
};

Layouts detectLayouts() {
    Layouts l;
#if defined(__x86_64__) && defined(__GNUC__)
    // Detection runs during static initialisation, so the processor data is set up explicitly
    // before the query.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        l.names[l.count] = "avx2";
        l.render[l.count++] = renderBlockWide;
    }
#endif
    // Added without a condition and last, so at least one layout exists and entry 0 is the widest.
    l.names[l.count] = "baseline";
    l.render[l.count++] = renderBlockNarrow;
    return l;
}

// Must stay above render_block, whose initialiser reads it; objects in one source file are
// initialised in the order they are defined.
const Layouts layouts = detectLayouts();
// The widest layout the processor runs, chosen before main() runs; all give the same bits.
std::atomic<RenderFn> render_block{layouts.render[0]};

}  // namespace

std::span<const std::string_view> laneLayouts() { return {layouts.names.data(), layouts.count}; }

// An unknown name returns false and leaves the current choice. Switching between blocks is
// harmless to the tail, because Data holds nothing that depends on the layout. Relaxed order is
// enough, as the pointer publishes no other data.
bool selectLaneLayout(std::string_view name) {
    for (size_t i = 0; i < layouts.count; ++i) {
        if (layouts.names[i] == name) {
            render_block.store(layouts.render[i], std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    // From here on a failing return has to hand the buffer back, as the allocation failure below
    // does.
    const LongBuffer buffer = pool.takeLongBuffer(long_buffer_length);
    if (buffer.empty()) return std::unexpected(Error::OutOfBuffers);
    auto data = allocateState<Data>(arena);
    if (!data) {
        pool.freeLongBuffer(buffer);
        return std::unexpected(data.error());
    }
    Data& d = **data;
    const auto p = parameters(d);
    for (uint8_t k = 0; k < parameter_count; ++k) bindModInput(*p[k], input_first_mod + k);

    d.long_buffer = buffer.samples;
    d.long_buffer_length = buffer.length;
    for (size_t c = 0; c < 2; ++c) {
        Network& net = d.networks[c];
        net.lines = buffer.samples + lines_offset + c * lines_per_channel * line_length;
        net.allpasses = buffer.samples + allpasses_offset + c * allpasses_per_channel * allpass_length;
        // Channel 0 has no offsets, while channel 1 has 1, 1.5 and so on up to 4.5 ms, so the two
        // networks ring differently even on a mono input.
        for (size_t k = 0; k < lines_per_channel; ++k) net.line_offset_ms[k] = c == 0 ? 0.0f : 1.0f + float(k) / 2.0f;
        d.predelay[c] = buffer.samples + predelay_offset + c * predelay_length;
    }
    d.early = buffer.samples + early_offset;
    const float fs = sampleRate();
    for (size_t k = 0; k < early_taps; ++k) {
        const float samples = fs * early_tap_seconds[k];
        // The bounds keep the conversion within 32 bits; a NaN or negative product fails them and
        // gives 0. At 48,000 a tap at 0.01 s becomes 480 samples.
        d.early_delay[k] = samples > 0.0f && samples < 4e9f ? uint32_t(samples) : 0;
    }
    // Phases start at 0, 0.125 and so on to 0.875, spreading the eight lines evenly over one
    // modulation cycle.
    for (size_t k = 0; k < lines_per_channel; ++k) d.phases[k] = float(k) / 8.0f;

    node.state = *data;
    node.process = process;
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::FDNReverb);
    return node;
}

void deinit(Node& node) {
    Data& d = node.data<Data>();
    node.pool->freeLongBuffer(LongBuffer{d.long_buffer, d.long_buffer_length});
    // With the pointer cleared, process writes silence instead of touching memory that has gone
    // back to the pool.
    d.long_buffer = nullptr;
    d.long_buffer_length = 0;
}

void process(Node& node) {
    Data& d = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    for (ModParam* p : parameters(d)) effect_common::refreshParam(node, *p);

    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    // Returning here leaves lines, filters and positions untouched, so the tail stands still until
    // a later block renders.
    if (!effect_common::isConnected(node, input_in) || d.long_buffer == nullptr) {
        effect_common::writeSilence(out, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const float fs = sampleRate();
    // Pre-delay is in seconds: 0.02 at 48,000 gives 960 samples. Below, anything under one sample,
    // and a NaN too, becomes 0, which bypasses the ring.
    const float pre_delay_samples = paramAt(d.pre_delay, 0) * fs;
    const BlockValues b{
        .in_left = in.left,
        .in_right = in.right,
        .out_left = out.left,
        .out_right = out.right,
        .frames = frames,
        .fs = fs,
        .diffusion = paramAt(d.diffusion, 0),
        .mod_depth_ms = 3.0f * paramAt(d.mod_depth, 0),
        .early_mix = paramAt(d.early_mix, 0),
        .width = paramAt(d.width, 0),
        .dry_low = 1.0f - paramAt(d.low_damping, 0),
        .predelay = pre_delay_samples >= 1.0f && pre_delay_samples < 1e9f ? uint64_t(pre_delay_samples) : 0,
        .phase_step = paramAt(d.mod_rate, 0) / fs,
    };
    // Tested before rendering, because the renderer would overwrite the input if both used the
    // same buffer.
    const bool bad_input = anyNonFinite(in.left, frames) || anyNonFinite(in.right, frames);
    render_block.load(std::memory_order_relaxed)(d, b);

    // A NaN or Inf that got in (or grew inside) would circulate for good: start again.
    bool bad_state = bad_input;
    for (const Network& net : d.networks) {
        for (size_t k = 0; k < lines_per_channel; ++k) {
            // A single sum tests both states, since an infinity or NaN in either leaves it
            // non-finite, opposite infinities included. Each new state is computed from the old
            // one, so a bad value from any frame is still there at the end of the block.
            if (!std::isfinite(net.damping_a[k] + net.damping_b[k])) bad_state = true;
        }
    }
    if (bad_state) clearTail(d);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::FDNReverb, definition, init);
    registerNodeData<Data>(tables, NodeType::FDNReverb, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::fdn_reverb

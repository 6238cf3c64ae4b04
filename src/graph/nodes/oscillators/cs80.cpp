#include "graph/nodes/oscillators/cs80.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "graph/core/engine_globals.h"
#include "graph/core/lanes.h"
#include "graph/core/sleef_avx.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/filters/filter_common.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/nodes/oscillators/voice_filter.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"

// Vectors cross no call here but those of the always-inlined lane helpers.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace graph::nodes::oscillators::cs80 {

namespace {

namespace sv = synth_voices;
using envelopes::shapeProgress;

constexpr PortDef ports[] = {
    inputPort("Notes", 9.5f, SignalKind::Note),
    outputPort("Out", 9.5f, SignalKind::Audio),
};

constexpr ModInputDef integer_mod{side_left, kindByte(SignalKind::Integer)};
constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

constexpr ParamDef selectRow(std::string_view key, std::span<const std::string_view> options, ParamRect rect) {
    return {.key = key, .kind = ParamDefKind::Select, .payload = {.options = options, .default_index = 0},
            .placed = true, .rect = rect, .mod_input = integer_mod};
}
struct FieldShape {
    float min, max, default_value, skew, drag_scale;
    uint8_t decimals;
};
constexpr ParamDef fieldRow(std::string_view key, std::string_view label, FieldShape f, ParamRect rect,
                            bool modulated = false) {
    ParamDef def{.key = key, .kind = ParamDefKind::FloatField,
                 .payload = {.compact = true, .min = f.min, .max = f.max, .default_value = f.default_value,
                             .drag_scale = f.drag_scale, .skew = f.skew, .decimals = f.decimals},
                 .placed = true, .label = label, .rect = rect};
    if (modulated) def.mod_input = control_mod;
    return def;
}
constexpr ParamDef knobRow(std::string_view key, std::string_view label, ParamRect rect, bool modulated,
                           bool centered = false) {
    ParamDef def{.key = key, .kind = ParamDefKind::Knob, .payload = {.centered = centered}, .placed = true,
                 .label = label, .rect = rect};
    if (modulated) def.mod_input = control_mod;
    return def;
}
constexpr ParamDef toggleRow(std::string_view key, std::string_view label, ParamRect rect) {
    return {.key = key, .kind = ParamDefKind::Toggle, .placed = true, .label = label, .rect = rect};
}
// Edited from the inspector and the envelope displays only.
constexpr ParamDef inspectorRow(std::string_view key, std::string_view label) {
    return {.key = key, .kind = ParamDefKind::FloatField, .label = label};
}

constexpr FieldShape time_field{0.001f, 10.0f, 0.0f, 3.0f, 8.0f, 2};
constexpr FieldShape timeField(float default_value) {
    FieldShape f = time_field;
    f.default_value = default_value;
    return f;
}

#define CS80_LINE_ROWS(n, dy)                                                                                     \
    toggleRow("l" #n "_saw", "Saw", {0, 1.5f + dy, 2, 3}), toggleRow("l" #n "_pulse", "Pulse", {0, 4.5f + dy, 2, 3}), \
        knobRow("l" #n "_pw", "PW", {2, 1.5f + dy, 2, 2.5f}, true),                                                 \
        knobRow("l" #n "_pwm", "PWM", {4, 1.5f + dy, 2, 2.5f}, false),                                              \
        fieldRow("l" #n "_pwm_speed", "PWM Rate", {0.05f, 10, 0.6f, 2, 6, 2}, {2, 6.5f + dy, 6, 1}),                \
        knobRow("l" #n "_noise", "Noise", {6, 1.5f + dy, 2, 2.5f}, false),                                          \
        knobRow("l" #n "_sine", "Sine", {24, 1.5f + dy, 2, 2.5f}, false),                                           \
        knobRow("l" #n "_hpf", "HPF", {8, 1.5f + dy, 2, 2.5f}, true),                                               \
        knobRow("l" #n "_lpf", "LPF", {10, 1.5f + dy, 2, 2.5f}, true),                                              \
        knobRow("l" #n "_res", "Res", {12, 1.5f + dy, 2, 2.5f}, true),                                              \
        knobRow("l" #n "_kbd", "Kbd", {14, 1.5f + dy, 2, 2.5f}, false),                                             \
        knobRow("l" #n "_level", "Level", {24, 4 + dy, 2, 2.5f}, true),                                             \
        fieldRow("l" #n "_il", "IL", {-1, 1, -0.4f, 1, 4, 2}, {8, 6.5f + dy, 2.5f, 1}),                             \
        fieldRow("l" #n "_al", "AL", {-1, 1, 0.5f, 1, 4, 2}, {10.5f, 6.5f + dy, 2.5f, 1}),                          \
        inspectorRow("l" #n "_fa", "F Atk"), inspectorRow("l" #n "_fd", "F Dec"),                                   \
        fieldRow("l" #n "_fr", "Rel", {0.005f, 10, 0.3f, 3, 8, 2}, {13, 6.5f + dy, 3, 1}),                          \
        inspectorRow("l" #n "_fa_crv", "F A Crv"), inspectorRow("l" #n "_fd_crv", "F D Crv"),                       \
        fieldRow("l" #n "_a", "A", timeField(0.04f), {16, 6.5f + dy, 2, 1}, true),                                  \
        fieldRow("l" #n "_d", "D", timeField(0.5f), {18, 6.5f + dy, 2, 1}, true),                                   \
        fieldRow("l" #n "_s", "S", {0, 1, 0.8f, 1, 4, 2}, {20, 6.5f + dy, 2, 1}, true),                             \
        fieldRow("l" #n "_r", "R", timeField(0.4f), {22, 6.5f + dy, 2, 1}, true),                                   \
        inspectorRow("l" #n "_a_crv", "A Crv"), inspectorRow("l" #n "_d_crv", "D Crv"),                             \
        inspectorRow("l" #n "_r_crv", "R Crv")

}  // namespace

constexpr ParamDef params_array[param_count] = {
    selectRow("porta_mode", porta_options, {0, 0, 4, 1}),
    fieldRow("porta", "Glide", {0.01f, 3, 0.15f, 2.5f, 6, 2}, {4, 0, 4, 1}),
    fieldRow("detune2", "Detune II", {-50, 50, 6, 1, 8, 1}, {8, 0, 6, 1}, true),
    fieldRow("touch_level", "Touch>Level", {0, 1, 0.6f, 1, 4, 2}, {14, 0, 6.5f, 1}),
    fieldRow("touch_brill", "Touch>Filter", {0, 1, 0.4f, 1, 4, 2}, {20.5f, 0, 6.5f, 1}),
    knobRow("master_vol", "Vol", {24, 15.5f, 2, 2.5f}, true),
    CS80_LINE_ROWS(1, 0.0f),
    CS80_LINE_ROWS(2, 7.0f),
    selectRow("sub_wave", sub_wave_options, {0, 18, 4, 1}),
    knobRow("sub_speed", "Rate", {4, 15.5f, 2, 2.5f}, true),
    knobRow("sub_vco", "VCO", {6, 15.5f, 2, 2.5f}, true),
    knobRow("sub_vcf", "VCF", {8, 15.5f, 2, 2.5f}, true),
    knobRow("sub_vca", "VCA", {10, 15.5f, 2, 2.5f}, true),
    knobRow("rm_depth", "Ring", {12, 15.5f, 2, 2.5f}, true),
    knobRow("rm_speed", "Freq", {14, 15.5f, 2, 2.5f}, true),
    knobRow("rm_sweep", "Sweep", {16, 15.5f, 2, 2.5f}, false, true),
    fieldRow("rm_atk", "Swp Atk", {0.005f, 5, 0.3f, 3, 6, 2}, {12, 18, 3, 1}),
    fieldRow("rm_dec", "Swp Dec", {0.005f, 5, 1, 3, 6, 2}, {15, 18, 3, 1}),
    knobRow("ens_depth", "Ens", {18, 15.5f, 2, 2.5f}, true),
    fieldRow("ens_rate", "Ens Rate", {0.05f, 8, 0.6f, 2, 6, 2}, {18, 18, 4, 1}),
    knobRow("ens_mix", "Mix", {20, 15.5f, 2, 2.5f}, false),
    knobRow("brilliance", "Brill", {22, 15.5f, 2, 2.5f}, true, true),
};
#undef CS80_LINE_ROWS

namespace {

// The record's fields in record order. Every parameter record is a multiple of 8 bytes
// and 8-aligned, so each row's offset is the sum of the sizes before it.
constexpr size_t recordSize(const ParamDef& row) {
    if (row.kind == ParamDefKind::Select) return sizeof(ModIntParam);
    if (row.kind == ParamDefKind::Toggle) return sizeof(ModToggle);
    return sizeof(ModParam);
}
constexpr size_t recordOffset(size_t row) {
    size_t offset = 0;
    for (size_t r = 0; r < row; ++r) offset += recordSize(params_array[r]);
    return offset;
}
constexpr json::FieldDesc field(size_t row) {
    const ParamDef& def = params_array[row];
    const size_t offset = recordOffset(row);
    if (def.kind == ParamDefKind::Select) return paramDesc<ModIntParam>(def.key, offset);
    if (def.kind == ParamDefKind::Toggle)
        return json::paramField<ModToggle, bool>(def.key, offset, offsetof(ModToggle, value), param_role::toggle);
    return paramDesc<ModParam>(def.key, offset);
}
template <size_t... I>
constexpr std::array<json::FieldDesc, sizeof...(I)> fieldTable(std::index_sequence<I...>) {
    return {field(I)...};
}
constexpr auto data_fields = fieldTable(std::make_index_sequence<param_count>());
static_assert(recordOffset(param_count) == sizeof(Data));
static_assert(recordOffset(6) == offsetof(Data, lines) && recordOffset(58) == offsetof(Data, sub_wave));
static_assert(recordOffset(32) == offsetof(Data, lines) + sizeof(LineParams));
static_assert(sizeof(LineParams) == 2 * sizeof(ModToggle) + 24 * sizeof(ModParam));
// The state and its 31 inputs and one output in the node's arena, with room for alignment.
static_assert(sizeof(State) + (mod_input_count + 2) * sizeof(Port) + 256 <= node_arena_size);

constexpr NodeDef definition{
    .name = "CS-80",
    .description = "Dual-line polyphonic synth modeled on the CS-80: two saw/pulse/noise lines with HPF+LPF, IL/AL "
                   "filter envelopes, post-filter sine, sub-osc routing, envelope-swept ring mod, and ensemble chorus.",
    .flags = node_flags::Audio | node_flags::Note | node_flags::Instrument,
    .ports = ports,
    .params = params_array,
    .width = 26,
    .height = 19,
};

constexpr float min_segment_seconds = 0.0001f;
constexpr uint8_t stage_mask = 7;

// The float records with a modulation input, in input order but for the two integers.
std::array<ModParam*, mod_input_count - 2> modulatedFloats(Data& d) {
    std::array<ModParam*, mod_input_count - 2> out{};
    size_t n = 0;
    out[n++] = &d.detune2;
    out[n++] = &d.master_vol;
    for (LineParams& l : d.lines)
        for (ModParam* p : {&l.pw, &l.hpf, &l.lpf, &l.res, &l.level, &l.a, &l.d, &l.s, &l.r}) out[n++] = p;
    for (ModParam* p :
         {&d.sub_speed, &d.sub_vco, &d.sub_vcf, &d.sub_vca, &d.rm_depth, &d.rm_speed, &d.ens_depth, &d.brilliance})
        out[n++] = p;
    return out;
}

float frac(float x) { return x - std::floor(x); }

bool isIdle(uint8_t stage) { return (stage & stage_mask) == stage::idle; }

// The most frames a block works out at once (see BlockRun).
constexpr uint64_t chunk_frames = 256;

// The block's values of the float records with a modulation input (modulatedFloats'
// order): those a cable moves worked out for the whole block at once (their skew powers
// over the block, by the vector math), the others their set value held in range, every
// row filled for the block's frames so that a frame reads any value the same way.
struct BlockValues {
    static constexpr size_t count = mod_input_count - 2;
    bool moving[count] = {};
    float set[count] = {};
    // Rows a whole number of 4 KiB apart would all fall in the same cache sets, and a
    // frame reads one value of each: the padding moves each row to sets of its own.
    static constexpr uint64_t row_stride = chunk_frames + 16;
    float rows[count][row_stride];

    // The frames [start, start + frames) of the block, frames at most chunk_frames.
    void fill(const std::array<ModParam*, count>& params, uint64_t start, uint64_t frames) {
        for (size_t k = 0; k < count; ++k) {
            moving[k] = params[k]->modulated != 0;
            if (moving[k]) {
                params[k]->effectiveBlock(params[k]->modulation() + start, rows[k], frames);
            } else {
                set[k] = sv::setValueInRange(*params[k]);
                std::fill(rows[k], rows[k] + frames, set[k]);
            }
        }
    }
    float at(size_t k, uint64_t i) const { return rows[k][i]; }
};

// Where each record sits in modulatedFloats.
namespace row {
inline constexpr size_t detune2 = 0, master_vol = 1, first_line = 2, per_line = 9;
inline constexpr size_t pw = 0, hpf = 1, lpf = 2, res = 3, level = 4, a = 5, d = 6, s = 7, r = 8;
inline constexpr size_t sub_speed = 20, sub_vco = 21, sub_vcf = 22, sub_vca = 23, rm_depth = 24, rm_speed = 25,
                        ens_depth = 26, brilliance = 27;
}  // namespace row

LineFrame lineFrame(const LineParams& p, const BlockValues& values, size_t line, uint64_t i) {
    const auto at = [&](size_t r) { return values.at(row::first_line + line * row::per_line + r, i); };
    const auto set = [](const ModParam& m) { return sv::setValueInRange(m); };
    return {.saw = (loadRelaxed(p.saw.value) & 1) != 0,
            .pulse = (loadRelaxed(p.pulse.value) & 1) != 0,
            .pw = at(row::pw),
            .pwm = set(p.pwm),
            .noise = set(p.noise),
            .sine = set(p.sine),
            .hpf = at(row::hpf),
            .lpf = at(row::lpf),
            .res = at(row::res),
            .kbd = set(p.kbd),
            .level = at(row::level),
            .il = set(p.il),
            .al = set(p.al),
            .fa = set(p.fa),
            .fd = set(p.fd),
            .fr = set(p.fr),
            .fa_crv = set(p.fa_crv),
            .fd_crv = set(p.fd_crv),
            .a = at(row::a),
            .d = at(row::d),
            .s = at(row::s),
            .r = at(row::r),
            .a_crv = set(p.a_crv),
            .d_crv = set(p.d_crv),
            .r_crv = set(p.r_crv)};
}

float segmentProgress(float time, float length) { return time / std::max(length, min_segment_seconds); }

// One step of the amplitude ADSR; returns the level.
float stepAmplitude(LineState& l, const LineFrame& p, float step) {
    l.amp_time += step;
    switch (l.amp_stage & stage_mask) {
        case stage::idle:
            l.amp_level = 0;
            break;
        case stage::attack: {
            const float x = segmentProgress(l.amp_time, p.a);
            if (x >= 1.0f) {
                l.amp_level = 1;
                l.amp_stage = stage::decay;
                l.amp_time = 0;
            } else {
                l.amp_level = l.amp_attack_start + (1.0f - l.amp_attack_start) * shapeProgress(x, p.a_crv);
            }
            break;
        }
        case stage::decay: {
            const float x = segmentProgress(l.amp_time, p.d);
            if (x >= 1.0f) {
                l.amp_level = p.s;
                l.amp_stage = stage::sustain;
                l.amp_time = 0;
            } else {
                l.amp_level = 1.0f + (p.s - 1.0f) * shapeProgress(x, p.d_crv);
            }
            break;
        }
        case stage::sustain:
            l.amp_level = p.s;
            break;
        default: {
            const float x = segmentProgress(l.amp_time, p.r);
            if (x >= 1.0f) {
                l.amp_level = 0;
                l.amp_stage = stage::idle;
            } else {
                l.amp_level = l.amp_release_start * (1.0f - shapeProgress(x, p.r_crv));
            }
            break;
        }
    }
    return l.amp_level;
}

// One step of the filter envelope (initial level, attack level, decay to zero, release).
float stepFilter(LineState& l, const LineFrame& p, float step) {
    l.filter_time += step;
    switch (l.filter_stage & stage_mask) {
        case stage::attack: {
            const float x = segmentProgress(l.filter_time, p.fa);
            if (x >= 1.0f) {
                l.filter_level = p.al;
                l.filter_stage = stage::decay;
                l.filter_time = 0;
            } else {
                l.filter_level = l.filter_start + (p.al - l.filter_start) * shapeProgress(x, p.fa_crv);
            }
            break;
        }
        case stage::decay: {
            const float x = segmentProgress(l.filter_time, p.fd);
            if (x >= 1.0f) {
                l.filter_level = 0;
                l.filter_stage = stage::held_at_zero;
            } else {
                l.filter_level = p.al * (1.0f - shapeProgress(x, p.fd_crv));
            }
            break;
        }
        case stage::idle:
        case stage::held_at_zero:
            l.filter_level = 0;
            break;
        default: {
            const float x = segmentProgress(l.filter_time, p.fr);
            if (x >= 1.0f) {
                l.filter_level = 0;
                l.filter_stage = stage::idle;
            } else {
                l.filter_level = l.filter_start * (1.0f - x);
            }
            break;
        }
    }
    return l.filter_level;
}

constexpr float min_resonance = 0.5f;
constexpr float max_resonance = 10.0f;

// One line's filter, its cutoff already bounded by the line; Q is kept to 0.5..10 here,
// so a stored resonance of 0 cannot divide by zero and poison the filter memories. The
// voice filter of the lanes, one lane of it.
float runFilter(voice_filter::Shape shape, float cutoff, float q, float sample_rate, voice_filter::State& state,
                float x) {
    using V = lanes::LaneVector<4>::type;
    float g = voice_filter::boundedCutoff(cutoff, 20.0f, 20000.0f, sample_rate);
    voice_filter::prewarp(&g, sample_rate, &g, 1);
    const float k = 1.0f / voice_filter::bounded(q, min_resonance, max_resonance);
    const auto section = voice_filter::designLanes<4>(shape, lanes::broadcast<4>(g), lanes::broadcast<4>(k));
    voice_filter::StateLanes<4> st{lanes::broadcast<4>(state.band), lanes::broadcast<4>(state.low),
                                   lanes::broadcast<4>(state.x1)};
    const V y = voice_filter::stepLanes<4>(section, st, lanes::broadcast<4>(x));
    state = {st.band[0], st.low[0], st.x1[0]};
    return y[0];
}

// Starts a release from the present level; an idle envelope stays idle.
void releaseLine(LineState& l) {
    if (!isIdle(l.amp_stage)) {
        l.amp_release_start = l.amp_level;
        l.amp_stage = stage::release;
        l.amp_time = 0;
    }
    if (!isIdle(l.filter_stage)) {
        l.filter_start = l.filter_level;
        l.filter_stage = stage::release;
        l.filter_time = 0;
    }
}

void releaseVoice(State& s, size_t n) {
    s.voices[n].released = 1;
    for (LineState& l : s.voice_states[n].lines) releaseLine(l);
}

void clearFilters(LineState& l) {
    l.high_pass = {};
    l.low_pass = {};
}

void noteOn(State& s, const NoteEvent& event, int32_t glide_mode) {
    for (size_t n = 0; n < voice_count; ++n) {
        const Voice& v = s.voices[n];
        if (v.active && !v.released && v.pitch == event.pitch) releaseVoice(s, n);
    }
    bool stolen = false;
    const size_t n = sv::startNote(s.voices, s.note_counter, event.pitch, event.velocity, event.channel, &stolen);
    VoiceState& v = s.voice_states[n];
    const float pitch = float(event.pitch);
    v.target_pitch = pitch;
    if (!stolen) {
        // A free voice glides in from the note played before it; its oscillators run on.
        v.current_pitch = glide_mode >= 1 && s.last_pitch >= 0 ? s.last_pitch : pitch;
        for (LineState& l : v.lines) clearFilters(l);
    }
    s.last_pitch = pitch;
    for (size_t k = 0; k < line_count; ++k) {
        LineState& l = v.lines[k];
        l.amp_attack_start = l.amp_level;
        l.amp_stage = stage::attack;
        l.amp_time = 0;
        l.filter_start = isIdle(l.filter_stage) ? sv::setValueInRange(s.data.lines[k].il) : l.filter_level;
        l.filter_stage = stage::attack;
        l.filter_time = 0;
    }
    s.sweep.start = s.sweep.level;
    s.sweep.stage = 1;
    s.sweep.time = 0;
    storeRelaxed(s.display_voice, uint64_t(n));
}

// The sub-oscillator's wave at phase q; 5 is the held sample-and-hold value.
float subWave(int32_t wave, float q, float held) {
    switch (wave) {
        case 0:
            return std::sin(two_pi * q);
        case 1:
            return q < 0.5f ? 4.0f * q - 1.0f : 3.0f - 4.0f * q;
        case 2:
            return 2.0f * q - 1.0f;
        case 3:
            return 1.0f - 2.0f * q;
        case 4:
            return q < 0.5f ? 1.0f : -1.0f;
        default:
            return held;
    }
}

float triangle(float q) { return q < 0.5f ? 4.0f * q - 1.0f : 3.0f - 4.0f * q; }

// Advances a free-running phase by `increment` cycles; true when it wrapped past 1.
bool advancePhase(float& phase, float increment) {
    phase += increment;
    if (phase >= 1.0f || phase < 0.0f) {
        const bool up = phase >= 1.0f;
        phase -= std::floor(phase);
        return up;
    }
    return false;
}

float stepSweep(SweepEnvelope& e, float step, float attack, float decay) {
    e.time += step;
    switch (e.stage) {
        case 1: {
            const float x = segmentProgress(e.time, attack);
            if (x >= 1.0f) {
                e.level = 1;
                e.stage = 2;
                e.time = 0;
            } else {
                e.level = e.start + x * (1.0f - e.start);
            }
            break;
        }
        case 2: {
            const float x = segmentProgress(e.time, decay);
            if (x >= 1.0f) {
                e.level = 0;
                e.stage = 0;
            } else {
                e.level = 1.0f - x;
            }
            break;
        }
        default:
            e.level = 0;
            break;
    }
    return e.level;
}

float stageFraction(float time, const ModParam& length) {
    return std::clamp(segmentProgress(time, sv::setValueInRange(length)), 0.0f, 1.0f);
}

float amplitudePlayhead(const LineState& l, const LineParams& p) {
    switch (l.amp_stage & stage_mask) {
        case stage::idle:
            return -1.0f;
        case stage::attack:
            return stageFraction(l.amp_time, p.a);
        case stage::decay:
            return 1.0f + stageFraction(l.amp_time, p.d);
        case stage::sustain:
            return 2.5f;
        default:
            return 3.0f + stageFraction(l.amp_time, p.r);
    }
}

float filterPlayhead(const LineState& l, const LineParams& p) {
    switch (l.filter_stage & stage_mask) {
        case stage::attack:
            return stageFraction(l.filter_time, p.fa);
        case stage::decay:
            return 1.0f + stageFraction(l.filter_time, p.fd);
        default:
            return -1.0f;
    }
}

// A fixed hash in -1..1 that draws the same noise picture on every run. In double: the
// large factor would otherwise leave only the rounding of the sine's argument.
float previewHash(double v) {
    const double h = std::sin(v) * 43758.547;
    return float(2.0 * (h - std::floor(h)) - 1.0);
}

float lineShape(const LineParams& p, float x) {
    float w = 0, y = 0;
    if (loadRelaxed(p.saw.value) & 1) {
        w += 1;
        y += 2.0f * x - 1.0f;
    }
    if (loadRelaxed(p.pulse.value) & 1) {
        w += 1;
        y += x < sv::setValueInRange(p.pw) ? 1.0f : -1.0f;
    }
    if (const float noise = sv::setValueInRange(p.noise); noise > 0.001f) {
        w += noise;
        y += noise * previewHash(double(x) * 53.0 * 127.1 + 31.7);
    }
    if (const float sine = sv::setValueInRange(p.sine); sine > 0.001f) {
        w += sine;
        y += sine * std::sin(two_pi * x);
    }
    return w > 0.01f ? 0.85f * y / w : 0.0f;
}

// --- The voices side by side ------------------------------------------------------------
// A frame runs the sixteen lines of the eight voices side by side in vector lanes, lane
// k x 8 + n line k of voice n, every line its own envelopes, oscillator and filters; the
// steps that draw on the node's shared noise generator draw in voice and line order, as
// one line after another would. The lines' records are read into the bank at the start
// of a block and after each frame with note events, and written back before those events
// and at its end, so the note rules work on the records as they are.

constexpr int line_lanes = int(line_count * voice_count);  // 16

struct Bank {
    alignas(64) float phase[line_lanes];
    alignas(64) float amp_level[line_lanes], amp_time[line_lanes], amp_release_start[line_lanes],
        amp_attack_start[line_lanes];
    alignas(64) float filter_level[line_lanes], filter_time[line_lanes], filter_start[line_lanes];
    alignas(64) int32_t amp_stage[line_lanes], filter_stage[line_lanes];
    alignas(64) float hp_band[line_lanes], hp_low[line_lanes], hp_x1[line_lanes];
    alignas(64) float lp_band[line_lanes], lp_low[line_lanes], lp_x1[line_lanes];
    // Per voice, in both lines' lanes.
    alignas(64) int32_t active[line_lanes];
    alignas(64) float frequency[line_lanes], pitch[line_lanes], offset[line_lanes];
    // Per voice, one lane each: the gliding and the target pitch, the velocity.
    alignas(32) float current_pitch[voice_count], target_pitch[voice_count], velocity[voice_count];
    // 440 x 2^((pitch - 69) / 12) for the pitch it was last worked out for.
    alignas(32) float tuned_pitch[voice_count], tuned_hz[voice_count];
    // The last frame's cutoffs (high-pass lanes, then low-pass) and their tangents: a frame
    // whose cutoffs are all the same takes the same tangents.
    alignas(64) float cutoffs[2 * line_lanes], tangents[2 * line_lanes];
};

void loadBank(const State& s, Bank& k) {
    for (size_t n = 0; n < voice_count; ++n) {
        for (size_t line = 0; line < line_count; ++line) {
            const size_t lane = line * voice_count + n;
            const LineState& l = s.voice_states[n].lines[line];
            k.phase[lane] = l.phase;
            k.amp_level[lane] = l.amp_level;
            k.amp_time[lane] = l.amp_time;
            k.amp_release_start[lane] = l.amp_release_start;
            k.amp_attack_start[lane] = l.amp_attack_start;
            k.filter_level[lane] = l.filter_level;
            k.filter_time[lane] = l.filter_time;
            k.filter_start[lane] = l.filter_start;
            k.amp_stage[lane] = l.amp_stage;
            k.filter_stage[lane] = l.filter_stage;
            k.hp_band[lane] = l.high_pass.band;
            k.hp_low[lane] = l.high_pass.low;
            k.hp_x1[lane] = l.high_pass.x1;
            k.lp_band[lane] = l.low_pass.band;
            k.lp_low[lane] = l.low_pass.low;
            k.lp_x1[lane] = l.low_pass.x1;
            k.active[lane] = s.voices[n].active ? -1 : 0;
        }
        k.current_pitch[n] = s.voice_states[n].current_pitch;
        k.target_pitch[n] = s.voice_states[n].target_pitch;
        k.velocity[n] = s.voices[n].velocity;
        k.tuned_pitch[n] = NAN;
    }
    std::fill(std::begin(k.cutoffs), std::end(k.cutoffs), NAN);
}

void storeBank(const Bank& k, State& s) {
    for (size_t n = 0; n < voice_count; ++n) {
        for (size_t line = 0; line < line_count; ++line) {
            const size_t lane = line * voice_count + n;
            LineState& l = s.voice_states[n].lines[line];
            l.phase = k.phase[lane];
            l.amp_level = k.amp_level[lane];
            l.amp_time = k.amp_time[lane];
            l.amp_release_start = k.amp_release_start[lane];
            l.amp_attack_start = k.amp_attack_start[lane];
            l.filter_level = k.filter_level[lane];
            l.filter_time = k.filter_time[lane];
            l.filter_start = k.filter_start[lane];
            l.amp_stage = uint8_t(k.amp_stage[lane]);
            l.filter_stage = uint8_t(k.filter_stage[lane]);
            l.high_pass = {k.hp_band[lane], k.hp_low[lane], k.hp_x1[lane]};
            l.low_pass = {k.lp_band[lane], k.lp_low[lane], k.lp_x1[lane]};
        }
        s.voice_states[n].current_pitch = k.current_pitch[n];
    }
}

// What a frame's lines share: each line's values, the node-wide values of the frame.
struct FrameInputs {
    // The records without an input; the nine with one are read from `line_rows`.
    LineFrame lines[line_count];
    // Each line's rows of the block's values in row order (pw, hpf, lpf, res, level, a, d,
    // s, r), and the frame read from them.
    const float* line_rows[line_count][row::per_line];
    uint64_t frame;
    float lfo[line_count];
    // The curve powers 3^-c of each line: amplitude attack, decay, release, filter
    // attack, decay (worked out once for the block: the curves have no input).
    float curve_power[line_count][5];
    bool curved[line_count][5];  // |c| at least 0.01
    bool any_curve;              // any of them
    bool cutoffs_moving;         // a cable moves a line's cutoff, the brilliance or the sub-oscillator's filter depth
    float rate, step;
    float vibrato, detune_ratio, glide;
    int32_t glide_mode;
    float brilliance, sub, sub_vcf, touch_brill, touch_level, tremolo;
};

// Line `line`'s value of row `r` (row::pw and on) at the frame.
[[gnu::always_inline]] inline float lineAt(const FrameInputs& in, size_t line, size_t r) {
    return in.line_rows[line][r][in.frame];
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// The tangents of eight prewarped cutoffs, g = tan(pi x cutoff / rate), for the loop of
// eight lanes (built for AVX2): the library's eight-lane tangent called on them at once,
// through memory so that no vector crosses the call. The same function the vector math
// uses for its arrays on such a processor.
#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void prewarpEight(const float* cutoff, float sample_rate, float* g) {
    const __m256 scale = _mm256_set1_ps(std::numbers::pi_v<float> / sample_rate);
    _mm256_storeu_ps(g, Sleef_tanf8_u10avx2(_mm256_mul_ps(scale, _mm256_loadu_ps(cutoff))));
}
// 2^x in place for the sixteen lines' lanes, for the loop of eight lanes: the function
// the vector math calls for its arrays on such a processor, called here directly.
__attribute__((target("avx2,fma"))) void exp2Sixteen(float* x) {
    _mm256_storeu_ps(x, Sleef_exp2f8_u10avx2(_mm256_loadu_ps(x)));
    _mm256_storeu_ps(x + 8, Sleef_exp2f8_u10avx2(_mm256_loadu_ps(x + 8)));
}
#endif

// std::round in every lane (halves away from zero): a - floor(a) is exact for |a| below
// 2^23, and a larger |a| is a whole number already.
[[gnu::always_inline]] inline lanes::FloatLanes<voice_count> roundLanes(const lanes::FloatLanes<voice_count>& x) {
    using V8 = lanes::FloatLanes<voice_count>;
    const V8 sign = x < 0.0f ? lanes::broadcast<voice_count>(-1.0f) : lanes::broadcast<voice_count>(1.0f);
    const V8 a = x * sign;
    const V8 whole = a < 8388608.0f ? lanes::floorLanes<voice_count>(a) : a;
    const V8 up = a - whole >= 0.5f ? whole + 1.0f : whole;
    return up * sign;
}

// Whether any lane of a mask is set: its halves or-ed together down to one lane, lane
// parallel at every step, without taking the lanes out one by one.
[[gnu::always_inline]] inline bool anyLane(const lanes::IndexLanes<4>& m) {
    const lanes::IndexLanes<4> two = m | __builtin_shufflevector(m, m, 2, 3, 2, 3);
    return (two | __builtin_shufflevector(two, two, 1, 1, 1, 1))[0] != 0;
}
[[gnu::always_inline]] inline bool anyLane(const lanes::IndexLanes<8>& m) {
    return anyLane(lanes::IndexLanes<4>(__builtin_shufflevector(m, m, 0, 1, 2, 3) |
                                        __builtin_shufflevector(m, m, 4, 5, 6, 7)));
}
[[gnu::always_inline]] inline bool anyLane(const lanes::IndexLanes<16>& m) {
    return anyLane(lanes::IndexLanes<8>(__builtin_shufflevector(m, m, 0, 1, 2, 3, 4, 5, 6, 7) |
                                        __builtin_shufflevector(m, m, 8, 9, 10, 11, 12, 13, 14, 15)));
}

// `x` in every lane, as one broadcast: copies of `x` read as a vector, which the
// compiler turns into a single broadcast. (0 + x, the way the lane helpers spread a
// value, turns -0 into +0 and so costs an addition more wherever `x` is not known before
// the program runs; a vector built from `x` lane by lane GCC fills lane by lane when the
// helper that builds it is not of the caller's instruction set.)
template <int Width>
[[gnu::always_inline]] inline lanes::FloatLanes<Width> splat(float x) {
    float copies[Width];
    for (float& c : copies) c = x;
    return lanes::loadLanes<Width>(copies);
}

// Line 0's value in its lanes, line 1's in the others, for the vector at lane `g`.
// A vector no wider than a line's eight lanes holds one line: its value in every lane.
template <int Width>
[[gnu::always_inline]] inline lanes::FloatLanes<Width> perLine(int g, float line0, float line1) {
    if constexpr (Width <= int(voice_count)) {
        return splat<Width>(g < int(voice_count) ? line0 : line1);
    } else {
        return (lanes::iota<Width>() + g) < int(voice_count) ? splat<Width>(line0) : splat<Width>(line1);
    }
}
// `base + add` in the lanes of the lines whose flag is set, `base` in the others (a
// vector of one line tests its flag once).
template <int Width>
[[gnu::always_inline]] inline lanes::FloatLanes<Width> addWhere(int g, bool line0, bool line1,
                                                                const lanes::FloatLanes<Width>& base,
                                                                const lanes::FloatLanes<Width>& add) {
    if constexpr (Width <= int(voice_count)) {
        return (g < int(voice_count) ? line0 : line1) ? base + add : base;
    } else {
        const lanes::IndexLanes<Width> all = lanes::IndexLanes<Width>{} - 1, none = {};
        const lanes::IndexLanes<Width> mask =
            (lanes::iota<Width>() + g) < int(voice_count) ? (line0 ? all : none) : (line1 ? all : none);
        return mask ? base + add : base;
    }
}
template <int Width>
[[gnu::always_inline]] inline lanes::IndexLanes<Width> perLineMask(int g, bool line0, bool line1) {
    const lanes::IndexLanes<Width> all = lanes::IndexLanes<Width>{} - 1, none = {};
    if constexpr (Width <= int(voice_count)) {
        return (g < int(voice_count) ? line0 : line1) ? all : none;
    } else {
        return (lanes::iota<Width>() + g) < int(voice_count) ? (line0 ? all : none) : (line1 ? all : none);
    }
}

// The fraction of its stage each amplitude envelope (`filter` false) or filter envelope
// of the vector at lane `g` reaches at this frame: time / max(length, 0.0001).
template <int Width>
[[gnu::always_inline]] inline lanes::FloatLanes<Width> stageFractions(const Bank& k, const FrameInputs& in, int g,
                                                                      bool filter) {
    using V = lanes::FloatLanes<Width>;
    using I = lanes::IndexLanes<Width>;
    const LineFrame& p0 = in.lines[0];
    const LineFrame& p1 = in.lines[1];
    const I stage = lanes::loadIndexLanes<Width>((filter ? k.filter_stage : k.amp_stage) + g) & int32_t(stage_mask);
    const I attack = stage == int32_t(stage::attack), decay = stage == int32_t(stage::decay);
    const V length = filter ? (attack ? perLine<Width>(g, p0.fa, p1.fa)
                                      : (decay ? perLine<Width>(g, p0.fd, p1.fd) : perLine<Width>(g, p0.fr, p1.fr)))
                            : (attack ? perLine<Width>(g, lineAt(in, 0, row::a), lineAt(in, 1, row::a))
                                      : (decay ? perLine<Width>(g, lineAt(in, 0, row::d), lineAt(in, 1, row::d)) : perLine<Width>(g, lineAt(in, 0, row::r), lineAt(in, 1, row::r))));
    const V bounded = length > min_segment_seconds ? length : lanes::broadcast<Width>(min_segment_seconds);
    return (lanes::loadLanes<Width>((filter ? k.filter_time : k.amp_time) + g) + in.step) / bounded;
}

// `value` into the voices' lanes at `at` where `on` is set; the others keep theirs.
[[gnu::always_inline]] inline void keepWhere(const lanes::IndexLanes<voice_count>& on, float* at,
                                             const lanes::FloatLanes<voice_count>& value) {
    lanes::storeLanes<voice_count>(at, on ? value : lanes::loadLanes<voice_count>(at));
}

// What one frame's stages hand on to the next.
struct FrameScratch {
    // The envelopes' stage fractions, curve powers and curved fractions (lanes 0..15
    // amplitude, 16..31 filter), written and read only while a curve is set.
    alignas(64) float progress[2 * line_lanes], power[2 * line_lanes], fraction[2 * line_lanes];
    alignas(64) float shaped[2 * line_lanes];
    alignas(64) float noise[line_lanes];       // each line's noise sample
    alignas(64) int32_t sounding[line_lanes];  // the lines that sound this frame
    alignas(64) float oscillator[line_lanes], exponent[line_lanes], sine[line_lanes];
    alignas(64) float g_lanes[2 * line_lanes];  // the cutoffs, high-pass lanes then low-pass
    bool curves;
    bool all_tangents;  // g_lanes holds every cutoff's prewarped frequency, its tangent not yet made
};

// A frame of the voices in four stages, each over every line: the glide and the
// amplitude envelopes; the filter envelopes and the oscillators; the cutoffs and their
// tangents; the filters and the voices' sum. Two nodes' frames run stage by stage in
// turn, so that the processor overlaps one node's long chains (the tangents, the
// filters) with the other's. Audio thread.
template <int Width>
[[gnu::always_inline]] inline void runEnvelopes(Bank& k, const FrameInputs& in, State& s, FrameScratch& sc) {
    using V = lanes::FloatLanes<Width>;
    using I = lanes::IndexLanes<Width>;
    const V zero = {}, one = lanes::broadcast<Width>(1.0f);
    const LineFrame& p0 = in.lines[0];
    const LineFrame& p1 = in.lines[1];

    float* const progress = sc.progress;
    float* const power = sc.power;
    float* const fraction = sc.fraction;
    float* const shaped = sc.shaped;
    float* const noise = sc.noise;
    int32_t* const sounding = sc.sounding;

    // Glide, pitch and frequency of each voice, the filter offset of its velocity: the
    // eight voices side by side, one lane each; a voice not sounding keeps its values.
    using V8 = lanes::FloatLanes<voice_count>;
    using I8 = lanes::IndexLanes<voice_count>;
    const I8 on = lanes::loadIndexLanes<voice_count>(k.active);
    {
        const V8 target = lanes::loadLanes<voice_count>(k.target_pitch);
        const V8 current = lanes::loadLanes<voice_count>(k.current_pitch);
        const V8 glided = in.glide >= 1.0f ? target : current + in.glide * (target - current);
        const V8 moved = on ? glided : current;
        lanes::storeLanes<voice_count>(k.current_pitch, moved);
        const V8 pitch = in.glide_mode == 2 ? roundLanes(moved) : moved;
        // A pitch that moved is tuned anew; the others keep their frequency.
        const I8 retune = on & (pitch != lanes::loadLanes<voice_count>(k.tuned_pitch));
        if (anyLane(retune)) {
            for (size_t n = 0; n < voice_count; ++n) {
                if (!retune[n]) continue;
                k.tuned_pitch[n] = pitch[n];
                k.tuned_hz[n] = 440.0f * std::exp2((pitch[n] - 69.0f) / 12.0f);
            }
        }
        const V8 f = lanes::loadLanes<voice_count>(k.tuned_hz) * in.vibrato;
        const V8 velocity = lanes::loadLanes<voice_count>(k.velocity);
        const V8 offset =
            2.5f * in.brilliance + 1.5f * in.sub * in.sub_vcf + 2.5f * in.touch_brill * (velocity - 1.0f);
        keepWhere(on, k.frequency, f);
        keepWhere(on, k.frequency + voice_count, f * in.detune_ratio);
        keepWhere(on, k.pitch, pitch);
        keepWhere(on, k.pitch + voice_count, pitch);
        keepWhere(on, k.offset, offset);
        keepWhere(on, k.offset + voice_count, offset);
    }

    // Both envelopes' fractions of their stages, then their curves: the powers of every
    // lane in one call. Lanes 0..15 amplitude, 16..31 filter.
    // Written and read only while a curve is set.
    I curving = {};  // the lanes whose stage is a curved segment now
    const bool curves = in.any_curve;
    sc.curves = curves;
#pragma GCC unroll 4
    for (int g = 0; g < line_lanes && curves; g += Width) {
        const I active = lanes::loadIndexLanes<Width>(k.active + g);
        const I stage = lanes::loadIndexLanes<Width>(k.amp_stage + g) & int32_t(stage_mask);
        const I attack = stage == int32_t(stage::attack), decay = stage == int32_t(stage::decay);
        const V x = stageFractions<Width>(k, in, g, false);
        lanes::storeLanes<Width>(fraction + g, x);
        lanes::storeLanes<Width>(progress + g, x > zero ? (x < one ? x : one) : zero);
        const V e = attack ? perLine<Width>(g, in.curve_power[0][0], in.curve_power[1][0])
                           : (decay ? perLine<Width>(g, in.curve_power[0][1], in.curve_power[1][1])
                                    : perLine<Width>(g, in.curve_power[0][2], in.curve_power[1][2]));
        lanes::storeLanes<Width>(power + g, e);
        const I curved = attack ? perLineMask<Width>(g, in.curved[0][0], in.curved[1][0])
                                : (decay ? perLineMask<Width>(g, in.curved[0][1], in.curved[1][1])
                                         : perLineMask<Width>(g, in.curved[0][2], in.curved[1][2]));
        curving |= active & curved & (stage != int32_t(stage::idle)) & (stage != int32_t(stage::sustain));
        const I fstage = lanes::loadIndexLanes<Width>(k.filter_stage + g) & int32_t(stage_mask);
        const I fattack = fstage == int32_t(stage::attack), fdecay = fstage == int32_t(stage::decay);
        const V fx = stageFractions<Width>(k, in, g, true);
        lanes::storeLanes<Width>(fraction + line_lanes + g, fx);
        lanes::storeLanes<Width>(progress + line_lanes + g, fx > zero ? (fx < one ? fx : one) : zero);
        lanes::storeLanes<Width>(power + line_lanes + g,
                                 fattack ? perLine<Width>(g, in.curve_power[0][3], in.curve_power[1][3])
                                         : perLine<Width>(g, in.curve_power[0][4], in.curve_power[1][4]));
        const I fcurved = fattack ? perLineMask<Width>(g, in.curved[0][3], in.curved[1][3])
                                  : perLineMask<Width>(g, in.curved[0][4], in.curved[1][4]);
        curving |= active & fcurved & (fattack | fdecay);
    }
    // The straight fractions wherever no lane curves, so no lane reads a power not made.
    if (anyLane(curving))
        vector_math::powPairs(progress, power, shaped, 2 * line_lanes);
    else if (curves)
        std::memcpy(shaped, progress, sizeof sc.shaped);

#pragma GCC unroll 8
    for (int g = 0; g < line_lanes; g += Width) {
        const I active = lanes::loadIndexLanes<Width>(k.active + g);
        // The amplitude envelope (every line of an active voice).
        const I stage = lanes::loadIndexLanes<Width>(k.amp_stage + g);
        const I code = stage & int32_t(stage_mask);
        const I attack = code == int32_t(stage::attack), decay = code == int32_t(stage::decay);
        const I sustain = code == int32_t(stage::sustain), idle = code == int32_t(stage::idle);
        const I release = ~(attack | decay | sustain | idle);
        const V time = lanes::loadLanes<Width>(k.amp_time + g) + in.step;
        const V x = curves ? lanes::loadLanes<Width>(fraction + g) : stageFractions<Width>(k, in, g, false);
        const I ends = x >= one;
        const V straight = x > zero ? (x < one ? x : one) : zero;
        V c = straight;
        if (curves) {
            const I curve = attack ? perLineMask<Width>(g, in.curved[0][0], in.curved[1][0])
                                   : (decay ? perLineMask<Width>(g, in.curved[0][1], in.curved[1][1])
                                            : perLineMask<Width>(g, in.curved[0][2], in.curved[1][2]));
            c = curve ? lanes::loadLanes<Width>(shaped + g) : straight;
        }
        const V sus = perLine<Width>(g, lineAt(in, 0, row::s), lineAt(in, 1, row::s));
        const V start = lanes::loadLanes<Width>(k.amp_attack_start + g);
        const V old_level = lanes::loadLanes<Width>(k.amp_level + g);
        V level = idle ? zero : sus;
        level = attack ? (ends ? one : start + (one - start) * c) : level;
        level = decay ? (ends ? sus : one + (sus - one) * c) : level;
        level = release ? (ends ? zero : lanes::loadLanes<Width>(k.amp_release_start + g) * (one - c)) : level;
        const I advance = (attack | decay) & ends;
        I next = advance ? code + 1 : stage;
        next = release & ends ? I{} : next;
        const V next_time = advance ? zero : time;
        lanes::storeLanes<Width>(k.amp_level + g, active ? level : old_level);
        lanes::storeLanes<Width>(k.amp_time + g, active ? next_time : lanes::loadLanes<Width>(k.amp_time + g));
        lanes::storeIndexLanes<Width>(k.amp_stage + g, active ? next : stage);
        // A line whose amplitude envelope is idle now stops there this frame.
        lanes::storeIndexLanes<Width>(sounding + g, active & ((next & int32_t(stage_mask)) != int32_t(stage::idle)));
    }
    // The noise, in voice and line order.
    const bool noisy = p0.noise > 0.001f || p1.noise > 0.001f;
    for (size_t n = 0; n < voice_count && noisy; ++n) {
        for (size_t line = 0; line < line_count; ++line) {
            const size_t lane = line * voice_count + n;
            noise[lane] = sounding[lane] && in.lines[line].noise > 0.001f ? nextNoise(s.noise) : 0.0f;
        }
    }
}

template <int Width>
[[gnu::always_inline]] inline void runOscillators(Bank& k, const FrameInputs& in, FrameScratch& sc) {
    using V = lanes::FloatLanes<Width>;
    using I = lanes::IndexLanes<Width>;
    const V zero = {}, one = lanes::broadcast<Width>(1.0f);
    const LineFrame& p0 = in.lines[0];
    const LineFrame& p1 = in.lines[1];
    const bool curves = sc.curves;
    const bool noisy = p0.noise > 0.001f || p1.noise > 0.001f;
    const float* const fraction = sc.fraction;
    const float* const shaped = sc.shaped;
    const float* const noise = sc.noise;
    const int32_t* const sounding = sc.sounding;
    float* const oscillator = sc.oscillator;
    float* const exponent = sc.exponent;
    float* const sine = sc.sine;
    const bool sines = p0.sine > 0.001f || p1.sine > 0.001f;
    if (sines) {
        for (int l = 0; l < line_lanes; ++l) sine[l] = two_pi * k.phase[l];
        vector_math::sin(sine, sine, line_lanes);
    }
#pragma GCC unroll 8
    for (int g = 0; g < line_lanes; g += Width) {
        const I mask = lanes::loadIndexLanes<Width>(sounding + g);
        // The filter envelope.
        const I stage = lanes::loadIndexLanes<Width>(k.filter_stage + g);
        const I code = stage & int32_t(stage_mask);
        const I attack = code == int32_t(stage::attack), decay = code == int32_t(stage::decay);
        const I held = (code == int32_t(stage::idle)) | (code == int32_t(stage::held_at_zero));
        const I release = ~(attack | decay | held);
        const V time = lanes::loadLanes<Width>(k.filter_time + g) + in.step;
        const V x = curves ? lanes::loadLanes<Width>(fraction + line_lanes + g) : stageFractions<Width>(k, in, g, true);
        const I ends = x >= one;
        const V straight = x > zero ? (x < one ? x : one) : zero;
        V c = straight;
        if (curves) {
            const I curve = attack ? perLineMask<Width>(g, in.curved[0][3], in.curved[1][3])
                                   : perLineMask<Width>(g, in.curved[0][4], in.curved[1][4]);
            c = curve ? lanes::loadLanes<Width>(shaped + line_lanes + g) : straight;
        }
        const V al = perLine<Width>(g, p0.al, p1.al);
        const V start = lanes::loadLanes<Width>(k.filter_start + g);
        const V old_level = lanes::loadLanes<Width>(k.filter_level + g);
        V level = zero;
        level = attack ? (ends ? al : start + (al - start) * c) : level;
        level = decay ? (ends ? zero : al * (one - c)) : level;
        level = release ? (ends ? zero : start * (one - x)) : level;  // straight
        I next = attack & ends ? I{} + int32_t(stage::decay) : stage;
        next = decay & ends ? I{} + int32_t(stage::held_at_zero) : next;
        next = release & ends ? I{} : next;
        const V next_time = attack & ends ? zero : time;
        const V filter_level = mask ? level : old_level;
        lanes::storeLanes<Width>(k.filter_level + g, filter_level);
        lanes::storeLanes<Width>(k.filter_time + g, mask ? next_time : lanes::loadLanes<Width>(k.filter_time + g));
        lanes::storeIndexLanes<Width>(k.filter_stage + g, mask ? next : stage);

        // The oscillators: saw, pulse (its width moved by the line's LFO) and noise.
        const V phase = lanes::loadLanes<Width>(k.phase + g);
        const V dt = lanes::loadLanes<Width>(k.frequency + g) / in.rate;
        const V edge = sv::edgeLanes<Width>(phase, dt);
        const V saw = 2.0f * phase - one - edge;
        V width = perLine<Width>(g, lineAt(in, 0, row::pw) + in.lfo[0] * p0.pwm * 0.45f, lineAt(in, 1, row::pw) + in.lfo[1] * p1.pwm * 0.45f);
        width =
            width > 0.03f ? (width < 0.97f ? width : lanes::broadcast<Width>(0.97f)) : lanes::broadcast<Width>(0.03f);
        const V shifted = phase + one - width;
        V x_osc = zero;
        x_osc = addWhere<Width>(g, p0.saw, p1.saw, x_osc, saw);
        if (p0.pulse || p1.pulse) {
            const V pulse = (phase < width ? one : -one) - edge +
                            sv::edgeLanes<Width>(shifted - lanes::floorLanes<Width>(shifted), dt) -
                            (2.0f * width - one);
            x_osc = addWhere<Width>(g, p0.pulse, p1.pulse, x_osc, pulse);
        }
        if (noisy) {
            x_osc = addWhere<Width>(g, p0.noise > 0.001f, p1.noise > 0.001f, x_osc,
                                    perLine<Width>(g, p0.noise, p1.noise) * lanes::loadLanes<Width>(noise + g));
        }
        lanes::storeLanes<Width>(oscillator + g, x_osc);
        lanes::storeLanes<Width>(exponent + g, lanes::loadLanes<Width>(k.offset + g) + 4.0f * filter_level +
                                                   (lanes::loadLanes<Width>(k.pitch + g) - 60.0f) / 12.0f *
                                                       perLine<Width>(g, p0.kbd, p1.kbd));
        const V next_phase = phase + dt;
        lanes::storeLanes<Width>(k.phase + g, mask ? next_phase - lanes::floorLanes<Width>(next_phase) : phase);
    }
}

template <int Width>
[[gnu::always_inline]] inline void runCutoffs(Bank& k, const FrameInputs& in, FrameScratch& sc) {
    using V = lanes::FloatLanes<Width>;
    using I = lanes::IndexLanes<Width>;
    float* const exponent = sc.exponent;
    float* const g_lanes = sc.g_lanes;
    // The cutoffs: both filters of every line, then their tangents.
#if defined(__x86_64__)
    if constexpr (Width == 8)
        exp2Sixteen(exponent);
    else
#endif
        vector_math::exp2(exponent, exponent, line_lanes);
    const float upper = std::min(0.45f * in.rate, 20000.0f);
    const float highest = filters::filter_common::max_cutoff_ratio * in.rate;
#pragma GCC unroll 8
    for (int g = 0; g < line_lanes; g += Width) {
        const V m = lanes::loadLanes<Width>(exponent + g);
        for (int f = 0; f < 2; ++f) {
            // fmin and fmax: a NaN product is held at the bound, as a finite cutoff.
            const V product = m * (f == 0 ? perLine<Width>(g, lineAt(in, 0, row::hpf), lineAt(in, 1, row::hpf)) : perLine<Width>(g, lineAt(in, 0, row::lpf), lineAt(in, 1, row::lpf)));
            V cut = product < upper ? product : splat<Width>(upper);
            cut = cut > 20.0f ? cut : lanes::broadcast<Width>(20.0f);
            cut = cut <= 20000.0f ? cut : lanes::broadcast<Width>(20000.0f);
            cut = cut < highest ? cut : splat<Width>(highest);
            lanes::storeLanes<Width>(g_lanes + f * line_lanes + g, cut);
        }
    }
    // While a cable moves a cutoff, every tangent is made anew, all in one call (the
    // vector math works out several vectors' tangents side by side): the prewarped
    // frequencies now, their tangents in runTangents.
    sc.all_tangents = in.cutoffs_moving;
    if (in.cutoffs_moving) {
        std::memcpy(k.cutoffs, g_lanes, sizeof k.cutoffs);
        const float scale = std::numbers::pi_v<float> / in.rate;
#pragma GCC unroll 8
        for (int g = 0; g < 2 * line_lanes; g += Width)
            lanes::storeLanes<Width>(g_lanes + g, scale * lanes::loadLanes<Width>(g_lanes + g));
        return;
    }
    // Otherwise a vector of cutoffs that all stayed where they were keeps its tangents (a
    // line whose eight high-pass cutoffs sit at their 20 Hz floor, say).
#pragma GCC unroll 8
    for (int g = 0; g < 2 * line_lanes; g += Width) {
        if (!anyLane(I(lanes::loadLanes<Width>(g_lanes + g)) != I(lanes::loadLanes<Width>(k.cutoffs + g)))) continue;
        std::memcpy(k.cutoffs + g, g_lanes + g, Width * sizeof(float));
#if defined(__x86_64__)
        if constexpr (Width == 8) {
            prewarpEight(g_lanes + g, in.rate, k.tangents + g);
            continue;
        }
#endif
        voice_filter::prewarp(g_lanes + g, in.rate, k.tangents + g, Width);
    }
}

// The tangents runCutoffs left to make.
inline void runTangents(Bank& k, FrameScratch& sc) {
    if (sc.all_tangents) vector_math::tan(sc.g_lanes, k.tangents, 2 * line_lanes);
}

template <int Width>
[[gnu::always_inline]] inline float runFilters(Bank& k, const FrameInputs& in, State& s, const FrameScratch& sc) {
    using V = lanes::FloatLanes<Width>;
    using I = lanes::IndexLanes<Width>;
    const V zero = {};
    const LineFrame& p0 = in.lines[0];
    const LineFrame& p1 = in.lines[1];
    using V8 = lanes::FloatLanes<voice_count>;
    using I8 = lanes::IndexLanes<voice_count>;
    const I8 on = lanes::loadIndexLanes<voice_count>(k.active);
    const bool sines = p0.sine > 0.001f || p1.sine > 0.001f;
    const float* const oscillator = sc.oscillator;
    const float* const sine = sc.sine;
    const int32_t* const sounding = sc.sounding;
    alignas(64) float heard[line_lanes];
    // k = 1 / Q, one per line.
    const float damping0 = 1.0f / voice_filter::bounded(lineAt(in, 0, row::res), min_resonance, max_resonance);
    const float damping1 = 1.0f / voice_filter::bounded(lineAt(in, 1, row::res), min_resonance, max_resonance);
#pragma GCC unroll 8
    for (int g = 0; g < line_lanes; g += Width) {
        const I mask = lanes::loadIndexLanes<Width>(sounding + g);
        const V damping = perLine<Width>(g, damping0, damping1);
        const auto high = voice_filter::designLanes<Width>(voice_filter::Shape::highpass,
                                                           lanes::loadLanes<Width>(k.tangents + g), damping);
        const auto low = voice_filter::designLanes<Width>(
            voice_filter::Shape::lowpass, lanes::loadLanes<Width>(k.tangents + line_lanes + g), damping);
        voice_filter::StateLanes<Width> hs{lanes::loadLanes<Width>(k.hp_band + g),
                                           lanes::loadLanes<Width>(k.hp_low + g), lanes::loadLanes<Width>(k.hp_x1 + g)};
        voice_filter::StateLanes<Width> ls{lanes::loadLanes<Width>(k.lp_band + g),
                                           lanes::loadLanes<Width>(k.lp_low + g), lanes::loadLanes<Width>(k.lp_x1 + g)};
        const voice_filter::StateLanes<Width> hs0 = hs, ls0 = ls;
        V y = voice_filter::stepLanes<Width>(
            low, ls, voice_filter::stepLanes<Width>(high, hs, lanes::loadLanes<Width>(oscillator + g)));
        if (sines) {
            y = addWhere<Width>(g, p0.sine > 0.001f, p1.sine > 0.001f, y,
                                perLine<Width>(g, p0.sine, p1.sine) * lanes::loadLanes<Width>(sine + g));
        }
        lanes::storeLanes<Width>(k.hp_band + g, mask ? hs.band : hs0.band);
        lanes::storeLanes<Width>(k.hp_low + g, mask ? hs.low : hs0.low);
        lanes::storeLanes<Width>(k.hp_x1 + g, mask ? hs.x1 : hs0.x1);
        lanes::storeLanes<Width>(k.lp_band + g, mask ? ls.band : ls0.band);
        lanes::storeLanes<Width>(k.lp_low + g, mask ? ls.low : ls0.low);
        lanes::storeLanes<Width>(k.lp_x1 + g, mask ? ls.x1 : ls0.x1);
        const V heard_line = lanes::loadLanes<Width>(k.amp_level + g) * y * perLine<Width>(g, lineAt(in, 0, row::level), lineAt(in, 1, row::level));
        lanes::storeLanes<Width>(heard + g, mask ? heard_line : zero);
    }

    // The voices' sum; a voice both of whose lines have ended is free again.
    const I8 ended = on & ~(lanes::loadIndexLanes<voice_count>(sounding) |
                            lanes::loadIndexLanes<voice_count>(sounding + voice_count));
    if (anyLane(ended)) {
        for (size_t n = 0; n < voice_count; ++n) {
            if (!ended[n]) continue;
            s.voices[n].active = 0;
            s.voices[n].released = 0;
            k.active[n] = k.active[voice_count + n] = 0;
        }
    }
    const V8 velocity = lanes::loadLanes<voice_count>(k.velocity);
    const V8 voice = in.tremolo * ((1.0f - in.touch_level) + in.touch_level * velocity) * 0.5f *
                     (lanes::loadLanes<voice_count>(heard) + lanes::loadLanes<voice_count>(heard + voice_count));
    const V8 heard_voice = on & ~ended ? voice : V8{};
    // In voice order, as one voice after another would add them.
    float v = 0;
    for (size_t n = 0; n < voice_count; ++n) v += heard_voice[n];
    return v;
}

// The voices' sum for one frame, the bank moved on by it.
template <int Width>
[[gnu::always_inline]] inline float runVoices(Bank& k, const FrameInputs& in, State& s) {
    FrameScratch sc;
    runEnvelopes<Width>(k, in, s, sc);
    runOscillators<Width>(k, in, sc);
    runCutoffs<Width>(k, in, sc);
    runTangents(k, sc);
    return runFilters<Width>(k, in, s, sc);
}

// Two nodes' frames, stage by stage in turn; each node's sum into `sums`.
template <int Width>
[[gnu::always_inline]] inline void runVoicesTwo(Bank* const* k, const FrameInputs* const* in, State* const* s,
                                                float* sums) {
    FrameScratch sc[2];
    runEnvelopes<Width>(*k[0], *in[0], *s[0], sc[0]);
    runEnvelopes<Width>(*k[1], *in[1], *s[1], sc[1]);
    runOscillators<Width>(*k[0], *in[0], sc[0]);
    runOscillators<Width>(*k[1], *in[1], sc[1]);
    runCutoffs<Width>(*k[0], *in[0], sc[0]);
    runCutoffs<Width>(*k[1], *in[1], sc[1]);
    runTangents(*k[0], sc[0]);
    runTangents(*k[1], sc[1]);
    sums[0] = runFilters<Width>(*k[0], *in[0], *s[0], sc[0]);
    sums[1] = runFilters<Width>(*k[1], *in[1], *s[1], sc[1]);
}

#pragma GCC diagnostic pop

using RunVoicesFn = float (*)(Bank&, const FrameInputs&, State&);

#if defined(__x86_64__)
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) float runVoicesAvx512(Bank& k, const FrameInputs& in,
                                                                                    State& s) {
    return runVoices<16>(k, in, s);
}
__attribute__((target("avx2,fma"))) float runVoicesAvx2(Bank& k, const FrameInputs& in, State& s) {
    return runVoices<8>(k, in, s);
}
__attribute__((target("avx2,fma"))) float runVoicesAvx2Wide(Bank& k, const FrameInputs& in, State& s) {
    return runVoices<16>(k, in, s);
}
#endif
float runVoicesPlain(Bank& k, const FrameInputs& in, State& s) { return runVoices<4>(k, in, s); }

using RunVoicesTwoFn = void (*)(Bank* const*, const FrameInputs* const*, State* const*, float*);
#if defined(__x86_64__)
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) void runVoicesTwoAvx512(
    Bank* const* k, const FrameInputs* const* in, State* const* s, float* sums) {
    runVoicesTwo<16>(k, in, s, sums);
}
__attribute__((target("avx2,fma"))) void runVoicesTwoAvx2(Bank* const* k, const FrameInputs* const* in,
                                                          State* const* s, float* sums) {
    runVoicesTwo<8>(k, in, s, sums);
}
__attribute__((target("avx2,fma"))) void runVoicesTwoAvx2Wide(Bank* const* k, const FrameInputs* const* in,
                                                              State* const* s, float* sums) {
    runVoicesTwo<16>(k, in, s, sums);
}
#endif
void runVoicesTwoPlain(Bank* const* k, const FrameInputs* const* in, State* const* s, float* sums) {
    runVoicesTwo<4>(k, in, s, sums);
}

void processWith(Node& node, RunVoicesFn run);
void processPlain(Node& node) { processWith(node, runVoicesPlain); }

}  // namespace

float nextNoise(uint32_t& state) {
    uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return float(int32_t(x)) / 2147483648.0f;
}

float processLine(LineState& l, const LineFrame& p, uint32_t& noise, float sample_rate, float frequency, float lfo,
                  float pitch, float filter_offset) {
    const float step = 1.0f / sample_rate;
    const float amplitude = stepAmplitude(l, p, step);
    if (isIdle(l.amp_stage)) return 0.0f;
    const float filter_level = stepFilter(l, p, step);

    const float dt = frequency / sample_rate;
    const float p0 = l.phase;
    float s = 0;
    if (p.saw) s += 2.0f * p0 - 1.0f - edgeCorrection(p0, dt);
    if (p.pulse) {
        const float w = std::clamp(p.pw + lfo * p.pwm * 0.45f, 0.03f, 0.97f);
        s += (p0 < w ? 1.0f : -1.0f) - edgeCorrection(p0, dt) + edgeCorrection(frac(p0 + 1.0f - w), dt) -
             (2.0f * w - 1.0f);
    }
    if (p.noise > 0.001f) s += p.noise * nextNoise(noise);

    // fmin and fmax keep a cutoff finite even when an extreme factor meets a 0 cutoff.
    const float m = std::exp2(filter_offset + 4.0f * filter_level + (pitch - 60.0f) / 12.0f * p.kbd);
    const float upper = std::min(0.45f * sample_rate, 20000.0f);
    const float high_cut = std::fmax(std::fmin(m * p.hpf, upper), 20.0f);
    const float low_cut = std::fmax(std::fmin(m * p.lpf, upper), 20.0f);
    const float high = runFilter(voice_filter::Shape::highpass, high_cut, p.res, sample_rate, l.high_pass, s);
    float y = runFilter(voice_filter::Shape::lowpass, low_cut, p.res, sample_rate, l.low_pass, high);
    if (p.sine > 0.001f) y += p.sine * std::sin(two_pi * p0);

    l.phase = frac(p0 + dt);
    return amplitude * y * p.level;
}

void* recordAt(Data& data, size_t row) { return reinterpret_cast<std::byte*>(&data) + recordOffset(row); }

void bindModInputs(Data& d) {
    uint8_t input = 1;
    bindModInput(d.porta_mode, input++);
    bindModInput(d.detune2, input++);
    bindModInput(d.master_vol, input++);
    for (LineParams& l : d.lines)
        for (ModParam* p : {&l.pw, &l.hpf, &l.lpf, &l.res, &l.level, &l.a, &l.d, &l.s, &l.r}) bindModInput(*p, input++);
    bindModInput(d.sub_wave, input++);
    for (ModParam* p :
         {&d.sub_speed, &d.sub_vco, &d.sub_vcf, &d.sub_vca, &d.rm_depth, &d.rm_speed, &d.ens_depth, &d.brilliance})
        bindModInput(*p, input++);
}

void bindDisplays(State& s) {
    for (size_t k = 0; k < line_count; ++k) {
        LineParams& p = s.data.lines[k];
        s.envelope_bindings[k] = EnvelopeBinding{
            .params = {&p.fa, &p.fd, &s.zero_level, &p.fr, &p.fa_crv, &p.fd_crv, &s.zero_curve},
            .display_position = &s.playheads[k],
            .shape = EnvelopeBinding::ad,
        };
        s.envelope_bindings[2 + k] = EnvelopeBinding{
            .params = {&p.a, &p.d, &p.s, &p.r, &p.a_crv, &p.d_crv, &p.r_crv},
            .display_position = &s.playheads[2 + k],
            .shape = EnvelopeBinding::adsr,
        };
    }
    s.shape_bindings[0] = {.context = &s, .preview = l1ShapeEval, .phase = nullptr};
    s.shape_bindings[1] = {.context = &s, .preview = l2ShapeEval, .phase = nullptr};
    s.shape_bindings[2] = {.context = &s, .preview = subShapeEval, .phase = &s.sub_phase_shown};
}

float l1ShapeEval(const void* state, float x) { return lineShape(static_cast<const State*>(state)->data.lines[0], x); }
float l2ShapeEval(const void* state, float x) { return lineShape(static_cast<const State*>(state)->data.lines[1], x); }

float subShapeEval(const void* state, float x) {
    switch (loadRelaxed(static_cast<const State*>(state)->data.sub_wave.value)) {
        case 0:
            return std::sin(two_pi * x);
        case 1:
            return x < 0.5f ? 4.0f * x - 1.0f : 3.0f - 4.0f * x;
        case 2:
            return 2.0f * x - 1.0f;
        case 3:
            return 1.0f - 2.0f * x;
        case 4:
            return x < 0.5f ? 1.0f : -1.0f;
        case 5:
            return previewHash((std::floor(8.0 * double(x)) * 0.125 + 0.03) * 127.1 + 31.7);
        default:
            return 0.0f;
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return sv::initSynth<State>(id, arena, pool, ports, params_array, NodeType::CS80, process, onPause, bindModInputs);
}

void onPause(Node& node) {
    State& s = node.data<State>();
    // Pitches, the last note, the display voice, the free-running phases, the held value,
    // the noise and the write position stay.
    for (Voice& v : s.voices) v = {};
    s.note_counter = 0;
    for (VoiceState& v : s.voice_states) {
        for (LineState& l : v.lines) {
            const float phase = l.phase;
            l = LineState{};
            l.phase = phase;
        }
    }
    s.sweep = {};
    for (float& p : s.playheads) storeRelaxed(p, -1.0f);
    std::fill(std::begin(s.ensemble_line), std::end(s.ensemble_line), 0.0f);
}

namespace {
// The note rules as the note input applies them.
struct ReleaseVoice {
    State* s;
    void operator()(size_t n) const { releaseVoice(*s, n); }
};
struct ApplyNote {
    State* s;
    int32_t glide_mode;
    void operator()(const NoteEvent& event) const {
        if ((event.kind & 1) == note_off) {
            if (const auto n = sv::noteOffSlot(s->voices, event.pitch)) releaseVoice(*s, *n);
        } else {
            noteOn(*s, event, glide_mode);
        }
    }
};

// A block runs in chunks of at most chunk_frames frames: the parameters' values and what
// of the node's own oscillators the voices do not touch are worked out a chunk at once,
// then the chunk's frames, then its ring modulator and ensemble. The node's phases carry
// over from one chunk to the next exactly as from one frame to the next.
struct BlockRun {
    Node* node = nullptr;
    State* s = nullptr;
    AudioBuffer out{};
    uint64_t frames = 0;
    float rate = 0, step = 0;
    sv::NoteEvents events{nullptr};
    std::array<ModParam*, mod_input_count - 2> floats{};
    Bank bank;
    FrameInputs in{};
    // Detune II's ratio, worked out once while no cable moves it.
    float steady_detune = 0;
    int32_t glide_mode = 0;
    const int16_t* sub_wave_input = nullptr;
    int64_t sub_wave_set = 0;  // in 64 bits: a stored value at the end of its type must not overflow when added to
    // The records without an input, once for the block (the panel moves them between blocks).
    float pwm_speed[line_count] = {};
    float rm_atk = 0, rm_dec = 0, rm_sweep = 0, ens_rate = 0, ens_mix = 0;

    // The chunk: its first frame, its length, its values.
    uint64_t start = 0, length = 0;
    BlockValues values;
    // The sub-oscillator's phases and sines (its sample-and-hold draws stay in the frame
    // loop, in their place among the voices' draws), the vibrato factors while no frame
    // holds a sample-and-hold value, Detune II's ratios, the ensemble's sines; the voices'
    // sums and the sweep's levels frame by frame, then the ring modulator's frequency
    // factors and the sines of its phases. One array a row, the rows apart by more than a
    // whole number of 4 KiB (BlockValues).
    alignas(64) float rows[11][BlockValues::row_stride];
    // The ensemble taps' delays in whole frames and the fraction of a frame beyond.
    alignas(64) int32_t tap_wholes[3][chunk_frames];
    alignas(64) float tap_parts[3][chunk_frames];
    bool held_values = false;
    float* subPhases() { return rows[0]; }
    float* subSines() { return rows[1]; }
    float* vibratos() { return rows[2]; }
    float* detunes() { return rows[3]; }
    float* ensembleSines(int k) { return rows[4 + k]; }
    float* sums() { return rows[7]; }
    float* sweeps() { return rows[8]; }
    float* ringFactors() { return rows[9]; }
    float* ringSines() { return rows[10]; }
};

int32_t subWaveAt(const BlockRun& r, uint64_t i) {
    return int32_t(std::clamp<int64_t>(r.sub_wave_set + (r.sub_wave_input ? r.sub_wave_input[i] : 0), 0, 5));
}

// The block's start: records checked and shown, the note input opened, the bank loaded.
// False when the rate is unusable: the output is then silence and nothing runs.
bool beginRun(Node& node, BlockRun& r) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    r.node = &node;
    r.s = &s;
    r.frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    r.out = pool.audio(node.outputs[output_out].buffer_index);
    r.rate = sampleRate();
    if (!(r.rate > 0)) {
        std::fill(r.out.left, r.out.left + r.frames, 0.0f);
        std::fill(r.out.right, r.out.right + r.frames, 0.0f);
        return false;
    }
    r.step = 1.0f / r.rate;

    r.floats = modulatedFloats(d);
    for (ModParam* p : r.floats) {
        p->check(node);
        if (p->modulated) storeRelaxed(p->display, p->at(0));
    }
    FrameInputs& in = r.in;
    in.rate = r.rate;
    in.step = r.step;
    for (size_t k = 0; k < line_count; ++k) {
        const LineParams& l = d.lines[k];
        const ModParam* curves[5] = {&l.a_crv, &l.d_crv, &l.r_crv, &l.fa_crv, &l.fd_crv};
        for (size_t c = 0; c < 5; ++c) {
            const float curve = sv::setValueInRange(*curves[c]);
            in.curved[k][c] = !(std::abs(curve) < 0.01f);
            in.any_curve |= in.curved[k][c];
            in.curve_power[k][c] = in.curved[k][c] ? std::pow(3.0f, -curve) : 1.0f;
        }
    }
    if (!d.detune2.modulated) r.steady_detune = std::exp2(sv::setValueInRange(d.detune2) / 1200.0f);
    d.porta_mode.check(node);
    d.sub_wave.check(node);
    r.glide_mode = std::clamp(d.porta_mode.block(), 0, 2);
    const float glide_seconds = 0.2f * sv::setValueInRange(d.porta);
    // A glide time of 0 or less jumps at once.
    in.glide =
        r.glide_mode == 0 || !(glide_seconds > 0) ? 1.0f : 1.0f - std::exp(-1.0f / (r.rate * glide_seconds));
    in.glide_mode = r.glide_mode;
    r.sub_wave_input = d.sub_wave.modulated ? pool.integer(d.sub_wave.mod_buffer) : nullptr;
    r.sub_wave_set = loadRelaxed(d.sub_wave.value);
    if (r.sub_wave_input)
        storeRelaxed(d.sub_wave.display, float(std::clamp<int64_t>(r.sub_wave_set + r.sub_wave_input[0], 0, 5)));

    r.events = sv::openNoteInput(node, input_notes, s.voices, s.notes_connected, ReleaseVoice{&s});
    loadBank(s, r.bank);
    r.pwm_speed[0] = sv::setValueInRange(d.lines[0].pwm_speed);
    r.pwm_speed[1] = sv::setValueInRange(d.lines[1].pwm_speed);
    r.rm_atk = sv::setValueInRange(d.rm_atk);
    r.rm_dec = sv::setValueInRange(d.rm_dec);
    r.rm_sweep = sv::setValueInRange(d.rm_sweep);
    r.ens_rate = sv::setValueInRange(d.ens_rate);
    r.ens_mix = sv::setValueInRange(d.ens_mix);
    in.touch_level = sv::setValueInRange(d.touch_level);
    in.touch_brill = sv::setValueInRange(d.touch_brill);
    for (size_t k = 0; k < line_count; ++k)
        for (size_t q = 0; q < row::per_line; ++q)
            in.line_rows[k][q] = r.values.rows[row::first_line + k * row::per_line + q];
    return true;
}

// The values of the chunk of `length` frames from `start`, and the node's oscillators
// over it.
void beginChunk(BlockRun& r, uint64_t start, uint64_t length) {
    State& s = *r.s;
    r.start = start;
    r.length = length;
    BlockValues& values = r.values;
    values.fill(r.floats, start, length);
    r.in.lines[0] = lineFrame(s.data.lines[0], values, 0, 0);
    r.in.lines[1] = lineFrame(s.data.lines[1], values, 1, 0);
    r.in.cutoffs_moving = values.moving[row::brilliance] || values.moving[row::sub_vcf];
    for (size_t k = 0; k < line_count; ++k)
        for (size_t q : {row::hpf, row::lpf}) r.in.cutoffs_moving |= values.moving[row::first_line + k * row::per_line + q];

    float* const sub_phases = r.subPhases();
    float* const sub_sines = r.subSines();
    float* const vibratos = r.vibratos();
    r.held_values = false;
    float q = s.sub_phase, e = s.ensemble_phase;
    for (uint64_t f = 0; f < length; ++f) {
        const int32_t wave = subWaveAt(r, start + f);
        r.held_values |= wave == 5;
        sub_phases[f] = q;
        sub_sines[f] = two_pi * q;
        advancePhase(q, values.at(row::sub_speed, f) * r.step);
        for (int k = 0; k < 3; ++k) r.ensembleSines(k)[f] = two_pi * (e + float(k) / 3.0f);
        advancePhase(e, r.ens_rate * r.step);
    }
    vector_math::sin(sub_sines, sub_sines, length);
    for (int k = 0; k < 3; ++k) vector_math::sin(r.ensembleSines(k), r.ensembleSines(k), length);
    if (!r.held_values) {
        for (uint64_t f = 0; f < length; ++f) {
            const int32_t wave = subWaveAt(r, start + f);
            const float sub = wave == 0 ? sub_sines[f] : subWave(wave, sub_phases[f], 0.0f);
            vibratos[f] = sub * values.at(row::sub_vco, f) / 24.0f;
        }
        vector_math::exp2(vibratos, vibratos, length);
    }
    if (values.moving[row::detune2]) {
        float* const detunes = r.detunes();
        for (uint64_t f = 0; f < length; ++f) detunes[f] = values.rows[row::detune2][f] / 1200.0f;
        vector_math::exp2(detunes, detunes, length);
    }
}

// Frame `f` of the chunk up to the voices: the sub-oscillator, the pulse LFOs, the note
// events, the voices' inputs. True when a voice sounds.
bool beginFrame(BlockRun& r, uint64_t f) {
    State& s = *r.s;
    const BlockValues& values = r.values;
    const uint64_t i = r.start + f;
    // Sub-oscillator, read before its phase advances.
    const int32_t wave = subWaveAt(r, i);
    const float sub = wave == 0 ? r.subSines()[f] : subWave(wave, s.sub_phase, s.sub_held);
    if (advancePhase(s.sub_phase, values.at(row::sub_speed, f) * r.step)) s.sub_held = nextNoise(s.noise);

    float lfo[line_count];
    for (size_t k = 0; k < line_count; ++k) {
        lfo[k] = triangle(s.pwm_phase[k]);
        advancePhase(s.pwm_phase[k], r.pwm_speed[k] * r.step);
    }

    if (r.events.due(i)) {
        storeBank(r.bank, s);
        r.events.applyUpTo(i, ApplyNote{&s, r.glide_mode});
        loadBank(s, r.bank);
    }

    bool any_active = false;
    for (const Voice& voice : s.voices) any_active |= voice.active != 0;
    if (!any_active) return false;
    FrameInputs& in = r.in;
    in.frame = f;
    in.lfo[0] = lfo[0];
    in.lfo[1] = lfo[1];
    in.vibrato = r.vibratos()[f];
    if (r.held_values) {
        in.vibrato = sub * values.at(row::sub_vco, f) / 24.0f;
        vector_math::exp2(&in.vibrato, &in.vibrato, 1);
    }
    in.detune_ratio = values.moving[row::detune2] ? r.detunes()[f] : r.steady_detune;
    in.brilliance = values.at(row::brilliance, f);
    in.sub = sub;
    in.sub_vcf = values.at(row::sub_vcf, f);
    in.tremolo = 1.0f - 0.5f * values.at(row::sub_vca, f) * (1.0f - sub);
    return true;
}

// Frame `f`'s end: the voices' sum `v` kept, the sweep envelope stepped (its restart the
// note events of this frame made).
void endFrame(BlockRun& r, uint64_t f, float v) {
    r.sums()[f] = v;
    r.sweeps()[f] = stepSweep(r.s->sweep, r.step, r.rm_atk, r.rm_dec);
}

// The chunk's ring modulator and ensemble, into the output.
void endChunk(BlockRun& r) {
    State& s = *r.s;
    const BlockValues& values = r.values;
    const uint64_t length = r.length;
    float* const sums = r.sums();
    float* const sweeps = r.sweeps();
    float* const ring_factors = r.ringFactors();
    float* const ring_sines = r.ringSines();
    // Ring modulator; its phase and sweep run even while it is off. A sweep of 0 leaves
    // the frequency as it is.
    if (r.rm_sweep != 0.0f) {
        for (uint64_t f = 0; f < length; ++f) ring_factors[f] = 4.0f * sweeps[f] * r.rm_sweep;
        vector_math::exp2(ring_factors, ring_factors, length);
    }
    bool ringing = false;
    for (uint64_t f = 0; f < length; ++f) {
        ringing |= values.at(row::rm_depth, f) > 0.001f;
        ring_sines[f] = two_pi * s.ring_phase;
        const float ring_hz = values.at(row::rm_speed, f) * (r.rm_sweep == 0.0f ? 1.0f : ring_factors[f]);
        advancePhase(s.ring_phase, ring_hz * r.step);
    }
    if (ringing) {
        vector_math::sin(ring_sines, ring_sines, length);
        for (uint64_t f = 0; f < length; ++f) {
            if (const float depth = values.at(row::rm_depth, f); depth > 0.001f)
                sums[f] *= (1.0f - depth) + depth * ring_sines[f];
        }
    }

    // Ensemble: three taps swinging about 12 ms, a third of a cycle apart; their delays
    // for the whole chunk first (in whole frames and a fraction), kept inside the line
    // whatever a stored depth or a very high rate asks.
    for (int k = 0; k < 3; ++k) {
        const float* const sines = r.ensembleSines(k);
        int32_t* const wholes = r.tap_wholes[k];
        float* const fractions = r.tap_parts[k];
        for (uint64_t f = 0; f < length; ++f) {
            const float delay = std::clamp(r.rate * (0.012f + 0.006f * values.at(row::ens_depth, f) * sines[f]), 0.0f,
                                           float(ensemble_length - 2));
            wholes[f] = int32_t(delay);
            fractions[f] = delay - float(wholes[f]);
        }
    }
    for (uint64_t f = 0; f < length; ++f) {
        const float v = sums[f];
        const float volume = values.at(row::master_vol, f);
        const uint64_t w = s.ensemble_write;
        s.ensemble_line[w & (ensemble_length - 1)] = v;
        float taps[3];
        for (int k = 0; k < 3; ++k) {
            const uint64_t whole = uint64_t(r.tap_wholes[k][f]);
            const float part = r.tap_parts[k][f];
            taps[k] = s.ensemble_line[(w - whole) & (ensemble_length - 1)] * (1.0f - part) +
                      s.ensemble_line[(w - whole - 1) & (ensemble_length - 1)] * part;
        }
        s.ensemble_write = w + 1;
        advancePhase(s.ensemble_phase, r.ens_rate * r.step);
        const float wet_left = 0.66f * (taps[0] + 0.5f * taps[2]);
        const float wet_right = 0.66f * (taps[1] + 0.5f * taps[2]);
        const float mix = r.ens_mix;
        r.out.left[r.start + f] = volume * (v + mix * (wet_left - v));
        r.out.right[r.start + f] = volume * (v + mix * (wet_right - v));
    }
}

// The block's end: the bank back into the records, the displays.
void endRun(BlockRun& r) {
    State& s = *r.s;
    storeBank(r.bank, s);
    const size_t shown = size_t(loadRelaxed(s.display_voice)) % voice_count;
    const bool showing = s.voices[shown].active != 0;
    for (size_t k = 0; k < line_count; ++k) {
        const LineState& l = s.voice_states[shown].lines[k];
        storeRelaxed(s.playheads[k], showing ? filterPlayhead(l, s.data.lines[k]) : -1.0f);
        storeRelaxed(s.playheads[2 + k], showing ? amplitudePlayhead(l, s.data.lines[k]) : -1.0f);
    }
    storeRelaxed(s.sub_phase_shown, double(s.sub_phase));
}

void processWith(Node& node, RunVoicesFn run) {
    BlockRun r;
    if (!beginRun(node, r)) return;
    for (uint64_t start = 0; start < r.frames; start += chunk_frames) {
        beginChunk(r, start, std::min(chunk_frames, r.frames - start));
        for (uint64_t f = 0; f < r.length; ++f) endFrame(r, f, beginFrame(r, f) ? run(r.bank, r.in, *r.s) : 0.0f);
        endChunk(r);
    }
    endRun(r);
}

// Two nodes' blocks of the same length side by side: frame by frame each node's own
// steps, and the voices of both at once while both sound.
void processTwoWith(Node& a, Node& b, RunVoicesFn run, RunVoicesTwoFn two) {
    BlockRun r[2];
    const bool ready[2] = {beginRun(a, r[0]), beginRun(b, r[1])};
    if (!ready[0] || !ready[1] || r[0].frames != r[1].frames) {
        for (int q = 0; q < 2; ++q) {
            if (!ready[q]) continue;
            for (uint64_t start = 0; start < r[q].frames; start += chunk_frames) {
                beginChunk(r[q], start, std::min(chunk_frames, r[q].frames - start));
                for (uint64_t f = 0; f < r[q].length; ++f)
                    endFrame(r[q], f, beginFrame(r[q], f) ? run(r[q].bank, r[q].in, *r[q].s) : 0.0f);
                endChunk(r[q]);
            }
            endRun(r[q]);
        }
        return;
    }
    Bank* const banks[2] = {&r[0].bank, &r[1].bank};
    const FrameInputs* const inputs[2] = {&r[0].in, &r[1].in};
    State* const states[2] = {r[0].s, r[1].s};
    for (uint64_t start = 0; start < r[0].frames; start += chunk_frames) {
        const uint64_t length = std::min(chunk_frames, r[0].frames - start);
        beginChunk(r[0], start, length);
        beginChunk(r[1], start, length);
        for (uint64_t f = 0; f < length; ++f) {
            const bool sounding[2] = {beginFrame(r[0], f), beginFrame(r[1], f)};
            float sums[2] = {0.0f, 0.0f};
            if (sounding[0] && sounding[1]) {
                two(banks, inputs, states, sums);
            } else {
                for (int q = 0; q < 2; ++q)
                    if (sounding[q]) sums[q] = run(r[q].bank, r[q].in, *r[q].s);
            }
            endFrame(r[0], f, sums[0]);
            endFrame(r[1], f, sums[1]);
        }
        endChunk(r[0]);
        endChunk(r[1]);
    }
    endRun(r[0]);
    endRun(r[1]);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#if defined(__x86_64__)
void processAvx512(Node& node) { processWith(node, runVoicesAvx512); }
void processAvx2(Node& node) { processWith(node, runVoicesAvx2); }
void processAvx2Wide(Node& node) { processWith(node, runVoicesAvx2Wide); }
const sv::LaneVariants variants = sv::detectLaneVariants(processAvx512, processAvx2, processAvx2Wide, processPlain);
#else
const sv::LaneVariants variants = sv::detectLaneVariants(nullptr, nullptr, nullptr, processPlain);
#endif
#pragma GCC diagnostic pop

// The voice loops of the variant process uses, for one node and for two.
struct VoiceLoops {
    RunVoicesFn one;
    RunVoicesTwoFn two;
};
VoiceLoops chosenLoops() {
#if defined(__x86_64__)
    const ProcessFn chosen = variants.list[0].process;
    if (chosen == processAvx2) return {runVoicesAvx2, runVoicesTwoAvx2};
    if (chosen == processAvx512) return {runVoicesAvx512, runVoicesTwoAvx512};
    if (chosen == processAvx2Wide) return {runVoicesAvx2Wide, runVoicesTwoAvx2Wide};
#endif
    return {runVoicesPlain, runVoicesTwoPlain};
}
const VoiceLoops loops = chosenLoops();

}  // namespace

std::span<const synth_voices::LaneVariant> laneVariants() { return variants.all(); }

void process(Node& node) { variants.list[0].process(node); }

void processBatch(Node* const* nodes, uint16_t count) {
    uint16_t k = 0;
    for (; k + 1 < count; k += 2) processTwoWith(*nodes[k], *nodes[k + 1], loops.one, loops.two);
    if (k < count) processWith(*nodes[k], loops.one);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::CS80, definition, init);
    tables.process_batch[toIndex(NodeType::CS80)] = processBatch;
    registerNodeData<Data>(tables, NodeType::CS80, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::oscillators::cs80

#include "graph/nodes/oscillators/cs80.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "graph/core/engine_globals.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/nodes/oscillators/voice_filter.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"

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
    for (ModParam* p : {&d.sub_speed, &d.sub_vco, &d.sub_vcf, &d.sub_vca, &d.rm_depth, &d.rm_speed, &d.ens_depth,
                        &d.brilliance})
        out[n++] = p;
    return out;
}

float frac(float x) { return x - std::floor(x); }

bool isIdle(uint8_t stage) { return (stage & stage_mask) == stage::idle; }

LineFrame lineFrame(const LineParams& p, uint64_t i) {
    const auto at = [i](const ModParam& m) { return sv::valueInRange(m, i); };
    const auto set = [](const ModParam& m) { return sv::setValueInRange(m); };
    return {.saw = (loadRelaxed(p.saw.value) & 1) != 0,
            .pulse = (loadRelaxed(p.pulse.value) & 1) != 0,
            .pw = at(p.pw), .pwm = set(p.pwm), .noise = set(p.noise), .sine = set(p.sine),
            .hpf = at(p.hpf), .lpf = at(p.lpf), .res = at(p.res), .kbd = set(p.kbd),
            .level = at(p.level),
            .il = set(p.il), .al = set(p.al), .fa = set(p.fa), .fd = set(p.fd),
            .fr = set(p.fr), .fa_crv = set(p.fa_crv), .fd_crv = set(p.fd_crv),
            .a = at(p.a), .d = at(p.d), .s = at(p.s), .r = at(p.r),
            .a_crv = set(p.a_crv), .d_crv = set(p.d_crv), .r_crv = set(p.r_crv)};
}

float segmentProgress(float time, float length) { return time / std::max(length, min_segment_seconds); }

// One step of the amplitude ADSR; returns the level.
float stepAmplitude(LineState& l, const LineFrame& p, float step) {
    l.amp_time += step;
    switch (l.amp_stage & stage_mask) {
        case stage::idle: l.amp_level = 0; break;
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
        case stage::sustain: l.amp_level = p.s; break;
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
        case stage::held_at_zero: l.filter_level = 0; break;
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
// so a stored resonance of 0 cannot divide by zero and poison the filter memories.
float runFilter(voice_filter::Shape shape, float cutoff, float q, float sample_rate, voice_filter::State& state,
                float x) {
    const float fc = voice_filter::boundedCutoff(cutoff, 20.0f, 20000.0f, sample_rate);
    const voice_filter::Section c =
        voice_filter::design(shape, fc, voice_filter::bounded(q, min_resonance, max_resonance), sample_rate);
    return voice_filter::step(c, state, x);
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
        case 0: return std::sin(two_pi * q);
        case 1: return q < 0.5f ? 4.0f * q - 1.0f : 3.0f - 4.0f * q;
        case 2: return 2.0f * q - 1.0f;
        case 3: return 1.0f - 2.0f * q;
        case 4: return q < 0.5f ? 1.0f : -1.0f;
        default: return held;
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
        default: e.level = 0; break;
    }
    return e.level;
}

float stageFraction(float time, const ModParam& length) {
    return std::clamp(segmentProgress(time, sv::setValueInRange(length)), 0.0f, 1.0f);
}

float amplitudePlayhead(const LineState& l, const LineParams& p) {
    switch (l.amp_stage & stage_mask) {
        case stage::idle: return -1.0f;
        case stage::attack: return stageFraction(l.amp_time, p.a);
        case stage::decay: return 1.0f + stageFraction(l.amp_time, p.d);
        case stage::sustain: return 2.5f;
        default: return 3.0f + stageFraction(l.amp_time, p.r);
    }
}

float filterPlayhead(const LineState& l, const LineParams& p) {
    switch (l.filter_stage & stage_mask) {
        case stage::attack: return stageFraction(l.filter_time, p.fa);
        case stage::decay: return 1.0f + stageFraction(l.filter_time, p.fd);
        default: return -1.0f;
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
    for (ModParam* p : {&d.sub_speed, &d.sub_vco, &d.sub_vcf, &d.sub_vca, &d.rm_depth, &d.rm_speed, &d.ens_depth,
                        &d.brilliance})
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
        case 0: return std::sin(two_pi * x);
        case 1: return x < 0.5f ? 4.0f * x - 1.0f : 3.0f - 4.0f * x;
        case 2: return 2.0f * x - 1.0f;
        case 3: return 1.0f - 2.0f * x;
        case 4: return x < 0.5f ? 1.0f : -1.0f;
        case 5: return previewHash((std::floor(8.0 * double(x)) * 0.125 + 0.03) * 127.1 + 31.7);
        default: return 0.0f;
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

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    const float rate = sampleRate();
    if (!(rate > 0)) {
        std::fill(out.left, out.left + frames, 0.0f);
        std::fill(out.right, out.right + frames, 0.0f);
        return;
    }
    const float step = 1.0f / rate;

    const std::array<ModParam*, mod_input_count - 2> floats = modulatedFloats(d);
    for (ModParam* p : floats) {
        p->check(node);
        if (p->modulated) storeRelaxed(p->display, p->at(0));
    }
    d.porta_mode.check(node);
    d.sub_wave.check(node);
    const int32_t glide_mode = std::clamp(d.porta_mode.block(), 0, 2);
    const float glide_seconds = 0.2f * sv::setValueInRange(d.porta);
    // A glide time of 0 or less jumps at once.
    const float g = glide_mode == 0 || !(glide_seconds > 0) ? 1.0f : 1.0f - std::exp(-1.0f / (rate * glide_seconds));
    const int16_t* sub_wave_input = d.sub_wave.modulated ? pool.integer(d.sub_wave.mod_buffer) : nullptr;
    // In 64 bits: a stored value at the end of its type must not overflow when added to.
    const int64_t sub_wave_set = loadRelaxed(d.sub_wave.value);
    if (sub_wave_input)
        storeRelaxed(d.sub_wave.display, float(std::clamp<int64_t>(sub_wave_set + sub_wave_input[0], 0, 5)));

    sv::NoteEvents events =
        sv::openNoteInput(node, input_notes, s.voices, s.notes_connected, [&](size_t n) { releaseVoice(s, n); });

    for (uint64_t i = 0; i < frames; ++i) {
        // Sub-oscillator, read before its phase advances.
        const int32_t wave = int32_t(std::clamp<int64_t>(sub_wave_set + (sub_wave_input ? sub_wave_input[i] : 0), 0, 5));
        const float sub = subWave(wave, s.sub_phase, s.sub_held);
        if (advancePhase(s.sub_phase, sv::valueInRange(d.sub_speed, i) * step)) s.sub_held = nextNoise(s.noise);

        float lfo[line_count];
        for (size_t k = 0; k < line_count; ++k) {
            lfo[k] = triangle(s.pwm_phase[k]);
            advancePhase(s.pwm_phase[k], sv::setValueInRange(d.lines[k].pwm_speed) * step);
        }
        const float vibrato = std::exp2(sub * sv::valueInRange(d.sub_vco, i) / 24.0f);
        const float sub_vca = sv::valueInRange(d.sub_vca, i);
        const float brilliance = sv::valueInRange(d.brilliance, i);
        const float sub_vcf = sv::valueInRange(d.sub_vcf, i);
        const float detune_ratio = std::exp2(sv::valueInRange(d.detune2, i) / 1200.0f);
        const float touch_level = sv::setValueInRange(d.touch_level);
        const float touch_brill = sv::setValueInRange(d.touch_brill);
        const float volume = sv::valueInRange(d.master_vol, i);

        events.applyUpTo(i, [&](const NoteEvent& event) {
            if ((event.kind & 1) == note_off) {
                if (const auto n = sv::noteOffSlot(s.voices, event.pitch)) releaseVoice(s, *n);
            } else {
                noteOn(s, event, glide_mode);
            }
        });

        float v = 0;
        bool any_active = false;
        for (const Voice& voice : s.voices) any_active |= voice.active != 0;
        if (any_active) {
            const LineFrame frame[line_count] = {lineFrame(d.lines[0], i), lineFrame(d.lines[1], i)};
            const float tremolo = 1.0f - 0.5f * sub_vca * (1.0f - sub);
            for (size_t n = 0; n < voice_count; ++n) {
                Voice& voice = s.voices[n];
                if (!voice.active) continue;
                VoiceState& vs = s.voice_states[n];
                if (g >= 1.0f)
                    vs.current_pitch = vs.target_pitch;
                else
                    vs.current_pitch += g * (vs.target_pitch - vs.current_pitch);
                const float pitch = glide_mode == 2 ? std::round(vs.current_pitch) : vs.current_pitch;
                const float f = 440.0f * std::exp2((pitch - 69.0f) / 12.0f) * vibrato;
                const float offset =
                    2.5f * brilliance + 1.5f * sub * sub_vcf + 2.5f * touch_brill * (voice.velocity - 1.0f);
                const float a = processLine(vs.lines[0], frame[0], s.noise, rate, f, lfo[0], pitch, offset);
                const float b =
                    processLine(vs.lines[1], frame[1], s.noise, rate, f * detune_ratio, lfo[1], pitch, offset);
                if (isIdle(vs.lines[0].amp_stage) && isIdle(vs.lines[1].amp_stage)) {
                    voice.active = 0;
                    voice.released = 0;
                    continue;
                }
                v += tremolo * ((1.0f - touch_level) + touch_level * voice.velocity) * 0.5f * (a + b);
            }
        }

        // Ring modulator; its phase and sweep run even while it is off.
        const float sweep = stepSweep(s.sweep, step, sv::setValueInRange(d.rm_atk), sv::setValueInRange(d.rm_dec));
        const float ring_hz = sv::valueInRange(d.rm_speed, i) * std::exp2(4.0f * sweep * sv::setValueInRange(d.rm_sweep));
        if (const float depth = sv::valueInRange(d.rm_depth, i); depth > 0.001f)
            v *= (1.0f - depth) + depth * std::sin(two_pi * s.ring_phase);
        advancePhase(s.ring_phase, ring_hz * step);

        // Ensemble: three taps swinging about 12 ms, a third of a cycle apart.
        const uint64_t w = s.ensemble_write;
        s.ensemble_line[w & (ensemble_length - 1)] = v;
        const float ens_depth = sv::valueInRange(d.ens_depth, i);
        float taps[3];
        for (int k = 0; k < 3; ++k) {
            // Kept inside the line, whatever a stored depth or a very high rate asks.
            const float delay = std::clamp(
                rate * (0.012f + 0.006f * ens_depth * std::sin(two_pi * (s.ensemble_phase + float(k) / 3.0f))), 0.0f,
                float(ensemble_length - 2));
            const uint64_t whole = uint64_t(delay);
            const float part = delay - float(whole);
            taps[k] = s.ensemble_line[(w - whole) & (ensemble_length - 1)] * (1.0f - part) +
                      s.ensemble_line[(w - whole - 1) & (ensemble_length - 1)] * part;
        }
        s.ensemble_write = w + 1;
        advancePhase(s.ensemble_phase, sv::setValueInRange(d.ens_rate) * step);
        const float wet_left = 0.66f * (taps[0] + 0.5f * taps[2]);
        const float wet_right = 0.66f * (taps[1] + 0.5f * taps[2]);
        const float mix = sv::setValueInRange(d.ens_mix);
        out.left[i] = volume * (v + mix * (wet_left - v));
        out.right[i] = volume * (v + mix * (wet_right - v));
    }

    const size_t shown = size_t(loadRelaxed(s.display_voice)) % voice_count;
    const bool showing = s.voices[shown].active != 0;
    for (size_t k = 0; k < line_count; ++k) {
        const LineState& l = s.voice_states[shown].lines[k];
        storeRelaxed(s.playheads[k], showing ? filterPlayhead(l, d.lines[k]) : -1.0f);
        storeRelaxed(s.playheads[2 + k], showing ? amplitudePlayhead(l, d.lines[k]) : -1.0f);
    }
    storeRelaxed(s.sub_phase_shown, double(s.sub_phase));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::CS80, definition, init);
    registerNodeData<Data>(tables, NodeType::CS80, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::oscillators::cs80

#include "graph/nodes/oscillators/poly_synth.h"

#include <algorithm>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/nodes/filters/filter_common.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/nodes/oscillators/voice_filter.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"

namespace graph::nodes::oscillators::poly_synth {

namespace {

namespace sv = synth_voices;
namespace vf = voice_filter;

constexpr PortDef ports[] = {
    inputPort("Notes", 7.5f, SignalKind::Note),
    outputPort("Out", 7.5f, SignalKind::Audio),
};

constexpr ModInputDef integer_mod{side_left, kindByte(SignalKind::Integer)};
constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

constexpr ParamDef select(std::string_view key, std::span<const std::string_view> options, ParamRect rect) {
    return ParamDef{.key = key, .kind = ParamDefKind::Select, .payload = {.options = options}, .placed = true,
                    .rect = rect, .mod_input = integer_mod};
}
constexpr ParamDef knob(std::string_view key, std::string_view label, ParamRect rect) {
    return ParamDef{.key = key, .kind = ParamDefKind::Knob, .placed = true, .label = label, .rect = rect};
}
constexpr ParamDef modKnob(std::string_view key, std::string_view label, ParamRect rect) {
    ParamDef def = knob(key, label, rect);
    def.mod_input = control_mod;
    return def;
}

// The 22 parameters in record order, with the rectangles of their panel controls.
constexpr ParamDef params[] = {
    select("osc1_waveform", waveform_options, {0, 0, 4, 1}),
    select("osc2_waveform", waveform_options, {4, 0, 4, 1}),
    knob("osc_mix", "Mix", {0, 1.25f, 2, 2.5f}),
    knob("osc2_detune", "Detune", {2, 1.25f, 2, 2.5f}),
    knob("osc2_fine", "Fine", {4, 1.25f, 2, 2.5f}),
    knob("fm_amount", "FM", {6, 1.25f, 2, 2.5f}),
    knob("waveshape", "Shape", {8, 9.5f, 2, 2.5f}),
    select("filter_type", filter_type_options, {0, 4.75f, 4, 1}),
    modKnob("filter_cutoff", "Cutoff", {4, 4, 2, 2.5f}),
    modKnob("filter_res", "Res", {6, 4, 2, 2.5f}),
    knob("filter_env", "FltEnv", {8, 4, 2, 2.5f}),
    knob("amp_attack", "A", {0, 6.75f, 2, 2.5f}),
    knob("amp_decay", "D", {2, 6.75f, 2, 2.5f}),
    knob("amp_sustain", "S", {4, 6.75f, 2, 2.5f}),
    knob("amp_release", "R", {6, 6.75f, 2, 2.5f}),
    knob("filt_attack", "FA", {0, 9.5f, 2, 2.5f}),
    knob("filt_decay", "FD", {2, 9.5f, 2, 2.5f}),
    knob("filt_sustain", "FS", {4, 9.5f, 2, 2.5f}),
    knob("filt_release", "FR", {6, 9.5f, 2, 2.5f}),
    select("unison_voices", unison_options, {8, 0, 2, 1}),
    knob("unison_spread", "Spread", {8, 1.25f, 2, 2.5f}),
    knob("master_vol", "Vol", {8, 6.75f, 2, 2.5f}),
};

// The modulation inputs are numbered in this order, not the record's.
constexpr ParamDef mod_inputs[] = {params[0], params[1], params[19], params[7], params[8], params[9]};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, osc1_waveform), NODE_PARAM(Data, osc2_waveform), NODE_PARAM(Data, osc_mix),
    NODE_PARAM(Data, osc2_detune),   NODE_PARAM(Data, osc2_fine),     NODE_PARAM(Data, fm_amount),
    NODE_PARAM(Data, waveshape),     NODE_PARAM(Data, filter_type),   NODE_PARAM(Data, filter_cutoff),
    NODE_PARAM(Data, filter_res),    NODE_PARAM(Data, filter_env),    NODE_PARAM(Data, amp_attack),
    NODE_PARAM(Data, amp_decay),     NODE_PARAM(Data, amp_sustain),   NODE_PARAM(Data, amp_release),
    NODE_PARAM(Data, filt_attack),   NODE_PARAM(Data, filt_decay),    NODE_PARAM(Data, filt_sustain),
    NODE_PARAM(Data, filt_release),  NODE_PARAM(Data, unison_voices), NODE_PARAM(Data, unison_spread),
    NODE_PARAM(Data, master_vol),
};

constexpr NodeDef definition{
    .name = "Simp Synth",
    .description = "Polyphonic subtractive synth with dual oscillators, FM, filter, and unison",
    .flags = node_flags::Audio | node_flags::Note | node_flags::Instrument,
    .ports = ports,
    .params = params,
    .width = 10,
    .height = 14.5f,
};

constexpr float pan_gain = 0.707f;
constexpr float min_cutoff_hz = 20.0f;
constexpr float max_cutoff_hz = 20000.0f;
constexpr float min_resonance = 0.1f;
constexpr float max_resonance = 10.0f;

// The filter's Q where the coefficients are made: a stored resonance of 0 or below would
// divide by zero and leave NaN in the filter's memory for good.
float boundedResonance(float q) { return vf::bounded(q, min_resonance, max_resonance); }

// Settings read once for the block (the panel moves them between blocks).
struct BlockSettings {
    OscWaveform wave1, wave2;
    vf::Shape shape;
    uint32_t copies;  // 1 to 4
    float positions[max_unison];  // pan position of each copy
    float mix, fm, shaper_drive;  // drive 0: no shaper
    float osc2_ratio;
    float filter_env;
    float spread;
    float copy_scale;  // 1 / sqrt(copies)
    sv::LinearAdsr amp, filter;
    float sample_rate, dt;
};

sv::LinearAdsr envelopeTimes(const ModParam& a, const ModParam& d, const ModParam& s, const ModParam& r) {
    return {std::max(sv::setValueInRange(a), sv::min_stage_seconds), std::max(sv::setValueInRange(d), sv::min_stage_seconds),
            sv::setValueInRange(s), std::max(sv::setValueInRange(r), sv::min_stage_seconds)};
}

void noteOn(State& st, const BlockSettings& b, const NoteEvent& event) {
    const size_t k = sv::startNote(st.slots, st.note_counter, event.pitch, event.velocity, event.channel);
    VoiceState& v = st.voices[k];
    sv::startEnvelope(v.amp_env);
    sv::startEnvelope(v.filter_env);
    v.left = {};
    v.right = {};
    v.frequency = 440.0f * std::exp2((float(event.pitch) - 69.0f) / 12.0f);
    for (size_t j = 0; j < max_unison; ++j) {
        UnisonOsc& u = v.unison[j];
        u = UnisonOsc{};
        if (b.copies == 1 || j >= b.copies) continue;
        u.phase1 = unison_start_phases[j][0];
        u.phase2 = unison_start_phases[j][1];
        u.pan = b.positions[j];
        u.detune = u.pan * b.spread * 50.0f;
        u.ratio = std::exp2(u.detune / 1200.0f);
    }
}

void releaseSlot(State& st, size_t k) {
    st.slots[k].released = 1;
    sv::releaseEnvelope(st.voices[k].amp_env);
    sv::releaseEnvelope(st.voices[k].filter_env);
}

float wrap(float t) { return t - std::floor(t); }

struct Stereo {
    float left = 0, right = 0;
};

// One frame of voice `k` at cutoff and resonance (cutoff, q), added to `sum`. Audio thread.
void runVoice(State& st, size_t k, const BlockSettings& b, float cutoff, float q, Stereo& sum) {
    VoiceState& v = st.voices[k];
    NoteSlot& slot = st.slots[k];
    const float amp = sv::stepEnvelope(v.amp_env, b.amp, b.dt);
    const float filter_level = sv::stepEnvelope(v.filter_env, b.filter, b.dt);
    if (v.amp_env.stage == uint8_t(sv::EnvelopeStage::idle)) {
        slot.active = 0;
        slot.released = 0;
        return;
    }
    Stereo mixed;
    for (uint32_t j = 0; j < b.copies; ++j) {
        UnisonOsc& u = v.unison[j];
        const float inc1 = v.frequency * u.ratio / b.sample_rate;
        const float t1 = u.phase1;
        const float o1 = waveformValue(b.wave1, t1, inc1);
        const float inc2 = v.frequency * b.osc2_ratio * u.ratio / b.sample_rate;
        const float t2 = wrap(u.phase2 + inc2 * b.fm * o1 * 4.0f);  // phase modulation: not accumulated
        const float o2 = waveformValue(b.wave2, t2, inc2);
        float s = (1.0f - b.mix) * o1 + b.mix * o2;
        if (b.shaper_drive > 0) {
            const float g = b.shaper_drive * s;
            s = g / (std::abs(g) + 1.0f);
        }
        mixed.left += std::max(1.0f - b.spread * u.pan, 0.0f) * pan_gain * s;
        mixed.right += std::max(1.0f + b.spread * u.pan, 0.0f) * pan_gain * s;
        u.phase1 = wrap(t1 + inc1);
        u.phase2 = wrap(u.phase2 + inc2);
    }
    const float fc = filterCutoff(cutoff, b.filter_env, filter_level, b.sample_rate);
    const vf::Section c = vf::design(b.shape, fc, boundedResonance(q), b.sample_rate);
    const float gain = amp * slot.velocity;
    sum.left += vf::step(c, v.left, mixed.left * b.copy_scale) * gain;
    sum.right += vf::step(c, v.right, mixed.right * b.copy_scale) * gain;
}

}  // namespace

float filterCutoff(float cutoff, float env_amount, float env_level, float sample_rate) {
    const float fc = vf::bounded(cutoff * (1.0f + 2.0f * env_amount * env_level), min_cutoff_hz, max_cutoff_hz);
    return std::max(std::min(fc, filters::filter_common::max_cutoff_ratio * sample_rate), min_cutoff_hz);
}

void bindModInputs(Data& data) {
    bindModInput(data.osc1_waveform, input_osc1_mod);
    bindModInput(data.osc2_waveform, input_osc2_mod);
    bindModInput(data.unison_voices, input_unison_mod);
    bindModInput(data.filter_type, input_filter_type_mod);
    bindModInput(data.filter_cutoff, input_cutoff_mod);
    bindModInput(data.filter_res, input_res_mod);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return sv::initSynth<State>(id, arena, pool, ports, mod_inputs, NodeType::PolySynth, process, onPause, bindModInputs);
}

void onPause(Node& node) {
    State& s = node.data<State>();
    // Oscillator phases, detunes and pans stay as they were.
    for (VoiceState& v : s.voices) {
        v.amp_env = {};
        v.filter_env = {};
        v.left = {};
        v.right = {};
    }
    for (NoteSlot& slot : s.slots) slot = {};
    s.note_counter = 0;
}

void process(Node& node) {
    State& st = node.data<State>();
    Data& d = st.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);

    for (ModIntParam* p : {&d.osc1_waveform, &d.osc2_waveform, &d.unison_voices, &d.filter_type}) p->check(node);
    d.filter_cutoff.check(node);
    d.filter_res.check(node);

    sv::NoteEvents events = sv::openNoteInput(node, input_notes, st.slots, st.notes_connected,
                                              [&](size_t k) { releaseSlot(st, k); });

    // Integer parameters once per block, held in their ranges (files keep values as saved).
    const auto option = [](ModIntParam& p, int32_t highest) { return std::clamp(p.block(), 0, highest); };
    BlockSettings b{};
    b.wave1 = OscWaveform(option(d.osc1_waveform, 3));
    b.wave2 = OscWaveform(option(d.osc2_waveform, 3));
    b.shape = vf::Shape(option(d.filter_type, 2));
    b.copies = uint32_t(option(d.unison_voices, 3)) + 1;
    for (uint32_t j = 0; j < b.copies; ++j)
        b.positions[j] = b.copies > 1 ? float(j) / float(b.copies - 1) * 2.0f - 1.0f : 0.0f;
    b.copy_scale = 1.0f / std::sqrt(float(b.copies));
    b.mix = sv::setValueInRange(d.osc_mix);
    b.fm = sv::setValueInRange(d.fm_amount);
    const float shape = sv::setValueInRange(d.waveshape);
    b.shaper_drive = shape >= 0.001f ? shape * 10.0f + 1.0f : 0.0f;
    b.osc2_ratio = std::exp2(((sv::setValueInRange(d.osc2_detune) - 0.5f) * 48.0f * 100.0f +
                              (sv::setValueInRange(d.osc2_fine) - 0.5f) * 200.0f) / 1200.0f);
    b.filter_env = sv::setValueInRange(d.filter_env);
    b.spread = sv::setValueInRange(d.unison_spread);
    b.amp = envelopeTimes(d.amp_attack, d.amp_decay, d.amp_sustain, d.amp_release);
    b.filter = envelopeTimes(d.filt_attack, d.filt_decay, d.filt_sustain, d.filt_release);
    b.sample_rate = sampleRate();
    b.dt = b.sample_rate > 0 ? 1.0f / b.sample_rate : 0.0f;
    const float volume = sv::setValueInRange(d.master_vol);

    float cutoff[max_block_length], resonance[max_block_length];
    d.filter_cutoff.values(cutoff, frames);
    d.filter_res.values(resonance, frames);
    if (frames > 0) {
        if (d.filter_cutoff.modulated) storeRelaxed(d.filter_cutoff.display, cutoff[0]);
        if (d.filter_res.modulated) storeRelaxed(d.filter_res.display, resonance[0]);
    }

    for (uint64_t i = 0; i < frames; ++i) {
        events.applyUpTo(i, [&](const NoteEvent& event) {
            if ((event.kind & 1) == note_off) {
                if (const auto k = sv::noteOffSlot(st.slots, event.pitch)) releaseSlot(st, *k);
            } else {
                noteOn(st, b, event);
            }
        });
        Stereo sum;
        if (b.sample_rate > 0) {
            for (size_t k = 0; k < voice_count; ++k)
                if (st.slots[k].active) runVoice(st, k, b, cutoff[i], resonance[i], sum);
        }
        out.left[i] = volume * sum.left;
        out.right[i] = volume * sum.right;
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::PolySynth, definition, init);
    registerNodeData<Data>(tables, NodeType::PolySynth, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::oscillators::poly_synth

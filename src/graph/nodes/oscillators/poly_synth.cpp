/*
 * Renders a polyphonic synth node block by block: note events claim or release voice slots, and
 * the voices then run together in vector lanes, from oscillators through mixing, shaping and
 * panning to a filter per channel and a stereo sum. A block reads its settings once into
 * BlockSettings, copies the voice records into a Bank, steps that bank frame by frame, and copies
 * it back at the end. Note handling works on the records, so the bank has to be stored before
 * events are applied and loaded again after them. One templated loop is built for several vector
 * widths, and process runs the first entry of the detected list. The remaining code describes the
 * node's ports, parameters and saved fields and registers them.
 */
#include "graph/nodes/oscillators/poly_synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/core/lanes.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/filters/filter_common.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/nodes/oscillators/voice_filter.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"

// Vectors cross no call here but those of the always-inlined lane helpers.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace graph::nodes::oscillators::poly_synth {

namespace {

namespace sv = synth_voices;
namespace vf = voice_filter;

// Their order has to agree with input_notes and output_out, which processWith uses as indices.
constexpr PortDef ports[] = {
    inputPort("Notes", 7.5f, SignalKind::Note),
    outputPort("Out", 7.5f, SignalKind::Audio),
};

// Selects take an integer signal and the two filter knobs a control signal; a plain knob gets no
// modulation input.
constexpr ModInputDef integer_mod{side_left, kindByte(SignalKind::Integer)};
constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

// Every select carries a modulation input, so a new one also needs an entry in mod_inputs, an
// input number and a line in bindModInputs.
constexpr ParamDef select(std::string_view key, std::span<const std::string_view> options, ParamRect rect) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::Select,
                    .payload = {.options = options},
                    .placed = true,
                    .rect = rect,
                    .mod_input = integer_mod};
}
constexpr ParamDef knob(std::string_view key, std::string_view label, ParamRect rect) {
    return ParamDef{.key = key, .kind = ParamDefKind::Knob, .placed = true, .label = label, .rect = rect};
}
// A knob that can also be driven by a signal; the same three places must know about it as for a
// select.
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

// The saved fields, in the same order as params.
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

// About 1/√2: a copy in the centre reaches each channel at this gain, and one at the far edge with
// full spread reaches its own channel at 2 x 0.707 = 1.414 and the other at 0.
constexpr float pan_gain = 0.707f;
constexpr float min_cutoff_hz = 20.0f;
constexpr float max_cutoff_hz = 20000.0f;
// Resonance is held in this range before it is inverted, so the damping 1/Q lies between 0.1 and
// 10.
constexpr float min_resonance = 0.1f;
constexpr float max_resonance = 10.0f;

// The filter's Q where the coefficients are made: a stored resonance of 0 or below would
// divide by zero and leave NaN in the filter's memory for good.
float boundedResonance(float q) { return vf::bounded(q, min_resonance, max_resonance); }

// Settings read once for the block (the panel moves them between blocks).
struct BlockSettings {
    OscWaveform wave1, wave2;
    vf::Shape shape;
    // Also sets how many oscillator lanes run: copies x 8.
    uint32_t copies;              // 1 to 4
    // Evenly spaced from -1 to 1, or 0 for a single copy; entries from copies upwards stay 0.
    float positions[max_unison];  // pan position of each copy
    float mix, fm, shaper_drive;  // drive 0: no shaper
    // Frequency of oscillator 2 over oscillator 1, from the detune and fine knobs together.
    float osc2_ratio;
    float filter_env;
    float spread;
    // Keeps the summed level of several detuned copies near that of one: 4 copies are scaled by
    // 0.5.
    float copy_scale;  // 1 / sqrt(copies)
    sv::LinearAdsr amp, filter;
    // dt is the seconds per sample, or 0 when the rate is not positive.
    float sample_rate, dt;
};

// The three times are held at min_stage_seconds or longer so that no stage has zero length;
// sustain is a level and needs no such floor.
sv::LinearAdsr envelopeTimes(const ModParam& a, const ModParam& d, const ModParam& s, const ModParam& r) {
    return {std::max(sv::setValueInRange(a), sv::min_stage_seconds),
            std::max(sv::setValueInRange(d), sv::min_stage_seconds), sv::setValueInRange(s),
            std::max(sv::setValueInRange(r), sv::min_stage_seconds)};
}

// Slot k and voice k belong together: startNote picks the slot, and everything the voice kept from
// an earlier note is then reset, including the filter memory. Pitch 69 gives 440 Hz and pitch 81
// gives 880 Hz.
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
        // A lone copy, and copies beyond the count, keep the defaults: phase 0, centred, ratio 1.
        // A copy switched on while the note is held starts from these.
        if (b.copies == 1 || j >= b.copies) continue;
        u.phase1 = unison_start_phases[j][0];
        u.phase2 = unison_start_phases[j][1];
        u.pan = b.positions[j];
        // Detune is fixed for the life of the note, while loadBank applies the current spread to
        // the pan. With spread 0.3 the copy at -1 gets -15 cents, a ratio of about 0.9914.
        u.detune = u.pan * b.spread * 50.0f;
        u.ratio = std::exp2(u.detune / 1200.0f);
    }
}

// The slot stays active while the release sounds; runFrame frees it once the amplitude envelope is
// idle.
void releaseSlot(State& st, size_t k) {
    st.slots[k].released = 1;
    sv::releaseEnvelope(st.voices[k].amp_env);
    sv::releaseEnvelope(st.voices[k].filter_env);
}

// --- The voices side by side ------------------------------------------------------------
// A block runs the voices in a bank of lanes laid out by what varies: lane v is voice v
// (its pitch), lane j x 8 + v unison copy j of voice v (the oscillators), lane e x 8 + v
// envelope e of voice v (0 amplitude, 1 filter), lane c x 8 + v channel c of voice v (the
// filter). The voices' records are read into the bank at the start of a block and after
// each frame with note events, and written back before those events and at its end, so
// the note rules work on the records as they are.

struct Stereo {
    float left = 0, right = 0;
};

constexpr int copy_lanes = int(max_unison * voice_count);  // 32
constexpr int pair_lanes = int(2 * voice_count);           // 16

// The working copy of all voices during a block. Between loadBank and storeBank these arrays, not
// the records in State, hold the current phases, envelopes and filter memory.
struct Bank {
    alignas(64) float phase1[copy_lanes], phase2[copy_lanes], ratio[copy_lanes];
    // Copy j's pan gains x 0.707, lane c x 8 + v.
    alignas(64) float pan[max_unison][pair_lanes];
    // Lanes 0 to 7 are the amplitude envelopes and lanes 8 to 15 the filter envelopes.
    alignas(64) float level[pair_lanes], time[pair_lanes], release_level[pair_lanes];
    alignas(64) int32_t stage[pair_lanes];
    // Filter memory: lanes 0 to 7 for the left channel, 8 to 15 for the right.
    alignas(64) float band[pair_lanes], low[pair_lanes], x1[pair_lanes];
    // Per voice, twice over (lane c x 8 + v), so any vector of 8 lanes or fewer, or of 16,
    // reads its voices from one place.
    alignas(64) float frequency[pair_lanes], velocity[pair_lanes];
    // A lane mask, -1 (all bits set) for a voice that holds a slot and 0 otherwise. Both halves
    // must change together, since the second also gates the filter envelopes and the right
    // channel.
    alignas(64) int32_t sounding[pair_lanes];
};

// The envelope settings repeated for each voice, in the lane order of Bank::level, so that a
// vector of any width used here can load them directly.
struct BankSettings {
    alignas(64) float attack[pair_lanes], decay[pair_lanes], sustain[pair_lanes], release[pair_lanes];
};

// Fills every lane, idle voices included, because the vectors read them all; the sounding mask
// decides which results count.
void loadBank(const State& st, const BlockSettings& b, Bank& k) {
    for (size_t v = 0; v < voice_count; ++v) {
        const VoiceState& vs = st.voices[v];
        for (size_t j = 0; j < max_unison; ++j) {
            const size_t lane = j * voice_count + v;
            const UnisonOsc& u = vs.unison[j];
            k.phase1[lane] = u.phase1;
            k.phase2[lane] = u.phase2;
            k.ratio[lane] = u.ratio;
            // Spread 0.3 and pan -1 give 1.3 x 0.707 = 0.919 on the left and 0.7 x 0.707 = 0.495
            // on the right. The floor at 0 keeps a gain from turning negative and inverting the
            // copy.
            k.pan[j][v] = std::max(1.0f - b.spread * u.pan, 0.0f) * pan_gain;
            k.pan[j][voice_count + v] = std::max(1.0f + b.spread * u.pan, 0.0f) * pan_gain;
        }
        // Envelope e and channel c use the same lane formula, so one loop over c fills both: c = 0
        // is amplitude and left, c = 1 is filter and right.
        const Envelope* envelopes[2] = {&vs.amp_env, &vs.filter_env};
        const vf::State* channels[2] = {&vs.left, &vs.right};
        for (size_t c = 0; c < 2; ++c) {
            const size_t lane = c * voice_count + v;
            k.level[lane] = envelopes[c]->level;
            k.time[lane] = envelopes[c]->time;
            k.release_level[lane] = envelopes[c]->release_level;
            k.stage[lane] = envelopes[c]->stage;
            k.band[lane] = channels[c]->band;
            k.low[lane] = channels[c]->low;
            k.x1[lane] = channels[c]->x1;
            k.frequency[lane] = vs.frequency;
            k.velocity[lane] = st.slots[v].velocity;
            k.sounding[lane] = st.slots[v].active ? -1 : 0;
        }
    }
}

// Writes back only what a frame changes. Ratio, pan, frequency and velocity come from the note-on
// and the settings, and runFrame clears freed slots in State itself.
void storeBank(const Bank& k, State& st) {
    for (size_t v = 0; v < voice_count; ++v) {
        VoiceState& vs = st.voices[v];
        for (size_t j = 0; j < max_unison; ++j) {
            const size_t lane = j * voice_count + v;
            vs.unison[j].phase1 = k.phase1[lane];
            vs.unison[j].phase2 = k.phase2[lane];
        }
        Envelope* envelopes[2] = {&vs.amp_env, &vs.filter_env};
        vf::State* channels[2] = {&vs.left, &vs.right};
        for (size_t c = 0; c < 2; ++c) {
            const size_t lane = c * voice_count + v;
            envelopes[c]->level = k.level[lane];
            envelopes[c]->time = k.time[lane];
            envelopes[c]->release_level = k.release_level[lane];
            envelopes[c]->stage = uint8_t(k.stage[lane]);
            channels[c]->band = k.band[lane];
            channels[c]->low = k.low[lane];
            channels[c]->x1 = k.x1[lane];
        }
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// The waveform at phases `p` (`sine`: sin(2 pi p), worked out beforehand), increments `dt`.
template <int Width>
[[gnu::always_inline]] inline lanes::FloatLanes<Width> waveLanes(OscWaveform wave, const lanes::FloatLanes<Width>& p,
                                                                 const lanes::FloatLanes<Width>& dt,
                                                                 const lanes::FloatLanes<Width>& sine) {
    const lanes::FloatLanes<Width> one = lanes::broadcast<Width>(1.0f), half = lanes::broadcast<Width>(0.5f);
    switch (wave) {
        case OscWaveform::Sine:
            return sine;
        case OscWaveform::Square: {
            // The phase half a cycle on, wrapped to [0, 1), which brings the mid-cycle jump to the
            // wrap point: p = 0.51 gives q = 0.01.
            const lanes::FloatLanes<Width> q = (p + half) - lanes::floorLanes<Width>(p + half);
            return (p < half ? one : -one) - sv::edgeLanes<Width>(p, dt) + sv::edgeLanes<Width>(q, dt);
        }
        case OscWaveform::Saw:
            return 2.0f * p - one - sv::edgeLanes<Width>(p, dt);
        case OscWaveform::Triangle:
            return p < half ? 4.0f * p - one : 3.0f - 4.0f * p;
    }
    // Reached only by a value outside the enum, which gives silence; processWith clamps the option
    // to 0..3 beforehand.
    return lanes::FloatLanes<Width>{};
}

// Stores the lanes of one vector of copy lanes (starting at lane `g`) into an array laid
// out per channel and voice, twice over: to[j x 16 + c x 8 + v] for lane j x 8 + v.
template <int Width>
[[gnu::always_inline]] inline void storeTwice(float* to, int g, const lanes::FloatLanes<Width>& x) {
    // A 16-lane vector spans two copies, so the target is worked out lane by lane. Lane 19 is copy
    // 2 of voice 3 and goes to 2 x 16 + 3 = 35 and to 43.
    alignas(64) float lanes_out[Width];
    lanes::storeLanes<Width>(lanes_out, x);
    for (int l = 0; l < Width; ++l) {
        const int lane = g + l, j = lane / int(voice_count), v = lane % int(voice_count);
        to[j * pair_lanes + v] = lanes_out[l];
        to[j * pair_lanes + int(voice_count) + v] = lanes_out[l];
    }
}

// One frame of the sounding voices, the bank's state moved on by it; returns the two
// channels' sums. Audio thread.
template <int Width>
[[gnu::always_inline]] inline Stereo runFrame(Bank& k, const BankSettings& e, const BlockSettings& b, float cutoff,
                                              float q, State& st) {
    using V = lanes::FloatLanes<Width>;
    using I = lanes::IndexLanes<Width>;
    const V zero = {};
    const V dt = lanes::broadcast<Width>(b.dt);
    // Without a note nothing runs.
    bool held = false;
    // The first 8 lanes are enough, as the second half repeats them.
    for (size_t v = 0; v < voice_count; ++v) held |= k.sounding[v] != 0;
    if (!held) return {};
    // The envelopes of the voices that hold a slot.
    for (int g = 0; g < pair_lanes; g += Width) {
        // Both envelopes of a voice advance before any sound is made, so this frame's cutoff and
        // gain use the levels reached here.
        synth_voices::EnvelopeLanes<Width> env{lanes::loadLanes<Width>(k.level + g),
                                               lanes::loadLanes<Width>(k.time + g),
                                               lanes::loadLanes<Width>(k.release_level + g),
                                               {}};
        env.stage = lanes::loadIndexLanes<Width>(k.stage + g);
        I mask = lanes::loadIndexLanes<Width>(k.sounding + g);
        const synth_voices::AdsrLanes<Width> adsr{
            lanes::loadLanes<Width>(e.attack + g), lanes::loadLanes<Width>(e.decay + g),
            lanes::loadLanes<Width>(e.sustain + g), lanes::loadLanes<Width>(e.release + g)};
        synth_voices::stepEnvelopeLanes<Width>(env, adsr, dt, mask);
        lanes::storeLanes<Width>(k.level + g, env.level);
        lanes::storeLanes<Width>(k.time + g, env.time);
        lanes::storeLanes<Width>(k.release_level + g, env.release_level);
        lanes::storeIndexLanes<Width>(k.stage + g, env.stage);
    }
    // A voice whose amplitude envelope has ended frees its slot and adds nothing.
    bool any = false;
    // Only stage lanes 0 to 7, the amplitude envelopes, decide this; a filter envelope that has
    // ended does not stop its voice.
    for (size_t v = 0; v < voice_count; ++v) {
        if (k.sounding[v] && k.stage[v] == int32_t(sv::EnvelopeStage::idle)) {
            // The slot is cleared in State at once, so the next loadBank sees the voice as free;
            // storeBank does not touch slots and cannot undo this.
            st.slots[v].active = 0;
            st.slots[v].released = 0;
            // Clearing both halves stops the voice in both channels and in both envelopes.
            k.sounding[v] = k.sounding[v + voice_count] = 0;
        }
        any |= k.sounding[v] != 0;
    }
    if (!any) return {};

    // The oscillators of every copy in use.
    const int used = int(b.copies * voice_count);
    const float rate = b.sample_rate;
    // Only the first `used` lanes are meant to hold results. They are whole arrays because the
    // sine is worked out over an array, between the vector loops.
    alignas(64) float sine1[copy_lanes], sine2[copy_lanes], t2s[copy_lanes], o1s[copy_lanes], inc2s[copy_lanes];
    if (b.wave1 == OscWaveform::Sine) {
        for (int l = 0; l < used; ++l) sine1[l] = two_pi * k.phase1[l];
        vector_math::sin(sine1, sine1, uint64_t(used));
    }
    const I lane_index = lanes::iota<Width>();
    // Runs for all of oscillator 1 before oscillator 2 is evaluated, because the second
    // oscillator's phase depends on o1.
    for (int g = 0; g < used; g += Width) {
        // The remainder finds the voice for a copy lane: with 4 lanes, g = 12 reads voices 4 to 7.
        // With 16 lanes it is 0, and the repeated half serves the next copy.
        const V f = lanes::loadLanes<Width>(k.frequency + g % int(voice_count));
        const V ratio = lanes::loadLanes<Width>(k.ratio + g);
        // Increments are in cycles per sample: 440 Hz at 48000 Hz is about 0.00917.
        const V inc1 = f * ratio / rate;
        const V t1 = lanes::loadLanes<Width>(k.phase1 + g);
        const V o1 = waveLanes<Width>(b.wave1, t1, inc1,
                                      b.wave1 == OscWaveform::Sine ? lanes::loadLanes<Width>(sine1 + g) : zero);
        const V inc2 = f * b.osc2_ratio * ratio / rate;
        // The phase shift is scaled by the increment, so at full FM and o1 = 1 it is four samples'
        // worth of oscillator 2's own motion, whatever the pitch.
        const V offset = lanes::loadLanes<Width>(k.phase2 + g) + inc2 * b.fm * o1 * 4.0f;
        // Subtracting the floor also wraps negative phases: -0.1 becomes 0.9.
        lanes::storeLanes<Width>(t2s + g,
                                 offset - lanes::floorLanes<Width>(offset));  // phase modulation: not accumulated
        lanes::storeLanes<Width>(o1s + g, o1);
        lanes::storeLanes<Width>(inc2s + g, inc2);
        // Phase 1 moves on where the voice sounds.
        I mask = lanes::loadIndexLanes<Width>(k.sounding + g % int(voice_count));
        // With 16 lanes and 1 or 3 copies the last vector runs past `used`. For 3 copies, lanes 24
        // to 31 are computed along with the rest, but their phases must stay put.
        mask &= (lane_index + g) < used;
        const V next1 = t1 + inc1;
        lanes::storeLanes<Width>(k.phase1 + g, mask ? next1 - lanes::floorLanes<Width>(next1) : t1);
    }
    // Uses the modulated phases in t2s, so it has to follow the loop above.
    if (b.wave2 == OscWaveform::Sine) {
        for (int l = 0; l < used; ++l) sine2[l] = two_pi * t2s[l];
        vector_math::sin(sine2, sine2, uint64_t(used));
    }
    // The copies after mixing and shaping, each voice written for both channels so the pan gains
    // can be applied lane for lane.
    alignas(64) float mixed[max_unison * pair_lanes];
    for (int g = 0; g < used; g += Width) {
        const V t2 = lanes::loadLanes<Width>(t2s + g);
        const V inc2 = lanes::loadLanes<Width>(inc2s + g);
        const V o1 = lanes::loadLanes<Width>(o1s + g);
        const V o2 = waveLanes<Width>(b.wave2, t2, inc2,
                                      b.wave2 == OscWaveform::Sine ? lanes::loadLanes<Width>(sine2 + g) : zero);
        V x = (1.0f - b.mix) * o1 + b.mix * o2;
        // Soft clipping, d / (1 + |d|), which stays between -1 and 1: drive 6 and x = 0.5 give 3 /
        // 4 = 0.75.
        if (b.shaper_drive > 0) {
            const V driven = b.shaper_drive * x;
            const V magnitude = driven < zero ? -driven : driven;
            x = driven / (magnitude + 1.0f);
        }
        storeTwice<Width>(mixed, g, x);
        I mask = lanes::loadIndexLanes<Width>(k.sounding + g % int(voice_count));
        mask &= (lane_index + g) < used;
        const V phase2 = lanes::loadLanes<Width>(k.phase2 + g);
        // The stored phase advances by the plain increment; adding the modulation here would make
        // it build up from frame to frame and shift the pitch.
        const V next2 = phase2 + inc2;
        lanes::storeLanes<Width>(k.phase2 + g, mask ? next2 - lanes::floorLanes<Width>(next2) : phase2);
    }

    // Each voice's filter cutoff from its filter envelope, the same for both channels.
    alignas(64) float g_lanes[pair_lanes];
    // k.level[voice_count + v] is the filter envelope's level, so each voice sweeps its own
    // cutoff.
    for (size_t v = 0; v < voice_count; ++v)
        g_lanes[v] = filterCutoff(cutoff, b.filter_env, k.level[voice_count + v], rate);
    // Works in place: g_lanes holds Hz before the call and the filter's coefficient after it.
    // Eight values are enough, as the right channel copies them.
    vf::prewarp(g_lanes, rate, g_lanes, voice_count);
    for (size_t v = 0; v < voice_count; ++v) g_lanes[voice_count + v] = g_lanes[v];
    const V damping = lanes::broadcast<Width>(1.0f / boundedResonance(q));

    // The copies panned into the two channels, scaled, through the filter, at the voice's
    // gain (its amplitude envelope and velocity).
    alignas(64) float heard[pair_lanes], gains[pair_lanes];
    // Lanes 0 to 7 of level are the amplitude envelopes, so both channels of a voice get the same
    // gain.
    for (size_t v = 0; v < voice_count; ++v) gains[v] = gains[voice_count + v] = k.level[v] * k.velocity[v];
    for (int g = 0; g < pair_lanes; g += Width) {
        V x = zero;
        // Stops at the copies in use, which leaves out whatever the last wide vector wrote to
        // `mixed` for unused copies.
        for (uint32_t j = 0; j < b.copies; ++j)
            x += lanes::loadLanes<Width>(k.pan[j] + g) * lanes::loadLanes<Width>(mixed + j * pair_lanes + g);
        x *= b.copy_scale;
        I mask = lanes::loadIndexLanes<Width>(k.sounding + g);
        const vf::SectionLanes<Width> section =
            vf::designLanes<Width>(b.shape, lanes::loadLanes<Width>(g_lanes + g), damping);
        vf::StateLanes<Width> filter{lanes::loadLanes<Width>(k.band + g), lanes::loadLanes<Width>(k.low + g),
                                     lanes::loadLanes<Width>(k.x1 + g)};
        // Kept so that lanes without a sounding voice can put their filter memory back unchanged.
        const vf::StateLanes<Width> before = filter;
        const V y = vf::stepLanes<Width>(section, filter, x);
        lanes::storeLanes<Width>(k.band + g, mask ? filter.band : before.band);
        lanes::storeLanes<Width>(k.low + g, mask ? filter.low : before.low);
        lanes::storeLanes<Width>(k.x1 + g, mask ? filter.x1 : before.x1);
        // Silent lanes must store 0, because the sum below adds all eight voices without looking
        // at the mask.
        lanes::storeLanes<Width>(heard + g, mask ? y * lanes::loadLanes<Width>(gains + g) : zero);
    }
    Stereo sum;
    for (size_t v = 0; v < voice_count; ++v) {
        sum.left += heard[v];
        sum.right += heard[voice_count + v];
    }
    return sum;
}

// Runs the block's frames into `out` at `volume`. Audio thread.
template <int Width>
[[gnu::always_inline]] inline void runBlock(State& st, sv::NoteEvents& events, const BlockSettings& b,
                                            const float* cutoff, const float* resonance, float volume,
                                            const AudioBuffer& out, uint64_t frames) {
    // The settings hold for the whole block, so they are spread over the lanes once rather than in
    // each frame.
    BankSettings e;
    const sv::LinearAdsr* adsr[2] = {&b.amp, &b.filter};
    for (size_t c = 0; c < 2; ++c) {
        for (size_t v = 0; v < voice_count; ++v) {
            e.attack[c * voice_count + v] = adsr[c]->attack;
            e.decay[c * voice_count + v] = adsr[c]->decay;
            e.sustain[c * voice_count + v] = adsr[c]->sustain;
            e.release[c * voice_count + v] = adsr[c]->release;
        }
    }
    Bank k;
    loadBank(st, b, k);
    for (uint64_t i = 0; i < frames; ++i) {
        // Events due at frame i take effect before that frame is rendered, so notes start on their
        // own sample and not at the block's edge.
        if (events.due(i)) {
            // Without this store the reload below would take phases, envelopes and filters back to
            // where they stood at the last load.
            storeBank(k, st);
            events.applyUpTo(i, [&](const NoteEvent& event) {
                // The lowest bit of kind tells note-off from note-on. A note-off for which no slot
                // is found changes nothing.
                if ((event.kind & 1) == note_off) {
                    if (const auto n = sv::noteOffSlot(st.slots, event.pitch)) releaseSlot(st, *n);
                } else {
                    noteOn(st, b, event);
                }
            });
            // Brings the voices just started or released into the bank; the frame below reads
            // nothing from the records.
            loadBank(st, b, k);
        }
        Stereo sum;
        // runFrame divides by the rate, so without a positive one the block is silent, though its
        // note events are still applied.
        if (b.sample_rate > 0) sum = runFrame<Width>(k, e, b, cutoff[i], resonance[i], st);
        out.left[i] = volume * sum.left;
        out.right[i] = volume * sum.right;
    }
    // The next block loads from the records, so the final state has to be written back.
    storeBank(k, st);
}

#pragma GCC diagnostic pop

using RunBlockFn = void (*)(State&, sv::NoteEvents&, const BlockSettings&, const float*, const float*, float,
                            const AudioBuffer&, uint64_t);

// Declared ahead of its definition because the wrappers below call it.
void processWith(Node& node, RunBlockFn run);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#if defined(__x86_64__)
// The target attribute covers the loop inlined into it, so each wrapper may run only on a
// processor with those instructions; detectLaneVariants is given them all to choose from.
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) void runBlockAvx512(
    State& st, sv::NoteEvents& events, const BlockSettings& b, const float* cutoff, const float* resonance,
    float volume, const AudioBuffer& out, uint64_t frames) {
    runBlock<16>(st, events, b, cutoff, resonance, volume, out, frames);
}
__attribute__((target("avx2,fma"))) void runBlockAvx2(State& st, sv::NoteEvents& events, const BlockSettings& b,
                                                      const float* cutoff, const float* resonance, float volume,
                                                      const AudioBuffer& out, uint64_t frames) {
    runBlock<8>(st, events, b, cutoff, resonance, volume, out, frames);
}
// Sixteen lanes on AVX2, where each vector operation is carried out on two 8-lane halves.
__attribute__((target("avx2,fma"))) void runBlockAvx2Wide(State& st, sv::NoteEvents& events, const BlockSettings& b,
                                                          const float* cutoff, const float* resonance, float volume,
                                                          const AudioBuffer& out, uint64_t frames) {
    runBlock<16>(st, events, b, cutoff, resonance, volume, out, frames);
}
void processAvx512(Node& node) { processWith(node, runBlockAvx512); }
void processAvx2(Node& node) { processWith(node, runBlockAvx2); }
void processAvx2Wide(Node& node) { processWith(node, runBlockAvx2Wide); }
#endif
void runBlockPlain(State& st, sv::NoteEvents& events, const BlockSettings& b, const float* cutoff,
                   const float* resonance, float volume, const AudioBuffer& out, uint64_t frames) {
    runBlock<4>(st, events, b, cutoff, resonance, volume, out, frames);
}
void processPlain(Node& node) { processWith(node, runBlockPlain); }
#pragma GCC diagnostic pop

#if defined(__x86_64__)
// Set up once at program start; process depends on entry 0 being present.
const sv::LaneVariants variants = sv::detectLaneVariants(processAvx512, processAvx2, processAvx2Wide, processPlain);
#else
const sv::LaneVariants variants = sv::detectLaneVariants(nullptr, nullptr, nullptr, processPlain);
#endif

}  // namespace

// Cutoff 8000 with amount 0.5 and level 1 gives 16000 Hz. At a 48000 Hz rate the limit of 23520
// leaves it alone, while at 22050 Hz it is held to 10804.5.
float filterCutoff(float cutoff, float env_amount, float env_level, float sample_rate) {
    const float fc = vf::bounded(cutoff * (1.0f + 2.0f * env_amount * env_level), min_cutoff_hz, max_cutoff_hz);
    return std::max(std::min(fc, filters::filter_common::max_cutoff_ratio * sample_rate), min_cutoff_hz);
}

// The input numbers have to follow the order of mod_inputs; a mismatch would connect a signal to
// the wrong parameter.
void bindModInputs(Data& data) {
    bindModInput(data.osc1_waveform, input_osc1_mod);
    bindModInput(data.osc2_waveform, input_osc2_mod);
    bindModInput(data.unison_voices, input_unison_mod);
    bindModInput(data.filter_type, input_filter_type_mod);
    bindModInput(data.filter_cutoff, input_cutoff_mod);
    bindModInput(data.filter_res, input_res_mod);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return sv::initSynth<State>(id, arena, pool, ports, mod_inputs, NodeType::PolySynth, process, onPause,
                                bindModInputs);
}

// Clearing the slots silences every voice at once, with no release. What is left in the
// oscillators does no harm, since noteOn rewrites all four copies before a voice is heard again.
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

std::span<const synth_voices::LaneVariant> laneVariants() { return variants.all(); }

void process(Node& node) { variants.list[0].process(node); }

namespace {
// The part shared by all widths: it prepares inputs and settings in scalar code, then hands the
// frames to `run`.
void processWith(Node& node, RunBlockFn run) {
    State& st = node.data<State>();
    Data& d = st.data;
    SignalDataPool& pool = *node.pool;
    // Capped because the cutoff and resonance arrays below hold max_block_length values.
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);

    for (ModIntParam* p : {&d.osc1_waveform, &d.osc2_waveform, &d.unison_voices, &d.filter_type}) p->check(node);
    d.filter_cutoff.check(node);
    d.filter_res.check(node);

    // The callback gives openNoteInput the same release path as a note-off, so both envelopes of
    // the voice are released.
    sv::NoteEvents events =
        sv::openNoteInput(node, input_notes, st.slots, st.notes_connected, [&](size_t k) { releaseSlot(st, k); });

    // Integer parameters once per block, held in their ranges (files keep values as saved).
    const auto option = [](ModIntParam& p, int32_t highest) { return std::clamp(p.block(), 0, highest); };
    BlockSettings b{};
    b.wave1 = OscWaveform(option(d.osc1_waveform, 3));
    b.wave2 = OscWaveform(option(d.osc2_waveform, 3));
    b.shape = vf::Shape(option(d.filter_type, 2));
    // The stored option counts from 0, so 0..3 means 1 to 4 copies.
    b.copies = uint32_t(option(d.unison_voices, 3)) + 1;
    // Three copies land at -1, 0 and 1. A single copy is handled apart because copies - 1 would
    // divide by zero.
    for (uint32_t j = 0; j < b.copies; ++j)
        b.positions[j] = b.copies > 1 ? float(j) / float(b.copies - 1) * 2.0f - 1.0f : 0.0f;
    b.copy_scale = 1.0f / std::sqrt(float(b.copies));
    b.mix = sv::setValueInRange(d.osc_mix);
    b.fm = sv::setValueInRange(d.fm_amount);
    const float shape = sv::setValueInRange(d.waveshape);
    // Below 0.001 the shaper is bypassed; above it the drive runs from 1.01 to 11.
    b.shaper_drive = shape >= 0.001f ? shape * 10.0f + 1.0f : 0.0f;
    // Detune spans 4800 cents and fine 200, both centred on 0.5: detune 0.75 with fine 0.5 is 1200
    // cents, a ratio of 2.
    b.osc2_ratio = std::exp2(((sv::setValueInRange(d.osc2_detune) - 0.5f) * 48.0f * 100.0f +
                              (sv::setValueInRange(d.osc2_fine) - 0.5f) * 200.0f) /
                             1200.0f);
    b.filter_env = sv::setValueInRange(d.filter_env);
    b.spread = sv::setValueInRange(d.unison_spread);
    b.amp = envelopeTimes(d.amp_attack, d.amp_decay, d.amp_sustain, d.amp_release);
    b.filter = envelopeTimes(d.filt_attack, d.filt_decay, d.filt_sustain, d.filt_release);
    b.sample_rate = sampleRate();
    b.dt = b.sample_rate > 0 ? 1.0f / b.sample_rate : 0.0f;
    const float volume = sv::setValueInRange(d.master_vol);

    // Cutoff and resonance are read per frame, so modulation moves the filter within the block,
    // unlike the settings above.
    float cutoff[max_block_length], resonance[max_block_length];
    d.filter_cutoff.values(cutoff, frames);
    d.filter_res.values(resonance, frames);
    // With no frames the arrays hold nothing to show. Otherwise a modulated knob displays the
    // block's first value.
    if (frames > 0) {
        if (d.filter_cutoff.modulated) storeRelaxed(d.filter_cutoff.display, cutoff[0]);
        if (d.filter_res.modulated) storeRelaxed(d.filter_res.display, resonance[0]);
    }

    run(st, events, b, cutoff, resonance, volume, out, frames);
}

}  // namespace

// The offset tells the field table where the saved record lies inside State, so Data can move
// within State without changes here.
void registerNodes(NodeTables& tables) {
    tables.add(NodeType::PolySynth, definition, init);
    registerNodeData<Data>(tables, NodeType::PolySynth, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::oscillators::poly_synth

#include "graph/nodes/oscillators/fm_synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "graph/core/engine_globals.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"

namespace graph::nodes::oscillators::fm_synth {

namespace {

namespace sv = synth_voices;
using envelopes::EnvelopeStage;
using envelopes::shapeProgress;

constexpr PortDef ports[] = {
    inputPort("Notes", 0.5f, SignalKind::Note),
    outputPort("Out", 0.5f, SignalKind::Audio),
};

constexpr ModInputDef integer_mod{side_left, kindByte(SignalKind::Integer)};
constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

// Operator rows of the definition table; y0 is the operator's top row on the panel.
constexpr ParamDef ratioDef(std::string_view key, float y0) {
    return {.key = key, .kind = ParamDefKind::Knob, .payload = {.snap_step = 0.25f, .show_value = true},
            .placed = true, .label = "Ratio", .rect = ParamRect{6, y0, 2, 2.5f}};
}
constexpr ParamDef levelDef(std::string_view key, float y0) {
    return {.key = key, .kind = ParamDefKind::Knob, .placed = true, .label = "Level",
            .rect = ParamRect{8, y0, 2, 2.5f}, .mod_input = control_mod};
}
constexpr ParamDef fineDef(std::string_view key, float y0) {
    return {.key = key, .kind = ParamDefKind::Knob, .payload = {.centered = true}, .placed = true, .label = "Fine",
            .rect = ParamRect{10, y0, 2, 2.5f}};
}
constexpr ParamDef fieldDef(std::string_view key, std::string_view label, float x, float y0) {
    return {.key = key, .kind = ParamDefKind::FloatField,
            .payload = {.compact = true, .min = 0, .max = 1, .default_value = 0, .drag_scale = 10, .skew = 1},
            .placed = true, .label = label, .rect = ParamRect{x, y0 + 2.5f, 3, 1}};
}
// Envelope rows: their widgets are built by the panel, so they carry no rectangle.
constexpr ParamDef envelopeDef(std::string_view key, std::string_view label, bool modulated) {
    ParamDef def{.key = key, .kind = ParamDefKind::FloatField, .label = label};
    if (modulated) def.mod_input = control_mod;
    return def;
}

#define FM_OPERATOR_DEFS(n, y0)                                                                         \
    ratioDef("op" #n "_ratio", y0), levelDef("op" #n "_level", y0), fineDef("op" #n "_fine", y0),        \
        fieldDef("op" #n "_phase", "Phase", 6, y0), fieldDef("op" #n "_feedback", "Feedback", 9, y0),    \
        envelopeDef("op" #n "_attack", "A", true), envelopeDef("op" #n "_decay", "D", true),             \
        envelopeDef("op" #n "_sustain", "S", true), envelopeDef("op" #n "_release", "R", true),          \
        envelopeDef("op" #n "_atk_curve", "A Crv", false), envelopeDef("op" #n "_dec_curve", "D Crv", false), \
        envelopeDef("op" #n "_rel_curve", "R Crv", false)

constexpr ParamDef params[] = {
    {.key = "algorithm", .kind = ParamDefKind::Select, .payload = {.options = algorithm_options}, .placed = true,
     .rect = ParamRect{0, 0, 4, 1}, .mod_input = integer_mod},
    {.key = "glide", .kind = ParamDefKind::FloatField,
     .payload = {.min = 0, .max = 2, .default_value = 0, .drag_scale = 10, .skew = 2}, .placed = true,
     .label = "Glide", .rect = ParamRect{4, 0, 3, 1}},
    {.key = "fm_depth", .kind = ParamDefKind::FloatField,
     .payload = {.min = 0, .max = 2, .default_value = 1, .drag_scale = 10, .skew = 1}, .placed = true, .label = "FM",
     .rect = ParamRect{7, 0, 2.5f, 1}, .mod_input = control_mod},
    {.key = "master_vol", .kind = ParamDefKind::FloatField,
     .payload = {.min = 0, .max = 1, .default_value = 0.5f, .drag_scale = 10, .skew = 1}, .placed = true,
     .label = "Vol", .rect = ParamRect{9.5f, 0, 2.5f, 1}, .mod_input = control_mod},
    FM_OPERATOR_DEFS(1, 1.0f),
    FM_OPERATOR_DEFS(2, 4.5f),
    FM_OPERATOR_DEFS(3, 8.0f),
};
#undef FM_OPERATOR_DEFS
static_assert(std::size(params) == 40);

// The record's fields in record order: the keys are the definition's.
constexpr json::FieldDesc field(size_t row) {
    const std::string_view key = params[row].key;
    if (row == 0) return paramDesc<ModIntParam>(key, offsetof(Data, algorithm));
    if (row < 4) return paramDesc<ModParam>(key, offsetof(Data, glide) + (row - 1) * sizeof(ModParam));
    const size_t op = (row - 4) / 12, member = (row - 4) % 12;
    return paramDesc<ModParam>(key, offsetof(Data, ops) + op * sizeof(OperatorParams) + member * sizeof(ModParam));
}
template <size_t... I>
constexpr std::array<json::FieldDesc, sizeof...(I)> fieldTable(std::index_sequence<I...>) {
    return {field(I)...};
}
constexpr auto data_fields = fieldTable(std::make_index_sequence<std::size(params)>());
static_assert(offsetof(Data, master_vol) == offsetof(Data, glide) + 2 * sizeof(ModParam));
static_assert(sizeof(OperatorParams) == 12 * sizeof(ModParam));

constexpr NodeDef definition{
    .name = "FM Synth",
    .description = "Polyphonic 3-operator FM synth with per-operator envelopes and selectable algorithms",
    .flags = node_flags::Audio | node_flags::Note | node_flags::Instrument,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 14,
};

constexpr float min_segment_seconds = 0.0001f;

float noteFrequency(uint8_t pitch) { return 440.0f * std::exp2((float(pitch) - 69.0f) / 12.0f); }

// The release step of voice `n`: a voice already releasing restarts from its level.
void releaseVoice(State& s, size_t n) {
    s.slots[n].released = 1;
    for (OperatorState& op : s.voices[n].ops) op.envelope.release();
}

void noteOn(State& s, const NoteEvent& event) {
    for (size_t n = 0; n < voice_count; ++n) {
        const NoteSlot& slot = s.slots[n];
        if (slot.active && !slot.released && slot.pitch == event.pitch) releaseVoice(s, n);
    }
    bool stolen = false;
    const size_t n = sv::startNote(s.slots, s.note_counter, event.pitch, event.velocity, event.channel, &stolen);
    VoiceState& v = s.voices[n];
    v.frequency = s.last_frequency;
    s.last_frequency = noteFrequency(event.pitch);
    for (OperatorState& op : v.ops) {
        if (stolen) {
            // Phases run on; the attack rises from where the envelope stands.
            op.envelope.attack_start = op.envelope.level;
            op.envelope.time = 0;
        } else {
            op = OperatorState{};
        }
        op.envelope.stage = uint8_t(EnvelopeStage::attack);
    }
    storeRelaxed(s.display_voice, uint64_t(n));
}

// One operator's values at a frame, shared by every voice.
struct OperatorFrame {
    ADSRState::Settings envelope;
    float increment_ratio;  // ratio x 2^(fine / 1200)
    float phase_offset, feedback, level;
};

// Where an envelope stands for the display, from its plain times.
float displayPosition(const ADSRState& e, const OperatorParams& p) {
    const auto fraction = [&](const ModParam& time) {
        return std::clamp(e.time / std::max(sv::setValueInRange(time), min_segment_seconds), 0.0f, 1.0f);
    };
    switch (e.stage & 7) {
        case 0: return -1.0f;
        case 1: return fraction(p.attack);
        case 2: return 1.0f + fraction(p.decay);
        case 3: return 2.5f;
        default: return 3.0f + fraction(p.release);
    }
}

}  // namespace

float ADSRState::processSample(const Settings& p, float dt) {
    time += dt;
    switch (stage & 7) {
        case 0: level = 0; return 0;
        case 1: {
            float t = time / std::max(p.attack, min_segment_seconds);
            if (t >= 1.0f) {
                stage = uint8_t(EnvelopeStage::decay);
                level = 1;
                time = 0;
                return 1;
            }
            t = shapeProgress(t, p.attack_curve);
            level = attack_start + (1.0f - attack_start) * t;
            return level;
        }
        case 2: {
            float t = time / std::max(p.decay, min_segment_seconds);
            if (t >= 1.0f) {
                level = p.sustain;
                stage = uint8_t(EnvelopeStage::sustain);
                time = 0;
                return level;
            }
            t = shapeProgress(t, p.decay_curve);
            level = 1.0f + (p.sustain - 1.0f) * t;
            return level;
        }
        case 3: level = p.sustain; return level;
        default: {
            float t = time / std::max(p.release, min_segment_seconds);
            if (t >= 1.0f) {
                level = 0;
                stage = uint8_t(EnvelopeStage::idle);  // the time is not reset
                return 0;
            }
            t = shapeProgress(t, p.release_curve);
            level = release_start * (1.0f - t);
            return level;
        }
    }
}

void ADSRState::release() {
    if ((stage & 7) == uint8_t(EnvelopeStage::idle)) return;
    release_start = level;
    stage = uint8_t(EnvelopeStage::release);
    time = 0;
}

size_t algorithmIndex(int32_t value) { return size_t(std::clamp<int32_t>(value, 0, int32_t(algorithm_count) - 1)); }

void bindModInputs(Data& data) {
    bindModInput(data.algorithm, input_algorithm_mod);
    bindModInput(data.fm_depth, input_fm_depth_mod);
    bindModInput(data.master_vol, input_master_vol_mod);
    for (size_t k = 0; k < operator_count; ++k) {
        OperatorParams& op = data.ops[k];
        ModParam* modulated[] = {&op.level, &op.attack, &op.decay, &op.sustain, &op.release};
        for (size_t m = 0; m < std::size(modulated); ++m)
            bindModInput(*modulated[m], input_first_operator_mod + 5 * k + m);
    }
}

void bindEnvelopes(State& s) {
    for (size_t k = 0; k < operator_count; ++k) {
        OperatorParams& op = s.data.ops[k];
        s.envelope_bindings[k] = EnvelopeBinding{
            .params = {&op.attack, &op.decay, &op.sustain, &op.release, &op.atk_curve, &op.dec_curve, &op.rel_curve},
            .display_position = &s.envelope_positions[k],
            .shape = EnvelopeBinding::adsr,
        };
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return sv::initSynth<State>(id, arena, pool, ports, params, NodeType::FMSynth, process, onPause, bindModInputs);
}

void onPause(Node& node) {
    State& s = node.data<State>();
    // Frequencies, the last note's frequency and the display voice stay: glide resumes
    // from the note played before the pause.
    for (NoteSlot& slot : s.slots) slot = {};
    for (VoiceState& v : s.voices)
        for (OperatorState& op : v.ops) op = {};
    s.note_counter = 0;
    for (float& p : s.envelope_positions) storeRelaxed(p, -1.0f);
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);

    d.algorithm.check(node);
    d.fm_depth.check(node);
    d.master_vol.check(node);
    for (OperatorParams& op : d.ops)
        for (ModParam* p : {&op.level, &op.attack, &op.decay, &op.sustain, &op.release}) p->check(node);
    const AlgorithmRoute& algorithm = algorithm_routes[algorithmIndex(d.algorithm.block())];

    sv::NoteEvents events = sv::openNoteInput(node, input_notes, s.slots, s.notes_connected,
                                              [&](size_t n) { releaseVoice(s, n); });
    const float rate = sampleRate();
    const float dt = rate > 0 ? 1.0f / rate : 0.0f;

    for (uint64_t i = 0; i < frames; ++i) {
        const float depth = sv::valueInRange(d.fm_depth, i);
        const float volume = sv::valueInRange(d.master_vol, i);
        const float glide = sv::setValueInRange(d.glide);
        if (i == 0) {
            if (d.fm_depth.modulated) storeRelaxed(d.fm_depth.display, depth);
            if (d.master_vol.modulated) storeRelaxed(d.master_vol.display, volume);
        }
        events.applyUpTo(i, [&](const NoteEvent& event) {
            if ((event.kind & 1) == note_off) {
                if (const auto n = sv::noteOffSlot(s.slots, event.pitch)) releaseVoice(s, *n);
            } else {
                noteOn(s, event);
            }
        });
        const float g = std::clamp(dt / glide, 0.0f, 1.0f);  // a glide of 0 gives 1
        const bool gliding = glide >= 0.001f;

        OperatorFrame ops[operator_count];
        for (size_t k = 0; k < operator_count; ++k) {
            OperatorParams& p = d.ops[k];
            const auto at = [i](const ModParam& m) { return sv::valueInRange(m, i); };
            const auto set = [](const ModParam& m) { return sv::setValueInRange(m); };
            ops[k] = {.envelope = {at(p.attack), at(p.decay), at(p.sustain), at(p.release), set(p.atk_curve),
                                   set(p.dec_curve), set(p.rel_curve)},
                      .increment_ratio = set(p.ratio) * std::exp2(set(p.fine) / 1200.0f),
                      .phase_offset = set(p.phase),
                      .feedback = set(p.feedback),
                      .level = at(p.level)};
            if (i == 0) {
                for (ModParam* m : {&p.level, &p.attack, &p.decay, &p.sustain, &p.release})
                    if (m->modulated) storeRelaxed(m->display, m->at(0));
            }
        }

        float sum = 0;
        for (size_t n = 0; n < voice_count; ++n) {
            NoteSlot& slot = s.slots[n];
            if (!slot.active) continue;
            VoiceState& v = s.voices[n];
            const float target = noteFrequency(slot.pitch);
            v.frequency = gliding ? v.frequency + g * (target - v.frequency) : target;

            float env[operator_count];
            bool carrier_running = false;
            for (size_t k = 0; k < operator_count; ++k) {
                env[k] = v.ops[k].envelope.processSample(ops[k].envelope, dt);
                carrier_running |= algorithm.carrier[k] && (v.ops[k].envelope.stage & 7) != 0;
            }
            // Modulator-only envelopes never keep a voice alive.
            if (!carrier_running) {
                slot.active = 0;
                slot.released = 0;
                continue;
            }
            float o[operator_count] = {0, 0, 0};
            for (size_t k = operator_count; k-- > 0;) {
                OperatorState& op = v.ops[k];
                float m = ops[k].feedback * op.previous_output;
                for (size_t j = k + 1; j < operator_count; ++j)
                    if (algorithm.route[k][j]) m += o[j];
                const float x = op.phase + ops[k].phase_offset + 1.5f * depth * m;
                o[k] = env[k] * std::sin(two_pi * (x - std::floor(x))) * ops[k].level;
                const float next = op.phase + dt * v.frequency * ops[k].increment_ratio;
                op.phase = next - std::floor(next);
                op.previous_output = o[k];
            }
            float heard = 0;
            for (size_t k = 0; k < operator_count; ++k)
                if (algorithm.carrier[k]) heard += o[k];
            sum += slot.velocity * heard;
        }
        out.left[i] = volume * sum;
        out.right[i] = volume * sum;
    }

    const size_t shown = size_t(loadRelaxed(s.display_voice)) % voice_count;
    for (size_t k = 0; k < operator_count; ++k) {
        const float position = s.slots[shown].active ? displayPosition(s.voices[shown].ops[k].envelope, d.ops[k]) : -1.0f;
        storeRelaxed(s.envelope_positions[k], position);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::FMSynth, definition, init);
    registerNodeData<Data>(tables, NodeType::FMSynth, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::oscillators::fm_synth

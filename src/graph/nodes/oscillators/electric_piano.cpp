/*
 * Defines, builds and plays a polyphonic struck-resonator instrument on top of the shared synth
 * and modal voice helpers. Each block, process refreshes the six parameters, reduces them to one
 * clamped value apiece, and passes playBlock an output stage and a callback that runs noteOn.
 * noteOn claims a slot, starts the voice at the same index and tunes its partials from the chosen
 * model, so tone and velocity curve act when a note starts. The parameter table, the saved fields
 * and the modulation inputs all follow one order, which has to be kept in step.
 */
#include "graph/nodes/oscillators/electric_piano.h"

#include <algorithm>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/nodes/effect_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"

namespace graph::nodes::oscillators::electric_piano {

namespace {

namespace sv = synth_voices;
namespace mv = modal_voices;

constexpr PortDef ports[] = {
    inputPort("Notes", 1.5f, SignalKind::Note),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

// The six parameters in record order, with their panel controls' rectangles.
constexpr ParamDef params[] = {
    mv::menuDef("model", model_options, {0, 2.75f, 10, 1.5f}),
    mv::topKnobDef("decay", "Decay", 0), mv::topKnobDef("tone", "Tone", 2), mv::topKnobDef("tremolo", "Trem", 4), mv::topKnobDef("vel_curve", "Vel", 6),
    mv::topKnobDef("drive", "Drive", 8),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, model),     NODE_PARAM(Data, decay),     NODE_PARAM(Data, tone),
    NODE_PARAM(Data, tremolo),   NODE_PARAM(Data, vel_curve), NODE_PARAM(Data, drive),
};

constexpr NodeDef definition{
    .name = "Electric Piano",
    .description = "Polyphonic tine/reed electric piano with tremolo and drive",
    .flags = node_flags::Audio | node_flags::Note | node_flags::Instrument,
    .ports = ports,
    .params = params,
    .width = 10,
    .height = 4.5f,
};

constexpr float release_factor = 0.9995f;
constexpr float output_level = 0.06f;

// What a note-on reads of the block's settings.
struct NoteSettings {
    const Model* model;
    float decay, tone, vel_curve, sample_rate;
};

void noteOn(State& s, const NoteSettings& b, const NoteEvent& event) {
    const size_t n = sv::startNote(s.slots, s.note_counter, event.pitch, event.velocity, event.channel);
    const float v = s.slots[n].velocity;
    // The exponent runs from 0.3 to 3.0: a velocity of 0.5 becomes about 0.81 with the curve at 0,
    // and 0.125 with it at 1.
    const float vc = std::pow(v, b.vel_curve * 2.7f + 0.3f);
    // Key position: 0 at pitch 36 and below, 1 at 96 and above.
    const float kt = std::clamp((float(event.pitch) - 36.0f) / 60.0f, 0.0f, 1.0f);
    const Model& m = *b.model;
    Voice& voice = s.voices[n];
    mv::startVoice(voice, event.pitch, vc, mv::strikeFrames(double(m.strike_ms) * (1.0 - 0.4 * double(kt)), b.sample_rate),
                   vc * 0.15f + 0.1f);
    const float f = mv::noteFrequency(event.pitch);
    // The factor falls from 1.4 for low keys to 0.6 for high ones, so a decay of 2.5 s becomes 3.5
    // s at pitch 36 and 1.5 s at 96.
    const float decay_time = b.decay * (1.4f - 0.8f * kt);
    const float tn = std::clamp(b.tone + 0.3f * kt, 0.0f, 1.0f);
    mv::tunePartial(voice.bank, 0, f, decay_time, 1.0f, b.sample_rate);
    // Scales the partials above the first, using the uncurved velocity. The root is 1 at tone 0.5
    // and 0 at tone 0, where just partial 0 keeps any gain.
    const float upper = (0.4f + 0.6f * v) * std::sqrt(2.0f * tn);
    for (size_t k = 1; k < partial_count; ++k) {
        const float gain = upper * (1.0f + 0.12f * float(k) * tn) * m.amplitudes[k];
        mv::tunePartial(voice.bank, k, f * m.ratios[k], decay_time * m.decay_scales[k], gain, b.sample_rate);
    }
    mv::evenStrike(voice, b.sample_rate);
}

}  // namespace

// The clamp comes before the cast because a negative value turned into size_t would be a huge
// index into ep_presets.
size_t modelIndex(int32_t value) { return size_t(std::clamp<int32_t>(value, 0, int32_t(model_count) - 1)); }

void bindModInputs(Data& data) {
    bindModInput(data.model, input_model_mod);
    // The array order sets the input numbers: decay gets input 2 and drive input 6.
    ModParam* floats[] = {&data.decay, &data.tone, &data.tremolo, &data.vel_curve, &data.drive};
    for (size_t i = 0; i < std::size(floats); ++i) bindModInput(*floats[i], input_model_mod + 1 + i);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return sv::initSynth<State>(id, arena, pool, ports, params, NodeType::ElectricPiano, process, onPause,
                                bindModInputs);
}

void onPause(Node& node) {
    State& s = node.data<State>();
    mv::resetVoices(s.voices, s.slots, s.note_counter);
    s.tremolo_phase = 0;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    // The checks come before the block() reads below, which rely on the parameters being refreshed
    // for this block.
    d.model.check(node);
    ModParam* floats[] = {&d.decay, &d.tone, &d.tremolo, &d.vel_curve, &d.drive};
    for (ModParam* p : floats) p->check(node);

    const float sample_rate = sampleRate();
    const NoteSettings settings{.model = &ep_presets[modelIndex(d.model.block())],
                                .decay = effect_common::clampToRange(d.decay.block(), 0.1f, 10.0f),
                                .tone = effect_common::clampToRange(d.tone.block(), 0.0f, 1.0f),
                                .vel_curve = effect_common::clampToRange(d.vel_curve.block(), 0.0f, 1.0f),
                                .sample_rate = sample_rate};
    // The tremolo rate comes from the current model rather than a control, so a model change
    // alters it from this block on, also for notes already sounding.
    const auto stage = mv::OutputStage::make(effect_common::clampToRange(d.tremolo.block(), 0.0f, 1.0f), settings.model->tremolo_hz,
                                             effect_common::clampToRange(d.drive.block(), 0.0f, 1.0f), sample_rate);
    mv::playBlock(node, s, release_factor, settings.decay, stage, output_level, s.tremolo_phase,
                  [&](const NoteEvent& event) { noteOn(s, settings, event); });
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ElectricPiano, definition, init);
    // The field offsets are relative to Data, which sits inside State, so the record's own offset
    // is passed along.
    registerNodeData<Data>(tables, NodeType::ElectricPiano, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::oscillators::electric_piano

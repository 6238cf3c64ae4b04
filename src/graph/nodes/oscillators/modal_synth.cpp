/*
 * Plays struck-bar and bell notes: once a block, process reads and clamps the five parameters,
 * then hands the shared voice engine a callback that the engine runs at each note-on. That
 * callback, noteOn, does all the tuning, so a changed parameter shapes only notes that start
 * later, except decay, which also sets how long sounding voices may ring. Voices, slots and the
 * note counter sit in State, where onPause clears them.
 */
#include "graph/nodes/oscillators/modal_synth.h"

#include <algorithm>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/nodes/effect_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"

namespace graph::nodes::oscillators::modal_synth {

namespace {

namespace sv = synth_voices;
namespace mv = modal_voices;

// playBlock takes notes from input 0 and writes the sound to output 0, so these two must stay
// first of their kind.
constexpr PortDef ports[] = {
    inputPort("Notes", 0.5f, SignalKind::Note),
    outputPort("Out", 0.5f, SignalKind::Audio),
};

// The five parameters in record order, with their panel controls' rectangles.
constexpr ParamDef params[] = {
    mv::menuDef("material", material_options, {0, 2.75f, 8, 1.5f}),
    mv::topKnobDef("decay", "Decay", 0),     mv::topKnobDef("brightness", "Bright", 2),
    mv::topKnobDef("hardness", "Hard", 4),   mv::topKnobDef("inharm", "Inharm", 6),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, material), NODE_PARAM(Data, decay),  NODE_PARAM(Data, brightness),
    NODE_PARAM(Data, hardness), NODE_PARAM(Data, inharm),
};

constexpr NodeDef definition{
    .name = "Modal Synth",
    .description = "Polyphonic modal synthesis for mallet and bell sounds",
    .flags = node_flags::Audio | node_flags::Note | node_flags::Instrument,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 4.5f,
};

// Applied once per frame: a released voice passes the engine's 0.001 floor after about 23,000
// frames, some 0.52 s at 44.1 kHz.
constexpr float release_factor = 0.9997f;
constexpr float output_level = 0.05f;

// What a note-on reads of the block's settings.
struct NoteSettings {
    const Material* material;
    float decay, brightness, hardness, inharm, sample_rate;
};

// The order matters: startVoice wipes the bank, tunePartial then fills it, and evenStrike reads
// the tuned coefficients and gains, so it comes last.
void noteOn(State& s, const NoteSettings& b, const NoteEvent& event) {
    const size_t n = sv::startNote(s.slots, s.note_counter, event.pitch, event.velocity, event.channel);
    Voice& voice = s.voices[n];
    // 0.5 ms for the hardest strike, 5 ms for the softest.
    const double strike_ms = (1.0 - double(b.hardness)) * 4.5 + 0.5;
    // At hardness 0.5 the strike lasts 2.75 ms, which is 121 frames at 44.1 kHz, with amplitude
    // 0.225.
    mv::startVoice(voice, event.pitch, s.slots[n].velocity, mv::strikeFrames(strike_ms, b.sample_rate),
                   0.15f + 0.15f * b.hardness);
    const float f0 = mv::noteFrequency(event.pitch);
    mv::tunePartial(voice.bank, 0, f0, b.decay, 1.0f, b.sample_rate);
    const Material& m = *b.material;
    // An exponent on the ratios: at full inharmonicity a ratio of 4 becomes 4^1.15, about 4.92,
    // while the fundamental stays in tune.
    const float stretch = 1.0f + 0.15f * b.inharm;
    // 1 at the default brightness of 0.5; at 0 every upper mode gets gain 0 and only the
    // fundamental sounds.
    const float bright = std::sqrt(2.0f * b.brightness);
    for (size_t k = 1; k < partial_count; ++k) {
        const float gain = m.gains[k] * bright * (1.0f + 0.15f * b.brightness * float(k));
        mv::tunePartial(voice.bank, k, f0 * std::pow(m.ratios[k], stretch), m.decay_scales[k] * b.decay, gain,
                        b.sample_rate);
    }
    mv::evenStrike(voice, b.sample_rate);
}

}  // namespace

// Clamps while still signed, since -1 cast to size_t would index far outside the presets.
size_t materialIndex(int32_t value) { return size_t(std::clamp<int32_t>(value, 0, int32_t(material_count) - 1)); }

void bindModInputs(Data& data) {
    bindModInput(data.material, input_material_mod);
    // Same order as the modulation inputs: decay takes input 2, inharm input 5.
    ModParam* floats[] = {&data.decay, &data.brightness, &data.hardness, &data.inharm};
    for (size_t i = 0; i < std::size(floats); ++i) bindModInput(*floats[i], input_material_mod + 1 + i);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return sv::initSynth<State>(id, arena, pool, ports, params, NodeType::ModalSynth, process, onPause, bindModInputs);
}

void onPause(Node& node) {
    State& s = node.data<State>();
    mv::resetVoices(s.voices, s.slots, s.note_counter);
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    d.material.check(node);
    ModParam* floats[] = {&d.decay, &d.brightness, &d.hardness, &d.inharm};
    for (ModParam* p : floats) p->check(node);

    const float sample_rate = sampleRate();
    // The lower bounds matter: tunePartial divides by decay, and noteOn takes the square root of
    // brightness.
    const NoteSettings settings{.material = &presets[materialIndex(d.material.block())],
                                .decay = effect_common::clampToRange(d.decay.block(), 0.05f, 10.0f),
                                .brightness = effect_common::clampToRange(d.brightness.block(), 0.0f, 1.0f),
                                .hardness = effect_common::clampToRange(d.hardness.block(), 0.0f, 1.0f),
                                .inharm = effect_common::clampToRange(d.inharm.block(), 0.0f, 1.0f),
                                .sample_rate = sample_rate};
    // No drive and no tremolo: the stage only scales the sum.
    float unused_phase = 0;
    mv::playBlock(node, s, release_factor, settings.decay, mv::OutputStage{}, output_level, unused_phase,
                  [&](const NoteEvent& event) { noteOn(s, settings, event); });
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ModalSynth, definition, init);
    // The record is a member of State, so its offset is passed along with its fields.
    registerNodeData<Data>(tables, NodeType::ModalSynth, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::oscillators::modal_synth

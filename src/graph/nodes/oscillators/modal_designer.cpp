/*
 * Turns note events into struck banks of eight decaying partials and describes the node to the
 * registry. Each block, process refreshes the parameters, copies a newly chosen preset into the
 * record's lists, limits the settings, and hands the voice player a callback that runs noteOn. A
 * note takes its partials from the lists and settings at its start, so a later edit of a bar
 * reaches only later notes. The index of the last applied preset ties the steps together: it
 * decides whether a block overwrites the lists, and loading sets it so that saved edits survive.
 */
#include "graph/nodes/oscillators/modal_designer.h"

#include <algorithm>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/nodes/effect_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"

namespace graph::nodes::oscillators::modal_designer {

namespace {

namespace sv = synth_voices;
namespace mv = modal_voices;

constexpr PortDef ports[] = {
    inputPort("Notes", 5.5f, SignalKind::Note),
    outputPort("Out", 5.5f, SignalKind::Audio),
};

// The node's controls are built by its face; these rows only give the seven float
// parameters their modulation inputs, in record order.
constexpr ParamDef modulated(std::string_view key) {
    return {.key = key, .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}};
}
constexpr ParamDef mod_inputs[] = {modulated("decay"),     modulated("brightness"), modulated("hardness"),
                                   modulated("inharm"),    modulated("vel_curve"),  modulated("tremolo"),
                                   modulated("drive")};

// The lists are saved beside the preset because they may have been edited since it was chosen. The
// applied preset is not in the record, so onDeserialize works it out again.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, preset),
    JSON_FIELD(Data, ratios).finite(),
    JSON_FIELD(Data, gains).finite(),
    JSON_FIELD(Data, decay_scales).finite(),
    NODE_PARAM(Data, decay),
    NODE_PARAM(Data, brightness),
    NODE_PARAM(Data, hardness),
    NODE_PARAM(Data, inharm),
    NODE_PARAM(Data, vel_curve),
    NODE_PARAM(Data, tremolo),
    NODE_PARAM(Data, drive),
};

constexpr NodeDef definition{
    .name = "Modal Designer",
    .description = "Polyphonic resonator synth with editable partials, presets, tremolo and drive",
    .flags = node_flags::Audio | node_flags::Note | node_flags::Instrument,
    .ports = ports,
    .width = 11,
    .height = 10.5f,
};

// A new state counts preset 0 as applied, so applyPreset never copies that row at the start; the
// defaults must already equal it exactly.
constexpr bool defaultsArePresetZero() {
    const Data d{};
    for (size_t k = 0; k < partial_count; ++k) {
        if (d.ratios[k] != presets[0].ratios[k] || d.gains[k] != presets[0].gains[k] ||
            d.decay_scales[k] != presets[0].decay_scales[k])
            return false;
    }
    return true;
}
static_assert(defaultsArePresetZero(), "a new node holds preset 0's lists, as its applied preset says");

constexpr float release_factor = 0.9996f;
constexpr float output_level = 0.06f;
constexpr float tremolo_hz = 5.0f;
// Limits the ratio before the inharmonic stretch, so a stretched one can go higher: 16 to the
// power 1.15 is about 24.3.
constexpr float max_ratio = 16.0f;

// What a note-on reads of the block's settings.
struct NoteSettings {
    float decay, brightness, hardness, inharm, vel_curve, sample_rate;
};

void noteOn(State& s, const NoteSettings& b, const NoteEvent& event) {
    const Data& d = s.data;
    const size_t n = sv::startNote(s.slots, s.note_counter, event.pitch, event.velocity, event.channel);
    const float v = s.slots[n].velocity;
    // The exponent runs from 0.3 to 3. For a velocity of 0.5 that gives about 0.81 at curve 0,
    // 0.32 at curve 0.5 and 0.125 at curve 1.
    const float vc = std::pow(v, b.vel_curve * 2.7f + 0.3f);
    // Key position: 0 at pitch 36 and below, 1 at 96 and above.
    const float kt = std::clamp((float(event.pitch) - 36.0f) / 60.0f, 0.0f, 1.0f);
    Voice& voice = s.voices[n];
    // Harder and higher strikes are shorter. At hardness 0.5 the burst lasts 2.75 ms at pitch 36
    // and 60 percent of that, 1.65 ms, at pitch 96.
    const double strike_ms = ((1.0 - double(b.hardness)) * 4.5 + 0.5) * (1.0 - 0.4 * double(kt));
    mv::startVoice(voice, event.pitch, vc, mv::strikeFrames(strike_ms, b.sample_rate),
                   (0.15f + 0.15f * b.hardness) * (0.5f + 0.5f * vc));
    const float f = mv::noteFrequency(event.pitch);
    // Low keys ring longer: a decay of 2 s becomes 2.8 s at pitch 36 and 1.2 s at pitch 96.
    const float decay_time = b.decay * (1.4f - 0.8f * kt);
    const float tn = std::clamp(b.brightness + 0.3f * kt, 0.0f, 1.0f);
    const float stretch = 1.0f + 0.15f * b.inharm;
    // The square root is 1 at a tone of 0.5 and 0 at a tone of 0, where only the first partial is
    // left sounding. Velocity scales the upper partials between 0.4 and 1.
    const float upper = (0.4f + 0.6f * v) * std::sqrt(2.0f * tn);
    for (size_t k = 0; k < partial_count; ++k) {
        float ratio = std::clamp(loadRelaxed(d.ratios[k]), 0.5f, max_ratio);
        // The bar editor goes down to 0; the floor of 0.01 keeps the decay time above zero.
        const float decay_scale = std::clamp(loadRelaxed(d.decay_scales[k]), 0.01f, 1.0f);
        float gain = std::clamp(loadRelaxed(d.gains[k]), 0.0f, 1.0f);
        // Velocity, brightness and inharmonicity leave the first partial alone.
        if (k > 0) {
            // A power leaves a ratio of 1 in place and spreads the others away from it: at full
            // inharmonicity 2 becomes about 2.22 and 0.5 about 0.45.
            ratio = std::pow(ratio, stretch);
            gain *= upper * (1.0f + 0.15f * float(k) * tn);
        }
        mv::tunePartial(voice.bank, k, f * ratio, decay_time * decay_scale, gain, b.sample_rate);
    }
    mv::evenStrike(voice, b.sample_rate);
}

// Copies preset `p`'s row into the three lists when it is not the one they last took.
// Audio thread.
void applyPreset(State& s, uint32_t p) {
    // Without this test each block would write the preset's row over bars edited by hand. Choosing
    // another preset and coming back restores the row, provided a block runs in between.
    if (p == loadRelaxed(s.applied_preset)) return;
    const Preset& row = presets[p];
    for (size_t k = 0; k < partial_count; ++k) {
        storeRelaxed(s.data.ratios[k], row.ratios[k]);
        storeRelaxed(s.data.gains[k], row.gains[k]);
        storeRelaxed(s.data.decay_scales[k], row.decay_scales[k]);
    }
    storeRelaxed(s.applied_preset, p);
}

}  // namespace

// Clamps while still signed, since a negative value cast to size_t would become a huge index: -1
// gives 0 and 99 gives 10.
size_t presetIndex(int32_t value) { return size_t(std::clamp<int32_t>(value, 0, int32_t(preset_count) - 1)); }

// The order here must match mod_inputs, as position i is bound to input 1 + i.
void bindModInputs(Data& data) {
    ModParam* floats[] = {&data.decay,     &data.brightness, &data.hardness, &data.inharm,
                          &data.vel_curve, &data.tremolo,    &data.drive};
    for (size_t i = 0; i < std::size(floats); ++i) bindModInput(*floats[i], input_decay_mod + i);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = sv::initSynth<State>(id, arena, pool, ports, mod_inputs, NodeType::ModalDesigner, process, onPause,
                                     bindModInputs);
    if (node) node->onDeserialize = onDeserialize;
    return node;
}

void onPause(Node& node) {
    State& s = node.data<State>();
    mv::resetVoices(s.voices, s.slots, s.note_counter);
    s.tremolo_phase = 0;
}

// Saved lists belong to the saved preset: marking it applied keeps the first block from
// copying the preset's row over them.
void onDeserialize(Node& node) {
    State& s = node.data<State>();
    // Uses the same limiting as process, so an out-of-range saved index still compares equal there
    // and the lists are kept.
    storeRelaxed(s.applied_preset, uint32_t(presetIndex(loadRelaxed(s.data.preset.value))));
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    ModParam* floats[] = {&d.decay, &d.brightness, &d.hardness, &d.inharm, &d.vel_curve, &d.tremolo, &d.drive};
    for (ModParam* p : floats) p->check(node);
    // Runs before any note of the block starts, so a note arriving with a preset change already
    // gets the new row.
    applyPreset(s, uint32_t(presetIndex(loadRelaxed(d.preset.value))));

    const float sample_rate = sampleRate();
    // These limits keep noteOn's formulas valid; a hardness above about 1.11, for instance, would
    // make the strike time negative.
    const NoteSettings settings{.decay = effect_common::clampToRange(d.decay.block(), 0.05f, 10.0f),
                                .brightness = effect_common::clampToRange(d.brightness.block(), 0.0f, 1.0f),
                                .hardness = effect_common::clampToRange(d.hardness.block(), 0.0f, 1.0f),
                                .inharm = effect_common::clampToRange(d.inharm.block(), 0.0f, 1.0f),
                                .vel_curve = effect_common::clampToRange(d.vel_curve.block(), 0.0f, 1.0f),
                                .sample_rate = sample_rate};
    const auto stage = mv::OutputStage::make(effect_common::clampToRange(d.tremolo.block(), 0.0f, 1.0f), tremolo_hz,
                                             effect_common::clampToRange(d.drive.block(), 0.0f, 1.0f), sample_rate);
    // Every note started in this block shares one set of settings, whatever its place in the
    // block.
    mv::playBlock(node, s, release_factor, settings.decay, stage, output_level, s.tremolo_phase,
                  [&](const NoteEvent& event) { noteOn(s, settings, event); });
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ModalDesigner, definition, init);
    // The offset tells the registry where the saved record lies inside State, so the two types
    // must stay paired.
    registerNodeData<Data>(tables, NodeType::ModalDesigner, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::oscillators::modal_designer

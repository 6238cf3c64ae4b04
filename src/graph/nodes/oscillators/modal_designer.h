#pragma once
// Modal Designer: eight voices of eight resonators struck by a noise burst, whose
// partial ratios, levels and decay scales are three editable lists of eight; one of
// eleven presets fills the lists. Decay, brightness, hardness, inharmonicity and
// velocity response shape each note when it starts; tremolo and drive act on the sum.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/oscillators/electric_piano.h"
#include "graph/nodes/oscillators/modal_synth.h"
#include "graph/nodes/oscillators/modal_voices.h"
#include "graph/nodes/oscillators/osc_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::oscillators::modal_designer {

using modal_voices::voice_count;
using modal_voices::partial_count;
using Voice = modal_voices::Voice;
using NoteSlot = modal_voices::NoteSlot;

inline constexpr size_t preset_count = 11;
inline constexpr std::string_view preset_options[preset_count] = {
    "Rhodes Mk I", "Rhodes Mk II", "Wurlitzer",    "DX Piano",   "Marimba", "Vibraphone",
    "Xylophone",   "Glockenspiel", "Tubular Bell", "Steel Drum", "Harmonic"};

struct Preset {
    float ratios[partial_count];
    float gains[partial_count];
    float decay_scales[partial_count];
};

namespace detail {
constexpr Preset fromModel(const electric_piano::Model& m) {
    Preset p{};
    for (size_t k = 0; k < partial_count; ++k) {
        p.ratios[k] = m.ratios[k];
        p.gains[k] = m.amplitudes[k];
        p.decay_scales[k] = m.decay_scales[k];
    }
    return p;
}
constexpr Preset fromMaterial(const modal_synth::Material& m) {
    Preset p{};
    for (size_t k = 0; k < partial_count; ++k) {
        p.ratios[k] = m.ratios[k];
        p.gains[k] = m.gains[k];
        p.decay_scales[k] = m.decay_scales[k];
    }
    return p;
}
}  // namespace detail

// The Electric Piano's four models, the Modal Synth's six materials, then "Harmonic".
// Ratios above 16 are kept as listed and limited to 16 when a note starts.
inline constexpr Preset presets[preset_count] = {
    detail::fromModel(electric_piano::ep_presets[0]),     detail::fromModel(electric_piano::ep_presets[1]),
    detail::fromModel(electric_piano::ep_presets[2]),     detail::fromModel(electric_piano::ep_presets[3]),
    detail::fromMaterial(modal_synth::presets[0]),        detail::fromMaterial(modal_synth::presets[1]),
    detail::fromMaterial(modal_synth::presets[2]),        detail::fromMaterial(modal_synth::presets[3]),
    detail::fromMaterial(modal_synth::presets[4]),        detail::fromMaterial(modal_synth::presets[5]),
    {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 0.5f, 0.33f, 0.25f, 0.2f, 0.16f, 0.14f, 0.12f},
     {1, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f}},
};

// Inputs: Notes, then the seven float parameters' modulation inputs in record order.
inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t input_decay_mod = 1;
inline constexpr uint8_t output_out = 0;

// The saved record.
struct Data {
    ModIntParam preset = ModIntParam::make(0, 0, 10);
    ModParam decay = ModParam::make(2.0f, 0.05f, 10.0f, 2.0f);  // seconds
    ModParam brightness = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam hardness = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam inharm = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam vel_curve = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam tremolo = ModParam::make(0.0f, 0.0f, 1.0f);  // depth
    ModParam drive = ModParam::make(0.0f, 0.0f, 1.0f);
    // Written in place by the bar editors (main thread) and by a preset change (audio
    // thread), read at note-on: relaxed atomics.
    float ratios[partial_count] = {1, 2, 3, 4, 5, 6, 7, 8};
    float gains[partial_count] = {1, 0.55f, 0.28f, 0.22f, 0.1f, 0.05f, 0.025f, 0.012f};
    float decay_scales[partial_count] = {1, 0.75f, 0.45f, 0.3f, 0.18f, 0.1f, 0.06f, 0.04f};
};

struct State {
    Data data;
    // The bar editors' views of ratios, gains and decay_scales; written by the face.
    BarEditorBinding ratio_bars, gain_bars, decay_bars;
    Voice voices[voice_count];  // audio thread only, like what follows
    NoteSlot slots[voice_count];
    uint32_t note_counter = 0;
    uint8_t notes_connected = 0;  // the Notes input had a cable in the last block
    float tremolo_phase = 0;  // cycles, 0..1
    // The preset whose row the lists last took. Audio thread, and the main thread while
    // saved data is applied under the graph lock.
    uint32_t applied_preset = 0;
};

// The preset a stored index plays: the nearest end outside 0..10.
size_t presetIndex(int32_t value);

// Binds the seven float parameters to their modulation inputs 1 to 7.
void bindModInputs(Data& data);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);        // audio thread
void onPause(Node& node);        // audio thread
void onDeserialize(Node& node);  // main thread, after saved data is applied
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::oscillators::modal_designer

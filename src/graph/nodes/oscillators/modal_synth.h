#pragma once
// Modal Synth: eight voices, each a fundamental and seven mode resonators struck by a
// noise burst, for mallet and bell sounds. A material row gives the modes' ratios, gains
// and decay scales; decay, brightness, hardness and inharmonicity shape each note when
// it starts; the left-right balance follows the pitch.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/oscillators/modal_voices.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::oscillators::modal_synth {

using modal_voices::voice_count;
using modal_voices::partial_count;
using Voice = modal_voices::Voice;
using NoteSlot = modal_voices::NoteSlot;

inline constexpr size_t material_count = 6;
inline constexpr std::string_view material_options[material_count] = {
    "Marimba", "Vibraphone", "Xylophone", "Glockenspiel", "Tubular Bell", "Steel Drum"};

// A material: the frequency ratios, gains and decay scales of modes 0 to 7. Mode 0 (the
// fundamental) is 1, 1, 1 in every row and is driven without reading it.
struct Material {
    float ratios[partial_count];
    float gains[partial_count];
    float decay_scales[partial_count];
};
inline constexpr Material presets[material_count] = {
    {{1, 4, 9.2f, 16.5f, 25.7f, 37, 50, 65}, {1, 0.5f, 0.25f, 0.12f, 0.06f, 0.03f, 0.015f, 0.008f},
     {1, 0.6f, 0.35f, 0.2f, 0.12f, 0.08f, 0.05f, 0.03f}},
    {{1, 4, 10, 20, 34, 52, 74, 100}, {1, 0.6f, 0.35f, 0.2f, 0.12f, 0.07f, 0.04f, 0.02f},
     {1, 0.85f, 0.7f, 0.55f, 0.4f, 0.3f, 0.2f, 0.15f}},
    {{1, 3, 6.3f, 10.4f, 15.8f, 22, 30, 39}, {1, 0.7f, 0.45f, 0.25f, 0.15f, 0.08f, 0.04f, 0.02f},
     {1, 0.5f, 0.3f, 0.18f, 0.1f, 0.06f, 0.04f, 0.02f}},
    {{1, 2.76f, 5.4f, 8.93f, 13.3f, 18.7f, 25, 32}, {1, 0.65f, 0.4f, 0.3f, 0.2f, 0.12f, 0.07f, 0.04f},
     {1, 0.9f, 0.8f, 0.65f, 0.5f, 0.38f, 0.28f, 0.2f}},
    {{1, 2, 3, 4.2f, 5.4f, 6.8f, 8.5f, 10.2f}, {1, 0.8f, 0.6f, 0.45f, 0.35f, 0.25f, 0.15f, 0.1f},
     {1, 0.95f, 0.85f, 0.75f, 0.6f, 0.5f, 0.4f, 0.3f}},
    {{1, 3, 4.5f, 6.2f, 8.1f, 10.5f, 13.2f, 16}, {1, 0.7f, 0.55f, 0.4f, 0.28f, 0.18f, 0.1f, 0.06f},
     {1, 0.7f, 0.55f, 0.4f, 0.3f, 0.2f, 0.14f, 0.1f}},
};

// Inputs: Notes, then the five modulation inputs in parameter order.
inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t input_material_mod = 1;
inline constexpr uint8_t output_out = 0;

// The saved record.
struct Data {
    ModIntParam material = ModIntParam::make(0, 0, 5);
    ModParam decay = ModParam::make(2.0f, 0.05f, 10.0f);  // seconds for the fundamental to fall by 1/e
    ModParam brightness = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam hardness = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam inharm = ModParam::make(0.0f, 0.0f, 1.0f);
};

struct State {
    Data data;
    Voice voices[voice_count];  // audio thread only, like what follows
    NoteSlot slots[voice_count];
    uint32_t note_counter = 0;
    uint8_t notes_connected = 0;  // the Notes input had a cable in the last block
};

// The material a stored or modulated index plays: the nearest end outside 0..5.
size_t materialIndex(int32_t value);

// Binds the five parameters to their modulation inputs 1 to 5.
void bindModInputs(Data& data);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::oscillators::modal_synth

#pragma once
// Electric Piano: eight voices of eight resonators struck by a noise burst, shaped by one
// of four instrument models (partial ratios, levels and decays, strike length and
// tremolo rate); key tracking shortens the strike and the decay and brightens the tone
// of high notes; the voices' stereo sum is driven into a tanh saturator and swept by a
// stereo tremolo.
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

namespace graph::nodes::oscillators::electric_piano {

using modal_voices::voice_count;
using modal_voices::partial_count;
using Voice = modal_voices::Voice;
using NoteSlot = modal_voices::NoteSlot;

inline constexpr size_t model_count = 4;
inline constexpr std::string_view model_options[model_count] = {"Rhodes Mk I", "Rhodes Mk II", "Wurlitzer",
                                                                 "DX Piano"};

// A model: the partials' frequency ratios, levels and decay scales (partial 0 always
// plays ratio 1, level 1 and decay scale 1), the strike length and the tremolo rate.
struct Model {
    float ratios[partial_count];
    float amplitudes[partial_count];
    float decay_scales[partial_count];
    float strike_ms;
    float tremolo_hz;
};
inline constexpr Model ep_presets[model_count] = {
    {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 0.55f, 0.28f, 0.22f, 0.1f, 0.05f, 0.025f, 0.012f},
     {1, 0.75f, 0.45f, 0.3f, 0.18f, 0.1f, 0.06f, 0.04f}, 2.0f, 4.8f},
    {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 0.65f, 0.42f, 0.32f, 0.18f, 0.1f, 0.06f, 0.03f},
     {1, 0.82f, 0.58f, 0.38f, 0.22f, 0.14f, 0.09f, 0.05f}, 1.5f, 5.2f},
    {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 0.35f, 0.5f, 0.15f, 0.3f, 0.08f, 0.12f, 0.04f},
     {1, 0.55f, 0.42f, 0.28f, 0.18f, 0.11f, 0.07f, 0.04f}, 1.0f, 5.8f},
    {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 0.75f, 0.48f, 0.38f, 0.28f, 0.18f, 0.11f, 0.07f},
     {1, 0.68f, 0.52f, 0.42f, 0.32f, 0.22f, 0.16f, 0.1f}, 1.2f, 4.5f},
};

// Inputs: Notes, then the six modulation inputs in parameter order.
inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t input_model_mod = 1;
inline constexpr uint8_t output_out = 0;

// The saved record.
struct Data {
    ModIntParam model = ModIntParam::make(0, 0, 3);
    ModParam decay = ModParam::make(2.5f, 0.1f, 10.0f);  // seconds
    ModParam tone = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam tremolo = ModParam::make(0.0f, 0.0f, 1.0f);  // depth
    ModParam vel_curve = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam drive = ModParam::make(0.0f, 0.0f, 1.0f);
};

struct State {
    Data data;
    Voice voices[voice_count];  // audio thread only, like what follows
    NoteSlot slots[voice_count];
    uint32_t note_counter = 0;
    uint8_t notes_connected = 0;  // the Notes input had a cable in the last block
    float tremolo_phase = 0;  // cycles, 0..1
};

// The model a stored or modulated index plays: the nearest end outside 0..3.
size_t modelIndex(int32_t value);

// Binds the six parameters to their modulation inputs 1 to 6.
void bindModInputs(Data& data);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::oscillators::electric_piano

#pragma once
// The FM oscillator: one frequency-modulation operator. The Freq input times a ratio
// sets the pitch; the FM In audio signal, scaled by the index, is added to the phase
// increment sample by sample, so operators chain by cabling Out into FM In.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/oscillators/osc_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::oscillators::fm_oscillator {

inline constexpr uint8_t input_freq = 0;
inline constexpr uint8_t input_fm = 1;
inline constexpr uint8_t input_index_mod = 2;
inline constexpr uint8_t input_ratio_mod = 3;
inline constexpr uint8_t output_out = 0;

using oscillators::waveform_options;

struct Data {
    OscWaveform waveform = OscWaveform::Sine;
    ModParam fm_index = ModParam::make(0.0f, 0.0f, 1.0f, 2.0f);
    ModParam ratio = ModParam::make(1.0f, 0.25f, 16.0f);
    float phase = 0;  // cycles, 0 <= phase < 1
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::oscillators::fm_oscillator

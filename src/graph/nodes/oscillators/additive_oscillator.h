#pragma once
// The additive oscillator: 16 sine partials with drawn amplitudes. Spread stretches
// the series from harmonic (partial k at k x f) to k^2 x f.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/oscillators/osc_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::oscillators::additive_oscillator {

inline constexpr uint8_t input_freq = 0;
inline constexpr uint8_t input_spread_mod = 1;
inline constexpr uint8_t output_out = 0;
inline constexpr size_t partial_count = 16;
// A partial quieter than this is skipped and its phase held.
inline constexpr float audible_amplitude = 0.001f;

struct Data {
    float harmonic_amplitudes[partial_count] = {1.0f,  0.5f,  0.33f, 0.25f, 0.2f,  0.16f, 0.14f, 0.12f,
                                                0.11f, 0.1f,  0.09f, 0.08f, 0.07f, 0.06f, 0.05f, 0.04f};
    ModParam spread = ModParam::make(0.0f, 0.0f, 1.0f);
    BarEditorBinding amplitude_bars{};
    float harmonic_phases[partial_count] = {};  // cycles
};

// The shared sine table read with linear interpolation, for a phase in [0, 1).
float tableSine(float p);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::oscillators::additive_oscillator

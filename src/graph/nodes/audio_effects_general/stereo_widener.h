#pragma once
// Stereo Widener: passes the left channel through and delays the right one by a few
// milliseconds scaled by the width (the Haas effect), from a ring inside its state.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::stereo_widener {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_delay_mod = 1;
inline constexpr uint8_t input_width_mod = 2;
inline constexpr uint8_t output_out = 0;

// 30 ms at 192 kHz plus the slot being written; longer delays (at higher rates) are
// held at the ring's length.
inline constexpr uint64_t ring_length = 5761;

struct Data {
    ModParam delay = ModParam::make(8.0f, 1.0f, 30.0f);  // ms
    ModParam width = ModParam::make(0.7f, 0.0f, 1.0f);
};

struct State {
    Data data{};
    uint64_t write_position = 0;
    float ring[ring_length] = {};  // the right input
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::stereo_widener

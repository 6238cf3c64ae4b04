#pragma once
// EQ-3: a three-band stereo equaliser. Two movable corners split the input into low,
// mid and high bands with second-order sections (quality sqrt 2); the bands are summed
// with three linear gains. All five controls are modulatable.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/effect_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::eq::eq3 {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_low_mod = 1;
inline constexpr uint8_t input_mid_mod = 2;
inline constexpr uint8_t input_high_mod = 3;
inline constexpr uint8_t input_low_mid_mod = 4;
inline constexpr uint8_t input_mid_high_mod = 5;
inline constexpr uint8_t output_out = 0;

// The quality of all four sections: alpha = sin w0 / 2.828427.
inline constexpr double section_q = 1.4142135;

// The sections, in record order.
enum SectionIndex : uint8_t { lp1, hp1, lp2, hp2, section_count };

struct Data {
    ModParam low_gain = ModParam::make(1.0f, 0.0f, 4.0f);
    ModParam mid_gain = ModParam::make(1.0f, 0.0f, 4.0f);
    ModParam high_gain = ModParam::make(1.0f, 0.0f, 4.0f);
    ModParam low_mid_crossover = ModParam::make(250.0f, 80.0f, 1000.0f, 3.0f);     // Hz
    ModParam mid_high_crossover = ModParam::make(2500.0f, 1000.0f, 10000.0f, 3.0f);  // Hz
    effect_common::BiquadHistory left[section_count] = {};
    effect_common::BiquadHistory right[section_count] = {};
    effect_common::BiquadCoefficients coefficients[section_count] = {};  // written by every processed block
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::eq::eq3

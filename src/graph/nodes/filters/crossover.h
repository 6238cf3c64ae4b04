#pragma once
// Crossover: splits stereo audio into low, mid and high bands on three outputs with
// fourth-order Linkwitz-Riley sections (two Butterworth sections in a row); the low
// band also passes an allpass at the upper corner, so the three bands sum flat.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/effect_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::filters::crossover {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_low_mid_mod = 1;
inline constexpr uint8_t input_mid_high_mod = 2;
inline constexpr uint8_t output_low = 0;
inline constexpr uint8_t output_mid = 1;
inline constexpr uint8_t output_high = 2;

// A second-order section with one history per channel. Its coefficients are kept in
// double: rounded to single precision, the sections at a low corner no longer add up
// to an allpass (the sum would sag by 0.006 dB at 20 Hz with the corner at 80 Hz).
struct Section {
    double a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0;
    effect_common::BiquadHistory left, right;
};

// The nine sections, in the order the record keeps them.
enum SectionIndex : uint8_t {
    lp1a, lp1b,  // lowpass at Lo/Mid
    hp1a, hp1b,  // highpass at Lo/Mid
    lp2a, lp2b,  // lowpass at Mid/Hi
    hp2a, hp2b,  // highpass at Mid/Hi
    ap2,         // allpass at Mid/Hi
    section_count
};

struct Data {
    ModParam low_mid_crossover = ModParam::make(250.0f, 80.0f, 1000.0f, 3.0f);     // Hz
    ModParam mid_high_crossover = ModParam::make(2500.0f, 1000.0f, 10000.0f, 3.0f);  // Hz
    Section sections[section_count] = {};
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::filters::crossover

#pragma once
// Random Clock: gates of a set length at random intervals, each interval drawn
// uniformly between a minimum and a maximum time when the gate before it starts.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::random::random_clock {

// The modulation inputs of min, max and gate, in that order; no other inputs.
inline constexpr uint8_t input_min_mod = 0;
inline constexpr uint8_t input_max_mod = 1;
inline constexpr uint8_t input_gate_mod = 2;
inline constexpr uint8_t output_out = 0;

// Times are held between 1 ms and an hour where they become frame counts, whatever a
// file holds.
inline constexpr float shortest_time = 0.001f;
inline constexpr float longest_time = 3600.0f;

struct RandomClockData {
    ModParam min_time = ModParam::make(0.1f, 0.01f, 10.0f);     // seconds
    ModParam max_time = ModParam::make(1.0f, 0.01f, 10.0f);     // seconds
    ModParam gate_length = ModParam::make(0.01f, 0.001f, 0.5f);  // seconds
    uint32_t countdown = 0;       // frames until the next gate
    uint32_t gate_remaining = 0;  // frames the output stays high
};

// Frames in `seconds` (bounded as above) at the engine rate, at least 1.
uint32_t framesFor(float seconds, float sample_rate);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::random::random_clock

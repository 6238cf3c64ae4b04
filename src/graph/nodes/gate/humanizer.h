#pragma once
// Humanizer: delays each incoming gate by a random amount of up to 50 ms (at amount 1),
// drawn at its rising edge from the process-wide generator. Amount 0 passes the gate
// through exactly. Its input does not fall back to the global clock.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::gate::humanizer {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_amount_mod = 1;  // control
inline constexpr uint8_t output_out = 0;

inline constexpr uint64_t line_length = 4096;
// The longest delay the line holds exactly; longer draws (sample rates above 81,920 Hz
// at amounts near 1) are limited to it.
inline constexpr uint64_t max_delay = line_length - 1;

struct Data {
    ModParam amount = ModParam::make(0.3f, 0.0f, 1.0f);
    uint64_t write_index = 0;
    uint64_t delay = 0;  // frames, drawn at the last rising edge
    uint8_t line[line_length] = {};
    uint8_t previous_input = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::gate::humanizer

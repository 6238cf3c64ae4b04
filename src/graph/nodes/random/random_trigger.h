#pragma once
// Random Trigger: each incoming gate goes, whole, to output A or to output B, decided
// once at its rising edge by a draw against the probability (in percent) of B.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::random::random_trigger {

inline constexpr uint8_t input_trigger = 0;
inline constexpr uint8_t input_probability_mod = 1;  // control
inline constexpr uint8_t output_a = 0;
inline constexpr uint8_t output_b = 1;

struct RandomTriggerData {
    ModParam probability = ModParam::make(50.0f, 0.0f, 100.0f);  // percent of gates sent to B
    uint8_t previous_input = 0;  // the last "Trigger" byte of the previous block
    uint8_t route = 1;           // 1: A, 0: B
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::random::random_trigger

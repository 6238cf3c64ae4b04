#pragma once
// The logic gates OR, AND, XOR, NOR, NAND and NOT: kind-agnostic nodes whose generic
// ports take audio, control or gate signals and compute per sample in that kind. A
// sample is high when it is above 0 (audio: the left channel; gates: bit 0); the result
// is 1.0 or 0.0 (audio on both channels) or a gate byte. Each gate is one row of a
// table: its truth rule for the four input cases. Also the Flip Flop, which toggles on
// every rising edge of its gate input.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::logic::logic_gates {

// Bit (2 x A + B) is the output for inputs A and B (1 high, 0 low).
using TruthTable = uint8_t;

// The rule of a gate node type; 0 for a type that is not a gate.
TruthTable truthTableOf(NodeType type);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::logic::logic_gates

namespace graph::nodes::logic::flip_flop {

// The saved record.
struct FlipFlopRecord {
    bool state = false;  // the output level
};

struct FlipFlopState {
    FlipFlopRecord record;
    uint8_t previous_input = 0;  // last input byte of the previous block
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

}  // namespace graph::nodes::logic::flip_flop

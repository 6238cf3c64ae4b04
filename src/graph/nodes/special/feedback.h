#pragma once
// The loop breaker: scales its input by a gain with an optional soft clip, for any
// single signal kind. The process order ignores its input, so inside a loop it reads
// its source's previous block: the loop carries one block of delay.
#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::special::feedback {

struct Data {
    ModParam gain = ModParam::make(1.0f, 0.0f, 1.5f);
    ModIntParam clip = ModIntParam::make(0, 0, 1);
};

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_gain_mod = 1;

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::special::feedback

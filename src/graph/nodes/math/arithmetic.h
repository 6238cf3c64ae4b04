#pragma once
// Add, Subtract, Multiply and Divide: two signals combined sample by sample in the
// kind the cables bring. One table gives each node type its rule per kind:
//
//   node      audio / control      integer (saturated)       gate
//   Add       A + B                A + B                     A OR B
//   Subtract  A - B                A - B                     A AND NOT B
//   Multiply  A x B                A x B                     A AND B
//   Divide    A / B, 0 for B = 0   A / B toward zero, 0      NOT (A AND B)
//
// Add also merges two note streams (A's events, then B's, at most 256).
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::math::arithmetic {

inline constexpr uint8_t input_a = 0;
inline constexpr uint8_t input_b = 1;

enum class Operation : uint8_t { add, subtract, multiply, divide };

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);

}  // namespace graph::nodes::math::arithmetic

#pragma once
// Random Integer: on each rising edge of "Trig" draws a uniform integer between its
// Min and Max (each movable by an integer modulation input) and holds it.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::random::rand_int {

inline constexpr uint8_t input_trig = 0;
inline constexpr uint8_t input_min_mod = 1;  // integer
inline constexpr uint8_t input_max_mod = 2;  // integer
inline constexpr uint8_t output_out = 0;

struct RandIntData {
    ModIntParam min = ModIntParam::make(0, 0, 127);
    ModIntParam max = ModIntParam::make(60, 1, 127);
    int32_t value = 0;            // the held output
    uint8_t previous_trigger = 0;  // the last "Trig" byte of the previous block
};

// lo + the draw's share of hi - lo + 1, truncated toward zero in single precision. A
// reversed range gives values from lo down towards hi.
int32_t drawBetween(int32_t lo, int32_t hi, float u);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::random::rand_int

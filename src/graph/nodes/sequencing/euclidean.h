#pragma once
// Euclidean: spreads H hits as evenly as possible over S steps (1 to 32), rotated by R,
// and plays the pattern on the clock: each clock pulse that lands on a hit passes
// through at its own width. A Reset input returns to step 0.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::sequencing::euclidean {

inline constexpr uint8_t input_clock = 0;
inline constexpr uint8_t input_reset = 1;
inline constexpr uint8_t input_steps_mod = 2;     // integer
inline constexpr uint8_t input_hits_mod = 3;      // integer
inline constexpr uint8_t input_rotation_mod = 4;  // integer
inline constexpr uint8_t output_out = 0;

inline constexpr int32_t max_steps = 32;

struct Data {
    ModIntParam steps = ModIntParam::make(8, 1, max_steps);
    ModIntParam hits = ModIntParam::make(3, 0, max_steps);
    ModIntParam rotation = ModIntParam::make(0, 0, max_steps - 1);
    uint64_t position = 0;
    int32_t cached_steps = -1;
    int32_t cached_hits = -1;
    int32_t cached_rotation = -1;
    bool clock_was_high = false;
    bool pattern[max_steps] = {};
};

// The pattern of `steps` steps (1 to 32) with `hits` hits (0 to steps) rotated by
// `rotation` (0 to steps - 1) into `pattern`; entries from `steps` on are cleared.
void buildPattern(int32_t steps, int32_t hits, int32_t rotation, bool (&pattern)[max_steps]);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::sequencing::euclidean

#pragma once
// Shift Register: up to eight snapshots of a list, each taken on a rising "Smpl" edge
// into the slot at the current position, shown on eight list outputs starting at the
// position; "Up", "Down", "Rand" and "Reset" move the position among `num_steps`
// slots. Snapshots hold references, so a slot shows what those buffers carry now.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists::shift_reg {

inline constexpr uint8_t input_up = 0;
inline constexpr uint8_t input_down = 1;
inline constexpr uint8_t input_rand = 2;
inline constexpr uint8_t input_reset = 3;
inline constexpr uint8_t input_sample = 4;
inline constexpr uint8_t input_list = 5;
inline constexpr uint8_t input_steps_mod = 6;
inline constexpr uint8_t slot_count = 8;

struct ListSnapshot {
    uint64_t indices[16] = {};  // element buffer indices
    uint8_t count = 0;          // elements, 0 to 16
};

// Set to 2 steps; the knob's reset value is 1.
constexpr ModIntParam stepsParam() {
    ModIntParam p = ModIntParam::make(2, 1, slot_count);
    p.default_value = 1;
    return p;
}

struct ShiftRegData {
    ModIntParam num_steps = stepsParam();
    ListSnapshot slots[slot_count];
    uint32_t position = 0;  // the current slot
    uint8_t prev_up = 0, prev_down = 0, prev_rand = 0, prev_reset = 0, prev_sample = 0;
    // The list kind the slots' references belong to: when the node's ports take another
    // list kind, the slots are emptied before they could name buffers of the wrong pool.
    uint8_t slots_kind = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lists::shift_reg

#pragma once
// Accumulator: an integer count stepped up by rising edges on "+", down by rising
// edges on "-" and set to the lower bound by a rising edge on "rst", kept within
// [lo, hi] by clamping or wrapping.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::math::accumulator {

inline constexpr uint8_t input_up = 0;
inline constexpr uint8_t input_down = 1;
inline constexpr uint8_t input_reset = 2;

enum class AccumulatorMode : uint32_t { Clamp = 0, Wrap = 1 };
inline constexpr std::string_view mode_tags[] = {"Clamp", "Wrap"};

struct AccumulatorData {
    ModIntParam lo = ModIntParam::make(0, -64, 64);
    ModIntParam hi = ModIntParam::make(8, -64, 64);
    AccumulatorMode mode = AccumulatorMode::Wrap;
    int32_t value = 0;                  // the running count (not saved)
    uint8_t previous_inputs[3] = {};    // last byte of "+", "-" and "rst" (not saved)
};

// One step of the count: Clamp keeps it in [lo, hi] (lo wins when lo > hi); Wrap
// wraps it into [lo, hi] with a remainder that is never negative (lo when lo >= hi).
// Exact for every pair of 32-bit bounds.
int32_t step(AccumulatorMode mode, int64_t value, int32_t lo, int32_t hi);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::math::accumulator

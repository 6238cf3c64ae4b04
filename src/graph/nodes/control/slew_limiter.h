#pragma once
// Slew Limiter: the output follows the input no faster than the slew time allows,
// 2000^knob milliseconds (1 ms to 2 s), along one of four response curves.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::control::slew_limiter {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_knob_mod = 1;   // control
inline constexpr uint8_t input_curve_mod = 2;  // integer
inline constexpr uint8_t output_out = 0;

enum Curve : int32_t { curve_expo = 0, curve_linear = 1, curve_log = 2, curve_s = 3 };
inline constexpr std::string_view curve_options[] = {"Expo", "Linear", "Log", "S-Curve"};

struct SlewLimiterState {
    ModParam knob_value = ModParam::make(0.5f, 0.0f, 1.0f);  // slew time 2000^knob ms
    ModIntParam curve = ModIntParam::make(curve_expo, curve_expo, curve_s);
    float current = 0;  // the last output; not saved
};

// The next output from y towards x with slew time `frames` (at least 1 apart from the
// pass-through at knob 0.001 and below) on `curve`. No curve moves past x.
float slewStep(int32_t curve, float y, float x, float frames);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::control::slew_limiter

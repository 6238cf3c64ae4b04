#pragma once
// The user controls: a knob that outputs a constant control value (Constant), a knob
// that outputs a constant integer (Integer), a switch that holds a gate (Toggle) and a
// button that gives one-frame pulses (Trigger). The widgets edit the state in place on
// the main thread; each block copies it to the output.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::user_controls {

inline constexpr uint8_t output_out = 0;
inline constexpr uint8_t input_state_mod = 0;  // Toggle and Trigger: a gate

struct ControlConstantState {
    ModParam value = ModParam::make(0.0f, 0.0f, 1.0f);
};

struct IntegerState {
    ModIntParam value = ModIntParam::make(0, -127, 127);
};

struct ToggleSwitchState {
    ModToggle state = ModToggle::make(false);
};

struct TriggerState {
    ModToggle state = ModToggle::make(false);
    uint8_t prev_source = 0;  // the last source byte of the previous block
};

namespace control_constant {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace control_constant

namespace integer {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace integer

namespace toggle_switch {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace toggle_switch

namespace trigger {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace trigger

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::user_controls

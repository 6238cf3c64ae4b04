#pragma once
// The drag_float component kind's module. It also holds how a control's modulation
// port is disconnected, which every control with a modulation port uses.
#include <cstdint>
#include <string_view>

namespace gui {
struct CanvasState;
}

namespace gui::canvas::node_components::drag_float {

// Disconnects, through the undoable command system, every GUI cable that ends at input
// `port` of the node, walking the cable list from its end. A failure is written to the
// console and the walk goes on.
void disconnectModPort(CanvasState& gui, uint16_t node_id, uint8_t port);
// The same walk with the console text of a failure (followed by "error." and its name).
void disconnectModPortCables(CanvasState& gui, uint16_t node_id, uint8_t port, std::string_view failure_text);

}  // namespace gui::canvas::node_components::drag_float

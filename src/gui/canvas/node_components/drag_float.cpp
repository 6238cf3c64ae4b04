#include "gui/canvas/node_components/drag_float.h"

#include "base/error.h"
#include "graph/services/message_log.h"
#include "gui/nodes/command_system.h"
#include "gui/canvas/canvas_state.h"

namespace gui::canvas::node_components::drag_float {

void disconnectModPort(CanvasState& gui, uint16_t node_id, uint8_t port) {
    disconnectModPortCables(gui, node_id, port, "Failed to disconnect mod port: ");
}

void disconnectModPortCables(CanvasState& gui, uint16_t node_id, uint8_t port, std::string_view failure_text) {
    // Each disconnect may take its cable out of the list (the last one moving into its
    // place), so the walk goes from the end and rereads the size.
    for (size_t i = gui.edges.size(); i-- > 0;) {
        if (i >= gui.edges.size()) continue;
        const graph::Edge edge = gui.edges[i];
        if (edge.target != node_id || edge.target_port != port) continue;
        if (auto r = command_system::disconnectPorts(gui, edge.source, edge.source_port, edge.target,
                                                     edge.target_port);
            !r) {
            graph::message_log::error("{}error.{}", failure_text, errorName(r.error()));
        }
    }
}

}  // namespace gui::canvas::node_components::drag_float

#include "gui/canvas/node_manager.h"

#include <fmt/core.h>

#include <algorithm>
#include <vector>

#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/audio/audio_io.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/node_components/store_dropdowns.h"
#include "gui/canvas/node_components/text_fields.h"
#include "gui/nodes/command_system.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/renderer.h"
#include "gui/widgets/ui.h"

namespace gui::node_manager {

namespace components = canvas::node_components;
namespace log = graph::message_log;

void updateAllNodeComponents(CanvasState& gui) {
    components::store_dropdowns::beginFrame();  // the lists are built anew in this pass
    for (const bool popup_pass : {true, false}) {
        for (auto& [id, gui_node] : gui.gui_nodes) {
            if (!gui.isShown(gui_node)) continue;
            for (size_t i = 0; i < gui_node.components.size(); ++i) {
                NodeComponent& component = gui_node.components[i];
                if (components::opensPopup(component.kind) != popup_pass) continue;
                runWatched(gui, component, components::canvasRect(gui_node, component), id, uint8_t(i));
            }
        }
    }
}

void handleNodeFlags(CanvasState& gui) {
    // The Audio Out and Audio In refresh hooks rebuild their shared channel tables once
    // per pass, when they see these move.
    ++graph::nodes::audio::output_pair_owners.frame;
    ++graph::nodes::audio::input_pair_owners.frame;
    components::text_fields::validateFocus(gui);
    if (!gui.graph) return;
    const uint16_t next = gui.graph->nextNodeId();
    // Only nodes with a GUI record: the GUI makes one after the engine has reported the
    // node, so their slots are settled, while free slots may be filled at any moment.
    for (auto& [id, gui_node] : gui.gui_nodes) {
        if (id >= next) break;
        graph::Node* node = gui.graph->findNode(id);
        if (!node) continue;
        if (node->refreshGUI) node->refreshGUI(gui_node, *node);
        if (!node->takePortsChanged()) continue;
        for (GUIPort& port : gui_node.ports) {
            const std::span<graph::Port> live = port.is_output ? node->outputs : node->inputs;
            if (port.index < live.size()) port.kind = live[port.index].loadKind() & 0x0F;
        }
    }
}

void drawNodes(CanvasState& gui) {
    if (!gui.graph) return;
    for (auto& [id, gui_node] : gui.gui_nodes) {
        const graph::Node* node = gui.graph->findNode(gui_node.node_id);
        if (!node || !gui.isShown(gui_node)) continue;
        renderer::drawNode(gui, gui_node, *node, gui.selection.contains(id), cairnlib::renderer::g_view.zoom);
    }
}

namespace {

constexpr size_t max_bridge_ends = 16;

struct CableEnd {
    uint16_t node;
    uint8_t port;
};

graph::NodeType typeOf(const CanvasState& gui, uint16_t id) {
    const graph::Node* node = gui.graph ? gui.graph->findNode(id) : nullptr;
    return node ? node->nodeType() : graph::NodeType::Empty;
}

void logRemoveFailure(uint16_t id, Error error) {
    log::error("Failed to remove node {}: error.{}", id, errorName(error));
}

// A hosted plugin node cannot be brought back through the command ring: it goes at once,
// inside an edit scope, and the status line says it cannot be undone.
void removeHostedPlugin(CanvasState& gui, uint16_t id) {
    const graph::NodeType type = typeOf(gui, id);
    gui.removeHostedPluginNode(id);
    log::logf("Removed {} (a plugin node's removal cannot be undone)", graph::nodeTypeTagName(type));
}

// Removes one node of the selection, joining the cables into its default input to the
// cables out of its default output when both ports carry the same kind.
void deleteNode(CanvasState& gui, uint16_t id) {
    const graph::NodeType type = typeOf(gui, id);
    if (type == graph::NodeType::VST3Node || type == graph::NodeType::CLAPNode || type == graph::NodeType::PluginNode) {
        removeHostedPlugin(gui, id);
        return;
    }
    const GUINode* gui_node = gui.gui_nodes.find(id);
    const auto input = gui_node ? GUINode::getDefaultInput(gui_node->ports) : std::nullopt;
    const auto output = gui_node ? GUINode::getDefaultOutput(gui_node->ports) : std::nullopt;
    std::vector<CableEnd> upstream, downstream;
    if (input && output && input->kind == output->kind) {
        for (const graph::Edge& edge : gui.edges) {
            if (edge.target == id && edge.target_port == input->index && upstream.size() < max_bridge_ends) {
                upstream.push_back({edge.source, edge.source_port});
            }
            if (edge.source == id && edge.source_port == output->index && downstream.size() < max_bridge_ends) {
                downstream.push_back({edge.target, edge.target_port});
            }
        }
    }
    if (upstream.empty() || downstream.empty()) {
        if (auto r = command_system::removeNode(gui, id); !r) logRemoveFailure(id, r.error());
        return;
    }
    command_system::flushParamEdits(gui);
    command_system::beginBatch(gui);
    if (auto r = command_system::removeNode(gui, id); !r) {
        logRemoveFailure(id, r.error());
        command_system::endBatch(gui);
        return;
    }
    for (const CableEnd& from : upstream) {
        for (const CableEnd& to : downstream) {
            if (auto r = command_system::connectPorts(gui, from.node, from.port, to.node, to.port); !r) {
                log::error("Failed to bridge connection: error.{}", errorName(r.error()));
            }
        }
    }
    command_system::endBatch(gui);
}

// A selection holding a subpatch container goes as one group, kept for undo first; when
// it cannot be kept (a hosted plugin among it), nothing is deleted.
bool deleteGroup(CanvasState& gui, std::span<const uint16_t> ids) {
    auto captured = command_system::captureGroup(gui, ids);
    if (!captured) {
        if (captured.error() == Error::Unsupported) {
            log::log(refused_plugin_group_text);
        } else {
            log::logf("Delete refused: the selection could not be kept for undo (error.{})",
                      errorName(captured.error()));
        }
        return false;
    }
    if (auto r = command_system::recordNodeGroup(gui, *captured, false); !r) {
        command_system::releaseGroup(*captured);
        log::logf("Delete refused: the selection could not be kept for undo (error.{})", errorName(r.error()));
        return false;
    }
    (void)command_system::deleteTopLevel(gui, ids);
    return true;
}

}  // namespace

void handleNodeDeletion(CanvasState& gui) {
    if (!gui.action(Action::delete_nodes)) return;
    if (cairnlib::input::g_input.text_focus || ui::g_focused_text) return;
    if (gui.selection.empty()) return;
    const std::vector<uint16_t> ids(gui.selection.ids().begin(), gui.selection.ids().end());
    const bool group = std::any_of(ids.begin(), ids.end(), [&gui](uint16_t id) {
        return typeOf(gui, id) == graph::NodeType::SubpatchContainer;
    });
    if (group) {
        if (!deleteGroup(gui, ids)) return;  // refused: the selection stays
    } else {
        command_system::flushParamEdits(gui);
        command_system::beginBatch(gui);
        for (uint16_t id : ids) deleteNode(gui, id);
        command_system::endBatch(gui);
    }
    gui.selection.clear();
    gui.selection_rect = {};
}

}  // namespace gui::node_manager

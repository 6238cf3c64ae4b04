/*
 * Turns clicks on controls and ports of the canvas into changes of a subpatch's face, and keeps
 * that face in step when nodes or cables arrive. The click handlers find what lies under the
 * mouse, check that it belongs to the shown view or to a container, and then go through
 * subpatch_manager, which owns the list of exposed controls. A right-click on a control only opens
 * a menu; its target waits in a file-wide record until the row is chosen. Code that changes a
 * container directly marks it dirty first, since the face is otherwise left as it is.
 */
#include "gui/project/subpatch_actions.h"

#include <algorithm>
#include <array>
#include <vector>

#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/nodes/subpatch/subpatch_nodes.h"
#include "gui/canvas/cable_editing.h"
#include "gui/nodes/command_system.h"
#include "gui/widgets/context_menu.h"
#include "gui/project/project_state.h"
#include "gui/project/subpatch_manager.h"

namespace gui {

namespace log = graph::message_log;
namespace sm = subpatch_manager;
using graph::NodeType;

namespace {

// Carries the target from the right-click to faceMenuChosen, as the menu callback captures
// nothing.
subpatch_actions::FaceMenu g_face_menu;

bool isContainer(const ProjectState& gui, uint16_t id) { return sm::containerData(gui, id) != nullptr; }

// The label a control is exposed with: its own, or none when the index is out of range.
std::string_view componentLabel(const ProjectState& gui, uint16_t node_id, uint8_t component_index) {
    // The view points into the canvas record; addExposed copies its bytes before it rebuilds
    // anything.
    const GUINode* record = gui.gui_nodes.find(node_id);
    if (!record || component_index >= record->components.size()) return {};
    return record->components[component_index].label;
}

// Acts on the shown view. At the top level there is no container, so neither branch changes
// anything.
void toggleExposure(ProjectState& gui, uint16_t node_id, uint8_t component_index) {
    const uint16_t view = gui.container;
    if (const auto slot = sm::exposedSlot(gui, view, node_id, component_index)) {
        sm::removeExposedAt(gui, view, *slot);
    } else {
        sm::addExposed(gui, view, node_id, component_index, componentLabel(gui, node_id, component_index));
    }
}

void faceMenuChosen(ProjectState& gui, uint32_t row) {
    // Copied and cleared before the row is looked at, so the menu counts as closed whichever row
    // came back and a second call finds kind 0, which matches no branch.
    const subpatch_actions::FaceMenu menu = g_face_menu;
    g_face_menu = {};
    if (row != 0) return;
    if (menu.kind == 3) {
        // Looked up afresh, since the container may have gone while the menu was open. For a
        // container the component index is also the slot number, because rebuildContainerGUI lays
        // out one component per kept slot in slot order.
        const auto* data = sm::containerData(gui, menu.node_id);
        if (data) sm::removeExposedAt(gui, data->subpatch_id, menu.component_index);
    } else if (menu.kind == 2) {
        toggleExposure(gui, menu.node_id, menu.component_index);
    }
}

}  // namespace

namespace subpatch_actions {

const FaceMenu& openFaceMenu() { return g_face_menu; }

// A control wins over a port, and a port over the empty canvas. The menu branch returns at once
// and keeps the selection; cutting cables falls through and clears it.
void handleRightClickInteractions(ProjectState& gui) {
    if (!gui.right_pressed) return;
    const CanvasState::ComponentHit hit = gui.getComponentAtWorldPos();
    if (hit.valid) {
        const bool container = isContainer(gui, hit.node_id);
        const GUINode* record = gui.gui_nodes.find(hit.node_id);
        // An ordinary node's control counts only when the node lies in the shown view; a
        // container's control needs no such test.
        if (container || (record && record->subpatch_id == gui.container)) {
            std::string_view label = remove_text;
            // A control on a container's face is exposed already, so its row can only remove it.
            if (!container && !sm::exposedSlot(gui, gui.container, hit.node_id, hit.component_index)) label = expose_text;
            const context_menu::MenuItem row{label};
            g_face_menu = {uint8_t(container ? 3 : 2), hit.node_id, hit.component_index};
            gui.context_menu_action = [](GUI& whole, uint32_t row) { faceMenuChosen(partOf<ProjectState>(whole), row); };
            context_menu::showScrollable(std::span(&row, 1), {}, gui.mouse[0], gui.mouse[1]);
            gui.takePress(1);
            return;
        }
    }
    const PortHit port = connection_manager::findPortUnderMouse(gui);
    if (port.found) {
        uint16_t node_id = port.node_id;
        uint8_t number = port.port;
        bool mapped = true;
        // Cables are recorded against the inner nodes, not the container, so a container port is
        // first translated to the inner node and port it stands for. A port without a counterpart
        // cuts nothing.
        if (isContainer(gui, node_id)) {
            const auto inner = sm::resolveContainerToBoundary(gui, node_id, number, port.is_output);
            mapped = inner.has_value();
            if (inner) {
                node_id = inner->node_id;
                number = inner->port;
            }
        }
        if (mapped) {
            // Matches are copied out before the first cut, so the cutting loop does not depend on
            // gui.edges staying unchanged.
            std::vector<graph::Edge> cut;
            // Counts down from the last cable: a size of 3 visits 2, 1, 0, and a size of 0 visits
            // none.
            for (size_t i = gui.edges.size(); i-- > 0;) {
                const graph::Edge& e = gui.edges[i];
                const bool match = port.is_output ? (e.source == node_id && e.source_port == number)
                                                  : (e.target == node_id && e.target_port == number);
                if (match) cut.push_back(e);
            }
            for (const graph::Edge& e : cut) {
                // A failed cut is logged and the remaining cables are still tried.
                if (auto r = command_system::disconnectPorts(gui, e.source, e.source_port, e.target, e.target_port); !r)
                    log::error("{}error.{}", disconnect_failed_text, errorName(r.error()));
            }
        }
    }
    gui.selection.clear();
    gui.selection_rect = {};
}

// The top level has no face, and a container's own face controls are not exposed again from here.
// The press is taken only once all checks pass; a click that fails one is left for other handlers.
void handleExposeToggleClick(ProjectState& gui) {
    if (!gui.left_pressed || !gui.alt || gui.container == 0) return;
    const CanvasState::ComponentHit hit = gui.getComponentAtWorldPos();
    if (!hit.valid || isContainer(gui, hit.node_id)) return;
    const GUINode* record = gui.gui_nodes.find(hit.node_id);
    if (!record || record->subpatch_id != gui.container) return;
    gui.takePress(0);
    toggleExposure(gui, hit.node_id, hit.component_index);
}

// Follows the face control to its slot, from there to the inner component, and then to the
// parameter that drives it. The press is taken as soon as a face control is hit, even if that
// control proves to have no modulation port.
void handleContainerModToggleClick(ProjectState& gui) {
    if (!gui.left_pressed || !gui.ctrl) return;
    const CanvasState::ComponentHit hit = gui.getComponentAtWorldPos();
    if (!hit.valid) return;
    auto* data = sm::containerData(gui, hit.node_id);
    if (!data || hit.component_index >= data->exposedCount()) return;
    gui.takePress(0);
    ExposedParam& exposed = data->exposed_params[hit.component_index];
    const GUINode* source = gui.gui_nodes.find(exposed.source_node_id);
    if (!source || exposed.component_index >= source->components.size()) return;
    const NodeComponent& component = source->components[exposed.component_index];
    ParamKind kind;
    switch (component.binding.tag) {
    case BindingTag::float_param: kind = ParamKind::Float; break;
    case BindingTag::int_param: kind = ParamKind::Integer; break;
    case BindingTag::bool_param: kind = ParamKind::Bool; break;
    default: return;
    }
    // The parameter is recognised by the address it is stored at together with its kind; labels
    // play no part.
    const auto descriptor = std::find_if(source->params.begin(), source->params.end(), [&](const ParamDescriptor& d) {
        return d.kind == kind && d.param == component.binding.target;
    });
    if (descriptor == source->params.end() || !descriptor->has_mod_port) return;
    exposed.container_mod_visible = !exposed.container_mod_visible;
    // Without this mark rebuildContainerGUI returns before it makes a new face, and the flipped
    // port would not show.
    data->dirty = true;
    if (!gui.graph) return;
    // The face and the cable list are rebuilt within one lock, which endGraphEdit closes.
    graph::beginGraphLock();
    sm::rebuildContainerGUI(gui, data->subpatch_id);
    gui.rebuildGuiEdges();
    graph::endGraphEdit(*gui.graph);
}

void settlePendingNode(ProjectState& gui, uint16_t node_id) {
    const GUINode* record = gui.gui_nodes.find(node_id);
    const graph::Node* node = gui.graph ? gui.graph->findNode(node_id) : nullptr;
    if (!record || !node) return;
    if (auto* data = sm::containerData(gui, node_id); data && data->subpatch_id == 0) {
        const uint16_t id = gui.next_subpatch_id;
        // The counter is 16 bits wide: after id 65535 the next one is uint16_t(65536) = 0, which
        // means the top level and is refused. An id already in use is refused too, not skipped.
        if (id == 0 || gui.subpatches.count(id)) {
            log::error("no subpatch id left for container {}", node_id);
            return;
        }
        gui.next_subpatch_id = uint16_t(id + 1);
        SubpatchEntry entry;
        entry.id = id;
        entry.parent_id = record->subpatch_id;
        entry.setName(default_subpatch_name);
        gui.subpatches.emplace(id, entry);
        // A nonzero id marks the container as settled, so a second call makes no second entry.
        data->subpatch_id = id;
        return;
    }
    if (graph::nodes::subpatch::isBoundary(node->nodeType()) && record->subpatch_id != 0) {
        const uint16_t view = record->subpatch_id;
        // findContainer found the node through containerData, so the pointer is not null here.
        if (const auto container = sm::findContainer(gui, view)) sm::containerData(gui, *container)->dirty = true;
        graph::beginGraphLock();
        sm::rebuildContainerGUI(gui, view);
        gui.rebuildGuiEdges();
        graph::endGraphEdit(*gui.graph);
    }
}

}  // namespace subpatch_actions

// --- Members of the project's record -----------------------------------------------------------

void ProjectState::rebuildContainerForBoundary(uint16_t node_id) {
    // Does the boundary step of settlePendingNode for a node already in the view, but does not
    // rebuild the cable list. Nodes at the top level or of other types are ignored.
    const graph::Node* node = graph ? graph->findNode(node_id) : nullptr;
    const GUINode* record = gui_nodes.find(node_id);
    if (!node || !record || record->subpatch_id == 0 || !graph::nodes::subpatch::isBoundary(node->nodeType())) return;
    const uint16_t view = record->subpatch_id;
    if (const auto container = sm::findContainer(*this, view)) sm::containerData(*this, *container)->dirty = true;
    graph::beginGraphLock();
    sm::rebuildContainerGUI(*this, view);
    graph::endGraphEdit(*graph);
}

// Makes sure no cable ends at a hidden port. The first pass handles the ports at the cable's own
// ends; the second handles containers whose exposed control has a cable at its inner modulation
// input.
void ProjectState::restoreModPortVisibility() {
    for (const graph::Edge& e : edges) {
        if (GUINode* target = gui_nodes.find(e.target)) {
            for (GUIPort& port : target->ports) {
                if (!port.is_mod_port || port.is_output || port.index != e.target_port || port.visible) continue;
                // A port that was hidden may have no place of its own, so it gets a free one on
                // its side, or 0.5 when there is none.
                port.position = target->findFreeModPortPosition(port.side).value_or(0.5f);
                port.visible = 1;
            }
        }
        if (GUINode* source = gui_nodes.find(e.source)) {
            for (GUIPort& port : source->ports) {
                if (port.is_output && port.index == e.source_port && port.hideable) port.visible = 1;
            }
        }
    }
    for (auto& [id, record] : gui_nodes) {
        auto* data = sm::containerData(*this, id);
        if (!data) continue;
        for (uint8_t s = 0; s < data->exposedCount(); ++s) {
            ExposedParam& exposed = data->exposed_params[s];
            if (exposed.container_mod_visible) continue;
            // Goes from the exposed component to its descriptor and on to the engine's number for
            // the input. `mod_port` is a position in the node's port list, while cables carry the
            // port's `index`.
            const auto inner = [&]() -> std::optional<uint8_t> {
                const GUINode* source = gui_nodes.find(exposed.source_node_id);
                if (!source || exposed.component_index >= source->components.size()) return std::nullopt;
                const NodeComponent& c = source->components[exposed.component_index];
                for (const ParamDescriptor& d : source->params) {
                    if (d.param == c.binding.target && d.has_mod_port && d.mod_port < source->ports.size())
                        return source->ports[d.mod_port].index;
                }
                return std::nullopt;
            }();
            if (!inner) continue;
            const bool cabled = std::any_of(edges.begin(), edges.end(), [&](const graph::Edge& e) {
                return e.target == exposed.source_node_id && e.target_port == *inner;
            });
            if (!cabled) continue;
            exposed.container_mod_visible = true;
            // A negative result means no usable place is stored; a stored place is kept.
            if (sm::facePlace(exposed.container_mod_grid_pos) < 0)
                exposed.container_mod_grid_pos = record.findFreeModPortPosition(graph::side_left).value_or(0.5f);
            // The face is not rebuilt here; the mark makes the next rebuildContainerGUI do it.
            data->dirty = true;
        }
    }
}

}  // namespace gui

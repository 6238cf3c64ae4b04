// Cable edits from the canvas, all through the undoable builders of the command system.
#include "gui/canvas/cable_editing.h"

#include <cmath>
#include <vector>

#include "graph/services/message_log.h"
#include "graph/core/node.h"
#include "graph/registry/node_registry.h"
#include "gui/nodes/command_system.h"
#include "gui/canvas/canvas_state.h"

namespace gui::connection_manager {

namespace {

namespace log = graph::message_log;
namespace cs = command_system;

// Upper limit for each of the three cable groups in liftFromChainUnbatched; cables beyond it are
// not collected, so they are neither disconnected nor bridged.
constexpr size_t lift_list_capacity = 16;

// Without a graph, or for an unknown node, the answer is false and the id is then used as an
// ordinary node.
bool isContainer(const CanvasState& gui, uint16_t node_id) {
    const graph::Node* node = gui.graph ? gui.graph->findNode(node_id) : nullptr;
    return node && node->id == node_id && node->nodeType() == graph::NodeType::SubpatchContainer;
}

// The kind the cable carries: the live source port's, else the canvas port's.
graph::SignalKind cableKind(const CanvasState& gui, const graph::Edge& cable) {
    // The live port comes first because its kind can change while the canvas record still holds an
    // older one. The port index is checked before use, since a cable may name a port the node does
    // not have. With neither source available the kind is Empty.
    const graph::Node* node = gui.graph ? gui.graph->findNode(cable.source) : nullptr;
    if (node && node->id == cable.source && cable.source_port < node->outputs.size()) {
        return graph::kindFromByte(node->outputs[cable.source_port].loadKind() & 0x0F);
    }
    if (const GUINode* gui_node = gui.gui_nodes.find(cable.source)) {
        for (const GUIPort& port : gui_node->ports) {
            if (port.is_output && port.index == cable.source_port) return graph::kindFromByte(port.kind & 0x0F);
        }
    }
    return graph::SignalKind::Empty;
}

// The type's default port of one direction as defined.
const graph::PortDef* defaultPortDef(const graph::NodeDef& def, uint8_t index, bool output) {
    // Counts only ports of the wanted direction, so index 1 among in, out, in, out means the
    // fourth port when output is set. Returns null when the index is past the last such port.
    uint8_t n = 0;
    for (const graph::PortDef& port : def.ports) {
        if (port.isOutput() != output) continue;
        if (n++ == index) return &port;
    }
    return nullptr;
}

// Whether the cable's kind can go through the type's default ports: they must accept
// it, and a generic one must be able to take it on (its supported kinds), or the engine
// would refuse the new cables and the insert would only cut the old one.
bool insertable(graph::NodeType type, graph::SignalKind kind, uint8_t input, uint8_t output) {
    if (!graph::canInsertOnEdge(type, kind)) return false;
    const uint16_t supported = graph::getNodeSupportedSignalTypes(type);
    // An empty mask is taken as no restriction, so the check made above is enough.
    if (supported == 0) return true;
    const graph::NodeDef def = graph::getNodeDef(type);
    for (const graph::PortDef* port : {defaultPortDef(def, input, false), defaultPortDef(def, output, true)}) {
        // A port can be generic by its own flag or by its kind; either way it must be able to take
        // on the cable's kind. The mask has one bit per kind, so kind number 3 is tested with 1 <<
        // 3 = 8. Ports of a fixed kind, and missing ones, pass here.
        const bool generic = port && (port->isGeneric() || (port->kind & 0x0F) == uint8_t(graph::SignalKind::Generic));
        if (generic && (supported & (1u << (uint8_t(kind) & 0x0F))) == 0) return false;
    }
    return true;
}

// Logs the failure instead of passing the error on, so a caller inside a batch can carry on and
// still close it. The text in what is put directly before the error name and must bring its own
// separator.
bool connectLogged(CanvasState& gui, uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port,
                   std::string_view what) {
    if (auto r = cs::connectPorts(gui, source, source_port, target, target_port); !r) {
        log::error("{}error.{}", what, errorName(r.error()));
        return false;
    }
    return true;
}

bool disconnectLogged(CanvasState& gui, const graph::Edge& cable, std::string_view what) {
    if (auto r = cs::disconnectPorts(gui, cable.source, cable.source_port, cable.target, cable.target_port); !r) {
        log::error("{}error.{}", what, errorName(r.error()));
        return false;
    }
    return true;
}

}  // namespace

void tryConnectPorts(CanvasState& gui, const PortHit& start, const PortHit& end) {
    // Two outputs or two inputs cannot form a cable. This also covers a release on the port where
    // the drag began.
    if (start.is_output == end.is_output) return;
    // The drag may start at either end; from here on source is the output and target the input.
    const PortHit& source = start.is_output ? start : end;
    const PortHit& target = start.is_output ? end : start;
    uint16_t source_id = source.node_id, target_id = target.node_id;
    uint8_t source_port = source.port, target_port = target.port;
    const auto inner = gui.subpatch_hooks.resolve_container_to_boundary;
    // A container's port stands for a boundary node inside it, and the cable is stored on that
    // inner node. This is the reverse of the mapping resolveShownEnds does for drawing. If no
    // boundary is found, or the hook is not set, the attempt ends with no edit.
    if (isContainer(gui, source_id)) {
        const auto boundary = inner ? inner(wholeGUI(gui), source_id, source_port, true) : std::nullopt;
        if (!boundary) return;
        source_id = boundary->node_id;
        source_port = boundary->port;
    }
    if (isContainer(gui, target_id)) {
        const auto boundary = inner ? inner(wholeGUI(gui), target_id, target_port, false) : std::nullopt;
        if (!boundary) return;
        target_id = boundary->node_id;
        target_port = boundary->port;
    }
    if (auto r = cs::connectPorts(gui, source_id, source_port, target_id, target_port); !r) {
        log::error("Failed to connect ports: error.{}", errorName(r.error()));
        log::logf("Connection failed: {}", errorName(r.error()));
    }
}

// Replaces one cable with a new node and two cables as a single undo step. The checks that can
// refuse the type run before the batch opens, so a refusal leaves the old cable alone. Returns the
// new node's id, or nothing when no node was added.
std::optional<uint16_t> insertNodeOnEdge(CanvasState& gui, const graph::Edge& cable, graph::NodeType type,
                                         std::array<float, 2> position) {
    const auto default_input = graph::getDefaultInputIndex(type);
    const auto default_output = graph::getDefaultOutputIndex(type);
    if (!default_input && !default_output) {
        // Inserting it would only cut the cable.
        log::warning("insertNodeOnEdge: node type has no default ports");
        log::logf("Cannot insert {}: it has no default ports", graph::getNodeDisplayName(type));
        return std::nullopt;
    }
    const graph::SignalKind kind = cableKind(gui, cable);
    if (!default_input || !default_output || !insertable(type, kind, *default_input, *default_output)) {
        log::logf("Cannot insert {} into a {} cable", graph::getNodeDisplayName(type), graph::signalKindName(kind));
        return std::nullopt;
    }

    // Pending parameter edits are flushed before the batch opens, so they do not become part of
    // the insert's undo step.
    cs::flushParamEdits(gui);
    cs::beginBatch(gui);
    // The old cable goes first; if that fails nothing else is tried. Every return after beginBatch
    // has to call endBatch, or later edits would join this step.
    if (!disconnectLogged(gui, cable, "Failed to disconnect edge for node insert: ")) {
        cs::endBatch(gui);
        return std::nullopt;
    }
    auto added = cs::addNode(gui, uint16_t(type), position);
    // An id of 0 counts as a failure too and is reported as TooManyNodes, because in that case
    // there is no error value to read.
    if (!added || *added == 0) {
        const Error error = added ? Error::TooManyNodes : added.error();
        // The step keeps the disconnect, so one undo gives the cable back.
        log::error("Failed to create node for edge insert: error.{}", errorName(error));
        log::logf("Insert failed: {}", errorName(error));
        cs::endBatch(gui);
        return std::nullopt;
    }
    const uint16_t id = *added;
    // A failed connection is only logged: the node stays and its id is still returned, so a result
    // does not prove that both cables were made.
    if (default_input) {
        (void)connectLogged(gui, cable.source, cable.source_port, id, *default_input,
                            "Failed to connect source to inserted node: ");
    }
    if (default_output) {
        (void)connectLogged(gui, id, *default_output, cable.target, cable.target_port,
                            "Failed to connect inserted node to target: ");
    }
    cs::endBatch(gui);
    return id;
}

// Converts world units to grid units, snapped to half a unit. A mouse at 37 gives 7.4, which
// rounds to 7 and yields 3.5, that is 35 in world units.
std::array<float, 2> attenuverterPosition(std::array<float, 2> mouse_world) {
    return {std::round(2 * mouse_world[0] / 10) * 0.5f, std::round(2 * mouse_world[1] / 10) * 0.5f};
}

std::optional<uint16_t> insertAttenuverterOnEdge(CanvasState& gui, const graph::Edge& cable) {
    return insertNodeOnEdge(gui, cable, graph::NodeType::Attenuverter, attenuverterPosition(gui.mouse_world));
}

// Puts an existing node into a cable. It opens no batch, so the caller must wrap it to get one
// undo step. False means the cable was not replaced: a default port is missing or the disconnect
// failed. True means the old cable is gone, even if one of the new connections failed and was
// logged.
bool patchNodeOnEdgeUnbatched(CanvasState& gui, uint16_t node_id, const graph::Edge& cable) {
    const GUINode* gui_node = gui.gui_nodes.find(node_id);
    if (!gui_node || gui_node->ports.empty()) return false;
    // The default ports come from the node's own canvas ports, not from its type as in
    // insertNodeOnEdge, because this node already exists.
    const auto input = GUINode::getDefaultInput(gui_node->ports);
    const auto output = GUINode::getDefaultOutput(gui_node->ports);
    if (!input || !output) return false;
    if (!disconnectLogged(gui, cable, "Failed to disconnect edge for patch-in: ")) return false;
    (void)connectLogged(gui, cable.source, cable.source_port, node_id, input->index,
                        "Failed to connect source to patched node: ");
    (void)connectLogged(gui, node_id, output->index, cable.target, cable.target_port,
                        "Failed to connect patched node to target: ");
    return true;
}

// Takes a node out of its chain and joins its neighbours. Cables on the default input and default
// output are bridged; those on other ports are just removed. The node itself stays, and the caller
// provides the batch.
void liftFromChainUnbatched(CanvasState& gui, uint16_t node_id) {
    const GUINode* gui_node = gui.gui_nodes.find(node_id);
    if (!gui_node) return;
    const auto input = GUINode::getDefaultInput(gui_node->ports);
    const auto output = GUINode::getDefaultOutput(gui_node->ports);
    // Copies: every disconnect below edits the cable list.
    std::vector<graph::Edge> upstream, downstream, extra;
    upstream.reserve(lift_list_capacity);
    downstream.reserve(lift_list_capacity);
    extra.reserve(lift_list_capacity);
    for (const graph::Edge& e : gui.edges) {
        if (e.source != node_id && e.target != node_id) continue;
        // A cable counts as extra unless it sits on one of the default ports; without a default
        // port on a side, the cables of that side stay in this group.
        std::vector<graph::Edge>* list = &extra;
        if (input && e.target == node_id && e.target_port == input->index) {
            list = &upstream;
        } else if (output && e.source == node_id && e.source_port == output->index) {
            list = &downstream;
        }
        if (list->size() < lift_list_capacity) list->push_back(e);
    }
    // With no cables there is nothing to edit, so the function leaves without calling the command
    // system.
    if (upstream.empty() && downstream.empty() && extra.empty()) return;
    for (const graph::Edge& e : upstream) (void)disconnectLogged(gui, e, "Failed to disconnect input while lifting node: ");
    for (const graph::Edge& e : downstream) {
        (void)disconnectLogged(gui, e, "Failed to disconnect output while lifting node: ");
    }
    for (const graph::Edge& e : extra) {
        (void)disconnectLogged(gui, e, "Failed to disconnect extra port while lifting node: ");
    }
    // Each source is joined to each target: one upstream and three downstream cables give three
    // new ones, two and three give six. If either list is empty, nothing is bridged.
    for (const graph::Edge& in : upstream) {
        for (const graph::Edge& out : downstream) {
            (void)connectLogged(gui, in.source, in.source_port, out.target, out.target_port,
                                "Failed to bridge chain around lifted node: ");
        }
    }
}

// Runs the lift as one undo step, so a single undo brings back the removed cables and takes away
// the bridges.
void extractNodeFromChain(CanvasState& gui, uint16_t node_id) {
    cs::flushParamEdits(gui);
    cs::beginBatch(gui);
    liftFromChainUnbatched(gui, node_id);
    cs::endBatch(gui);
}

// Advances a cable drag by one update and returns whether it is still going on. Each path that
// returns false also clears the drag, so no old start port is left behind.
bool continueConnectionDrag(CanvasState& gui) {
    ConnectionDrag& drag = gui.connection_drag;
    if (!drag.active || !drag.start.found) {
        drag = {};
        return false;
    }
    // A sticky drag lives as long as Shift is held and ignores button releases. Each press on a
    // port tries a connection and keeps the same start, so one output can be wired to several
    // inputs in a row; a press away from any port ends it.
    if (drag.sticky) {
        if (!gui.shift) {
            drag = {};
            return false;
        }
        if (gui.left_pressed) {
            const PortHit port = findPortUnderMouse(gui);
            if (!port.found) {
                drag = {};
                return false;
            }
            tryConnectPorts(gui, drag.start, port);
        }
        return true;
    }
    // An ordinary drag ends at the button release, whether or not a port is under the mouse; over
    // empty canvas it makes no cable.
    if (!gui.left_released) return true;
    const PortHit port = findPortUnderMouse(gui);
    if (port.found) tryConnectPorts(gui, drag.start, port);
    drag = {};
    return false;
}

}  // namespace gui::connection_manager

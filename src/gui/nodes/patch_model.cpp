#include "gui/nodes/patch_model.h"

#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"

namespace gui {

namespace {
void dropCanvasRecord(PatchModel& model, uint16_t node_id) {
    model.gui_nodes.erase(node_id);
    auto& edges = model.edges;
    for (size_t i = edges.size(); i-- > 0;) {
        if (edges[i].source == node_id || edges[i].target == node_id) {
            edges[i] = edges.back();
            edges.pop_back();
        }
    }
}
}  // namespace

graph::Node* PatchModel::recordedNode(uint16_t id) const {
    if (!graph || !gui_nodes.contains(id)) return nullptr;
    graph::Node* node = graph->findNode(id);
    return node && node->id == id ? node : nullptr;
}

graph::Node* PatchModel::recordedNode(uint16_t id, graph::NodeType type) const {
    graph::Node* node = recordedNode(id);
    return node && node->nodeType() == type ? node : nullptr;
}

bool PatchModel::pushRemoveNode(uint16_t node_id) {
    // The canvas record goes only with the engine node: a refused remove would leave a
    // node sounding that the canvas can no longer show or delete.
    if (!postCommand(graph::GraphCommand::removeNode(node_id))) {
        graph::message_log::error("node {} was not removed: the engine did not take the remove", node_id);
        return false;
    }
    dropCanvasRecord(*this, node_id);
    return true;
}

void PatchModel::removeHostedPluginNode(uint16_t node_id) {
    dropCanvasRecord(*this, node_id);
    if (!graph) return;
    graph::beginGraphEdit(*graph);
    graph->removeNode(node_id);
    graph::endGraphEdit(*graph);
}

bool PatchModel::postCommand(graph::GraphCommand command) {
    if (!graph || !graph->commandRing()) return false;
    if (refuse_posts_for_testing > 0) {
        --refuse_posts_for_testing;
        return false;
    }
    graph::CommandRing& ring = *graph->commandRing();
    // The engine answers every command it runs with one response. While the two rings
    // together hold less than one ring's room, no answer can be lost to a full response
    // ring. (Commands are counted first: the engine moves entries from them to the
    // responses, so this order can only overestimate.)
    if (graph->responseRing()) {
        const uint64_t queued = ring.pending();
        const uint64_t answered = graph->responseRing()->pending();
        if (queued + answered >= graph::CommandRing::size - 1) drainResponses();
    }
    if (ring.push(command)) return true;
    // The ring is full (a large batch): take the engine's answers so far, let the engine
    // run everything that waits while it is paused, then post.
    drainResponses();
    graph::beginGraphEdit(*graph);
    graph->drainCommandQueue();
    graph::endGraphEdit(*graph);
    drainResponses();
    if (ring.push(command)) return true;
    graph::message_log::error("the engine's command ring stays full; an edit was not applied");
    return false;
}

void PatchModel::rebuildGuiEdges() {
    edges.clear();
    if (!graph) return;
    const graph::ConnectionMap& outgoing = graph->outgoing();
    for (uint32_t source = 1; source < graph->nextNodeId() && source < graph->maxNodes(); ++source) {
        outgoing.forEach(uint16_t(source), [&](uint8_t port, const graph::Connection& to) {
            edges.push_back({uint16_t(source), to.node, port, to.port});
        });
    }
}

bool PatchModel::isShown(const GUINode& gui_node) const {
    return gui_node.subpatch_id == container && (!gui_node.hidden || settings.show_hidden_nodes);
}

void PatchModel::drainResponses() { drainEngineResponses(wholeGUI(*this)); }

}  // namespace gui

/*
 * Runs the steps around making saved plugin nodes again. While a LoadScope is open, prepare is to
 * be called for a record right before that node's init, and the end of the outermost scope throws
 * away what no init picked up. prepare leaves its result where the type's init looks for it, so
 * the two calls must stay paired. Later, loadedValuesTaken tells when the plugins have caught up
 * with their records.
 */
#include "graph/nodes/plugin/saved_plugin_nodes.h"

#include <cstring>
#include <new>

#include "base/shared_text.h"
#include "graph/core/graph.h"
#include "graph/nodes/plugin/clap_node.h"
#include "graph/nodes/plugin/plugin_node.h"
#include "graph/nodes/plugin/plugin_placeholder.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "json/fields.h"
#include "json/reader.h"

namespace graph::nodes::saved_plugin_nodes {

namespace {

size_t open_scopes = 0;

// The record of a copied placeholder read again from its kept text; the handle stays.
void readAgain(NodeData& data) {
    const NodeDataDesc& desc = nodeDataDesc(data.tag);
    if (!desc.keeps_verbatim || desc.verbatim_offset + sizeof(uint32_t) > desc.size) return;
    uint32_t handle = 0;
    std::memcpy(&handle, data.payload.data() + desc.verbatim_offset, sizeof handle);
    if (!verbatim_records::exists(handle) || verbatim_records::fresh(handle)) return;  // fresh: read just now
    // Parsed into a separate record, so a failed read or a lack of memory leaves `data` as it was.
    NodeData again = defaultNodeData(data.tag);
    try {
        const shared_text::DocumentScope shared(verbatim_records::document(handle));  // long texts not copied
        json::Reader reader(verbatim_records::text(handle));
        if (!json::readRecord(reader, nodeDataFields(data.tag), again.payload.data())) return;
    } catch (const std::bad_alloc&) {
        return;
    }
    // Written back because `again` started from the defaults; without it the copy would lose its
    // link to the kept text.
    std::memcpy(again.payload.data() + desc.verbatim_offset, &handle, sizeof handle);
    data = again;
}

}  // namespace

bool isPluginNode(NodeType type) {
    return type == NodeType::PluginNode || type == NodeType::CLAPNode || type == NodeType::VST3Node;
}

LoadScope::LoadScope() { ++open_scopes; }

LoadScope::~LoadScope() {
    // Scopes can nest; the end of an inner one must not drop what the outer one still needs.
    if (--open_scopes != 0) return;
    plugin_placeholder::clearPending();
    clap_node::dropReadStateTexts();
    vst3_node::dropReadStateTexts();
}

void prepare(NodeData& data, uint16_t saved_id, std::span<const serialization::SerializedConnection> cables) {
    if (!isPluginNode(data.tag)) return;
    // Comes first, because the saved plugin record used below is the one it may replace.
    readAgain(data);
    const plugin_placeholder::Ports ports = plugin_placeholder::portsFor(saved_id, cables);
    switch (data.tag) {
        case NodeType::PluginNode: (void)plugin_node::prepareSavedNode(data.record<plugin_node::Saved>(), ports); break;
        case NodeType::CLAPNode: (void)clap_node::prepareSavedNode(data.record<clap_node::Saved>(), ports); break;
        case NodeType::VST3Node: (void)vst3_node::prepareSavedNode(data.record<vst3_node::Saved>(), ports); break;
        default: break;
    }
}

bool loadedValuesTaken(const Graph& graph) {
    for (uint32_t id = 1; id < graph.nextNodeId(); ++id) {
        const Node* node = graph.findNode(uint16_t(id));
        if (!node || !node->state) continue;
        if (node->nodeType() == NodeType::CLAPNode && !clap_node::loadedValuesTaken(*node)) return false;
        if (node->nodeType() == NodeType::VST3Node && !vst3_node::loadedValuesTaken(*node)) return false;
    }
    return true;
}

}  // namespace graph::nodes::saved_plugin_nodes

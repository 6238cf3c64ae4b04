#pragma once
// Saved plugin nodes (Plugin, CLAP, VST3) made again by a project open, a subpatch load or
// a paste: each is pointed at its plugin by the id its record holds, or, when the plugin
// cannot be had, made a placeholder that keeps its cables and writes its record back as
// it was read (plugin_placeholder.h). Main thread.
#include <cstdint>
#include <span>
#include <string_view>

#include "graph/registry/node_type.h"
#include "graph/saved/node_data.h"
#include "graph/saved/serialization.h"
#include "graph/saved/verbatim_records.h"

namespace graph {
class Graph;
}

namespace graph::nodes::saved_plugin_nodes {

bool isPluginNode(NodeType type);

// The keys under which CLAP and VST3 node records keep their plugins' states (base64
// texts).
inline constexpr std::string_view vst3_state_key = "vst3_state";
inline constexpr std::string_view vst3_ctrl_state_key = "vst3_ctrl_state";
inline constexpr std::string_view clap_state_key = "clap_state";
inline constexpr std::string_view state_keys[] = {vst3_state_key, vst3_ctrl_state_key, clap_state_key};

// Open while a project or subpatch is read and its nodes made: plugin records keep their
// text as read. When the outermost one ends, the plugin state texts read that no node
// took are let go, and so are the kept records no placeholder holds.
class LoadScope {
public:
    LoadScope();
    ~LoadScope();
    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;

private:
    verbatim_records::ReadScope verbatim_;
};

// Right before the saved node `saved_id` with record `data` is made (`cables` are the
// saved cables among the nodes being made): sets the plugin index its type's init reads,
// or prepares a placeholder with the ports those cables use. A record copied from a
// placeholder is first read again from its kept text, so a node whose plugin is back gets
// all of it. Nothing for other node types.
void prepare(NodeData& data, uint16_t saved_id, std::span<const serialization::SerializedConnection> cables);

// True once every CLAP and VST3 node of `graph` has given its plugin the values its record
// brought (a block has processed them), so the states the plugins give no longer change
// for that reason. A node that never processes counts as done.
bool loadedValuesTaken(const Graph& graph);

}  // namespace graph::nodes::saved_plugin_nodes

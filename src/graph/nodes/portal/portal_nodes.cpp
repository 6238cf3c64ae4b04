/*
 * Defines the two portal node types, which share one state layout, one saved field and one builder
 * and differ in their type and their single port. The port is Generic, so it is not tied to audio,
 * control or gate signals. The code here only stores the channel name; a changed name has no
 * effect on links until the portals are refreshed.
 */
#include "graph/nodes/portal/portal_nodes.h"

#include <cstring>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::portal {

namespace {

constexpr PortDef in_ports[] = {inputPort("In", 1.5f, SignalKind::Generic)};
constexpr PortDef out_ports[] = {outputPort("Out", 1.5f, SignalKind::Generic)};

constexpr NodeDef in_definition{
    .name = "Portal In",
    .description = "Sends signals wirelessly to Portal Out nodes on the same channel",
    .flags = node_flags::Portal,
    .ports = in_ports,
    .width = 5,
    .height = 2,
};
constexpr NodeDef out_definition{
    .name = "Portal Out",
    .description = "Receives signals wirelessly from a Portal In node on the same channel",
    .flags = node_flags::Portal,
    .ports = out_ports,
    .width = 5,
    .height = 2,
};

// Both types save their channel name, its first 32 bytes kept (files written before keep
// their padded buffer with a "channel_name_len" key, which reads as the same name);
// restoring it never links by itself (the loader refreshes the portals once its cables
// are made).
constexpr json::FieldDesc channelNameField() {
    json::FieldDesc field = JSON_STRING(Data, channel_name, channel_name_len);
    field.count = Data::max_name_length;
    return field.paddedFormToo();
}
constexpr json::FieldDesc data_fields[] = {channelNameField()};

// Shared builder: `ports` must be the array that belongs to `type`. A failed port or state
// allocation returns its error and no node.
Result<Node> initPortal(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type,
                        std::span<const PortDef> ports) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    // The audio pass still has a function to call, though a portal computes nothing itself.
    node.process = processNothing;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

}  // namespace

Result<Node> initPortalIn(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initPortal(id, arena, pool, NodeType::PortalIn, in_ports);
}

Result<Node> initPortalOut(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initPortal(id, arena, pool, NodeType::PortalOut, out_ports);
}

// `name` must not view this node's own buffer, which is cleared before the copy.
void setChannelName(Node& node, std::string_view name) {
    Data& data = node.data<Data>();
    const size_t length = name.size() < Data::max_name_length ? name.size() : Data::max_name_length;
    // Clearing the whole buffer leaves no tail of a longer name: "drums" set over "percussion"
    // leaves five letters followed by zeros.
    std::memset(data.channel_name, 0, sizeof data.channel_name);
    std::memcpy(data.channel_name, name.data(), length);
    data.channel_name_len = length;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::PortalIn, in_definition, initPortalIn);
    tables.add(NodeType::PortalOut, out_definition, initPortalOut);
    // Both types register the same fields, so a channel name is saved and restored alike on either
    // end.
    registerNodeData<Data>(tables, NodeType::PortalIn, data_fields);
    registerNodeData<Data>(tables, NodeType::PortalOut, data_fields);
}

}  // namespace graph::nodes::portal

#include "graph/core/generic_port_manager.h"

#include <algorithm>

#include "graph/core/graph.h"
#include "graph/registry/node_tables.h"

namespace graph::generic_port_manager {

SignalKind resolvedKind(uint16_t node_type, bool is_output, uint8_t port, SignalKind kind) {
    if (node_type >= node_type_count) return kind;
    const ResolvedTypeFn rule = nodeTables().resolved_type[node_type];
    const SignalKind result = rule ? rule(is_output, port, kind) : kind;
    return kindFromByte(kindByte(result));
}

namespace {

// Only ports that take a kind (declared generic, or any-ports that keep the kind they
// are given) take part in resolution: a node's other ports (a modulation input, say)
// never decide what its generic ports carry, and a cable is followed only when it joins
// two such ports.
bool genericPort(const Graph& graph, uint16_t node, bool output, uint8_t port) {
    const Node* n = graph.findNode(node);
    if (!n) return false;
    const std::span<Port> ports = output ? n->outputs : n->inputs;
    return port < ports.size() && ports[port].takesKind();
}

}  // namespace

std::optional<SignalKind> GenericPortManager::findConcreteType(Graph& graph, uint16_t start) {
    Graph::WorkItem* stack = graph.workStack();
    const size_t capacity = graph.workStackCapacity();
    uint8_t* visited = graph.visitedFlags();
    size_t top = 0;
    stack[top++] = {start, 0};
    while (top > 0) {
        const uint16_t id = stack[--top].node;
        const Node* node = graph.findNode(id);
        if (!node) continue;
        for (const Port& port : node->inputs) {
            if (port.takesKind() && port.signalKind() != SignalKind::Generic) return port.signalKind();
        }
        for (const Port& port : node->outputs) {
            if (port.takesKind() && port.signalKind() != SignalKind::Generic) return port.signalKind();
        }
        if (visited[id]) continue;
        visited[id] = 1;
        // Depth-first: sources in map order, then targets; pushed in reverse so they
        // are taken in order.
        const size_t mark = top;
        graph.incoming().forEach(id, [&](uint8_t port, Connection c) {
            if (!node->inputs[port].takesKind() || !genericPort(graph, c.node, true, c.port)) return;
            if (top < capacity) stack[top++] = {c.node, 0};
        });
        graph.outgoing().forEach(id, [&](uint8_t port, Connection c) {
            if (!node->outputs[port].takesKind() || !genericPort(graph, c.node, false, c.port)) return;
            if (top < capacity) stack[top++] = {c.node, 0};
        });
        std::reverse(stack + mark, stack + top);
    }
    return std::nullopt;
}

Status GenericPortManager::propagateType(Graph& graph, uint16_t start, SignalKind kind) {
    Graph::WorkItem* stack = graph.workStack();
    const size_t capacity = graph.workStackCapacity();
    uint8_t* visited = graph.visitedFlags();
    SignalDataPool& pool = graph.pool();
    size_t top = 0;
    stack[top++] = {start, kindByte(kind)};
    while (top > 0) {
        const Graph::WorkItem item = stack[--top];
        Node* node = graph.findNode(item.node);
        if (!node || visited[item.node]) continue;
        visited[item.node] = 1;
        const SignalKind k = kindFromByte(item.kind);
        bool changed = false;
        for (size_t p = 0; p < node->inputs.size(); ++p) {
            Port& port = node->inputs[p];
            if (port.signalKind() != SignalKind::Generic) continue;
            port.storeKind(kindByte(resolvedKind(node->type, false, uint8_t(p), k)));
            changed = true;
        }
        for (size_t p = 0; p < node->outputs.size(); ++p) {
            Port& port = node->outputs[p];
            if (port.signalKind() == SignalKind::Generic) {
                port.storeKind(kindByte(resolvedKind(node->type, true, uint8_t(p), k)));
                changed = true;
                if (port.signalKind() == SignalKind::Generic) continue;
            }
            // A portal's output reads its channel's buffer, given by the portal manager.
            if (node->nodeType() == NodeType::PortalOut) continue;
            if (port.buffer_index == 0) {
                auto index = pool.allocateBuffer(port.kind);
                if (!index) return std::unexpected(index.error());
                port.storeBufferIndex(*index);
                graph.outgoing().forEachOnPort(item.node, uint8_t(p), [&](Connection c) {
                    if (Node* target = graph.findNode(c.node); target && c.port < target->inputs.size()) {
                        target->inputs[c.port].storeBufferIndex(*index);
                    }
                });
            }
        }
        if (changed) node->markPortsChanged();

        const size_t mark = top;
        graph.incoming().forEach(item.node, [&](uint8_t port, Connection c) {
            if (!node->inputs[port].takesKind() || !genericPort(graph, c.node, true, c.port)) return;
            const SignalKind own = node->inputs[port].signalKind();
            if (top < capacity) stack[top++] = {c.node, kindByte(own != SignalKind::Generic ? own : k)};
        });
        graph.outgoing().forEach(item.node, [&](uint8_t port, Connection c) {
            if (!node->outputs[port].takesKind() || !genericPort(graph, c.node, false, c.port)) return;
            const SignalKind own = node->outputs[port].signalKind();
            if (top < capacity) stack[top++] = {c.node, kindByte(own != SignalKind::Generic ? own : k)};
        });
        std::reverse(stack + mark, stack + top);
    }
    return {};
}

}  // namespace graph::generic_port_manager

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

namespace {

// The kind a port of `node` has once a walk has reached the node with kind `reached`
// (Generic when the walk has not reached it): a port that is still generic takes the
// node's resolved kind, any other keeps its own.
SignalKind kindAfter(const Node& node, bool output, uint8_t port, SignalKind reached) {
    const Port& p = output ? node.outputs[port] : node.inputs[port];
    if (p.signalKind() != SignalKind::Generic || reached == SignalKind::Generic) return p.signalKind();
    return resolvedKind(node.type, output, port, reached);
}

bool fits(SignalKind from, SignalKind to) {
    if (from == SignalKind::Generic || to == SignalKind::Generic) return true;
    return from == to || listForm(from) == to;
}

}  // namespace

bool GenericPortManager::propagationFits(Graph& graph, uint16_t start, SignalKind kind) {
    // The same walk as propagateType, in the same order, writing nothing: each node's
    // visited flag holds the kind the walk reached it with (plus one), from which the
    // kinds its ports would take follow.
    Graph::WorkItem* stack = graph.workStack();
    const size_t capacity = graph.workStackCapacity();
    uint8_t* visited = graph.visitedFlags();
    const auto reachedKind = [&](uint16_t id) {
        return visited[id] ? kindFromByte(uint8_t(visited[id] - 1)) : SignalKind::Generic;
    };
    size_t top = 0;
    stack[top++] = {start, kindByte(kind)};
    while (top > 0) {
        const Graph::WorkItem item = stack[--top];
        const Node* node = graph.findNode(item.node);
        if (!node || visited[item.node]) continue;
        visited[item.node] = uint8_t(item.kind + 1);
        const SignalKind k = kindFromByte(item.kind);
        const size_t mark = top;
        graph.incoming().forEach(item.node, [&](uint8_t port, Connection c) {
            if (!node->inputs[port].takesKind() || !genericPort(graph, c.node, true, c.port)) return;
            const SignalKind own = kindAfter(*node, false, port, k);
            if (top < capacity) stack[top++] = {c.node, kindByte(own != SignalKind::Generic ? own : k)};
        });
        graph.outgoing().forEach(item.node, [&](uint8_t port, Connection c) {
            if (!node->outputs[port].takesKind() || !genericPort(graph, c.node, false, c.port)) return;
            const SignalKind own = kindAfter(*node, true, port, k);
            if (top < capacity) stack[top++] = {c.node, kindByte(own != SignalKind::Generic ? own : k)};
        });
        std::reverse(stack + mark, stack + top);
    }
    // Every cable with an end the walk reached, with the kinds both ends would have.
    bool all_fit = true;
    const uint16_t end = graph.nextNodeId();
    for (uint16_t id = 1; id < end && all_fit; ++id) {
        const Node* node = graph.findNode(id);
        if (!node || !visited[id]) continue;
        graph.incoming().forEach(id, [&](uint8_t port, Connection c) {
            const Node* source = graph.findNode(c.node);
            if (!source || port >= node->inputs.size() || c.port >= source->outputs.size()) return;
            const SignalKind to = kindAfter(*node, false, port, reachedKind(id));
            const SignalKind from = kindAfter(*source, true, c.port, reachedKind(c.node));
            all_fit &= fits(from, to);
        });
        graph.outgoing().forEach(id, [&](uint8_t port, Connection c) {
            const Node* target = graph.findNode(c.node);
            if (!target || port >= node->outputs.size() || c.port >= target->inputs.size()) return;
            const SignalKind from = kindAfter(*node, true, port, reachedKind(id));
            const SignalKind to = kindAfter(*target, false, c.port, reachedKind(c.node));
            all_fit &= fits(from, to);
        });
    }
    return all_fit;
}

}  // namespace graph::generic_port_manager

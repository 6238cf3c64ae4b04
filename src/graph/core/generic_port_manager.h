#pragma once
// Generic ports take the concrete kind of the part of the patch they are cabled to.
// Both operations walk the component through the Graph's connection maps, using its
// visited flags (the caller clears them first) and its work stack; they allocate
// nothing but pool buffers.
#include <optional>

#include "base/error.h"
#include "graph/core/signal_kind.h"

namespace graph {
class Graph;
}

namespace graph::generic_port_manager {

struct GenericPortManager {
    // The first concrete kind found from `node`: its own inputs, then outputs, then
    // depth-first through its sources and its targets.
    static std::optional<SignalKind> findConcreteType(Graph& graph, uint16_t node);
    // Spreads `kind` through every generic port of the component, giving outputs that
    // become concrete their buffers. OutOfBuffers when the pool runs out.
    static Status propagateType(Graph& graph, uint16_t node, SignalKind kind);
    // Whether every cable of the component still joins kinds that fit once `kind` has
    // spread from `node` as propagateType would spread it; changes nothing. A cable made
    // while both its ends were generic can be retyped by a later one into a pair no cable
    // may join (a list into an input that takes its base form).
    static bool propagationFits(Graph& graph, uint16_t node, SignalKind kind);
};

// The kind a generic port of `node_type` takes when `kind` reaches it.
SignalKind resolvedKind(uint16_t node_type, bool is_output, uint8_t port, SignalKind kind);

}  // namespace graph::generic_port_manager

namespace graph {
using generic_port_manager::GenericPortManager;
}

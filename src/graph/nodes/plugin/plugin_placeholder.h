#pragma once
// What the three plugin node types (Plugin, CLAP, VST3) make of a saved node whose plugin
// cannot be had: a placeholder. It keeps the ports its saved cables use, so every cable
// comes back; its outputs carry silence; its face says "missing" and names the plugin;
// and it writes its record back exactly as it was read (graph/saved/verbatim_records.h).
// Opened again with the plugin present, the node is the real one with everything the
// record holds. Main thread, except silenceOutputs.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "graph/core/node.h"
#include "graph/registry/node_type.h"
#include "graph/saved/serialization.h"

namespace allocators {
class MemorySource;
}
namespace graph::pools {
class SignalDataPool;
}

namespace graph::nodes::plugin_placeholder {

inline constexpr size_t max_ports = 64;

struct Ports {
    uint8_t input_count = 0;
    uint8_t output_count = 0;
    SignalKind inputs[max_ports] = {};
    SignalKind outputs[max_ports] = {};
};

// The ports a placeholder for the saved node `saved_id` needs: each port index its saved
// cables use, with the kind saved for it (Audio where none is known or the kind is one
// the pool cannot serve).
Ports portsFor(uint16_t saved_id, std::span<const serialization::SerializedConnection> cables);

// What the next init of a plugin node of `type` builds instead of the real node.
struct Pending {
    NodeType type = NodeType::Empty;
    Ports ports;
    uint32_t verbatim = 0;  // the record's kept text, held by the placeholder
};

// The next node of `type` made is a placeholder (the type's init takes it); a warning
// "<what> '<id>' not found, keeping the node as a placeholder" is logged.
void prepare(NodeType type, const Ports& ports, uint32_t verbatim, std::string_view what, std::string_view id);
// The placeholder waiting for an init of `type`, taken once.
std::optional<Pending> take(NodeType type);

// The node record of the placeholder `pending` in slot `id`: its type, pool and the ports
// it lists (none generic, all unconnected); its record's kept text is held from now on
// (the type's deinit lets it go). The caller adds its state and hooks.
Result<Node> makeNode(const Pending& pending, uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);

// Writes silence into every connected output for this block. Audio thread.
void silenceOutputs(Node& node);

}  // namespace graph::nodes::plugin_placeholder

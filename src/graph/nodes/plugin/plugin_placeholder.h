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
#include <string>
#include <string_view>

#include "graph/core/node.h"
#include "graph/plugins/bundle_error.h"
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
    bool fallback = false;  // only for a plugin that is listed but cannot be made
};

// The next node of `type` made is a placeholder (the type's init takes it); a warning
// "<what> '<id>' is not installed, keeping the node as a placeholder" is logged.
void prepare(NodeType type, const Ports& ports, uint32_t verbatim, std::string_view what, std::string_view id);
// The next node of `type` is made for its plugin, but becomes this placeholder when its
// plugin cannot be made (the type's init tells why with `keepingBecause`).
void prepareFallback(NodeType type, const Ports& ports, uint32_t verbatim);
// The placeholder waiting for an init of `type`, taken once; a fallback only when
// `fallbacks_too`.
std::optional<Pending> take(NodeType type, bool fallbacks_too = false);
// Forgets a placeholder no init took (a load that ended before its node was made).
void clearPending();
// Makes it wait again for the next init of its type.
void putBack(const Pending& taken);
// Runs `make` (a type's init proper, given the placeholder waiting for `type`, taken as
// `take` takes it); when that fails the placeholder is put back, as a node short of arena
// is made again in a larger one and must find its placeholder there.
template <typename Make>
Result<Node> withPending(NodeType type, bool fallbacks_too, Make&& make) {
    const std::optional<Pending> pending = take(type, fallbacks_too);
    Result<Node> made = make(pending);
    if (!made && pending) putBack(*pending);
    return made;
}
// The warning "<what> '<name>' <cause>, keeping the node as a placeholder", where
// `cause` is "is not installed" or "could not be loaded: <reason>".
void keepingBecause(std::string_view what, std::string_view name, std::string_view cause);

// Why the plugin of a CLAP or VST3 node whose library is `library` could not be opened
// (`error`), as `keepingBecause` takes it: "is not installed" when no file is there, else
// "could not be loaded: <reason>".
std::string loadFailureCause(std::string_view library, BundleError error);

// The node record of the placeholder `pending` in slot `id`: its type, pool and the ports
// it lists (none generic, all unconnected); its record's kept text is held from now on
// (the type's deinit lets it go). The caller adds its state and hooks.
Result<Node> makeNode(const Pending& pending, uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);

// Writes silence into every connected output for this block. Audio thread.
void silenceOutputs(Node& node);

}  // namespace graph::nodes::plugin_placeholder

/*
 * Stands in for saved nodes whose plugin cannot be had. The load side works out the ports from the
 * saved cables and leaves one waiting request in `pending`; the init of the same node type takes
 * it and builds the node with makeNode. There is a single slot, so a request must reach its init
 * before the next one is prepared, as a later request overwrites an earlier one. The audio side
 * uses silenceOutputs, which works on the node's ports and pool and does not touch the slot.
 */
#include "graph/nodes/plugin/plugin_placeholder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <iterator>
#include <utility>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/saved/verbatim_records.h"
#include "graph/services/message_log.h"

namespace graph::nodes::plugin_placeholder {

namespace {
// Main thread only, like the making of every plugin node.
std::optional<Pending> pending;
}  // namespace

// Counts grow to the highest port index used plus one, so a lone cable on port 2 gives three
// ports, with 0 and 1 as Audio fillers. When several cables name the same port, the last usable
// kind wins. A cable from the node to itself counts on both sides.
Ports portsFor(uint16_t saved_id, std::span<const serialization::SerializedConnection> cables) {
    Ports ports;
    std::fill(std::begin(ports.inputs), std::end(ports.inputs), SignalKind::Audio);
    std::fill(std::begin(ports.outputs), std::end(ports.outputs), SignalKind::Audio);
    const auto use = [](SignalKind* kinds, uint8_t& count, uint8_t port, uint8_t kind) {
        // Indices from max_ports (64) up would write past the kind arrays, so such a cable adds no
        // port.
        if (port >= max_ports) return;
        count = std::max<uint8_t>(count, uint8_t(port + 1));
        // A generic or unknown kind cannot be served by the pool: such a port stays Audio.
        if (kind > uint8_t(SignalKind::Generic) && kind < signal_kind_count) kinds[port] = kindFromByte(kind);
    };
    for (const serialization::SerializedConnection& c : cables) {
        if (c.source_node == saved_id) use(ports.outputs, ports.output_count, c.source_port, c.source_signal_type);
        if (c.target_node == saved_id) use(ports.inputs, ports.input_count, c.target_port, c.target_signal_type);
    }
    return ports;
}

void prepare(NodeType type, const Ports& ports, uint32_t verbatim, std::string_view what, std::string_view id) {
    // Logged here, since this placeholder is certain; prepareFallback stays silent because its
    // plugin may still be made.
    keepingBecause(what, id, "is not installed");
    pending = Pending{type, ports, verbatim, false};
}

void prepareFallback(NodeType type, const Ports& ports, uint32_t verbatim) {
    pending = Pending{type, ports, verbatim, true};
}

std::optional<Pending> take(NodeType type, bool fallbacks_too) {
    // A request that does not match stays in the slot; a match empties it, so one request cannot
    // make two nodes.
    if (!pending || pending->type != type || (pending->fallback && !fallbacks_too)) return std::nullopt;
    return std::exchange(pending, std::nullopt);
}

void clearPending() { pending.reset(); }

void putBack(const Pending& taken) { pending = taken; }

void keepingBecause(std::string_view what, std::string_view name, std::string_view cause) {
    message_log::warning("{} '{}' {}, keeping the node as a placeholder", what, name, cause);
}

std::string loadFailureCause(std::string_view library, BundleError error) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone counts as present
    // and gets the second message. A lookup that errors reads as not installed.
    const auto status = std::filesystem::symlink_status(std::filesystem::path(library), ec);
    if (ec || !std::filesystem::exists(status)) return "is not installed";
    if (!std::filesystem::is_regular_file(std::filesystem::status(std::filesystem::path(library), ec)))
        return "could not be loaded: its library is not a regular file";
    std::string_view reason;
    switch (error) {
        case BundleError::TooManyPlugins: reason = "the catalogue is full"; break;
        case BundleError::TooManyBundles: reason = "too many plugin files are open"; break;
        case BundleError::NameTooLong: reason = "its path is too long"; break;
        case BundleError::FileNotFound:
        case BundleError::MissingEntry: reason = "its library cannot be opened or has no entry point"; break;
        case BundleError::IncompatibleVersion: reason = "it was built for an incompatible version"; break;
        case BundleError::EntryInitFailed: reason = "its entry point failed to start"; break;
        case BundleError::NoFactory: reason = "it has no plugin factory"; break;
        case BundleError::NoPlugins: reason = "it holds no plugin"; break;
        case BundleError::OutOfMemory: reason = "out of memory"; break;
    }
    return "could not be loaded: " + std::string(reason);
}

Result<Node> makeNode(const Pending& pending, uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    node.type = toIndex(pending.type);
    node.id = id;
    node.pool = &pool;
    const Ports& ports = pending.ports;
    auto in = allocatePorts(arena, ports.input_count);
    if (!in) return std::unexpected(in.error());
    auto out = allocatePorts(arena, ports.output_count);
    if (!out) return std::unexpected(out.error());
    node.inputs = *in;
    node.outputs = *out;
    for (size_t i = 0; i < ports.input_count; ++i) node.inputs[i].kind = kindByte(ports.inputs[i]);
    for (size_t i = 0; i < ports.output_count; ++i) {
        node.outputs[i].kind = kindByte(ports.outputs[i]);
        node.outputs[i].is_output = true;
    }
    // Held once both port allocations have succeeded, so an early return leaves no hold behind for
    // a node that was not made.
    verbatim_records::hold(pending.verbatim);
    return node;
}

void silenceOutputs(Node& node) {
    const uint64_t frames = std::min<uint64_t>(blockLength(), max_block_length);
    pools::SignalDataPool& pool = *node.pool;
    for (const Port& port : node.outputs) {
        // Index 0 is skipped like an unconnected port, so nothing is written through it.
        const uint64_t index = port.loadBufferIndex();
        if (port.connection_count == 0 || index == 0) continue;
        switch (port.signalKind()) {
            case SignalKind::Audio: {
                const AudioBuffer buffer = pool.audio(index);
                std::memset(buffer.left, 0, frames * sizeof(float));
                std::memset(buffer.right, 0, frames * sizeof(float));
                break;
            }
            case SignalKind::Control: std::memset(pool.control(index), 0, frames * sizeof(float)); break;
            // Gates take one byte per frame, so the frame count is the byte count here; the other
            // sample buffers multiply by their sample size.
            case SignalKind::Gate: std::memset(pool.gate(index), 0, frames); break;
            case SignalKind::Integer: std::memset(pool.integer(index), 0, frames * sizeof(int16_t)); break;
            case SignalKind::Note: pool.note(index).clear(); break;
            default: break;
        }
    }
}

}  // namespace graph::nodes::plugin_placeholder

#include "graph/nodes/plugin/plugin_placeholder.h"

#include <algorithm>
#include <cstring>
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

Ports portsFor(uint16_t saved_id, std::span<const serialization::SerializedConnection> cables) {
    Ports ports;
    std::fill(std::begin(ports.inputs), std::end(ports.inputs), SignalKind::Audio);
    std::fill(std::begin(ports.outputs), std::end(ports.outputs), SignalKind::Audio);
    const auto use = [](SignalKind* kinds, uint8_t& count, uint8_t port, uint8_t kind) {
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
    message_log::warning("{} '{}' not found, keeping the node as a placeholder", what, id);
    pending = Pending{type, ports, verbatim};
}

std::optional<Pending> take(NodeType type) {
    if (!pending || pending->type != type) return std::nullopt;
    return std::exchange(pending, std::nullopt);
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
    verbatim_records::hold(pending.verbatim);
    return node;
}

void silenceOutputs(Node& node) {
    const uint64_t frames = std::min<uint64_t>(blockLength(), max_block_length);
    pools::SignalDataPool& pool = *node.pool;
    for (const Port& port : node.outputs) {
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
            case SignalKind::Gate: std::memset(pool.gate(index), 0, frames); break;
            case SignalKind::Integer: std::memset(pool.integer(index), 0, frames * sizeof(int16_t)); break;
            case SignalKind::Note: pool.note(index).clear(); break;
            default: break;
        }
    }
}

}  // namespace graph::nodes::plugin_placeholder

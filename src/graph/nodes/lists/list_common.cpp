/*
 * Gives the list nodes guarded access to their ports and the sample work on single outputs. The
 * lookups turn a missing port or cable into null, a fallback or 0, so a process function can test
 * one result and leave early. Buffer 0 is the silent buffer that nodes share, so it may be read
 * but is kept from being written: outputList and clearSingle refuse it, and writableSingle uses 0
 * to mean that there is nothing to write.
 */
#include "graph/nodes/lists/list_common.h"

#include <cstring>

namespace graph::nodes::lists {

const ListBuffer* inputList(const Node& node, size_t port) {
    if (port >= node.inputs.size()) return nullptr;
    const Port& in = node.inputs[port];
    // Buffer 0 is not refused here as it is in outputList, since the list is only read.
    if (in.connection_count == 0 || !isListKind(in.signalKind())) return nullptr;
    return &node.pool->list(in.buffer_index);
}

ListBuffer* outputList(const Node& node, size_t port) {
    if (port >= node.outputs.size()) return nullptr;
    const Port& out = node.outputs[port];
    if (out.connection_count == 0 || out.buffer_index == 0 || !isListKind(out.signalKind())) return nullptr;
    return &node.pool->list(out.buffer_index);
}

// Only frame 0 counts, so a caller holds this value for the whole block and later changes wait for
// the next one.
int32_t firstInteger(const Node& node, size_t port, int32_t fallback) {
    const int16_t* in = integerInput(node, port);
    return in ? in[0] : fallback;
}

// The port's kind is not checked, so `port` must be one declared as an integer input.
const int16_t* integerInput(const Node& node, size_t port) {
    if (port >= node.inputs.size() || node.inputs[port].connection_count == 0) return nullptr;
    return node.pool->integer(node.inputs[port].buffer_index);
}

const uint8_t* gateInput(const Node& node, size_t port) {
    if (port >= node.inputs.size() || node.inputs[port].connection_count == 0) return nullptr;
    return node.pool->gate(node.inputs[port].buffer_index);
}

uint64_t writableSingle(const Node& node, size_t port) {
    if (port >= node.outputs.size()) return 0;
    const Port& out = node.outputs[port];
    const SignalKind kind = out.signalKind();
    // An output with a cable but no buffer of its own passes this test and still returns 0, its
    // buffer_index.
    if (out.connection_count == 0 || !isBaseKind(kind) || kind == SignalKind::Note) return 0;
    return out.buffer_index;
}

void copyFrames(const SignalDataPool& pool, SignalKind kind, uint64_t from, uint64_t to, uint32_t first,
                uint32_t end) {
    // The subtraction is unsigned: first = 8 and end = 4 would give 4294967292 frames.
    if (end <= first) return;
    const size_t frames = end - first;
    switch (kind) {
        case SignalKind::Audio: {
            const AudioBuffer src = pool.audio(from);
            const AudioBuffer dst = pool.audio(to);
            // memmove stays defined when `from` and `to` are the same buffer, which memcpy would
            // not.
            std::memmove(dst.left + first, src.left + first, frames * sizeof(float));
            std::memmove(dst.right + first, src.right + first, frames * sizeof(float));
            return;
        }
        case SignalKind::Control:
            std::memmove(pool.control(to) + first, pool.control(from) + first, frames * sizeof(float));
            return;
        case SignalKind::Gate: std::memmove(pool.gate(to) + first, pool.gate(from) + first, frames); return;
        case SignalKind::Integer:
            std::memmove(pool.integer(to) + first, pool.integer(from) + first, frames * sizeof(int16_t));
            return;
        default: return;
    }
}

// Unlike writableSingle, this does not ask for a cable, so an unconnected output with its own
// buffer is cleared too.
void clearSingle(const Node& node, size_t port) {
    if (port >= node.outputs.size()) return;
    const Port& out = node.outputs[port];
    if (out.buffer_index == 0) return;  // the shared silent buffer stays as it is
    const SignalDataPool& pool = *node.pool;
    const size_t frames = pool.blockLength();
    switch (out.signalKind()) {
        case SignalKind::Audio: {
            const AudioBuffer dst = pool.audio(out.buffer_index);
            std::memset(dst.left, 0, frames * sizeof(float));
            std::memset(dst.right, 0, frames * sizeof(float));
            return;
        }
        case SignalKind::Control: std::memset(pool.control(out.buffer_index), 0, frames * sizeof(float)); return;
        case SignalKind::Gate: std::memset(pool.gate(out.buffer_index), 0, frames); return;
        case SignalKind::Integer: std::memset(pool.integer(out.buffer_index), 0, frames * sizeof(int16_t)); return;
        // Note and list outputs are left untouched.
        default: return;
    }
}

}  // namespace graph::nodes::lists

/*
 * Folds the elements of a list into one buffer of the same kind. process first settles the cases
 * with nothing to add, then walks the list's segments, the stretches of frames over which one row
 * of element buffers holds, and sumSegment mixes that row into the output for just those frames.
 * Each segment clears and writes only its own range, so a list whose elements change inside a
 * block is summed correctly on both sides of the change.
 */
#include "graph/nodes/lists/sum.h"

#include <algorithm>
#include <cstring>

#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::lists::sum {

namespace {

constexpr PortDef ports[] = {
    inputPort("", 1.0f, SignalKind::Generic),
    outputPort("", 1.0f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Sum",
    .description = "Sums all channels of a list into a single output",
    .flags = node_flags::List,
    .ports = ports,
    .width = 2,
    .height = 1,
};

// Adds `src` into `dst` over [first, end): the elements in element order, from 0.
void addInto(float* dst, const float* src, uint32_t first, uint32_t end) {
    for (uint32_t f = first; f < end; ++f) dst[f] += src[f];
}

void sumSegment(const SignalDataPool& pool, SignalKind base, const ListBuffer::Row& row, uint8_t count,
                uint64_t out, uint32_t first, uint32_t end) {
    const size_t frames = end - first;
    switch (base) {
        case SignalKind::Audio: {
            const AudioBuffer dst = pool.audio(out);
            // addInto accumulates, so the range has to be cleared first or the old contents of the
            // output would be added in.
            std::fill_n(dst.left + first, frames, 0.0f);
            std::fill_n(dst.right + first, frames, 0.0f);
            for (uint8_t k = 0; k < count; ++k) {
                const AudioBuffer src = pool.audio(row.elements[k]);
                addInto(dst.left, src.left, first, end);
                addInto(dst.right, src.right, first, end);
            }
            return;
        }
        case SignalKind::Control: {
            float* dst = pool.control(out);
            std::fill_n(dst + first, frames, 0.0f);
            for (uint8_t k = 0; k < count; ++k) addInto(dst, pool.control(row.elements[k]), first, end);
            return;
        }
        case SignalKind::Gate: {
            uint8_t* dst = pool.gate(out);
            std::fill_n(dst + first, frames, uint8_t(0));
            for (uint8_t k = 0; k < count; ++k) {
                const uint8_t* src = pool.gate(row.elements[k]);
                // Only bit 0 of a gate counts, so the other bits are masked off before the OR; one
                // high element makes the frame high.
                for (uint32_t f = first; f < end; ++f) dst[f] |= src[f] & 1;
            }
            return;
        }
        case SignalKind::Integer: {
            // Each addition saturates before the next, in element order.
            int16_t* dst = pool.integer(out);
            // Frames form the outer loop because the running total must be clamped per frame. The
            // order matters: 32767, 10, -20 stays at 32767 after the second element and ends at
            // 32747, while clamping only the final total would give 32757.
            for (uint32_t f = first; f < end; ++f) {
                int32_t total = 0;
                for (uint8_t k = 0; k < count; ++k) {
                    total = std::clamp<int32_t>(total + pool.integer(row.elements[k])[f], INT16_MIN, INT16_MAX);
                }
                dst[f] = int16_t(total);
            }
            return;
        }
        default: return;  // note lists are not summed
    }
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStatelessNode(NodeType::ListSum, ports, process, id, arena, pool);
}

void process(Node& node) {
    const Port& out = node.outputs[0];
    if (out.connection_count == 0 || out.buffer_index == 0) return;
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const Port& in = node.inputs[0];
    const auto base = baseForm(in.signalKind());
    // An uncabled input, or a kind without a base form, gives a count of 0 without looking up a
    // list, and so ends in the silent branch below.
    const uint8_t count = in.connection_count > 0 && base ? pool.list(in.buffer_index).elementCount() : 0;
    // Nothing to sum: silence, not the previous block.
    if (count == 0 || base != out.signalKind()) {
        clearSingle(node, 0);
        return;
    }
    pool.list(in.buffer_index).forEachSegment(uint32_t(frames), [&](const ListBuffer::Row& row, uint32_t first, uint32_t end) {
        // base has a value here, since count is nonzero only if it does, and it equals the
        // output's kind. That lets sumSegment use one kind to reach both the source and the
        // destination buffers.
        sumSegment(pool, *base, row, count, out.buffer_index, first, end);
    });
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::ListSum, definition, init); }

}  // namespace graph::nodes::lists::sum

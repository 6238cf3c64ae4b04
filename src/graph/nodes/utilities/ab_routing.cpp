/*
 * Routes blocks between one path and two by first turning the selector into one byte per frame,
 * then copying samples by those bytes. processSplit and processMerge are the per-block entries:
 * they check kind, buffers and cables, fill a selection array on the stack through selectFrames,
 * and hand it to split or merge. Only toggle selection carries anything from block to block, in
 * the SwitchData record that initNode allocates. Buffer index 0 is the shared silent buffer, which
 * may be read as an input but must not be written.
 */
#include "graph/nodes/utilities/ab_routing.h"

#include <algorithm>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::utilities::ab_routing {

// Saved as {"state": true or false}.
const json::FieldDesc switch_data_fields[1] = {JSON_FIELD(SwitchData, state)};

namespace {

template <typename T>
void mergeFrames(const T* a, const T* b, T* out, const uint8_t* sel, uint64_t frames) {
    // With sel 0, 1, 1, a = 1, 2, 3 and b = 7, 8, 9 this gives 1, 8, 9. Each frame is read before
    // it is written, so out may be the same buffer as a or b.
    for (uint64_t f = 0; f < frames; ++f) out[f] = sel[f] ? b[f] : a[f];
}

template <typename T>
void splitFrames(const T* in, T* a, T* b, const uint8_t* sel, uint64_t frames) {
    // `a` must not be the same buffer as `in`: a selected frame zeroes a[f] before in[f] is read
    // for b.
    for (uint64_t f = 0; f < frames; ++f) {
        a[f] = sel[f] ? T(0) : in[f];
        b[f] = sel[f] ? in[f] : T(0);
    }
}

}  // namespace

// From state A with a low Ctrl before it, ctrl 0, 1, 1, 0, 1 gives sel 0, 1, 1, 1, 0. The new
// state already applies to the frame that holds the edge.
void toggleFrames(SwitchData& data, const uint8_t* ctrl, uint8_t* sel, uint64_t frames) {
    uint8_t state = data.state ? 1 : 0;
    uint8_t was_high = data.ctrl_was_high;
    for (uint64_t f = 0; f < frames; ++f) {
        // Only the low bit counts as high, so a byte of 2 is low here; was_high keeps the whole
        // byte and is masked in the same way.
        if ((ctrl[f] & 1) && !(was_high & 1)) state ^= 1;
        was_high = ctrl[f];
        sel[f] = state;
    }
    data.state = state != 0;
    // Carried into the next block, so a Ctrl held high across the boundary does not count as a
    // second edge.
    data.ctrl_was_high = was_high;
}

void gateFrames(const uint8_t* gate, SignalKind kind, uint8_t* sel, uint64_t frames) {
    // `kind` is that of the routed signal, not of the selector. A gate byte of 2 picks B when a
    // control signal is routed, but A when audio is.
    if (kind == SignalKind::Control || kind == SignalKind::Gate) {
        for (uint64_t f = 0; f < frames; ++f) sel[f] = gate[f] != 0;
    } else {
        for (uint64_t f = 0; f < frames; ++f) sel[f] = gate[f] & 1;
    }
}

void merge(SignalDataPool& pool, SignalKind kind, uint64_t a, uint64_t b, uint64_t out, const uint8_t* sel,
           bool integer_per_frame, uint64_t frames) {
    // Also keeps frames - 1 below from wrapping round.
    if (frames == 0) return;
    const bool last = sel[frames - 1] != 0;
    switch (kind) {
        case SignalKind::Audio: {
            const AudioBuffer pa = pool.audio(a), pb = pool.audio(b);
            // Frames of one-channel inputs (silence included) make a one-channel output.
            const bool one = pool.markOneChannel(out, (a == 0 || SignalDataPool::isOneChannel(pa)) &&
                                                          (b == 0 || SignalDataPool::isOneChannel(pb)));
            // Fetched after the marking, because isOneChannel judges from the AudioBuffer itself
            // and an earlier copy might not show the new mark.
            const AudioBuffer po = pool.audio(out);
            mergeFrames(pa.left, pb.left, po.left, sel, frames);
            if (!one) mergeFrames(pa.right, pb.right, po.right, sel, frames);
            return;
        }
        case SignalKind::Control:
            mergeFrames(pool.control(a), pool.control(b), pool.control(out), sel, frames);
            return;
        case SignalKind::Gate:
            mergeFrames(pool.gate(a), pool.gate(b), pool.gate(out), sel, frames);
            return;
        case SignalKind::Integer:
            if (integer_per_frame) {
                mergeFrames(pool.integer(a), pool.integer(b), pool.integer(out), sel, frames);
            } else {
                // The last frame decides for the whole block: sel 0, 0, 1 copies all of b, its
                // first two frames included.
                std::memcpy(pool.integer(out), pool.integer(last ? b : a), frames * sizeof(int16_t));
            }
            return;
        case SignalKind::AudioList:
        case SignalKind::ControlList:
        case SignalKind::GateList:
        case SignalKind::IntegerList:
            // Count, rows and element references; the element buffers are shared.
            pool.list(out) = pool.list(last ? b : a);
            return;
        default:
            return;
    }
}

void split(SignalDataPool& pool, SignalKind kind, uint64_t in, uint64_t a, uint64_t b, const uint8_t* sel,
           bool integer_per_frame, uint64_t frames) {
    if (frames == 0) return;
    const bool last = sel[frames - 1] != 0;
    switch (kind) {
        case SignalKind::Audio: {
            const AudioBuffer pi = pool.audio(in);
            // A one-channel input (silence included) makes both outputs one channel.
            const bool one_in = in == 0 || SignalDataPool::isOneChannel(pi);
            const bool one_a = pool.markOneChannel(a, one_in);  // both are marked, whatever the first gives
            const bool one_b = pool.markOneChannel(b, one_in);
            // splitFrames writes both outputs in one pass, so the right channel can be left out
            // only when both took the mark.
            const bool one = one_a && one_b;
            const AudioBuffer pa = pool.audio(a), pb = pool.audio(b);
            splitFrames(pi.left, pa.left, pb.left, sel, frames);
            // An output that could not take the mark gets the right channel, the same samples.
            if (!one) splitFrames(pi.right, pa.right, pb.right, sel, frames);
            return;
        }
        case SignalKind::Control:
            splitFrames(pool.control(in), pool.control(a), pool.control(b), sel, frames);
            return;
        case SignalKind::Gate:
            splitFrames(pool.gate(in), pool.gate(a), pool.gate(b), sel, frames);
            return;
        case SignalKind::Integer:
            if (integer_per_frame) {
                splitFrames(pool.integer(in), pool.integer(a), pool.integer(b), sel, frames);
            } else {
                // If the last frame selects B, B gets the whole block and A gets zeros, whatever
                // the earlier frames selected.
                std::memcpy(pool.integer(last ? b : a), pool.integer(in), frames * sizeof(int16_t));
                std::memset(pool.integer(last ? a : b), 0, frames * sizeof(int16_t));
            }
            return;
        case SignalKind::AudioList:
        case SignalKind::ControlList:
        case SignalKind::GateList:
        case SignalKind::IntegerList:
            pool.list(last ? b : a) = pool.list(in);
            // Only the count is reset, and it alone makes the list empty; the other fields keep
            // their old contents.
            pool.list(last ? a : b).element_count = 0;
            return;
        default:
            return;
    }
}

void clearOutput(SignalDataPool& pool, SignalKind kind, uint64_t index, uint64_t frames) {
    if (index == 0) return;  // never write the shared silent buffer
    switch (kind) {
        case SignalKind::Audio: {
            const AudioBuffer dst = pool.audio(index);
            // No one-channel mark is set here, so both channels have to be written.
            std::memset(dst.left, 0, frames * sizeof(float));
            std::memset(dst.right, 0, frames * sizeof(float));
            return;
        }
        case SignalKind::Control:
            std::memset(pool.control(index), 0, frames * sizeof(float));
            return;
        case SignalKind::Gate:
            std::memset(pool.gate(index), 0, frames);
            return;
        case SignalKind::Integer:
            std::memset(pool.integer(index), 0, frames * sizeof(int16_t));
            return;
        case SignalKind::AudioList:
        case SignalKind::ControlList:
        case SignalKind::GateList:
        case SignalKind::IntegerList:
            pool.list(index).element_count = 0;
            return;
        default:
            return;
    }
}

Result<Node> initNode(uint16_t id, allocators::MemorySource& arena, SignalDataPool& pool,
                      std::span<const PortDef> ports, NodeType type, ProcessFn process, Selection selection) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    // A gate gets no record, and selectFrames reads one only for toggle. The Selection given here
    // must therefore match the one the process function passes on.
    if (selection == Selection::toggle) {
        auto data = allocateState<SwitchData>(arena);
        if (!data) return std::unexpected(data.error());
        node.state = *data;
    }
    node.process = process;
    // The node keeps a plain pointer, so the pool has to outlive it.
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

namespace {

// The selector comes first in both layouts, and the routed signals start at input 1.
constexpr uint8_t input_selector = 0;

// sel[f] for the block from the selector input. Audio thread.
void selectFrames(Node& node, Selection selection, const uint8_t* selector, SignalKind kind, uint8_t* sel,
                  uint64_t frames) {
    if (selection == Selection::toggle) {
        toggleFrames(node.data<SwitchData>(), selector, sel, frames);
    } else {
        gateFrames(selector, kind, sel, frames);
    }
}

}  // namespace

void processSplit(Node& node, Selection selection) {
    constexpr uint8_t input_in = 1, output_a = 0, output_b = 1;
    SignalDataPool& pool = *node.pool;
    // The selection array below holds max_block_length bytes; the cap keeps a longer block from
    // running past its end.
    const uint64_t frames = std::min(pool.blockLength(), max_block_length);
    // Input 1 decides the kind; the node's generic ports share it.
    const SignalKind kind = node.inputs[1].signalKind();
    if (!routable(kind)) return;
    const Port& in = node.inputs[input_in];
    const Port& selector_port = node.inputs[input_selector];
    const Port& a = node.outputs[output_a];
    const Port& b = node.outputs[output_b];
    if (a.buffer_index == 0 || b.buffer_index == 0) return;  // no buffers of their own yet
    // All four ports must be connected, so a split with only A in use stays silent. The return
    // comes before selectFrames, so a switch keeps its state and last Ctrl level meanwhile and
    // misses edges that arrive in that time.
    if (selector_port.connection_count == 0 || in.connection_count == 0 || a.connection_count == 0 ||
        b.connection_count == 0) {
        clearOutput(pool, kind, a.buffer_index, frames);
        clearOutput(pool, kind, b.buffer_index, frames);
        return;
    }
    uint8_t sel[max_block_length];
    selectFrames(node, selection, pool.gate(selector_port.buffer_index), kind, sel, frames);
    // Integers are not split per frame: the whole block goes where the last frame points.
    split(pool, kind, in.buffer_index, a.buffer_index, b.buffer_index, sel, false, frames);
}

void processMerge(Node& node, Selection selection, bool integer_per_frame) {
    constexpr uint8_t input_a = 1, input_b = 2, output_out = 0;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = std::min(pool.blockLength(), max_block_length);
    // Input 1 decides the kind; the node's generic ports share it.
    const SignalKind kind = node.inputs[1].signalKind();
    if (!routable(kind)) return;
    const Port& a = node.inputs[input_a];
    const Port& b = node.inputs[input_b];
    const Port& out = node.outputs[output_out];
    if (out.buffer_index == 0) return;  // no buffer of its own yet
    // The output's own connection is not tested, and a missing selector does not silence the node,
    // unlike in processSplit. Returning here also leaves a switch's record as it was.
    if (a.connection_count == 0 || b.connection_count == 0) {
        clearOutput(pool, kind, out.buffer_index, frames);
        return;
    }
    // An unconnected selector reads the silent buffer: always low.
    uint8_t sel[max_block_length];
    // With the selector low throughout, a gate passes A, while a switch stays on the path it last
    // chose, which may be B.
    selectFrames(node, selection, pool.gate(node.inputs[input_selector].buffer_index), kind, sel, frames);
    merge(pool, kind, a.buffer_index, b.buffer_index, out.buffer_index, sel, integer_per_frame, frames);
}

}  // namespace graph::nodes::utilities::ab_routing

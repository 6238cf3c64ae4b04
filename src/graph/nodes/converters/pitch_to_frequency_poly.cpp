/*
 * Turns a list of integer pitches into a list of control signals, one control buffer per element.
 * init takes every buffer up front, so process only converts samples and rewrites the output list.
 * That list carries indices, not samples: a reader follows them into buffers this node owns until
 * deinit hands them back to the pool.
 */
#include "graph/nodes/converters/pitch_to_frequency_poly.h"

#include <algorithm>

#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/converters.h"
#include "graph/nodes/converters/pitch_to_frequency.h"
#include "graph/core/pools.h"

namespace graph::nodes::converters::pitch_to_frequency_poly {

namespace {

constexpr PortDef ports[] = {
    inputPort("Pitch", 0.75f, SignalKind::IntegerList),
    outputPort("Freq", 0.75f, SignalKind::ControlList),
};

constexpr NodeDef definition{
    .name = "Pitch -> Freq Poly",
    .description = "Converts polyphonic MIDI pitch values to normalized frequency controls",
    .flags = node_flags::List | node_flags::Pitch | node_flags::Converter | node_flags::Poly,
    .ports = ports,
    .width = 5,  // wider than the other converters: the whole title fits
    .height = face_height,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto data = allocateState<Pitch2FrequencyPolyData>(arena);
    if (!data) return std::unexpected(data.error());
    // All sixteen or none: a failed creation keeps nothing.
    if (auto taken = pool.allocateBuffers(SignalKind::Control, (*data)->element_buffers); !taken) {
        return std::unexpected(taken.error());
    }
    // Nothing below can fail, so a node that carries deinit owns all its buffers.
    node.state = *data;
    node.process = process;
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Pitch2FrequencyPoly);
    return node;
}

void deinit(Node& node) {
    // Goes through the pool pointer that init stored, so the pool must outlive the node.
    node.pool->freeBuffers(SignalKind::Control, node.data<Pitch2FrequencyPolyData>().element_buffers);
}

void process(Node& node) {
    Pitch2FrequencyPolyData& data = node.data<Pitch2FrequencyPolyData>();
    const SignalDataPool& pool = *node.pool;
    const uint32_t frames = uint32_t(pool.blockLength());
    ListBuffer& out = pool.list(node.outputs[0].buffer_index);
    const Port& in = node.inputs[0];
    const ListBuffer& pitches = pool.list(in.buffer_index);
    // An unconnected input counts as an empty list, whatever its buffer_index names.
    const uint8_t count = in.connection_count > 0 ? pitches.elementCount() : 0;
    if (count == 0) {
        out.element_count = 0;
        return;
    }
    // Each output sample follows the element's source in force at its frame; the
    // output list itself keeps one row.
    pitches.forEachSegment(frames, [&](const ListBuffer::Row& row, uint32_t first, uint32_t end) {
        for (uint8_t k = 0; k < count; ++k) {
            // Only the source is chosen per segment. dst stays the same, so an element that
            // changes source at frame 20 fills frames 0 to 19 from one buffer and carries on at 20
            // from the next.
            const int16_t* src = pool.integer(row.elements[k]);
            float* dst = pool.control(data.element_buffers[k]);
            for (uint32_t f = first; f < end; ++f) dst[f] = pitch_to_frequency::freqOfPitch(src[f]);
        }
    });
    // The indices must fit in 16 bits. Slots from count up are not rewritten; element_count tells
    // readers where to stop.
    for (uint8_t k = 0; k < count; ++k) out.setElement(k, uint16_t(data.element_buffers[k]));
    out.element_count = count;
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::Pitch2FrequencyPoly, definition, init); }

}  // namespace graph::nodes::converters::pitch_to_frequency_poly

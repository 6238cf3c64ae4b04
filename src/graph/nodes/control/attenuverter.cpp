/*
 * Scales a signal, and optionally shifts it, for three node types that share the inner loop in
 * scale. The two mono types go through initMono and processMono and differ in whether an offset is
 * passed; their parameters can be modulated per frame. The poly type applies the same rule to each
 * element of a list, writes into buffers it takes from the pool in initPoly and returns in
 * deinitPoly, and puts their indices in its output list. The kind of the connected signal is
 * looked up on each call, and a kind that does not fit leaves the output as it was.
 */
#include "graph/nodes/control/attenuverter.h"

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::control::attenuverter {

namespace {

// Shared by all three types. The poly type has the same Generic ports, but processPoly accepts
// only the two list kinds on them.
constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Generic),
    outputPort("Out", 1.5f, SignalKind::Generic),
};

// Amount comes before offset, in line with input_amount_mod = 1 and input_offset_mod = 2, to which
// initMono binds them.
constexpr ParamDef attenuverter_params[] = {
    {.key = "amount",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Amt",
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
    {.key = "offset",
     .kind = ParamDefKind::Knob,
     .payload = {.centered = true},
     .placed = true,
     .label = "Offset",
     .rect = ParamRect{2, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
};

constexpr ParamDef attenuator_params[] = {
    {.key = "amount",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
};

// The same keys as in attenuverter_params, since both types save the same record, but without
// mod_input.
constexpr ParamDef poly_params[] = {
    {.key = "amount", .kind = ParamDefKind::Knob, .placed = true, .label = "Amt", .rect = ParamRect{0, 0, 2, 2.5f}},
    {.key = "offset",
     .kind = ParamDefKind::Knob,
     .payload = {.centered = true},
     .placed = true,
     .label = "Offset",
     .rect = ParamRect{2, 0, 2, 2.5f}},
};

constexpr json::FieldDesc attenuverter_fields[] = {
    NODE_PARAM(AttenuverterData, amount),
    NODE_PARAM(AttenuverterData, offset),
};

constexpr json::FieldDesc attenuator_fields[] = {
    NODE_PARAM(AttenuatorData, amount),
};

// One row per type: what it is called and which parameters it has.
struct ScalerRow {
    NodeType type;
    NodeDef definition;
};

// registerNodes picks these rows by position, so their order must not change without changing the
// indices there.
constexpr ScalerRow rows[] = {
    {NodeType::Attenuverter,
     {.name = "Attenuverter", .description = "Scale and offset signal values",
      .flags = node_flags::Control | node_flags::Utility, .ports = ports, .params = attenuverter_params,
      .width = 4, .height = 2.5f}},
    {NodeType::Attenuator,
     {.name = "Attenuator", .description = "Scale a signal by a fixed amount",
      .flags = node_flags::Control | node_flags::Utility, .ports = ports, .params = attenuator_params,
      .width = 2.5f, .height = 2.5f}},
    {NodeType::AttenuverterPoly,
     {.name = "Attenuverter Poly", .description = "Scales and offsets every voice of an audio or control list",
      .flags = node_flags::Control | node_flags::List | node_flags::Utility | node_flags::Poly, .ports = ports,
      .params = poly_params, .width = 4.5f, .height = 2.5f}},
};

// out[f] = offset(f) + amount(f) x in[f]; without an offset only the product. A
// parameter with a cable on its modulation input is read per frame.
void scale(const ModParam& amount, const ModParam* offset, const float* in, float* out, uint64_t frames) {
    // One modulated parameter is enough to send both through the per-frame loop, where at(f) also
    // serves the one without modulation.
    const bool modulated = amount.modulated || (offset && offset->modulated);
    if (!modulated) {
        // Each value is loaded once, so the whole block uses one amount and one offset even if a
        // value changes meanwhile. With amount -2 and offset 0.5 an input of 0.25 gives 0.5 - 0.5
        // = 0.
        const float a = loadRelaxed(amount.value);
        if (offset) {
            const float o = loadRelaxed(offset->value);
            for (uint64_t f = 0; f < frames; ++f) out[f] = o + a * in[f];
        } else {
            for (uint64_t f = 0; f < frames; ++f) out[f] = a * in[f];
        }
        return;
    }
    for (uint64_t f = 0; f < frames; ++f) {
        const float product = amount.at(f) * in[f];
        out[f] = offset ? offset->at(f) + product : product;
    }
}

// Both mono types: the kind of "In" decides; nothing is written before it has one.
void processMono(Node& node, ModParam& amount, ModParam* offset) {
    amount.check(node);
    // A modulated parameter publishes its value at frame 0, once per block, through a relaxed
    // atomic store. Nothing is stored here for one without modulation.
    if (amount.modulated) storeRelaxed(amount.display, amount.at(0));
    if (offset) {
        offset->check(node);
        if (offset->modulated) storeRelaxed(offset->display, offset->at(0));
    }
    const Port& out = node.outputs[0];
    // Index 0 stands for no output buffer. The return comes after the parameter handling above, so
    // the displayed values still move while there is nothing to write.
    if (out.buffer_index == 0) return;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const uint64_t in = node.inputs[input_in].buffer_index;
    switch (node.inputs[input_in].signalKind()) {
        case SignalKind::Audio: {
            // The same scale on both channels: a one-channel input (silence included)
            // gives a one-channel output.
            const bool one =
                pool.markOneChannel(out.buffer_index, in == 0 || SignalDataPool::isOneChannel(pool.audio(in)));
            // The scaling runs for silence too, because an offset makes it audible in the output:
            // zero input with an offset of 0.5 gives 0.5 in every frame, equal on both channels.
            scale(amount, offset, pool.audio(in).left, pool.audio(out.buffer_index).left, frames);
            // Skipped for a one-channel output, whose right side needs no separate calculation.
            if (!one) scale(amount, offset, pool.audio(in).right, pool.audio(out.buffer_index).right, frames);
            return;
        }
        case SignalKind::Control: scale(amount, offset, pool.control(in), pool.control(out.buffer_index), frames); return;
        default: return;
    }
}

// Common creation of the mono types. Data is the state record to allocate and must match what the
// given process function reads from the node, as that access is by type alone.
template <typename Data>
Result<Node> initMono(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type,
                      std::span<const ParamDef> params, ProcessFn process) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->amount, input_amount_mod);
    // Decided at compile time: AttenuatorData has no offset member, so for it this call is dropped
    // instead of failing to compile.
    if constexpr (requires { (*data)->offset; }) bindModInput((*data)->offset, input_offset_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

}  // namespace

Result<Node> initAttenuverter(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initMono<AttenuverterData>(id, arena, pool, NodeType::Attenuverter, attenuverter_params,
                                      processAttenuverter);
}

Result<Node> initAttenuator(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initMono<AttenuatorData>(id, arena, pool, NodeType::Attenuator, attenuator_params, processAttenuator);
}

void processAttenuverter(Node& node) {
    AttenuverterData& data = node.data<AttenuverterData>();
    processMono(node, data.amount, &data.offset);
}

// The null offset selects the product-only branches in scale and skips the offset handling in
// processMono.
void processAttenuator(Node& node) { processMono(node, node.data<AttenuatorData>().amount, nullptr); }

Result<Node> initPoly(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    // No parameter list is passed, so the poly type gets just In and Out and no modulation inputs;
    // its parameters are never bound.
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<AttenuverterPolyState>(arena);
    if (!state) return std::unexpected(state.error());
    // All 32 or none: a failed creation keeps nothing.
    if (auto taken = pool.allocateBuffers(SignalKind::Audio, (*state)->audio_buffers); !taken) {
        return std::unexpected(taken.error());
    }
    if (auto taken = pool.allocateBuffers(SignalKind::Control, (*state)->control_buffers); !taken) {
        // The audio buffers are already taken and no deinit is installed yet, so nobody else would
        // return them to the pool after this failure.
        pool.freeBuffers(SignalKind::Audio, (*state)->audio_buffers);
        return std::unexpected(taken.error());
    }
    node.state = *state;
    node.process = processPoly;
    // From here on the node owns both sets of buffers, and deinitPoly is what gives them back.
    node.deinit = deinitPoly;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::AttenuverterPoly);
    return node;
}

// Returns both sets whichever kind of list was processed, since initPoly takes both up front. It
// needs node.pool and the state to be still valid.
void deinitPoly(Node& node) {
    AttenuverterPolyState& state = node.data<AttenuverterPolyState>();
    node.pool->freeBuffers(SignalKind::Audio, state.audio_buffers);
    node.pool->freeBuffers(SignalKind::Control, state.control_buffers);
}

void processPoly(Node& node) {
    AttenuverterPolyState& state = node.data<AttenuverterPolyState>();
    const Port& in = node.inputs[input_in];
    const Port& out = node.outputs[0];
    // Without a cable the output list keeps what it held.
    if (in.connection_count == 0 || out.buffer_index == 0) return;
    const SignalKind kind = in.signalKind();
    // Any other kind is left alone, as the elements would be indices into neither of the two pools
    // used below.
    if (kind != SignalKind::AudioList && kind != SignalKind::ControlList) return;
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const ListBuffer& list = pool.list(in.buffer_index);
    // The loop uses this count to index the node's own buffers, so it must not exceed voice_count,
    // 16.
    const uint8_t count = list.elementCount();
    // Each element reads the buffer named at frame 0 for the whole block.
    const ListBuffer::Row& row = list.rowAt(0);
    ListBuffer& out_list = pool.list(out.buffer_index);
    const ModParam& amount = state.params.amount;
    const ModParam& offset = state.params.offset;
    // An output list without rows has to be set up before setElement writes into it; one already
    // in use keeps its rows.
    if (out_list.rows_in_use == 0) out_list.reset();
    for (uint8_t k = 0; k < count; ++k) {
        // Only the buffer set of the incoming kind is written; the other set stays reserved, so a
        // change of kind needs no allocation on the audio thread.
        if (kind == SignalKind::AudioList) {
            const AudioBuffer src = pool.audio(row.elements[k]);
            const AudioBuffer dst = pool.audio(state.audio_buffers[k]);
            // Both channels are computed for every element; the one-channel shortcut of
            // processMono is not used here.
            scale(amount, &offset, src.left, dst.left, frames);
            scale(amount, &offset, src.right, dst.right, frames);
            // The output list carries the index of the node's own buffer, not the samples, and
            // that index is cut to 16 bits.
            out_list.setElement(k, uint16_t(state.audio_buffers[k]));
        } else {
            scale(amount, &offset, pool.control(row.elements[k]), pool.control(state.control_buffers[k]), frames);
            out_list.setElement(k, uint16_t(state.control_buffers[k]));
        }
    }
    // Set after the loop, so an empty input list also gives an empty output list instead of
    // leaving the old count.
    out_list.element_count = count;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Attenuverter, rows[0].definition, initAttenuverter);
    tables.add(NodeType::Attenuator, rows[1].definition, initAttenuator);
    tables.add(NodeType::AttenuverterPoly, rows[2].definition, initPoly);
    registerNodeData<AttenuverterData>(tables, NodeType::Attenuverter, attenuverter_fields);
    registerNodeData<AttenuatorData>(tables, NodeType::Attenuator, attenuator_fields);
    // The poly state holds the shared record as a member next to its buffer indices, so the field
    // table needs the position of params in the state. The buffer indices themselves are not
    // saved.
    registerNodeData<AttenuverterData>(tables, NodeType::AttenuverterPoly, attenuverter_fields,
                                       offsetof(AttenuverterPolyState, params));
}

}  // namespace graph::nodes::control::attenuverter

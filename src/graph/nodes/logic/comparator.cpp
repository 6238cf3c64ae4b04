/*
 * Turns a comparison of two signals into a gate of one 0 or 1 byte per frame. process wraps A in a
 * Reader, which hides whether the samples are floats or integers, takes B or else the threshold as
 * the right-hand side, and picks by mode a compare instance whose relation is fixed at compile
 * time. Without a cable at A the gate is low in every mode. Mode and threshold live in
 * ComparatorData, which init allocates and registerNodes ties to its saved fields.
 */
#include "graph/nodes/logic/comparator.h"

#include <cmath>
#include <cstring>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::logic::comparator {

namespace {

// The threshold's modulation input is not listed here: it comes from mod_input in params, which
// init also passes to buildPortsFromDefs, and is reached as input 2, after A and B.
constexpr PortDef ports[] = {
    inputPort("A", 1.5f, SignalKind::Generic, 6, true, true),
    inputPort("B", 3.0f, SignalKind::Generic),
    outputPort("", 2.5f, SignalKind::Gate),
};

// The menu takes the top 1.5 units and the knob starts right below it, ending at 1.5 + 2.5 = 4,
// the height of the node.
constexpr ParamDef params[] = {
    {.key = "mode",
     .kind = ParamDefKind::Dropdown,
     .payload = {.options = mode_labels},
     .placed = true,
     .rect = ParamRect{0, 0, 3, 1.5f}},
    {.key = "threshold",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Thresh",
     .rect = ParamRect{0.5f, 1.5f, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
};

constexpr json::FieldDesc data_fields[] = {
    JSON_ENUM(ComparatorData, mode, mode_tags),
    NODE_PARAM(ComparatorData, threshold),
};

constexpr NodeDef definition{
    .name = "Compare",
    .description = "Compares two signals and outputs a gate. Accepts control or integer inputs.",
    .flags = node_flags::Control | node_flags::Logic,
    .ports = ports,
    .params = params,
    .width = 3,
    .height = 4,
};

// The five relations; Equal within the tolerance.
template <ComparatorMode mode>
bool holds(float a, float b) {
    // With the tolerance, 0.5 equals 0.5005 but not 0.502; whole numbers differ by at least 1, so
    // for integers Equal is exact. A NaN on either side makes every relation false.
    if constexpr (mode == ComparatorMode::Greater) return a > b;
    else if constexpr (mode == ComparatorMode::Less) return a < b;
    else if constexpr (mode == ComparatorMode::GreaterEq) return a >= b;
    else if constexpr (mode == ComparatorMode::LessEq) return a <= b;
    else return std::fabs(a - b) < equal_tolerance;
}

// Reads sample i of an input in the kind of A: integers become floats.
struct Reader {
    const float* control = nullptr;
    const int16_t* integer = nullptr;
    // readerOf sets just one of the two pointers, and the integer one decides which is read.
    float operator[](uint64_t i) const { return integer ? float(integer[i]) : control[i]; }
};

Reader readerOf(const SignalDataPool& pool, SignalKind kind, uint64_t index) {
    if (kind == SignalKind::Integer) return {nullptr, pool.integer(index)};
    return {pool.control(index), nullptr};
}

template <ComparatorMode mode>
void compare(const Reader& a, const Reader* b, const ModParam& threshold, uint8_t* out, uint64_t frames) {
    if (b) {
        for (uint64_t i = 0; i < frames; ++i) out[i] = holds<mode>(a[i], (*b)[i]) ? 1 : 0;
    } else if (!threshold.modulated) {
        // One load serves the whole block, so a knob turned meanwhile takes effect from the next
        // block.
        const float t = loadRelaxed(threshold.value);
        for (uint64_t i = 0; i < frames; ++i) out[i] = holds<mode>(a[i], t) ? 1 : 0;
    } else {
        for (uint64_t i = 0; i < frames; ++i) out[i] = holds<mode>(a[i], threshold.at(i)) ? 1 : 0;
    }
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<ComparatorData>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->threshold, input_threshold_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Comparator);
    return node;
}

void process(Node& node) {
    ComparatorData& data = node.data<ComparatorData>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.threshold.check(node);
    uint8_t* out = pool.gate(node.outputs[0].buffer_index);
    const Port& a_port = node.inputs[input_a];
    if (a_port.connection_count == 0) {
        std::memset(out, 0, frames);
        return;
    }
    const SignalKind kind = a_port.signalKind();
    const Reader a = readerOf(pool, kind, a_port.buffer_index);
    const Port& b_port = node.inputs[input_b];
    // B is read in A's kind, whatever its own port says. The reader is built even without a cable,
    // but b is null then and compare does not touch it.
    const Reader b_reader = readerOf(pool, kind, b_port.buffer_index);
    const Reader* b = b_port.connection_count > 0 ? &b_reader : nullptr;
    // The first sample of the block stands for the moving threshold on display, and only while the
    // threshold is the value compared against.
    if (!b && data.threshold.modulated) storeRelaxed(data.threshold.display, data.threshold.at(0));
    switch (loadRelaxed(data.mode)) {
        case ComparatorMode::Greater: compare<ComparatorMode::Greater>(a, b, data.threshold, out, frames); return;
        case ComparatorMode::Less: compare<ComparatorMode::Less>(a, b, data.threshold, out, frames); return;
        case ComparatorMode::GreaterEq: compare<ComparatorMode::GreaterEq>(a, b, data.threshold, out, frames); return;
        case ComparatorMode::LessEq: compare<ComparatorMode::LessEq>(a, b, data.threshold, out, frames); return;
        case ComparatorMode::Equal: compare<ComparatorMode::Equal>(a, b, data.threshold, out, frames); return;
    }
    std::memset(out, 0, frames);  // a mode the menu does not offer holds nothing
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Comparator, definition, init);
    registerNodeData<ComparatorData>(tables, NodeType::Comparator, data_fields);
}

}  // namespace graph::nodes::logic::comparator

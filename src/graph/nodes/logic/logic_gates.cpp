/*
 * Runs six logic gates through one process routine and adds a flip flop that toggles on rising
 * edges. Each gate is a row holding its type, truth table and definition; init looks the row up to
 * build the ports, and process looks it up again by the node's type and evaluates the table frame
 * by frame in the kind of input A. The gates keep no state. The flip flop has its own init and
 * process in a second namespace, and carries its output level and last input sample from block to
 * block.
 */
#include "graph/nodes/logic/logic_gates.h"

#include <cstddef>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::logic::logic_gates {

namespace {

// The two-input gates share the face of two inputs over one output.
constexpr PortDef two_input_ports[] = {
    inputPort("", 1.0f, SignalKind::Generic),
    inputPort("", 2.0f, SignalKind::Generic),
    outputPort("", 1.5f, SignalKind::Generic),
};

constexpr PortDef one_input_ports[] = {
    inputPort("In", 1.0f, SignalKind::Generic),
    outputPort("Out", 1.0f, SignalKind::Generic),
};

// A row holds all that differs between the gates, so a new gate needs a row here and a matching
// line in registerNodes.
struct GateRow {
    NodeType type;
    // The lowest bit comes first: 0b1000 sets only bit 3, both inputs high, which is AND; 0b0110
    // sets bits 1 and 2, just one input high, which is XOR.
    TruthTable truth;  // bits for (A, B) = (0,0), (0,1), (1,0), (1,1)
    NodeDef definition;
};

// NOT has one input: its B reads as low, so its rule is high whenever A is low.
constexpr GateRow gates[] = {
    {NodeType::OrGate, 0b1110,
     {.name = "OR Gate", .description = "Outputs high when either input is high", .flags = node_flags::Logic,
      .ports = two_input_ports, .width = 2, .height = 2}},
    {NodeType::AndGate, 0b1000,
     {.name = "AND", .description = "Outputs high only when both inputs are high", .flags = node_flags::Logic,
      .ports = two_input_ports, .width = 2, .height = 2}},
    {NodeType::XorGate, 0b0110,
     {.name = "XOR Gate", .description = "Outputs high only when exactly one input is high",
      .flags = node_flags::Logic, .ports = two_input_ports, .width = 2.5f, .height = 2}},
    {NodeType::NorGate, 0b0001,
     {.name = "NOR Gate", .description = "Outputs high only when both inputs are low", .flags = node_flags::Logic,
      .ports = two_input_ports, .width = 2.5f, .height = 2}},
    {NodeType::NandGate, 0b0111,
     {.name = "NAND Gate", .description = "Outputs low only when both inputs are high", .flags = node_flags::Logic,
      .ports = two_input_ports, .width = 3, .height = 2}},
    {NodeType::NotGate, 0b0011,
     {.name = "NOT Gate", .description = "Inverts the input signal, outputting the logical opposite",
      .flags = node_flags::Logic, .ports = one_input_ports, .width = 2.5f, .height = 1.5f}},
};

// Returns null for a type outside the table, such as the flip flop; both callers check for it.
const GateRow* rowOf(NodeType type) {
    for (const GateRow& row : gates) {
        if (row.type == type) return &row;
    }
    return nullptr;
}

// The node tables take an init function without a type argument, so each gate gets its own
// instance with the type built in.
template <NodeType type>
Result<Node> initType(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return init(id, arena, pool, type);
}

// out[i] = truth bit (2 a + b) of the two inputs' high flags.
template <typename In, typename Out, typename High, typename Value>
void applyRule(TruthTable truth, const In* a, const In* b, Out* out, uint64_t frames, High high, Value value) {
    for (uint64_t i = 0; i < frames; ++i) {
        // With NAND, 0b0111, A high and B low give index 2, whose bit is 1; both high give index
        // 3, whose bit is 0.
        const unsigned index = (unsigned(high(a[i])) << 1) | unsigned(high(b[i]));
        out[i] = value((truth >> index) & 1u);
    }
}

// The flip flop's saved record.
constexpr json::FieldDesc flip_flop_fields[] = {
    JSON_FIELD(flip_flop::FlipFlopRecord, state),
};

constexpr PortDef flip_flop_ports[] = {
    inputPort("In", 1.0f, SignalKind::Gate),
    outputPort("Out", 1.0f, SignalKind::Gate),
};

constexpr NodeDef flip_flop_definition{
    .name = "Flip Flop",
    .description = "Toggles output state on each rising edge of the input",
    .flags = node_flags::Logic,
    .ports = flip_flop_ports,
    .width = 2,
    .height = 1.5f,
};

}  // namespace

// A type without a row gets 0, a table that is low for every input.
TruthTable truthTableOf(NodeType type) {
    const GateRow* row = rowOf(type);
    return row ? row->truth : 0;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type) {
    const GateRow* row = rowOf(type);
    // An unknown type is refused before any port is allocated, so a node made here always has a
    // row for process to find.
    if (!row) return std::unexpected(Error::UnsupportedType);
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, row->definition.ports); !built) {
        return std::unexpected(built.error());
    }
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

void process(Node& node) {
    const Port& out = node.outputs[0];
    if (out.buffer_index == 0) return;  // no kind yet
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // The lookup scans the table, so it is done once per block and not per frame.
    const TruthTable truth = truthTableOf(node.nodeType());
    // All generic ports carry the kind of input A. NOT has no B: it reads silence.
    const uint64_t a = node.inputs[0].buffer_index;
    // With B low only indices 0 and 2 can occur for NOT, and 0b0011 gives 1 for the first and 0
    // for the second. Buffer 0 is read as silence, which is also why process must not write to it
    // above.
    const uint64_t b = node.inputs.size() > 1 ? node.inputs[1].buffer_index : 0;
    // The test is strict: a sample of exactly 0.0, and so silence, counts as low, as does anything
    // negative.
    const auto above_zero = [](float x) { return x > 0.0f; };
    const auto as_float = [](unsigned bit) { return float(bit); };
    switch (node.inputs[0].signalKind()) {
        case SignalKind::Audio: {
            // Only the left channels decide; both output channels carry the result, so
            // the output is one channel.
            const bool one = pool.markOneChannel(out.buffer_index, true);
            const AudioBuffer dst = pool.audio(out.buffer_index);
            applyRule(truth, pool.audio(a).left, pool.audio(b).left, dst.left, frames, above_zero, as_float);
            // Only the left channel was computed, so the right one is filled from it whenever
            // markOneChannel returns false.
            if (!one) std::copy_n(dst.left, frames, dst.right);
            return;
        }
        case SignalKind::Control:
            applyRule(truth, pool.control(a), pool.control(b), pool.control(out.buffer_index), frames, above_zero,
                      as_float);
            return;
        case SignalKind::Gate:
            // Gates are tested on bit 0 alone, so a byte of 2 counts as low, and the result is
            // written as a plain 0 or 1.
            applyRule(truth, pool.gate(a), pool.gate(b), pool.gate(out.buffer_index), frames,
                      [](uint8_t g) { return (g & 1) != 0; }, [](unsigned bit) { return uint8_t(bit); });
            return;
        default: return;
    }
}

void registerNodes(NodeTables& tables) {
    // The indices follow the row order of gates by hand: moving or inserting a row means
    // renumbering these lines, or a type would be registered with another gate's face.
    tables.add(NodeType::OrGate, gates[0].definition, initType<NodeType::OrGate>);
    tables.add(NodeType::AndGate, gates[1].definition, initType<NodeType::AndGate>);
    tables.add(NodeType::XorGate, gates[2].definition, initType<NodeType::XorGate>);
    tables.add(NodeType::NorGate, gates[3].definition, initType<NodeType::NorGate>);
    tables.add(NodeType::NandGate, gates[4].definition, initType<NodeType::NandGate>);
    tables.add(NodeType::NotGate, gates[5].definition, initType<NodeType::NotGate>);

    tables.add(NodeType::FlipFlop, flip_flop_definition, flip_flop::init);
    // The node's state is the larger FlipFlopState, so the offset leads to the record inside it.
    // Only the output level is saved; previous_input lies outside the record.
    registerNodeData<flip_flop::FlipFlopRecord>(tables, NodeType::FlipFlop, flip_flop_fields,
                                                offsetof(flip_flop::FlipFlopState, record));
}

}  // namespace graph::nodes::logic::logic_gates

namespace graph::nodes::logic::flip_flop {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    // The port table sits in the unnamed namespace of logic_gates, so this function has to stay in
    // the same source file.
    if (auto built = buildPortsFromDefs(node, arena, logic_gates::flip_flop_ports); !built) {
        return std::unexpected(built.error());
    }
    auto state = allocateState<FlipFlopState>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::FlipFlop);
    return node;
}

void process(Node& node) {
    FlipFlopState& s = node.data<FlipFlopState>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const uint8_t* in = pool.gate(node.inputs[0].buffer_index);
    uint8_t* out = pool.gate(node.outputs[0].buffer_index);
    // A gate is high on bit 0; an edge straddling two blocks counts once.
    uint8_t state = s.record.state ? 1 : 0;
    uint8_t previous = s.previous_input & 1;
    for (uint64_t i = 0; i < frames; ++i) {
        const uint8_t current = in[i] & 1;
        // The bit is 1 only where the previous sample was low and this one is high. From state 0
        // and a low previous sample, the input 0 1 1 0 1 gives 0 1 1 1 0.
        state ^= uint8_t(~previous & current) & 1;
        out[i] = state;
        previous = current;
    }
    s.record.state = state != 0;
    // Keeping the last sample means a gate held high into the next block is not taken for a new
    // edge there.
    s.previous_input = previous;
}

}  // namespace graph::nodes::logic::flip_flop

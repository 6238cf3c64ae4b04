/*
 * Plays one element of a list at a time and moves the pick on rising gate edges. process hands
 * copyPicked a callback that first applies the gates of a frame through processGates and then
 * returns the pick, so an edge is already heard on its own frame. The position and the last gate
 * bytes live in SeqSwitchState and carry over from block to block, so a gate held across a block
 * border does not fire twice.
 */
#include "graph/nodes/lists/seq_switch.h"

#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/nodes/random/shared_rng.h"

namespace graph::nodes::lists::seq_switch {

namespace {

constexpr PortDef ports[] = {
    inputPort("", 1.0f, SignalKind::Generic, 6, true, true),
    inputPort("+", 2.0f, SignalKind::Gate),
    inputPort("-", 3.0f, SignalKind::Gate),
    inputPort("rst", 4.0f, SignalKind::Gate),
    inputPort("rnd", 5.0f, SignalKind::Gate),
    outputPort("", 3.0f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Seq Switch",
    .description = "Cycles through list channels on gate triggers",
    .flags = node_flags::List,
    .ports = ports,
    .width = 3,
    .height = 5,
};

// Stores the byte and tells whether bit 0 rose against the stored one.
bool rises(uint8_t& previous, uint8_t byte) {
    // Only bit 0 counts: 0 then 1 is an edge, 1 then 1 is not. The byte is stored either way, so a
    // fall arms the next edge.
    const bool rose = (byte & 1) && !(previous & 1);
    previous = byte;
    return rose;
}

}  // namespace

void processGates(SeqSwitchState& state, uint8_t count, const uint8_t* reset, const uint8_t* up,
                  const uint8_t* down, const uint8_t* random, uint32_t frame) {
    // Each gate acts on the position left by the one before it: "rst" and "+" rising on the same
    // frame end on element 1 of a longer list, not on 0.
    if (reset && rises(state.prev_reset, reset[frame])) state.position = 0;
    if (random && rises(state.prev_random, random[frame])) {
        const uint32_t r = random::shared_rng_state.next() & 0xFFFF;
        // Scales a 16-bit draw to 0..count - 1: with count = 5, r = 40000 gives 200000 >> 16 = 3,
        // and the largest r, 65535, gives 4. The shared generator advances only on an edge.
        state.position = uint8_t((r * count) >> 16);
    }
    if (up && rises(state.prev_up, up[frame])) state.position = state.position + 1 < count ? state.position + 1 : 0;
    // Stepping down from 0 wraps to the last element: with count = 4, position 0 becomes 3.
    if (down && rises(state.prev_down, down[frame])) state.position = uint8_t((state.position != 0 ? state.position : count) - 1);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<SeqSwitchState>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::ListSeqSwitch);
    return node;
}

void process(Node& node) {
    const uint64_t out = writableSingle(node, 0);
    if (out == 0) return;
    const ListBuffer* in = inputList(node, input_list);
    const uint8_t c = in ? in->elementCount() : 0;
    const SignalKind kind = node.outputs[0].signalKind();
    // Nothing to pick from: silence, and the gates are not followed.
    if (c == 0 || baseForm(node.inputs[input_list].signalKind()) != kind) {
        clearSingle(node, 0);
        return;
    }
    SeqSwitchState& state = node.data<SeqSwitchState>();
    const uint8_t* reset = gateInput(node, input_reset);
    const uint8_t* up = gateInput(node, input_up);
    const uint8_t* down = gateInput(node, input_down);
    const uint8_t* random = gateInput(node, input_random);
    copyPicked(*node.pool, kind, *in, out, uint32_t(node.pool->blockLength()), [&](uint32_t f) {
        processGates(state, c, reset, up, down, random, f);
        // The stored position is not clamped, only the pick is: position 5 plays element 0 while
        // the list has 3 elements, and element 5 again once it has 8.
        return state.position < c ? state.position : uint8_t(0);
    });
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::ListSeqSwitch, definition, init); }

}  // namespace graph::nodes::lists::seq_switch

/*
 * Turns a fresh key press into a gate, split over two threads. On the main thread the refresh hook
 * calls readKey, which polls the chosen key and stores 0 or 1 in an atomic; on the audio thread
 * process spreads that value over the block. The atomic gate is the only thing that carries the
 * press across.
 */
#include "graph/nodes/event/key_trigger.h"

#include <algorithm>
#include <cstring>

#include "graph/core/keyboard_state.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::event::key_trigger {

// The position in this list is what the node saves, and keyCode computes the key from it by
// arithmetic. Reordering the entries would change the key of saved nodes and break the match with
// keyCode.
const std::string_view key_options[key_option_count] = {
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S",
    "T", "U", "V", "W", "X", "Y", "Z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "Space",
};

namespace {

constexpr PortDef ports[] = {outputPort("Gate", 1.5f, SignalKind::Gate)};

constexpr ParamDef params[] = {
    {.key = "key_index",
     .kind = ParamDefKind::Dropdown,
     .payload = {.options = key_options},
     .placed = true,
     .label = "",
     .rect = ParamRect{0, 0, 5, 2},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(KeyTriggerData, key_index)};

constexpr NodeDef definition{
    .name = "Key Trigger",
    .description = "Outputs a gate while a keyboard key is held",
    .flags = node_flags::Gate | node_flags::UserControl,
    .ports = ports,
    .params = params,
    .width = 5,
    .height = 2,
};

void refresh(gui::GUINode&, Node& node) { readKey(node); }

}  // namespace

// Index 28 passes the 26 letters and gives '0' + 2, the key 2; index 40 is clamped to 36 and gives
// Space.
int keyCode(int32_t key_index) {
    const int32_t i = std::clamp(key_index, 0, int32_t(key_option_count) - 1);
    if (i < 26) return 'A' + i;
    if (i < 36) return '0' + (i - 26);
    return ' ';
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto state = allocateState<KeyTriggerState>(arena);
    if (!state) return std::unexpected(state.error());
    // The binding is made on the copy in the arena, the one the node keeps.
    bindModInput((*state)->data.key_index, input_key_mod);
    node.state = *state;
    node.process = process;
    node.refreshGUI = refresh;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::key_trigger);
    return node;
}

void readKey(Node& node) {
    KeyTriggerState& state = node.data<KeyTriggerState>();
    const int code = keyCode(loadRelaxed(state.data.key_index.value));
    // The node takes the press itself, so the gate is open for one frame per press.
    const bool open = keyboard_state::keyDown(code) && !keyboard_state::keyConsumed(code);
    if (open) keyboard_state::consumeKey(code);
    // Stored on every call, not just on a press, since this is also what closes the gate on the
    // following frame.
    state.gate.store(open ? 1 : 0, std::memory_order_seq_cst);
}

void process(Node& node) {
    KeyTriggerState& state = node.data<KeyTriggerState>();
    // The modulation input is recorded for the inspector's display only; the key is the
    // one the menu chose.
    state.data.key_index.check(node);
    if (state.data.key_index.modulated) state.data.key_index.block();
    // Read once, so the gate is constant within a block and changes only at block boundaries.
    const uint8_t gate = state.gate.load(std::memory_order_acquire);
    std::memset(node.pool->gate(node.outputs[output_gate].buffer_index), gate, node.pool->blockLength());
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::key_trigger, definition, init);
    // The field offsets count from KeyTriggerData, so the offset of that part within the whole
    // state is passed along.
    registerNodeData<KeyTriggerData>(tables, NodeType::key_trigger, data_fields, offsetof(KeyTriggerState, data));
}

}  // namespace graph::nodes::event::key_trigger

/*
 * Implements four source nodes whose output comes from a value edited by hand. Each init goes
 * through makeNode, which builds the ports, allocates the state and attaches the process function;
 * Toggle and Trigger then bind their state to a modulation input. On every block, process reads
 * the state once or follows the modulation gate, and fills the output buffer in the node's pool.
 * Trigger alone carries memory from block to block, to find rising edges. registerNodes ties the
 * definitions, inits and saved fields to the node types.
 */
#include "graph/nodes/user_controls/user_controls.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::user_controls {

namespace {

// In each of these four lists the output is the first entry, which is what output_out = 0 relies
// on. Toggle and Trigger list no input here, since theirs comes from the mod_input of their
// parameter.
constexpr PortDef constant_ports[] = {outputPort("Out", 1.5f, SignalKind::Control)};
constexpr PortDef integer_ports[] = {outputPort("Out", 1.5f, SignalKind::Integer)};
constexpr PortDef toggle_ports[] = {outputPort("Output", 1.5f, SignalKind::Gate)};
constexpr PortDef trigger_ports[] = {outputPort("Gate", 1.5f, SignalKind::Gate)};

constexpr ParamDef constant_params[] = {
    {.key = "value", .kind = ParamDefKind::Knob, .placed = true, .label = "", .rect = ParamRect{0, 0, 2, 2.5f}},
};
constexpr ParamDef integer_params[] = {
    {.key = "value", .kind = ParamDefKind::IntKnob, .placed = true, .label = "", .rect = ParamRect{0, 0, 2, 2.5f}},
};
// The state's modulation input is the node's only input: a gate named " Mod".
constexpr ParamDef toggle_params[] = {
    {.key = "state",
     .kind = ParamDefKind::Toggle,
     .placed = true,
     .label = "",
     .rect = ParamRect{0, 0, 2, 2},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Gate)}},
};
// Differs from Toggle's parameter only in the widget kind. The key "state" is also the name used
// in the saved fields and in the canvas parameter, so change them together.
constexpr ParamDef trigger_params[] = {
    {.key = "state",
     .kind = ParamDefKind::Button,
     .placed = true,
     .label = "",
     .rect = ParamRect{0, 0, 2, 2},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Gate)}},
};

constexpr json::FieldDesc constant_fields[] = {NODE_PARAM(ControlConstantState, value)};
constexpr json::FieldDesc integer_fields[] = {NODE_PARAM(IntegerState, value)};
// Toggle and Trigger share the one form {"state": boolean}.
constexpr json::FieldDesc toggle_fields[] = {
    json::paramField<ModToggle, bool>("state", offsetof(ToggleSwitchState, state), offsetof(ModToggle, value),
                                      param_role::toggle),
};
// Two offsets lead to the stored value: the ModToggle inside TriggerState, then `value` inside the
// ModToggle. prev_source is left out because it is edge memory for the running node, not a
// setting.
constexpr json::FieldDesc trigger_fields[] = {
    json::paramField<ModToggle, bool>("state", offsetof(TriggerState, state), offsetof(ModToggle, value),
                                      param_role::toggle),
};

constexpr NodeDef constant_definition{
    .name = "Constant",
    .description = "Outputs a constant control signal value",
    .flags = node_flags::UserControl | node_flags::Control,
    .ports = constant_ports,
    .params = constant_params,
    .width = 2,
    .height = 2.5f,
};
constexpr NodeDef integer_definition{
    .name = "Integer",
    .description = "Integer knob output from -12 to 12",
    .flags = node_flags::UserControl,
    .ports = integer_ports,
    .params = integer_params,
    .width = 2,
    .height = 2.5f,
};
constexpr NodeDef toggle_definition{
    .name = "Toggle",
    .description = "Toggle switch that outputs a constant on or off gate",
    .flags = node_flags::UserControl,
    .ports = toggle_ports,
    .params = toggle_params,
    .width = 2,
    .height = 2,
};
constexpr NodeDef trigger_definition{
    .name = "Trigger",
    .description = "Manual trigger button that outputs a single gate pulse",
    .flags = node_flags::UserControl,
    .ports = trigger_ports,
    .params = trigger_params,
    .width = 2,
    .height = 2,
};

// Shared by the four inits. If the ports or the state cannot be made, the error is returned and no
// node comes out, so callers must test the result before touching the state.
template <typename State>
Result<Node> makeNode(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type,
                      std::span<const PortDef> ports, std::span<const ParamDef> params, ProcessFn process) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    // The state is allocated from the arena apart from the Node, so returning the Node by value
    // leaves the state where it is.
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

}  // namespace

namespace control_constant {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNode<ControlConstantState>(id, arena, pool, NodeType::ControlConstant, constant_ports, constant_params,
                                          process);
}

// The output holds one value: marked so, and written only when the value is not what the
// marked block already holds (the mark is cleared whenever the buffer changes hands).
void process(Node& node) {
    SignalDataPool& pool = *node.pool;
    const uint64_t index = node.outputs[output_out].buffer_index;
    // Read once per block, so the whole block gets the same value.
    const float value = node.data<ControlConstantState>().value.setValue();
    float* out = pool.control(index);
    // Compares bits, not floats: 0.0 and -0.0 count as different and cause a rewrite, while a NaN
    // with the same bits counts as equal and is not rewritten each block. The mark is tested
    // first, because without it out[0] says nothing about the remaining frames.
    if (pool.holdsOneValue(index) && std::bit_cast<uint32_t>(out[0]) == std::bit_cast<uint32_t>(value)) return;
    pool.markOneValue(index, true);
    std::fill_n(out, pool.blockLength(), value);
}

}  // namespace control_constant

namespace integer {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNode<IntegerState>(id, arena, pool, NodeType::Integer, integer_ports, integer_params, process);
}

void process(Node& node) {
    // A stored value beyond what an integer signal holds saturates.
    const int32_t value = std::clamp<int32_t>(loadRelaxed(node.data<IntegerState>().value.value), INT16_MIN, INT16_MAX);
    int16_t* out = node.pool->integer(node.outputs[output_out].buffer_index);
    // The cast cannot lose anything after the clamp: a stored 40000, for example, arrives here as
    // 32767.
    std::fill_n(out, node.pool->blockLength(), int16_t(value));
}

}  // namespace integer

namespace toggle_switch {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = makeNode<ToggleSwitchState>(id, arena, pool, NodeType::ToggleSwitch, toggle_ports, toggle_params,
                                            process);
    // Binds only when the node was built; otherwise the error passes through unchanged.
    if (node) bindModInput(node->data<ToggleSwitchState>().state, input_state_mod);
    return node;
}

void process(Node& node) {
    ModToggle& state = node.data<ToggleSwitchState>().state;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // Must come before `modulated` and `mod_buffer` are used below.
    state.check(node);
    uint8_t* out = pool.gate(node.outputs[output_out].buffer_index);
    if (state.modulated) {
        // A gate takes one byte per frame, so the frame count is also the byte count. The source
        // bytes are copied as they are, without a mask.
        std::memcpy(out, pool.gate(state.mod_buffer), frames);
    } else {
        // The widget can change the value on the main thread while this runs, hence the atomic
        // load. The mask keeps the output byte to 0 or 1.
        std::memset(out, loadRelaxed(state.value) & 1, frames);
    }
}

}  // namespace toggle_switch

namespace trigger {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = makeNode<TriggerState>(id, arena, pool, NodeType::Trigger, trigger_ports, trigger_params, process);
    if (node) bindModInput(node->data<TriggerState>().state, input_state_mod);
    return node;
}

// Outputs 1 only on a frame where the source goes from 0 to 1, and 0 elsewhere. The source is the
// modulation gate when there is one, otherwise the button's state.
void process(Node& node) {
    TriggerState& data = node.data<TriggerState>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.state.check(node);
    uint8_t* out = pool.gate(node.outputs[output_out].buffer_index);
    uint8_t previous = data.prev_source & 1;
    if (data.state.modulated) {
        const uint8_t* source = pool.gate(data.state.mod_buffer);
        for (uint64_t f = 0; f < frames; ++f) {
            const uint8_t s = source[f] & 1;
            // High only if this frame is 1 and the one before was 0. With previous = 0, the source
            // 0 1 1 0 1 gives 0 1 0 0 1; with previous = 1, the source 1 1 0 1 gives 0 0 0 1.
            out[f] = s & uint8_t(previous ^ 1);
            previous = s;
        }
    } else {
        // The button's state holds for the whole block: at most its first frame rises.
        const uint8_t s = loadRelaxed(data.state.value) & 1;
        std::memset(out, 0, frames);
        // An empty block has no first frame to write. A button held over several blocks pulses in
        // the first one only, since previous is 1 after that.
        if (frames > 0) out[0] = s & uint8_t(previous ^ 1);
        previous = s;
    }
    // Carries the last level into the next block, so a gate that stays high across the boundary
    // does not fire again. Both branches share it: going from a high gate to a pressed button
    // gives no new pulse.
    data.prev_source = previous;
}

}  // namespace trigger

// Each type needs its table entry, its saved fields and its self_contained flag; a new control has
// to be added in all three places.
void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ControlConstant, constant_definition, control_constant::init);
    registerNodeData<ControlConstantState>(tables, NodeType::ControlConstant, constant_fields);
    tables.add(NodeType::Integer, integer_definition, integer::init);
    registerNodeData<IntegerState>(tables, NodeType::Integer, integer_fields);
    tables.add(NodeType::ToggleSwitch, toggle_definition, toggle_switch::init);
    registerNodeData<ToggleSwitchState>(tables, NodeType::ToggleSwitch, toggle_fields);
    tables.add(NodeType::Trigger, trigger_definition, trigger::init);
    registerNodeData<TriggerState>(tables, NodeType::Trigger, trigger_fields);
    // Only the process reads these nodes' inputs and writes their outputs.
    tables.self_contained[toIndex(NodeType::ControlConstant)] = true;
    tables.self_contained[toIndex(NodeType::Integer)] = true;
    tables.self_contained[toIndex(NodeType::ToggleSwitch)] = true;
    tables.self_contained[toIndex(NodeType::Trigger)] = true;
}

}  // namespace graph::nodes::user_controls

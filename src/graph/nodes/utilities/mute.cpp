#include "graph/nodes/utilities/mute.h"

#include <cstring>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::utilities::mute {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.0f, SignalKind::Generic),
    outputPort("Out", 1.0f, SignalKind::Generic),
};

// The empty label names the modulation input " Mod".
constexpr ParamDef params[] = {
    {.key = "state",
     .kind = ParamDefKind::Toggle,
     .placed = true,
     .label = "",
     .rect = ParamRect{0, 0, 3, 1.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Gate)}},
};

// Saved as {"state": true or false}.
constexpr json::FieldDesc data_fields[] = {
    json::paramField<ModToggle, bool>("state", offsetof(Data, state), offsetof(ModToggle, value), param_role::toggle),
};

constexpr NodeDef definition{
    .name = "Mute",
    .description = "Passes or silences a signal based on a gate input",
    .flags = node_flags::Audio | node_flags::Utility,
    .ports = ports,
    .params = params,
    .width = 3,
    .height = 1.5f,
};

// out[f] = muted(f) ? 0 : in[f], for one buffer of samples of type T.
template <typename T>
void gateSamples(const T* src, T* dst, const ModToggle& state, const uint8_t* mod, uint64_t frames) {
    if (!mod) {
        if (loadRelaxed(state.value) & 1)
            std::memset(dst, 0, frames * sizeof(T));
        else std::memcpy(dst, src, frames * sizeof(T));
        return;
    }
    for (uint64_t f = 0; f < frames; ++f) dst[f] = (mod[f] & 1) ? T(0) : src[f];
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->state, input_state_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Mute);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.state.check(node);

    const Port& in = node.inputs[input_in];
    const Port& out = node.outputs[output_out];
    if (out.buffer_index == 0) return;  // not resolved to a kind yet
    // Without an input the output is silent, whatever the toggle says; the silent
    // buffer of index 0 gives exactly that.
    const uint64_t src_index = in.connection_count > 0 ? in.buffer_index : 0;
    const uint8_t* mod = data.state.modulated ? pool.gate(data.state.mod_buffer) : nullptr;

    switch (out.signalKind()) {
        case SignalKind::Audio: {
            const AudioBuffer src = pool.audio(src_index);
            // The same gate on both channels: a one-channel input (silence included)
            // gives a one-channel output.
            const bool one =
                pool.markOneChannel(out.buffer_index, src_index == 0 || SignalDataPool::isOneChannel(src));
            const AudioBuffer dst = pool.audio(out.buffer_index);
            gateSamples(src.left, dst.left, data.state, mod, frames);
            if (!one) gateSamples(src.right, dst.right, data.state, mod, frames);
            return;
        }
        case SignalKind::Control:
            gateSamples(pool.control(src_index), pool.control(out.buffer_index), data.state, mod, frames);
            return;
        case SignalKind::Gate:
            gateSamples(pool.gate(src_index), pool.gate(out.buffer_index), data.state, mod, frames);
            return;
        case SignalKind::Integer:
            gateSamples(pool.integer(src_index), pool.integer(out.buffer_index), data.state, mod, frames);
            return;
        default: return;  // other kinds are refused when the cable is made
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Mute, definition, init);
    registerNodeData<Data>(tables, NodeType::Mute, data_fields);
}

}  // namespace graph::nodes::utilities::mute

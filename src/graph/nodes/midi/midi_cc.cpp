/*
 * Turns MIDI controller events into a control signal that holds its value between events.
 * syncDevice passes the saved device name to the link, and process reads the new events from the
 * link's current port, filters them and fills the output block. MidiCCState joins the saved
 * settings with the run-time link, the learn flag and the held value. deinit releases the link
 * when the node goes.
 */
#include "graph/nodes/midi/midi_cc.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"
#include "graph/core/shared_field.h"

namespace graph::nodes::midi::midi_cc {

namespace mm = graph::midi_manager;

namespace {

constexpr PortDef ports[] = {outputPort("CV", 2.0f, SignalKind::Control)};

// Channel and controller are edited only by their knobs (and learning): "Randomise"
// leaves them alone.
constexpr json::FieldDesc data_fields[] = {
    JSON_STRING(MidiCCData, device_name, device_name_len),
    json::paramField<ModIntParam, int32_t>("channel", offsetof(MidiCCData, channel), offsetof(ModIntParam, value),
                                           param_role::none),
    json::paramField<ModIntParam, int32_t>("cc_number", offsetof(MidiCCData, cc_number), offsetof(ModIntParam, value),
                                           param_role::none),
};

constexpr NodeDef definition{
    .name = "MIDI CC",
    .description = "MIDI CC input \u2014 outputs a control signal. Use Learn to auto-assign.",
    .flags = node_flags::MIDI,
    .ports = ports,
    .width = 8,
    .height = 4,
};

// Adapts syncDevice to the refresh callback, which also passes a GUI node that is not needed here.
// The device name is applied from this side, not in process.
void refresh(gui::GUINode&, Node& node) { syncDevice(node); }

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<MidiCCState>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.deinit = deinit;
    node.refreshGUI = refresh;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::MIDICC);
    return node;
}

void syncDevice(Node& node) {
    MidiCCState& state = node.data<MidiCCState>();
    const MidiCCData& data = state.data;
    // The stored length is limited to the capacity of the name array, so a larger one cannot make
    // the view run past its end.
    midi::syncDevice(state.link,
                     {data.device_name, size_t(std::min<uint64_t>(data.device_name_len, device_name_capacity))});
}

void deinit(Node& node) { releaseDevice(node.data<MidiCCState>().link); }

void process(Node& node) {
    MidiCCState& state = node.data<MidiCCState>();
    SignalDataPool& pool = *node.pool;
    // A number outside 0 .. 127 (from a file) is clamped for matching.
    const int32_t match = std::clamp(loadRelaxed(state.data.cc_number.value), 0, 127);
    const int32_t channel = loadRelaxed(state.data.channel.value);
    // Without a current port the loop is skipped and the last value stays on the output.
    if (mm::MidiPort* port = currentPort(state.link)) {
        for (const mm::MidiCCEntry& cc : mm::readCCEvents(*port, state.link.cc_counter)) {
            // A channel setting below 1 accepts events from all channels. The filter comes before
            // learning, so Learn also takes only events of the chosen channel.
            if (channel >= 1 && int32_t(cc.channel) != channel) continue;
            // The first event to pass the filter sets the controller number and ends learning. Its
            // own value is used at once, so the output follows the control that was moved.
            if (loadRelaxed(state.learn)) {
                storeRelaxed(state.data.cc_number.value, int32_t(cc.controller));
                storeRelaxed(state.learn, false);
                state.value = float(cc.value) / 127.0f;
            } else if (int32_t(cc.controller) == match) {
                // Scales 0 to 127 into 0 to 1; a value of 64 gives about 0.504.
                state.value = float(cc.value) / 127.0f;
            }
        }
    }
    const Port& out = node.outputs[output_cv];
    // The whole block gets one value, that of the last matching event. An unconnected output is
    // not written, but the value is still kept up to date above.
    if (out.connection_count > 0) std::fill_n(pool.control(out.buffer_index), pool.blockLength(), state.value);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::MIDICC, definition, init);
    // The saved fields are described relative to MidiCCData, which is a member of the node's
    // state, so its offset within MidiCCState must be given.
    registerNodeData<MidiCCData>(tables, NodeType::MIDICC, data_fields, offsetof(MidiCCState, data));
}

}  // namespace graph::nodes::midi::midi_cc

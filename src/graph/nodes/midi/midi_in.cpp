/*
 * Each block, process takes the note and controller entries its port has gathered since the last
 * block and writes note events to the output buffer. Pedal state and the held-back note-offs live
 * in MidiInState, so they carry over from block to block. syncDevice and deinit only manage the
 * port link, through the shared helpers of the midi namespace, while process asks that link for
 * the current port and emits nothing when there is none. All events carry frame 0, so their order
 * in the buffer is their only order within a block.
 */
#include "graph/nodes/midi/midi_in.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"
#include "graph/core/shared_field.h"

namespace graph::nodes::midi::midi_in {

namespace mm = graph::midi_manager;

namespace {

constexpr PortDef ports[] = {outputPort("out", 1.5f, SignalKind::Note)};

// The channel is saved, but edited only by its knob: "Randomise" leaves it alone.
constexpr json::FieldDesc data_fields[] = {
    JSON_STRING(MidiInData, device_name, device_name_len),
    json::paramField<ModIntParam, int32_t>("channel", offsetof(MidiInData, channel), offsetof(ModIntParam, value),
                                           param_role::none),
};

constexpr NodeDef definition{
    .name = "MIDI In",
    .description = "MIDI input node \u2014 outputs note events from a MIDI device",
    .flags = node_flags::Note | node_flags::MIDI,
    .ports = ports,
    .width = 10,
    .height = 2,
};

void refresh(gui::GUINode&, Node& node) { syncDevice(node); }

std::string_view deviceName(const MidiInData& data) {
    // The stored length is capped at the array size, so a larger saved value cannot make the view
    // run past device_name.
    return {data.device_name, size_t(std::min<uint64_t>(data.device_name_len, device_name_capacity))};
}

NoteEvent noteOff(uint8_t pitch, uint8_t channel) {
    return NoteEvent{.frame = 0, .kind = note_off, .pitch = pitch, .velocity = 0, .channel = channel};
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<MidiInState>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.deinit = deinit;
    node.refreshGUI = refresh;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::MIDIIn);
    return node;
}

void syncDevice(Node& node) {
    MidiInState& state = node.data<MidiInState>();
    midi::syncDevice(state.link, deviceName(state.data));
}

void deinit(Node& node) { releaseDevice(node.data<MidiInState>().link); }

void process(Node& node) {
    MidiInState& state = node.data<MidiInState>();
    SignalDataPool& pool = *node.pool;
    const Port& out = node.outputs[output_out];
    mm::MidiPort* port = currentPort(state.link);
    if (port == nullptr) {
        // Without a port the buffer still has to be emptied, or the notes of the last block would
        // be heard again.
        if (out.connection_count > 0) pool.note(out.buffer_index).clear();
        return;
    }
    const std::span<const mm::MidiNoteEntry> notes = mm::readEvents(*port, state.link.note_counter);
    const std::span<const mm::MidiCCEntry> controls = mm::readCCEvents(*port, state.link.cc_counter);
    // Unheard events are consumed: connecting later does not replay them.
    if (out.connection_count == 0) return;
    NoteBuffer& buffer = pool.note(out.buffer_index);
    buffer.clear();

    const int32_t channel = loadRelaxed(state.data.channel.value);
    auto passes = [channel](uint8_t c) { return channel < 1 || int32_t(c) == channel; };

    // The pedal first: a note-off that arrived before the pedal-down of the same block is
    // held as well.
    const uint8_t was_down = state.sustain;
    for (const mm::MidiCCEntry& cc : controls) {
        // The last matching pedal message of the block decides: 63 is up, 64 is down. An up and
        // down within one block leaves the pedal down, and nothing is released.
        if (cc.controller == sustain_controller && passes(cc.channel)) state.sustain = cc.value > 63 ? 1 : 0;
    }
    if (was_down && !state.sustain) {
        // Each held note-off goes out with its own note's channel, so consumers that
        // match channels release it.
        state.sustained.releaseAll([&](uint8_t pitch, uint8_t held) { buffer.push(noteOff(pitch, held)); });
    }
    for (const mm::MidiNoteEntry& e : notes) {
        if (!passes(e.channel)) continue;
        const uint8_t pitch = e.note & 0x7F;
        if (e.velocity > 0) {
            // Striking a pitch whose note-off is still held sends that note-off first, so the old
            // note ends before the new one starts.
            if (state.sustained.take(pitch, e.channel)) buffer.push(noteOff(pitch, e.channel));
            buffer.push(NoteEvent{.frame = 0, .kind = note_on, .pitch = pitch, .velocity = e.velocity, .channel = e.channel});
        } else if (!state.sustain || !state.sustained.hold(pitch, e.channel)) {
            // Reached by a release, or a note-on of velocity 0, when the pedal is up or when hold
            // returns false; the note-off then goes out at once.
            buffer.push(noteOff(pitch, e.channel));
        }
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::MIDIIn, definition, init);
    // The saved fields sit inside MidiInState, hence the offset of data.
    registerNodeData<MidiInData>(tables, NodeType::MIDIIn, data_fields, offsetof(MidiInState, data));
}

}  // namespace graph::nodes::midi::midi_in

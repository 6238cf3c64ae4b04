/*
 * These nodes take note streams and change, hold back, join, select or split their events, or turn
 * a chosen pitch into a gate pulse. Each process reads the block's events through inputEvents and,
 * except for the pulse, pushes the results into output note buffers emptied first. Sustain and
 * Note Trigger carry state from block to block, while the others keep only their saved data. Note
 * Merge also has a main-thread refresh that works out how many inputs its process reads.
 * registerNodes enters every type with its init and the fields of its saved data.
 */
#include "graph/nodes/notes/note_filters.h"

#include <algorithm>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::notes::note_filters {

namespace {

// An integer parameter's set value as a MIDI pitch.
uint8_t pitchParam(const ModIntParam& param) { return pitchFromSignal(loadRelaxed(param.value)); }

// Leaves the label empty, so a caller supplies only the key and the place on the node's face.
constexpr ParamDef intKnob(std::string_view key, ParamRect rect) {
    return {.key = key, .kind = ParamDefKind::IntKnob, .placed = true, .label = "", .rect = rect};
}

}  // namespace

// --- Vel Normalize ------------------------------------------------------------------------

namespace velocity_normalizer {

namespace {
constexpr PortDef ports[] = {
    inputPort("Notes", 1.5f, SignalKind::Note),
    outputPort("Notes", 1.5f, SignalKind::Note),
};
constexpr ParamDef params[] = {
    {.key = "velocity", .kind = ParamDefKind::Knob, .placed = true, .label = "Vel", .rect = ParamRect{0, 0, 2, 2.5f}},
    {.key = "amount", .kind = ParamDefKind::Knob, .placed = true, .label = "Amt", .rect = ParamRect{2, 0, 2, 2.5f}},
};
constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, velocity), NODE_PARAM(Data, amount)};
constexpr NodeDef definition{
    .name = "Vel Normalize",
    .description = "Normalizes note velocities toward a target value",
    .flags = node_flags::Note | node_flags::MIDI,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 2.5f,
};
}  // namespace

// Moves v toward target by the share amount: v 40, target 100 and amount 0.5 give 70, while amount
// 1 gives the target itself. The result stays within 1 to 127 and is truncated. The lower bound is
// 1 because MIDI reads a note-on with velocity 0 as a note-off. The test is negated because a
// comparison with NaN is false, so NaN takes this branch and never reaches the integer cast.
uint8_t normalized(uint8_t v, float target, float amount) {
    const float moved = amount * (target - float(v)) + float(v);
    if (!(moved >= 1.0f)) return 1;  // a NaN too
    return uint8_t(std::min(moved, 127.0f));
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNoteNode<Data>(id, arena, pool, NodeType::VelocityNormalizer, ports, params, process);
}

void process(Node& node) {
    NoteBuffer* out = listenedOutput(node, output_notes);
    if (!out) return;
    const Data& data = node.data<Data>();
    // The knob value is brought to the scale of velocities: 0.5 becomes 63.5.
    const float target = data.velocity.setValue() * 127.0f;
    const float amount = data.amount.setValue();
    // Each event is a copy, so the new velocity stays out of the source buffer, which other nodes
    // may read too. Note-offs are forwarded unchanged.
    for (NoteEvent e : inputEvents(node, input_notes)) {
        if (e.kind == note_on) e.velocity = normalized(e.velocity, target, amount);
        out->push(e);
    }
}

}  // namespace velocity_normalizer

// --- Sustain ---------------------------------------------------------------------------------

namespace sustain {

namespace {
constexpr PortDef ports[] = {
    inputPort("Notes", 1.25f, SignalKind::Note),
    outputPort("Notes", 1.25f, SignalKind::Note),
};
// The toggle has no label, so its gate input is named " Mod".
constexpr ParamDef params[] = {
    {.key = "sustain",
     .kind = ParamDefKind::Toggle,
     .placed = true,
     .label = "",
     .rect = ParamRect{0, 0, 3, 1.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Gate)}},
};
// The saved bool lies inside the ModToggle, so the field needs two offsets: that of the toggle in
// Data and that of value in the toggle.
constexpr json::FieldDesc data_fields[] = {
    json::paramField<ModToggle, bool>("sustain", offsetof(Data, sustain), offsetof(ModToggle, value),
                                      param_role::toggle),
};
constexpr NodeDef definition{
    .name = "Sustain",
    .description = "Holds notes while sustain is active, releasing them when sustain turns off",
    .flags = node_flags::Note | node_flags::MIDI,
    .ports = ports,
    .params = params,
    .width = 3,
    .height = 1.5f,
};
}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = makeNoteNode<State>(id, arena, pool, NodeType::Sustain, ports, params, process, onPause);
    // The parameter lives in the state and its gate input comes after the declared ports, so
    // binding has to wait until makeNoteNode has succeeded.
    if (node) bindModInput(node->data<State>().data.sustain, input_sustain_mod);
    return node;
}

// Forgets the withheld note-offs without sending them. With was_on cleared as well, a sustain that
// is off after the pause triggers no release.
void onPause(Node& node) {
    State& state = node.data<State>();
    state.held.clear();
    state.was_on = false;
}

// Works in two passes: the events are forwarded or withheld first, then sustain is followed
// through the block to find where it goes off. was_on carries its last state into the next block,
// so a fall exactly on a block boundary is still seen.
void process(Node& node) {
    State& state = node.data<State>();
    ModToggle& sustain = state.data.sustain;
    // Runs before modulated and mod_buffer are read, and before the early return, so it happens on
    // every block even when nothing listens.
    sustain.check(node);
    NoteBuffer* out = listenedOutput(node, output_notes);
    if (!out) return;
    const uint64_t frames = node.pool->blockLength();
    // Per frame from the gate while it has a cable, otherwise the switch for the block.
    const uint8_t* gate = sustain.modulated ? node.pool->gate(sustain.mod_buffer) : nullptr;
    // Loaded once, so all events of the block see the same switch position even if it is changed
    // meanwhile.
    const bool switched_on = (loadRelaxed(sustain.value) & 1) != 0;
    const auto on_at = [&](uint64_t frame) {
        // The frame is limited to the last one of the block, so an event stamped beyond it cannot
        // read past the gate buffer: in a block of 128, frame 200 looks at sample 127.
        return gate ? (gate[std::min(frame, frames - 1)] & 1) != 0 : switched_on;
    };

    // A note-off is judged by sustain at its own frame, not at the start of the block. It is
    // withheld only if hold also returns true.
    for (const NoteEvent& e : inputEvents(node, input_notes)) {
        if (e.kind == note_on) {
            // A key struck again while its note-off is held: the old note ends first, so
            // a voice allocator downstream has one note of the pitch, not two.
            if (state.held.take(e.pitch, e.channel)) out->push(noteOff(e.frame, e.pitch, e.channel));
        } else if (on_at(e.frame) && state.held.hold(e.pitch, e.channel)) {
            continue;  // swallowed until sustain goes off
        }
        // Reached by note-ons, by note-offs that come while sustain is off, and by those that hold
        // turned down, which are sent at once rather than lost.
        out->push(e);
    }
    // Releases come after the block's forwarded events, each with its note's channel.
    const auto release = [&](uint64_t frame) {
        state.held.releaseAll([&](uint8_t pitch, uint8_t channel) { out->push(noteOff(frame, pitch, channel)); });
    };
    if (!gate) {
        // was_on makes the release happen once, on the first block after the switch goes off, and
        // not on every block that it stays off.
        if (switched_on) state.was_on = true;
        else if (state.was_on) {
            state.was_on = false;
            // The switch has no frame of its own within the block, so its releases are stamped 0.
            release(0);
        }
        // The scan below reads the gate, which is null here.
        return;
    }
    // Each fall of the gate releases at its own frame: if it is high up to frame 49 and low from
    // 50, a note-off withheld at frame 20 goes out at frame 50.
    for (uint64_t f = 0; f < frames; ++f) {
        if (gate[f] & 1) {
            state.was_on = true;
        } else if (state.was_on) {
            state.was_on = false;
            release(f);
        }
    }
}

}  // namespace sustain

// --- Note Trigger ------------------------------------------------------------------------------

namespace note_trigger {

namespace {
constexpr PortDef ports[] = {
    inputPort("Notes", 1.5f, SignalKind::Note),
    outputPort("Gate", 1.5f, SignalKind::Gate),
};
constexpr ParamDef params[] = {intKnob("note", ParamRect{0.75f, 0, 2, 2.5f})};
constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, note)};
constexpr NodeDef definition{
    .name = "Note Trigger",
    .description = "Outputs a short gate pulse when the selected note is played",
    .flags = node_flags::Gate | node_flags::Note | node_flags::MIDI,
    .ports = ports,
    .params = params,
    .width = 3.5f,
    .height = 2.5f,
};
}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNoteNode<State>(id, arena, pool, NodeType::NoteTrigger, ports, params, process, onPause);
}

// Drops the rest of a running pulse, so the gate starts low after a pause unless a new onset
// comes.
void onPause(Node& node) { node.data<State>().pulse_left = 0; }

// Collects the frames of the matching note-ons first, then writes the gate frame by frame,
// carrying an unfinished pulse over in pulse_left.
void process(Node& node) {
    State& state = node.data<State>();
    const Port& gate_port = node.outputs[output_gate];
    if (gate_port.connection_count == 0) return;
    uint8_t* gate = node.pool->gate(gate_port.buffer_index);
    const uint64_t frames = node.pool->blockLength();
    // At 44100 Hz this is 44 frames, as the fraction is cut off.
    const int32_t pulse = pulseFrames(sampleRate());
    const uint8_t pitch = pitchParam(state.data.note);

    uint64_t onsets[max_onsets];
    size_t onset_count = 0;
    for (const NoteEvent& e : inputEvents(node, input_notes)) {
        // Further onsets of the block are ignored, since the array holds no more than max_onsets.
        if (onset_count == max_onsets) break;
        // Channel and velocity are not looked at; a note-on of the chosen pitch fires from any
        // channel.
        if (e.kind == note_on && e.pitch == pitch) onsets[onset_count++] = e.frame;
    }
    // The onsets are taken in buffer order, each when its frame comes.
    size_t cursor = 0;
    int32_t left = state.pulse_left;
    for (uint64_t f = 0; f < frames; ++f) {
        // A loop rather than a single test, because several onsets may share a frame; one left
        // behind at the cursor would keep later ones from matching.
        while (cursor < onset_count && onsets[cursor] == f) {
            left = pulse;
            ++cursor;
        }
        // With a 44-frame pulse and a block of 128, an onset at frame 100 gives 28 high frames and
        // leaves 16 for the next block. An onset during a pulse sets the count back to full, with
        // no low frame between.
        gate[f] = left > 0 ? 1 : 0;
        if (left > 0) --left;
    }
    state.pulse_left = left;
}

}  // namespace note_trigger

// --- Note Merge -------------------------------------------------------------------------------

namespace note_merge {

namespace {
// The type's descriptor gives one input and the output (for its port checks and default
// ports); a node has all 16 inputs.
constexpr PortDef ports[] = {
    inputPort("", 1, SignalKind::Note),
    outputPort("", 1.5f, SignalKind::Note),
};
constexpr PortDef node_ports[] = {
    inputPort("", 1, SignalKind::Note),  inputPort("", 2, SignalKind::Note),  inputPort("", 3, SignalKind::Note),
    inputPort("", 4, SignalKind::Note),  inputPort("", 5, SignalKind::Note),  inputPort("", 6, SignalKind::Note),
    inputPort("", 7, SignalKind::Note),  inputPort("", 8, SignalKind::Note),  inputPort("", 9, SignalKind::Note),
    inputPort("", 10, SignalKind::Note), inputPort("", 11, SignalKind::Note), inputPort("", 12, SignalKind::Note),
    inputPort("", 13, SignalKind::Note), inputPort("", 14, SignalKind::Note), inputPort("", 15, SignalKind::Note),
    inputPort("", 16, SignalKind::Note), outputPort("", 1.5f, SignalKind::Note),
};
// Sixteen inputs and one output; a change to input_count has to be matched in the table.
static_assert(std::size(node_ports) == input_count + 1);
// Kept as saved: the refresh replaces them, and the process bounds what it reads.
constexpr json::FieldDesc data_fields[] = {
    JSON_FIELD(Data, num_channels),
    JSON_FIELD(Data, max_channels),
};
constexpr NodeDef definition{
    .name = "Note Merge",
    .description = "Merges multiple note streams into one",
    .flags = node_flags::Note,
    .ports = ports,
    .width = 3,
    .height = 2,
};

// Main thread, every frame: the counts, then the face when the interface has one.
void refresh(gui::GUINode& gui_node, Node& node) {
    // The counts are brought up to date first, so the face runs with those of this frame.
    syncChannels(node);
    if (const RefreshGUIFn face = nodeRefreshGUI(NodeType::NoteMerge)) face(gui_node, node);
}
}  // namespace

std::span<const PortDef> nodePorts() { return node_ports; }

// Wants one free input after the highest connected one. Cables on inputs 0 and 3 give 3 + 2 = 5,
// so input 4 is open for the next cable; gaps below are kept. No cable and a cable on input 0
// alone both give 2 before clamping, and a cable on input 15 gives 17, cut to 16.
uint32_t channelsWanted(const Node& node) {
    uint32_t highest = 0;
    for (uint32_t i = 0; i < node.inputs.size() && i < input_count; ++i) {
        if (node.inputs[i].connection_count > 0) highest = i;
    }
    return std::clamp<uint32_t>(highest + 2, min_channels, input_count);
}

// Stores the same number in both counts. process loads only num_channels, so it does not depend on
// the order of the two stores.
void syncChannels(Node& node) {
    Data& data = node.data<Data>();
    const uint32_t n = channelsWanted(node);
    storeRelaxed(data.num_channels, n);
    storeRelaxed(data.max_channels, n);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    // Built from node_ports, not from the shorter descriptor table, so all sixteen inputs exist
    // from the start and only the count changes later.
    auto node = makeNoteNode<Data>(id, arena, pool, NodeType::NoteMerge, node_ports, {}, process);
    if (node) node->refreshGUI = refresh;
    return node;
}

// Joins the streams one input after another without sorting by frame: events at frames 10 and 90
// on input 0 and at 5 on input 1 come out as 10, 90, 5.
void process(Node& node) {
    NoteBuffer& out = node.pool->note(node.outputs[output_notes].buffer_index);
    out.clear();
    // The loaded count may be a saved one that refresh has not yet replaced, so it is clamped
    // before use: 500 becomes 16.
    const uint32_t channels = std::clamp<uint32_t>(loadRelaxed(node.data<Data>().num_channels), min_channels, input_count);
    // A connected input beyond the count stays silent until refresh has raised the count.
    for (uint8_t i = 0; i < channels && i < node.inputs.size(); ++i) {
        for (const NoteEvent& e : inputEvents(node, i)) out.push(e);
    }
}

}  // namespace note_merge

// --- Note Range ----------------------------------------------------------------------------------

namespace note_range {

namespace {
constexpr PortDef ports[] = {
    inputPort("Notes", 1.5f, SignalKind::Note),
    outputPort("Notes", 1.5f, SignalKind::Note),
};
constexpr ParamDef params[] = {intKnob("lo", ParamRect{0.25f, 0, 1.25f, 2.5f}),
                               intKnob("hi", ParamRect{1.5f, 0, 1.25f, 2.5f})};
constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, lo), NODE_PARAM(Data, hi)};
constexpr NodeDef definition{
    .name = "Note Range",
    .description = "Only passes notes whose pitch is within the low..high range",
    .flags = node_flags::Note | node_flags::MIDI,
    .ports = ports,
    .params = params,
    .width = 3,
    .height = 3,
};
}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNoteNode<Data>(id, arena, pool, NodeType::NoteRange, ports, params, process);
}

// Both bounds are included: with lo 48 and hi 60, pitch 60 passes and 61 is dropped. If lo is
// above hi, nothing passes. Note-offs go through the same test as note-ons, so under unchanged
// bounds a note's two events share one fate.
void process(Node& node) {
    NoteBuffer* out = listenedOutput(node, output_notes);
    if (!out) return;
    const Data& data = node.data<Data>();
    // Read once, so one block is filtered with one pair of bounds.
    const uint8_t lo = pitchParam(data.lo), hi = pitchParam(data.hi);
    for (const NoteEvent& e : inputEvents(node, input_notes)) {
        if (e.pitch >= lo && e.pitch <= hi) out->push(e);
    }
}

}  // namespace note_range

// --- Note Split ------------------------------------------------------------------------------------

namespace note_split {

namespace {
constexpr PortDef ports[] = {
    inputPort("Notes", 1.5f, SignalKind::Note),
    outputPort("Above", 1, SignalKind::Note),
    outputPort("Below", 2, SignalKind::Note),
};
constexpr ParamDef params[] = {intKnob("split_point", ParamRect{0.5f, 0, 2, 2.5f})};
constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, split_point)};
constexpr NodeDef definition{
    .name = "Note Split",
    .description = "Sends notes below the split point to Below, the rest to Above",
    .flags = node_flags::Note | node_flags::MIDI,
    .ports = ports,
    .params = params,
    .width = 3,
    .height = 3,
};
}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNoteNode<Data>(id, arena, pool, NodeType::NoteSplit, ports, params, process);
}

// The split pitch itself belongs to Above: with a split of 60, 59 goes to Below and 60 to Above.
// Both outputs are prepared before any event is read, so a connected side that gets no events ends
// up empty rather than keeping old ones.
void process(Node& node) {
    NoteBuffer* above = listenedOutput(node, output_above);
    NoteBuffer* below = listenedOutput(node, output_below);
    if (!above && !below) return;
    const uint8_t split = pitchParam(node.data<Data>().split_point);
    for (const NoteEvent& e : inputEvents(node, input_notes)) {
        NoteBuffer* to = e.pitch < split ? below : above;
        // An event for a side without a cable is dropped, not sent to the other side.
        if (to) to->push(e);
    }
}

}  // namespace note_split

// Each type gets its definition and init, then the description of its saved data, whose type must
// be the one its process reads.
void registerNodes(NodeTables& tables) {
    tables.add(NodeType::VelocityNormalizer, velocity_normalizer::definition, velocity_normalizer::init);
    registerNodeData<velocity_normalizer::Data>(tables, NodeType::VelocityNormalizer, velocity_normalizer::data_fields);
    tables.add(NodeType::Sustain, sustain::definition, sustain::init);
    // Here the saved data is a member of the larger State, so its offset is passed along; types
    // whose state is Data itself pass none.
    registerNodeData<sustain::Data>(tables, NodeType::Sustain, sustain::data_fields, offsetof(sustain::State, data));
    tables.add(NodeType::NoteTrigger, note_trigger::definition, note_trigger::init);
    registerNodeData<note_trigger::Data>(tables, NodeType::NoteTrigger, note_trigger::data_fields,
                                         offsetof(note_trigger::State, data));
    tables.add(NodeType::NoteMerge, note_merge::definition, note_merge::init);
    registerNodeData<note_merge::Data>(tables, NodeType::NoteMerge, note_merge::data_fields);
    tables.add(NodeType::NoteRange, note_range::definition, note_range::init);
    registerNodeData<note_range::Data>(tables, NodeType::NoteRange, note_range::data_fields);
    tables.add(NodeType::NoteSplit, note_split::definition, note_split::init);
    registerNodeData<note_split::Data>(tables, NodeType::NoteSplit, note_split::data_fields);
}

}  // namespace graph::nodes::notes::note_filters

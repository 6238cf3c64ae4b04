/*
 * Answers each melody note-on with a set of voices and ends them when that melody note ends.
 * process() gathers the block's settings in a VoiceChoice and walks the events in buffer order.
 * noteOn() completes a copy of it with the melody history, has the voices placed and records the
 * sounded ones in a Slot; noteOff() finds that Slot again by pitch and channel. The slots, voice
 * places, generator and previous melody live in Data, so held notes and voice movement carry over
 * from block to block.
 */
#include "graph/nodes/pitch_harmony/note_counterpoint.h"

#include <algorithm>

#include "graph/nodes/notes/note_common.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::note_counterpoint {

namespace {

namespace cp = counterpoint;

constexpr PortDef ports[] = {
    inputPort("Notes", 1.0f, SignalKind::Note, 6, true, true),
    inputPort("Scale", 2.0f, SignalKind::IntegerList, 3),
    outputPort("Notes", 1.5f, SignalKind::Note, 6),
};

constexpr ParamDef params[] = {
    cp::voicing_param,
    cp::range_param,
    cp::variety_param,
    {.key = "thru", .kind = ParamDefKind::ToggleButton, .placed = true, .label = "Melody Thru",
     .rect = ParamRect{0, 3.9f, 5, 1}},
};

constexpr json::FieldDesc data_fields[] = {
    JSON_ENUM(Data, voicing, cp::voicing_tags),
    NODE_PARAM(Data, range),
    NODE_PARAM(Data, variety),
    NODE_SWITCH(Data, thru),
};

constexpr NodeDef definition{
    .name = "Note Counterpoint",
    .description = "Generates counterpoint voices from an incoming note stream",
    .flags = node_flags::Note | node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .params = params,
    .width = 5,
    .height = 5,
};

// One bit for each of the twelve pitch classes, used when the scale is empty.
constexpr uint16_t chromatic = 0x0FFF;

// Note-offs for the voices `slot` started, at `frame`, and the slot freed.
void endSlot(Slot& slot, uint16_t frame, NoteBuffer& out) {
    for (uint8_t i = 0; i < std::min<uint8_t>(slot.voice_count, cp::max_voices); ++i) {
        out.push(notes::noteOff(frame, slot.voices[i], slot.channel));
    }
    // Clearing in_use is what lets claimSlot() hand the slot out again.
    slot = Slot{};
}

// The first free slot; with all in use, slot 0, whose voices are ended first so that
// none is left sounding.
Slot& claimSlot(Data& data, uint16_t frame, NoteBuffer& out) {
    for (Slot& slot : data.slots) {
        if (!slot.in_use) return slot;
    }
    // Reached by the 33rd melody note held at once.
    endSlot(data.slots[0], frame, out);
    return data.slots[0];
}

// `choice` comes by value, so the history filled in here stays out of the block's shared settings.
void noteOn(Data& data, const NoteEvent& event, cp::VoiceChoice choice, bool thru, NoteBuffer& out) {
    if (thru) out.push(event);
    const int32_t melody = event.pitch;
    choice.melody = melody;
    choice.previous_melody = data.previous_melody;
    choice.has_previous = data.has_previous != 0;
    int16_t chosen[cp::max_voices];
    // Each placed voice is kept in `places` with its distance from the melody, for example 7 for
    // pitch 67 over melody 60.
    cp::placeVoices(choice, data.places, data.generator, [&](uint8_t v, int16_t pitch) {
        data.places.pitch[v] = pitch;
        data.places.interval[v] = int16_t(pitch - melody);
        chosen[v] = pitch;
    });
    // Overwritten only after placeVoices(), which needs the melody note before this one.
    data.previous_melody = int16_t(melody);
    data.has_previous = 1;

    // Claimed before the new voices are pushed, so the note-offs of an evicted slot come first and
    // cannot cut off a new voice of the same pitch.
    Slot& slot = claimSlot(data, event.frame, out);
    slot = Slot{.in_use = 1, .melody = event.pitch, .channel = event.channel};
    // Velocity 100 gives 85. Velocity 1 would truncate to 0, which MIDI takes as a note-off, so it
    // is raised to 1.
    const uint8_t velocity = voiceVelocity(event.velocity);
    for (uint8_t v = 0; v < choice.shape->count; ++v) {
        if (chosen[v] < 0 || chosen[v] > 127) continue;  // not sounded, so never ended
        out.push(notes::noteOn(event.frame, uint8_t(chosen[v]), velocity, event.channel));
        // Sounded voices are packed: if voice 0 is out of range, voice 1 goes into voices[0], and
        // endSlot() can simply run up to voice_count.
        slot.voices[slot.voice_count++] = uint8_t(chosen[v]);
    }
}

void noteOff(Data& data, const NoteEvent& event, bool thru, NoteBuffer& out) {
    if (thru) out.push(event);
    for (Slot& slot : data.slots) {
        // One slot is ended per note-off, so a pitch started twice on a channel needs two
        // note-offs.
        if (slot.in_use && slot.melody == event.pitch && slot.channel == event.channel) {
            endSlot(slot, event.frame, out);
            return;
        }
    }
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = initPitchNode<Data>(id, arena, pool, NodeType::NoteCounterpoint, ports, params, process);
    if (node) {
        node->onPause = onPause;
        bindModInput(node->data<Data>().range, input_range_mod);
        bindModInput(node->data<Data>().variety, input_variety_mod);
    }
    return node;
}

// The generator is left alone, so its sequence goes on after a pause instead of starting over.
void onPause(Node& node) {
    Data& data = node.data<Data>();
    std::fill(std::begin(data.slots), std::end(data.slots), Slot{});
    data.places = {};
    data.previous_melody = 0;
    data.has_previous = 0;
}

void process(Node& node) {
    const Port& output = node.outputs[output_notes];
    if (output.connection_count == 0) return;
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    data.range.check(node);
    data.variety.check(node);
    data.thru.check(node);
    NoteBuffer& out = pool.note(output.buffer_index);
    // Cleared before the input is checked, so an unplugged input gives an empty buffer and not the
    // previous block's events again.
    out.clear();
    cp::takeScale(node, input_scale, data.scale);
    const Port& input = node.inputs[input_notes];
    if (input.connection_count == 0) return;

    // The melody fields are placeholders that noteOn() fills for each event.
    const cp::VoiceChoice choice{.melody = 0,
                                 .previous_melody = 0,
                                 .has_previous = false,
                                 .range = std::clamp(data.range.block(), 7, 24),
                                 .variety = std::clamp(data.variety.block(), 0.0f, 1.0f),
                                 .shape = &cp::voicing_table[size_t(loadRelaxed(data.voicing))],
                                 .scale_mask = data.scale.count > 0 ? data.scale.mask() : chromatic};
    const bool thru = data.thru.block();
    const NoteBuffer& in = pool.note(input.buffer_index);
    for (uint16_t i = 0; i < std::min(in.count, NoteBuffer::capacity); ++i) {
        const NoteEvent& event = in.events[i];
        // The low bit of `kind` marks a note-off; an event without it is handled as a note-on.
        if (event.kind & 1) {
            noteOff(data, event, thru, out);
        } else {
            noteOn(data, event, choice, thru, out);
        }
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::NoteCounterpoint, definition, init);
    registerNodeData<Data>(tables, NodeType::NoteCounterpoint, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::note_counterpoint

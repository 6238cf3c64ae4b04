/*
 * Defines the three arrangement track nodes and gives the rest of the program one way to reach
 * what they share. registerNodes enters each type's definition, init function and saved binding
 * into the node tables. Each init then builds a node with its own State type through initTrack.
 * Code holding a node of unknown type asks trackKindOf or isTrackNode first, and only then calls
 * bindingOf or menuOf, which pick the State type from the node type.
 */
#include "graph/nodes/timeline/track_nodes.h"

#include "graph/nodes/timeline/audio_track.h"
#include "graph/nodes/timeline/automation_track.h"
#include "graph/nodes/timeline/midi_track.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::timeline {

namespace {

constexpr PortDef midi_ports[] = {
    inputPort("Rec In", 1.5f, SignalKind::Note),
    outputPort("Notes", 1.5f, SignalKind::Note),
};
constexpr PortDef audio_ports[] = {
    inputPort("Rec In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};
// Unlike the MIDI and audio tracks, this one has no "Rec In": its single port is the output.
constexpr PortDef automation_ports[] = {
    outputPort("Out", 1.5f, SignalKind::Control),
};

constexpr NodeDef midi_definition{
    .name = "MIDI Track",
    .description = "Plays an arrangement track's MIDI clips as a note stream",
    .flags = node_flags::Note | node_flags::Sequencer,
    .ports = midi_ports,
    .width = 7,
    .height = 2,
};
constexpr NodeDef audio_definition{
    .name = "Audio Track",
    .description = "Plays an arrangement track's audio clips as a stereo stream",
    .flags = node_flags::Audio | node_flags::Sequencer,
    .ports = audio_ports,
    .width = 7,
    .height = 2,
};
constexpr NodeDef automation_definition{
    .name = "Automation Track",
    .description = "Outputs the control signal from an arrangement automation track",
    .flags = node_flags::Control | node_flags::Sequencer,
    .ports = automation_ports,
    .width = 7,
    .height = 2,
};

// Described relative to TrackBinding, not to a node's State, so one list serves the three types.
// The menu is not listed and so is not saved.
constexpr json::FieldDesc binding_fields[] = {
    JSON_FIELD(TrackBinding, track_id),
    JSON_FIELD(TrackBinding, track_sel),
};

// The generic init of a node with a state record and defined ports.
template <typename State>
Result<Node> initTrack(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type,
                       std::span<const PortDef> ports, ProcessFn process, NodeHookFn on_pause = nullptr) {
    // The empty braces are the parameter list: a track node has ports but no parameters.
    return notes::makeNoteNode<State>(id, arena, pool, type, ports, {}, process, on_pause);
}

}  // namespace

namespace midi_track {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    // The MIDI track alone passes a pause hook; the other two leave on_pause null.
    return initTrack<State>(id, arena, pool, NodeType::MidiTrack, midi_ports, process, onPause);
}
}  // namespace midi_track
namespace audio_track {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initTrack<State>(id, arena, pool, NodeType::AudioTrack, audio_ports, process);
}
}  // namespace audio_track
namespace automation_track {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initTrack<State>(id, arena, pool, NodeType::AutomationTrack, automation_ports, process);
}
}  // namespace automation_track

// Returns false and leaves `kind` untouched for a type that is not a track, so read `kind` only
// after a true result.
bool trackKindOf(NodeType type, arrangement::TrackKind& kind) {
    switch (type) {
        case NodeType::MidiTrack: kind = arrangement::TrackKind::midi; return true;
        case NodeType::AudioTrack: kind = arrangement::TrackKind::audio; return true;
        case NodeType::AutomationTrack: kind = arrangement::TrackKind::automation; return true;
        default: return false;
    }
}

bool isTrackNode(NodeType type) {
    // The kind is thrown away; only the result counts.
    arrangement::TrackKind kind{};
    return trackKindOf(type, kind);
}

// The default case stands for the automation track, so a node of an unrelated type would have its
// state read as automation_track::State. The reference points into the node's own state.
TrackBinding& bindingOf(Node& node) {
    switch (node.nodeType()) {
        case NodeType::MidiTrack: return node.data<midi_track::State>().data;
        case NodeType::AudioTrack: return node.data<audio_track::State>().data;
        default: return node.data<automation_track::State>().data;
    }
}

// Picks the State type as bindingOf does, with the same precondition. A new track type needs a
// case in both, and in trackKindOf.
TrackMenu& menuOf(Node& node) {
    switch (node.nodeType()) {
        case NodeType::MidiTrack: return node.data<midi_track::State>().menu;
        case NodeType::AudioTrack: return node.data<audio_track::State>().menu;
        default: return node.data<automation_track::State>().menu;
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::MidiTrack, midi_definition, midi_track::init);
    tables.add(NodeType::AudioTrack, audio_definition, audio_track::init);
    tables.add(NodeType::AutomationTrack, automation_definition, automation_track::init);
    // The offset says where `data` sits in this State; each type passes its own, because the
    // binding need not lie at the same place in all three.
    registerNodeData<TrackBinding>(tables, NodeType::MidiTrack, binding_fields, offsetof(midi_track::State, data));
    registerNodeData<TrackBinding>(tables, NodeType::AudioTrack, binding_fields, offsetof(audio_track::State, data));
    registerNodeData<TrackBinding>(tables, NodeType::AutomationTrack, binding_fields,
                                   offsetof(automation_track::State, data));
}

}  // namespace graph::nodes::timeline

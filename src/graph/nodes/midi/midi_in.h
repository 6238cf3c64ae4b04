#pragma once
// MIDI In: the note messages of one MIDI input device as a note stream, with the sustain
// pedal (controller 64) applied. The device is chosen by name; the node's refresh hook
// opens and releases it on the main thread.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/midi/midi_port_link.h"
#include "graph/nodes/notes/held_note_offs.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::midi::midi_in {

inline constexpr uint8_t output_out = 0;
inline constexpr uint8_t sustain_controller = 64;

// The saved part.
struct MidiInData {
    uint64_t device_name_len = 0;
    ModIntParam channel = ModIntParam::make(0, 0, 16);  // 0: every channel
    char device_name[device_name_capacity] = {};
};

struct MidiInState {
    MidiInData data;
    MidiPortLink link;
    uint8_t sustain = 0;
    notes::HeldNoteOffs sustained;  // the note-offs the pedal holds back
    NameBufferBinding device_binding;  // the device menu's view of the name; set by the face
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Gives up the device; the reference is released on the main thread.
void deinit(Node& node);
// The port hand-over for the device the node names. Main thread, every frame (the
// node's refresh hook calls it).
void syncDevice(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::midi::midi_in

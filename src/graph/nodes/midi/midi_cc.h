#pragma once
// MIDI CC: one continuous controller of a MIDI input device as a control signal (value
// / 127, held between messages). Learn takes the controller number of the next message.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/midi/midi_port_link.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::midi::midi_cc {

inline constexpr uint8_t output_cv = 0;

// The saved part.
struct MidiCCData {
    uint64_t device_name_len = 0;
    ModIntParam channel = ModIntParam::make(0, 0, 16);  // 0: every channel
    ModIntParam cc_number = ModIntParam::make(1, 0, 127);
    char device_name[device_name_capacity] = {};
};

struct MidiCCState {
    MidiCCData data;
    MidiPortLink link;
    float value = 0;     // the last matching value / 127
    bool learn = false;  // set by its toggle on the main thread, cleared by the audio thread
    NameBufferBinding device_binding;  // the device menu's view of the name; set by the face
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void deinit(Node& node);
void syncDevice(Node& node);  // main thread, every frame

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::midi::midi_cc

#pragma once
// Nodes that take a note stream and pass on a changed one, or a trigger made from it:
// Vel Normalize (note-on velocities pulled toward a target), Sustain (note-offs held
// back while a switch or a gate is on), Note Trigger (a 1 ms pulse when one pitch is
// played), Note Merge (up to 16 streams joined, one free input offered below the last
// connected one), Note Range (pitches inside a range pass) and Note Split (pitches below
// a split point go one way, the rest the other). Events keep their frame, kind, pitch,
// velocity and channel; outputs are filled in input order, not sorted by frame.
#include <cstdint>
#include <span>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/notes/held_note_offs.h"

namespace graph {
struct NodeTables;
struct PortDef;
}

namespace graph::nodes::notes::note_filters {

inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t output_notes = 0;

namespace velocity_normalizer {
struct Data {
    ModParam velocity = ModParam::make(100.0f / 127.0f, 0.0f, 1.0f);  // the target, as velocity / 127
    ModParam amount = ModParam::make(1.0f, 0.0f, 1.0f);               // 0 passes, 1 sets the target
};
// The velocity a note-on of velocity `v` leaves with: never 0.
uint8_t normalized(uint8_t v, float target, float amount);
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace velocity_normalizer

namespace sustain {
inline constexpr uint8_t input_sustain_mod = 1;  // gate
struct Data {
    ModToggle sustain = ModToggle::make(false);
};
struct State {
    Data data;
    HeldNoteOffs held;
    bool was_on = false;  // sustain at the last frame judged, carried across blocks
};
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread: held note-offs are forgotten, not sent
}  // namespace sustain

namespace note_trigger {
inline constexpr uint8_t output_gate = 0;
inline constexpr size_t max_onsets = 32;  // note-ons a block can start a pulse from
struct Data {
    ModIntParam note = ModIntParam::make(60, 0, 127);
};
struct State {
    Data data;
    int32_t pulse_left = 0;  // frames of pulse still to come
};
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
}  // namespace note_trigger

namespace note_merge {
inline constexpr uint8_t input_count = 16;
inline constexpr uint32_t min_channels = 2;
// The saved record: how many inputs are offered (the main thread's refresh sets both
// from the cables; the audio thread reads num_channels, bounded to 2..16).
struct Data {
    uint32_t num_channels = 2;
    uint32_t max_channels = 2;
};
// The ports of a node: the 16 inputs (input i at i + 1 along the left side), then the
// output.
std::span<const PortDef> nodePorts();
// The inputs offered: one free input below the highest connected one, 2 to 16.
uint32_t channelsWanted(const Node& node);
// Sets the counts from the node's cables. Main thread (the node's refresh hook calls it
// every frame, then the face's layout when the interface has registered one).
void syncChannels(Node& node);
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace note_merge

namespace note_range {
struct Data {
    ModIntParam lo = ModIntParam::make(0, 0, 127);
    ModIntParam hi = ModIntParam::make(127, 0, 127);
};
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace note_range

namespace note_split {
inline constexpr uint8_t output_above = 0;
inline constexpr uint8_t output_below = 1;
struct Data {
    ModIntParam split_point = ModIntParam::make(60, 0, 127);
};
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace note_split

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::notes::note_filters

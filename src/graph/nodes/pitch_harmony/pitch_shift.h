#pragma once
// Pitch Shift: transposes by octaves and semitones whatever its generic input carries:
// an integer pitch, a note stream or an integer list (into the node's own element
// buffers). Every pitch is clamped to 0 to 127. A note-off carries the pitch its
// note-on was sent with, press by press.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::pitch_shift {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_octave_mod = 1;  // integer
inline constexpr uint8_t input_semi_mod = 2;    // integer
inline constexpr uint8_t output_out = 0;

struct Data {
    ModIntParam octave_shift = ModIntParam::make(0, -4, 4);
    ModIntParam semitone_shift = ModIntParam::make(0, -12, 12);
    uint64_t element_buffers[16] = {};  // integer pool; element e of a shifted list
};

// Note streams: per input pitch and channel (0 to 31), the pitches its presses still
// held went out with, oldest first, so that each note-off ends the note its own press
// made, even after the shift changed between two presses of the key.
inline constexpr uint8_t tracked_channels = 32;
inline constexpr uint8_t press_depth = 4;
struct Presses {
    uint8_t count = 0;  // presses held in `sent`
    // A press beyond the depth ends the oldest note at once; the note-offs of the presses
    // so ended, the next ones of the key, are not sent again.
    uint8_t ended = 0;
    uint8_t sent[press_depth] = {};
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    Presses presses[128][tracked_channels] = {};  // not saved
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::pitch_shift

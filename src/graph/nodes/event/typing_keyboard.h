#pragma once
// Typing Keyboard: 34 keys of the computer keyboard as a two-octave piano (Z to slash
// and Q to P), played as note events. The keys are read on the main thread in the
// node's refresh hook and handed to the audio thread in one atomic word.
#include <atomic>
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::event::typing_keyboard {

inline constexpr uint8_t output_notes = 0;
inline constexpr size_t key_rows = 34;

struct KeyRow {
    int code;          // GLFW key code (ASCII for these keys)
    uint8_t semitone;  // above the octave's C
};
// Row order is the bit order of the key bits.
extern const KeyRow layout[key_rows];

// The saved part.
struct TypingKeyboardData {
    ModIntParam octave = ModIntParam::make(4, 0, 8);
    ModParam velocity = ModParam::make(0.78f, 0.0f, 1.0f);
};

struct TypingKeyboardState {
    TypingKeyboardData data;
    std::atomic<uint64_t> key_bits{0};  // bit i while layout row i is down; main thread writes
    uint64_t previous_bits = 0;
    uint8_t sent_pitches[key_rows] = {};  // each row's last note-on, so its note-off matches
};

// The pitch row `row` plays at `octave`: semitone + 12 x octave + 12, clamped to 0 .. 127.
uint8_t pitchFor(size_t row, int32_t octave);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
// Reads the keys of the layout and publishes them; main thread, every frame.
void readKeys(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::event::typing_keyboard

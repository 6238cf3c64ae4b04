/*
 * Converts held computer keys into note-on and note-off events. On the main thread the refresh
 * hook runs readKeys, which packs the held keys into one word; on the audio thread process
 * compares that word with the last one it handled and sends an event for each difference. onPause
 * resets both sides of the comparison.
 */
#include "graph/nodes/event/typing_keyboard.h"

#include <algorithm>

#include "graph/core/keyboard_state.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::event::typing_keyboard {

// A row's position is its bit and its slot in sent_pitches, so there can be at most 64 rows. The
// two key groups overlap: comma and Q both have semitone 12 and play the same pitch.
const KeyRow layout[key_rows] = {
    {'Z', 0},  {'S', 1},  {'X', 2},  {'D', 3},  {'C', 4},  {'V', 5},  {'G', 6},  {'B', 7},  {'H', 8},
    {'N', 9},  {'J', 10}, {'M', 11}, {',', 12}, {'L', 13}, {'.', 14}, {';', 15}, {'/', 16}, {'Q', 12},
    {'2', 13}, {'W', 14}, {'3', 15}, {'E', 16}, {'R', 17}, {'5', 18}, {'T', 19}, {'6', 20}, {'Y', 21},
    {'7', 22}, {'U', 23}, {'I', 24}, {'9', 25}, {'O', 26}, {'0', 27}, {'P', 28},
};

namespace {

constexpr PortDef ports[] = {outputPort("Notes", 1.5f, SignalKind::Note)};

constexpr ParamDef params[] = {
    {.key = "octave", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Oct", .rect = ParamRect{0, 0, 2, 2.5f}},
    {.key = "velocity", .placed = true, .label = "Vel", .rect = ParamRect{2, 0, 2, 2.5f}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(TypingKeyboardData, octave),
    NODE_PARAM(TypingKeyboardData, velocity),
};

constexpr NodeDef definition{
    .name = "Typing Keyboard",
    .description = "Plays notes from the computer keyboard, laid out like a piano across the letter rows",
    .flags = node_flags::Note | node_flags::UserControl,
    .ports = ports,
    .params = params,
    .width = 4.5f,
    .height = 2.5f,
};

void refresh(gui::GUINode&, Node& node) { readKeys(node); }

}  // namespace

// At octave 4, Z gives 0 + 48 + 12 = 60 and P gives 28 + 48 + 12 = 88. At octave 8, P would reach
// 136 and is clamped to 127.
uint8_t pitchFor(size_t row, int32_t octave) {
    // In 64 bits: an octave from a file can be any 32-bit value.
    const int64_t pitch = int64_t(layout[row].semitone) + 12 * int64_t(octave) + 12;
    return uint8_t(std::clamp<int64_t>(pitch, 0, 127));
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto state = allocateState<TypingKeyboardState>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.onPause = onPause;
    node.refreshGUI = refresh;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::TypingKeyboard);
    return node;
}

void readKeys(Node& node) {
    uint64_t bits = 0;
    for (size_t i = 0; i < key_rows; ++i) {
        if (!keyboard_state::keyDown(layout[i].code)) continue;
        bits |= uint64_t(1) << i;
        // It plays whether or not something else took the press first.
        keyboard_state::consumeKey(layout[i].code);
    }
    // One store publishes the whole set, so the audio thread never sees half of a chord from this
    // pass.
    node.data<TypingKeyboardState>().key_bits.store(bits, std::memory_order_seq_cst);
}

// With both words at 0 the next comparison finds no change, so no note-offs are sent for the
// forgotten keys. A key still held is published again by readKeys and starts a new note.
void onPause(Node& node) {
    TypingKeyboardState& state = node.data<TypingKeyboardState>();
    state.key_bits.store(0, std::memory_order_relaxed);
    state.previous_bits = 0;
    std::fill_n(state.sent_pitches, key_rows, uint8_t(0));
}

void process(Node& node) {
    TypingKeyboardState& state = node.data<TypingKeyboardState>();
    const Port& out_port = node.outputs[output_notes];
    // Unheard, the previous keys stay: what changed meanwhile plays once a cable comes.
    if (out_port.connection_count == 0) return;
    NoteBuffer& out = node.pool->note(out_port.buffer_index);
    // Cleared before the early return below, or a block without changes would repeat the last
    // block's events.
    out.clear();
    const uint64_t bits = state.key_bits.load(std::memory_order_acquire);
    // With previous bits 0011 and new bits 0110 the result is 0101: row 0 gets a note-off, row 2 a
    // note-on, and row 1 just keeps sounding. A press and release that both fall between two
    // blocks leave no trace.
    const uint64_t changed = bits ^ state.previous_bits;
    if (changed == 0) return;
    // Read once per block, so keys struck together share a velocity.
    const uint8_t velocity = notes::velocityFromControl(loadRelaxed(state.data.velocity.value));
    for (size_t i = 0; i < key_rows; ++i) {
        const uint64_t bit = uint64_t(1) << i;
        if (!(changed & bit)) continue;
        if (bits & bit) {
            // If the octave goes from 4 to 5 while Z is held, its release must still end pitch 60,
            // not 72.
            state.sent_pitches[i] = pitchFor(i, loadRelaxed(state.data.octave.value));
            out.push(notes::noteOn(0, state.sent_pitches[i], velocity));
        } else {
            out.push(notes::noteOff(0, state.sent_pitches[i]));
        }
    }
    // Moves on only after the events are pushed, so each change is sent once.
    state.previous_bits = bits;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::TypingKeyboard, definition, init);
    registerNodeData<TypingKeyboardData>(tables, NodeType::TypingKeyboard, data_fields,
                                         offsetof(TypingKeyboardState, data));
}

}  // namespace graph::nodes::event::typing_keyboard

#pragma once
// Tonal Chord: a chord of 3 to 7 notes stacked in scale steps above an incoming pitch,
// inside a mode's scale on the root; a Borrow gate switches to the mode's borrowed scale.
// A pitch outside the scale, and the Blues mode, take a fixed stack instead.
#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::tonal_chord {

inline constexpr uint8_t input_root = 0;
inline constexpr uint8_t input_pitch = 1;
inline constexpr uint8_t input_borrow = 2;
inline constexpr uint8_t input_ext_mod = 3;  // integer
inline constexpr uint8_t output_chord = 0;
inline constexpr size_t max_notes = 7;

enum class HarmonyMode : uint32_t { Major, Minor, Dorian, Mixolydian, Blues, ZorvMaj6, ZorvMin6, Quartal };
// Saved names, in mode order.
inline constexpr std::string_view harmony_mode_tags[] = {"Major", "Minor",    "Dorian",   "Mixolydian",
                                                         "Blues", "ZorvMaj6", "ZorvMin6", "Quartal"};
// Menu names, in mode order.
inline constexpr std::string_view harmony_mode_names[] = {"Major", "Minor",     "Dorian",    "Mixolydian",
                                                          "Blues", "Zorv Maj6", "Zorv Min6", "Quartal"};

// A mode's scale (pitch classes above the root, ascending) with the Borrow gate low and
// high, and the stacking step in scale degrees.
struct ScaleRow {
    uint8_t length;
    std::array<uint8_t, 8> normal;
    std::array<uint8_t, 8> borrowed;
    uint8_t step;
};
// Rows for Major, Minor, Dorian, Mixolydian, ZorvMaj6, ZorvMin6 and Quartal; Blues has none.
inline constexpr ScaleRow scale_table[7] = {
    {7, {0, 2, 4, 5, 7, 9, 11}, {0, 2, 3, 5, 7, 8, 10}, 2},
    {7, {0, 2, 3, 5, 7, 8, 10}, {0, 2, 4, 5, 7, 9, 11}, 2},
    {7, {0, 2, 3, 5, 7, 9, 10}, {0, 2, 4, 5, 7, 9, 11}, 2},
    {7, {0, 2, 4, 5, 7, 9, 10}, {0, 2, 3, 5, 7, 8, 10}, 2},
    {8, {0, 2, 4, 5, 7, 8, 9, 11}, {0, 2, 3, 5, 7, 8, 9, 11}, 2},
    {8, {0, 2, 3, 5, 7, 8, 9, 11}, {0, 2, 4, 5, 7, 8, 9, 11}, 2},
    {7, {0, 2, 4, 5, 7, 9, 11}, {0, 2, 3, 5, 7, 8, 10}, 3},
};
// Offsets above the pitch of the fixed stacks.
inline constexpr int16_t fourths_stack[max_notes] = {0, 5, 10, 15, 20, 25, 30};
inline constexpr int16_t tertian_stack[max_notes] = {0, 4, 7, 10, 14, 17, 21};

struct Data {
    ModIntParam extensions = ModIntParam::make(3, 3, 7);  // notes in the chord
    HarmonyMode harmony_mode = HarmonyMode::Major;
    uint64_t element_buffers[max_notes] = {};  // integer pool; element i refers to buffer i
    int16_t last_root = 60;
    int16_t last_pitch = 60;
};

// The chord of `count` notes (3 to 7) on `pitch` in `mode` over `root`, into `notes`.
void buildChord(HarmonyMode mode, bool borrow, int16_t root, int16_t pitch, size_t count, int16_t* notes);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::tonal_chord

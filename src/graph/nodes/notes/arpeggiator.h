#pragma once
// Arpeggiator: steps through the notes a player holds, spread over 1 to 4 octaves, Up,
// Down, Up-Down or in random order, one note per step. A step comes on each rising edge
// of "Clock", or, with "Clock" unplugged, every rate_num / rate_den beats of the
// transport's beat position. Each note sounds until the next step, a transport jump or
// stop, or until no key is held (an unplugged "Notes" input holds none). Every event it
// sends is on channel 0.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/saved/randomize.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::notes::arpeggiator {

inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t input_clock = 1;
inline constexpr uint8_t output_notes = 0;

enum class Mode : int32_t { Up = 0, Down = 1, UpDown = 2, Random = 3 };
inline constexpr std::string_view mode_options[] = {"Up", "Down", "Up-Down", "Random"};
inline constexpr uint8_t direction_up = 1;
inline constexpr uint8_t direction_down = 255;

// The keys held, ascending by pitch, with their velocities: at most 32 distinct pitches,
// a 33rd ignored until one is released. Shared by both arpeggiators.
struct HeldChord {
    static constexpr uint8_t capacity = 32;
    uint8_t pitches[capacity] = {};
    uint8_t velocities[capacity] = {};
    uint8_t count = 0;

    void press(uint8_t pitch, uint8_t velocity);
    // False when the pitch was not held.
    bool release(uint8_t pitch);
};

struct Data {
    ModIntParam mode = ModIntParam::make(0, 0, 3);
    ModIntParam octaves = ModIntParam::make(1, 1, 4);
    ModIntParam rate_num = ModIntParam::make(1, 1, 16);
    ModIntParam rate_den = ModIntParam::make(4, 1, 16);
    int64_t last_tick = -1;  // tick of the previous frame (internal timing)
    RandomizePrng rng;       // Random mode's own generator, seeded at its first draw
    uint32_t seen_jump_count = 0;
    uint32_t seen_stop_count = 0;
    HeldChord held;
    uint8_t step = 0;          // position within the held notes
    uint8_t octave_index = 0;  // octave above the held notes
    uint8_t direction = direction_up;
    uint8_t last_clock = 0;
    uint8_t last_pitch = 0;    // pitch of the sounding note
    bool note_is_on = false;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::notes::arpeggiator

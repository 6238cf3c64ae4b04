#pragma once
// Gravity Sequencer: particles released above a floor, on each clock pulse or at a
// steady rate, each carrying one pitch of the "Pitches" list; a particle bouncing on the
// floor sets "Pitch" to its pitch and gives a one-frame trigger on "Gate". One
// simulation step per block.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/saved/randomize.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::simulations::gravity_sequencer {

inline constexpr uint8_t input_pitches = 0;
inline constexpr uint8_t input_clock = 1;
inline constexpr uint8_t input_gravity_mod = 2;
inline constexpr uint8_t input_bounce_mod = 3;
inline constexpr uint8_t input_rate_mod = 4;
inline constexpr uint8_t input_chaos_mod = 5;
inline constexpr uint8_t output_pitch = 0;
inline constexpr uint8_t output_gate = 1;

inline constexpr size_t particle_count = 32;
inline constexpr size_t max_pitches = 16;
inline constexpr int32_t idle_pitch = 60;

// The saved record.
struct Data {
    ModParam gravity = ModParam::make(1.0f, 0.1f, 3.0f);
    ModParam bounce_factor = ModParam::make(0.7f, 0.1f, 1.0f);
    ModParam spawn_rate = ModParam::make(1.0f, 0.01f, 10.0f);
    ModParam chaos = ModParam::make(0.2f, 0.0f, 1.0f);
};

// One particle: x between the side walls (0 to 1), y its height (the floor at 0.05),
// velocities per block.
struct GravityParticle {
    uint64_t last_bounce = 0;  // block of its last bounce
    float x = 0, y = 0, vx = 0, vy = 0;
    uint32_t bounces = 0;
    uint8_t pitch_index = 0;
    uint8_t active = 0;
};

struct State {
    Data data;
    GravityParticle particles[particle_count] = {};
    uint64_t last_release = 0;  // block of the last release
    uint64_t block_counter = 0;
    uint64_t pitch_count = 0;
    int32_t pitches[max_pitches] = {};
    int32_t current_pitch = idle_pitch;
    uint8_t bounced = 0;         // a bounce played in this block
    uint8_t clock_was_high = 0;  // the clock's first frame in the previous block
    uint8_t clock_pulse = 0;     // a clock pulse began in this block
    // Seeded from the system's random source when the node is made; never saved.
    RandomizePrng prng;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::simulations::gravity_sequencer

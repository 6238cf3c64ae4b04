#pragma once
// Ball Pit: up to 16 balls fall under gravity in a square box, bounce off its walls and
// off each other, and every collision plays a note for each ball involved, its pitch
// the ball's own element of the "Pitches" list. Per ball it also gives pitch, gate,
// position and size as lists. Six simulation sub-steps per block.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/saved/randomize.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::simulations::ball_pit {

inline constexpr uint8_t input_pitches = 0;
inline constexpr uint8_t output_notes = 0;
inline constexpr uint8_t output_pitch = 1;
inline constexpr uint8_t output_gate = 2;
inline constexpr uint8_t output_x = 3;
inline constexpr uint8_t output_y = 4;
inline constexpr uint8_t output_size = 5;

inline constexpr size_t ball_count = ball_pit_balls;
inline constexpr uint32_t sub_steps = 6;
inline constexpr uint8_t unpitched = 60;  // a ball without a pitch of its own

// The saved record. The box is 1 x 1; sizes are radii in box units.
struct Data {
    ModParam speed = ModParam::make(1.0f, 0.1f, 3.0f, 2.0f);  // time scale of the motion
    ModParam gravity = ModParam::make(0.6f, 0.0f, 2.0f);
    ModParam bounce = ModParam::make(0.9f, 0.3f, 1.0f);      // restitution of every collision
    ModParam turbulence = ModParam::make(0.0f, 0.0f, 1.0f);  // random velocity kicks
    ModParam min_size = ModParam::make(0.03f, 0.01f, 0.2f);
    ModParam max_size = ModParam::make(0.09f, 0.01f, 0.2f);
    ModIntParam ball_count = ModIntParam::make(6, 1, 16);
    ModParam note_length_ms = ModParam::make(80.0f, 10.0f, 500.0f, 2.0f);
};

struct Vec2 {
    float x = 0, y = 0;
};

struct State {
    Data data;
    // One pool buffer per ball and list output, taken at creation, given back at removal.
    uint64_t pitch_buffers[ball_count] = {};  // integer
    uint64_t gate_buffers[ball_count] = {};
    uint64_t x_buffers[ball_count] = {};  // control
    uint64_t y_buffers[ball_count] = {};
    uint64_t size_buffers[ball_count] = {};
    RandomizePrng prng;
    BallPitView view;
    // x from the left wall, y from the top: gravity increases y.
    Vec2 positions[ball_count] = {};
    Vec2 velocities[ball_count] = {};
    float radii[ball_count] = {};
    uint32_t countdowns[ball_count] = {};  // frames until the ball's note ends; 0 none sounding
    uint32_t seen_stop_count = 0;
    uint8_t sounding_pitches[ball_count] = {};
};

// Where the generator's seed comes from: the wall clock in whole milliseconds since the
// epoch (0 when it cannot be read). Tests may point it elsewhere; set before nodes are
// made.
using SeedClockFn = uint64_t (*)();
uint64_t wallClockMs();
inline SeedClockFn seed_clock = wallClockMs;

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::simulations::ball_pit

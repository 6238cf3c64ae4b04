#pragma once
// Phase LFO: five LFOs sharing one set of controls at staggered phases (Spread of a cycle
// apart, 72 degrees by default); Detune gives each its own speed, so their phase
// relationships wander. Shapes: sine, triangle, ramps up and down, square, sample and hold.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::phase_lfo {

inline constexpr size_t oscillator_count = 5;
inline constexpr uint8_t input_reset = 0;
inline constexpr uint8_t input_first_mod = 1;  // Rate, Spread, Detune, Depth

// Each oscillator's speed is rate x (detune x factor + 1).
inline constexpr float detune_factors[oscillator_count] = {0.0f, 0.0377f, -0.0291f, 0.0613f, -0.0517f};

// Any other stored shape gives the sine, through the smoothing of the stepped shapes.
enum Shape : uint32_t { shape_sin = 0, shape_tri = 1, shape_up = 2, shape_down = 3, shape_square = 4, shape_hold = 5 };
inline constexpr std::string_view shape_options[] = {"Sin", "Tri", "Up", "Dn", "Sqr", "S&H"};
enum Polarity : uint32_t { polarity_bipolar = 0, polarity_unipolar = 1 };
inline constexpr std::string_view polarity_options[] = {"Bipolar", "Unipolar"};

struct Data {
    ModParam rate = ModParam::make(0.08f, 0.001f, 20.0f, 4.0f);  // Hz
    ModParam spread = ModParam::make(0.2f, 0.0f, 1.0f);          // of a cycle between neighbours
    ModParam detune = ModParam::make(0.15f, 0.0f, 1.0f);
    ModParam depth = ModParam::make(0.25f, 0.0f, 1.0f);
    uint32_t shape = shape_sin;
    uint32_t polarity = polarity_bipolar;
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    // Phases in cycles, in double: at the slowest rate a float phase would stop moving
    // (2.3e-8 a frame is below half a float's spacing from 0.5 up).
    double phase[oscillator_count] = {};
    double previous_position[oscillator_count] = {};
    float held[oscillator_count] = {};
    float smoothed[oscillator_count] = {};
    uint32_t rng = 0;  // the node generator; 0 until seeded
    uint8_t reset_high = 0;
};
static_assert(sizeof(State) <= node_arena_size);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::phase_lfo

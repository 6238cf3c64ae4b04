#pragma once
// Chaotic LFO: one of eight three-dimensional chaotic systems integrated per frame in
// double precision; X and Y are its first two coordinates scaled by the attractor's
// divisors and by Amp. The face shows the recent path and chooses the attractor. A
// state that is no longer finite starts again from the attractor's start point.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::simulations::lorenz_lfo {

// Parameter k's modulation input is input k.
inline constexpr uint8_t input_speed = 0;
inline constexpr uint8_t input_amplitude = 1;
inline constexpr uint8_t input_a = 2;
inline constexpr uint8_t input_b = 3;
inline constexpr uint8_t output_x = 0;
inline constexpr uint8_t output_y = 1;

enum class Attractor : int32_t { Lorenz, Rossler, Aizawa, Thomas, Halvorsen, Sprott, Chua, Duffing };
inline constexpr int32_t attractor_count = 8;
inline constexpr std::string_view attractor_options[attractor_count] = {
    "Lorenz", "Rossler", "Aizawa", "Thomas", "Halvorsen", "Sprott", "Chua", "Duffing",
};

struct AttractorInfo {
    float default_a, default_b;
    double start[3];
    double x_divisor, y_divisor;
};
extern const AttractorInfo attractors[attractor_count];

// The saved record.
struct Data {
    ModParam speed = ModParam::make(0.05f, 0.001f, 1.0f, 4.0f);  // simulated time per frame / 0.0005
    ModParam amplitude = ModParam::make(1.0f, 0.0f, 2.0f);
    ModParam param_a = ModParam::make(10.0f, 0.01f, 50.0f);
    ModParam param_b = ModParam::make(28.0f, 0.01f, 50.0f);
    // Written by applying a record and by a choice on the face (main thread), read once
    // per block.
    Attractor attractor = Attractor::Lorenz;
};

struct State {
    Data data;
    double s[3] = {0.1, 0.0, 0.0};  // the system's state
    XyTraceBuffer trace;
    uint32_t trace_counter = 0;
    int32_t last_attractor = 0;  // the attractor the state belongs to
    // The face's menu is bound to `menu_attractor`, not to the saved field, so that a
    // choice made there can be told from a record applied to the node (which writes only
    // `attractor`): `face_attractor` is what both named when followMenu last ran. Main
    // thread only.
    int32_t menu_attractor = 0;
    int32_t face_attractor = 0;
};

// Brings the saved attractor and the face's menu together, once per GUI frame: a choice
// on the menu becomes the attractor, with that attractor's own A and B; an attractor set
// by an applied record (load, paste, undo, preset) keeps the A and B applied with it and
// is shown on the menu. Main thread.
void followMenu(State& state);

// Euler sub-steps per frame at `speed` (held inside 0.001..1): one over the whole range.
uint32_t subStepsAt(float speed);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::simulations::lorenz_lfo

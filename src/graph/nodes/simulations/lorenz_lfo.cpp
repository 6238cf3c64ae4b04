/*
 * Runs one of eight chaotic systems and sends its first two coordinates out as scaled control
 * signals. process reads the modulated parameters, restarts the state when the chosen attractor
 * changes, and picks the matching run, which integrates every frame with derivative. followMenu
 * carries a menu choice into the saved data, and process picks it up from there through an atomic.
 * subStepsAt limits the length of each integration step.
 */
#include "graph/nodes/simulations/lorenz_lfo.h"

#include <atomic>
#include <cmath>

#include "graph/nodes/simulations/simulation_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::simulations::lorenz_lfo {

// Indexed by attractor number, so the rows must keep the order of the enum. Each row holds the
// default A and B, the start, and the divisors that scale X and Y. The starts avoid the origin,
// where Lorenz and Thomas, for example, have zero rates and would never move.
const AttractorInfo attractors[attractor_count] = {
    {10.0f, 28.0f, {0.1, 0.0, 0.0}, 20.0, 27.0},    // Lorenz
    {0.2f, 5.7f, {0.1, 0.0, 0.0}, 12.0, 14.0},      // Rossler
    {0.95f, 0.25f, {0.1, 0.0, 0.0}, 1.5, 1.5},      // Aizawa
    {0.208f, 0.208f, {0.1, 0.0, 0.0}, 2.5, 2.5},    // Thomas
    {1.89f, 4.0f, {-1.48, -1.51, 2.04}, 8.0, 8.0},  // Halvorsen
    {2.07f, 1.79f, {0.63, 0.47, -0.54}, 2.0, 2.0},  // Sprott
    {15.6f, 28.0f, {0.1, 0.0, 0.0}, 3.0, 4.0},      // Chua
    {0.3f, 1.2f, {0.1, 0.0, 0.0}, 2.0, 2.0},        // Duffing
};

namespace {

// The attractor choice has no modulation input; only the four numeric parameters do, and their
// order must match the input constants used in init.
constexpr PortDef ports[] = {
    // The parameters' modulation inputs, hidden on the face until shown.
    inputPort("Speed", 0.0f, SignalKind::Control, 6, false),
    inputPort("Amp", 1.0f, SignalKind::Control, 6, false),
    inputPort("A", 2.0f, SignalKind::Control, 6, false),
    inputPort("B", 3.0f, SignalKind::Control, 6, false),
    outputPort("X", 3.0f, SignalKind::Control),
    outputPort("Y", 6.0f, SignalKind::Control),
};

constexpr ParamDef params[] = {
    {.key = "attractor",
     .kind = ParamDefKind::Dropdown,
     .payload = {.options = attractor_options},
     .placed = true,
     .rect = ParamRect{0, 0, 8, 1.5f}},
    {.key = "speed", .placed = true, .label = "Speed", .rect = ParamRect{0, 7.5f, 2, 2.5f}},
    {.key = "amplitude", .placed = true, .label = "Amp", .rect = ParamRect{2, 7.5f, 2, 2.5f}},
    {.key = "param_a", .placed = true, .label = "A", .rect = ParamRect{4, 7.5f, 2, 2.5f}},
    {.key = "param_b", .placed = true, .label = "B", .rect = ParamRect{6, 7.5f, 2, 2.5f}},
};

constexpr json::FieldDesc data_fields[] = {
    JSON_ENUM(Data, attractor, attractor_options),
    NODE_PARAM(Data, speed),
    NODE_PARAM(Data, amplitude),
    NODE_PARAM(Data, param_a),
    NODE_PARAM(Data, param_b),
};

constexpr NodeDef definition{
    .name = "Chaotic LFO",
    .description = "Chaotic LFO with selectable attractor systems",
    .flags = node_flags::Control | node_flags::LFO | node_flags::Simulation,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 10,
};

constexpr double time_per_speed = 0.0005;  // simulated time per frame at speed 1
// Equal to a whole frame at speed 1, so speeds up to 1 need a single step.
constexpr double largest_step = 0.0005;
constexpr Data default_data{};

// ds/dt of attractor `Which` at s, with the effective A and B.
template <Attractor Which>
inline void derivative(const double (&s)[3], double a, double b, double (&d)[3]) {
    // The system is chosen at compile time, so the integration loop does not branch on it. d must
    // not share storage with s, because later lines still read the old coordinates.
    if constexpr (Which == Attractor::Lorenz) {
        d[0] = a * (s[1] - s[0]);
        d[1] = s[0] * (b - s[2]) - s[1];
        // The third Lorenz constant is fixed at 8/3; only the other two are adjustable.
        d[2] = s[0] * s[1] - (8.0 / 3.0) * s[2];
    } else if constexpr (Which == Attractor::Rossler) {
        d[0] = -(s[1] + s[2]);
        d[1] = s[0] + a * s[1];
        d[2] = b + s[2] * (s[0] - b);
    } else if constexpr (Which == Attractor::Aizawa) {
        d[0] = s[0] * (s[2] - 0.7) - 3.5 * s[1];
        d[1] = 3.5 * s[0] + s[1] * (s[2] - 0.7);
        d[2] = 0.6 + a * s[2] - s[2] * s[2] * s[2] / 3.0 - (s[0] * s[0] + s[1] * s[1]) * (1.0 + b * s[2]) +
               0.1 * s[2] * s[0] * s[0] * s[0];
    } else if constexpr (Which == Attractor::Thomas) {
        // The three coordinates follow the same rule in rotation, with A as the damping of each; B
        // takes no part.
        d[0] = std::sin(s[1]) - a * s[0];
        d[1] = std::sin(s[2]) - a * s[1];
        d[2] = std::sin(s[0]) - a * s[2];
    } else if constexpr (Which == Attractor::Halvorsen) {
        d[0] = -a * s[0] - b * s[1] - b * s[2] - s[1] * s[1];
        d[1] = -a * s[1] - b * s[2] - b * s[0] - s[2] * s[2];
        d[2] = -a * s[2] - b * s[0] - b * s[1] - s[0] * s[0];
    } else if constexpr (Which == Attractor::Sprott) {
        d[0] = s[1] + a * s[0] * s[1] + s[0] * s[2];
        d[1] = 1.0 - b * s[0] * s[0] + s[1] * s[2];
        d[2] = s[0] - s[0] * s[0] - s[1] * s[1];
    } else if constexpr (Which == Attractor::Chua) {
        // A line with two bends, at -1 and 1: the slope is -1.143 between them and -0.714 outside.
        // For example 0.5 gives -0.5715 and 2 gives -1.857.
        const double f = -0.714 * s[0] - 0.2145 * (std::fabs(s[0] + 1.0) - std::fabs(s[0] - 1.0));
        // The circuit's second and third variables trade places here: s[2] is the one coupled to
        // s[0] through A, and s[1], which goes out as Y, is the one driven by B.
        d[0] = a * (s[2] - s[0] - f);
        d[1] = -b * s[2];
        d[2] = s[1] + s[0] - s[2];
    } else {  // Duffing: s2 is the forcing phase
        // Position and velocity, with a fixed damping of 0.02. A is the strength of the forcing
        // and B its frequency, since the phase grows by B per unit of time.
        d[0] = s[1];
        d[1] = s[0] - 0.02 * s[1] - s[0] * s[0] * s[0] + a * std::cos(s[2]);
        d[2] = b;
    }
}

// The arrays for one block. Each must hold at least count values, as run reads or writes every one
// of them per frame.
struct Frames {
    const float* speed;
    const float* amplitude;
    const float* a;
    const float* b;
    float* out_x;
    float* out_y;
    uint64_t count;
};

// Works on a local copy of the coordinates and stores it back after the last frame, so the next
// block continues the same path.
template <Attractor Which>
void run(State& state, const Frames& in) {
    const AttractorInfo& info = attractors[int32_t(Which)];
    const ModParam& speed_param = state.data.speed;
    double s[3] = {state.s[0], state.s[1], state.s[2]};
    for (uint64_t f = 0; f < in.count; ++f) {
        const double h = double(withinRange(speed_param, in.speed[f])) * time_per_speed;
        const uint32_t steps = subStepsAt(in.speed[f]);
        // The frame's time is split equally, so the step count does not change how far the system
        // moves in time.
        const double dt = h / steps;
        const double a = in.a[f], b = in.b[f];
        // Captures by reference, so the second call after a restart uses the fresh s with the same
        // settings and step.
        const auto integrate = [&] {
            for (uint32_t k = 0; k < steps; ++k) {
                double d[3];
                derivative<Which>(s, a, b, d);
                // Plain Euler steps. All three rates are worked out before any coordinate changes,
                // so they belong to the same moment.
                for (int i = 0; i < 3; ++i) s[i] += dt * d[i];
            }
        };
        integrate();
        // Must come before the output and the store, because a NaN coordinate would never recover
        // by itself.
        if (!allFinite(s)) {
            // Settings that drive the system off to infinity: it starts again from the
            // attractor's start, in this very frame.
            for (int i = 0; i < 3; ++i) s[i] = info.start[i];
            integrate();
        }
        const double amplitude = in.amplitude[f];
        // The divisor brings each system to a similar size: a Lorenz x of 10 at amplitude 1 gives
        // 10 / 20 = 0.5. Amplitude affects the output and the trace but not the motion.
        const float x = outputSample(amplitude * (s[0] / info.x_divisor));
        const float y = outputSample(amplitude * (s[1] / info.y_divisor));
        in.out_x[f] = x;
        in.out_y[f] = y;
        if (takeTracePoint(state.trace_counter)) state.trace.push(0, x, y);
    }
    for (int i = 0; i < 3; ++i) state.s[i] = s[i];
}

// Guards the table lookups, since menu and saved values are plain numbers that may lie outside it.
bool isAttractor(int32_t index) { return index >= 0 && index < attractor_count; }

}  // namespace

uint32_t subStepsAt(float speed) {
    return subSteps(double(withinRange(default_data.speed, speed)) * time_per_speed, largest_step);
}

// Keeps the menu and the saved attractor in step in both directions. With face and saved at 2, a
// menu value of 5 is a new choice: 5 and its default A and B are stored. If the menu still equals
// the face, a saved value changed elsewhere to 3 moves both to 3 and leaves A and B alone.
void followMenu(State& state) {
    Data& data = state.data;
    std::atomic_ref<Attractor> saved(data.attractor);
    if (state.menu_attractor != state.face_attractor && isAttractor(state.menu_attractor)) {
        const AttractorInfo& info = attractors[state.menu_attractor];
        storeRelaxed(data.param_a.value, info.default_a);
        storeRelaxed(data.param_b.value, info.default_b);
        // Release: the block that sees the new attractor sees its A and B too.
        saved.store(Attractor(state.menu_attractor), std::memory_order_release);
        state.face_attractor = state.menu_attractor;
        return;
    }
    const int32_t applied = int32_t(saved.load(std::memory_order_relaxed));
    // A menu value outside the table also ends here and is replaced by the saved one.
    state.menu_attractor = state.face_attractor = applied;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeSimulation<State>(NodeType::LorenzLFO, ports, {}, process, id, arena, pool, [](State& state) -> Status {
        bindModInput(state.data.speed, input_speed);
        bindModInput(state.data.amplitude, input_amplitude);
        bindModInput(state.data.param_a, input_a);
        bindModInput(state.data.param_b, input_b);
        return {};
    });
}

void process(Node& node) {
    State& state = node.data<State>();
    const uint64_t frames = blockFrames(node);
    float speed[max_block_length], amplitude[max_block_length], a[max_block_length], b[max_block_length];
    frameValues(node, state.data.speed, speed, frames);
    frameValues(node, state.data.amplitude, amplitude, frames);
    frameValues(node, state.data.param_a, a, frames);
    frameValues(node, state.data.param_b, b, frames);

    // Acquire: pairs with followMenu's release, so a choice's A and B come with it.
    const int32_t chosen = int32_t(std::atomic_ref(state.data.attractor).load(std::memory_order_acquire));
    // An invalid saved number is ignored and the last attractor goes on. Otherwise a change
    // restarts from the new system's own start, since the old coordinates may be far from its
    // path, and clears the old trace.
    if (isAttractor(chosen) && chosen != state.last_attractor) {
        const AttractorInfo& info = attractors[chosen];
        for (int i = 0; i < 3; ++i) state.s[i] = info.start[i];
        state.trace.clear(0);
        state.last_attractor = chosen;
    }

    const Frames in{speed,
                    amplitude,
                    a,
                    b,
                    node.pool->control(node.outputs[output_x].buffer_index),
                    node.pool->control(node.outputs[output_y].buffer_index),
                    frames};
    // Turns the number into a template argument once per block, so the choice costs nothing per
    // frame.
    switch (Attractor(state.last_attractor)) {
        case Attractor::Lorenz:
            run<Attractor::Lorenz>(state, in);
            break;
        case Attractor::Rossler:
            run<Attractor::Rossler>(state, in);
            break;
        case Attractor::Aizawa:
            run<Attractor::Aizawa>(state, in);
            break;
        case Attractor::Thomas:
            run<Attractor::Thomas>(state, in);
            break;
        case Attractor::Halvorsen:
            run<Attractor::Halvorsen>(state, in);
            break;
        case Attractor::Sprott:
            run<Attractor::Sprott>(state, in);
            break;
        case Attractor::Chua:
            run<Attractor::Chua>(state, in);
            break;
        case Attractor::Duffing:
            run<Attractor::Duffing>(state, in);
            break;
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::LorenzLFO, definition, init);
    tables.self_contained[toIndex(NodeType::LorenzLFO)] = true;
    // The offset locates the saved record in State; the running coordinates are not among the
    // listed fields.
    registerNodeData<Data>(tables, NodeType::LorenzLFO, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::simulations::lorenz_lfo

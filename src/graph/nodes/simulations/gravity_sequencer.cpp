/*
 * Drops particles onto a floor and turns their bounces into pitches and gate triggers, with one
 * simulation step per block. process looks for a clock edge, copies the current pitch list, asks
 * requested how many particles are due, lets release start them and then lets move advance them
 * all. move reports back through current_pitch and bounced in State, which process writes to the
 * outputs. The random seed must be drawn in registerNodes before init makes a node from it.
 */
#include "graph/nodes/simulations/gravity_sequencer.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "graph/core/pools.h"
#include "graph/nodes/simulations/simulation_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::simulations::gravity_sequencer {

namespace {

constexpr PortDef ports[] = {
    inputPort("Pitches", 1.0f, SignalKind::IntegerList),
    inputPort("Clock", 2.0f, SignalKind::Gate),
    outputPort("Pitch", 1.0f, SignalKind::Integer),
    outputPort("Gate", 2.0f, SignalKind::Gate),
};

// In the order of their modulation inputs (2 to 5).
constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};
// Rate stands before Chaos here, to match the input numbers, although its knob is placed to the
// right of Chaos on the face.
constexpr ParamDef params[] = {
    {.key = "gravity", .placed = true, .label = "Gravity", .rect = ParamRect{0, 0, 2, 2.5f}, .mod_input = control_mod},
    {.key = "bounce_factor",
     .placed = true,
     .label = "Bounce",
     .rect = ParamRect{2, 0, 2, 2.5f},
     .mod_input = control_mod},
    {.key = "spawn_rate", .placed = true, .label = "Rate", .rect = ParamRect{6, 0, 2, 2.5f}, .mod_input = control_mod},
    {.key = "chaos", .placed = true, .label = "Chaos", .rect = ParamRect{4, 0, 2, 2.5f}, .mod_input = control_mod},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, gravity),
    NODE_PARAM(Data, bounce_factor),
    NODE_PARAM(Data, spawn_rate),
    NODE_PARAM(Data, chaos),
};

constexpr NodeDef definition{
    .name = "Gravity Sequencer",
    .description = "Physics-based MIDI sequencer with falling notes",
    .flags = node_flags::Sequencer | node_flags::Simulation,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 2.5f,
};

constexpr float floor_height = 0.05f;
constexpr float release_height = 2.0f;
constexpr uint64_t bounce_hold_blocks = 50;  // a particle bounces at most once in this many blocks

// The seed every node's generator is made from: drawn from the system's random source
// when the node tables are built (on the main thread, at start-up), then spread over the
// nodes by a count, so creating a node makes no system call.
std::atomic<uint64_t> system_seed{0};
// Counts the nodes made so far, so that each takes a different offset from the shared seed.
std::atomic<uint64_t> nodes_seeded{0};

void drawSystemSeed() {
    uint64_t seed = 0;
    // A short read counts as a failure too, and the two clocks combined then supply the seed.
    if (getrandom(&seed, sizeof seed, 0) != ssize_t(sizeof seed)) {
        seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    }
    system_seed.store(seed, std::memory_order_relaxed);
}

void bindAll(Data& data) {
    bindModInput(data.gravity, input_gravity_mod);
    bindModInput(data.bounce_factor, input_bounce_mod);
    bindModInput(data.spawn_rate, input_rate_mod);
    bindModInput(data.chaos, input_chaos_mod);
}

// How many particles to release this block.
uint32_t requested(const State& state, bool clocked, float rate) {
    // In blocks. last_release is only ever set from block_counter, so this unsigned difference
    // cannot wrap.
    const uint64_t since = state.block_counter - state.last_release;
    // Without a clock, rate 1 gives 48000 / 200 = 240, so a particle is released on the 241st
    // block after the last release; rate 10 shortens the limit to 24.
    if (!clocked) return since > uint64_t(48000.0 / (double(rate) * 200.0)) ? 1 : 0;
    // With a clock, a rate above 1 adds releases between pulses: rate 3 gives a limit of 48000 /
    // 200 = 240 blocks. The first test also keeps rate 1 from dividing by zero.
    const bool timed = rate > 1.0f && since > uint64_t(48000.0 / ((double(rate) - 1.0) * 100.0));
    // When no timed release is due, a pulse releases the whole part of the rate but at least one:
    // 0.4 gives 1 and 3.7 gives 3.
    if (state.clock_pulse) return timed ? 1 : std::max<uint32_t>(1, uint32_t(rate));
    return timed ? 1 : 0;
}

// Starts particles in free slots. If all slots are taken the rest of the count is dropped, and the
// interval still starts again. The pitch list must not be empty, because the index is drawn below
// its length; process returns before this when it is.
void release(State& state, uint32_t count) {
    const auto pitches = uint8_t(state.pitch_count);
    for (GravityParticle& p : state.particles) {
        if (count == 0) break;
        if (p.active) continue;
        const float u1 = drawUnitFloat(state.prng);
        uint8_t index = state.prng.drawBelow(pitches);
        // Chaos draws the pitch again, from the same choice: the pitches stay as likely.
        const float chaos = state.data.chaos.block();
        // At zero chaos neither extra number is drawn, so the chaos setting also changes which
        // random numbers later particles get.
        if (chaos > 0.0f && chaos > drawUnitFloat(state.prng)) index = state.prng.drawBelow(pitches);
        const float u2 = drawUnitFloat(state.prng);
        // Particles start between 0.1 and 0.9 across, clear of the walls, with a sideways speed of
        // at most 0.005 per block.
        p = GravityParticle{.last_bounce = 0,
                            .x = 0.1f + 0.8f * u1,
                            .y = release_height,
                            .vx = (u2 - 0.5f) * 0.01f,
                            .vy = 0.0f,
                            .bounces = 0,
                            .pitch_index = index,
                            .active = 1};
        --count;
    }
    state.last_release = state.block_counter;
}

// Velocity changes before position. At gravity 1 a particle falling from 2.0 is at 0.1 after 19
// steps and reaches the floor on the 20th with velocity -0.2; a bounce factor of 0.7 sends it back
// up at 0.14.
void move(State& state) {
    const float g = state.data.gravity.block();
    const float e = state.data.bounce_factor.block();
    for (GravityParticle& p : state.particles) {
        if (!p.active) continue;
        p.vy -= 0.01f * g;
        p.x += p.vx;
        p.y += p.vy;
        // Touching a wall exactly counts as a hit. The clamp brings the particle back to the wall,
        // so the reversed velocity leads it inwards.
        if (!(p.x > 0.0f && p.x < 1.0f)) {
            p.vx = -e * p.vx;
            p.x = std::clamp(p.x, 0.0f, 1.0f);
        }
        // A particle back at the floor within the hold is not bounced but keeps falling, until the
        // hold ends or it drops below -1.
        if (p.y <= floor_height && state.block_counter - p.last_bounce > bounce_hold_blocks) {
            p.vy = -e * p.vy;
            p.y = floor_height;
            ++p.bounces;
            p.last_bounce = state.block_counter;
            // The list may have become shorter since the release. Such a particle still bounces
            // but plays nothing. If several play in one block, the last in slot order sets the
            // pitch.
            if (p.pitch_index < state.pitch_count) {
                state.current_pitch = state.pitches[p.pitch_index];
                state.bounced = 1;
            }
        } else if (p.y < -1.0f || (std::fabs(p.vy) < 0.01f && p.bounces > 1)) {
            // Frees the slot for a later release.
            p.active = 0;
        }
    }
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeSimulation<State>(
        NodeType::GravitySequencer, ports, params, process, id, arena, pool, [](State& state) -> Status {
            bindAll(state.data);
            // The multiplier is odd, so different counts give different offsets in 64-bit
            // arithmetic, and the atomic count keeps two nodes from sharing one.
            uint64_t spread = system_seed.load(std::memory_order_relaxed) +
                              nodes_seeded.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
            state.prng.seed(splitMix64(spread));
            return {};
        });
}

void process(Node& node) {
    State& state = node.data<State>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = blockFrames(node);
    Data& data = state.data;
    data.gravity.check(node);
    data.bounce_factor.check(node);
    data.spawn_rate.check(node);
    data.chaos.check(node);

    // Counts blocks even while the list is empty, so a release may be due as soon as pitches
    // return.
    ++state.block_counter;
    state.clock_pulse = 0;
    state.bounced = 0;
    const Port& clock = node.inputs[input_clock];
    const bool clocked = clock.connection_count > 0;
    if (clocked) {
        // Only the block's first frame counts: a pulse within a block goes unseen.
        const uint8_t high = pool.gate(clock.buffer_index)[0] & 1;
        // Only a change from low to high is a pulse: first frames of 0, 1, 1, 0, 1 give pulses in
        // the second and fifth blocks.
        state.clock_pulse = high && !state.clock_was_high;
        state.clock_was_high = high;
    }

    const Port& pitch_out = node.outputs[output_pitch];
    const Port& gate_out = node.outputs[output_gate];
    const Port& in = node.inputs[input_pitches];
    const uint8_t listed = in.connection_count > 0 ? pool.list(in.buffer_index).elementCount() : 0;
    // With no pitches the node sends the idle pitch and a low gate. Particles are neither moved
    // nor removed, so they go on from where they stopped when a list returns.
    if (listed == 0) {
        state.pitch_count = 0;
        if (pitch_out.connection_count > 0)
            std::fill_n(pool.integer(pitch_out.buffer_index), frames, int16_t(idle_pitch));
        if (gate_out.connection_count > 0) std::fill_n(pool.gate(gate_out.buffer_index), frames, uint8_t(0));
        return;
    }
    const ListBuffer& list = pool.list(in.buffer_index);
    state.pitch_count = std::min<uint64_t>(listed, max_pitches);
    // The first frame of each pitch stands for the whole block.
    for (uint8_t i = 0; i < state.pitch_count; ++i) state.pitches[i] = pool.integer(list.elementAt(i, 0))[0];

    // However the rate is stored, the release interval is worked out from a value
    // inside its range: never a division by zero or an infinite interval.
    const float rate = withinRange(data.spawn_rate, data.spawn_rate.block());
    // Released before the move, so new particles take their first step in this same block.
    if (const uint32_t count = requested(state, clocked, rate); count > 0) release(state, count);
    move(state);

    if (pitch_out.connection_count > 0)
        std::fill_n(pool.integer(pitch_out.buffer_index), frames, int16_t(state.current_pitch));
    if (gate_out.connection_count > 0) {
        uint8_t* gate = pool.gate(gate_out.buffer_index);
        std::fill_n(gate, frames, uint8_t(0));
        // Several bounces in one block share this single one-frame trigger.
        gate[0] = state.bounced;
    }
}

void registerNodes(NodeTables& tables) {
    drawSystemSeed();
    tables.add(NodeType::GravitySequencer, definition, init);
    tables.self_contained[toIndex(NodeType::GravitySequencer)] = true;
    registerNodeData<Data>(tables, NodeType::GravitySequencer, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::simulations::gravity_sequencer

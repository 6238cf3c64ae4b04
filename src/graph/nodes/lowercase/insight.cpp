/*
 * Plays a row of drawn step values by chance and puts out gate, control, pitch and note events.
 * Steps advance on the Clock input when it is connected, otherwise on an internal phase driven by
 * Rate. Each frame handles redraw and reset first, then an advance picks a step, may mutate the
 * values and rolls for a new note, and last the countdown writes the gate. The note helpers
 * cooperate so that a note-off refused by a full buffer is sent at the start of the next block.
 */
#include "graph/nodes/lowercase/insight.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/nodes/audio_effects_general/glitch_common.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_dsp.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"

namespace graph::nodes::lowercase::insight {

namespace {

using audio_effects_general::glitch_common::risingEdge;
using lc_dsp::bound;
using lc_dsp::uniform;

constexpr PortDef ports[] = {
    inputPort("Clock", 5.0f, SignalKind::Gate),      inputPort("Reset", 6.0f, SignalKind::Gate),
    outputPort("Gate", 1.0f, SignalKind::Gate),      outputPort("CV", 2.0f, SignalKind::Control),
    outputPort("Pitch", 3.0f, SignalKind::Integer), outputPort("Notes", 4.0f, SignalKind::Note),
};

// Steps, Mode, Scale and Root have no modulation input, so parameters() leaves them out and
// process loads them once per block.
constexpr ParamDef params[] = {
    lc_node::knobDef("density", "Density", 0, 4.5f),
    lc_node::knobDef("jitter", "Jitter", 2, 4.5f),
    lc_node::knobDef("mutate", "Mutate", 4, 4.5f),
    lc_node::knobDef("gate_len", "Length", 6, 4.5f),
    lc_node::knobDef("rate", "Rate", 8, 4.5f, true),
    {.key = "randomize",
     .kind = ParamDefKind::Button,
     .payload = {.pulse_seconds = 0.175f},
     .placed = true,
     .label = "Random",
     .rect = ParamRect{10, 4.5f, 2, 2.5f},
     .mod_input = lc_node::gate_mod},
    {.key = "steps",
     .kind = ParamDefKind::IntField,
     .payload = {.int_min = 1, .int_max = int32_t(step_count), .int_default = int32_t(step_count)},
     .placed = true,
     .label = "Steps",
     .rect = ParamRect{0, 7, 3, 1}},
    lc_node::selectDef("mode", "Mode", mode_options, {3, 7, 3, 1}),
    lc_node::selectDef("scale", "Scale", scale_options, {6, 7, 3, 1}),
    {.key = "root",
     .kind = ParamDefKind::IntField,
     .payload = {.int_min = 24, .int_max = 84, .int_default = 48},
     .placed = true,
     .label = "Root",
     .rect = ParamRect{9, 7, 3, 1}},
};

// The record holds the pattern and the settings; the play position, phase and sounding note are
// not part of it.
constexpr json::FieldDesc data_fields[] = {
    JSON_FIELD(Data, values),  JSON_FIELD(Data, probs),     NODE_PARAM(Data, density), NODE_PARAM(Data, jitter),
    NODE_PARAM(Data, mutate),  NODE_PARAM(Data, gate_len),  NODE_PARAM(Data, rate),    NODE_SWITCH(Data, randomize),
    JSON_FIELD(Data, steps),   JSON_FIELD(Data, mode),      JSON_FIELD(Data, scale),   JSON_FIELD(Data, root),
};

constexpr NodeDef definition{
    .name = "Insight",
    .description = "Stochastic multislider sequencer: drawn values and per-step probabilities, random/walk/pendulum "
                   "play, jitter and slow mutation. Gate, CV, Pitch and Notes out",
    .flags = node_flags::Control | node_flags::Note | node_flags::Random | node_flags::Sequencer |
             node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 8,
};

// One list serves both init and the block's refresh, so the two cannot disagree. A tuple lets the
// Randomize switch sit beside the float knobs.
auto parameters(Data& d) { return std::tuple{&d.density, &d.jitter, &d.mutate, &d.gate_len, &d.rate, &d.randomize}; }

// Whether the buffer takes one more event (a refused one is still pushed, to be counted).
bool send(NoteBuffer& out, uint16_t frame, uint8_t kind, uint8_t pitch, uint8_t velocity) {
    // Read before the push, which may change the count.
    const bool taken = out.count < NoteBuffer::capacity;
    out.push({.frame = frame, .kind = kind, .pitch = pitch, .velocity = velocity, .channel = 0});
    return taken;
}

// The sounding note ended at `frame`; a refusal keeps it for frame 0 of the next block.
void noteOff(State& s, NoteBuffer& out, uint16_t frame) {
    if (!s.note_sounding) return;
    s.note_sounding = 0;
    if (!send(out, frame, note_off, s.note, 0)) {
        // One slot is enough: a buffer that refuses stays full for the rest of the block, so the
        // next note-on is refused too and no second note-off can arise.
        s.held_off = 1;
        s.held_off_pitch = s.note;
    }
}

// Fills every step, including those beyond the current Steps, so raising Steps later reveals fresh
// values.
void redraw(State& s) {
    Data& d = s.data;
    for (size_t k = 0; k < step_count; ++k) {
        storeRelaxed(d.values[k], uniform(s.rng));
        const float u2 = uniform(s.rng);
        // 30 percent of steps get probability 1, 20 percent get 0, and the other half fall between
        // 0.15 and 0.95.
        storeRelaxed(d.probs[k], u2 < 0.3f ? 1.0f : u2 < 0.5f ? 0.0f : uniform(s.rng) * 0.8f + 0.15f);
    }
}

// At an amount of 1, each playing step has a 30 percent chance to move by up to 0.35 either way.
// Probabilities are left alone.
void mutate(State& s, int32_t n, float amount) {
    const float m = bound(amount, 0.0f, 1.0f);
    for (int32_t k = 0; k < n; ++k) {
        if (uniform(s.rng) < m * 0.3f) {
            float& v = s.data.values[k];
            storeRelaxed(v, bound(loadRelaxed(v) + (2.0f * uniform(s.rng) - 1.0f) * 0.35f, 0.0f, 1.0f));
        }
    }
}

// Returns an index in 0..n-1, which the caller uses unchecked. The current step may be -1 after a
// start or reset, or beyond n after Steps was lowered.
int32_t nextStep(State& s, int32_t mode, int32_t n) {
    const int32_t step = s.step;
    switch (mode) {
        case mode_pendulum: {
            if (step < 0) {
                s.direction = 1;
                return 0;
            }
            int32_t next = step + s.direction;
            // Turning back from the current step plays each end once: four steps go 0 1 2 3 2 1 0.
            // With one step both directions fall outside, and the clamp returns 0.
            if (next < 0 || next >= n) {
                s.direction = -s.direction;
                next = step + s.direction;
            }
            return std::clamp(next, 0, n - 1);
        }
        case mode_random: return int32_t(lc_dsp::nextRandom(s.rng) % uint32_t(n));
        case mode_walk: {
            // 10 percent jump anywhere, 45 percent go forward, 35 percent go back and 10 percent
            // stay, so the walk leans forward.
            const float u = uniform(s.rng);
            int32_t offset = 0;
            if (u < 0.1f) offset = int32_t(lc_dsp::nextRandom(s.rng) % uint32_t(n));
            else if (u < 0.55f) offset = 1;
            else if (u < 0.9f) offset = -1;
            // The remainder keeps its sign in C++: step 0 going back among four gives -1, which
            // the next line wraps to 3.
            const int32_t next = (std::max(step, 0) + offset) % n;
            return next < 0 ? next + n : next;
        }
        default: return (step + 1) % n;
    }
}

}  // namespace

uint16_t pitchFor(float cv, int32_t scale, int32_t root) {
    const Scale& sc = scales[std::clamp(scale, 0, 3)];
    const int32_t c = sc.count;
    // The value spans two octaves of the scale. With seven degrees, 0.5 gives index 7, the first
    // degree one octave up, and 1 gives 14, two octaves up.
    const int32_t idx = std::min(int32_t(bound(cv, 0.0f, 1.0f) * float(2 * c)), 2 * c);
    // Summed in 64 bits so that an extreme root cannot overflow before the clamp.
    const int64_t pitch = int64_t(sc.degrees[idx % c]) + int64_t(root) + 12 * int64_t(idx / c);
    return uint16_t(std::clamp<int64_t>(pitch, 0, 127));
}

// Probability 0 maps to 40, 0.5 to 83 and 1 to 127. Bounding before the cast matters because
// converting an out-of-range float is undefined.
uint8_t velocityFor(float prob) { return uint8_t(bound(prob * 87.0f + 40.0f, 1.0f, 127.0f)); }

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::Insight, id, ports, params, input_first_mod, parameters,
                                           arena, pool, process);
    if (!state) return std::unexpected(state.error());
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    NoteBuffer& notes = pool.note(node.outputs[output_notes].buffer_index);
    notes.clear();
    // Goes out before anything else, while the buffer has just been cleared, so the old note ends
    // ahead of new ones.
    if (s.held_off) {
        s.held_off = 0;
        send(notes, 0, note_off, s.held_off_pitch, 0);
    }
    // At least 1, because nextStep takes remainders by n.
    const int32_t n = std::clamp(loadRelaxed(d.steps), 1, int32_t(step_count));
    storeRelaxed(s.shown, n);
    int32_t mode = loadRelaxed(d.mode);
    // nextStep would treat an unknown mode as forward anyway, but the mutation test below compares
    // with mode_forward directly.
    if (mode < mode_forward || mode > mode_walk) mode = mode_forward;
    const int32_t scale = loadRelaxed(d.scale);
    const int32_t root = loadRelaxed(d.root);
    const float sr = sampleRate();

    alignas(64) float density[max_block_length], jitter[max_block_length], mutation[max_block_length],
        length[max_block_length], rate[max_block_length];
    effect_common::paramValues(d.density, density, frames);
    effect_common::paramValues(d.jitter, jitter, frames);
    effect_common::paramValues(d.mutate, mutation, frames);
    effect_common::paramValues(d.gate_len, length, frames);
    effect_common::paramValues(d.rate, rate, frames);
    const uint8_t* clock = lc_node::connectedGate(node, input_clock);
    const uint8_t* reset = lc_node::connectedGate(node, input_reset);
    uint8_t* gate_out = pool.gate(node.outputs[output_gate].buffer_index);
    float* cv_out = pool.control(node.outputs[output_cv].buffer_index);

    for (uint64_t f = 0; f < frames; ++f) {
        // Only the rising edge redraws, so a held button changes the pattern once.
        const uint8_t r = d.randomize.at(f) ? 1 : 0;
        if (r && !s.random_flag) redraw(s);
        s.random_flag = r;
        // Done before the clock, so a reset and a clock edge on the same frame play step 0 in
        // forward mode. A sounding note is not cut.
        if (reset && risingEdge(s.reset_flag, reset, f)) s.step = -1;

        bool advance = false;
        if (clock) {
            // Saturates instead of wrapping, so a long pause cannot be measured as a short period.
            if (s.since_edge < std::numeric_limits<uint32_t>::max()) ++s.since_edge;
            if (risingEdge(s.clock_flag, clock, f)) {
                s.step_period = s.since_edge;
                s.since_edge = 0;
                advance = true;
            }
        } else {
            // The lower limit keeps the division below finite: 0.01 Hz at 48 kHz gives a period of
            // 4800000 frames, which fits.
            const double hz = std::clamp(double(rate[f]), 0.01, 200.0);
            s.phase += hz / double(sr);
            if (s.phase >= 1.0) {
                s.phase -= std::floor(s.phase);
                s.step_period = uint32_t(double(sr) / hz);
                s.since_edge = 0;
                advance = true;
            } else if (s.since_edge < std::numeric_limits<uint32_t>::max()) {
                ++s.since_edge;
            }
        }

        if (advance) {
            const int32_t next = nextStep(s, mode, n);
            // Mutation follows a move to a lower step, which in forward mode is the wrap. The
            // second test covers a one-step loop, where the index never falls, and also fires on
            // the first step after a reset. A pendulum mutates on each step down.
            if (next < s.step || (mode == mode_forward && next == 0)) mutate(s, n, mutation[f]);
            s.step = next;
            const float prob = loadRelaxed(d.probs[next]);
            // The factor of 1.15 makes a step of probability 1 certain from a Density of about
            // 0.87. A probability of 0 stays silent at any Density.
            const float chance = bound(prob * density[f] * 1.15f, 0.0f, 1.0f);
            if (uniform(s.rng) < chance) {
                const float j = bound(jitter[f], 0.0f, 1.0f);
                // Jitter moves the output by up to 0.3 and leaves the stored value alone. Steps
                // that fail the roll keep the previous CV.
                s.cv = bound(loadRelaxed(d.values[next]) + j * (2.0f * uniform(s.rng) - 1.0f) * 0.3f, 0.0f, 1.0f);
                s.pitch = pitchFor(s.cv, scale, root);
                const float fraction = std::clamp(length[f], 0.01f, 1.0f);
                // A Length of 0.5 on a 24000-frame period holds the gate for 12000 frames. At 1 on
                // a steady clock the countdown is reloaded just as it runs out, so consecutive
                // notes leave no gap.
                s.gate_countdown = std::max(uint32_t(fraction * float(std::max(s.step_period, 1u))), 1u);
                s.gate_on = 1;
                // The old note must end first: both events share a frame, and a repeated pitch
                // would otherwise be cut by its own note-off.
                noteOff(s, notes, uint16_t(f));
                s.note = uint8_t(s.pitch);
                // A refused note-on is not marked as sounding, so no stray note-off follows it.
                s.note_sounding = send(notes, uint16_t(f), note_on, s.note, velocityFor(prob)) ? 1 : 0;
            }
        }

        if (s.gate_on && s.gate_countdown > 0) {
            --s.gate_countdown;
            gate_out[f] = 1;
        } else {
            // Reached one frame after the countdown hits 0, so the note-off falls on the first low
            // frame of the gate.
            if (s.gate_on) {
                s.gate_on = 0;
                noteOff(s, notes, uint16_t(f));
            }
            gate_out[f] = 0;
        }
        cv_out[f] = s.cv;
    }
    int16_t* pitch_out = pool.integer(node.outputs[output_pitch].buffer_index);
    // Pitch is filled once per block with the last pitch chosen, while CV follows each frame.
    std::fill(pitch_out, pitch_out + frames, int16_t(s.pitch));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Insight, definition, init);
    registerNodeData<Data>(tables, NodeType::Insight, data_fields);
}

}  // namespace graph::nodes::lowercase::insight

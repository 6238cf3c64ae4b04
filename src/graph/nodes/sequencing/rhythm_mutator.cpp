/*
 * Turns incoming triggers into a varied gate pattern that stays on the clock grid. Rising triggers
 * are counted as they arrive, and a clock edge takes at most one from the count and settles its
 * fate with draws from the shared random state. The outcome is kept as frame countdowns, which the
 * rest of the loop turns into Out and Accent pulses. Counts, countdowns and previous input levels
 * live in Data, so a running pulse or waiting trigger carries over into the next block.
 */
#include "graph/nodes/sequencing/rhythm_mutator.h"

#include <algorithm>
#include <cmath>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/core/pools.h"

namespace graph::nodes::sequencing::rhythm_mutator {

namespace {

constexpr PortDef ports[] = {
    inputPort("Trigger In", 1.0f, SignalKind::Gate),
    inputPort("Clock In", 2.0f, SignalKind::Gate),
    outputPort("Out", 2.0f, SignalKind::Gate),
    outputPort("Accent", 1.0f, SignalKind::Gate),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};
// Density stays before Chaos, because their modulation inputs follow the two gate inputs as
// input_density_mod (2) and input_chaos_mod (3).
constexpr ParamDef params[] = {
    {.key = "density", .kind = ParamDefKind::Knob, .placed = true, .label = "Density",
     .rect = ParamRect{0, 0, 2, 2.5f}, .mod_input = control_mod},
    {.key = "chaos", .kind = ParamDefKind::Knob, .placed = true, .label = "Chaos",
     .rect = ParamRect{2, 0, 2, 2.5f}, .mod_input = control_mod},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, density),
    NODE_PARAM(Data, chaos),
};

constexpr NodeDef definition{
    .name = "Rhythm Mutator",
    .description = "Mutates trigger patterns with clock-locked density, chaos, accents, and ratchets",
    .flags = node_flags::Sequencer | node_flags::Clock | node_flags::Random,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 2.5f,
};

// A uniform in [0, 1) from the low 16 bits of the next shared draw.
float uniform() { return float(random::shared_rng_state.next() & 0xFFFFu) / 65536.0f; }

// clamp(x, 0, 1) with a NaN at 0.
float unit(float x) { return x > 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f); }

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->density, input_density_mod);
    bindModInput((*data)->chaos, input_chaos_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::RhythmMutator);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // Both checks come before data is copied into s, so the loop's at() calls see what they leave
    // in the parameters.
    data.density.check(node);
    data.chaos.check(node);
    const int32_t pulse = int32_t(clock::pulseFramesTruncated(clock::clockSampleRate()));
    const uint8_t* trigger = clock::clockInput(node, input_trigger);
    const uint8_t* clock_in = clock::clockInput(node, input_clock);
    uint8_t* out = pool.gate(node.outputs[output_out].buffer_index);
    uint8_t* accent = pool.gate(node.outputs[output_accent].buffer_index);

    Data s = data;  // worked on locally, stored back after the block
    for (uint64_t i = 0; i < frames; ++i) {
        const uint8_t t = trigger[i];
        const uint8_t c = clock_in[i];
        // Only bits that have just gone high count, so a held trigger is queued once. This
        // precedes the clock test, so a trigger arriving in the same frame as a clock edge can go
        // out on that edge.
        const uint8_t fresh = uint8_t(t & ~s.prev_trigger);
        if (fresh != 0 && s.pending_triggers < UINT16_MAX) {
            s.pending_triggers = uint16_t(std::min<uint32_t>(uint32_t(s.pending_triggers) + fresh, UINT16_MAX));
        }
        if (c == 1 && (s.prev_clock & 1) == 0) {
            // Measured before since_clock is reset: edges at frames 100 and 24100 give 24000. Zero
            // means no frame has been counted yet, and the stored period is kept.
            if (s.since_clock != 0) s.clock_period = s.since_clock;
            if (s.pending_triggers == 0) {
                s.since_clock = 0;
            } else {
                --s.pending_triggers;
                const float d = unit(s.density.at(i));
                const float x = unit(s.chaos.at(i));
                if (i == 0) {
                    if (s.density.modulated) storeRelaxed(s.density.display, s.density.at(0));
                    if (s.chaos.modulated) storeRelaxed(s.chaos.display, s.chaos.at(0));
                }
                const float u1 = uniform();
                // Chaos widens the pass chance around a base set by density. With density 0.7 and
                // chaos 0.3 the base is 0.73 and the spread 0.105 either way; at density 0 and
                // chaos 0 one trigger in ten still passes.
                const float p = unit(0.9f * d + 0.1f + 0.35f * x * (2.0f * u1 - 1.0f));
                const float u2 = uniform();
                if (u2 >= p) {
                    // A dropped trigger also cancels a second pulse still waiting from an earlier
                    // edge, but leaves a pulse already running to finish.
                    s.ratchet_countdown = -1;
                } else {
                    if (uniform() < unit((1.0f - d) * 0.1f + 0.75f * x + 0.08f)) s.accent_hold = pulse;
                    // The period must exceed three pulse lengths, so that half of it leaves a low
                    // gap between the two pulses. A period of 24000 puts the second pulse 12000
                    // frames after the first.
                    const bool ratchet = uniform() < unit(0.45f * x) && s.clock_period > uint32_t(3 * pulse);
                    s.ratchet_countdown = ratchet ? int32_t(std::min<uint32_t>(s.clock_period / 2, INT32_MAX)) : -1;
                    s.out_hold = pulse;
                }
                s.since_clock = 0;
            }
        }
        if (s.ratchet_countdown == 0) s.out_hold = pulse;
        if (s.ratchet_countdown >= 0) --s.ratchet_countdown;
        // Written before the countdown drops, so a hold of n gives n high frames, this one
        // included.
        out[i] = s.out_hold > 0 ? 1 : 0;
        accent[i] = s.accent_hold > 0 ? 1 : 0;
        if (s.out_hold > 0) --s.out_hold;
        if (s.accent_hold > 0) --s.accent_hold;
        // Stops at the maximum, since wrapping to 0 would read as no measured period.
        if (s.since_clock != UINT32_MAX) ++s.since_clock;
        s.prev_trigger = t;
        s.prev_clock = c;
    }
    // Fields go back one by one, leaving out the knob values, so a change made to those during the
    // block is not overwritten by the older copy.
    data.out_hold = s.out_hold;
    data.accent_hold = s.accent_hold;
    data.ratchet_countdown = s.ratchet_countdown;
    data.since_clock = s.since_clock;
    data.clock_period = s.clock_period;
    data.pending_triggers = s.pending_triggers;
    data.prev_trigger = s.prev_trigger;
    data.prev_clock = s.prev_clock;
    storeRelaxed(data.density.display, s.density.display);
    storeRelaxed(data.chaos.display, s.chaos.display);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::RhythmMutator, definition, init);
    registerNodeData<Data>(tables, NodeType::RhythmMutator, data_fields);
}

}  // namespace graph::nodes::sequencing::rhythm_mutator

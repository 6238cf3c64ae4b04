/*
 * Turns rising clock edges into held random pitches, one output value per frame. At each edge
 * process calls getRandomPitch with that frame's root; the draw gathers the usable steps, picks
 * one by weight and adds whole octaves. The held pitch and the last gate level live in Data
 * between blocks, while the random numbers come from a generator shared with other code, so the
 * sequence here depends on who else draws.
 */
#include "graph/nodes/pitch_harmony/random_pitch.h"

#include <algorithm>

#include "graph/nodes/clock/clock_common.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::random_pitch {

namespace {

// Inputs and outputs are counted separately, and their order here must agree with input_clock,
// input_root and output_out.
constexpr PortDef ports[] = {
    inputPort("Clock", 1.0f, SignalKind::Gate),
    inputPort("Root", 2.5f, SignalKind::Integer),
    outputPort("Out", 2.5f, SignalKind::Integer),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_SWITCH(Data, enabled_pitches),
    NODE_PARAM(Data, octave_range),
    NODE_PARAM(Data, pitch_probabilities),
    NODE_SWITCH(Data, force_change),
};

// What a saved record without a key takes: the reset default of the octave range.
constexpr Data saved_defaults = [] {
    Data d;
    d.octave_range = octaveRange(1);
    return d;
}();

constexpr NodeDef definition{
    .name = "Random Pitch",
    .description = "Generates random pitches from a configurable scale and octave range",
    .flags = node_flags::Pitch | node_flags::Random | node_flags::Integer,
    .ports = ports,
    .width = 15,
    .height = 4.5f,
};

}  // namespace

float sanitiseWeight(ModParam& weight) {
    const float stored = loadRelaxed(weight.value);
    // NaN is the one value unequal to itself. It is caught before the clamp, which would let it
    // through.
    const float w = stored == stored ? std::clamp(stored, 0.0f, 1.0f) : 1.0f;
    // NaN also differs from w, so it is replaced, while a weight already in range causes no store.
    if (w != stored) storeRelaxed(weight.value, w);
    return w;
}

uint16_t getRandomPitch(Data& data, int16_t root) {
    uint8_t steps[step_count];
    float weights[step_count];
    size_t candidates = 0;
    float total = 0;
    for (uint8_t k = 0; k < step_count; ++k) {
        const float w = sanitiseWeight(data.pitch_probabilities[k]);
        // Candidates are packed to the front, so steps[i] and weights[i] belong together whatever
        // switches are off between them.
        if (isOn(data.enabled_pitches[k]) && w > 0) {
            steps[candidates] = k;
            weights[candidates++] = w;
            total += w;
        }
    }
    // With nothing to draw from, last_class keeps its value and the generator does not advance.
    if (candidates == 0 || total == 0) return uint16_t(root);

    // The threshold lies between 0 and 0.999 of the total, and the first running sum to reach it
    // wins. With weights 1, 0.5 and 0.5, a draw of 600 gives 1.2; the sums go 1, then 1.5, so the
    // second candidate is chosen.
    const float threshold = total * (float(random::shared_rng_state.next() % 1000) / 1000.0f);
    uint8_t chosen = 0;  // when rounding leaves no candidate at the threshold
    float running = 0;
    for (size_t i = 0; i < candidates; ++i) {
        running += weights[i];
        if (running >= threshold) {
            chosen = steps[i];
            break;
        }
    }
    storeRelaxed(data.last_class, uint64_t(chosen));

    // 64 bits: a range from a file is not bounded by the knob.
    const int64_t range = setValue(data.octave_range);
    int64_t octaves = 0;
    // The + 1 makes the top octave reachable: a range of 2 gives 0, 1 or 2. A range below 1 uses
    // no random number.
    if (range >= 1) octaves = int64_t(random::shared_rng_state.next() % uint64_t(range + 1));
    // Root 60, step 7 and two octaves give 60 + 7 + 24 = 91; sums past either end are pinned to 0
    // or 127.
    return uint16_t(std::clamp<int64_t>(chosen + int64_t(root) + 12 * octaves, 0, 127));
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initPitchNode<Data>(id, arena, pool, NodeType::RandomPitch, ports, {}, process);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const uint8_t* clock_in = clock::clockInput(node, input_clock);
    const int16_t* root = clock::rootInput(node, input_root);
    int16_t* out = pool.integer(node.outputs[output_out].buffer_index);
    const bool force_change = isOn(data.force_change);

    // Gives the output a pitch before the first edge arrives. The frame test keeps root[0] from
    // being read in an empty block.
    if (data.current_pitch == 0 && frames > 0) data.current_pitch = getRandomPitch(data, root[0]);
    uint16_t current = data.current_pitch;
    uint8_t before = data.last_gate;
    for (uint64_t f = 0; f < frames; ++f) {
        if (clock::isRising(clock_in[f], before)) {
            uint16_t p = getRandomPitch(data, root[f]);
            // Redraws are capped so that the audio thread cannot spin when only one pitch is
            // possible.
            for (int i = 0; force_change && p == current && i < force_change_draws; ++i) {
                p = getRandomPitch(data, root[f]);
            }
            // Reached when all redraws repeat the held pitch, as with one step on, a steady root
            // and no octave range. An octave's move then forces the change: 60 becomes 72, and 120
            // becomes 108.
            if (force_change && p == current) p = current > 119 ? uint16_t(current - 12) : uint16_t(current + 12);
            current = p;
        }
        before = clock_in[f];
        out[f] = int16_t(current);
    }
    // Carried to the next block, so a gate still high across the boundary is not taken for a new
    // edge.
    data.current_pitch = current;
    data.last_gate = before;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::RandomPitch, definition, init);
    registerNodeData<Data>(tables, NodeType::RandomPitch, data_fields, 0, &saved_defaults);
}

}  // namespace graph::nodes::pitch_harmony::random_pitch

/*
 * Turns a melody pitch and a scale into up to four lines, recomputed block by block on the audio
 * thread. A melody change makes process score scale tones for each voice in turn and hand the
 * chosen target either to a planned walk or straight to the voice's place. The places persist
 * between blocks and are shared: scoring reads them, while walking and direct moves rewrite them.
 * The scale must therefore be taken before targets are chosen, and targets chosen before the
 * block's samples are written.
 */
#include "graph/nodes/pitch_harmony/counterpoint.h"

#include <algorithm>
#include <cstdlib>

#include "graph/nodes/lists/list_common.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::counterpoint {

namespace {

// The order is fixed by the input constants: melody 0, scale 1, clocks 2 to 5. Process finds the
// clock of voice v by adding v to the first clock's index, so the four must stay adjacent.
constexpr PortDef ports[] = {
    inputPort("Melody", 1.0f, SignalKind::Integer, 3, true, true),
    inputPort("Scale", 2.0f, SignalKind::IntegerList, 3),
    inputPort("Clk 1", 3.0f, SignalKind::Gate, 2),
    inputPort("Clk 2", 4.0f, SignalKind::Gate, 2),
    inputPort("Clk 3", 5.0f, SignalKind::Gate, 2),
    inputPort("Clk 4", 6.0f, SignalKind::Gate, 2),
    outputPort("Voices", 3.5f, SignalKind::IntegerList, 3),
};

// Range stands before variety to agree with their modulation inputs, 6 and 7; the voicing selector
// has none.
constexpr ParamDef params[] = {voicing_param, range_param, variety_param};

constexpr json::FieldDesc data_fields[] = {
    JSON_ENUM(Data, voicing, voicing_tags),
    NODE_PARAM(Data, range),
    NODE_PARAM(Data, variety),
};

constexpr NodeDef definition{
    .name = "Counterpoint",
    .description = "Generates 1-4 counterpoint voices following classical rules",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .params = params,
    .width = 5,
    .height = 6,
};

constexpr bool perfect(int64_t interval_class) { return interval_class == 0 || interval_class == 7; }
constexpr int32_t sign(int32_t x) { return (x > 0) - (x < 0); }
// Directional, and in 0..11 even for a falling interval: 60 to 55 gives 7, while 55 to 60 gives 5.
int32_t intervalClass(int32_t from, int32_t to) { return int32_t(floorMod(int64_t(to) - from, 12)); }

// The score of candidate `c` for voice `v` (see chooseVoice).
int32_t score(const VoiceChoice& choice, uint8_t v, std::span<const int16_t> placed, const VoicePlaces& places,
              int32_t offset, int32_t c) {
    const int32_t m = choice.melody;
    const int32_t current = places.pitch[v];
    const int32_t ic = intervalClass(m, c);
    // The melody counts twice as much as another voice does below: a major third above it earns
    // 20, a fifth 10, a fourth 4.
    int32_t s = 2 * consonance[size_t(ic)];
    if (choice.has_previous) {
        const int32_t voice_motion = c - current;
        const int32_t melody_motion = m - choice.previous_melody;
        const int32_t step = std::abs(voice_motion);
        // Holding the pitch is a step of 0 and earns the same 4 as a move of one or two semitones.
        s += step <= 2 ? 4 : step <= 4 ? 1 : -3;
        if (voice_motion != 0 && melody_motion != 0 && sign(voice_motion) != sign(melody_motion)) s += 5;  // contrary
        if ((voice_motion != 0) != (melody_motion != 0)) s += 3;  // one of the two holds
        // Voices below the melody store negative intervals; the floored remainder makes them
        // comparable with ic, so -5 becomes 7.
        const int32_t previous_ic = int32_t(floorMod(places.interval[v], 12));
        // Large enough to outweigh the other terms in ordinary cases. With the melody going from
        // 60 to 62, a voice going from 67 to 69 loses 100 here and 8 more on the next line.
        if (perfect(ic) && previous_ic == ic) s -= 100;  // the same perfect interval again
        if (perfect(ic) && voice_motion != 0 && sign(voice_motion) == sign(melody_motion)) s -= 8;  // similar into perfect
    }
    if (std::abs(c - m) <= 2) s -= 15;
    for (size_t u = 0; u < placed.size(); ++u) {
        const int32_t other = placed[u];
        const int32_t with_other = intervalClass(other, c);
        s += consonance[size_t(with_other)];
        if (std::abs(c - other) <= 2) s -= 15;
        if (choice.has_previous && perfect(with_other) && intervalClass(places.pitch[u], current) == with_other) s -= 50;
    }
    // A mild pull towards even spacing: 3 points can settle a near tie but not override a
    // dissonance.
    if (std::abs((c - m) - offset) <= 3) s += 3;
    return s;
}

}  // namespace

int32_t idealOffset(const VoiceSlot& slot, int32_t range) {
    // The division comes before the sign, so upward and downward voices mirror each other: range
    // 14 with two voices a side gives 4 and 9, or -4 and -9.
    const int32_t offset = range * (slot.index + 1) / (slot.group + 1);
    return slot.up ? offset : -offset;
}

// Classes 0, 4 and 7 give bits 1 + 16 + 128 = 145.
uint16_t StoredScale::mask() const {
    uint16_t bits = 0;
    for (uint8_t i = 0; i < std::min<uint8_t>(count, max_scale); ++i) bits = uint16_t(bits | (1u << (classes[i] % 12)));
    return bits;
}

void takeScale(const Node& node, uint8_t input, StoredScale& scale) {
    int16_t pitches[max_list_pitches];
    const uint8_t n = std::min<uint8_t>(readPitchList(node, input, pitches), max_scale);
    // Returning before the count is reset is what keeps the previous scale when the list is empty.
    if (n == 0) return;
    uint16_t seen = 0;
    scale.count = 0;
    // Repeats are skipped but still use up one of the 12 elements read: 60, 64, 67, 72 stores 0,
    // 4, 7.
    for (uint8_t i = 0; i < n; ++i) {
        const auto pitch_class = uint16_t(floorMod(pitches[i], 12));
        if (seen & (1u << pitch_class)) continue;
        seen = uint16_t(seen | (1u << pitch_class));
        scale.classes[scale.count++] = pitch_class;
    }
}

int16_t chooseVoice(const VoiceChoice& choice, uint8_t v, std::span<const int16_t> placed, const VoicePlaces& places,
                    RandomizePrng& generator) {
    const VoiceSlot& slot = choice.shape->voices[v];
    const int32_t m = choice.melody;
    // The upper bound is also the size of the two arrays below, which hold at most one entry per
    // semitone of range.
    const int32_t range = std::clamp<int32_t>(choice.range, 0, max_path);  // the candidates' room
    const int32_t offset = idealOffset(slot, range);
    // The window excludes the melody itself: with melody 60 and range 14 an upward voice tries 61
    // to 74, a downward one 46 to 59.
    const int32_t first = slot.up ? m + 1 : m - range;
    const int32_t current = places.pitch[v];

    int32_t candidates[max_path];
    int32_t scores[max_path];
    size_t count = 0;
    for (int32_t c = first; c < first + range; ++c) {
        if (!(choice.scale_mask & (1u << intervalClass(0, c)))) continue;
        candidates[count] = c;
        scores[count] = score(choice, v, placed, places, offset, c);
        ++count;
    }
    // A sparse scale can miss a narrow window. Melody 60, range 7 and only class 8 leave nothing
    // in 61 to 67, so a single upward voice takes 63, which is outside the scale.
    if (count == 0) return int16_t(m + offset);

    // The best: the highest score, then the nearest to where the voice stands, then the
    // lowest (the first found).
    size_t best = 0;
    int32_t lowest = scores[0];
    for (size_t i = 1; i < count; ++i) {
        lowest = std::min(lowest, scores[i]);
        if (scores[i] > scores[best] ||
            (scores[i] == scores[best] && std::abs(candidates[i] - current) < std::abs(candidates[best] - current))) {
            best = i;
        }
    }
    const float variety = std::clamp(choice.variety, 0.0f, 1.0f);
    // Returns before the generator is touched, so its sequence does not advance while variety is
    // off.
    if (!(variety > 0.001f)) return int16_t(candidates[best]);

    // A draw among those within variety x spread of the best, weighted by how far above
    // that cutoff each scores.
    int32_t spread = std::max(scores[best] - lowest, 0);
    // Even when all scores are equal or nearly so, the cutoff keeps some width for variety to act
    // on.
    if (spread < 3) spread = 2;
    // With best 30, lowest 10 and variety 0.5 the cutoff is 20: the best then weighs 11 and a
    // score of 25 weighs 6. The best always passes, so total is at least 1.
    const int32_t cutoff = scores[best] - int32_t(variety * float(spread));
    uint32_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        if (scores[i] >= cutoff) total += uint32_t(scores[i] - cutoff + 1);
    }
    // The draw is located by subtracting weights in turn: with weights 11 and 6, values 0 to 10
    // pick the first candidate and 11 to 16 the second.
    uint32_t r = drawBelow(generator, total);
    for (size_t i = 0; i < count; ++i) {
        if (scores[i] < cutoff) continue;
        const auto weight = uint32_t(scores[i] - cutoff + 1);
        if (weight > r) return int16_t(candidates[i]);
        r -= weight;
    }
    return int16_t(candidates[best]);  // not reached: the weights sum to total
}

// From 60 to 67 in C major the path is 62, 64, 65, 67. A target outside the scale, or too far
// away, is not in the path; stepWalk jumps to it on the pulse after the path ends. The previous
// clock sample is left alone, so a gate held high across a new plan is not taken for a new pulse.
void planWalk(int16_t from, int16_t to, uint16_t scale_mask, Walk& walk) {
    walk.length = 0;
    walk.position = 0;
    walk.target = to;
    const int32_t direction = to > from ? 1 : -1;
    for (int32_t distance = 1; from != to && distance <= int32_t(max_path) && walk.length < max_path; ++distance) {
        const int32_t pitch = from + direction * distance;
        if (scale_mask & (1u << intervalClass(0, pitch))) walk.path[walk.length++] = int16_t(pitch);
        if (pitch == to) break;
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = initPitchNode<Data>(id, arena, pool, NodeType::Counterpoint, ports, params, process);
    if (node) {
        bindModInput(node->data<Data>().range, input_range_mod);
        bindModInput(node->data<Data>().variety, input_variety_mod);
    }
    return node;
}

namespace {

// Voice v over the block on its clock: each pulse takes the next pitch of its walk, or
// its target once the walk is used up.
void stepWalk(Data& data, uint8_t v, const uint8_t* clock, int32_t melody, int16_t* out, uint64_t frames) {
    Walk& walk = data.walks[v];
    int16_t& pitch = data.places.pitch[v];
    uint8_t before = walk.previous_clock;
    for (uint64_t f = 0; f < frames; ++f) {
        // Only a rise counts, and the last sample of one block is carried into the next, so a gate
        // held over the boundary steps once.
        if (clock[f] == 1 && (before & 1) == 0) {
            pitch = walk.position < walk.length ? walk.path[walk.position++] : walk.target;
            // Measured against the melody of this block, which the next choice needs to recognise
            // a repeated perfect interval.
            data.places.interval[v] = int16_t(pitch - melody);
        }
        before = clock[f];
        out[f] = pitch;
    }
    walk.previous_clock = before;
}

}  // namespace

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    data.range.check(node);
    data.variety.check(node);
    takeScale(node, input_scale, data.scale);
    ListBuffer& out = ownList(node, output_voices);
    out.element_count = uint8_t(max_voices);
    // The melody is not recorded on this path, so the first block with a scale still makes its
    // choice.
    if (data.scale.count == 0) return;  // four elements on the silent buffer

    const int32_t melody = lists::firstInteger(node, input_melody, 60);
    const VoicingShape& shape = voicing_table[size_t(loadRelaxed(data.voicing))];
    const auto clockOf = [&](uint8_t v) -> const uint8_t* {
        const Port& port = node.inputs[input_clock_1 + v];
        return port.connection_count > 0 ? pool.gate(port.buffer_index) : nullptr;
    };
    // A change of voicing, range, variety or scale alone does not move the targets; it takes
    // effect at the next melody change.
    if (!data.has_previous || melody != data.previous_melody) {
        const VoiceChoice choice{.melody = melody,
                                 .previous_melody = data.previous_melody,
                                 .has_previous = data.has_previous != 0,
                                 .range = std::clamp(data.range.block(), 7, 24),
                                 .variety = data.variety.block(),
                                 .shape = &shape,
                                 .scale_mask = data.scale.mask()};
        placeVoices(choice, data.places, data.generator, [&](uint8_t v, int16_t target) {
            if (clockOf(v)) {
                // The voice stays at its present pitch until a pulse arrives, so voices scored
                // after it still see it there.
                planWalk(data.places.pitch[v], target, choice.scale_mask, data.walks[v]);
            } else {
                data.places.pitch[v] = target;
                data.places.interval[v] = int16_t(target - melody);
                // Dropping the old path prevents a clock plugged in later from resuming a stale
                // walk.
                data.walks[v] = Walk{.target = target, .previous_clock = data.walks[v].previous_clock};
            }
        });
        // Recorded only after placement, because the motion rules need the melody before this one.
        data.previous_melody = int16_t(melody);
        data.has_previous = 1;
    }

    const uint64_t frames = pool.blockLength();
    for (uint8_t v = 0; v < shape.count; ++v) {
        int16_t* samples = pool.integer(data.element_buffers[v]);
        if (const uint8_t* clock = clockOf(v)) {
            stepWalk(data, v, clock, melody, samples, frames);
        } else {
            // If the cable is pulled in mid-walk, the voice rests at the pitch it had reached
            // until the melody changes.
            std::fill_n(samples, frames, data.places.pitch[v]);
        }
    }
    for (uint8_t v = 0; v < max_voices; ++v) out.setElement(v, uint16_t(data.element_buffers[v]));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Counterpoint, definition, init);
    registerNodeData<Data>(tables, NodeType::Counterpoint, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::counterpoint

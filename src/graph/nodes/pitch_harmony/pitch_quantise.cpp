/*
 * Snaps a stream of pitches to a scale and brings the result into a range. For each block, process
 * reduces the scale to pitch classes and has nearestClassMoves work out one move per class, so
 * that each frame costs a table look-up and some octave steps. Snapping comes first and folding
 * second, because octave steps keep the pitch class that snapping chose.
 */
#include "graph/nodes/pitch_harmony/pitch_quantise.h"

#include <algorithm>

#include "graph/nodes/lists/list_common.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::pitch_quantise {

namespace {

constexpr PortDef ports[] = {
    inputPort("Pitch", 1.0f, SignalKind::Integer, 6, true, true),
    inputPort("Scale", 2.0f, SignalKind::IntegerList),
    outputPort("Out", 1.5f, SignalKind::Integer),
};

constexpr ParamDef params[] = {
    {.key = "min",
     .kind = ParamDefKind::IntField,
     .payload = {.int_min = 0, .int_max = 127, .int_default = 0},
     .placed = true,
     .label = "Min",
     .rect = ParamRect{0, 0, 3.5f, 1}},
    {.key = "max",
     .kind = ParamDefKind::IntField,
     .payload = {.int_min = 0, .int_max = 127, .int_default = 127},
     .placed = true,
     .label = "Max",
     .rect = ParamRect{0, 1, 3.5f, 1}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, min), NODE_PARAM(Data, max)};

constexpr NodeDef definition{
    .name = "Pitch Quantise",
    .description = "Snaps input pitch to nearest pitch in scale",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .params = params,
    .width = 3.5f,
    .height = 2,
};

// Bounds the work per frame: 20 folds cover 240 semitones, and the final clamp deals with a pitch
// still outside after that.
constexpr int max_folds = 20;

}  // namespace

// Measures from each class c to every given class and keeps the closest. For C major, class 1
// finds class 0 at distance 1 first; class 2 is just as near but comes later, so the move is -1
// and pitch 61 becomes 60.
std::array<int32_t, 12> nearestClassMoves(std::span<const int32_t> classes) {
    std::array<int32_t, 12> moves{};
    if (classes.empty()) return moves;
    for (int32_t c = 0; c < 12; ++c) {
        // 13 is more than any real distance, which is 6 at most, so the first class is always
        // taken.
        int32_t best_up = 0, best_distance = 13;
        for (const int32_t k : classes) {
            const int32_t up = (k - c + 12) % 12;  // semitones up to the class
            const int32_t distance = up < 7 ? up : 12 - up;
            if (distance < best_distance) {
                best_distance = distance;
                best_up = up;
            }
        }
        // An upward way of 7 to 11 is shorter downwards: 11 up becomes -1. A tritone stays at +6.
        moves[size_t(c)] = best_up < 7 ? best_up : best_up - 12;
    }
    return moves;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initPitchNode<Data>(id, arena, pool, NodeType::PitchQuantise, ports, params, process);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    int16_t* out = pool.integer(node.outputs[output_out].buffer_index);
    const int16_t* in = lists::integerInput(node, input_pitch);
    if (!in) {
        // Without a pitch input the output is 0, whatever the range.
        std::fill_n(out, frames, int16_t(0));
        return;
    }
    const int64_t lo = setValue(data.min);
    // A max below min counts as min, since std::clamp needs its bounds in order.
    const int64_t hi = std::max<int64_t>(setValue(data.max), lo);

    // The scale is read once a block; its classes' moves make a table by pitch class.
    int16_t scale[max_list_pitches];
    int32_t classes[max_list_pitches];
    const uint8_t n = readPitchList(node, input_scale, scale);
    for (uint8_t k = 0; k < n; ++k) classes[k] = int32_t(floorMod(scale[k], 12));
    const std::array<int32_t, 12> moves = nearestClassMoves(std::span<const int32_t>(classes, n));

    for (uint64_t f = 0; f < frames; ++f) {
        // floorMod keeps the index within 0 to 11 for negative pitches too, where % could give a
        // negative one.
        int64_t q = in[f] + moves[size_t(floorMod(in[f], 12))];
        for (int i = 0; i < max_folds && q < lo; ++i) q += 12;
        for (int i = 0; i < max_folds && q > hi; ++i) q -= 12;
        // In a range narrower than an octave the folds can step over it: with 60 to 65, 70 folds
        // to 58 and is clamped to 60, which need not be in the scale.
        out[f] = int16_t(std::clamp(q, lo, hi));
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::PitchQuantise, definition, init);
    registerNodeData<Data>(tables, NodeType::PitchQuantise, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::pitch_quantise

/*
 * Produces two smooth random control signals by walking through a fixed two-dimensional noise
 * field. `process` advances a time position by the speed, scales it into field coordinates and
 * samples `fractalNoise2D` at two separate places for X and Y. That function sums octaves of
 * lattice noise, each built from hashed corner gradients blended across a cell. The time position
 * is kept in the node's state between blocks, and every fourth block the same field is sampled
 * again into a grid that the node's face displays.
 */
#include "graph/nodes/random/perlin_noise.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::random::perlin_noise {

const uint8_t reference_permutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180,
};

namespace {

// Speed, scale and amplitude have modulation inputs and are read per frame; octaves and
// persistence have none and are read once per block.
constexpr ParamDef params[] = {
    {.key = "speed",
     .placed = true,
     .label = "Speed",
     .rect = ParamRect{0, 5, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
    {.key = "scale",
     .placed = true,
     .label = "Scale",
     .rect = ParamRect{2.125f, 5, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
    {.key = "amplitude",
     .placed = true,
     .label = "Amount",
     .rect = ParamRect{4.25f, 5, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
    {.key = "octaves", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Octaves", .rect = ParamRect{6.375f, 5, 2, 2.5f}},
    {.key = "persistence", .placed = true, .label = "Detail", .rect = ParamRect{8.5f, 5, 2, 2.5f}},
};

constexpr PortDef ports[] = {
    outputPort("X", 1.5f, SignalKind::Control),
    outputPort("Y", 3.5f, SignalKind::Control),
};

// "Randomise" draws speed, scale, amount and detail; the number of octaves stays.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(PerlinNoiseData, speed),
    NODE_PARAM(PerlinNoiseData, scale),
    NODE_PARAM(PerlinNoiseData, amplitude),
    json::paramField<ModIntParam, int32_t>("octaves", offsetof(PerlinNoiseData, octaves), offsetof(ModIntParam, value),
                                           param_role::none),
    NODE_PARAM(PerlinNoiseData, persistence),
};

constexpr NodeDef definition{
    .name = "Perlin Noise",
    .description = "Generates smooth Perlin noise control signals",
    .flags = node_flags::Control | node_flags::Random | node_flags::LFO,
    .ports = ports,
    .params = params,
    .width = 10.5f,
    .height = 7.5f,
};

// The low three bits of the hash pick one of eight directions, and the result is the offset's
// product with it, which is 0 at the corner itself. Hash 10 gives 10 & 7 = 2, so dx = 0.25 and dy
// = 0.75 return 0.5.
float gradient(uint8_t hash, float dx, float dy) {
    switch (hash & 7) {
        case 0: return dx + dy;
        case 1: return dx - dy;
        case 2: return dy - dx;
        case 3: return -dx - dy;
        case 4: return dx;
        case 5: return -dx;
        case 6: return dy;
        default: return -dy;
    }
}

// The lattice cell of a finite coordinate, wrapped into 0..255 (a floored value of any
// size, negative ones included), and the coordinate's place inside it.
void lattice(double coordinate, int& cell, float& fraction) {
    const double floored = std::floor(coordinate);
    // Wrapping happens before the cast because a large floored value would not fit an int. For
    // -0.25 the floor is -1, which wraps to cell 255, with a fraction of 0.75.
    double wrapped = std::fmod(floored, 256.0);
    if (wrapped < 0) wrapped += 256.0;
    cell = int(wrapped) & 255;
    fraction = float(coordinate - floored);
}

// Maps 0 to 0 and 1 to 1 with zero slope at both ends, so neighbouring cells join without a kink;
// 0.25 gives 0.15625. Expects t in 0..1.
float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

// A stored detail outside its range could make the octave weights cancel (-1 with two
// octaves sums to 0) or overflow; it counts as its nearest bound.
float boundedPersistence(const ModParam& p) {
    const float v = p.setValue();
    // NaN is tested first because `std::clamp` would pass it through.
    return std::isnan(v) ? p.min : std::clamp(v, p.min, p.max);
}

}  // namespace

// Returns a value in -1..1, and 0 for a coordinate that is not finite. It reads nothing but the
// permutation from the state, so the same arguments give the same result and the picture can
// sample it without disturbing the outputs.
float fractalNoise2D(const PerlinNoiseData& state, int32_t octaves, double x, double y, float persistence) {
    if (!std::isfinite(x) || !std::isfinite(y)) return 0.0f;
    const int32_t n = std::clamp(octaves, 1, max_octaves);
    const uint8_t* p = state.permutation;
    float sum = 0, total = 0, amp = 1;
    double freq = 1;
    for (int32_t octave = 0; octave < n; ++octave) {
        const double X = x * freq, Y = y * freq;
        // Doubling can push a huge coordinate past the range of double. The octaves summed so far
        // are then used, and `total` holds just their weights.
        if (!std::isfinite(X) || !std::isfinite(Y)) break;
        int xi, yi;
        float fx, fy;
        lattice(X, xi, fx);
        lattice(Y, yi, fy);
        // Hashes the cell's four corners, x first and then y. At xi = 255 the right-hand corner
        // reads p[256], which equals p[0], so the field repeats every 256 cells without a seam.
        const uint8_t h00 = p[p[xi] + yi];
        const uint8_t h10 = p[p[xi + 1] + yi];
        const uint8_t h01 = p[p[xi] + yi + 1];
        const uint8_t h11 = p[p[xi + 1] + yi + 1];
        // Each gradient takes the offset from its own corner: with fx = 0.3 the left corners see
        // 0.3 and the right ones -0.7.
        const float c00 = gradient(h00, fx, fy);
        const float c10 = gradient(h10, fx - 1, fy);
        const float c01 = gradient(h01, fx, fy - 1);
        const float c11 = gradient(h11, fx - 1, fy - 1);
        const float u = smoothstep(fx), v = smoothstep(fy);
        // Blends along x on the two horizontal edges, then between them along y.
        const float a0 = c00 + u * (c10 - c00);
        const float a1 = c01 + u * (c11 - c01);
        sum += amp * (a0 + v * (a1 - a0));
        // Summing the weights lets the result be scaled back whatever the octave count: three
        // octaves at 0.5 weigh 1 + 0.5 + 0.25 = 1.75.
        total += amp;
        amp *= persistence;
        freq *= 2;
    }
    // Written as a negation so that a NaN total returns 0 as well.
    if (!(total > 0)) return 0.0f;
    // The factor 1.5 widens the normalised sum, and the clamp catches peaks beyond the range. A
    // sum of 0.7 over a total of 1.75 gives 0.6.
    return std::clamp(1.5f * sum / total, -1.0f, 1.0f);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<PerlinNoiseData>(arena);
    if (!data) return std::unexpected(data.error());
    PerlinNoiseData& state = **data;
    // The table is stored twice in a row so corner lookups need no wrapping: the largest index is
    // 255 + 255 + 1 = 511.
    std::memcpy(state.permutation, reference_permutation, 256);
    std::memcpy(state.permutation + 256, reference_permutation, 256);
    // These inputs must match the parameters that declare a `mod_input`.
    bindModInput(state.speed, input_speed_mod);
    bindModInput(state.scale, input_scale_mod);
    bindModInput(state.amplitude, input_amount_mod);
    node.state = &state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::PerlinNoise);
    return node;
}

void process(Node& node) {
    PerlinNoiseData& data = node.data<PerlinNoiseData>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const float period = 1.0f / sampleRate();
    // The checks come before `modulated` and `at` are used for this block.
    data.speed.check(node);
    data.scale.check(node);
    data.amplitude.check(node);
    // The face shows a modulated knob at its value on the block's first frame.
    if (data.speed.modulated) storeRelaxed(data.speed.display, data.speed.at(0));
    if (data.scale.modulated) storeRelaxed(data.scale.display, data.scale.at(0));
    if (data.amplitude.modulated) storeRelaxed(data.amplitude.display, data.amplitude.at(0));

    const int32_t octaves = loadRelaxed(data.octaves.value);
    const float persistence = boundedPersistence(data.persistence);
    float* out_x = pool.control(node.outputs[output_x].buffer_index);
    float* out_y = pool.control(node.outputs[output_y].buffer_index);
    double time = data.time;
    for (uint64_t f = 0; f < frames; ++f) {
        const float s = data.speed.at(f);
        const double z = data.scale.at(f);
        const float a = data.amplitude.at(f);
        out_x[f] = a * fractalNoise2D(data, octaves, time * z, 0.0, persistence);
        // Y reads the same field at an offset of 6.65 along time and 3.15 across it, so it moves
        // in the same manner as X but takes different values. The offset is scaled too, so at
        // scale 0 both outputs sample one point.
        out_y[f] = a * fractalNoise2D(data, octaves, (time + 6.65) * z, 3.15 * z, persistence);
        // A step that is not finite would leave the walk nowhere for good.
        const float step = s * period;
        if (std::isfinite(step)) time += double(step);
    }
    data.time = time;

    // The picture: every fourth block, at the set scale, without modulation or amount.
    if (++data.block_count % 4 == 0) {
        // Columns step 0.35 ahead in time and rows 0.35 across the field. The top left cell is the
        // point where X continues in the next block, at the set scale and before the amount is
        // applied.
        const double z0 = loadRelaxed(data.scale.value);
        for (size_t r = 0; r < display_rows; ++r) {
            for (size_t k = 0; k < display_columns; ++k) {
                // The face reads the picture while we write it.
                storeRelaxed(data.display[r][k], fractalNoise2D(data, octaves, (time + 0.35 * double(k)) * z0,
                                                                0.35 * double(r) * z0, persistence));
            }
        }
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::PerlinNoise, definition, init);
    // Uses `data_fields`, so the knobs are saved while the time position is not.
    registerNodeData<PerlinNoiseData>(tables, NodeType::PerlinNoise, data_fields);
}

}  // namespace graph::nodes::random::perlin_noise

#pragma once
// Perlin Noise: two smooth control signals, X and Y, read along two lines through a
// fractal gradient-noise field that scrolls with time. It draws no random numbers, so
// nodes with equal settings trace the same path; its face shows the field.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::random::perlin_noise {

// The modulation inputs of speed, scale and amplitude, in that order; no other inputs.
inline constexpr uint8_t input_speed_mod = 0;
inline constexpr uint8_t input_scale_mod = 1;
inline constexpr uint8_t input_amount_mod = 2;
inline constexpr uint8_t output_x = 0;
inline constexpr uint8_t output_y = 1;

inline constexpr size_t display_rows = 10;
inline constexpr size_t display_columns = 20;
inline constexpr int32_t max_octaves = 8;

// The permutation of 0 to 255 published with the improved gradient noise.
extern const uint8_t reference_permutation[256];

struct PerlinNoiseData {
    double time = 0;  // position along the field's x axis, before scaling; not saved
    ModParam speed = ModParam::make(0.2f, 0.01f, 5.0f, 2.0f);  // time per second
    ModParam scale = ModParam::make(1.0f, 0.1f, 10.0f);        // field zoom
    ModParam amplitude = ModParam::make(1.0f, 0.0f, 1.0f);     // "Amount"
    ModIntParam octaves = ModIntParam::make(3, 1, max_octaves);
    ModParam persistence = ModParam::make(0.5f, 0.1f, 0.9f);  // "Detail": gain from one octave to the next
    float display[display_rows][display_columns] = {};       // the face's picture, row after row
    uint32_t block_count = 0;
    uint8_t permutation[512] = {};  // the reference permutation, twice in a row
};

// The field at (x, y) summed over `octaves` (clamped to 1..8), each at twice the
// frequency and `persistence` times the weight of the one before; in [-1, 1]. A
// coordinate that is not finite reads 0.
float fractalNoise2D(const PerlinNoiseData& state, int32_t octaves, double x, double y, float persistence);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::random::perlin_noise

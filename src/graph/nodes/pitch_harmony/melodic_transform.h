#pragma once
// Melodic Transform: each clocked block stores the incoming pitch in a ring of 32; the
// last `length` pitches are read, one per step, as the four row forms: the original,
// its inversion about `axis`, the retrograde and the retrograde inversion, each a
// one-element list.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::melodic_transform {

inline constexpr uint8_t input_pitch = 0;   // 60 while unplugged
inline constexpr uint8_t input_clock = 1;   // the global clock while unplugged
inline constexpr uint8_t input_length_mod = 2;  // integer
inline constexpr uint8_t input_axis_mod = 3;    // integer
inline constexpr uint8_t output_orig = 0;
inline constexpr uint8_t output_inv = 1;
inline constexpr uint8_t output_retro = 2;
inline constexpr uint8_t output_r_inv = 3;
inline constexpr uint8_t output_count = 4;
inline constexpr uint64_t ring_size = 32;

struct Data {
    ModIntParam length = ModIntParam::make(8, 2, 32);  // pitches read back
    ModIntParam axis = ModIntParam::make(60, 0, 127);  // pitch the inversions mirror about
    uint64_t write_position = 0;
    uint64_t fill_count = 0;    // pitches stored, at most ring_size
    uint64_t step_counter = 0;  // 0 .. length - 1
    uint64_t element_buffers[output_count] = {};  // integer pool; one per output
    int16_t ring[ring_size] = {60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60,
                               60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60};
    uint8_t previous_clock = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::melodic_transform

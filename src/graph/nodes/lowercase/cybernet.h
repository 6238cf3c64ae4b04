#pragma once
// Cybernet: a self-regulating feedback network that sounds on its own. Four cells, each a
// short delay line into a resonant band-pass and a saturating gain, are cross-coupled by
// a fixed matrix; every cell measures its energy and steers its gain toward 0.18, so the
// network forms patterns, tips over, recovers and keeps evolving. A tiny noise floor
// starts it from silence; an input can be injected.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/audio_effects_general/delay_lines.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::cybernet {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_first_mod = 1;  // Gain, Coupling, Regulate, Chaos, Pitch, Size, Input, Level
inline constexpr uint8_t output_out = 0;
inline constexpr uint8_t output_energy = 1;

inline constexpr size_t cell_count = 4;
inline constexpr uint64_t cell_line_length = 23048;
inline constexpr uint64_t buffer_length = cell_count * cell_line_length;  // one long buffer, cut in four
inline constexpr float longest_read = 23044.0f;                           // samples
inline constexpr float target_energy = 0.18f;

inline constexpr float pitch_ratios[cell_count] = {1.0f, 1.618f, 0.707f, 2.414f};
inline constexpr float delay_factors[cell_count] = {0.31f, 0.53f, 0.71f, 0.97f};
// Row: the receiving cell; column: the sending one.
inline constexpr float coupling_matrix[cell_count][cell_count] = {
    {0.0f, 0.7f, -0.5f, 0.4f},
    {-0.6f, 0.0f, 0.7f, -0.4f},
    {0.5f, -0.4f, 0.0f, 0.7f},
    {0.7f, 0.5f, -0.6f, 0.0f},
};

struct Data {
    ModParam gain = ModParam::make(0.55f, 0.0f, 1.0f);
    ModParam coupling = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam regulate = ModParam::make(0.35f, 0.0f, 1.0f);
    ModParam chaos = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam pitch = ModParam::make(300.0f, 30.0f, 5000.0f, 3.0f);  // Hz
    ModParam size = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam input = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam level = ModParam::make(0.5f, 0.0f, 1.0f);
};

struct Cell {
    audio_effects_general::delay_lines::Line line;  // a quarter of the node's buffer
    lc_dsp::SvfState filter;
    lc_dsp::DcBlocker dc;  // its input is the clipped value, its output the cell's output
    float energy = 0;
    float gain = 2.0f;
    float output = 0;  // what the other cells read
    // The gliding delay length in samples; 0 until it starts at its target. In double:
    // in single precision the glide stops up to 9 samples short of a target.
    double length = 0;
    float cutoff = 0;  // Hz, the band-pass's of this block
    lc_dsp::Drift drift;
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    LongBuffer buffer;
    Cell cells[cell_count];
    uint32_t rng = 0;  // the node generator; 0 until seeded
    float level = 0;   // the smoothed output level
};
static_assert(sizeof(State) <= node_arena_size);

// Takes the node's long buffer (its reserved one, or a new one off the audio thread);
// OutOfBuffers when it cannot be had.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Hands the buffer back through the deferred-free ring.
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::cybernet

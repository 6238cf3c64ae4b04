#pragma once
// The clocked step sequencers, each holding its pattern in its own state and stepping on
// gate edges:
// - Sequencer: 16 steps, each on or off with a pitch offset (-24 to 24) above Root; a
//   one-frame Gate and a note at each clock edge that lands on an on-step, the note
//   lasting while the clock stays high.
// - Matrix Sequencer: an 8 x 8 grid of pitch offsets; Left, Right, Up and Down edges move
//   the current cell (wrapping), HRst and VRst return a coordinate to 0.
// - Control Sequencer: 16 values (-1 to 1, or mapped to 0 to 1) stepped by the clock.
// Unconnected Clock (and the Matrix Sequencer's Right) read the global clock, Reset the
// global reset and Root the global root pitch, so an unpatched sequencer follows the
// transport and restarts when play starts.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/oscillators/osc_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::sequencing::sequencer {

inline constexpr uint8_t input_clock = 0;
inline constexpr uint8_t input_root = 1;
inline constexpr uint8_t input_reset = 2;
inline constexpr uint8_t input_steps = 3;  // integer: moves num_steps
inline constexpr uint8_t output_gate = 0;
inline constexpr uint8_t output_pitch = 1;
inline constexpr uint8_t output_notes = 2;
inline constexpr size_t step_count = 16;

constexpr ModIntParam stepsParam() {
    ModIntParam p = ModIntParam::make(16, 2, 16);
    p.mod_port = input_steps;
    p.has_mod_port = 1;
    return p;
}

struct Data {
    ModToggle steps[step_count] = {};
    ModIntParam pitches[step_count] = {
        ModIntParam::make(0, -24, 24), ModIntParam::make(0, -24, 24), ModIntParam::make(0, -24, 24),
        ModIntParam::make(0, -24, 24), ModIntParam::make(0, -24, 24), ModIntParam::make(0, -24, 24),
        ModIntParam::make(0, -24, 24), ModIntParam::make(0, -24, 24), ModIntParam::make(0, -24, 24),
        ModIntParam::make(0, -24, 24), ModIntParam::make(0, -24, 24), ModIntParam::make(0, -24, 24),
        ModIntParam::make(0, -24, 24), ModIntParam::make(0, -24, 24), ModIntParam::make(0, -24, 24),
        ModIntParam::make(0, -24, 24)};
    ModIntParam num_steps = stepsParam();
    uint64_t position = 0;      // the step handled last
    uint64_t last_on_step = 0;  // the last step that was on
    uint8_t prev_clock = 0;
    uint8_t prev_reset = 0;
    bool note_on = false;
    uint8_t last_pitch = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread

}  // namespace graph::nodes::sequencing::sequencer

namespace graph::nodes::sequencing::matrix_sequencer {

inline constexpr uint8_t input_left = 0;
inline constexpr uint8_t input_right = 1;
inline constexpr uint8_t input_up = 2;
inline constexpr uint8_t input_down = 3;
inline constexpr uint8_t input_root = 4;
inline constexpr uint8_t input_h_reset = 5;
inline constexpr uint8_t input_v_reset = 6;
inline constexpr uint8_t output_pitch = 0;
inline constexpr uint64_t size = 8;

struct Data {
    ModIntParam pitches[size * size];  // index column x 8 + row
    uint64_t current_x = 0;  // column
    uint64_t current_y = 0;  // row
    uint8_t prev_inputs[6] = {};
    bool cell_active[size * size] = {};  // the current cell, for the face

    Data() {
        for (ModIntParam& p : pitches) p = ModIntParam::make(0, -24, 24);
    }
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

}  // namespace graph::nodes::sequencing::matrix_sequencer

namespace graph::nodes::sequencing::control_sequencer {

inline constexpr uint8_t input_clock = 0;
inline constexpr uint8_t input_reset = 1;
inline constexpr uint8_t output_out = 0;
inline constexpr size_t step_count = 16;

struct Data {
    ModIntParam num_steps = ModIntParam::make(16, 2, 16);
    ModToggle bipolar_range = ModToggle::make(true);
    float values[step_count] = {};  // -1 to 1
    uint64_t position = 0;
    oscillators::BarEditorBinding bar_binding{};  // filled by the face
    uint8_t prev_clock = 0;
    uint8_t prev_reset = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

}  // namespace graph::nodes::sequencing::control_sequencer

namespace graph::nodes::sequencing::sequencer {
// Registers the Sequencer, Matrix Sequencer and Control Sequencer.
void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer
}  // namespace graph::nodes::sequencing::sequencer

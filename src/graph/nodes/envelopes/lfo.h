#pragma once
// The LFO: a low-frequency control signal, free-running in Hz or one cycle per tempo
// division, with four shapes bent by a skew, a Reset gate, a phase offset, a signed
// amount and a unipolar option.
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::envelopes::lfo {

using oscillators::OscWaveform;

inline constexpr uint8_t input_reset = 0;
inline constexpr uint8_t input_rate_mod = 1;
inline constexpr uint8_t input_amount_mod = 2;
inline constexpr uint8_t input_skew_mod = 3;
inline constexpr uint8_t input_phase_mod = 4;
inline constexpr uint8_t output_out = 0;

// Tempo divisions: the length of one cycle in beats.
inline constexpr int32_t division_count = 19;
inline constexpr std::string_view division_options[division_count] = {
    "1/16T", "1/16.", "1/16", "1/8T", "1/8.", "1/8", "1/4T", "1/4.", "1/4", "1/2T",
    "1/2.",  "1/2",   "1/1",  "2 Bar", "4 Bar", "8 Bar", "16 Bar", "32 Bar", "64 Bar",
};
inline constexpr int32_t default_division = 8;  // "1/4"

// Beats per cycle of division `index`; any index outside the table is one beat.
// Triplets are the beat divided by 6 or 3 (times 2 or 4), never a rounded decimal.
double beatsPerCycle(int32_t index);

struct Data {
    ModParam frequency = ModParam::make(1.0f, 0.0001f, 10.0f, 2.0f);  // Hz
    ModParam amplitude = ModParam::make(1.0f, -1.0f, 1.0f);
    ModParam skew = ModParam::make(0.5f, 0.001f, 0.999f);           // where the shape's midpoint falls
    ModParam phase_offset = ModParam::make(0.0f, 0.0f, 1.0f);       // cycles
    OscWaveform waveform = OscWaveform::Sine;
    int32_t division = default_division;
    bool sync = false;
    bool unipolar = false;
    SyncKnobBinding sync_knob_binding{};   // written by setupGUI
    ShapeDisplayBinding shape_binding{};   // written by setupGUI
    // Running phase in cycles, [0, 1). Kept in double: at the slowest rates a float
    // phase stops advancing (the increment falls below half its spacing).
    double phase = 0;
    float shown_division = std::numeric_limits<float>::quiet_NaN();
    uint8_t reset_was_high = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void processBatch(Node* const* nodes, uint16_t count);  // audio thread
// The current shape at phase `x` cycles from the stored values (no modulation, bipolar),
// for the waveform display. `record` is the node's Data. Main thread.
float previewEval(const void* record, float x);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::envelopes::lfo

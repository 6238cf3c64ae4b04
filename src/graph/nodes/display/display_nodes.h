#pragma once
// The display nodes: Scope (a ring of decimated samples of any single signal), Phase
// Scope (left against right of a stereo signal), Light (lit by a gate, dark after its
// decay time) and VU Meter (stereo block peaks for the meter strip; the audio passes
// through). Each keeps what its face draws in its own state: the audio thread writes
// it every block, the main thread reads it when it draws.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/engine_globals.h"
#include "graph/core/node.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::display {

inline constexpr uint8_t input_signal = 0;
inline constexpr uint8_t output_out = 0;

// Classes of the scope's input kind: they set the drawing stride.
inline constexpr uint8_t class_audio = 0, class_control = 1, class_gate = 2;
inline constexpr float scope_gate_high = 0.8f;
inline constexpr float scope_integer_scale = 127.0f;
// A stored sample at most every this many frames, and at least every (1,000,000).
inline constexpr uint64_t scope_min_decimation = 4;

struct ScopeData {
    ModParam time_scale = ModParam::make(1.0f, 0.001f, 5.0f, 3.0f);  // the saved record
    ScopeBuffer buffer;
    float scratch[max_block_length] = {};  // gate and integer samples as floats
    uint8_t kind_class = class_audio;  // the audio thread's; the face reads it (relaxed)
};

// Samples between two stored ones for a time scale value (4 at 1 and above).
uint64_t scopeDecimation(float time_scale, float time_scale_min);

inline constexpr uint64_t phase_scope_spacing = 16;  // one pair every 16 frames

struct PhaseScopeData {
    XyTraceBuffer trace;
    uint64_t decimation_counter = 0;
};

struct LightData {
    bool state = false;  // lit; the saved record starts here
    float decay_time_ms = 100.0f;
    float elapsed_ms = 0;  // since the last block with a high sample; not saved
};

struct VuMeterData {
    StripView strips;  // filled by the face
    uint32_t peaks[1][2] = {};
    MeterState meter_state[1][2] = {};
};

namespace scope {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace scope
namespace phase_scope {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace phase_scope
namespace light {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace light
namespace vu_meter {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace vu_meter

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::display

#pragma once
// Clock: the patch's free-running tempo source. One pulse of about 1 ms per beat at a
// tempo of 1 to 400 BPM (knob, or moved by a control signal), and the tempo in whole
// BPM on an integer output.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::clock::clock {

inline constexpr uint8_t input_bpm_mod = 0;
inline constexpr uint8_t output_gate = 0;
inline constexpr uint8_t output_bpm = 1;

constexpr ModParam bpmParam() {
    ModParam p = ModParam::make(120.0f, 1.0f, 400.0f);
    p.default_value = 60.0f;
    return p;
}

struct Data {
    ModParam bpm = bpmParam();
    // Frames since the current pulse started. Starts at 0, so a new Clock ticks at once.
    float phase = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::clock::clock

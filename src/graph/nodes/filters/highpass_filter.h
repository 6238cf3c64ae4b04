#pragma once
// Highpass: a stereo second-order highpass (direct-form-I biquad) with cutoff and
// resonance. Its GUI set-up also serves the Lowpass.
#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/filters/filter_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::filters::highpass_filter {

struct Data {
    ModParam cutoff = filter_common::cutoffParam();
    ModParam resonance = filter_common::resonanceParam();
    effect_common::BiquadHistory left, right;
    effect_common::BiquadCoefficients coefficients;  // written by every processed block
    filter_common::FramedState framed;               // while the coefficients move per frame
};

// Cutoff in Hz (kept below 0.49 of the rate), resonance as Q.
effect_common::BiquadCoefficients designCoefficients(float cutoff, float resonance, float sample_rate);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Canvas record of the Highpass and the Lowpass. Main thread.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::filters::highpass_filter

#pragma once
// Bandpass: a stereo constant-peak bandpass (unity gain at the centre) with centre
// frequency and width in octaves. The record, the width warp and the block frame are
// shared with the Notch (bandreject_filter), whose canvas record is this one's.
#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/filters/filter_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::filters::bandpass_filter {

struct Data {
    ModParam center_freq = filter_common::centreFreqParam();
    ModParam bandwidth = filter_common::widthParam();
    effect_common::BiquadHistory left, right;
    effect_common::BiquadCoefficients coefficients;  // written by every processed block
    filter_common::FramedState framed;               // while the coefficients move per frame
};

// The angle and bandwidth term of a band filter: the centre kept within 20 Hz and 0.49
// of the rate, the width warped to 2^width - 1 octaves. `usable` is false when the
// coefficients would be degenerate, which makes the filter pass its input through.
struct BandShape {
    double cos_w0 = 1;
    double alpha = 0;
    bool usable = false;
};
BandShape bandShape(float center_freq, float bandwidth, float sample_rate);

effect_common::BiquadCoefficients designCoefficients(float center_freq, float bandwidth, float sample_rate);
// Writes the record's coefficients for the engine rate.
void calculateCoefficients(Data& data, float center_freq, float bandwidth);

// History values above this magnitude, or not finite, are cleared after each block.
inline constexpr float runaway_history = 1e6f;
void clearRunawayHistory(Data& data);

// The block of a band filter with its own coefficient design. Audio thread.
void processBand(Node& node, filter_common::BiquadDesign design);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Canvas record of the Bandpass and the Notch. Main thread.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::filters::bandpass_filter

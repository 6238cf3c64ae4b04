#pragma once
// Notch: a stereo bandreject biquad (zero gain at the centre) with centre frequency
// and width in octaves; it shares the Bandpass's record, width warp and canvas record.
#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/filters/bandpass_filter.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::filters::bandreject_filter {

using Data = bandpass_filter::Data;

effect_common::BiquadCoefficients designCoefficients(float center_freq, float bandwidth, float sample_rate);
// Writes the record's coefficients for the engine rate.
void calculateCoefficients(Data& data, float center_freq, float bandwidth);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);

}  // namespace graph::nodes::filters::bandreject_filter

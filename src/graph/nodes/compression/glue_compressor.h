#pragma once
// Glue: a bus compressor with a mean-square (RMS) detector, a hard knee and three fixed
// ratios. Its parameters take no modulation.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/effect_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::compression::glue_compressor {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t output_out = 0;

inline constexpr std::string_view ratio_options[] = {"2:1", "4:1", "10:1"};
inline constexpr float ratio_values[] = {2.0f, 4.0f, 10.0f};
inline constexpr float rms_seconds = 0.05f;

struct Data {
    ModIntParam ratio = ModIntParam::make(1, 0, 2);                  // index into ratio_options
    ModParam attack = ModParam::make(0.003f, 0.0001f, 0.03f, 2.0f);  // s
    ModParam release = ModParam::make(0.3f, 0.05f, 1.6f, 2.0f);      // s
    ModParam threshold = ModParam::make(-12.0f, -40.0f, 0.0f);       // dB
    ModParam makeup = ModParam::make(0.0f, 0.0f, 20.0f);             // dB
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);                 // wet fraction

    float mean_square = 0.0f;
    float gain_reduction_db = 0.0f;  // zero or positive
    effect_common::SmoothingCoefficient rms_coefficient{};
    effect_common::SmoothingCoefficient attack_coefficient{};
    effect_common::SmoothingCoefficient release_coefficient{};
};

// The ratio a stored index selects: the nearest option for an index outside 0..2.
float ratioFor(int32_t index);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::compression::glue_compressor

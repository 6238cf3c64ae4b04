#pragma once
// Clipper: soft (the rational curve scaled to the threshold) or hard clipping of a
// driven stereo signal at an adjustable threshold.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::clipper {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_drive_mod = 1;
inline constexpr uint8_t input_threshold_mod = 2;
inline constexpr uint8_t input_mix_mod = 3;
inline constexpr uint8_t output_out = 0;

inline constexpr uint32_t mode_soft = 0;
inline constexpr uint32_t mode_hard = 1;  // any other value is soft
inline constexpr std::string_view mode_options[] = {"Soft", "Hard"};

struct Data {
    ModParam drive = ModParam::make(1.0f, 1.0f, 20.0f);
    ModParam threshold = ModParam::make(1.0f, 0.01f, 1.0f);
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
    uint32_t mode = mode_soft;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::clipper

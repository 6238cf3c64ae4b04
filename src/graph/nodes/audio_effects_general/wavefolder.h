#pragma once
// Wavefolder: a triangle folder with drive, bias and symmetry; with the defaults the
// identity on -1..1, folding back beyond it.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::wavefolder {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_drive_mod = 1;
inline constexpr uint8_t input_bias_mod = 2;
inline constexpr uint8_t input_symmetry_mod = 3;
inline constexpr uint8_t input_mix_mod = 4;
inline constexpr uint8_t output_out = 0;

struct Data {
    ModParam drive = ModParam::make(1.0f, 1.0f, 10.0f);
    ModParam bias = ModParam::make(0.0f, -1.0f, 1.0f);
    ModParam symmetry = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::wavefolder

#pragma once
// Noise: white, pink or brown noise drawn from the process-wide generator, one draw per
// frame, written as audio (both channels) and as control at once.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::random::noise {

inline constexpr uint8_t output_audio = 0;
inline constexpr uint8_t output_ctrl = 1;

// Any other value plays white.
enum NoiseType : uint32_t { noise_white = 0, noise_pink = 1, noise_brown = 2 };
inline constexpr std::string_view noise_type_options[] = {"White", "Pink", "Brown"};

struct NoiseData {
    uint32_t noise_type = noise_white;
    lowercase::lc_dsp::PinkFilter pink;
    float brown = 0;     // the brown integrator
};

// One sample of colour `type` from white noise w in [-1, 1); advances the filters.
float shape(NoiseData& data, uint32_t type, float w);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::random::noise

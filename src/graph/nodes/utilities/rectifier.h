#pragma once
// Rectifier: full-wave (absolute value), half-wave (negatives to 0) or bipolar to
// unipolar ((x + 1) / 2), for audio and control signals.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::utilities::rectifier {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t output_out = 0;

// Any value past Uni maps like Uni.
enum class RectifierMode : int32_t { Full = 0, Half = 1, Uni = 2 };
inline constexpr std::string_view mode_options[] = {"Full", "Half", "Uni"};

struct Data {
    RectifierMode mode = RectifierMode::Full;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::utilities::rectifier

#pragma once
// Chord Builder: root, third, fifth and seventh switched on one by one, the third,
// fifth and seventh flattened or sharpened by gates (a flat wins over its sharp); the
// root is followed frame by frame and every note clamped to 0 to 127.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::chord_builder {

inline constexpr uint8_t input_root = 0;
inline constexpr uint8_t input_flat_third = 1;
inline constexpr uint8_t input_flat_fifth = 2;
inline constexpr uint8_t input_flat_seventh = 3;
inline constexpr uint8_t input_sharp_fifth = 4;
inline constexpr uint8_t input_sharp_third = 5;
inline constexpr uint8_t output_chord = 0;

struct Data {
    ModToggle en_root = ModToggle::make(true);
    ModToggle en_3rd = ModToggle::make(true);
    ModToggle en_5th = ModToggle::make(true);
    ModToggle en_7th = ModToggle::make(false);
    uint64_t element_buffers[4] = {};  // integer pool; buffer k holds the k-th chord tone switched on
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::chord_builder

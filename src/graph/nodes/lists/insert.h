#pragma once
// Insert: a list of `num_channels` elements in which element "i" (wrapped, so -1 is the
// last) carries the input signal and the others are silent; "i" is followed frame by
// frame, a new row at each change.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace allocators {
class MemorySource;
}
namespace gui {
struct GUINode;
}

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists::insert {

inline constexpr uint8_t input_signal = 0;
inline constexpr uint8_t input_index = 1;
inline constexpr uint8_t input_channels_mod = 2;

struct InsertData {
    ModIntParam num_channels = ModIntParam::make(4, 1, 16);
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

// The face Insert and Distribute share: 2.5 x 2.5, a knob for `num_channels` over the
// whole body, the three ports of `type` and the knob's hidden " Mod" port for input 2.
// User interface layer.
Status setupChannelKnobFace(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type,
                            ModIntParam& num_channels);

}  // namespace graph::nodes::lists::insert

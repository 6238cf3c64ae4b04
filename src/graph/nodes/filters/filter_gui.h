#pragma once
// Canvas side shared by the two-knob filters. User interface layer only.
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/registry/node_type.h"

namespace allocators {
class MemorySource;
}
namespace gui {
struct GUINode;
}

namespace graph::nodes::filters::filter_gui {

struct KnobPair {
    ModParam& first;
    ModParam& second;
    std::string_view first_label;
    std::string_view second_label;
    std::string_view first_mod_name;
    std::string_view second_mod_name;
};

// Two knobs side by side, the ports of the type's definition and the knobs' hidden
// modulation ports (inputs 1 and 2), with both parameters marked as having them. The
// node is 4 x 2.5. Main thread.
Status setupTwoKnobGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type, const KnobPair& knobs);

}  // namespace graph::nodes::filters::filter_gui

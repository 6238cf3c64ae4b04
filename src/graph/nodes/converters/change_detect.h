#pragma once
// Change Detect: a trigger pulse of about 1 ms each time the integer input changes.
#include <cstdint>
#include <type_traits>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::converters::change_detect {

// Not saved: a loaded or pasted node starts unarmed.
struct ChangeDetectState {
    uint32_t countdown = 0;   // frames left of the running pulse
    uint16_t previous = 0;    // last input value seen, compared bit for bit
    uint8_t initialised = 0;  // 0 until the first sample has been seen
};
static_assert(std::is_trivially_copyable_v<ChangeDetectState>);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::converters::change_detect

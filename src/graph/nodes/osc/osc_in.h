#pragma once
// OSC In: events of the OSC ring whose address matches the typed address (or, when none
// is typed, the chosen one) set a control value and a gate (value >= 0.5). The program
// has no OSC receiver, so the ring stays empty and the outputs stay at 0; the addresses
// load and save all the same.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::osc::osc_in {

inline constexpr uint8_t output_gate = 0;
inline constexpr uint8_t output_cv = 1;
inline constexpr size_t address_capacity = 32;

// The saved part.
struct OscInData {
    uint64_t address_len = 0;
    uint64_t dropdown_address_len = 0;
    char address[address_capacity] = {};           // typed
    char dropdown_address[address_capacity] = {};  // chosen from the menu
};

struct OscInState {
    OscInData data;
    uint64_t read_counter = 0;
    float value = 0;
    bool gate = false;  // shown by the "RX" light
    NameBufferBinding address_binding;   // set by the face
    NameBufferBinding dropdown_binding;  // set by the face
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::osc::osc_in

#pragma once
// Key Trigger: a gate that opens for one frame of the user interface (about three blocks)
// when a chosen key is pressed and the press is not taken by anything else first.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::event::key_trigger {

inline constexpr uint8_t input_key_mod = 0;  // integer; recorded, never read for the key
inline constexpr uint8_t output_gate = 0;
inline constexpr size_t key_option_count = 37;

// "A" to "Z", "0" to "9", "Space"; and their GLFW key codes.
extern const std::string_view key_options[key_option_count];
int keyCode(int32_t key_index);  // the index clamped to 0 .. 36

// The saved part.
struct KeyTriggerData {
    ModIntParam key_index = ModIntParam::make(0, 0, int32_t(key_option_count) - 1);
};

struct KeyTriggerState {
    KeyTriggerData data;
    std::atomic<uint8_t> gate{0};  // main thread writes
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Opens the gate for this frame when the key's press is new; main thread, every frame.
void readKey(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::event::key_trigger

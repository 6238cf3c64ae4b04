#pragma once
// Counter: counts clock edges up, down or back and forth within a limit (2 to 64),
// outputs the count and fires a pulse of about 1 ms on Trig when it wraps or turns.
// A Reset edge sets the count to 0.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::clock::counter {

inline constexpr uint8_t input_clock = 0;
inline constexpr uint8_t input_reset = 1;
inline constexpr uint8_t input_limit_mod = 2;  // integer
inline constexpr uint8_t output_count = 0;
inline constexpr uint8_t output_trig = 1;

enum class Direction : uint32_t { Up = 0, Down = 1, UpDown = 2 };
inline constexpr std::string_view direction_options[] = {"Up", "Down", "UpDown"};

struct Data {
    ModIntParam limit = ModIntParam::make(8, 2, 64);
    Direction direction = Direction::Up;
    uint32_t remaining_trig_frames = 0;
    int16_t count = 0;
    uint8_t previous_clock = 0;
    uint8_t previous_reset = 0;
    uint8_t rising = 1;  // "UpDown" is counting up
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::clock::counter

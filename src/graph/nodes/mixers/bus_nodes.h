#pragma once
// The mixer's nodes around the 17 engine-owned buses (0 the master, 1 to 16 groups):
// Mixer Channel feeds its input into every bus it sends to, Mixer Tap outputs one bus,
// Mixer Return is a channel placed at the end of a group's chain.
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::mixers::bus_nodes {

inline constexpr size_t bus_count = 17;
extern const std::array<std::string_view, bus_count> mixer_bus_names;

// Written by the mixer panel every GUI frame, read by the audio thread.
extern std::atomic<uint8_t> any_solo;
extern std::atomic<uint32_t> solo_bus_mask;

// A strip's meter, kept by the mixer panel: level, falling peak and held peak in dB,
// and the frames the hold has left.
struct MeterState {
    float level = -60.0f, peak = -60.0f, hold = -60.0f;
    int32_t hold_frames = 0;
};

// Mixer Channel and Mixer Return.
struct SendData {
    ModParam volume = ModParam::make(1.0f, 0.0f, 1.5f);
    ModParam balance = ModParam::make(0.0f, -1.0f, 1.0f);
    ModToggle mute = ModToggle::make(false);
    ModToggle solo = ModToggle::make(false);
    float sends[bus_count] = {1.0f};  // the master at 1, the groups at 0
    uint64_t bus_buffers[bus_count] = {};  // filled by the engine before each block
    float peak_left = 0, peak_right = 0;   // written by the audio thread
    MeterState meter_left, meter_right;
};

struct TapData {
    ModParam volume = ModParam::make(1.0f, 0.0f, 1.5f);
    ModParam balance = ModParam::make(0.0f, -1.0f, 1.0f);
    ModToggle mute = ModToggle::make(false);
    ModToggle solo = ModToggle::make(false);
    int32_t bus_id = 0;
    uint64_t bus_buffer = 0;  // filled by the engine: bus clamp(bus_id, 0, 16)
    float peak_left = 0, peak_right = 0;
    MeterState meter_left, meter_right;
};

Result<Node> initSend(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
Result<Node> initReturn(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
Result<Node> initTap(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void processSend(Node& node);  // audio thread
void processTap(Node& node);   // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::mixers::bus_nodes

#pragma once
// The delay line: delays audio, control or gate signals by up to 2 seconds, with
// linear interpolation between samples so the time can be modulated smoothly. Two
// long ring buffers (left and right), taken from the node's pre-allocated long buffers.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::utilities::delay_line {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_time_mod = 1;
inline constexpr uint8_t output_out = 0;
inline constexpr uint64_t ring_capacity = 384000;  // samples per channel: 2 s up to 191,999 Hz

struct Ring {
    float* samples = nullptr;
    uint64_t length = 0;    // of the long buffer, in samples
    uint64_t position = 0;  // next write
    uint64_t size = 0;      // samples in use: min(length, ring_capacity)
};

struct Data {
    Ring left_ring{};
    Ring right_ring{};
    ModParam delay_time = ModParam::make(0.25f, 0.001f, 2.0f, 2.0f);  // seconds
    // The two rings hold the same samples (effect_common::markOneChannelKept); a control
    // or gate signal writes the left ring alone and ends it.
    bool rings_same = true;
};

// Takes two long buffers; OutOfBuffers when one cannot be had (nothing stays taken).
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Hands both rings back through the pool's deferred-free ring.
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::utilities::delay_line

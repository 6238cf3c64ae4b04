#pragma once
// What the Comb and the Allpass share: one record with a short delay ring per channel
// inside it (no long buffer), the delay and a second parameter (feedback or gain), and
// the per-frame smoothing of both.
#include <cstdint>

#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/registry/node_def.h"

namespace graph::nodes::filters::short_delay {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_delay_mod = 1;
inline constexpr uint8_t input_amount_mod = 2;  // feedback or gain
inline constexpr uint8_t output_out = 0;

inline constexpr uint64_t ring_slots = 1024;
// Only this many slots are used, so the longest delay is 511 samples (about 11.6 ms at
// 44.1 kHz); a longer one is held there.
inline constexpr uint64_t ring_used_length = 512;

struct Ring {
    uint64_t write_position = 0;
    uint64_t used_length = ring_used_length;
    float slots[ring_slots] = {};
};

struct Data {
    Ring left{};
    Ring right{};
    ModParam delay_ms;
    ModParam amount;  // the Comb's feedback, the Allpass's gain
    // Smoothed toward the parameters every frame. Kept in double: in single precision
    // the smoothing stalls short of its target (10 ms would settle at 9.9999 ms and
    // truncate one sample short).
    double smoothed_amount = 0;
    double smoothed_delay_ms = 0;
    bool rings_same = true;  // the two rings hold the same samples (effect_common::markOneChannelKept)
};

// Delay in ms: 0.1 to 12, skew 2; the stored default is 4 for both types.
constexpr ModParam delayParam(float initial) {
    ModParam p = ModParam::make(initial, 0.1f, 12.0f, 2.0f);
    p.default_value = 4.0f;
    return p;
}

constexpr Data makeData(float delay_ms, ModParam amount) {
    Data data;
    data.delay_ms = delayParam(delay_ms);
    data.amount = amount;
    data.smoothed_amount = amount.value;
    data.smoothed_delay_ms = delay_ms;
    return data;
}

enum class Mode : uint8_t { Comb, Allpass };

// Builds the ports and a record equal to `initial`, both parameters bound to their
// modulation inputs (so a patch plays the same without a window). Out-of-memory when
// the arena is full.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type,
                  std::span<const ParamDef> params, const Data& initial);
// One block. Audio thread.
void process(Node& node, Mode mode);

}  // namespace graph::nodes::filters::short_delay

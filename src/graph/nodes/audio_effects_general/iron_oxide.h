#pragma once
// Iron Oxide: a tape emulation. A wobbling short delay for flutter, a high-pass, a
// drive into a sine saturator, two leaky integrators whose balance imitates tape
// compression, and a second sine saturator. Double precision inside.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::iron_oxide {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_drive_mod = 1;
inline constexpr uint8_t input_speed_mod = 2;
inline constexpr uint8_t input_flutter_mod = 3;
inline constexpr uint8_t input_mix_mod = 4;
inline constexpr uint8_t output_out = 0;

inline constexpr uint64_t history_length = 264;  // outputs of the first saturator
inline constexpr uint64_t flutter_length = 100;  // input samples

struct Channel {
    double history[history_length] = {};
    double flutter_line[flutter_length] = {};
    double highpass_slots[2] = {};
    double acc1 = 0;  // first integrator
    double acc2 = 0;  // second integrator
    double last = 0;  // last output
};

struct Data {
    ModParam drive = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam speed = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam flutter = ModParam::make(0.15f, 0.0f, 1.0f);
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
    Channel left{};
    Channel right{};
    uint64_t history_index = 0;  // P, 0 to 263
    uint64_t flutter_index = 0;  // W, 0 to 99
    double flutter_phase = 0;    // radians
    uint8_t slot_flip = 0;
    bool channels_same = true;  // the two channel states (effect_common::markOneChannelKept)
};

// The weighted sum of the history taps 1 and the primes up to 127 frames back, the
// newest value (at `index`) excluded.
double tapSum(const double* history, uint64_t index);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::iron_oxide

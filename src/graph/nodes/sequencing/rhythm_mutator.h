#pragma once
// Rhythm Mutator: holds trigger pulses until the next clock edge, then lets each through,
// drops it, accents it or doubles it (a second pulse half a clock period later) at
// random, steered by a density and a chaos amount. Unconnected inputs read the global
// clock, so an unpatched node mutates the transport's own ticks.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::sequencing::rhythm_mutator {

inline constexpr uint8_t input_trigger = 0;
inline constexpr uint8_t input_clock = 1;
inline constexpr uint8_t input_density_mod = 2;  // control
inline constexpr uint8_t input_chaos_mod = 3;    // control
inline constexpr uint8_t output_out = 0;
inline constexpr uint8_t output_accent = 1;

struct Data {
    ModParam density = ModParam::make(0.7f, 0.0f, 1.0f);
    ModParam chaos = ModParam::make(0.3f, 0.0f, 1.0f);
    int32_t out_hold = 0;            // frames left of the Out pulse
    int32_t accent_hold = 0;         // frames left of the Accent pulse
    int32_t ratchet_countdown = -1;  // frames until a ratchet's second pulse; -1 none
    uint32_t since_clock = 0;        // frames since the last clock edge, saturating
    uint32_t clock_period = 22050;   // frames between the last two clock edges
    uint16_t pending_triggers = 0;   // saturating at 65,535
    uint8_t prev_trigger = 0;
    uint8_t prev_clock = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::sequencing::rhythm_mutator

#pragma once
// Arpeggiator++: a 16-step sequencer clocked by gates whose steps are indexes into the
// pool of held notes, extended over several octaves (index k plays held note k mod n,
// k div n octaves up), so the melody keeps its shape while the chord under the fingers
// changes. "Clock" and "Reset" read the engine's global clock and reset while unplugged;
// an unplugged "Notes" input holds no keys.
// Every event it sends is on channel 0.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/notes/arpeggiator.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::notes::arpeggiator_pp {

inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t input_clock = 1;
inline constexpr uint8_t input_reset = 2;
inline constexpr uint8_t output_notes = 0;
inline constexpr size_t step_count = 16;

struct Data {
    ModIntParam indices[step_count] = {
        ModIntParam::make(0, 0, 16), ModIntParam::make(0, 0, 16), ModIntParam::make(0, 0, 16),
        ModIntParam::make(0, 0, 16), ModIntParam::make(0, 0, 16), ModIntParam::make(0, 0, 16),
        ModIntParam::make(0, 0, 16), ModIntParam::make(0, 0, 16), ModIntParam::make(0, 0, 16),
        ModIntParam::make(0, 0, 16), ModIntParam::make(0, 0, 16), ModIntParam::make(0, 0, 16),
        ModIntParam::make(0, 0, 16), ModIntParam::make(0, 0, 16), ModIntParam::make(0, 0, 16),
        ModIntParam::make(0, 0, 16)};
    ModIntParam length = ModIntParam::make(16, 1, 16);
    ModIntParam octave_range = ModIntParam::make(1, 1, 8);
    uint64_t step = 0;  // the step the next clock edge plays
    uint32_t seen_stop_count = 0;
    arpeggiator::HeldChord held;
    uint8_t last_clock = 0;
    uint8_t last_reset = 0;
    uint8_t last_pitch = 0;
    bool note_is_on = false;
    bool step_lights[step_count] = {};  // step k lit while `step` is k
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::notes::arpeggiator_pp

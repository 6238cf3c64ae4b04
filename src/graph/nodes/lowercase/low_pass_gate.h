#pragma once
// Low Pass Gate: a vactrol-style stereo gate. A Trig edge strikes the envelope open for
// 4 ms, Offset and CV hold it open, and it closes with a tail that slows as it closes.
// The envelope drives a resonant low-pass (25 Hz closed to about 19.4 kHz open), a level,
// or both.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::low_pass_gate {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_trig = 1;
inline constexpr uint8_t input_cv = 2;
inline constexpr uint8_t input_first_mod = 3;  // Offset, Decay, Strike, Res
inline constexpr uint8_t output_out = 0;
inline constexpr uint8_t output_env = 1;

// Any other stored value plays as Both.
enum Mode : uint32_t { mode_lp = 0, mode_both = 1, mode_vca = 2 };
inline constexpr std::string_view mode_options[] = {"LP", "Both", "VCA"};

struct Data {
    ModParam offset = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam decay = ModParam::make(0.6f, 0.02f, 6.0f, 2.5f);  // seconds
    ModParam strike = ModParam::make(0.9f, 0.0f, 1.0f);
    ModParam resonance = ModParam::make(0.2f, 0.0f, 1.0f);
    uint32_t mode = mode_both;
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    float envelope = 0;
    lc_dsp::SvfState left, right;
    uint32_t strike_countdown = 0;  // frames of the strike pulse still to come
    uint8_t trig_high = 0;
};
static_assert(sizeof(State) <= node_arena_size);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::low_pass_gate

#pragma once
// Drift Mixer: eight stereo inputs whose faders move by themselves. Once per block a
// mode rule (Drift, Focus, Sparse, Cycle) sets each input's target level; the faders
// glide there with the fade time, a slow drift pans each input with an equal-power
// law, and the sum is loudness-compensated and scaled by a smoothed output level.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/registry/widget_bindings.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::mixers::drift_mixer {

inline constexpr size_t channel_count = 8;
inline constexpr size_t strip_count = channel_count + 1;  // the inputs, then the output "M"

// Static ports; the nine modulation inputs follow, in parameter order.
inline constexpr uint8_t input_trig = 8;
inline constexpr uint8_t input_rate_mod = 9;
inline constexpr uint8_t input_fade_mod = 10;
inline constexpr uint8_t input_density_mod = 11;
inline constexpr uint8_t input_floor_mod = 12;
inline constexpr uint8_t input_chaos_mod = 13;
inline constexpr uint8_t input_level_mod = 14;
inline constexpr uint8_t input_hold_mod = 15;
inline constexpr uint8_t input_norm_mod = 16;
inline constexpr uint8_t input_spread_mod = 17;
inline constexpr uint8_t output_out = 0;
inline constexpr uint8_t output_activity = 1;

enum class Mode : uint32_t { Drift = 0, Focus = 1, Sparse = 2, Cycle = 3 };
inline constexpr std::string_view mode_names[] = {"Drift", "Focus", "Sparse", "Cycle"};

inline constexpr std::string_view STRIP_LABELS[strip_count] = {"1", "2", "3", "4", "5", "6", "7", "8", "M"};

// The saved record.
struct Data {
    ModParam rate = ModParam::make(0.1f, 0.005f, 2.0f, 3.0f);  // Hz
    ModParam fade = ModParam::make(4.0f, 0.05f, 30.0f, 2.0f);  // seconds
    ModParam density = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam floor = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam chaos = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam level = ModParam::make(1.0f, 0.0f, 1.5f);
    uint32_t mode = 0;  // Mode; 4 or more plays as Drift
    ModToggle hold = ModToggle::make(false);
    ModParam norm = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam spread = ModParam::make(0.3f, 0.0f, 1.0f);
};

using graph::MeterState;
using graph::StripView;

struct State {
    Data data;  // first: the saved record sits at offset 0
    StripView strip_view;
    uint64_t focus_index = 0;
    uint32_t peaks[strip_count][2] = {};
    MeterState meters[strip_count][2] = {};
    float channel_gains[channel_count] = {};
    uint32_t rng = 0;  // 0: not yet seeded
    lowercase::lc_dsp::Drift channel_drifts[channel_count] = {};
    lowercase::lc_dsp::Drift pan_drifts[channel_count] = {};
    lowercase::lc_dsp::Drift global_drift = {};
    float targets[channel_count] = {};       // 0 to 1
    float fader_levels[channel_count] = {};  // 0 to 1
    float cycle_phase = 0;                   // 0 to N
    float event_timer = 0;                   // seconds to the next Focus or Sparse event
    int32_t previous_mode = -1;
    float loudness_gain = 1.0f;
    float smoothed_level = 0.0f;
    uint8_t connected[strip_count] = {0, 0, 0, 0, 0, 0, 0, 0, 1};  // the output strip is always active
    uint8_t sparse_on[channel_count] = {};
    uint8_t previous_trigger = 0;
};
static_assert(sizeof(State) <= node_arena_size);

// Among the inputs with both flags set, picks the (r mod count)-th in ascending order,
// r being one draw from the node's generator (lc_dsp::nextRandom); none when no input qualifies (and nothing is drawn). Audio thread.
std::optional<uint8_t> pick(uint32_t& rng, const uint8_t (&eligible_connected)[channel_count],
                            const uint8_t (&eligible_rule)[channel_count]);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::mixers::drift_mixer

#pragma once
// Delay (Synced): the always-synced stereo delay; its note value is chosen from a list
// (longest first) and its time follows the global tempo. Two 960,000-sample long lines,
// read like the Delay's.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/audio_effects_general/delay_lines.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::delay_synced {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_feedback_mod = 1;
inline constexpr uint8_t input_mix_mod = 2;
inline constexpr uint8_t output_out = 0;

// Note values, longest first ("." dotted, "T" triplet); saved by tag name.
enum class Division : uint32_t {
    Whole, Half, HalfDotted, HalfTriplet, Quarter, QuarterDotted, QuarterTriplet,
    Eighth, EighthDotted, EighthTriplet, Sixteenth, SixteenthDotted, SixteenthTriplet,
};
inline constexpr size_t division_count = 13;
inline constexpr std::string_view division_tags[division_count] = {
    "Whole",  "Half",         "HalfDotted",    "HalfTriplet", "Quarter",         "QuarterDotted",   "QuarterTriplet",
    "Eighth", "EighthDotted", "EighthTriplet", "Sixteenth",   "SixteenthDotted", "SixteenthTriplet",
};
inline constexpr std::string_view division_labels[division_count] = {
    "1/1", "1/2", "1/2.", "1/2T", "1/4", "1/4.", "1/4T", "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T",
};
// Beats of a division; a value outside the list (from a damaged record) is one beat.
float divisionBeats(Division division);

struct Data {
    ModParam feedback = ModParam::make(0.3f, 0.0f, 0.99f);
    ModParam mix = ModParam::make(0.5f, 0.0f, 1.0f);
    Division division = Division::Quarter;
    float smoothing_factor = 0.9999f;  // of the glide; saved, no widget
};

struct State {
    delay_lines::Line left{};
    delay_lines::Line right{};
    Data data{};
    delay_lines::Glide glide{};  // starts at half a second (init)
    bool lines_same = true;      // the two lines hold the same samples (effect_common::markOneChannelKept)
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void deinit(Node& node);
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::delay_synced

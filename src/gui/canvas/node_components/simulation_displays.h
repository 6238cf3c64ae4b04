#pragma once
// The displays of simulation and map nodes: xy_display (up to three fading point
// trails), ball_pit_display (balls coloured by their note with a flash ring after a
// hit), perlin_display (a 20 x 10 field of dots sized by the noise), corpus_map (a
// sample corpus's units with a draggable navigation point) and cricket_field_display
// (crickets and a listener the user drags, stamps and new fields). The nodes write
// their records on the audio thread; these read them once per frame, every value as a
// relaxed atomic. Main thread only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cairnlib/color.h"
#include "gui/nodes/gui_node.h"

namespace graph {
struct XyTraceBuffer;
struct CricketFieldBinding;
}

namespace gui {
struct CanvasState;
}

namespace gui::canvas::node_components::simulation_displays {

inline constexpr float flash_decay_per_second = 4;
inline constexpr std::string_view empty_corpus_text = "drop a WAV to build the corpus";
inline constexpr float stamp_strength = 0.45f;
inline constexpr float footstep_strength = 0.16f;
inline constexpr float footstep_distance = 0.14f;  // walked between two footsteps, in field heights
inline constexpr int32_t no_target = -1, listener_target = -2;

// A trace of `trace` (0 to 2) from a copy of the record, oldest point first, over the
// content area (world units).
void drawTrace(const graph::XyTraceBuffer& copy, size_t trace, float left, float top, float width, float height);
// A ball's colour: its note's hue, brighter with its flash.
cairnlib::Color ballColour(uint8_t note, float flash);

void drawXy(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);
void updateBallPit(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index);
void drawBallPit(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);
void drawPerlin(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);
void updateCorpusMap(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index);
void drawCorpusMap(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);
void updateCricketField(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id,
                        uint8_t index);
void drawCricketField(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);

// A poke for the cricket field's node at (x, y) in the field: the place and strength are
// stored before the count is raised, so the node sees each poke whole.
void poke(graph::CricketFieldBinding& field, float x, float y, float strength);

void registerKinds();

}  // namespace gui::canvas::node_components::simulation_displays

#pragma once
// Two editors of a node's lists: pitch_ring (twelve pitch-class toggles on a ring above
// a root, and an octave toggle) and bar_editor (a row of bars painted with the mouse).
// Both are watched: an edit becomes one undo step. Main thread only.
#include <cstdint>

#include "gui/nodes/gui_node.h"

namespace gui {
struct CanvasState;
}

namespace gui::canvas::node_components::editor_displays {

inline constexpr uint8_t ring_octave = 12;  // PitchRingBinding::hovered: the octave box
inline constexpr uint8_t ring_none = 255;

void updatePitchRing(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index);
void updateBarEditor(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index);
void drawPitchRing(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);
void drawBarEditor(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);

void registerKinds();

}  // namespace gui::canvas::node_components::editor_displays

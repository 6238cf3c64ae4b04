#pragma once
// The continuous controls: knob (a float), knob_int (an integer), sync_knob (a free time
// or a tempo division) and slider (a linear fader). Their settings come from the
// component's configuration; their working state is the hovered flag.
#include "gui/nodes/gui_node.h"

namespace gui {
struct CanvasState;
}

namespace gui::canvas::node_components::knobs {

void updateKnob(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index);
void updateKnobInt(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index);
void updateSyncKnob(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index);
void updateSlider(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index);

void drawKnob(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);
void drawKnobInt(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);
void drawSyncKnob(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);
void drawSlider(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);

// The angle of a knob position: -5π/4 at 0 (lower left) through the top to π/4 at 1.
float knobAngle(float n);

void registerKinds();

}  // namespace gui::canvas::node_components::knobs

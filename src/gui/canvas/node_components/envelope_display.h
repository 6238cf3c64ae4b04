#pragma once
// The envelope editor: draws an envelope's attack, decay, sustain and release with
// their bent segments and the running envelope's position, and edits the node's own
// parameters by dragging its points (times on a logarithmic axis) and segments
// (their bend). Main thread only.
#include <cstdint>

#include "cairnlib/color.h"
#include "gui/nodes/gui_node.h"

namespace graph {
struct ModParam;
}
namespace graph::nodes::envelopes {
struct EnvelopeBinding;
}

namespace gui {
struct CanvasState;
}

namespace gui::canvas::node_components::envelope_display {

using graph::nodes::envelopes::EnvelopeBinding;

// Layout modes (the low two bits of the binding's shape; 3 lays out as AD).
enum Mode : uint8_t { adsr = 0, ad = 1, ar = 2 };

// Fractions of the editor's width.
struct EnvelopeLayout {
    float attack_end = 0, decay_end = 0, sustain_end = 0;
    float peak_x = 0, sustain_x = 0, end_x = 0;
};

// Where a time parameter's value sits on its logarithmic axis, 0 to 1.
float logPosition(const graph::ModParam& p);
EnvelopeLayout computeLayout(uint8_t mode, const EnvelopeBinding& binding);
// Sets the parameter from a horizontal drag of `delta` grid units from `start_value`,
// `span` grid units sweeping the whole range evenly in the logarithm.
void dragLogTime(graph::ModParam& param, float start_value, float delta, float span);
// One control point at world (x, y).
void drawControlPoint(const cairnlib::Color& colour, float x, float y);

void update(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index);
void draw(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);

void registerKinds();

}  // namespace gui::canvas::node_components::envelope_display

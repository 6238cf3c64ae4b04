#pragma once
// What the three files of decorative displays share: drawing in the accent colour with
// the world-line thickness rule, the clocks, and the record behind a binding. Every
// point drawn is checked first: a parameter stored far outside its range may make a
// point that is not a number, and that piece is left out. Main thread only.
#include <cmath>

#include "graph/core/mod_param.h"
#include "gui/canvas/node_components/displays_testing/decorative_displays.h"

namespace gui {
struct CanvasState;
}

namespace gui::canvas::node_components::displays_testing::decorative {

// The background panel, then nothing else (the caller draws on it).
void background(const Frame& f);
// A world line of thickness t in the accent colour, culled against the viewport.
void line(float t, float x1, float y1, float x2, float y2);
// A filled circle of radius r world units in the accent colour.
void dot(float r, float x, float y);
// A closed polyline of n lines about (cx, cy).
void ring(float t, uint32_t n, float cx, float cy, float radius);

// The stored (knob) value of a parameter; 0 when the display has none.
inline float valueOf(const graph::ModParam* param) { return param ? param->value : 0.0f; }

// value += dt x speed x factor.
inline void dtClock(float& value, float dt, float speed, float factor) { value += dt * speed * factor; }
// value += speed x 0.016 x factor, whatever the frame time.
inline void frameClock(float& value, float speed, float factor) { value += speed * frame_step * factor; }
// Loses 2 pi once when it has reached 2 pi.
inline void wrapAngle(float& value) {
    if (value >= two_pi) value -= two_pi;
}

// The record a decorative display's binding points at, when the binding's tag is the
// kind's (kind - 14).
template <typename T>
T* recordOf(const NodeComponent& c) {
    if (uint8_t(c.binding.tag) + 14 != uint8_t(c.kind)) return nullptr;
    return static_cast<T*>(c.binding.target);
}

float frameDt(const CanvasState& gui);

void registerCurveKinds();
void registerMotionKinds();
void registerSolidKinds();

}  // namespace gui::canvas::node_components::displays_testing::decorative

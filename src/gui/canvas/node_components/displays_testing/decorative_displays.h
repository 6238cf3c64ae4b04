#pragma once
// The decorative displays of the showcase nodes (component kinds 36 to 73): animated
// pictures that take no input. Each kind has an update, run once per frame while its
// node is shown, that advances its clocks, angles or simulation, and a draw that only
// reads that state: a background panel, then lines and dots in the accent colour.
// Two-dimensional pictures driven by clocks keep their clocks in the component's
// state; the three-dimensional kinds and the simulations keep theirs in the records of
// graph/registry/display_bindings.h inside the node's data. Main thread only.
#include <array>
#include <cstdint>

#include "gui/nodes/gui_node.h"

namespace graph {
struct ModParam;
}

namespace gui::canvas::node_components::displays_testing::decorative {

// The clocks of a clock-driven two-dimensional kind, in the component's state.
struct Clocks {
    float value[3] = {};
};

inline constexpr float two_pi = 6.2831855f;
inline constexpr float sine_phase_fold = 6283.1855f;        // 1000 x 2 pi
inline constexpr float lissajous_phase_fold = 1256.6371f;   // 400 pi
inline constexpr float frame_step = 0.016f;                 // seconds a frame clock takes per frame

// The component's world rectangle and what the draws derive from it.
struct Frame {
    float X, Y, W, H, CX, CY, m;
};
Frame frameOf(const ComponentRect& rect);

// The projection of the three-dimensional kinds: turned by alpha about the horizontal
// axis, by beta about the vertical one, given perspective, turned by gamma in the
// picture plane, scaled by s about the centre.
struct Projection {
    float ca, sa, cb, sb, cg, sg, s, cx, cy;
    std::array<float, 2> operator()(float x, float y, float z) const;
};
Projection projection(float alpha, float beta, float gamma, float s, float cx, float cy);

// Sub-steps per update of the Lorenz and pendulum simulations: 8 x speed rounded half
// away from zero, at least 1 (a speed of 0 still steps once), at most 32.
uint32_t subSteps(float speed);
// The mixing folds of the boids' start and the lightning's bolts.
uint32_t fold(uint32_t h);
uint32_t fold2(uint32_t n);
// Smooth value noise in [0, 1); NaN where a lattice coordinate does not fit 32 bits.
float valueNoise(float u, float v);

// One ring of the gyroscope (ring 0 in the picture plane, 1 and 2 turned a quarter).
void drawRing(uint8_t ring, float radius, float alpha, float beta, float gamma, float cx, float cy, float scale);

// Registers the update, draw and template of the 38 kinds.
void registerKinds();

}  // namespace gui::canvas::node_components::displays_testing::decorative

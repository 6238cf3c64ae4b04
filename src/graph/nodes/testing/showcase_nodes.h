#pragma once
// The showcase node types: Display Example to Display Example 7 carry the decorative
// displays, each beside the knobs that set its speed; Component Showcase carries one of
// each basic control; Display Showcase carries a scope, an XY display, a bar editor, a
// waveform display and an envelope editor. None has ports or does audio work: the
// live node runs the shared no-op process and everything happens on the main thread
// through the components. Each data record begins with its saved parameters (`saved`);
// what follows (the display records, the showcase's widget storage) is never saved and
// starts again whenever the node is made.
#include <array>
#include <cstdint>

#include "assets/waveform_view.h"
#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/envelopes/envelope_common.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/registry/display_bindings.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::testing {

// A speed knob of the display examples 3 to 7.
inline constexpr ModParam speedParam() { return ModParam::make(1.0f, 0.0f, 3.0f); }

namespace display_example {
struct Saved {
    ModParam sine_amplitude = ModParam::make(0.8f, 0.0f, 1.0f);
    ModParam sine_frequency = ModParam::make(2.0f, 0.5f, 8.0f);
    ModParam sine_speed = ModParam::make(0.5f, 0.0f, 3.0f);
    ModParam wire_speed = ModParam::make(1.0f, 0.0f, 4.0f);
    ModParam noise_speed = ModParam::make(0.4f, 0.0f, 2.0f);
    ModParam noise_scale = ModParam::make(3.0f, 0.5f, 8.0f);
    ModParam hypercube_speed = ModParam::make(0.8f, 0.0f, 4.0f);
    ModParam liss_freq_a = ModParam::make(3.0f, 1.0f, 7.0f);
    ModParam liss_freq_b = ModParam::make(2.0f, 1.0f, 7.0f);
    ModParam liss_speed = ModParam::make(0.4f, 0.0f, 3.0f);
    ModParam lorenz_speed = ModParam::make(1.0f, 0.0f, 4.0f);
};
struct Data {
    Saved saved;
    DisplayBinding sine, wireframe, noise_field, hypercube, lissajous;
    LorenzDisplayBinding lorenz;
};
}  // namespace display_example

namespace display_example_2 {
struct Saved {
    ModParam spiro_ratio = ModParam::make(0.4f, 0.05f, 0.95f);
    ModParam spiro_d = ModParam::make(1.0f, 0.1f, 1.5f);
    ModParam spiro_speed = ModParam::make(0.5f, 0.0f, 2.0f);
    ModParam pendulum_speed = ModParam::make(1.0f, 0.0f, 3.0f);
    ModParam phyllo_speed = ModParam::make(0.5f, 0.0f, 3.0f);
    ModParam ripple_freq = ModParam::make(4.0f, 1.0f, 8.0f);
    ModParam ripple_speed = ModParam::make(1.0f, 0.0f, 3.0f);
    ModParam boids_speed = ModParam::make(1.0f, 0.0f, 3.0f);
};
struct Data {
    Saved saved;
    DisplayBinding spirograph;
    PendulumDisplayBinding pendulum;
    DisplayBinding phyllotaxis, ripple;
    BoidsDisplayBinding boids;
};
}  // namespace display_example_2

namespace display_example_3 {
struct Saved {
    ModParam radar_speed = speedParam(), orbits_speed = speedParam(), dna_speed = speedParam(),
             rose_speed = speedParam(), pendulum_speed = speedParam(), pulse_speed = speedParam();
};
struct Data {
    Saved saved;
    DisplayBinding radar, orbits, dna_helix, rose_curve, pendulum_wave, pulse_rings;
};
}  // namespace display_example_3

namespace display_example_4 {
struct Saved {
    ModParam metaballs_speed = speedParam(), bubbles_speed = speedParam(), squircle_speed = speedParam(),
             ball_speed = speedParam(), lattice_speed = speedParam(), lightning_speed = speedParam();
};
struct Data {
    Saved saved;
    DisplayBinding metaballs, bubbles, squircle;
    BallDisplayBinding ball;
    LatticeDisplayBinding lattice;
    LightningDisplayBinding lightning;
};
}  // namespace display_example_4

namespace display_example_5 {
struct Saved {
    ModParam torus_speed = speedParam(), globe_speed = speedParam(), saturn_speed = speedParam(),
             platonic_speed = speedParam(), orbit_speed = speedParam(), deform_speed = speedParam();
};
struct Data {
    Saved saved;
    DisplayBinding torus, globe, saturn, platonic, planet_orbit, mesh_deform;
};
}  // namespace display_example_5

namespace display_example_6 {
struct Saved {
    ModParam pyramid_speed = speedParam(), ridge_speed = speedParam(), arc_speed = speedParam();
};
struct Data {
    Saved saved;
    DisplayBinding pyramid, ridgeline, arc_sections;
};
}  // namespace display_example_6

namespace display_example_7 {
struct Saved {
    ModParam knot_speed = speedParam(), hyperboloid_speed = speedParam(), gyroscope_speed = speedParam(),
             mobius_speed = speedParam(), liss3d_speed = speedParam(), cubes_speed = speedParam();
};
struct Data {
    Saved saved;
    DisplayBinding torus_knot, hyperboloid, gyroscope, mobius, lissajous_3d, nested_cubes;
};
}  // namespace display_example_7

namespace component_showcase {
struct Saved {
    ModParam knob_val = ModParam::make(0.5f, 0.0f, 1.0f);
    ModIntParam knob_int_val = ModIntParam::make(5, 0, 10);
    ModToggle toggle_val{};
    ModToggle toggle_btn_val{};
    ModParam slider_val = ModParam::make(0.5f, 0.0f, 1.0f);
    uint32_t dropdown_val = 0;
    uint32_t select_val = 0;
    float float_val = 50;
    uint32_t int_val = 8;
    ModToggle btn_val{};
    uint32_t seg_val = 0;
};
struct Data {
    Saved saved;
};
}  // namespace component_showcase

namespace display_showcase {
inline constexpr size_t bar_count = 32;
struct Saved {
    ModParam env_attack = ModParam::make(0.15f, 0.001f, 4.0f);
    ModParam env_decay = ModParam::make(0.25f, 0.001f, 4.0f);
    ModParam env_sustain = ModParam::make(0.6f, 0.0f, 1.0f);
    ModParam env_release = ModParam::make(0.4f, 0.001f, 4.0f);
    ModParam env_attack_curve = ModParam::make(0.5f, 0.01f, 0.99f);
    ModParam env_decay_curve = ModParam::make(0.5f, 0.01f, 0.99f);
    ModParam env_release_curve = ModParam::make(0.5f, 0.01f, 0.99f);
};
// 0.5 + 0.4 sin(0.4 i).
std::array<float, bar_count> defaultBars();
struct Data {
    Saved saved;
    ScopeBuffer scope;
    XyTraceBuffer xy;
    oscillators::BarEditorBinding bars;
    assets::WaveformView waveform;
    envelopes::EnvelopeBinding envelope;
    std::array<float, bar_count> bar_values{};
    float start_marker = 0.1f, end_marker = 0.9f, phase = -1;
    uint64_t name_len = 0;
};
}  // namespace display_showcase

// One init for all nine: the data record from the arena with its defaults and display
// records, no ports, the shared no-op process. OutOfMemory takes nothing.
Result<Node> init(NodeType type, uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::testing

/*
 * Makes and registers nine showcase node types. registerNodes pairs each type with its definition,
 * its init function and the list of parameters to save. When a node is made, initType passes its
 * compile-time type to init, whose switch picks the record type; initRecord then allocates that
 * record from the arena and calls the matching bind overload. For the display examples, bind
 * stores pointers from the display records into the `saved` part of the same record, so a knob and
 * its display share one value and the record must stay where it was allocated.
 */
#include "graph/nodes/testing/showcase_nodes.h"

#include <cmath>

#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::testing {

namespace display_showcase {
// The values swing between 0.1 and 0.9, so they stay inside the 0 to 1 range that the bar editor
// is given. Bar 0 is 0.5 because sin(0) is 0, and bar 4 is about 0.9 because sin(1.6) is almost 1.
std::array<float, bar_count> defaultBars() {
    std::array<float, bar_count> bars{};
    for (size_t i = 0; i < bar_count; ++i) bars[i] = 0.5f + 0.4f * std::sin(0.4f * float(i));
    return bars;
}
}  // namespace display_showcase

namespace {

using Angles = std::array<float, 4>;

// Parameters fill the slots of `params` in list order, so the order at the call site decides which
// slot a parameter gets. The list must fit the array; callers here pass one to three. `state`
// holds the four starting values, and those a caller leaves out are zero.
DisplayBinding display(std::initializer_list<const ModParam*> params, Angles state = {}) {
    DisplayBinding b;
    size_t i = 0;
    // Only the address is stored, so a later change to the parameter is seen through the binding
    // without binding again.
    for (const ModParam* p : params) b.params[i++] = p;
    for (size_t k = 0; k < 4; ++k) b.state[k] = state[k];
    return b;
}

// For the sine display, amplitude lands in slot 0, frequency in slot 1 and speed in slot 2. Lorenz
// has a record type of its own, so its speed pointer is set directly instead of through display().
void bind(display_example::Data& d) {
    auto& s = d.saved;
    d.sine = display({&s.sine_amplitude, &s.sine_frequency, &s.sine_speed});
    d.wireframe = display({&s.wire_speed});
    d.noise_field = display({&s.noise_speed, &s.noise_scale});
    d.hypercube = display({&s.hypercube_speed});
    d.lissajous = display({&s.liss_freq_a, &s.liss_freq_b, &s.liss_speed});
    d.lorenz.speed = &s.lorenz_speed;
}

// Ripple takes speed first and frequency second, the reverse of their order in Saved. The slot
// order is independent of the field order, so changing one does not call for changing the other.
void bind(display_example_2::Data& d) {
    auto& s = d.saved;
    d.spirograph = display({&s.spiro_ratio, &s.spiro_d, &s.spiro_speed});
    d.pendulum.speed = &s.pendulum_speed;
    d.phyllotaxis = display({&s.phyllo_speed});
    d.ripple = display({&s.ripple_speed, &s.ripple_freq});
    d.boids.speed = &s.boids_speed;
}

// Each display here has a single parameter, its speed in slot 0, and starts with all four state
// values at zero.
void bind(display_example_3::Data& d) {
    auto& s = d.saved;
    d.radar = display({&s.radar_speed});
    d.orbits = display({&s.orbits_speed});
    d.dna_helix = display({&s.dna_speed});
    d.rose_curve = display({&s.rose_speed});
    d.pendulum_wave = display({&s.pendulum_speed});
    d.pulse_rings = display({&s.pulse_speed});
}

// Ball, lattice and lightning have record types of their own, so only their `speed` pointer is set
// and the rest keeps what the record was allocated with.
void bind(display_example_4::Data& d) {
    auto& s = d.saved;
    d.metaballs = display({&s.metaballs_speed});
    d.bubbles = display({&s.bubbles_speed});
    d.squircle = display({&s.squircle_speed});
    d.ball.speed = &s.ball_speed;
    d.lattice.speed = &s.lattice_speed;
    d.lightning.speed = &s.lightning_speed;
}

void bind(display_example_5::Data& d) {
    auto& s = d.saved;
    d.torus = display({&s.torus_speed}, {0.4f, 0, 0, 0});                 // alpha, beta, gamma
    d.globe = display({&s.globe_speed});                                    // spin
    d.saturn = display({&s.saturn_speed}, {0.45f, 0, 0, 0});              // tilt, spin
    d.platonic = display({&s.platonic_speed}, {0.3f, 0, 0.1f, 0});        // alpha, beta, gamma, morph
    d.planet_orbit = display({&s.orbit_speed}, {0, 0.55f, 0.3f, 0});      // time, view alpha, view beta
    d.mesh_deform = display({&s.deform_speed}, {0.4f, 0, 0, 0});         // tilt, rotation, phase
}

// Only the pyramid starts away from zero, with 0.2 in its first state slot.
void bind(display_example_6::Data& d) {
    auto& s = d.saved;
    d.pyramid = display({&s.pyramid_speed}, {0.2f, 0, 0, 0});  // alpha, beta, gamma
    d.ridgeline = display({&s.ridge_speed});                   // time
    d.arc_sections = display({&s.arc_speed});                  // time
}

// The first four displays start with a tilt in slot 0; the last two start at zero because their
// slots hold a beta, a phase or a time.
void bind(display_example_7::Data& d) {
    auto& s = d.saved;
    d.torus_knot = display({&s.knot_speed}, {0.35f, 0, 0, 0});        // tilt, rotation
    d.hyperboloid = display({&s.hyperboloid_speed}, {0.45f, 0, 0, 0});  // tilt, rotation
    d.gyroscope = display({&s.gyroscope_speed}, {0.5f, 0, 0, 0});     // tilt, beta, gamma
    d.mobius = display({&s.mobius_speed}, {0.55f, 0, 0, 0});          // tilt, rotation
    d.lissajous_3d = display({&s.liss3d_speed});                        // beta, phase
    d.nested_cubes = display({&s.cubes_speed});                         // time
}

// Empty but required: initRecord calls bind for every record type, and this one has no display
// records to connect.
void bind(component_showcase::Data&) {}

// Only the bar values are filled here. The pointers that the widgets need are set by
// setupDisplayShowcase when the face is built.
void bind(display_showcase::Data& d) { d.bar_values = display_showcase::defaultBars(); }

// The bind overloads must be declared above this template. The Data types live in nested
// namespaces, so argument-dependent lookup would not find an overload that was added further down.
template <typename Data>
Result<Node> initRecord(NodeType type, uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto state = allocateState<Data>(arena);
    // On failure the allocation error is passed on before any Node exists.
    if (!state) return std::unexpected(state.error());
    // `*state` is the pointer to the record and `**state` the record itself. Binding has to work
    // on the record in the arena, since the addresses taken would be wrong for a copy.
    bind(**state);
    Node node;
    node.state = *state;
    node.process = processNothing;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

// Fixes the node type at compile time, giving each type its own function with the three-argument
// signature that registration takes, while the work stays in the shared init.
template <NodeType Type>
Result<Node> initType(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return init(Type, id, arena, pool);
}

// Sets the Testing flag for all nine types. Without `params` the definition lists no parameters,
// which is the case for every showcase except Component Showcase.
constexpr NodeDef showcaseDef(std::string_view name, std::string_view description, float width, float height,
                              std::span<const ParamDef> params = {}) {
    return {.name = name,
            .description = description,
            .flags = node_flags::Testing,
            .params = params,
            .width = width,
            .height = height};
}

// --- Component Showcase's parameters ----------------------------------------------------

constexpr std::string_view dropdown_options[] = {"Alpha", "Beta", "Gamma", "Delta"};
constexpr std::string_view wave_options[] = {"Sine", "Tri", "Saw", "Square", "Noise"};
constexpr std::string_view segment_options[] = {"A", "B", "C", "D", "E", "F"};

// Sets `placed` and `rect` together, so an entry made here always has the rectangle that
// setupComponentShowcase dereferences.
constexpr ParamDef placed(std::string_view key, ParamDefKind kind, std::string_view label, ParamRect rect,
                          ParamPayload payload = {}) {
    return {.key = key, .kind = kind, .payload = payload, .placed = true, .label = label, .rect = rect};
}

// The order is a contract with the `fields` array in setupComponentShowcase, which matches entries
// to saved fields by index. The rectangles tile the 12 by 9 face in three rows of height 3; the
// toggles are 1.5 high and start at 0.75, which centres them in their row. The defaults 50 and 8
// repeat the initial values in Saved and should be changed together with them.
const ParamDef component_params[] = {
    placed("knob_val", ParamDefKind::Knob, "Level", {0, 0, 2, 3}),
    placed("knob_int_val", ParamDefKind::IntKnob, "Steps", {2, 0, 2, 3}),
    placed("toggle_val", ParamDefKind::Toggle, "Sync", {4, 0.75f, 2, 1.5f}),
    placed("toggle_btn_val", ParamDefKind::ToggleButton, "Active", {6, 0.75f, 2, 1.5f}),
    placed("slider_val", ParamDefKind::Slider, "Freq", {8, 0, 4, 3}, {.text = true}),
    placed("dropdown_val", ParamDefKind::Dropdown, "", {0, 3, 3, 3}, {.options = dropdown_options}),
    placed("select_val", ParamDefKind::Select, "Wave", {3, 3, 3, 3}, {.options = wave_options}),
    placed("float_val", ParamDefKind::FloatField, "Hz", {6, 3, 3, 3},
           {.min = 0, .max = 100, .default_value = 50, .drag_scale = 10, .skew = 1}),
    placed("int_val", ParamDefKind::IntField, "", {9, 3, 3, 3}, {.int_min = 1, .int_max = 32, .int_default = 8}),
    placed("btn_val", ParamDefKind::Button, "Trig", {0, 6, 2, 3}, {.pulse_seconds = 0.175f}),
    placed("seg_val", ParamDefKind::Segmented, "", {2, 6, 10, 3}, {.options = segment_options}),
};

// --- Saved fields -------------------------------------------------------------------------

namespace de = display_example;
// Lists each member of Saved by hand, so a parameter added to the struct needs an entry here as
// well.
constexpr json::FieldDesc display_example_fields[] = {
    NODE_PARAM(de::Saved, sine_amplitude), NODE_PARAM(de::Saved, sine_frequency), NODE_PARAM(de::Saved, sine_speed),
    NODE_PARAM(de::Saved, wire_speed),     NODE_PARAM(de::Saved, noise_speed),    NODE_PARAM(de::Saved, noise_scale),
    NODE_PARAM(de::Saved, hypercube_speed), NODE_PARAM(de::Saved, liss_freq_a),   NODE_PARAM(de::Saved, liss_freq_b),
    NODE_PARAM(de::Saved, liss_speed),     NODE_PARAM(de::Saved, lorenz_speed),
};
namespace de2 = display_example_2;
constexpr json::FieldDesc display_example_2_fields[] = {
    NODE_PARAM(de2::Saved, spiro_ratio),    NODE_PARAM(de2::Saved, spiro_d),      NODE_PARAM(de2::Saved, spiro_speed),
    NODE_PARAM(de2::Saved, pendulum_speed), NODE_PARAM(de2::Saved, phyllo_speed), NODE_PARAM(de2::Saved, ripple_freq),
    NODE_PARAM(de2::Saved, ripple_speed),   NODE_PARAM(de2::Saved, boids_speed),
};
namespace de3 = display_example_3;
// pendulum_speed here drives the pendulum wave and is unrelated to the field of the same name in
// Display Example 2.
constexpr json::FieldDesc display_example_3_fields[] = {
    NODE_PARAM(de3::Saved, radar_speed), NODE_PARAM(de3::Saved, orbits_speed),   NODE_PARAM(de3::Saved, dna_speed),
    NODE_PARAM(de3::Saved, rose_speed),  NODE_PARAM(de3::Saved, pendulum_speed), NODE_PARAM(de3::Saved, pulse_speed),
};
namespace de4 = display_example_4;
constexpr json::FieldDesc display_example_4_fields[] = {
    NODE_PARAM(de4::Saved, metaballs_speed), NODE_PARAM(de4::Saved, bubbles_speed), NODE_PARAM(de4::Saved, squircle_speed),
    NODE_PARAM(de4::Saved, ball_speed),      NODE_PARAM(de4::Saved, lattice_speed), NODE_PARAM(de4::Saved, lightning_speed),
};
namespace de5 = display_example_5;
constexpr json::FieldDesc display_example_5_fields[] = {
    NODE_PARAM(de5::Saved, torus_speed),    NODE_PARAM(de5::Saved, globe_speed), NODE_PARAM(de5::Saved, saturn_speed),
    NODE_PARAM(de5::Saved, platonic_speed), NODE_PARAM(de5::Saved, orbit_speed), NODE_PARAM(de5::Saved, deform_speed),
};
namespace de6 = display_example_6;
constexpr json::FieldDesc display_example_6_fields[] = {
    NODE_PARAM(de6::Saved, pyramid_speed), NODE_PARAM(de6::Saved, ridge_speed), NODE_PARAM(de6::Saved, arc_speed)};
namespace de7 = display_example_7;
constexpr json::FieldDesc display_example_7_fields[] = {
    NODE_PARAM(de7::Saved, knot_speed),   NODE_PARAM(de7::Saved, hyperboloid_speed), NODE_PARAM(de7::Saved, gyroscope_speed),
    NODE_PARAM(de7::Saved, mobius_speed), NODE_PARAM(de7::Saved, liss3d_speed),      NODE_PARAM(de7::Saved, cubes_speed),
};
namespace cs = component_showcase;
// The macro follows the type of the field: NODE_PARAM for ModParam and ModIntParam, NODE_SWITCH
// for ModToggle, and JSON_FIELD for plain numbers.
constexpr json::FieldDesc component_showcase_fields[] = {
    NODE_PARAM(cs::Saved, knob_val),        NODE_PARAM(cs::Saved, knob_int_val), NODE_SWITCH(cs::Saved, toggle_val),
    NODE_SWITCH(cs::Saved, toggle_btn_val), NODE_PARAM(cs::Saved, slider_val),   JSON_FIELD(cs::Saved, dropdown_val),
    JSON_FIELD(cs::Saved, select_val),      JSON_FIELD(cs::Saved, float_val),    JSON_FIELD(cs::Saved, int_val),
    NODE_SWITCH(cs::Saved, btn_val),        JSON_FIELD(cs::Saved, seg_val),
};
namespace ds = display_showcase;
// Only the envelope is saved. Edited bars and moved markers lie outside Saved and return to their
// defaults when the node is made again.
constexpr json::FieldDesc display_showcase_fields[] = {
    NODE_PARAM(ds::Saved, env_attack),       NODE_PARAM(ds::Saved, env_decay),       NODE_PARAM(ds::Saved, env_sustain),
    NODE_PARAM(ds::Saved, env_release),      NODE_PARAM(ds::Saved, env_attack_curve), NODE_PARAM(ds::Saved, env_decay_curve),
    NODE_PARAM(ds::Saved, env_release_curve),
};

template <typename Data>
void add(NodeTables& tables, NodeType type, const NodeDef& def, NodeInitFn init_fn,
         std::span<const json::FieldDesc> fields) {
    // registerNodeData is told the type of `saved` but no offset. With `saved` at offset 0, the
    // address of the record is also the address of its parameters.
    static_assert(offsetof(Data, saved) == 0, "the saved parameters open the record");
    tables.add(type, def, init_fn);
    registerNodeData<decltype(Data::saved)>(tables, type, fields);
}

}  // namespace

// Turns the run-time type into a compile-time record type. The record chosen here must be the one
// that registerNodes passes to add for the same type.
Result<Node> init(NodeType type, uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    switch (type) {
    case NodeType::DisplayExample: return initRecord<de::Data>(type, id, arena, pool);
    case NodeType::DisplayExample2: return initRecord<de2::Data>(type, id, arena, pool);
    case NodeType::DisplayExample3: return initRecord<de3::Data>(type, id, arena, pool);
    case NodeType::DisplayExample4: return initRecord<de4::Data>(type, id, arena, pool);
    case NodeType::DisplayExample5: return initRecord<de5::Data>(type, id, arena, pool);
    case NodeType::DisplayExample6: return initRecord<de6::Data>(type, id, arena, pool);
    case NodeType::DisplayExample7: return initRecord<de7::Data>(type, id, arena, pool);
    case NodeType::ComponentShowcase: return initRecord<cs::Data>(type, id, arena, pool);
    case NodeType::DisplayShowcase: return initRecord<ds::Data>(type, id, arena, pool);
    // Any other type is refused before the arena is touched.
    default: return std::unexpected(Error::UnsupportedType);
    }
}

void registerNodes(NodeTables& tables) {
    using T = NodeType;
    // Static, so the definitions keep their address after the call returns. The last description
    // is split after \xB6 because a hex escape swallows every hex digit that follows, and the b of
    // "bius" is one.
    static constexpr NodeDef defs[] = {
        showcaseDef("Display Example",
                    "Animated display components: sine, wireframe, hypercube, Lissajous, Lorenz, terrain", 22, 32),
        showcaseDef("Display Example 2", "Spirograph, double pendulum, ripple interference, phyllotaxis, boids", 22,
                    26),
        showcaseDef("Display Example 3", "Radar, orbits, DNA helix, rose curve, pendulum wave, pulse rings", 22, 26),
        showcaseDef("Display Example 4", "Metaballs, bubbles, squircle, bouncing ball, spring lattice, lightning", 22,
                    26),
        showcaseDef("Display Example 5", "Torus, globe, saturn, platonic solids, planet orbit 3D, mesh deform", 22, 26),
        showcaseDef("Display Example 6", "Pyramid, ridge lines, arc sections", 22, 26),
        showcaseDef("Display Example 7",
                    "Torus knot, hyperboloid, gyroscope, M\xC3\xB6"
                    "bius strip, Lissajous 3D, nested cubes",
                    22, 26),
    };
    // Type, record, definition index and field table are matched by hand on each line:
    // DisplayExample5, for example, goes with de5::Data, defs[4] and display_example_5_fields.
    add<de::Data>(tables, T::DisplayExample, defs[0], initType<T::DisplayExample>, display_example_fields);
    add<de2::Data>(tables, T::DisplayExample2, defs[1], initType<T::DisplayExample2>, display_example_2_fields);
    add<de3::Data>(tables, T::DisplayExample3, defs[2], initType<T::DisplayExample3>, display_example_3_fields);
    add<de4::Data>(tables, T::DisplayExample4, defs[3], initType<T::DisplayExample4>, display_example_4_fields);
    add<de5::Data>(tables, T::DisplayExample5, defs[4], initType<T::DisplayExample5>, display_example_5_fields);
    add<de6::Data>(tables, T::DisplayExample6, defs[5], initType<T::DisplayExample6>, display_example_6_fields);
    add<de7::Data>(tables, T::DisplayExample7, defs[6], initType<T::DisplayExample7>, display_example_7_fields);
    // The only definition that carries parameters; its 12 by 9 size is the area that the
    // rectangles in component_params fill.
    static const NodeDef component_def =
        showcaseDef("Component Showcase", "Visual test of all basic GUI components", 12, 9, component_params);
    add<cs::Data>(tables, T::ComponentShowcase, component_def, initType<T::ComponentShowcase>,
                  component_showcase_fields);
    static constexpr NodeDef display_def =
        showcaseDef("Display Showcase", "Visual test of all display/editor GUI components", 12, 24);
    add<ds::Data>(tables, T::DisplayShowcase, display_def, initType<T::DisplayShowcase>, display_showcase_fields);
}

}  // namespace graph::nodes::testing

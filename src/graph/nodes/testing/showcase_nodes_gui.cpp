// Canvas side of the showcase nodes: their component lists. A display example places
// each decorative display beside the "Speed" knob (and other knobs) that drive it;
// Component Showcase builds one control per parameter of its definition; Display
// Showcase points its widgets at the storage in its data first.
#include <array>
#include <span>

#include "graph/nodes/testing/showcase_nodes.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::testing {

namespace {

using gui::BindingTag;
using gui::ComponentKind;
using gui::ComponentRect;
using gui::NodeComponent;

// One component of a face: a decorative display (bound to its record) or a knob.
struct Place {
    ComponentKind kind;
    // A view, not a copy. The labels given in this file are string literals, so they outlive the
    // temporary list of places.
    std::string_view label;
    ComponentRect rect;
    // The type is lost here, so `kind` must match what this points to: a ModParam for a knob,
    // otherwise the display's own record.
    void* target;
};

// Chooses how the untyped target is to be read. Apart from knobs, it relies on the decorative
// displays standing in the same order in ComponentKind and BindingTag, 14 apart: a kind with value
// 20 would give tag 6. Inserting a display in one enum alone shifts the tags of those after it,
// and a control that is neither a knob nor a decorative display must not be passed.
BindingTag tagOf(ComponentKind kind) {
    if (kind == ComponentKind::knob) return BindingTag::float_param;
    return BindingTag(uint8_t(kind) - 14);  // a decorative display
}

// Every knob is 2 by 2. The address of the parameter is kept, so it must refer to the node's own
// record and not to a local copy.
Place knob(std::string_view label, float x, float y, ModParam& param) {
    return {ComponentKind::knob, label, {x, y, 2, 2}, &param};
}

// Allocates the face with `components` components and `params` descriptors; on failure
// the GUI node keeps what it had and nothing stays taken.
Status allocateFace(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type, size_t components,
                    size_t params, gui::GUINode& made) {
    // The copy carries over everything else the GUI node holds. The three arrays are then cleared,
    // because otherwise the cleanup below would be handed the arrays that `gui_node` still uses.
    made = gui_node;
    made.components = {};
    made.ports = {};
    made.params = {};
    // The 0 is the port count, as the showcase nodes have none.
    if (auto taken = gui::allocateGUINode(memory, made, components, 0, params); !taken) {
        // Gives back whatever part of the allocation succeeded before the error is passed on.
        gui::freeGUINode(memory, made);
        return taken;
    }
    // The size comes from the node definition and replaces the copied one, so a face is resized in
    // registerNodes and not here.
    const NodeDef def = getNodeDef(type);
    made.width = def.width;
    made.height = def.height;
    return {};
}

// Builds the face in a local GUI node and assigns it to `gui_node` only once it is complete, so a
// failed allocation leaves the caller's node as it was. It asks for no parameter descriptors, only
// components.
Status face(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type, std::span<const Place> places) {
    gui::GUINode made;
    if (auto ok = allocateFace(memory, gui_node, type, places.size(), 0, made); !ok) return ok;
    for (size_t i = 0; i < places.size(); ++i) {
        const Place& p = places[i];
        // The tag is derived from the kind, so a Place cannot carry a tag that disagrees with it.
        made.components[i] = {.kind = p.kind, .binding = {tagOf(p.kind), p.target}, .label = p.label, .rect = p.rect};
    }
    // Last step on purpose: nothing after it can fail.
    gui_node = made;
    return {};
}

// The node is const, yet its record is reached as mutable data, which the knobs need because they
// bind to parameters the user changes.
Status setupDisplayExample(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    auto& d = node.data<display_example::Data>();
    auto& s = d.saved;
    // Holds 17 places: six displays and one knob for each of the eleven saved parameters. The
    // order is free, since each place carries its own rectangle and target. "Spd" is the speed of
    // the Lissajous display, whose other two knobs are "A" and "B".
    const Place places[] = {
        {ComponentKind::sine_display, "", {1, 31, 20, 2}, &d.sine},
        knob("Speed", 1, 28, s.sine_speed),
        knob("Freq", 7, 28, s.sine_frequency),
        knob("Amp", 14, 28, s.sine_amplitude),
        {ComponentKind::hypercube_display, "", {1, 18, 9, 9}, &d.hypercube},
        knob("Speed", 11, 22, s.hypercube_speed),
        {ComponentKind::lissajous_display, "", {14, 18, 7, 9}, &d.lissajous},
        knob("A", 11, 18, s.liss_freq_a),
        knob("B", 11, 25, s.liss_freq_b),
        {ComponentKind::lorenz_display, "", {1, 12, 20, 5}, &d.lorenz},
        knob("Speed", 1, 9, s.lorenz_speed),
        {ComponentKind::wireframe_display, "", {1, 1, 9, 7}, &d.wireframe},
        knob("Speed", 11, 5, s.wire_speed),
        {ComponentKind::noise_field_display, "", {14, 1, 7, 7}, &d.noise_field},
        knob("Speed", 11, 1, s.noise_speed),
        knob("Scale", 11, 8, s.noise_scale),
        knob("Spd", 11, 21, s.liss_speed),
    };
    return face(memory, gui_node, NodeType::DisplayExample, places);
}

Status setupDisplayExample2(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    auto& d = node.data<display_example_2::Data>();
    auto& s = d.saved;
    // Five displays and eight knobs, one per saved parameter. The pendulum and boids targets are
    // records of their own types, so their kinds must stay paired with exactly those records.
    const Place places[] = {
        {ComponentKind::spirograph_display, "", {1, 23, 20, 3}, &d.spirograph},
        knob("Ratio", 1, 20, s.spiro_ratio),
        knob("D", 9, 20, s.spiro_d),
        knob("Speed", 17, 20, s.spiro_speed),
        {ComponentKind::double_pendulum_display, "", {1, 11, 9, 8}, &d.pendulum},
        knob("Speed", 11, 16, s.pendulum_speed),
        {ComponentKind::phyllotaxis_display, "", {14, 11, 7, 8}, &d.phyllotaxis},
        knob("Speed", 11, 11, s.phyllo_speed),
        {ComponentKind::ripple_display, "", {1, 1, 9, 9}, &d.ripple},
        knob("Freq", 11, 7, s.ripple_freq),
        knob("Speed", 11, 4, s.ripple_speed),
        {ComponentKind::boids_display, "", {14, 1, 7, 9}, &d.boids},
        knob("Speed", 11, 1, s.boids_speed),
    };
    return face(memory, gui_node, NodeType::DisplayExample2, places);
}

// Display Examples 3, 4, 5 and 7: six displays, each followed by its "Speed" knob.
struct SixDisplays {
    // The three arrays run in parallel: index i names one display's kind, its record and its
    // speed. Mixing up the order in one of them links a display to the wrong record or knob, and
    // the compiler cannot notice.
    std::array<ComponentKind, 6> kinds;
    // Untyped because Display Example 4 mixes plain display records with those of the ball,
    // lattice and lightning.
    std::array<void*, 6> records;
    std::array<ModParam*, 6> speeds;
};

// Places the displays in pairs, left then right, over three rows, with all knobs in the column
// between them.
Status sixDisplayFace(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type, const SixDisplays& six) {
    // The left displays span x 1 to 10 and the right ones 14 to 21, which leaves room for the
    // 2-wide knobs at x 11. The rows start at y 19, 10 and 1, are 8 high and have a gap of 1.
    constexpr ComponentRect display_rects[] = {{1, 19, 9, 8}, {14, 19, 7, 8}, {1, 10, 9, 8},
                                               {14, 10, 7, 8}, {1, 1, 9, 8},  {14, 1, 7, 8}};
    // Two knobs share each row without touching: the knob of the left display sits 5 above the
    // row's y and that of the right display at the row's y. In the first row that gives 24 for the
    // left and 19 for the right.
    constexpr float knob_y[] = {24, 19, 15, 10, 6, 1};
    // Sized for six pairs, and the loop fills every slot: display i goes to 2i and its knob to 2i
    // + 1, so i = 5 writes slots 10 and 11.
    std::array<Place, 12> places;
    for (size_t i = 0; i < 6; ++i) {
        places[2 * i] = {six.kinds[i], "", display_rects[i], six.records[i]};
        places[2 * i + 1] = knob("Speed", 11, knob_y[i], *six.speeds[i]);
    }
    return face(memory, gui_node, type, places);
}

// Radar and orbits, the first two entries, share the row at y 19, radar on the left; the other
// entries follow in pairs.
Status setupDisplayExample3(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    auto& d = node.data<display_example_3::Data>();
    auto& s = d.saved;
    return sixDisplayFace(
        memory, gui_node, NodeType::DisplayExample3,
        {{ComponentKind::radar_display, ComponentKind::orbits_display, ComponentKind::dna_helix_display,
          ComponentKind::rose_curve_display, ComponentKind::pendulum_wave_display, ComponentKind::pulse_rings_display},
         {&d.radar, &d.orbits, &d.dna_helix, &d.rose_curve, &d.pendulum_wave, &d.pulse_rings},
         {&s.radar_speed, &s.orbits_speed, &s.dna_speed, &s.rose_speed, &s.pendulum_speed, &s.pulse_speed}});
}

// The last three records are not DisplayBinding, so their kinds must stay in step with them: ball,
// lattice, then lightning.
Status setupDisplayExample4(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    auto& d = node.data<display_example_4::Data>();
    auto& s = d.saved;
    return sixDisplayFace(
        memory, gui_node, NodeType::DisplayExample4,
        {{ComponentKind::metaballs_display, ComponentKind::bubbles_display, ComponentKind::squircle_display,
          ComponentKind::bouncing_ball_display, ComponentKind::spring_lattice_display, ComponentKind::lightning_display},
         {&d.metaballs, &d.bubbles, &d.squircle, &d.ball, &d.lattice, &d.lightning},
         {&s.metaballs_speed, &s.bubbles_speed, &s.squircle_speed, &s.ball_speed, &s.lattice_speed,
          &s.lightning_speed}});
}

// The speed names differ from the display names in two places: orbit_speed belongs to planet_orbit
// and deform_speed to mesh_deform.
Status setupDisplayExample5(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    auto& d = node.data<display_example_5::Data>();
    auto& s = d.saved;
    return sixDisplayFace(
        memory, gui_node, NodeType::DisplayExample5,
        {{ComponentKind::torus_display, ComponentKind::globe_display, ComponentKind::saturn_display,
          ComponentKind::platonic_solids_display, ComponentKind::planet_orbit_3d_display,
          ComponentKind::mesh_deform_display},
         {&d.torus, &d.globe, &d.saturn, &d.platonic, &d.planet_orbit, &d.mesh_deform},
         {&s.torus_speed, &s.globe_speed, &s.saturn_speed, &s.platonic_speed, &s.orbit_speed, &s.deform_speed}});
}

Status setupDisplayExample6(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    auto& d = node.data<display_example_6::Data>();
    auto& s = d.saved;
    // Each display is 18 wide, so there is one per row, and its knob sits at x 20, ending at the
    // node's width of 22. Every knob is 5 above its display's y, for example 24 for the ridgeline
    // at 19.
    const Place places[] = {
        {ComponentKind::ridgeline_display, "", {1, 19, 18, 8}, &d.ridgeline},
        knob("Speed", 20, 24, s.ridge_speed),
        {ComponentKind::arc_sections_display, "", {1, 10, 18, 8}, &d.arc_sections},
        knob("Speed", 20, 15, s.arc_speed),
        {ComponentKind::pyramid_display, "", {1, 1, 18, 8}, &d.pyramid},
        knob("Speed", 20, 6, s.pyramid_speed),
    };
    return face(memory, gui_node, NodeType::DisplayExample6, places);
}

// Uses the shared six-display layout, with the torus knot and the hyperboloid in the row at y 19.
Status setupDisplayExample7(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    auto& d = node.data<display_example_7::Data>();
    auto& s = d.saved;
    return sixDisplayFace(
        memory, gui_node, NodeType::DisplayExample7,
        {{ComponentKind::torus_knot_display, ComponentKind::hyperboloid_display, ComponentKind::gyroscope_display,
          ComponentKind::mobius_display, ComponentKind::lissajous_3d_display, ComponentKind::nested_cubes_display},
         {&d.torus_knot, &d.hyperboloid, &d.gyroscope, &d.mobius, &d.lissajous_3d, &d.nested_cubes},
         {&s.knot_speed, &s.hyperboloid_speed, &s.gyroscope_speed, &s.mobius_speed, &s.liss3d_speed, &s.cubes_speed}});
}

// --- Component Showcase ------------------------------------------------------------------

struct ControlOf {
    ComponentKind kind;
    // Says what type the bound field has, which the kind alone does not settle.
    BindingTag tag;
};

// The tag must match the type of the saved field. A Knob edits a ModParam and gets float_param,
// while a FloatField edits a plain float and gets f32_value.
ControlOf controlOf(ParamDefKind kind) {
    switch (kind) {
    case ParamDefKind::Knob: return {ComponentKind::knob, BindingTag::float_param};
    case ParamDefKind::IntKnob: return {ComponentKind::knob_int, BindingTag::int_param};
    case ParamDefKind::Toggle:
    // Both toggle styles become the same component, so they differ here only in label and
    // position.
    case ParamDefKind::ToggleButton: return {ComponentKind::toggle, BindingTag::bool_param};
    case ParamDefKind::Slider: return {ComponentKind::slider, BindingTag::float_param};
    case ParamDefKind::Dropdown: return {ComponentKind::dropdown_menu, BindingTag::u32_field};
    case ParamDefKind::Select: return {ComponentKind::drag_select, BindingTag::u32_field};
    case ParamDefKind::FloatField: return {ComponentKind::drag_float, BindingTag::f32_value};
    case ParamDefKind::IntField: return {ComponentKind::drag_int, BindingTag::u32_field};
    case ParamDefKind::Button: return {ComponentKind::button, BindingTag::bool_param};
    // Segmented leaves the switch and takes the return at the end, as would a kind that has no
    // case.
    case ParamDefKind::Segmented: break;
    }
    return {ComponentKind::segment_selector, BindingTag::u32_field};
}

Status setupComponentShowcase(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    auto& s = node.data<component_showcase::Data>().saved;
    const NodeDef def = getNodeDef(NodeType::ComponentShowcase);
    // Must list the fields in the order of component_params, because the loop below pairs them by
    // index and takes the tag from the definition. The void pointers hide a mismatch from the
    // compiler.
    void* const fields[] = {&s.knob_val,     &s.knob_int_val, &s.toggle_val, &s.toggle_btn_val,
                            &s.slider_val,   &s.dropdown_val, &s.select_val, &s.float_val,
                            &s.int_val,      &s.btn_val,      &s.seg_val};
    // Catches a parameter added on one side only, before anything is allocated. It compares
    // counts, so two swapped entries would pass.
    if (def.params.size() != std::size(fields)) return std::unexpected(Error::UnsupportedType);
    gui::GUINode made;
    // One component for each parameter, but only six descriptors: those for the ModParam,
    // ModIntParam and ModToggle fields.
    if (auto ok = allocateFace(memory, gui_node, NodeType::ComponentShowcase, def.params.size(), 6, made); !ok)
        return ok;
    for (size_t i = 0; i < def.params.size(); ++i) {
        const ParamDef& p = def.params[i];
        const ControlOf control = controlOf(p.kind);
        // The rectangle is dereferenced without a test, which holds because placed() sets one for
        // every entry.
        made.components[i] = {.kind = control.kind,
                              .binding = {control.tag, fields[i]},
                              .label = p.label,
                              .rect = {p.rect->x, p.rect->y, p.rect->width, p.rect->height},
                              .config = p.payload};
    }
    using gui::ParamKind;
    // The five plain fields (dropdown, select, float, int and segments) get no descriptor. The
    // labels repeat those in component_params by hand, so a renamed control has to be changed in
    // both places.
    made.params[0] = {.label = "Level", .param = &s.knob_val, .kind = ParamKind::Float};
    made.params[1] = {.label = "Steps", .param = &s.knob_int_val, .kind = ParamKind::Integer};
    made.params[2] = {.label = "Sync", .param = &s.toggle_val, .kind = ParamKind::Bool};
    made.params[3] = {.label = "Active", .param = &s.toggle_btn_val, .kind = ParamKind::Bool};
    made.params[4] = {.label = "Freq", .param = &s.slider_val, .kind = ParamKind::Float};
    made.params[5] = {.label = "Trig", .param = &s.btn_val, .kind = ParamKind::Bool};
    gui_node = made;
    return {};
}

// --- Display Showcase --------------------------------------------------------------------

Status setupDisplayShowcase(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    auto& d = node.data<display_showcase::Data>();
    auto& s = d.saved;
    // Points the editor at the values that bind filled when the node was made, so edits land in
    // the record. These pointers refer to the record itself and would be wrong in a copy of it.
    d.bars = {.values = d.bar_values.data(), .count = display_showcase::bar_count};
    // Reset first, so that only the fields set below differ from the defaults.
    d.waveform = {};
    // The view holds addresses, so the record keeps the marker positions, which start at 0.1 and
    // 0.9.
    d.waveform.markers[0] = &d.start_marker;
    d.waveform.markers[1] = &d.end_marker;
    d.waveform.name = "";
    d.waveform.name_len = &d.name_len;
    // The order is positional: attack, decay, sustain and release, then the three curves.
    d.envelope = {.params = {&s.env_attack, &s.env_decay, &s.env_sustain, &s.env_release, &s.env_attack_curve,
                             &s.env_decay_curve, &s.env_release_curve},
                  .display_position = &d.phase};
    gui::GUINode made;
    // Five components, so the indices below run from 0 to 4; a sixth needs this count raised. If
    // it fails, `gui_node` is unchanged, though the record's pointers are already set.
    if (auto ok = allocateFace(memory, gui_node, NodeType::DisplayShowcase, 5, 0, made); !ok) return ok;
    // The five rectangles fill the 12 by 24 face: scope and XY side by side up to y 6, then the
    // bars to 10, the waveform to 15 and the envelope to 24.
    made.components[0] = {
        .kind = ComponentKind::scope, .binding = {BindingTag::scope, &d.scope}, .label = "Scope", .rect = {0, 0, 6, 6}};
    made.components[1] = {
        .kind = ComponentKind::xy_display, .binding = {BindingTag::xy, &d.xy}, .label = "XY", .rect = {6, 0, 6, 6}};
    // The range of 0 to 1 leaves room on both sides of the default bars, which stay between 0.1
    // and 0.9.
    made.components[2] = {.kind = ComponentKind::bar_editor,
                          .binding = {BindingTag::bar_editor, &d.bars},
                          .label = "Bar Editor",
                          .rect = {0, 6, 12, 4},
                          .config = {.min = 0, .max = 1}};
    made.components[3] = {.kind = ComponentKind::waveform_display,
                          .binding = {BindingTag::waveform_view, &d.waveform},
                          .label = "Waveform",
                          .rect = {0, 10, 12, 5}};
    made.components[4] = {.kind = ComponentKind::envelope_display,
                          .binding = {BindingTag::envelope, &d.envelope},
                          .label = "Envelope",
                          .rect = {0, 15, 12, 9}};
    gui_node = made;
    return {};
}

}  // namespace

// Connects the same nine types that registerNodes adds. Each setup function reads the node's data
// as one particular record type, so it must be paired with the type for which init allocates that
// record.
void registerGUI() {
    registerNodeGUI(NodeType::DisplayExample, setupDisplayExample, nullptr);
    registerNodeGUI(NodeType::DisplayExample2, setupDisplayExample2, nullptr);
    registerNodeGUI(NodeType::DisplayExample3, setupDisplayExample3, nullptr);
    registerNodeGUI(NodeType::DisplayExample4, setupDisplayExample4, nullptr);
    registerNodeGUI(NodeType::DisplayExample5, setupDisplayExample5, nullptr);
    registerNodeGUI(NodeType::DisplayExample6, setupDisplayExample6, nullptr);
    registerNodeGUI(NodeType::DisplayExample7, setupDisplayExample7, nullptr);
    registerNodeGUI(NodeType::ComponentShowcase, setupComponentShowcase, nullptr);
    registerNodeGUI(NodeType::DisplayShowcase, setupDisplayShowcase, nullptr);
}

}  // namespace graph::nodes::testing

#pragma once
// The canvas twin of a node (GUINode): its in-node components, canvas ports and
// parameter descriptors, its place and size, and the subpatch view that shows it. A
// node family's GUI set-up fills it; createGUINode makes one for a live node; the GUI
// root keeps them in gui_nodes and the node manager updates and draws them. Main
// thread only.
//
// Units: positions and sizes are in grid units; world units are grid units x 10. A
// node's position is the top-left corner of its body; a node type with a title draws a
// band 10 world units high above the body; ports sit 5 world units outside the body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "cairnlib/color.h"
#include "base/error.h"
#include "graph/registry/node_def.h"

namespace allocators {
class MemorySource;
}
namespace graph {
struct Node;
struct ModParam;
struct ModIntParam;
struct ModToggle;
}  // namespace graph

namespace gui {

// The 78 kinds of in-node components. 0..35 controls, editors and state displays,
// 36..73 the decorative displays of the showcase nodes, then four more displays.
enum class ComponentKind : uint8_t {
    knob = 0,
    knob_int = 1,
    sync_knob = 2,
    step_sequencer_switch = 3,
    button = 4,
    dropdown_menu = 5,
    drag_select = 6,
    drag_float = 7,
    drag_int = 8,
    portal_dropdown_menu = 9,
    clip_dropdown_menu = 10,
    chain_dropdown_menu = 11,
    sequence_dropdown_menu = 12,
    midi_dropdown_menu = 13,
    osc_address_dropdown_menu = 14,
    light = 15,
    slider = 16,
    scope = 17,
    label = 18,
    text_input = 19,
    gap_buffer_editor = 20,
    waveform_display = 21,
    xy_display = 22,
    ball_pit_display = 23,
    perlin_display = 24,
    corpus_map = 25,
    cricket_field_display = 26,
    pitch_ring = 27,
    bar_editor = 28,
    vu_strips = 29,
    drum_pad_grid = 30,
    matrix_cell = 31,
    toggle = 32,
    segment_selector = 33,
    envelope_display = 34,
    compressor_display = 35,
    sine_display = 36,
    wireframe_display = 37,
    noise_field_display = 38,
    hypercube_display = 39,
    lissajous_display = 40,
    lorenz_display = 41,
    spirograph_display = 42,
    double_pendulum_display = 43,
    ripple_display = 44,
    phyllotaxis_display = 45,
    boids_display = 46,
    radar_display = 47,
    orbits_display = 48,
    dna_helix_display = 49,
    rose_curve_display = 50,
    pendulum_wave_display = 51,
    pulse_rings_display = 52,
    metaballs_display = 53,
    bubbles_display = 54,
    squircle_display = 55,
    bouncing_ball_display = 56,
    spring_lattice_display = 57,
    lightning_display = 58,
    torus_display = 59,
    pyramid_display = 60,
    globe_display = 61,
    saturn_display = 62,
    platonic_solids_display = 63,
    planet_orbit_3d_display = 64,
    mesh_deform_display = 65,
    ridgeline_display = 66,
    arc_sections_display = 67,
    torus_knot_display = 68,
    hyperboloid_display = 69,
    gyroscope_display = 70,
    mobius_display = 71,
    lissajous_3d_display = 72,
    nested_cubes_display = 73,
    model_display = 74,
    preset_browser = 75,
    looper_display = 76,
    waveform_shape_display = 77,
};
inline constexpr uint8_t component_kind_count = 78;

// What a component's binding points to. Every variant holds one pointer into the
// node's data (a value, or a small record of pointers kept there). A decorative
// display's tag is its kind - 14 (display_first .. display_last).
enum class BindingTag : uint8_t {
    f32_value = 0,       // a plain float
    u32_field = 1,       // a plain 32-bit integer, signed or unsigned
    bool_field = 2,      // a plain bool
    float_param = 3,     // graph::ModParam
    int_param = 4,       // graph::ModIntParam
    bool_param = 5,      // graph::ModToggle
    scope = 6,           // the scope node's sample ring
    name_buffer = 7,     // a fixed text buffer with its length
    gap_buffer = 8,      // a gap buffer with undo
    waveform_view = 9,   // assets::WaveformView
    looper = 10,
    xy = 11,
    ball_pit = 12,
    perlin = 13,
    corpus_map = 14,
    cricket_field = 15,
    pitch_ring = 16,     // graph::PitchRingBinding
    bar_editor = 17,     // graph::nodes::oscillators::BarEditorBinding: the floats, their count
    meter_strips = 18,   // meter strip view record
    drum_pads = 19,
    envelope = 20,       // an envelope display's binding block inside the node data
    compressor = 21,     // graph::CompressorDisplayView
    display_first = 22,
    display_last = 59,
    model = 60,
    preset_browser = 61,
    sync_knob = 62,      // graph::SyncKnobBinding
    wave_shape = 63,     // graph::ShapeDisplayBinding: context, preview function, running phase
    none = 255,          // nothing bound (a label)
};

struct Binding {
    BindingTag tag = BindingTag::none;
    void* target = nullptr;
};

struct ComponentRect {
    float x = 0, y = 0, width = 0, height = 0;  // grid units
};

// The working state a component kind keeps between frames (hover, an open list, a
// drag's origin, an animation clock). The kind's file defines its record and reaches
// it through as<T>(); it starts from the kind's template when the GUI node is made,
// and again whenever `tag` no longer names the component's kind. Never saved.
struct ComponentState {
    static constexpr size_t capacity = 128;
    alignas(8) std::array<std::byte, capacity> bytes{};
    uint8_t tag = 0xFF;   // the kind the bytes were set up for; 0xFF none yet
    uint8_t hovered = 0;  // the mouse is over the control, or it owns the drag

    template <typename T>
    T& as() {
        static_assert(sizeof(T) <= capacity && alignof(T) <= 8 && std::is_trivially_copyable_v<T>);
        return *std::launder(reinterpret_cast<T*>(bytes.data()));
    }
    template <typename T>
    const T& as() const {
        static_assert(sizeof(T) <= capacity && alignof(T) <= 8 && std::is_trivially_copyable_v<T>);
        return *std::launder(reinterpret_cast<const T*>(bytes.data()));
    }
};

struct NodeComponent {
    ComponentKind kind = ComponentKind::knob;
    Binding binding{};
    std::string_view label;
    ComponentRect rect{};          // position and size, relative to the node body's top-left
    graph::ParamPayload config{};  // the widget's starting configuration
    // A drop-down whose choices the node rebuilds (when set, instead of config.options).
    const std::string_view* const* option_labels = nullptr;
    uint64_t option_count = 0;
    // step_sequencer_switch: this switch's step, lit while the node's playing step equals it.
    uint64_t step_index = 0;
    const uint64_t* current_step = nullptr;
    // matrix_cell: lit while the flag is set.
    const bool* highlight = nullptr;
    // toggle: its own face colour in place of the theme's foreground.
    std::optional<cairnlib::Color> color;
    ComponentState state{};
};

struct GUIPort {
    std::string_view name;
    float position = 0;               // grid units along its side
    uint8_t side = graph::side_left;  // 0 top, 1 right, 2 bottom, 3 left
    uint8_t index = 0;                // within the live node's inputs or outputs
    uint8_t is_output = 0;
    uint8_t kind = 0;                 // SignalKind of the live port, copied when made and when it changes
    uint8_t visible = 0;              // drawn, hit, and counted for defaults and modulation-port places
    uint8_t is_default = 0;           // the node's preferred port of its direction
    uint8_t hideable = 0;             // the user may show and hide it (the inspector lists it)
    uint8_t component = 0;            // for a modulation port: the component whose parameter it drives
    uint8_t is_mod_port = 0;
};

enum class ParamKind : uint8_t { Float = 0, Integer = 1, Bool = 2 };

struct ParamDescriptor {
    std::string_view label;
    void* param = nullptr;  // the ModParam, ModIntParam or ModToggle
    ParamKind kind = ParamKind::Float;
    uint8_t mod_port = 0;   // the GUI port index of its modulation port
    uint8_t has_mod_port = 0;
    // A float parameter of whole steps (a plugin's stepped or enumerated one): `steps`
    // equal parts from min to max, and the control sets only those; 0: continuous.
    uint32_t steps = 0;
};

// Maps a sample dropped at world (drop_x, drop_y) on a node whose body starts at grid
// (node_x, node_y) to the sub-target index its sample-drop hook takes (a drum pad).
using DropTargetFn = std::optional<uint32_t> (*)(float node_x, float node_y, float drop_x, float drop_y);

struct GUINode {
    std::span<NodeComponent> components;  // update and draw order; the index is a component's identity
    std::span<GUIPort> ports;             // the definition's ports in order, then modulation ports
    std::span<ParamDescriptor> params;
    DropTargetFn drop_target = nullptr;
    std::array<float, 2> position{};      // grid units: the body's top-left corner
    float width = 5, height = 5;          // grid units: the body
    uint16_t node_id = 0;
    uint16_t subpatch_id = 0;             // the subpatch whose view shows it; 0 the top level
    bool hidden = false;                  // left out unless show_hidden_nodes is on

    // Where a modulation port may go on `side` (low two bits), in grid units along it:
    // the candidate (0.5, 1.0, 1.5, ...) with the widest gap to the visible ports of the
    // side, the one nearest the middle among equal gaps, the lower among those. None
    // for a side shorter than 1 or when every candidate sits on a visible port.
    std::optional<float> findFreeModPortPosition(uint8_t side) const;
    // The first visible output flagged default, else the only visible output, else none.
    static std::optional<GUIPort> getDefaultOutput(std::span<const GUIPort> ports);
    // The same rule over the visible inputs.
    static std::optional<GUIPort> getDefaultInput(std::span<const GUIPort> ports);
};

// Allocates the three sequences of a GUI node from `memory`.
Status allocateGUINode(allocators::MemorySource& memory, GUINode& gui_node, size_t components, size_t ports,
                       size_t params);
// Gives the three sequences back to `memory` and leaves them empty.
void freeGUINode(allocators::MemorySource& memory, GUINode& gui_node);

// A GUI port copied from a node type's port definition: visible as defined, default as
// flagged, hideable when not visible at first.
GUIPort portFromDef(const graph::PortDef& def, uint8_t index);
// A hidden modulation port for component `component`, named `label` + " Mod".
GUIPort modPort(std::string_view name, uint8_t input_index, uint8_t component);

// How far from the origin a node may stand, in grid units on each axis: far beyond any
// patch, and near enough that world units (x 10) and the camera stay exact floats.
inline constexpr float canvas_extent = 100000.0f;
// `position` as the canvas can use it: each coordinate within canvas_extent, and a
// coordinate that is not a number at the origin, said in a warning naming `node_id`.
std::array<float, 2> boundedPosition(std::array<float, 2> position, uint16_t node_id);

// The GUI record of a live node at grid `position` (bounded as above): the type's GUI
// set-up fills it (a type without one shows its definition's ports), every port takes
// the live port's kind, every component starts from its kind's template. Not put into gui_nodes: the
// caller sets subpatch_id (and hidden), may move it, and inserts it. Fails with the
// set-up's error (OutOfMemory), giving back whatever the set-up took. Main thread.
Result<GUINode> createGUINode(const graph::Node& node, std::array<float, 2> position,
                              allocators::MemorySource& memory);
Result<GUINode> createGUINode(const graph::Node& node, std::array<float, 2> position);

// Sets params from the components bound to a ModParam, ModIntParam or ModToggle, in
// component order, each with the first modulation port of its component. Leaves params
// alone when there is none; OutOfMemory (params unchanged) when it cannot allocate. An
// earlier params array from the same memory is given back.
Status buildParamDescriptorsFromComponents(allocators::MemorySource& memory, GUINode& gui_node);

// Writes a component kind's template values into a component's state.
using ComponentTemplateFn = void (*)(ComponentState& state);
// The template of each kind, filled by the kinds' registration (the canvas' node
// components); a kind without one starts from zeroed state.
extern std::array<ComponentTemplateFn, component_kind_count> component_templates;
// Sets the state up from the kind's template unless it already belongs to the kind.
void ensureState(NodeComponent& component);

// The GUI root's records by node id, iterated in id order. The map owns each record's
// arrays (taken from the general memory source) and gives them back when a record
// leaves it.
class GUINodeMap {
public:
    using Map = std::map<uint16_t, GUINode>;
    GUINodeMap() = default;
    GUINodeMap(const GUINodeMap&) = delete;
    GUINodeMap& operator=(const GUINodeMap&) = delete;
    ~GUINodeMap() { clear(); }

    GUINode* find(uint16_t id);
    const GUINode* find(uint16_t id) const;
    bool contains(uint16_t id) const { return nodes_.count(id) != 0; }
    // Takes the record over under its node_id; a record already there is replaced and freed.
    GUINode& insert(GUINode&& gui_node);
    // Takes the record of `id` out of the map without freeing its arrays: the caller owns
    // them now (freeGUINode with the general memory source, or insert it again).
    std::optional<GUINode> take(uint16_t id);
    // Drops the record of `id` and frees its arrays; false when there was none.
    bool erase(uint16_t id);
    void clear();
    size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    Map::iterator begin() { return nodes_.begin(); }
    Map::iterator end() { return nodes_.end(); }
    Map::const_iterator begin() const { return nodes_.begin(); }
    Map::const_iterator end() const { return nodes_.end(); }

private:
    Map nodes_;
};

}  // namespace gui

#pragma once
// The canvas twin of a node: its size, in-node components, ports and parameter
// descriptors. A node family's GUI set-up fills it; the canvas draws it.
#include <cstdint>
#include <span>
#include <string_view>

#include "error.h"
#include "graph/node_def.h"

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

enum class ComponentKind : uint8_t {
    knob = 0,
    knob_int = 1,
    sync_knob = 2,
    button = 4,
    dropdown_menu = 5,
    drag_select = 6,
    drag_float = 7,
    drag_int = 8,
    portal_dropdown_menu = 9,
    midi_dropdown_menu = 13,
    osc_address_dropdown_menu = 14,
    light = 15,
    label = 18,
    perlin_display = 24,
    slider = 16,
    waveform_display = 21,
    text_input = 19,
    bar_editor = 28,
    vu_strips = 29,
    toggle = 32,
    segment_selector = 33,
    waveform_shape_display = 77,
    envelope_display = 34,
    step_sequencer_switch = 3,
    sequence_dropdown_menu = 12,
    matrix_cell = 31,
    compressor_display = 35,
};

// What a component edits in place.
enum class BindingTag : uint8_t {
    none = 0,
    u32_field = 1,     // unsigned 32-bit or integer field
    bool_field = 2,    // bool
    float_param = 3,   // ModParam
    int_param = 4,     // ModIntParam
    bool_param = 5,    // ModToggle
    name_buffer = 7,   // a fixed text buffer with its length
    bar_editor = 17,   // a bar-editor record: the floats, their count
    envelope = 20,     // an envelope display's binding block inside the node data
    waveform_view = 9, // assets::WaveformView
    perlin = 13,       // a field of display_rows x display_columns floats (Perlin Noise)
    meter_strips = 18, // meter strip view record
    sync_knob = 62,    // graph::SyncKnobBinding
    shape_display = 63,  // graph::ShapeDisplayBinding
    waveform_shape = 63,  // a shape preview: context, preview function, running phase
    compressor_view = 64,  // graph::CompressorDisplayView
};

struct Binding {
    BindingTag tag = BindingTag::none;
    void* target = nullptr;
};

struct ComponentRect {
    float x = 0, y = 0, width = 0, height = 0;  // grid units inside the node body
};

struct NodeComponent {
    ComponentKind kind = ComponentKind::knob;
    Binding binding{};
    std::string_view label;
    ComponentRect rect{};
    graph::ParamPayload config{};  // the widget's starting configuration
    // A drop-down whose choices the node rebuilds (when set, instead of config.options).
    const std::string_view* const* option_labels = nullptr;
    uint64_t option_count = 0;
    // step_sequencer_switch: this switch's step, lit while the node's playing step equals it.
    uint64_t step_index = 0;
    const uint64_t* current_step = nullptr;
    // matrix_cell: lit while the flag is set.
    const bool* highlight = nullptr;
};

struct GUIPort {
    std::string_view name;
    float position = 0;
    uint8_t side = graph::side_left;
    uint8_t index = 0;  // within the inputs or the outputs
    uint8_t is_output = 0;
    uint8_t default_eligible = 0;  // shown at first and may be a default
    uint8_t preferred = 0;
    uint8_t component = 0;         // for a modulation port: its component
    uint8_t is_mod_port = 0;
    uint8_t kind = 0;              // filled from the engine port when the GUI node is made
};

enum class ParamKind : uint8_t { Float = 0, Integer = 1, Bool = 2 };

struct ParamDescriptor {
    std::string_view label;
    void* param = nullptr;  // the ModParam, ModIntParam or ModToggle
    ParamKind kind = ParamKind::Float;
    uint8_t mod_port = 0;   // the GUI port index of its modulation port
    uint8_t has_mod_port = 0;
};

struct GUINode {
    float width = 5, height = 5;  // grid units
    std::span<NodeComponent> components;
    std::span<GUIPort> ports;
    std::span<ParamDescriptor> params;
    uint16_t node_id = 0;
};

// Allocates the three sequences of a GUI node from `memory`.
Status allocateGUINode(allocators::MemorySource& memory, GUINode& gui_node, size_t components, size_t ports,
                       size_t params);

// A GUI port copied from a node type's port definition.
GUIPort portFromDef(const graph::PortDef& def, uint8_t index);
// A hidden modulation port for component `component`, named `label` + " Mod".
GUIPort modPort(std::string_view name, uint8_t input_index, uint8_t component);

}  // namespace gui

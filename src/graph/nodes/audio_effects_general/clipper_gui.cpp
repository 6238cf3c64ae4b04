// Canvas side of the Clipper: Drive, Thresh and Mix knobs over the Soft / Hard selector.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/clipper.h"
#include "graph/nodes/audio_effects_general/distortion_gui.h"

namespace graph::nodes::audio_effects_general::clipper {

namespace {

using namespace distortion_gui;

// Describes the face as two local tables and leaves the building to buildFace. The widgets point
// into the node's Data, so an edit reaches process directly.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    const gui::NodeComponent components[] = {
        knob("Drive", data.drive, {0, 0, 2, 2.5f}),
        knob("Thresh", data.threshold, {2, 0, 2, 2.5f}),
        knob("Mix", data.mix, {4, 0, 2, 2.5f}),
        {.kind = gui::ComponentKind::segment_selector,
         .binding = {gui::BindingTag::u32_field, &data.mode},
         .label = "Mode",
         .rect = {0, 2.75f, 6, 1.5f},
         .config = {.options = mode_options}},
    };
    // The last number of a row is the position of its knob in `components`, so reordering that
    // table means renumbering here. Mode has no row because it is a plain integer without a
    // modulation input.
    const ModulatedParam params[] = {
        floatParam("Drive", "Drive Mod", data.drive, input_drive_mod, 0),
        floatParam("Thresh", "Thresh Mod", data.threshold, input_threshold_mod, 1),
        floatParam("Mix", "Mix Mod", data.mix, input_mix_mod, 2),
    };
    return buildFace(memory, gui_node, NodeType::Clipper, 6, 4, components, params);
}

}  // namespace

// Ties the set-up to the same node type that registerNodes uses for the audio side.
void registerGUI() { registerNodeGUI(NodeType::Clipper, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::clipper

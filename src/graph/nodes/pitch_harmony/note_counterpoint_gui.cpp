// Canvas side of Note Counterpoint: "Range" and "Var" over the voicing selector and the
// "Melody Thru" switch; the hidden ports "Range Mod" and "Var Mod".
#include "graph/nodes/pitch_harmony/counterpoint_face_gui.h"
#include "graph/nodes/pitch_harmony/note_counterpoint.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::note_counterpoint {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    namespace ef = effect_face;
    Data& data = node.data<Data>();
    const auto knobs = counterpoint::face::voiceControls(data.range, data.variety, data.voicing);
    const gui::NodeComponent components[] = {
        knobs[0], knobs[1], knobs[2],
        {.kind = gui::ComponentKind::toggle,
         .binding = {gui::BindingTag::bool_param, &data.thru},
         .label = "Melody Thru",
         .rect = {0, 3.9f, 5, 1}},
    };
    const auto modulated = counterpoint::face::voiceParams(data.range, data.variety, input_range_mod, input_variety_mod);
    const ef::ModulatedParam params[] = {
        modulated[0], modulated[1],
        {.label = "Melody Thru", .param = &data.thru, .kind = gui::ParamKind::Bool, .has_mod_port = false},
    };
    return ef::buildFace(memory, gui_node, NodeType::NoteCounterpoint, 5, 5, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::NoteCounterpoint, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::note_counterpoint

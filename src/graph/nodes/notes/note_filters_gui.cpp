// Canvas side of the note-stream filters: their knobs and switch, and Note Merge's face,
// as high as the inputs it offers.
#include <algorithm>

#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/notes/note_filters.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::notes::note_filters {

namespace {

using namespace effect_face;

// Like the other knob and switch faces, this builds two lists over the same parameters, the
// controls to draw and the parameter descriptions, and hands both to buildFace. The node is const
// here, yet the controls are bound to its live data by reference, not to a copy.
Status velocityNormalizerFace(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    auto& data = node.data<velocity_normalizer::Data>();
    const gui::NodeComponent components[] = {knob("Vel", data.velocity, {0, 0, 2, 2.5f}),
                                             knob("Amt", data.amount, {2, 0, 2, 2.5f})};
    const ModulatedParam params[] = {floatParamWithoutPort("Vel", data.velocity),
                                     floatParamWithoutPort("Amt", data.amount)};
    return buildFace(memory, gui_node, NodeType::VelocityNormalizer, 4, 2.5f, components, params);
}

Status sustainFace(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    // The parameter sits in the Data inside State for this node, so the access must name State,
    // the type the node stores.
    ModToggle& sustain = node.data<sustain::State>().data.sustain;
    const gui::NodeComponent components[] = {toggle("", sustain, {0, 0, 3, 1.5f})};
    // The switch is tied to the gate input as well, so the port index must stay in step with the
    // node's port order.
    const ModulatedParam params[] = {toggleParam("sustain", " Mod", sustain, sustain::input_sustain_mod, 0)};
    return buildFace(memory, gui_node, NodeType::Sustain, 3, 1.5f, components, params);
}

Status noteTriggerFace(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    ModIntParam& note = node.data<note_trigger::State>().data.note;
    // An x of 0.75 centres the knob: 0.75 + 2 + 0.75 fills the width of 3.5.
    const gui::NodeComponent components[] = {intKnob("", note, {0.75f, 0, 2, 2.5f})};
    const ModulatedParam params[] = {intParamWithoutPort("note", note)};
    return buildFace(memory, gui_node, NodeType::NoteTrigger, 3.5f, 2.5f, components, params);
}

Status noteRangeFace(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    auto& data = node.data<note_range::Data>();
    // Two knobs of 1.25 with a margin of 0.25 at each side: the second starts at 0.25 + 1.25 = 1.5
    // and ends at 2.75 of 3.
    const gui::NodeComponent components[] = {intKnob("", data.lo, {0.25f, 0, 1.25f, 2.5f}),
                                             intKnob("", data.hi, {1.5f, 0, 1.25f, 2.5f})};
    const ModulatedParam params[] = {intParamWithoutPort("lo", data.lo), intParamWithoutPort("hi", data.hi)};
    return buildFace(memory, gui_node, NodeType::NoteRange, 3, 3, components, params);
}

Status noteSplitFace(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    ModIntParam& split = node.data<note_split::Data>().split_point;
    const gui::NodeComponent components[] = {intKnob("", split, {0.5f, 0, 2, 2.5f})};
    const ModulatedParam params[] = {intParamWithoutPort("split_point", split)};
    return buildFace(memory, gui_node, NodeType::NoteSplit, 3, 3, components, params);
}

// Note Merge: the 16 inputs, then the output. The face shows `num_channels` inputs, is
// as many units high, and keeps the output at half its height plus 0.5.
constexpr uint8_t merge_gui_output = note_merge::input_count;

// Runs once while the face is built and then on every refresh, so it sets absolute values and can
// be repeated freely.
void mergeLayout(gui::GUINode& gui_node, const Node& node) {
    // The count is shared with the audio thread, hence the relaxed load. The clamp keeps the face
    // usable for odd stored values: 0 shows 2 inputs, 40 shows 16.
    const uint32_t n = std::clamp<uint32_t>(loadRelaxed(node.data<note_merge::Data>().num_channels),
                                            note_merge::min_channels, note_merge::input_count);
    // Unused inputs are hidden, not removed, so port indices stay fixed as the count changes.
    for (uint8_t i = 0; i < note_merge::input_count && i < gui_node.ports.size(); ++i) {
        gui_node.ports[i].visible = i < n ? 1 : 0;
    }
    // With 2 inputs the output sits at 1.5, with 5 at 3.0, with 16 at 8.5.
    if (gui_node.ports.size() > merge_gui_output) gui_node.ports[merge_gui_output].position = float(n) / 2.0f + 0.5f;
    gui_node.height = float(n);
}

Status noteMergeFace(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    const std::span<const PortDef> ports = note_merge::nodePorts();
    // The ports must be allocated before the loop below writes them; a failure goes back to the
    // caller unchanged.
    if (auto made = gui::allocateGUINode(memory, gui_node, 0, ports.size(), 0); !made) return made;
    gui_node.width = 3;
    uint8_t inputs = 0, outputs = 0;
    for (size_t i = 0; i < ports.size(); ++i) {
        // Inputs and outputs are numbered separately from 0, so the output is number 0 of its side
        // though it sits at index 16 of the array.
        gui_node.ports[i] = gui::portFromDef(ports[i], ports[i].isOutput() ? outputs++ : inputs++);
    }
    // Supplies the height, which nothing above sets, and replaces the output's position from its
    // definition.
    mergeLayout(gui_node, node);
    return {};
}

// Main thread, every frame, after the node's own refresh has set the counts.
void noteMergeRefresh(gui::GUINode& gui_node, Node& node) { mergeLayout(gui_node, node); }

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::VelocityNormalizer, velocityNormalizerFace, nullptr);
    registerNodeGUI(NodeType::Sustain, sustainFace, nullptr);
    registerNodeGUI(NodeType::NoteTrigger, noteTriggerFace, nullptr);
    // The one face whose size changes with its cables, so the one registered with a refresh.
    registerNodeGUI(NodeType::NoteMerge, noteMergeFace, noteMergeRefresh);
    registerNodeGUI(NodeType::NoteRange, noteRangeFace, nullptr);
    registerNodeGUI(NodeType::NoteSplit, noteSplitFace, nullptr);
}

}  // namespace graph::nodes::notes::note_filters

// Canvas side of the Compressor: six knobs, three drag fields and the live compressor
// display, which reads only the display view filled here.
#include "graph/node_tables.h"
#include "graph/nodes/compression/compressor.h"
#include "graph/nodes/effect_gui.h"
#include "gui/gui_node.h"

namespace graph::nodes::compression::compressor {

namespace {

using effect_gui::Widget;
using gui::ComponentKind;

constexpr size_t display_component = parameter_count;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<Data>();
    constexpr int16_t m = input_first_mod;
    const Widget widgets[] = {
        {ComponentKind::knob, "Thresh", "threshold", &d.threshold, {0, 0, 2, 2.5f}, 0, 2, {}, m + 0, "Thresh Mod"},
        {ComponentKind::knob, "Ratio", "ratio", &d.ratio, {2, 0, 2, 2.5f}, 0, 2, {}, m + 1, "Ratio Mod"},
        {ComponentKind::knob, "Knee", "knee", &d.knee, {4, 0, 2, 2.5f}, 0, 2, {}, m + 2, "Knee Mod"},
        {ComponentKind::knob, "Atk", "attack", &d.attack, {0, 3, 2, 2.5f}, 0, 2, {}, m + 3, "Atk Mod"},
        {ComponentKind::knob, "Rel", "release", &d.release, {2, 3, 2, 2.5f}, 0, 2, {}, m + 4, "Rel Mod"},
        {ComponentKind::knob, "Gain", "makeup_gain", &d.makeup_gain, {4, 3, 2, 2.5f}, 0, 2, {}, m + 5, "Gain Mod"},
        {ComponentKind::drag_float, "SC HPF", "sc_hpf", &d.sc_hpf, {0, 5.5f, 4, 1}, 40, 0, {}, m + 6, "SC HPF Mod"},
        {ComponentKind::drag_float, "Drive", "drive", &d.drive, {4, 5.5f, 4, 1}, 8, 2, {}, m + 7, "Drive Mod"},
        {ComponentKind::drag_float, "Mix", "mix", &d.mix, {8, 5.5f, 3.5f, 1}, 8, 2, {}, m + 8, "Mix Mod"},
    };
    static_assert(std::size(widgets) == display_component);
    if (auto made = effect_gui::setupWidgets(memory, gui_node, NodeType::Compressor, 11.5f, 6.5f, widgets, 1); !made) {
        return made;
    }
    d.display_view = {&d.threshold, &d.ratio, &d.knee, &d.detector_level_db, &d.gain_reduction_db};
    gui::NodeComponent& display = gui_node.components[display_component];
    display.kind = ComponentKind::compressor_display;
    display.binding = {gui::BindingTag::compressor_view, &d.display_view};
    display.rect = {6, 0, 5.5f, 5.5f};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Compressor, setupGUI, nullptr); }

}  // namespace graph::nodes::compression::compressor

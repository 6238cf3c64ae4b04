// Canvas side of the Compressor: six knobs, three drag fields and the live compressor
// display, which reads only the display view filled here.
#include "graph/registry/node_tables.h"
#include "graph/nodes/compression/compressor.h"
#include "graph/nodes/effect_face_gui.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::compression::compressor {

namespace {

using namespace effect_face;

// Two tables describe the face: components places the controls, and params ties each of the nine
// values to its modulation input. Both refer to the same fields of the node's Data, so a new
// parameter needs a row in each.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<Data>();
    // The view holds addresses of fields in the node's state, and the display component below is
    // bound to the address of the view itself. It has to live in Data: a local view would be gone
    // after the return.
    d.display_view = {&d.threshold, &d.ratio, &d.knee, &d.detector_level_db, &d.gain_reduction_db};
    const gui::NodeComponent components[] = {
        knob("Thresh", d.threshold, {0, 0, 2, 2.5f}),
        knob("Ratio", d.ratio, {2, 0, 2, 2.5f}),
        knob("Knee", d.knee, {4, 0, 2, 2.5f}),
        knob("Atk", d.attack, {0, 3, 2, 2.5f}),
        knob("Rel", d.release, {2, 3, 2, 2.5f}),
        knob("Gain", d.makeup_gain, {4, 3, 2, 2.5f}),
        dragFloat("SC HPF", d.sc_hpf, {0, 5.5f, 4, 1}, {.span = 40, .decimals = 0}),
        dragFloat("Drive", d.drive, {4, 5.5f, 4, 1}, {.span = 8}),
        dragFloat("Mix", d.mix, {8, 5.5f, 3.5f, 1}, {.span = 8}),
        {.kind = gui::ComponentKind::compressor_display,
         .binding = {gui::BindingTag::compressor, &d.display_view},
         .rect = {6, 0, 5.5f, 5.5f}},
    };
    // The inputs run on from input_first_mod in row order, so Mix, the ninth row, gets input m +
    // 8.
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Thresh", "Thresh Mod", d.threshold, m + 0, 0),
        floatParam("Ratio", "Ratio Mod", d.ratio, m + 1, 1),
        floatParam("Knee", "Knee Mod", d.knee, m + 2, 2),
        floatParam("Atk", "Atk Mod", d.attack, m + 3, 3),
        floatParam("Rel", "Rel Mod", d.release, m + 4, 4),
        floatParam("Gain", "Gain Mod", d.makeup_gain, m + 5, 5),
        floatParam("SC HPF", "SC HPF Mod", d.sc_hpf, m + 6, 6),
        floatParam("Drive", "Drive Mod", d.drive, m + 7, 7),
        floatParam("Mix", "Mix Mod", d.mix, m + 8, 8),
    };
    static_assert(std::size(params) == parameter_count);
    // The size just encloses the components: the Mix field ends at 8 + 3.5 = 11.5 across and 5.5 +
    // 1 = 6.5 down.
    return buildFace(memory, gui_node, NodeType::Compressor, 11.5f, 6.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Compressor, setupGUI, nullptr); }

}  // namespace graph::nodes::compression::compressor

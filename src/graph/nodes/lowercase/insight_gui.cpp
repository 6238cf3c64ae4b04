// Canvas side of Insight: the values' and the chances' bars over five knobs and the
// Random button, the step count, mode, scale and root beneath.
#include "graph/core/shared_field.h"
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/insight.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::insight {

namespace {

using namespace effect_face;
using lc_node::indexField;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    // The editors show the step count held to 1..16, whatever a file holds.
    storeRelaxed(s.shown, std::clamp(loadRelaxed(d.steps), 1, int32_t(step_count)));
    // Both bindings point at storage inside the node's State, so the editors work on the node's
    // own arrays. The bar count comes from `shown` and not from `d.steps`, which stays as stored:
    // a count of 40 would reach past the 16 elements, so it shows as 16, and 0 shows as 1.
    s.value_bars = {d.values, step_count, &s.shown};
    s.prob_bars = {d.probs, step_count, &s.shown};
    // The rectangles tile the 12 x 8 face given to buildFace: bars down to 3 and 4.5, six controls
    // two wide down to 7, then four fields three wide.
    const gui::NodeComponent components[] = {
        knob("Density", d.density, {0, 4.5f, 2, 2.5f}),
        knob("Jitter", d.jitter, {2, 4.5f, 2, 2.5f}),
        knob("Mutate", d.mutate, {4, 4.5f, 2, 2.5f}),
        knob("Length", d.gate_len, {6, 4.5f, 2, 2.5f}),
        knob("Rate", d.rate, {8, 4.5f, 2, 2.5f}, {.show_value = true}),
        button("Random", d.randomize, {10, 4.5f, 2, 2.5f}),
        dragInt("Steps", d.steps, 1, int32_t(step_count), int32_t(step_count), {0, 7, 3, 1}),
        dragSelect(indexField(d.mode), mode_options, 0, {3, 7, 3, 1}, "Mode"),
        dragSelect(indexField(d.scale), scale_options, 0, {6, 7, 3, 1}, "Scale"),
        dragInt("Root", d.root, 24, 84, 48, {9, 7, 3, 1}),
        barEditor(s.value_bars, {0, 0, 12, 3}),
        barEditor(s.prob_bars, {0, 3, 12, 1.5f}),
    };
    // The five knobs take inputs 2 to 6 in the order listed at input_first_mod, and Random follows
    // on 7. Reordering them here alone would tie a knob to another knob's input.
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Density", "Density Mod", d.density, m + 0, 0),
        floatParam("Jitter", "Jitter Mod", d.jitter, m + 1, 1),
        floatParam("Mutate", "Mutate Mod", d.mutate, m + 2, 2),
        floatParam("Length", "Length Mod", d.gate_len, m + 3, 3),
        floatParam("Rate", "Rate Mod", d.rate, m + 4, 4),
        toggleParam("Random", "Random Mod", d.randomize, input_random_mod, 5),
    };
    return buildFace(memory, gui_node, NodeType::Insight, 12, 8, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Insight, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::insight

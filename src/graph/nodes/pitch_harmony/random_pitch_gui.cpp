// Canvas side of Random Pitch: the 13 steps as a keyboard of switches (the last drawn
// step lit), a weight fader under each, the octave range and the force-change switch.
#include <array>

#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/pitch_faces_gui.h"
#include "graph/nodes/pitch_harmony/random_pitch.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::random_pitch {

namespace {

// Label k names the interval of k semitones, so the order must follow the step numbers.
constexpr std::string_view weight_labels[step_count] = {"1", "m2", "2", "m3", "3", "4", "T",
                                                        "5", "m6", "6", "b7", "7", "O"};

// The component array holds the 13 switches first, then the 13 faders, then the octave knob at 26
// and the force switch at 27. Column k of the face, one unit wide, belongs to step k in both
// groups.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    std::array<gui::NodeComponent, 2 * step_count + 2> components;
    for (size_t k = 0; k < step_count; ++k) {
        // Black keys sit higher, like a keyboard.
        const float y = faces::keyColour(uint32_t(k)) ? 0.0f : 0.5f;
        // current_step is the address of last_class, not a copy, so the lit key can follow later
        // draws without this set-up running again.
        components[k] = {.kind = gui::ComponentKind::step_sequencer_switch,
                         .binding = {gui::BindingTag::bool_param, &data.enabled_pitches[k]},
                         .rect = {float(k), y, 1, 1},
                         .step_index = k,
                         .current_step = &data.last_class};
        // Done before the fader is bound, so that it starts from a number within 0 to 1 even when
        // the stored weight was NaN or out of range.
        sanitiseWeight(data.pitch_probabilities[k]);
        // The lower keys end at 1.5, where the faders begin; three units more reach the face's
        // full height of 4.5.
        components[step_count + k] = {.kind = gui::ComponentKind::slider,
                                      .binding = {gui::BindingTag::float_param, &data.pitch_probabilities[k]},
                                      .label = weight_labels[k],
                                      .rect = {float(k), 1.5f, 1, 3},
                                      .config = {.vertical = true}};
    }
    // The knob and the force switch share the two units right of the 13 key columns, which makes
    // the width 15.
    components[2 * step_count] = effect_face::intKnob("Oct", data.octave_range, {13, 0, 2, 2.5f});
    components[2 * step_count + 1] = {.kind = gui::ComponentKind::toggle,
                                      .binding = {gui::BindingTag::bool_param, &data.force_change},
                                      .label = "Force",
                                      .rect = {13.25f, 2.75f, 1.45f, 1.7f}};
    return effect_face::buildFace(memory, gui_node, NodeType::RandomPitch, 15, 4.5f, components, {});
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::RandomPitch, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::random_pitch

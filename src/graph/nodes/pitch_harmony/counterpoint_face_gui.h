#pragma once
// Canvas side shared by Counterpoint and Note Counterpoint (user interface layer only:
// included from their *_gui.cpp files): the "Range" and "Var" knobs over the voicing
// selector, and the two parameters with their hidden modulation ports.
#include <array>
#include <cstdint>

#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/counterpoint.h"

namespace graph::nodes::pitch_harmony::counterpoint::face {

inline std::array<gui::NodeComponent, 3> voiceControls(ModIntParam& range, ModParam& variety, Voicing& voicing) {
    return {effect_face::intKnob("Range", range, {0.5f, 0, 2, 2.5f}),
            effect_face::knob("Var", variety, {2.5f, 0, 2, 2.5f}),
            gui::NodeComponent{.kind = gui::ComponentKind::drag_select,
                               .binding = {gui::BindingTag::u32_field, &voicing},
                               .rect = {0, 2.75f, 5, 1},
                               .config = {.options = voicing_names, .default_index = 0}}};
}

// `range_input` and `variety_input` are the node inputs of the two modulation ports.
inline std::array<effect_face::ModulatedParam, 2> voiceParams(ModIntParam& range, ModParam& variety,
                                                              uint8_t range_input, uint8_t variety_input) {
    return {effect_face::intParam("Range", "Range Mod", range, range_input, 0),
            effect_face::floatParam("Var", "Var Mod", variety, variety_input, 1)};
}

}  // namespace graph::nodes::pitch_harmony::counterpoint::face

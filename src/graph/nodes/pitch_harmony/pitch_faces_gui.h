#pragma once
// Canvas helpers of the pitch and harmony faces (user interface layer only: included
// from *_gui.cpp files). The faces themselves are built with effect_face::buildFace.
#include <cstdint>
#include <optional>

#include "cairnlib/color.h"
#include "gui/widgets/theme.h"

namespace graph::nodes::pitch_harmony::faces {

// The colour of a pitch-class switch in a column or grid: black keys (classes 1, 3, 6,
// 8 and 10 above the root) take the theme's middle colour as it is when the face is
// built; the others keep the theme's foreground.
inline std::optional<cairnlib::Color> keyColour(uint32_t pitch_class) {
    switch (pitch_class % 12) {
        case 1: case 3: case 6: case 8: case 10: return gui::theme::mg;
        default: return std::nullopt;
    }
}

}  // namespace graph::nodes::pitch_harmony::faces

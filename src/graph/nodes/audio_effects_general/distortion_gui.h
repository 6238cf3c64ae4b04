#pragma once
// Canvas side shared by the glitch, distortion and colour effects: the effect face
// builder (effect_face.h) under the name these files use. User interface layer only.
#include "graph/nodes/effect_face_gui.h"

namespace graph::nodes::audio_effects_general {

namespace distortion_gui = effect_face;

}  // namespace graph::nodes::audio_effects_general

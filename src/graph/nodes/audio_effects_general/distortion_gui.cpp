// Canvas side of the glitch, distortion and colour effects: the registration of every
// type's set-up.
#include "graph/nodes/audio_effects_general/distortion_gui.h"

#include "graph/nodes/audio_effects_general/bitcrusher.h"
#include "graph/nodes/audio_effects_general/buffer_scrambler.h"
#include "graph/nodes/audio_effects_general/buss_colors.h"
#include "graph/nodes/audio_effects_general/clipper.h"
#include "graph/nodes/audio_effects_general/density.h"
#include "graph/nodes/audio_effects_general/distortion.h"
#include "graph/nodes/audio_effects_general/iron_oxide.h"
#include "graph/nodes/audio_effects_general/ring_modulator.h"
#include "graph/nodes/audio_effects_general/sizzle.h"
#include "graph/nodes/audio_effects_general/stutter.h"
#include "graph/nodes/audio_effects_general/to_vinyl.h"
#include "graph/nodes/audio_effects_general/wavefolder.h"
#include "graph/nodes/audio_effects_general/waveshaper.h"

namespace graph::nodes::audio_effects_general {

namespace distortion {

// Goes through the same twelve effects, in the same order, as distortion::registerNodes. Nothing
// is passed along: each effect hands over its own set-up function, as density does when it gives
// setupGUI to registerNodeGUI for NodeType::Density.
void registerGUI() {
    // The prefix resolves because the effect namespaces are siblings of distortion inside
    // audio_effects_general. Without it the call would mean this function and never return.
    stutter::registerGUI();
    buffer_scrambler::registerGUI();
    waveshaper::registerGUI();
    wavefolder::registerGUI();
    clipper::registerGUI();
    sizzle::registerGUI();
    bitcrusher::registerGUI();
    ring_modulator::registerGUI();
    density::registerGUI();
    iron_oxide::registerGUI();
    to_vinyl::registerGUI();
    buss_colors::registerGUI();
}

}  // namespace distortion

}  // namespace graph::nodes::audio_effects_general

/*
 * Adds twelve effects to the node tables by handing the caller's one NodeTables reference to each
 * effect's own registerNodes in turn, keeping no state of its own.
 */
#include "graph/nodes/audio_effects_general/distortion.h"

#include "graph/nodes/audio_effects_general/bitcrusher.h"
#include "graph/nodes/audio_effects_general/buffer_scrambler.h"
#include "graph/nodes/audio_effects_general/buss_colors.h"
#include "graph/nodes/audio_effects_general/clipper.h"
#include "graph/nodes/audio_effects_general/density.h"
#include "graph/nodes/audio_effects_general/iron_oxide.h"
#include "graph/nodes/audio_effects_general/ring_modulator.h"
#include "graph/nodes/audio_effects_general/sizzle.h"
#include "graph/nodes/audio_effects_general/stutter.h"
#include "graph/nodes/audio_effects_general/to_vinyl.h"
#include "graph/nodes/audio_effects_general/wavefolder.h"
#include "graph/nodes/audio_effects_general/waveshaper.h"

namespace graph::nodes::audio_effects_general::distortion {

// A new effect in this group needs its header included above and a call here, plus the matching
// call in distortion::registerGUI, which runs through the same list.
void registerNodes(NodeTables& tables) {
    // The namespace prefix matters: a bare registerNodes(tables) would find this very function and
    // recurse without end.
    stutter::registerNodes(tables);
    buffer_scrambler::registerNodes(tables);
    waveshaper::registerNodes(tables);
    wavefolder::registerNodes(tables);
    clipper::registerNodes(tables);
    sizzle::registerNodes(tables);
    bitcrusher::registerNodes(tables);
    ring_modulator::registerNodes(tables);
    density::registerNodes(tables);
    iron_oxide::registerNodes(tables);
    to_vinyl::registerNodes(tables);
    buss_colors::registerNodes(tables);
}

}  // namespace graph::nodes::audio_effects_general::distortion

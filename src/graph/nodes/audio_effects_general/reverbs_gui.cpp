/*
 * Runs the canvas registration of both reverbs, the counterpart of registerNodes for the user
 * interface layer.
 */
#include "graph/nodes/audio_effects_general/fdn_reverb.h"
#include "graph/nodes/audio_effects_general/mverb.h"
#include "graph/nodes/audio_effects_general/reverbs.h"

namespace graph::nodes::audio_effects_general::reverbs {

void registerGUI() {
    fdn_reverb::registerGUI();
    mverb::registerGUI();
}

}  // namespace graph::nodes::audio_effects_general::reverbs

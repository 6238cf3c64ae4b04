/*
 * Registers the faces of the same seven nodes in one call, without needing the node tables.
 */
#include "graph/nodes/samplers/audio_looper.h"
#include "graph/nodes/samplers/drum_rack.h"
#include "graph/nodes/samplers/granular.h"
#include "graph/nodes/samplers/poly_sampler.h"
#include "graph/nodes/samplers/sampler.h"
#include "graph/nodes/samplers/soundfont_player.h"
#include "graph/nodes/samplers/spectral_freeze.h"
#include "graph/nodes/samplers/samplers.h"

namespace graph::nodes::samplers {

// This list is separate from the one in registerNodes, so a new node needs a line in both.
void registerGUI() {
    sampler::registerGUI();
    drum_rack::registerGUI();
    audio_looper::registerGUI();
    poly_sampler::registerGUI();
    soundfont_player::registerGUI();
    granular::registerGUI();
    spectral_freeze::registerGUI();
}

}  // namespace graph::nodes::samplers

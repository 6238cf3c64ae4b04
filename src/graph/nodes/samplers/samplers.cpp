/*
 * Gathers the registration of seven sampler nodes behind one call, handing the same tables to each
 * in turn.
 */
#include "graph/nodes/samplers/samplers.h"

#include "graph/nodes/samplers/audio_looper.h"
#include "graph/nodes/samplers/drum_rack.h"
#include "graph/nodes/samplers/granular.h"
#include "graph/nodes/samplers/poly_sampler.h"
#include "graph/nodes/samplers/sampler.h"
#include "graph/nodes/samplers/soundfont_player.h"
#include "graph/nodes/samplers/spectral_freeze.h"

namespace graph::nodes::samplers {

void registerNodes(NodeTables& tables) {
    // The namespace in front selects the node's own function; a bare registerNodes(tables) would
    // call this one again.
    sampler::registerNodes(tables);
    drum_rack::registerNodes(tables);
    audio_looper::registerNodes(tables);
    poly_sampler::registerNodes(tables);
    soundfont_player::registerNodes(tables);
    granular::registerNodes(tables);
    spectral_freeze::registerNodes(tables);
}

}  // namespace graph::nodes::samplers

/*
 * Passes the node tables to each of the two reverb registrations, so a caller adds both with one
 * call.
 */
#include "graph/nodes/audio_effects_general/reverbs.h"

#include "graph/nodes/audio_effects_general/fdn_reverb.h"
#include "graph/nodes/audio_effects_general/mverb.h"

namespace graph::nodes::audio_effects_general::reverbs {

void registerNodes(NodeTables& tables) {
    fdn_reverb::registerNodes(tables);
    mverb::registerNodes(tables);
}

}  // namespace graph::nodes::audio_effects_general::reverbs

/*
 * Passes one node table to the registration function of each of seven envelope types, so that a
 * caller makes a single call; the LFO in this directory has its own registerNodes, which is not
 * called here.
 */
#include "graph/nodes/envelopes/envelopes.h"

#include "graph/nodes/envelopes/ad.h"
#include "graph/nodes/envelopes/ad2.h"
#include "graph/nodes/envelopes/adsr.h"
#include "graph/nodes/envelopes/adsr2.h"
#include "graph/nodes/envelopes/ar.h"
#include "graph/nodes/envelopes/vca_adsr.h"
#include "graph/nodes/envelopes/vca_adsr_poly.h"

namespace graph::nodes::envelopes {

void registerNodes(NodeTables& tables) {
    adsr::registerNodes(tables);
    ad::registerNodes(tables);
    adsr2::registerNodes(tables);
    ad2::registerNodes(tables);
    ar::registerNodes(tables);
    vca_adsr::registerNodes(tables);
    vca_adsr_poly::registerNodes(tables);
}

}  // namespace graph::nodes::envelopes

// Canvas side of the envelope generators: registration of every type's set-up.
#include "graph/nodes/envelopes/ad.h"
#include "graph/nodes/envelopes/ad2.h"
#include "graph/nodes/envelopes/adsr.h"
#include "graph/nodes/envelopes/adsr2.h"
#include "graph/nodes/envelopes/ar.h"
#include "graph/nodes/envelopes/envelopes.h"
#include "graph/nodes/envelopes/vca_adsr.h"
#include "graph/nodes/envelopes/vca_adsr_poly.h"

namespace graph::nodes::envelopes {

void registerGUI() {
    adsr::registerGUI();
    ad::registerGUI();
    adsr2::registerGUI();
    ad2::registerGUI();
    ar::registerGUI();
    vca_adsr::registerGUI();
    vca_adsr_poly::registerGUI();
}

}  // namespace graph::nodes::envelopes

/*
 * Registers the processing side of the whole node family by handing one NodeTables to the
 * registerNodes of each node's namespace in turn. It keeps no state of its own.
 */
#include "graph/nodes/lowercase/lowercase_nodes.h"

#include "graph/nodes/lowercase/birdy.h"
#include "graph/nodes/lowercase/compander.h"
#include "graph/nodes/lowercase/corpora.h"
#include "graph/nodes/lowercase/cricket_field.h"
#include "graph/nodes/lowercase/cybernet.h"
#include "graph/nodes/lowercase/forms_of_paper.h"
#include "graph/nodes/lowercase/harmonic_shimmer.h"
#include "graph/nodes/lowercase/herbario_bells.h"
#include "graph/nodes/lowercase/insight.h"
#include "graph/nodes/lowercase/low_pass_gate.h"
#include "graph/nodes/lowercase/noise_designer.h"
#include "graph/nodes/lowercase/organic_delay.h"
#include "graph/nodes/lowercase/phase_garden.h"
#include "graph/nodes/lowercase/phase_lfo.h"
#include "graph/nodes/lowercase/rainy_day.h"
#include "graph/nodes/lowercase/sampler_reservoir.h"
#include "graph/nodes/lowercase/resonant_objects.h"
#include "graph/nodes/lowercase/schall.h"
#include "graph/nodes/lowercase/sleep_pad.h"
#include "graph/nodes/lowercase/tape_nagra.h"
#include "graph/nodes/lowercase/tape_rewind.h"
#include "graph/nodes/lowercase/tavrin.h"
#include "graph/nodes/lowercase/tectonic.h"
#include "graph/nodes/lowercase/vinyl_surface.h"
#include "graph/nodes/lowercase/whisper.h"

namespace graph::nodes::lowercase {

// The calls need their namespace in front: a bare registerNodes(tables) in here would be this
// function calling itself. Low Pass Gate, Noise Designer and Organic Delay each add their
// definition and init under their NodeType, then the field list for their saved data. A new node
// needs its header above and a call here, and its face needs a matching call in registerGUI, which
// lists the same namespaces in the same order.
void registerNodes(NodeTables& tables) {
    harmonic_shimmer::registerNodes(tables);
    tectonic::registerNodes(tables);
    sleep_pad::registerNodes(tables);
    resonant_objects::registerNodes(tables);
    herbario_bells::registerNodes(tables);
    forms_of_paper::registerNodes(tables);
    low_pass_gate::registerNodes(tables);
    phase_lfo::registerNodes(tables);
    compander::registerNodes(tables);
    organic_delay::registerNodes(tables);
    tape_nagra::registerNodes(tables);
    cybernet::registerNodes(tables);
    tape_rewind::registerNodes(tables);
    phase_garden::registerNodes(tables);
    schall::registerNodes(tables);
    vinyl_surface::registerNodes(tables);
    noise_designer::registerNodes(tables);
    birdy::registerNodes(tables);
    rainy_day::registerNodes(tables);
    tavrin::registerNodes(tables);
    whisper::registerNodes(tables);
    cricket_field::registerNodes(tables);
    insight::registerNodes(tables);
    sampler_reservoir::registerNodes(tables);
    corpora::registerNodes(tables);
}

}  // namespace graph::nodes::lowercase

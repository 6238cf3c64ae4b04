/*
 * Registers the canvas side of the node family by calling the registerGUI of each node's namespace
 * in turn, separately from the processing side.
 */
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
#include "graph/nodes/lowercase/lowercase_nodes.h"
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

// Takes no tables, unlike registerNodes: the Low Pass Gate and the Noise Designer, for instance,
// hand their setupGUI to registerNodeGUI under their NodeType. That type is what ties a face to
// its processor, so both must use the same one. As in registerNodes, the namespace in front of
// each call keeps this function from calling itself. The list has to be kept level with the one
// there when a node is added or removed.
void registerGUI() {
    harmonic_shimmer::registerGUI();
    tectonic::registerGUI();
    sleep_pad::registerGUI();
    resonant_objects::registerGUI();
    herbario_bells::registerGUI();
    forms_of_paper::registerGUI();
    low_pass_gate::registerGUI();
    phase_lfo::registerGUI();
    compander::registerGUI();
    organic_delay::registerGUI();
    tape_nagra::registerGUI();
    cybernet::registerGUI();
    tape_rewind::registerGUI();
    phase_garden::registerGUI();
    schall::registerGUI();
    vinyl_surface::registerGUI();
    noise_designer::registerGUI();
    birdy::registerGUI();
    rainy_day::registerGUI();
    tavrin::registerGUI();
    whisper::registerGUI();
    cricket_field::registerGUI();
    insight::registerGUI();
    sampler_reservoir::registerGUI();
    corpora::registerGUI();
}

}  // namespace graph::nodes::lowercase

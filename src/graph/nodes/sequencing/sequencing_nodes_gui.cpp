/*
 * Registers the user interface side of the same six sequencing modules, with no tables passed in;
 * a further module needs its own call here to get its face.
 */
#include "graph/nodes/sequencing/euclidean.h"
#include "graph/nodes/sequencing/orca.h"
#include "graph/nodes/sequencing/piano_roll.h"
#include "graph/nodes/sequencing/rhythm_mutator.h"
#include "graph/nodes/sequencing/sequencer.h"
#include "graph/nodes/sequencing/step_sequencer.h"
#include "graph/nodes/sequencing/sequencing_nodes.h"

namespace graph::nodes::sequencing {

void registerGUI() {
    euclidean::registerGUI();
    rhythm_mutator::registerGUI();
    step_sequencer::registerGUI();
    sequencer::registerGUI();
    orca::registerGUI();
    piano_roll::registerGUI();
}

}  // namespace graph::nodes::sequencing

/*
 * Hands the caller's node tables to the registerNodes of six sequencing modules in turn; a further
 * module joins the family by adding its include and its call here.
 */
#include "graph/nodes/sequencing/sequencing_nodes.h"

#include "graph/nodes/sequencing/euclidean.h"
#include "graph/nodes/sequencing/orca.h"
#include "graph/nodes/sequencing/piano_roll.h"
#include "graph/nodes/sequencing/rhythm_mutator.h"
#include "graph/nodes/sequencing/sequencer.h"
#include "graph/nodes/sequencing/step_sequencer.h"

namespace graph::nodes::sequencing {

void registerNodes(NodeTables& tables) {
    euclidean::registerNodes(tables);
    rhythm_mutator::registerNodes(tables);
    step_sequencer::registerNodes(tables);
    sequencer::registerNodes(tables);
    orca::registerNodes(tables);
    piano_roll::registerNodes(tables);
}

}  // namespace graph::nodes::sequencing

/*
 * Hands one NodeTables to each random node module in turn, so the program's node list needs a
 * single call for them. A module added to the family needs its own call here and one in
 * registerGUI.
 */
#include "graph/nodes/random/random_nodes.h"

#include "graph/nodes/random/discrete_random.h"
#include "graph/nodes/random/noise.h"
#include "graph/nodes/random/perlin_noise.h"
#include "graph/nodes/random/rand_int.h"
#include "graph/nodes/random/rand_int_seq.h"
#include "graph/nodes/random/random_clock.h"
#include "graph/nodes/random/random_trigger.h"

namespace graph::nodes::random {

void registerNodes(NodeTables& tables) {
    rand_int::registerNodes(tables);
    rand_int_seq::registerNodes(tables);
    discrete_random::registerNodes(tables);
    noise::registerNodes(tables);
    perlin_noise::registerNodes(tables);
    random_trigger::registerNodes(tables);
    random_clock::registerNodes(tables);
}

}  // namespace graph::nodes::random

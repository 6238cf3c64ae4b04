/*
 * Attaches the canvas side of each random node by calling its module's registerGUI, in the order
 * registerNodes uses for the tables. A module left out here gets no canvas setup from this call.
 */
#include "graph/nodes/random/discrete_random.h"
#include "graph/nodes/random/noise.h"
#include "graph/nodes/random/perlin_noise.h"
#include "graph/nodes/random/rand_int.h"
#include "graph/nodes/random/rand_int_seq.h"
#include "graph/nodes/random/random_clock.h"
#include "graph/nodes/random/random_nodes.h"
#include "graph/nodes/random/random_trigger.h"

namespace graph::nodes::random {

void registerGUI() {
    rand_int::registerGUI();
    rand_int_seq::registerGUI();
    discrete_random::registerGUI();
    noise::registerGUI();
    perlin_noise::registerGUI();
    random_trigger::registerGUI();
    random_clock::registerGUI();
}

}  // namespace graph::nodes::random

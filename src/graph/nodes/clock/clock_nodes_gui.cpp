/*
 * Registers the canvas faces of the clock family through each type's own registerGUI. A type added
 * to registerNodes needs its call here too.
 */
#include "graph/nodes/clock/clock.h"
#include "graph/nodes/clock/clock_divider.h"
#include "graph/nodes/clock/clock_multiplier.h"
#include "graph/nodes/clock/clock_nodes.h"
#include "graph/nodes/clock/clock_quantize.h"
#include "graph/nodes/clock/counter.h"

namespace graph::nodes::clock {

void registerGUI() {
    clock::registerGUI();
    clock_divider::registerGUI();
    clock_multiplier::registerGUI();
    clock_quantize::registerGUI();
    counter::registerGUI();
}

}  // namespace graph::nodes::clock

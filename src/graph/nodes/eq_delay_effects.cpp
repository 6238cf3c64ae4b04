#include "graph/nodes/eq_delay_effects.h"

#include "graph/nodes/eq/eq3.h"
#include "graph/nodes/eq/eq8.h"
#include "graph/nodes/filters/allpass_filter.h"
#include "graph/nodes/filters/comb_filter.h"
#include "graph/nodes/filters/crossover.h"

namespace graph::nodes::eq_delay_effects {

void registerNodes(NodeTables& tables) {
    filters::comb_filter::registerNodes(tables);
    filters::allpass_filter::registerNodes(tables);
    filters::crossover::registerNodes(tables);
    eq::eq3::registerNodes(tables);
    eq::eq8::registerNodes(tables);
}

}  // namespace graph::nodes::eq_delay_effects

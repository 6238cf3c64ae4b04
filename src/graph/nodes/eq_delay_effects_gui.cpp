// Canvas side of the comb, allpass and crossover filters, the equalisers, the delays,
// the stereo widener, the chorus and the flanger: registration of every type's set-up.
#include "graph/nodes/eq/eq3.h"
#include "graph/nodes/eq/eq8.h"
#include "graph/nodes/eq_delay_effects.h"
#include "graph/nodes/filters/allpass_filter.h"
#include "graph/nodes/filters/comb_filter.h"
#include "graph/nodes/filters/crossover.h"

namespace graph::nodes::eq_delay_effects {

void registerGUI() {
    filters::comb_filter::registerGUI();
    filters::allpass_filter::registerGUI();
    filters::crossover::registerGUI();
    eq::eq3::registerGUI();
    eq::eq8::registerGUI();
}

}  // namespace graph::nodes::eq_delay_effects

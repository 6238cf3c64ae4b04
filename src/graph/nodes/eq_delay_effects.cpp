/*
 * Registers this group of filter, equaliser, delay and modulation effects by passing one
 * NodeTables to each type's own registerNodes.
 */
#include "graph/nodes/eq_delay_effects.h"

#include "graph/nodes/audio_effects_general/chorus.h"
#include "graph/nodes/audio_effects_general/delay.h"
#include "graph/nodes/audio_effects_general/delay_synced.h"
#include "graph/nodes/audio_effects_general/flanger.h"
#include "graph/nodes/audio_effects_general/stereo_widener.h"
#include "graph/nodes/eq/eq3.h"
#include "graph/nodes/eq/eq8.h"
#include "graph/nodes/filters/allpass_filter.h"
#include "graph/nodes/filters/comb_filter.h"
#include "graph/nodes/filters/crossover.h"

namespace graph::nodes::eq_delay_effects {

// A type added to the group needs its call here to enter the tables, and another in registerGUI
// for its canvas set-up. The two are kept apart so that this function needs nothing from the user
// interface layer.
void registerNodes(NodeTables& tables) {
    filters::comb_filter::registerNodes(tables);
    filters::allpass_filter::registerNodes(tables);
    filters::crossover::registerNodes(tables);
    eq::eq3::registerNodes(tables);
    eq::eq8::registerNodes(tables);
    audio_effects_general::delay::registerNodes(tables);
    audio_effects_general::delay_synced::registerNodes(tables);
    audio_effects_general::stereo_widener::registerNodes(tables);
    audio_effects_general::chorus::registerNodes(tables);
    audio_effects_general::flanger::registerNodes(tables);
}

}  // namespace graph::nodes::eq_delay_effects

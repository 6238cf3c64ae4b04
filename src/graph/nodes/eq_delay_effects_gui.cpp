// Canvas side of the comb, allpass and crossover filters, the equalisers, the delays,
// the stereo widener, the chorus and the flanger: registration of every type's set-up.
#include "graph/nodes/audio_effects_general/chorus.h"
#include "graph/nodes/audio_effects_general/delay.h"
#include "graph/nodes/audio_effects_general/delay_synced.h"
#include "graph/nodes/audio_effects_general/flanger.h"
#include "graph/nodes/audio_effects_general/stereo_widener.h"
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
    audio_effects_general::delay::registerGUI();
    audio_effects_general::delay_synced::registerGUI();
    audio_effects_general::stereo_widener::registerGUI();
    audio_effects_general::chorus::registerGUI();
    audio_effects_general::flanger::registerGUI();
}

}  // namespace graph::nodes::eq_delay_effects

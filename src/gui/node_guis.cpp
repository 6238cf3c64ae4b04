/*
 * Gathers the GUI registration of the node modules in one function, so that a caller needs a
 * single call instead of the header of each module.
 */
#include "gui/node_guis.h"

#include "graph/nodes/audio/audio_io.h"
#include "graph/nodes/mixers/bus_nodes.h"

#include "graph/nodes/converters/converters.h"
#include "graph/nodes/portal/portal_nodes.h"
#include "graph/nodes/audio/stereo_utils.h"
#include "graph/nodes/audio_effects_general/gain.h"
#include "graph/nodes/audio_effects_general/panner.h"
#include "graph/nodes/filters/bandpass_filter.h"
#include "graph/nodes/filters/highpass_filter.h"
#include "graph/nodes/filters/lowpass.h"
#include "graph/nodes/mixers/mixer.h"
#include "graph/nodes/oscillators/karplus_string.h"
#include "graph/nodes/oscillators/multi_waveform_osc.h"
#include "graph/nodes/special/feedback.h"

namespace gui {

// The calls run in the order listed, and each one reaches the registerGUI of one namespace.
// Nothing is discovered by itself: a module with a registerGUI of its own needs its header
// included above and its call added here, or this function does not register it.
void registerAllNodeGUIs() {
    graph::nodes::audio::registerGUI();
    graph::nodes::mixers::bus_nodes::registerGUI();
    graph::nodes::special::feedback::registerGUI();
    graph::nodes::portal::registerGUI();
    graph::nodes::audio_effects_general::gain::registerGUI();
    graph::nodes::audio_effects_general::panner::registerGUI();
    graph::nodes::mixers::mixer::registerGUI();
    graph::nodes::audio::stereo_utils::registerGUI();
    graph::nodes::oscillators::multi_waveform_osc::registerGUI();
    graph::nodes::oscillators::karplus_string::registerGUI();
    graph::nodes::converters::registerGUI();
    graph::nodes::filters::lowpass::registerGUI();
    graph::nodes::filters::highpass_filter::registerGUI();
    graph::nodes::filters::bandpass_filter::registerGUI();
}

}  // namespace gui

#include "gui/nodes/node_guis.h"

#include "graph/nodes/audio/audio_io.h"
#include "graph/nodes/plugin/clap_node.h"
#include "graph/nodes/plugin/plugin_node.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "graph/nodes/mixers/bus_nodes.h"

#include "graph/nodes/converters/converters.h"
#include "graph/nodes/lists/lists.h"
#include "graph/nodes/lowercase/lowercase_nodes.h"
#include "graph/nodes/logic/logic_nodes.h"
#include "graph/nodes/math/math_nodes.h"
#include "graph/nodes/control/attenuverter.h"
#include "graph/nodes/control/detune.h"
#include "graph/nodes/portal/portal_nodes.h"
#include "graph/nodes/audio/stereo_utils.h"
#include "graph/nodes/audio_effects_general/distortion.h"
#include "graph/nodes/audio_effects_general/gain.h"
#include "graph/nodes/audio_effects_general/panner.h"
#include "graph/nodes/audio_effects_general/reverbs.h"
#include "graph/nodes/compression/compression.h"
#include "graph/nodes/filters/bandpass_filter.h"
#include "graph/nodes/filters/highpass_filter.h"
#include "graph/nodes/filters/lowpass.h"
#include "graph/nodes/envelopes/lfo.h"
#include "graph/nodes/mixers/drift_mixer.h"
#include "graph/nodes/display/display_nodes.h"
#include "graph/nodes/testing/showcase_nodes.h"
#include "graph/nodes/display/text_note.h"
#include "graph/nodes/envelopes/envelopes.h"
#include "graph/nodes/eq_delay_effects.h"
#include "graph/nodes/control/control_nodes.h"
#include "graph/nodes/notes/note_nodes.h"
#include "graph/nodes/pitch_harmony/pitch_harmony.h"
#include "graph/nodes/random/random_nodes.h"
#include "graph/nodes/user_controls/user_controls.h"
#include "graph/nodes/mixers/mixer.h"
#include "graph/nodes/oscillators/additive_oscillator.h"
#include "graph/nodes/oscillators/electric_piano.h"
#include "graph/nodes/oscillators/fm_oscillator.h"
#include "graph/nodes/oscillators/cs80.h"
#include "graph/nodes/oscillators/fm_synth.h"
#include "graph/nodes/oscillators/karplus_string.h"
#include "graph/nodes/oscillators/modal_designer.h"
#include "graph/nodes/oscillators/modal_synth.h"
#include "graph/nodes/oscillators/multi_waveform_osc.h"
#include "graph/nodes/oscillators/poly_synth.h"
#include "graph/nodes/oscillators/sync_oscillator.h"
#include "graph/nodes/oscillators/wavetable_morph_osc.h"
#include "graph/nodes/oscillators/wavetable_oscillator.h"
#include "graph/nodes/samplers/samplers.h"
#include "graph/nodes/special/feedback.h"
#include "graph/nodes/subpatch/subpatch_nodes.h"
#include "graph/nodes/utilities/delay_line.h"
#include "graph/nodes/utilities/mute.h"
#include "graph/nodes/utilities/rectifier.h"
#include "graph/nodes/utilities/2into1_ab_switch.h"
#include "graph/nodes/utilities/1into2_ab_switch.h"
#include "graph/nodes/utilities/2into1_gate.h"
#include "graph/nodes/utilities/1into2_gate.h"
#include "graph/nodes/clock/clock_nodes.h"
#include "graph/nodes/global_context/global_context_nodes.h"
#include "graph/nodes/gate/gate_nodes.h"
#include "graph/nodes/sequencing/sequencing_nodes.h"
#include "graph/nodes/timeline/track_nodes.h"
#include "graph/nodes/simulations/simulations.h"

namespace gui {

void registerAllNodeGUIs() {
    graph::nodes::audio::registerGUI();
    graph::nodes::mixers::bus_nodes::registerGUI();
    graph::nodes::special::feedback::registerGUI();
    graph::nodes::subpatch::registerGUI();
    graph::nodes::plugin_node::registerGUI();
    graph::nodes::clap_node::registerGUI();
    graph::nodes::vst3_node::registerGUI();
    graph::nodes::portal::registerGUI();
    graph::nodes::audio_effects_general::gain::registerGUI();
    graph::nodes::audio_effects_general::panner::registerGUI();
    graph::nodes::mixers::mixer::registerGUI();
    graph::nodes::mixers::drift_mixer::registerGUI();
    graph::nodes::audio::stereo_utils::registerGUI();
    graph::nodes::oscillators::multi_waveform_osc::registerGUI();
    graph::nodes::oscillators::karplus_string::registerGUI();
    graph::nodes::converters::registerGUI();
    graph::nodes::lists::registerGUI();
    graph::nodes::logic::registerGUI();
    graph::nodes::math::registerGUI();
    graph::nodes::control::attenuverter::registerGUI();
    graph::nodes::control::detune::registerGUI();
    graph::nodes::filters::lowpass::registerGUI();
    graph::nodes::filters::highpass_filter::registerGUI();
    graph::nodes::filters::bandpass_filter::registerGUI();
    graph::nodes::envelopes::lfo::registerGUI();
    graph::nodes::utilities::delay_line::registerGUI();
    graph::nodes::utilities::mute::registerGUI();
    graph::nodes::utilities::rectifier::registerGUI();
    graph::nodes::utilities::two_into_one_ab_switch::registerGUI();
    graph::nodes::utilities::one_into_two_ab_switch::registerGUI();
    graph::nodes::utilities::two_into_one_gate::registerGUI();
    graph::nodes::utilities::one_into_two_gate::registerGUI();
    graph::nodes::oscillators::fm_oscillator::registerGUI();
    graph::nodes::oscillators::additive_oscillator::registerGUI();
    graph::nodes::oscillators::wavetable_oscillator::registerGUI();
    graph::nodes::oscillators::wavetable_morph_osc::registerGUI();
    graph::nodes::oscillators::sync_oscillator::registerGUI();
    graph::nodes::oscillators::poly_synth::registerGUI();
    graph::nodes::oscillators::fm_synth::registerGUI();
    graph::nodes::oscillators::cs80::registerGUI();
    graph::nodes::oscillators::modal_synth::registerGUI();
    graph::nodes::oscillators::electric_piano::registerGUI();
    graph::nodes::oscillators::modal_designer::registerGUI();
    graph::nodes::envelopes::registerGUI();
    graph::nodes::eq_delay_effects::registerGUI();
    graph::nodes::audio_effects_general::distortion::registerGUI();
    graph::nodes::clock::registerGUI();
    graph::nodes::global_context::registerGUI();
    graph::nodes::gate::registerGUI();
    graph::nodes::sequencing::registerGUI();
    graph::nodes::compression::registerGUI();
    graph::nodes::audio_effects_general::reverbs::registerGUI();
    graph::nodes::user_controls::registerGUI();
    graph::nodes::random::registerGUI();
    graph::nodes::control::registerGUI();
    graph::nodes::notes::registerGUI();
    graph::nodes::pitch_harmony::registerGUI();
    graph::nodes::simulations::registerGUI();
    graph::nodes::display::registerGUI();
    graph::nodes::testing::registerGUI();
    graph::nodes::display::text_note::registerGUI();
    graph::nodes::lowercase::registerGUI();
    graph::nodes::samplers::registerGUI();
    graph::nodes::timeline::registerGUI();
}

}  // namespace gui

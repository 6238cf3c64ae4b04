// The one list of node families. Each family registers its own rows.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio/audio_io.h"
#include "graph/nodes/audio/stereo_utils.h"
#include "graph/nodes/audio_effects_general/distortion.h"
#include "graph/nodes/audio_effects_general/gain.h"
#include "graph/nodes/audio_effects_general/panner.h"
#include "graph/nodes/audio_effects_general/reverbs.h"
#include "graph/nodes/compression/compression.h"
#include "graph/nodes/converters/converters.h"
#include "graph/nodes/filters/bandpass_filter.h"
#include "graph/nodes/filters/bandreject_filter.h"
#include "graph/nodes/filters/highpass_filter.h"
#include "graph/nodes/filters/lowpass.h"
#include "graph/nodes/envelopes/lfo.h"
#include "graph/nodes/envelopes/envelopes.h"
#include "graph/nodes/eq_delay_effects.h"
#include "graph/nodes/lists/lists.h"
#include "graph/nodes/lowercase/lowercase_nodes.h"
#include "graph/nodes/logic/logic_nodes.h"
#include "graph/nodes/math/math_nodes.h"
#include "graph/nodes/control/attenuverter.h"
#include "graph/nodes/control/detune.h"
#include "graph/nodes/control/control_nodes.h"
#include "graph/nodes/notes/note_nodes.h"
#include "graph/nodes/pitch_harmony/pitch_harmony.h"
#include "graph/nodes/random/random_nodes.h"
#include "graph/nodes/user_controls/user_controls.h"
#include "graph/nodes/lists/count.h"
#include "graph/nodes/lists/distribute.h"
#include "graph/nodes/lists/pack4.h"
#include "graph/nodes/lists/select.h"
#include "graph/nodes/portal/portal_nodes.h"
#include "graph/nodes/mixers/bus_nodes.h"
#include "graph/nodes/mixers/drift_mixer.h"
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
#include "graph/nodes/plugin/clap_node.h"
#include "graph/nodes/plugin/plugin_node.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "graph/nodes/special/empty.h"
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
#include "graph/nodes/display/display_nodes.h"
#include "graph/nodes/display/text_note.h"
#include "graph/nodes/testing/showcase_nodes.h"

namespace graph {

// Passes one tables object through the node families in turn. The random modules and Audio Looper
// add their rows under a NodeType they name themselves, so their type numbers come from that enum
// and not from the position of a call here. No result is read back, so this function reports no
// failure to its caller. The canvas side is not attached here: registerGUI functions do that
// separately.
void registerAllNodeTypes(NodeTables& tables) {
    // The empty node has a free function in namespace graph, not a registerNodes in a module
    // namespace, hence the different form of this call.
    registerEmptyNode(tables);
    nodes::audio::registerNodes(tables);
    // The bus nodes, the mixer and the drift mixer have a call each, spread over this list; no
    // single call here stands for the whole mixers namespace.
    nodes::mixers::bus_nodes::registerNodes(tables);
    nodes::special::feedback::registerNodes(tables);
    nodes::subpatch::registerNodes(tables);
    // These three modules share the plugin folder, but their namespaces sit directly under nodes,
    // so a search for nodes::plugin:: finds none of the calls.
    nodes::plugin_node::registerNodes(tables);
    nodes::clap_node::registerNodes(tables);
    nodes::vst3_node::registerNodes(tables);
    nodes::portal::registerNodes(tables);
    nodes::lists::registerNodes(tables);
    nodes::logic::registerNodes(tables);
    nodes::math::registerNodes(tables);
    // attenuverter and detune are nested in the control namespace and have their own
    // registerNodes. The call to nodes::control::registerNodes further down is a different
    // function, and one does not replace the other in this list.
    nodes::control::attenuverter::registerNodes(tables);
    nodes::control::detune::registerNodes(tables);
    nodes::audio_effects_general::gain::registerNodes(tables);
    nodes::audio_effects_general::panner::registerNodes(tables);
    nodes::mixers::mixer::registerNodes(tables);
    nodes::mixers::drift_mixer::registerNodes(tables);
    nodes::audio::stereo_utils::registerNodes(tables);
    // The oscillators are listed module by module in two runs: two here and eleven more after the
    // utilities. Look through both before adding one, so that it is not registered twice.
    nodes::oscillators::multi_waveform_osc::registerNodes(tables);
    nodes::oscillators::karplus_string::registerNodes(tables);
    nodes::converters::registerNodes(tables);
    // Each filter type has a call of its own, so a filter in a new module needs a new line here as
    // well as its include.
    nodes::filters::lowpass::registerNodes(tables);
    nodes::filters::highpass_filter::registerNodes(tables);
    nodes::filters::bandpass_filter::registerNodes(tables);
    nodes::filters::bandreject_filter::registerNodes(tables);
    // The LFO is called by its own nested namespace, apart from nodes::envelopes::registerNodes
    // below, although both belong to the envelopes folder.
    nodes::envelopes::lfo::registerNodes(tables);
    nodes::utilities::delay_line::registerNodes(tables);
    nodes::utilities::mute::registerNodes(tables);
    nodes::utilities::rectifier::registerNodes(tables);
    // A C++ name cannot start with a digit, so the headers 2into1_ab_switch.h, 1into2_ab_switch.h,
    // 2into1_gate.h and 1into2_gate.h declare namespaces with the numbers spelled out.
    nodes::utilities::two_into_one_ab_switch::registerNodes(tables);
    nodes::utilities::one_into_two_ab_switch::registerNodes(tables);
    nodes::utilities::two_into_one_gate::registerNodes(tables);
    nodes::utilities::one_into_two_gate::registerNodes(tables);
    nodes::oscillators::fm_oscillator::registerNodes(tables);
    nodes::oscillators::additive_oscillator::registerNodes(tables);
    nodes::oscillators::wavetable_oscillator::registerNodes(tables);
    nodes::oscillators::wavetable_morph_osc::registerNodes(tables);
    nodes::oscillators::sync_oscillator::registerNodes(tables);
    nodes::oscillators::poly_synth::registerNodes(tables);
    nodes::oscillators::fm_synth::registerNodes(tables);
    nodes::oscillators::cs80::registerNodes(tables);
    nodes::oscillators::modal_synth::registerNodes(tables);
    nodes::oscillators::electric_piano::registerNodes(tables);
    nodes::oscillators::modal_designer::registerNodes(tables);
    nodes::envelopes::registerNodes(tables);
    nodes::eq_delay_effects::registerNodes(tables);
    // The general audio effects come in three places: gain and panner together above, distortion
    // here and the reverbs after compression.
    nodes::audio_effects_general::distortion::registerNodes(tables);
    nodes::clock::registerNodes(tables);
    nodes::global_context::registerNodes(tables);
    nodes::gate::registerNodes(tables);
    nodes::sequencing::registerNodes(tables);
    nodes::compression::registerNodes(tables);
    nodes::audio_effects_general::reverbs::registerNodes(tables);
    nodes::user_controls::registerNodes(tables);
    // One call covers seven modules here: random_nodes.cpp passes the tables on to each of them. A
    // new random node is therefore added there, and this list stays as it is.
    nodes::random::registerNodes(tables);
    nodes::control::registerNodes(tables);
    nodes::notes::registerNodes(tables);
    nodes::pitch_harmony::registerNodes(tables);
    nodes::simulations::registerNodes(tables);
    nodes::display::registerNodes(tables);
    nodes::testing::registerNodes(tables);
    // The text note has its own call beside nodes::display::registerNodes, just as the LFO has
    // beside the envelopes.
    nodes::display::text_note::registerNodes(tables);
    nodes::lowercase::registerNodes(tables);
    nodes::samplers::registerNodes(tables);
    // A further family needs both its include above and a call in this function. With the include
    // alone the program still compiles, but nothing in this list adds the family's rows to the
    // tables.
    nodes::timeline::registerNodes(tables);
}

}  // namespace graph

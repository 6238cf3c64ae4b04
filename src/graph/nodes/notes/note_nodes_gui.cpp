// Faces of the note tools, and the keyboard view the keyboard nodes read. The note
// packs and converters show their ports only.
#include "cairnlib/input.h"
#include "graph/core/keyboard_state.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/event/key_trigger.h"
#include "graph/nodes/event/typing_keyboard.h"
#include "graph/nodes/midi/midi_cc.h"
#include "graph/nodes/midi/midi_in.h"
#include "graph/nodes/notes/arpeggiator.h"
#include "graph/nodes/notes/arpeggiator_pp.h"
#include "graph/nodes/notes/mono_voice.h"
#include "graph/nodes/notes/note_filters.h"
#include "graph/nodes/notes/note_looper.h"
#include "graph/nodes/notes/note_nodes.h"
#include "graph/nodes/notes/poly_voice.h"
#include "graph/nodes/osc/osc_in.h"
#include "graph/nodes/pitch_harmony/markov_chain.h"
#include "graph/nodes/plain_face.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::notes {

namespace {

// The setup callback is not told which node type it is called for, so the type is a template
// argument and each instantiation is a callback of its own. The node parameter is unnamed because
// a plain face binds nothing in the node's state.
template <NodeType type>
Status plainFace(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, type);
}

}  // namespace

// Modules with a face of their own register it themselves. The six types that show only ports are
// registered here directly, each with its own instantiation of plainFace.
void registerGUI() {
    midi::midi_in::registerGUI();
    midi::midi_cc::registerGUI();
    osc::osc_in::registerGUI();
    mono_voice::registerGUI();
    poly_voice::registerGUI();
    event::typing_keyboard::registerGUI();
    event::key_trigger::registerGUI();
    note_filters::registerGUI();
    arpeggiator::registerGUI();
    arpeggiator_pp::registerGUI();
    note_looper::registerGUI();
    pitch_harmony::markov_chain::registerGUI();
    // The type appears twice and must be the same in both places: the first says which node gets
    // the face, the second which definition the face is built from. These faces have no refresh
    // callback, hence the null.
    registerNodeGUI(NodeType::NoteMaker, plainFace<NodeType::NoteMaker>, nullptr);
    registerNodeGUI(NodeType::PolyNoteMaker, plainFace<NodeType::PolyNoteMaker>, nullptr);
    registerNodeGUI(NodeType::NotesToPitches, plainFace<NodeType::NotesToPitches>, nullptr);
    registerNodeGUI(NodeType::NotesToGates, plainFace<NodeType::NotesToGates>, nullptr);
    registerNodeGUI(NodeType::PitchesToNotes, plainFace<NodeType::PitchesToNotes>, nullptr);
    registerNodeGUI(NodeType::DrumRackGatePack, plainFace<NodeType::DrumRackGatePack>, nullptr);
    // The keyboard nodes read the frame's snapshot through the engine's keyboard view.
    cairnlib::input::InputState& input = cairnlib::input::g_input;
    // The view gets pointers into the arrays of g_input, which must stay in place while the view
    // is used. That is why input is a reference: a local copy would end with this function.
    keyboard_state::setView({input.keys.data(), input.keys_consumed.data()});
}

}  // namespace graph::nodes::notes

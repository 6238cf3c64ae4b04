/*
 * Fills one NodeTables with the definitions of the note nodes and of the MIDI, OSC, keyboard and
 * Markov chain nodes that go with them, by passing it to each module's own registerNodes in turn.
 */
#include "graph/nodes/notes/note_nodes.h"

#include "graph/nodes/event/key_trigger.h"
#include "graph/nodes/event/typing_keyboard.h"
#include "graph/nodes/midi/midi_cc.h"
#include "graph/nodes/midi/midi_in.h"
#include "graph/nodes/notes/arpeggiator.h"
#include "graph/nodes/notes/arpeggiator_pp.h"
#include "graph/nodes/notes/mono_voice.h"
#include "graph/nodes/notes/note_conversions.h"
#include "graph/nodes/notes/note_filters.h"
#include "graph/nodes/notes/note_looper.h"
#include "graph/nodes/notes/note_maker.h"
#include "graph/nodes/notes/poly_voice.h"
#include "graph/nodes/osc/osc_in.h"
#include "graph/nodes/pitch_harmony/markov_chain.h"

namespace graph::nodes::notes {

void registerNodes(NodeTables& tables) {
    midi::midi_in::registerNodes(tables);
    midi::midi_cc::registerNodes(tables);
    osc::osc_in::registerNodes(tables);
    mono_voice::registerNodes(tables);
    poly_voice::registerNodes(tables);
    // One call can add several types: this one adds both NoteMaker and PolyNoteMaker. The faces
    // are registered apart from this, in registerGUI, so a new type needs an entry on both sides.
    note_maker::registerNodes(tables);
    note_conversions::registerNodes(tables);
    event::typing_keyboard::registerNodes(tables);
    event::key_trigger::registerNodes(tables);
    note_filters::registerNodes(tables);
    arpeggiator::registerNodes(tables);
    arpeggiator_pp::registerNodes(tables);
    note_looper::registerNodes(tables);
    pitch_harmony::markov_chain::registerNodes(tables);
}

}  // namespace graph::nodes::notes

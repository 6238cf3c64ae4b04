#pragma once
// The note inputs and tools: MIDI In, MIDI CC, OSC In, Mono Voice, Poly Voice, Note Pack,
// Poly Note Pack, Notes to Pitches, Notes to Gates, Pitches to Notes, DR Gate Pack,
// Typing Keyboard, Key Trigger, the note-stream filters, the two arpeggiators and Markov
// Chain. Each lives in its own module (midi/, osc/, notes/, event/, pitch_harmony/); this
// registers them together.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::notes {

void registerNodes(NodeTables& tables);
// The faces, and the keyboard the keyboard nodes read: the frame's input snapshot.
void registerGUI();  // user interface layer

}  // namespace graph::nodes::notes

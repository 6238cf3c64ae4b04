#pragma once
// The pitch and harmony family: Scale and Scale Builder; Chord, Diatonic Chord and
// Chord Builder; the chord shapers Inversion, Voicing and Chord Range.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony

#pragma once
// The pitch and harmony family: Scale and Scale Builder; Chord, Diatonic Chord and
// Chord Builder; the chord shapers Inversion, Voicing and Chord Range; Pitch, Pitch
// Shift, Vibrato and Pitch Quantise; the pitch sets Pitches and Pitch Grid; Random
// Pitch; Tonal Chord; the harmony walkers Voice Leading, Fifths Walker, Negative
// Harmony, Harmonic Field and Melodic Transform; Counterpoint and Note Counterpoint.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony

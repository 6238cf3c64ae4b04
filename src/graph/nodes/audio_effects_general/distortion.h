#pragma once
// The glitch, distortion and colour effects: Stutter, Buffer Scrambler, Waveshaper,
// Wavefolder, Clipper, Sizzle, Bitcrusher, Ring Modulator, Density, Iron Oxide, To Vinyl
// and Buss Colors.

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::distortion {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::distortion

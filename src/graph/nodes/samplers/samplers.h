#pragma once
// The sample players: Sampler, Drum Rack, Audio Looper, Sampler Synth, SoundFont Player,
// Granular and Spectral Freeze.

namespace graph {
struct NodeTables;
}

namespace graph::nodes::samplers {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::samplers

#pragma once
// The sample players: Sampler, Drum Rack, Audio Looper, Sampler Synth and SoundFont Player.

namespace graph {
struct NodeTables;
}

namespace graph::nodes::samplers {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::samplers

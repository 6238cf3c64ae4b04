#pragma once
// The two reverbs, Reverb (feedback-delay network) and MVerb (plate), registered together.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::reverbs {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::reverbs

#include "known_faults.h"

#include <algorithm>

namespace fuzz::known_faults {

namespace {

using graph::NodeType;
namespace ser = graph::serialization;

bool holds(const ser::LoadedGraphState& state, std::initializer_list<NodeType> types) {
    return std::any_of(state.nodes.begin(), state.nodes.end(), [&](const ser::SerializedNode& node) {
        return std::find(types.begin(), types.end(), node.node_type) != types.end();
    });
}

}  // namespace

bool roundTripMayChange(const ser::LoadedGraphState& state) {
    return holds(state, {NodeType::ListInsert, NodeType::ListRepeat, NodeType::ListDistribute, NodeType::PluginNode});
}

bool soundMayBeNonFinite(const ser::LoadedGraphState& state) {
    return holds(state, {NodeType::WavetableOsc, NodeType::WavetableMorphOsc, NodeType::SyncOsc});
}

}  // namespace fuzz::known_faults

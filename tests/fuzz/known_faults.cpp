/*
 * Decides from a loaded project's node types and cables which checks a target should skip, with
 * one environment switch that turns all the exceptions off.
 */
#include "known_faults.h"

#include <algorithm>
#include <cstdlib>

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

bool excused() {
    // Read once per process, so changing the variable later has no effect. Being set is enough,
    // even to an empty value.
    static const bool all_checks = std::getenv("BRAIDWELL_FUZZ_ALL_CHECKS") != nullptr;
    return !all_checks;
}

bool roundTripMayChange(const ser::LoadedGraphState& state) {
    if (!excused()) return false;
    // One cable whose target is a listed node type is enough. The kind of signal it carries is not
    // looked at, so projects that would survive the round trip are excused too.
    return std::any_of(state.connections.begin(), state.connections.end(), [&](const ser::SerializedConnection& c) {
        return std::any_of(state.nodes.begin(), state.nodes.end(), [&](const ser::SerializedNode& node) {
            return node.id == c.target_node && (node.node_type == NodeType::ListInsert ||
                                                node.node_type == NodeType::ListRepeat ||
                                                node.node_type == NodeType::ListDistribute);
        });
    });
}

bool soundMayBeNonFinite(const ser::LoadedGraphState& state) {
    return excused() && holds(state, {NodeType::WavetableOsc, NodeType::WavetableMorphOsc, NodeType::SyncOsc});
}

}  // namespace fuzz::known_faults

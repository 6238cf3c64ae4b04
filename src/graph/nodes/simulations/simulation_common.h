#pragma once
// What the simulation nodes share: per-frame parameter values, stored values bounded
// where they size the work or drive the motion, a restart from a state that is no longer
// finite, and outputs held to -1..1.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "graph/core/engine_globals.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/registry/node_def.h"

namespace graph::nodes::simulations {

// The frames of this block a process handles.
inline uint64_t blockFrames(const Node& node) { return std::min(node.pool->blockLength(), max_block_length); }

// The parameter's effective value per frame into `out`, after the block's modulation
// check; while modulated, frame 0's value is what the face shows. Audio thread.
inline void frameValues(const Node& node, ModParam& param, float* out, uint64_t frames) {
    param.check(node);
    param.values(out, frames);
    if (param.modulated) storeRelaxed(param.display, out[0]);
}

// `value` held inside the parameter's range (a NaN at its minimum). Stored values are
// kept as saved; where one sets how much work a frame does it is bounded first.
inline float withinRange(const ModParam& param, float value) {
    return std::isnan(value) ? param.min : std::clamp(value, param.min, param.max);
}

// An output sample: narrowed to single precision and held to -1..1, a NaN giving 1.
inline float outputSample(double value) {
    const float v = float(value);
    if (v >= -1.0f) return v <= 1.0f ? v : 1.0f;
    return v < -1.0f ? -1.0f : 1.0f;
}

// True while every value is a finite number. A simulation whose state is not starts
// again from its initial state, so no setting leaves the node dead.
inline bool allFinite(std::span<const double> values) {
    bool finite = true;
    for (const double v : values) finite &= std::isfinite(v);
    return finite;
}
inline bool allFinite(std::initializer_list<double> values) { return allFinite(std::span(values.begin(), values.size())); }

// Equal sub-steps covering `span` simulated time units, each at most `largest` long
// (at least one).
inline uint32_t subSteps(double span, double largest) { return uint32_t(std::max(std::ceil(span / largest), 1.0)); }

// The init every simulation shares: the ports of `ports` and the modulation inputs of
// `params`, a fresh `State` made ready by `prepare(state)` (which may refuse: its error
// is the init's), and `process`.
template <typename State, typename Prepare>
Result<Node> makeSimulation(NodeType type, std::span<const PortDef> ports, std::span<const ParamDef> params,
                            ProcessFn process, uint16_t id, allocators::MemorySource& arena,
                            pools::SignalDataPool& pool, Prepare&& prepare) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto made = allocateState<State>(arena);
    if (!made) return std::unexpected(made.error());
    if (Status ready = prepare(**made); !ready) return std::unexpected(ready.error());
    node.state = *made;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

}  // namespace graph::nodes::simulations

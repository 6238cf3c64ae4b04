#pragma once
// A node that draws its own random numbers renders the same audio again when the
// process-wide generator starts from the same seed.
#include <functional>
#include <vector>

#include "graph/core/node.h"
#include "graph/registry/node_type.h"

namespace test_support {

// The least level a render must keep over its whole length to count as sounding: -60 dB
// (RMS, full scale 1). A node that goes silent, or rings on at a whisper of rounding
// noise, stays below it.
inline constexpr double least_level = 1e-3;

// Renders `seconds` (under a sanitizer at most renderSeconds' cap, support/sanitizer.h)
// of output 0 of a fresh node of `type` at 44,100 Hz twice, each time
// from seed 0x5eed; `prepare` sets each node up after it is made. Both channels of the
// two renders must be equal bit for bit, and the first must sound (rmsLevel above
// least_level).
void expectRepeatableRender(graph::NodeType type, double seconds = 60,
                            const std::function<void(graph::Node&)>& prepare = {});

// The RMS level of `samples`, printed in dB.
double rmsLevel(const std::vector<float>& samples);

}  // namespace test_support

#pragma once
// Float settings of a node's data record set far outside their ranges, as a record, a
// preset or a project may hold them, and the check that a node's outputs stay finite.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "graph/core/node.h"
#include "graph/registry/node_type.h"
#include "graph/saved/node_data.h"

namespace test_support {

// A float parameter of a data record (every element of an array of them, set together),
// or a plain float field, with its range on the live node it was found on.
struct FloatSetting {
    std::string name;
    std::vector<size_t> offsets;  // in the record
    float min = 0, max = 0;
    bool plain = false;  // a float field, not a ModParam: no range of its own
};

// The float settings of a live node's data record, nested records included; plain
// float arrays are left out.
std::vector<FloatSetting> floatSettings(const graph::Node& node);

// The values tried: far beyond either end, and each end times 10 where that lies outside
// the range (a plain float: the far values only).
std::vector<float> farValues(const FloatSetting& setting);

// Writes `value` into every place of `setting` in a saved record.
void setFloatSetting(graph::NodeData& data, const FloatSetting& setting, float value);

// Settings whose far values still reach a synthesizer's voices unbounded, to be bounded
// in the voice code's own change: the sweeps run and report them without failing, and
// say when one runs clean (then it leaves this list).
bool farValuePending(graph::NodeType type, std::string_view setting);

// The first output sample of `node` that is not finite ("output 2 element 1: nan"), or
// empty. Audio, control and lists of them are read.
std::string firstNonFiniteOutput(const graph::Node& node);

}  // namespace test_support

#pragma once
// Finds a node's modulatable parameter by the key it is saved under, so table-driven
// tests can reach any type's parameters without naming its record.
#include <cstddef>
#include <string_view>

#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/saved/node_data.h"

namespace test_support {

// The ModParam saved under `key` (the first one, for an array), or null.
inline graph::ModParam* savedParam(graph::Node& node, std::string_view key) {
    const graph::NodeDataDesc& desc = graph::nodeDataDesc(node.nodeType());
    for (const json::FieldDesc& field : graph::nodeDataFields(node.nodeType())) {
        if (field.name == key && field.role == graph::param_role::float_param) {
            return reinterpret_cast<graph::ModParam*>(static_cast<std::byte*>(node.state) + desc.record_offset +
                                                      field.offset);
        }
    }
    return nullptr;
}

}  // namespace test_support

#pragma once
// The registry of node types: names, and (as families are built) definitions,
// per-type tables and node data.
#include <optional>
#include <string_view>

#include "error.h"
#include "graph/node_type.h"

namespace graph {

// The type's identifier in data: stored in files, used as the preset folder name.
std::string_view nodeTypeTagName(NodeType type);
// The type's name for the user (canvas label, browser, search).
std::string_view getNodeDisplayName(NodeType type);
// The type whose tag name is exactly `name` (case-sensitive, no trimming), or none.
std::optional<NodeType> nodeTypeFromName(std::string_view name);

// The kind of JSON token a NodeType field value was read from.
enum class JsonScalar : uint8_t { String, Number, Other };
// Reads a NodeType field value: a tag name, or a type number 0-270 written as a JSON
// number or as a string. Other tokens fail with UnexpectedToken, other texts with
// InvalidEnumTag.
Result<NodeType> nodeTypeFromJsonValue(JsonScalar token, std::string_view text);

}  // namespace graph

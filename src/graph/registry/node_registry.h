#pragma once
// The registry of node types: names, and (as families are built) definitions,
// per-type tables and node data.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "graph/registry/node_def.h"
#include "graph/registry/node_type.h"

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

// --- Definition queries by type ---------------------------------------------------

// The concrete kinds (bit k = SignalKind k) the type's generic ports may take; 0 for
// types without generic ports.
uint16_t getNodeSupportedSignalTypes(NodeType type);
bool canInsertOnEdge(NodeType type, SignalKind kind);
std::optional<uint8_t> getDefaultInputIndex(NodeType type);
std::optional<uint8_t> getDefaultOutputIndex(NodeType type);

// --- Definitions and categories ----------------------------------------------------

// A copy of the type's definition (its lists still refer to the constant tables).
NodeDef getNodeDef(NodeType type);

struct NodeCategory {
    std::string_view name;
    uint8_t flag_bit;
};
// The node browser's sections, sorted by name ignoring letter case.
extern const std::array<NodeCategory, 31> node_categories;

// Builds the per-category node lists (once, at start-up, main thread).
Status initCategoryNodeLists();
// The types of category row `row`, sorted by display name; empty before the build.
std::span<const NodeType> categoryNodeList(size_t row);

// The browser's name order: bytes compared with ASCII capitals folded to lower case,
// a name that is a prefix of another first.
bool displayNameLess(std::string_view a, std::string_view b);
// Stable sort of `types` by `name_of` under displayNameLess.
void sortByDisplayName(std::span<NodeType> types, std::string_view (*name_of)(NodeType));

}  // namespace graph

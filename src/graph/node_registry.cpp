/*
 * Maps NodeType values to names and back through one table indexed by the type's number. Getting a
 * name is a direct index; finding a type scans the tags, and the JSON reader tries that scan
 * before it reads the text as a number.
 */
#include "graph/node_registry.h"

#include <array>
#include <charconv>

namespace graph {

namespace {

struct TypeNames {
    std::string_view tag;
    std::string_view display;
};

// Row i must describe the type numbered i, since lookups index by it.
constexpr std::array<TypeNames, node_type_count> type_names = {{
#include "graph/node_type_names.inc"
}};

}  // namespace

std::string_view nodeTypeTagName(NodeType type) { return type_names[toIndex(type)].tag; }

std::string_view getNodeDisplayName(NodeType type) { return type_names[toIndex(type)].display; }

std::optional<NodeType> nodeTypeFromName(std::string_view name) {
    for (uint16_t i = 0; i < node_type_count; ++i) {
        if (type_names[i].tag == name) return NodeType(i);
    }
    return std::nullopt;
}

Result<NodeType> nodeTypeFromJsonValue(JsonScalar token, std::string_view text) {
    if (token == JsonScalar::Other) return std::unexpected(Error::UnexpectedToken);
    if (auto type = nodeTypeFromName(text)) return *type;
    // An integer written as such: not "-0", no fraction, no exponent.
    if (text.empty() || text == "-0" || text.find_first_of(".eE") != std::string_view::npos) {
        return std::unexpected(Error::InvalidEnumTag);
    }
    long long number = 0;
    const char* end = text.data() + text.size();
    // `ptr != end` rejects trailing characters, so "12" gives type 12 while "12x" fails; a value
    // too large for long long fails through `ec`.
    const auto [ptr, ec] = std::from_chars(text.data(), end, number);
    if (ec != std::errc() || ptr != end || number < 0 || number >= node_type_count) {
        return std::unexpected(Error::InvalidEnumTag);
    }
    return NodeType(number);
}

}  // namespace graph

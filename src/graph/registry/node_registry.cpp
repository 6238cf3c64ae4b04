/*
 * Answers questions about node types: their names, descriptors, default ports, signal masks and
 * the categories they are listed under. Names come from a constant table indexed by type, while
 * descriptors come from nodeTables(), through which the port and edge questions also go.
 * initCategoryNodeLists derives one sorted list per category from the descriptors' flags, so those
 * must be in place before it runs. Until then categoryNodeList returns empty spans.
 */
#include "graph/registry/node_registry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <vector>

#include "graph/registry/node_tables.h"

namespace graph {

namespace {

struct TypeNames {
    std::string_view tag;
    std::string_view display;
};

// Rows must stand in the order of the NodeType values, because the type's index picks the row. Too
// many rows do not compile, but too few do, and leave the last types with empty names.
constexpr std::array<TypeNames, node_type_count> type_names = {{
#include "graph/registry/node_type_names.inc"
}};

}  // namespace

std::string_view nodeTypeTagName(NodeType type) { return type_names[toIndex(type)].tag; }

std::string_view getNodeDisplayName(NodeType type) { return type_names[toIndex(type)].display; }

std::optional<NodeType> nodeTypeFromName(std::string_view name) {
    // An exact, case-sensitive search over the tags; display names are not accepted here.
    for (uint16_t i = 0; i < node_type_count; ++i) {
        if (type_names[i].tag == name) return NodeType(i);
    }
    return std::nullopt;
}

Result<NodeType> nodeTypeFromJsonValue(JsonScalar token, std::string_view text) {
    if (token == JsonScalar::Other) return std::unexpected(Error::UnexpectedToken);
    // The tag is tried first, and only text that matches none is read as a type number. "-0" has
    // to be refused by hand below, as it would parse to 0 and pass the range test.
    if (auto type = nodeTypeFromName(text)) return *type;
    // An integer written as such: not "-0", no fraction, no exponent.
    if (text.empty() || text == "-0" || text.find_first_of(".eE") != std::string_view::npos) {
        return std::unexpected(Error::InvalidEnumTag);
    }
    long long number = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, number);
    // Rejects a number too large for long long through ec, trailing characters such as in "12x"
    // through ptr, and "-3" through the range. The range is tested before the conversion to
    // NodeType, so nothing is cut down to a valid value.
    if (ec != std::errc() || ptr != end || number < 0 || number >= node_type_count) {
        return std::unexpected(Error::InvalidEnumTag);
    }
    return NodeType(number);
}

// Each row pairs a label with a bit number of NodeDef::flags, in alphabetical order ignoring case.
// The row number is also the index into the category lists. Flags without a row, such as Gate, get
// no list.
const std::array<NodeCategory, 31> node_categories = {{
    {"Audio", 0},        {"Audio Effects", 19}, {"Clock", 18},       {"Compression", 20}, {"Control", 1},
    {"Converters", 16},  {"Display", 28},       {"Envelopes", 22},   {"EQ", 31},          {"Filters", 30},
    {"Global", 27},      {"Harmony", 7},        {"Instrument", 36},  {"LFO", 24},         {"Lists", 5},
    {"Logic", 9},        {"Lowercase", 39},     {"Math", 10},        {"MIDI", 11},        {"Mixers", 25},
    {"Oscillators", 21}, {"Pitch", 6},          {"Poly", 35},        {"Portal", 17},      {"Random", 8},
    {"Samplers", 29},    {"Sequencers", 23},    {"Simulations", 26}, {"Subpatch", 15},    {"User Controls", 14},
    {"Utility", 13},
}};

namespace {
std::array<std::vector<NodeType>, node_categories.size()> category_node_lists;
}

// Returns a copy of the descriptor, but its ports and params are spans and still refer to the
// arrays it was registered with.
NodeDef getNodeDef(NodeType type) { return nodeTables().defs[toIndex(type)]; }

// Types with the same mask share one return, and a type without a case gets 0. The masks differ by
// single bits in places: Add's 0x007C is Subtract's 0x003C with bit 6 set as well.
uint16_t getNodeSupportedSignalTypes(NodeType type) {
    switch (type) {
        case NodeType::RectifierFW:
        case NodeType::Attenuverter:
        case NodeType::Attenuator: return 0x000C;
        case NodeType::DelayLine:
        case NodeType::OrGate:
        case NodeType::AndGate:
        case NodeType::XorGate:
        case NodeType::NorGate:
        case NodeType::NotGate:
        case NodeType::NandGate: return 0x001C;
        case NodeType::Comparator: return 0x0028;
        case NodeType::MinMax: return 0x002C;
        case NodeType::Subtract:
        case NodeType::Multiply:
        case NodeType::Divide:
        case NodeType::Scope:
        case NodeType::SampleAndHold:
        case NodeType::Mute: return 0x003C;
        case NodeType::Add:
        case NodeType::Feedback: return 0x007C;
        case NodeType::AttenuverterPoly: return 0x0180;
        case NodeType::PitchShift: return 0x0460;
        case NodeType::ListReverse:
        case NodeType::ListRotate:
        case NodeType::ListMerge:
        case NodeType::ListShuffle:
        case NodeType::ListSplit:
        case NodeType::ListZip:
        case NodeType::ListNth:
        case NodeType::ListSwap:
        case NodeType::ListSwap2: return 0x0780;
        case NodeType::ListCount: return 0x07A0;
        case NodeType::TwoIntoOneABswitch:
        case NodeType::OneIntoTwoABswitch:
        case NodeType::Pack4:
        case NodeType::Unpack4:
        case NodeType::ListSelect:
        case NodeType::ListRepeat:
        case NodeType::ListSeqSwitch:
        case NodeType::ListDistribute:
        case NodeType::ListInsert:
        case NodeType::OneIntoTwoGate:
        case NodeType::TwoIntoOneGate:
        case NodeType::ListSum: return 0x07BC;
        case NodeType::ShiftReg: return 0x0F80;
        case NodeType::PortalIn:
        case NodeType::PortalOut:
        case NodeType::SubpatchInput:
        case NodeType::SubpatchOutput: return 0x0FFC;
        default: return 0;
    }
}

bool canInsertOnEdge(NodeType type, SignalKind kind) { return getNodeDef(type).canInsertOnEdge(kind); }

std::optional<uint8_t> getDefaultInputIndex(NodeType type) { return getNodeDef(type).getDefaultInputIndex(); }

std::optional<uint8_t> getDefaultOutputIndex(NodeType type) { return getNodeDef(type).getDefaultOutputIndex(); }

bool displayNameLess(std::string_view a, std::string_view b) {
    const size_t shorter = std::min(a.size(), b.size());
    for (size_t i = 0; i < shorter; ++i) {
        // Folds ASCII capitals only, 'A' (65) to 'a' (97). Comparing as unsigned char puts bytes
        // above 127 after all ASCII instead of before it.
        auto fold = [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 32) : byte;
        };
        const unsigned char x = fold(a[i]);
        const unsigned char y = fold(b[i]);
        if (x != y) return x < y;
    }
    // One name is the start of the other, so the shorter goes first. Names equal but for case are
    // not less either way, as the sort requires.
    return a.size() < b.size();
}

void sortByDisplayName(std::span<NodeType> types, std::string_view (*name_of)(NodeType)) {
    // Stable, so types whose names compare equal keep the order they came in, which is ascending
    // type number for the category lists.
    std::stable_sort(types.begin(), types.end(),
                     [name_of](NodeType a, NodeType b) { return displayNameLess(name_of(a), name_of(b)); });
}

Status initCategoryNodeLists() {
    const NodeTables& tables = nodeTables();
    for (size_t row = 0; row < node_categories.size(); ++row) {
        // The 64-bit one is needed because bits go up to 39 (Lowercase).
        const uint64_t mask = (1ull << node_categories[row].flag_bit) & node_flags::all;
        std::vector<NodeType> list;
        try {
            // Starts at 1, so type 0 appears in no category whatever its flags. A type with
            // several category flags enters several lists.
            for (uint16_t t = 1; t < node_type_count; ++t) {
                if (tables.defs[t].flags & mask) list.push_back(NodeType(t));
            }
        } catch (const std::bad_alloc&) {
            // Rows finished before the failure keep their new lists; this row and the later ones
            // keep what they held.
            return std::unexpected(Error::OutOfMemory);
        }
        sortByDisplayName(list, getNodeDisplayName);
        // Replaces the row only once its list is complete and sorted. Spans handed out earlier for
        // this row are no longer valid after this.
        category_node_lists[row] = std::move(list);
    }
    return {};
}

std::span<const NodeType> categoryNodeList(size_t row) {
    // A row out of range looks the same to the caller as a category without types.
    if (row >= category_node_lists.size()) return {};
    return category_node_lists[row];
}

}  // namespace graph

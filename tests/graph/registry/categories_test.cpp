/*
 * Checks how node names are ordered and what the category lists hold. The first test sorts
 * invented names through a lookup function, so the expected order does not depend on the real
 * registry. The second walks the real category table, and calls initCategoryNodeLists before it
 * reads a list.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"

namespace graph {
namespace {

std::map<uint16_t, std::string> fake_names;
std::string_view fakeName(NodeType type) { return fake_names.at(toIndex(type)); }

TEST(CategoryLists, NamesSortIgnoringAsciiCaseWithPrefixesFirstAndTiesInTypeOrder) {
    fake_names = {
        {1, "Subpatch Out"}, {2, "Subpatch"},        {3, "Subpatch In"}, {4, "MIDI Track"},
        {5, "Matrix Sequencer"}, {6, "CS-80"},       {7, "Corpora"},     {8, "Audio \xE2\x86\x92 Control"},
        {9, "Audio Track"},  {10, "same"},           {11, "SAME"},       {12, "Same"},
        {13, "AND"},         {14, "Compare"},
    };
    std::vector<NodeType> types;
    // The map iterates by ascending number, so the three spellings of "same" (10, 11, 12) go in
    // already in type order.
    for (const auto& [number, name] : fake_names) types.push_back(NodeType(number));
    sortByDisplayName(types, fakeName);
    std::vector<std::string> sorted;
    for (NodeType type : types) sorted.push_back(fake_names.at(toIndex(type)));
    // The arrow starts with byte 0xE2, which follows the T of "Track" only if bytes compare as
    // unsigned.
    const std::vector<std::string> expected = {
        "AND",         "Audio Track", "Audio \xE2\x86\x92 Control",
        "Compare",     "Corpora",     "CS-80",
        "Matrix Sequencer", "MIDI Track", "same", "SAME", "Same",
        "Subpatch",    "Subpatch In", "Subpatch Out",
    };
    EXPECT_EQ(sorted, expected);
}

TEST(CategoryLists, TableIsSortedAndListsHoldOnlyDefinedTypesWithTheirFlag) {
    for (size_t row = 1; row < node_categories.size(); ++row) {
        EXPECT_TRUE(displayNameLess(node_categories[row - 1].name, node_categories[row].name))
            << node_categories[row].name;
    }
    ASSERT_TRUE(initCategoryNodeLists().has_value());
    size_t listed = 0;
    for (size_t row = 0; row < node_categories.size(); ++row) {
        const auto list = categoryNodeList(row);
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_NE(list[i], NodeType::Empty);
            EXPECT_TRUE(isNodeTypeDefined(list[i]));
            // flag_bit is a bit position, not a mask; 1ull keeps the shift 64 bits wide.
            EXPECT_TRUE(getNodeDef(list[i]).flags & (1ull << node_categories[row].flag_bit));
            // The arguments are swapped so that equal names may stand side by side.
            if (i > 0) {
                EXPECT_FALSE(displayNameLess(getNodeDisplayName(list[i]), getNodeDisplayName(list[i - 1])));
            }
        }
        listed += list.size();
    }
    std::printf("category entries for the types defined so far: %zu\n", listed);
}

}  // namespace
}  // namespace graph

/*
 * Checks how node types turn into names and back. A data file gives the expected tag and display
 * name for each type number, and two lists of literal cases then probe spelling and JSON forms.
 * Lookup goes by the tag name, while a JSON value may give the type number instead.
 */
#include "graph/registry/node_registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace graph {
namespace {

struct TypeRow {
    int number;
    std::string tag;
    std::string display;
};

// The table of node types, transcribed by hand into a data file.
std::vector<TypeRow> loadTypeTable() {
    // If the file cannot be opened no rows come back, and the row count in the first test fails.
    std::ifstream in(BRAIDWELL_TEST_DATA_DIR "/graph/data/node_types.tsv");
    std::vector<TypeRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        TypeRow row;
        std::string number;
        std::getline(fields, number, '\t');
        std::getline(fields, row.tag, '\t');
        std::getline(fields, row.display, '\t');
        // A line that does not start with a number makes stoi throw, so a malformed row is not
        // passed over.
        row.number = std::stoi(number);
        rows.push_back(row);
    }
    return rows;
}

TEST(NodeTypeNames, EveryTypeMatchesTheTableBothWays) {
    const auto rows = loadTypeTable();
    ASSERT_EQ(rows.size(), node_type_count);
    std::set<std::string> lowered_display_names;
    int same_as_tag = 0;
    for (const TypeRow& row : rows) {
        SCOPED_TRACE(row.tag);
        // The number comes from the row, not from its position. Looking up the tag must then lead
        // back to this same number.
        const NodeType type = NodeType(row.number);
        EXPECT_EQ(nodeTypeTagName(type), row.tag);
        EXPECT_EQ(getNodeDisplayName(type), row.display);
        const auto found = nodeTypeFromName(row.tag);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(toIndex(*found), row.number);
        std::string lowered = row.display;
        // The cast matters for bytes above 127: as a negative char they would be outside the range
        // tolower accepts.
        for (char& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(lowered_display_names.insert(lowered).second) << "display names differ ignoring case";
        same_as_tag += row.tag == row.display;
    }
    EXPECT_EQ(same_as_tag, 58);
}

TEST(NodeTypeNames, LookupIsExactOnTagNamesOnly) {
    // Tags are not normalised in any way: key_trigger is found but KeyTrigger is not, and the
    // capitals of FMoscillator must match exactly.
    const struct {
        const char* text;
        int expected;  // -1: no type
    } cases[] = {
        {"key_trigger", 178}, {"KeyTrigger", -1},  {"key trigger", -1},   {"KEY_TRIGGER", -1},
        {"Gain", 3},          {"gain", -1},        {"Gain ", -1},         {"", -1},
        {"Audio Out", -1},    {"AudioOutput", 1},  {"Tavrin", 262},       {"Empty", 0},
        {"CLAPNode", 270},    {"FMoscillator", 65}, {"FMOscillator", -1}, {"Pan", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto found = nodeTypeFromName(c.text);
        if (c.expected < 0) {
            EXPECT_FALSE(found.has_value());
        } else {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(toIndex(*found), c.expected);
        }
    }
}

// Numbers count in string and number tokens alike, but only as plain whole numbers: "5" is taken,
// while 5.0, 1e2 and -0 are refused. 270 is the highest accepted number and 271 is refused.
TEST(NodeTypeNames, JsonValueAcceptsTagsAndTypeNumbers) {
    const struct {
        JsonScalar token;
        const char* text;
        int expected;       // type number, or -1 for an error
        // Read only when expected is negative.
        Error error;
    } cases[] = {
        {JsonScalar::String, "Mixer", 5, {}},
        {JsonScalar::String, "5", 5, {}},
        {JsonScalar::Number, "5", 5, {}},
        {JsonScalar::String, "Panner", 4, {}},
        {JsonScalar::Number, "0", 0, {}},
        {JsonScalar::Number, "270", 270, {}},
        {JsonScalar::String, "-0", -1, Error::InvalidEnumTag},
        {JsonScalar::Number, "5.0", -1, Error::InvalidEnumTag},
        {JsonScalar::Number, "1e2", -1, Error::InvalidEnumTag},
        {JsonScalar::String, "mixer", -1, Error::InvalidEnumTag},
        {JsonScalar::Number, "271", -1, Error::InvalidEnumTag},
        {JsonScalar::Number, "-1", -1, Error::InvalidEnumTag},
        {JsonScalar::String, "", -1, Error::InvalidEnumTag},
        {JsonScalar::String, "4.0", -1, Error::InvalidEnumTag},
        {JsonScalar::Other, "null", -1, Error::UnexpectedToken},
        {JsonScalar::Other, "true", -1, Error::UnexpectedToken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = nodeTypeFromJsonValue(c.token, c.text);
        // Zero is a valid type number, so only negative values mark an error.
        if (c.expected >= 0) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(toIndex(*result), c.expected);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(errorName(result.error()), errorName(c.error));
        }
    }
}

}  // namespace
}  // namespace graph

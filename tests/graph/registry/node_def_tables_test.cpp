// The default-port and cable-insertion answers of every node type, checked against
// tables transcribed into tests/graph/data. Rows of types whose family is not built
// yet are skipped (and counted), never faked.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"

namespace graph {
namespace {

// Maps the first cell of each row to the second and ignores later cells. A row without a second
// cell maps to an empty string; a file that cannot be opened gives an empty map, which fails the
// row-count checks.
std::map<std::string, std::string> loadColumn(const std::string& file) {
    std::ifstream in(std::string(BRAIDWELL_TEST_DATA_DIR "/graph/data/") + file);
    std::map<std::string, std::string> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string tag, value;
        std::getline(fields, tag, '\t');
        std::getline(fields, value, '\t');
        rows[tag] = value;
    }
    return rows;
}

// Which kinds (0 to 15) an answer row accepts.
bool rowAccepts(const std::string& value, int kind) {
    if (value == "any") return true;
    if (value == "none") return false;
    // Read as decimal, unlike the hexadecimal cells of supported_kinds.tsv.
    return std::stoi(value) == kind;
}

TEST(NodeDefTables, DefaultPortAndInsertionAnswersMatchTheTables) {
    const auto inputs = loadColumn("default_input_accepts.tsv");
    const auto outputs = loadColumn("default_output_accepts.tsv");
    const auto inserts = loadColumn("insert_on_cable.tsv");
    ASSERT_EQ(inputs.size(), node_type_count);
    ASSERT_EQ(outputs.size(), node_type_count);
    ASSERT_EQ(inserts.size(), node_type_count);
    int verified = 0;
    for (uint16_t t = 0; t < node_type_count; ++t) {
        const NodeType type = NodeType(t);
        if (!isNodeTypeDefined(type)) continue;
        const std::string tag(nodeTypeTagName(type));
        SCOPED_TRACE(tag);
        const NodeDef def = getNodeDef(type);
        for (int kind = 0; kind < 16; ++kind) {
            const SignalKind k = SignalKind(kind);
            // The flag says which end the cable starts from. A cable from an output has to end at
            // an input, so true is compared with the input table and false with the output table.
            EXPECT_EQ(def.canConnectToPort(k, true), rowAccepts(inputs.at(tag), kind)) << "from an output, kind " << kind;
            EXPECT_EQ(def.canConnectToPort(k, false), rowAccepts(outputs.at(tag), kind)) << "from an input, kind " << kind;
            EXPECT_EQ(canInsertOnEdge(type, k), rowAccepts(inserts.at(tag), kind)) << "on a cable of kind " << kind;
        }
        // "none" in these tables must also mean that the node has no default port in that
        // direction, not merely one that refuses every kind.
        EXPECT_EQ(getDefaultInputIndex(type).has_value(), inputs.at(tag) != "none");
        EXPECT_EQ(getDefaultOutputIndex(type).has_value(), outputs.at(tag) != "none");
        ++verified;
    }
    std::printf("verified rows: %d/%d\n", verified, int(node_type_count));
    EXPECT_GE(verified, 2);
}

// Unlike the other tests here, this one does not skip undefined types: the supported kinds must be
// known for every type number.
TEST(NodeDefTables, SupportedKindsMatchTheTable) {
    const auto sets = loadColumn("supported_kinds.tsv");
    ASSERT_EQ(sets.size(), node_type_count);
    int with_generic = 0;
    for (uint16_t t = 0; t < node_type_count; ++t) {
        const NodeType type = NodeType(t);
        const std::string tag(nodeTypeTagName(type));
        // Each cell is a hexadecimal set of bits: "0C" reads as 12, which sets bits 2 and 3.
        const uint16_t expected = uint16_t(std::stoul(sets.at(tag), nullptr, 16));
        EXPECT_EQ(getNodeSupportedSignalTypes(type), expected) << tag;
        // Only bits 2 to 11 may be set; the inverted mask picks out all the others.
        EXPECT_EQ(getNodeSupportedSignalTypes(type) & ~0x0FFC, 0) << tag;
        // Counted from the table, not from the registry, so the total below changes only with the
        // data file.
        with_generic += expected != 0;
    }
    EXPECT_EQ(with_generic, 49);
}

TEST(NodeDefTables, DefinedTypesKeepTheirPortFacts) {
    for (uint16_t t = 0; t < node_type_count; ++t) {
        const NodeType type = NodeType(t);
        if (!isNodeTypeDefined(type)) continue;
        const NodeDef def = getNodeDef(type);
        SCOPED_TRACE(def.name);
        EXPECT_EQ(def.name, getNodeDisplayName(type));
        EXPECT_GE(def.description.size(), 11u);
        EXPECT_LE(def.description.size(), 199u);
        int preferred_in = 0, preferred_out = 0;
        for (const PortDef& port : def.ports) {
            // The generic test must look at the low four bits alone, whatever the upper bits of
            // the byte hold.
            EXPECT_EQ(port.isGeneric(), (port.kind & 0x0F) == kindByte(SignalKind::Generic));
            EXPECT_EQ(port.side, port.isOutput() ? side_right : side_left);
            if (port.isPreferred()) {
                // A preferred port that was not eligible could never be a valid default.
                EXPECT_TRUE(port.isDefaultEligible());
                (port.isOutput() ? preferred_out : preferred_in)++;
            }
        }
        // At most one preferred port in each direction, so that the preference names a single
        // port.
        EXPECT_LE(preferred_in, 1);
        EXPECT_LE(preferred_out, 1);
        for (const ParamDef& param : def.params) {
            EXPECT_FALSE(param.key.empty());
            // The flag and the rectangle go together: either one without the other fails.
            EXPECT_EQ(param.placed, param.rect.has_value());
        }
    }
}

}  // namespace
}  // namespace graph

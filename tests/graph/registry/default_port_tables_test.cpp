// Each node type's default input and output port (which port, and why it was chosen)
// and whether it may be spliced into a cable (and why not), checked against tables
// transcribed into tests/graph/data. Rows of types whose family is not built yet are
// skipped (and counted), never faked.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"

namespace graph {
namespace {

// Splits each tab-separated line into cells and files them under the first cell. An empty cell
// after a trailing tab is not stored, so at() on that column throws. A file that cannot be opened
// gives an empty map, which the row-count checks in both tests catch.
std::map<std::string, std::vector<std::string>> loadRows(const std::string& file) {
    std::ifstream in(std::string(BRAIDWELL_TEST_DATA_DIR "/graph/data/") + file);
    std::map<std::string, std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<std::string> cells;
        std::string cell;
        while (std::getline(fields, cell, '\t')) cells.push_back(cell);
        // A second row with the same tag replaces the first, which leaves the map one row short in
        // those checks.
        rows[cells.at(0)] = cells;
    }
    return rows;
}

// "name|index|kind|P" or "none".
struct DefaultEntry {
    bool present = false;
    std::string name;
    int index = 0;
    std::string kind;  // "?" where the table does not give it
    bool preferred = false;
};

// The cell "Out|1|?|P" gives name Out, index 1, an unknown kind and preferred set. Any fourth part
// other than P leaves preferred false, and an index that is not a number makes stoi throw.
DefaultEntry parseEntry(const std::string& cell) {
    DefaultEntry entry;
    if (cell == "none") return entry;
    std::istringstream parts(cell);
    std::string index, reason;
    std::getline(parts, entry.name, '|');
    std::getline(parts, index, '|');
    std::getline(parts, entry.kind, '|');
    std::getline(parts, reason, '|');
    entry.present = true;
    entry.index = std::stoi(index);
    entry.preferred = reason == "P";
    return entry;
}

// The index-th port of one direction, in declaration order.
const PortDef* portOf(const NodeDef& def, bool output, int index) {
    // Counts only ports of the wanted direction. With ports declared in, out, in, input index 1 is
    // the third port. The result points into def.ports, and is null when the direction has too few
    // ports.
    int n = 0;
    for (const PortDef& port : def.ports) {
        if (port.isOutput() != output) continue;
        if (n++ == index) return &port;
    }
    return nullptr;
}

// A failed ASSERT leaves only this function, so the calling test still checks the other direction
// and the remaining types.
void checkDefault(const NodeDef& def, bool output, std::optional<uint8_t> actual, const DefaultEntry& expected) {
    SCOPED_TRACE(output ? "default output" : "default input");
    ASSERT_EQ(actual.has_value(), expected.present);
    // With no default expected, and the check above passed, actual is empty and must not be
    // dereferenced.
    if (!expected.present) return;
    EXPECT_EQ(*actual, expected.index);
    const PortDef* port = portOf(def, output, *actual);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->name, expected.name);
    if (expected.kind != "?") {
        EXPECT_EQ(signalKindName(kindFromByte(port->kind)), expected.kind);
    }
    EXPECT_TRUE(port->isDefaultEligible());
    EXPECT_EQ(port->isPreferred(), expected.preferred);
    if (!expected.preferred) {
        // Chosen as the sole eligible port of its direction.
        int eligible = 0;
        // The chosen port was checked as eligible above, so a count of 1 means that it has no
        // rival.
        for (const PortDef& other : def.ports) eligible += other.isOutput() == output && other.isDefaultEligible();
        EXPECT_EQ(eligible, 1);
    }
}

TEST(DefaultPortTables, DefaultPortsMatchTheTable) {
    const auto rows = loadRows("default_ports.tsv");
    // The table has a row for every type number, including types that are skipped below.
    ASSERT_EQ(rows.size(), node_type_count);
    int verified = 0;
    for (uint16_t t = 0; t < node_type_count; ++t) {
        const NodeType type = NodeType(t);
        if (!isNodeTypeDefined(type)) continue;
        const auto& row = rows.at(std::string(nodeTypeTagName(type)));
        SCOPED_TRACE(row[0]);
        const NodeDef def = getNodeDef(type);
        int inputs = 0, outputs = 0;
        // The conditional yields the counter itself, not a copy, so the increment reaches inputs
        // or outputs.
        for (const PortDef& port : def.ports) (port.isOutput() ? outputs : inputs)++;
        EXPECT_EQ(inputs, std::stoi(row.at(1)));
        EXPECT_EQ(outputs, std::stoi(row.at(2)));
        checkDefault(def, false, getDefaultInputIndex(type), parseEntry(row.at(3)));
        checkDefault(def, true, getDefaultOutputIndex(type), parseEntry(row.at(4)));
        ++verified;
    }
    std::printf("default ports, verified rows: %d/%d\n", verified, int(node_type_count));
    // Undefined types are skipped, so without this floor the test could pass having compared
    // nothing.
    EXPECT_GE(verified, 2);
}

TEST(DefaultPortTables, SpliceAnswersAndTheirReasonsMatchTheTable) {
    const auto rows = loadRows("splice_kinds.tsv");
    ASSERT_EQ(rows.size(), node_type_count);
    int verified = 0;
    for (uint16_t t = 0; t < node_type_count; ++t) {
        const NodeType type = NodeType(t);
        if (!isNodeTypeDefined(type)) continue;
        const auto& row = rows.at(std::string(nodeTypeTagName(type)));
        SCOPED_TRACE(row[0]);
        const std::string& accepted = row.at(1);
        const std::string& why = row.at(2);
        // Sixteen values cover the low four bits, the part of a port's kind byte that is compared
        // as its kind further down.
        for (int kind = 0; kind < 16; ++kind) {
            // A cell of "7" expects true for kind 7 alone. The words are tested first because stoi
            // would throw on them.
            const bool expected = accepted == "any" || (accepted != "none" && std::stoi(accepted) == kind);
            EXPECT_EQ(canInsertOnEdge(type, SignalKind(kind)), expected) << "cable kind " << kind;
        }
        const NodeDef def = getNodeDef(type);
        const auto in = getDefaultInputIndex(type);
        const auto out = getDefaultOutputIndex(type);
        // The reason is checked against the node's own ports, so a right answer with a wrong
        // explanation still fails.
        if (why == "at most one port") {
            EXPECT_LE(def.ports.size(), 1u);
        } else if (why == "neither") {
            EXPECT_FALSE(in);
            EXPECT_FALSE(out);
        } else if (why == "no default input") {
            EXPECT_FALSE(in);
            EXPECT_TRUE(out);
        } else if (why == "no default output") {
            EXPECT_TRUE(in);
            EXPECT_FALSE(out);
        } else {
            // Every other reason presumes both defaults. Only "accepts" expects equal kinds or a
            // generic port on either side; any other text expects two different kinds, neither
            // generic.
            ASSERT_TRUE(in && out);
            const PortDef* in_port = portOf(def, false, *in);
            const PortDef* out_port = portOf(def, true, *out);
            ASSERT_TRUE(in_port && out_port);
            const bool same_or_generic = (in_port->kind & 0x0F) == (out_port->kind & 0x0F) ||
                                         in_port->isGeneric() || out_port->isGeneric();
            EXPECT_EQ(same_or_generic, why == "accepts") << why;
        }
        ++verified;
    }
    std::printf("splice answers, verified rows: %d/%d\n", verified, int(node_type_count));
    EXPECT_GE(verified, 2);
}

}  // namespace
}  // namespace graph

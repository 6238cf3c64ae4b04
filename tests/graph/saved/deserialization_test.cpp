/*
 * Feeds deserializeGraphState with patch documents put together from small JSON pieces, and checks
 * the state, the error and the logged lines. Helpers write the nodes, cables, subpatch entries and
 * the frame around them, while a console sink collects log lines in one shared list. The tests
 * begin with the strict frame, where one bad field refuses the document, and go on to lists whose
 * bad elements are left out one at a time. The last test alters a valid document at random and
 * checks that whatever is accepted is consistent.
 */
#include "graph/saved/deserialization.h"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "graph/nodes/sequencing/step_sequencer.h"
#include "graph/services/message_log.h"
#include "graph/services/portal_manager.h"

namespace {

using namespace graph::serialization;
using graph::NodeType;

// Global so that capture, a free function, can reach it. Every Console empties it, so it holds
// only what was logged since the latest one was made.
std::vector<std::string> lines;
void capture(std::string_view line) { lines.emplace_back(line); }

// Keeps the sink installed for one scope; the destructor resets it even when a failed ASSERT
// leaves the test early. Two of these alive at once would share the list, and the first one
// destroyed would reset the sink for both.
struct Console {
    Console() {
        lines.clear();
        graph::message_log::setConsoleSink(capture);
    }
    ~Console() { graph::message_log::setConsoleSink(nullptr); }
    // Compares whole lines, including the "info: " or "warning: " in front.
    bool has(std::string_view line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

// A document with the given nodes, connections and extra top-level members.
std::string doc(std::string_view nodes, std::string_view connections = "", std::string_view extra = "") {
    // Doubled braces are literal braces to fmt. The extra members go in front of graph_data, so a
    // non-empty extra must end with a comma. Both counts are written as 0 whatever the lists hold.
    return fmt::format(R"({{{}"graph_data":{{"nodes":[{}],"connections":[{}],"node_count":0,"connection_count":0}},)"
                       R"("layout_data":[]}})",
                       extra, nodes, connections);
}

std::string node(uint32_t id, std::string_view type) {
    // node(4, "Mixer") gives {"id":4,"node_type":"Mixer","data":{"Mixer":{}}}. The type name
    // appears twice, as the value and as the key of the data, and the migration has to rename
    // both. The id is 32 bits wide here so that tests can write ids which do not fit 16 bits.
    return fmt::format(R"({{"id":{},"node_type":"{}","data":{{"{}":{{}}}}}})", id, type, type);
}

std::string cable(uint32_t from, uint32_t to) {
    return fmt::format(R"({{"source_node":{},"source_port":0,"target_node":{},"target_port":0}})", from, to);
}

std::string entry(uint32_t id, uint32_t parent, std::string_view tail = "") {
    // The tail is placed just before the closing brace, so it must begin with a comma. The name
    // follows the id: entry 5 is called "S5".
    return fmt::format(R"({{"id":{},"parent_id":{},"name":"S{}"{}}})", id, parent, id, tail);
}

std::string exposedList(size_t count, std::string_view record = "{}") {
    // The default record is used as it stands, not as a format, so "{}" is an empty JSON object
    // and a count of 2 gives [{},{}].
    std::string out = "[";
    for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + std::string(record);
    return out + "]";
}

TEST(Deserialization, TheDocumentFrameIsReadStrictly) {
    // Six bytes of label. The case that uses it has the full 32 records, so the label's length is
    // the only thing left to refuse.
    const std::string label6 = R"({"label":"Warmth"})";
    struct Case {
        std::string name;
        std::string text;
        // Empty means that the document must be accepted.
        std::optional<Error> error;
    };
    // The cases show how numbers are read: 60.0 passes as a whole number but 60.5 does not, and
    // "120" in quotes counts as 120. The layout case replaces the 16 characters of
    // "layout_data":[] in a finished document, because doc has no parameter for that list.
    const std::vector<Case> cases = {
        {"two keys only", R"({"graph_data":{"nodes":[],"connections":[],"node_count":0,"connection_count":0},"layout_data":[]})", {}},
        {"no layout_data", R"({"graph_data":{"nodes":[],"connections":[],"node_count":0,"connection_count":0}})", Error::MissingField},
        {"graph_data without a count", R"({"graph_data":{"nodes":[],"connections":[],"node_count":0},"layout_data":[]})", Error::MissingField},
        {"31 exposed records", doc("", "", R"("subpatch_entries":[)" + entry(1, 0, R"(,"exposed_params":)" + exposedList(31)) + "],"), Error::UnexpectedToken},
        {"a six-byte label", doc("", "", R"("subpatch_entries":[)" + entry(1, 0, R"(,"exposed_params":)" + exposedList(32, label6)) + "],"), Error::LengthMismatch},
        {"a repeated top-level key", doc("", "", R"("bpm":100,"bpm":110,)"), Error::DuplicateField},
        {"a repeated key inside a node", doc(R"({"id":1,"id":2,"node_type":"Mixer","data":{"Mixer":{}}})"), Error::DuplicateField},
        {"a fractional root pitch", doc("", "", R"("root_pitch":60.5,)"), Error::InvalidNumber},
        {"a whole root pitch with a fraction", doc("", "", R"("root_pitch":60.0,)"), {}},
        {"a number in a string", doc("", "", R"("bpm":"120",)"), {}},
        {"null", doc("", "", R"("bpm":null,)"), Error::UnexpectedToken},
        {"a negative version", doc("", "", R"("version":-1,)"), Error::Overflow},
        {"a fractional version", doc("", "", R"("version":1.5,)"), Error::InvalidNumber},
        {"a connection without its ports", doc("", R"({"source_node":1,"target_node":2})"), Error::MissingField},
        {"a layout entry without a position", doc("", "", "").replace(doc("", "", "").find(R"("layout_data":[])"), 16, R"("layout_data":[{"node_id":1}])"), Error::MissingField},
        {"not JSON", "{\"graph_data\":", Error::UnexpectedEndOfInput},
        {"content after the root", doc("") + "x", Error::SyntaxError},
        {"a subpatch entry without a name", doc("", "", R"("subpatch_entries":[{"id":1,"parent_id":0}],)"), Error::MissingField},
    };
    for (const Case& c : cases) {
        // A new Console for each case, so that a line logged by an earlier case cannot satisfy the
        // check on this one.
        Console console;
        auto state = deserializeGraphState(c.text);
        if (!c.error) {
            ASSERT_TRUE(state) << c.name << ": " << errorName(state.error());
            continue;
        }
        ASSERT_FALSE(state) << c.name;
        EXPECT_EQ(state.error(), *c.error) << c.name << ": " << errorName(state.error());
        EXPECT_TRUE(console.has(fmt::format("error: Failed to parse patch JSON: error.{}", errorName(*c.error))))
            << c.name;
    }

    // The first case has only the two required keys, so the values below are all defaults. The
    // loop has already asserted that this text reads, which the unchecked dereferences rely on.
    auto defaults = deserializeGraphState(cases[0].text);
    EXPECT_EQ(defaults->bpm, 120);
    EXPECT_EQ(defaults->root_pitch, 60);
    EXPECT_EQ(defaults->master_volume, 0.8f);
    EXPECT_EQ(defaults->clock_division, 4);
    EXPECT_EQ(deserializeGraphState(doc("", "", R"("bpm":"120",)"))->bpm, 120);
    // NaN does not equal itself, so it has to be tested with isnan. The reader lets it through to
    // the state.
    EXPECT_TRUE(std::isnan(deserializeGraphState(doc("", "", R"("master_volume":"nan",)"))->master_volume));
}

TEST(Deserialization, NodesAreReadOneByOneAndTheirCablesFollowThem) {
    Console console;
    // Two of the six elements survive, nodes 4 and 12. The id 70000 does not fit 16 bits,
    // NoSuchType is unknown, and the object without node_type and the bare string have no type
    // name.
    const std::string nodes = node(4, "Mixer") + "," + node(70000, "Mixer") + "," + node(9, "NoSuchType") + "," +
                              R"({"id":11,"data":{}})" + "," + R"("text")" + "," + node(12, "BusTap");
    // The second and third cables each touch a node that is not read, so they go with it.
    const std::string cables = cable(4, 12) + "," + cable(4, 9) + "," + cable(11, 12) + "," + cable(12, 4);
    auto state = deserializeGraphState(doc(nodes, cables, R"("version":1,)"));
    ASSERT_TRUE(state) << errorName(state.error());
    ASSERT_EQ(state->nodes.size(), 2u);
    EXPECT_EQ(state->nodes[0].id, 4);
    EXPECT_EQ(state->nodes[0].node_type, NodeType::Mixer);
    EXPECT_EQ(state->nodes[1].node_type, NodeType::BusTap);
    EXPECT_EQ(state->node_count, 2u);
    ASSERT_EQ(state->connection_count, 2u);  // the document's own counts (0) do not matter
    // File order is kept: the fourth cable, from 12 to 4, moves up to index 1.
    EXPECT_EQ(state->connections[1].source_node, 12);
    EXPECT_TRUE(console.has("warning: Failed to parse node of type 'Mixer': error.Overflow"));
    EXPECT_TRUE(console.has("warning: Skipping unknown node type: 'NoSuchType'"));
    EXPECT_TRUE(console.has("info: Skipped 4 node(s) during loading"));  // the two elements without a type too
    EXPECT_TRUE(console.has("info: Skipped 2 connection(s) referencing removed nodes"));
    // Each one left out is named for the session log, the id as the file writes it.
    EXPECT_EQ(state->dropped_nodes,
              (std::vector<std::string>{"a node of type 'Mixer' (id 70000): its record does not read (error.Overflow)",
                                        "a node of the unknown type 'NoSuchType' (id 9)",
                                        "a node entry without a type name", "a node entry without a type name"}));
    EXPECT_EQ(state->dropped_cables,
              (std::vector<std::string>{"the cable from node 4 output 0 to node 9 input 0: node 9 was not read",
                                        "the cable from node 11 output 0 to node 12 input 0: node 11 was not read"}));
    EXPECT_TRUE(console.has("info: Loaded 2 nodes and 2 connections"));
    EXPECT_TRUE(console.has("info: Patch version: 1 (current: 1)"));
    // The version 1 in the document prevents the migration; without that key the version counts as
    // 0, as the next test shows.
    EXPECT_FALSE(console.has("info: Applying migrations from version 0 to 1"));
}

TEST(Deserialization, VersionZeroIsMigrated) {
    {
        Console console;
        // Mixer3 is renamed and kept, MonoToStereo is removed and BusTap is left alone. Two nodes
        // remain, and the cable from node 2 goes with its node.
        const std::string nodes = node(1, "Mixer3") + "," + node(2, "MonoToStereo") + "," + node(3, "BusTap");
        auto state = deserializeGraphState(doc(nodes, cable(2, 1) + "," + cable(3, 1)));
        ASSERT_TRUE(state) << errorName(state.error());
        ASSERT_EQ(state->nodes.size(), 2u);
        EXPECT_EQ(state->nodes[0].node_type, NodeType::Mixer);
        EXPECT_EQ(state->connections.size(), 1u);
        EXPECT_TRUE(console.has("info: Patch version: 0 (current: 1)"));
        EXPECT_TRUE(console.has("info: Applying migrations from version 0 to 1"));
        EXPECT_TRUE(console.has("info: Migrating 2 occurrence(s) of 'Mixer3' -> 'Mixer'"));  // the type and the data key
        EXPECT_TRUE(console.has("info: Skipping deprecated node 'MonoToStereo'"));
        EXPECT_TRUE(console.has("info: Removing deprecated node type: 'MonoToStereo'"));
    }
    {
        // "version":"1" is a string: the peek sees 0 and migrates; the frame accepts it.
        Console console;
        auto state = deserializeGraphState(doc(node(2, "MonoToStereo"), "", R"("version":"1",)"));
        ASSERT_TRUE(state);
        EXPECT_TRUE(console.has("info: Removing deprecated node type: 'MonoToStereo'"));
    }
    {
        Console console;
        // With a numeric version of 1 nothing is migrated, so the old type reaches the ordinary
        // node reader and is reported as unknown instead of deprecated.
        auto state = deserializeGraphState(doc(node(2, "MonoToStereo"), "", R"("version":1,)"));
        ASSERT_TRUE(state);
        EXPECT_TRUE(console.has("warning: Skipping unknown node type: 'MonoToStereo'"));
    }
    // Anything but a readable whole number gives 0 instead of an error: here the number is written
    // as a fraction, and in the next text the 7 is lost because the document is cut off after it.
    EXPECT_EQ(peekVersion(R"({"version":1.0})"), 0u);
    EXPECT_EQ(peekVersion(R"({"version":7,"x":[)"), 0u);
    // The number is 2^32 + 1, which leaves 1.
    EXPECT_EQ(peekVersion(R"({"version":4294967297})"), 1u);  // the low 32 bits
}

TEST(Deserialization, TheValidationPassBoundsWhatTheLoaderUses) {
    Console console;
    // Usable ids run from 1 to 65534, so the first two nodes are dropped, and so is the second
    // node with id 5. Of the two cables only 5 to 6 keeps both ends.
    const std::string nodes = node(0, "Mixer") + "," + node(65535, "Mixer") + "," + node(5, "Mixer") + "," +
                              node(5, "BusTap") + "," + node(6, "BusTap");
    // Entry 1 claims 200 exposed parameters against a limit of 32, entries 2 and 3 are each
    // other's parent, and entry 4 names a parent that does not exist. Entry 5 comes twice, with
    // parents 1 and 0, and the first one counts.
    const std::string entries = R"("subpatch_entries":[)" + entry(1, 0, R"(,"num_exposed":200)") + "," + entry(2, 3) +
                                "," + entry(3, 2) + "," + entry(4, 9) + "," + entry(5, 1) + "," + entry(5, 0) + "],";
    auto state = deserializeGraphState(doc(nodes, cable(5, 6) + "," + cable(0, 6), entries));
    ASSERT_TRUE(state) << errorName(state.error());
    ASSERT_EQ(state->nodes.size(), 2u);
    EXPECT_EQ(state->nodes[0].node_type, NodeType::Mixer);  // the first node of id 5 wins
    EXPECT_EQ(state->nodes[1].id, 6);
    ASSERT_EQ(state->connections.size(), 1u);
    EXPECT_EQ(state->node_count, 2u);

    ASSERT_EQ(state->subpatch_entries.size(), 5u);  // the repeated id 5 is dropped
    EXPECT_EQ(state->subpatch_entries[0].num_exposed, 32);
    std::map<uint16_t, uint16_t> parent;
    for (const auto& e : state->subpatch_entries) parent[e.id] = e.parent_id;
    EXPECT_EQ(parent[4], 0);  // unknown parent
    // Setting one of the two parents to 0 is enough to end the loop; the test leaves open which
    // one.
    EXPECT_TRUE(parent[2] == 0 || parent[3] == 0) << "the loop 2 <-> 3 is broken";
    EXPECT_EQ(parent[5], 1);
    // Only the start of the line is compared, because the rest of the message is not fixed here.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("warning: Dropping node"); }));
}

// Each entry's parents are walked once: a chain of 60,000 nested subpatches (listed from
// the deepest, the worst order), one of them looping back, reads in a moment.
TEST(Deserialization, ALongChainOfSubpatchParentsIsCheckedInLinearTime) {
    Console console;
    // With the two entries added below, the highest id is 60002, which still fits 16 bits. Half
    // the square of this count gives the 1.8e9 steps mentioned below.
    constexpr uint32_t count = 60000;
    std::string entries = R"("subpatch_entries":[)";
    // Each entry has the next lower id as its parent: the first listed is 60000 under 59999, the
    // last is 1 under 0.
    for (uint32_t id = count; id >= 1; --id) entries += entry(id, id - 1) + ",";
    // These two stand apart from the chain and name each other as parent.
    entries += entry(count + 1, count + 2) + "," + entry(count + 2, count + 1) + "],";
    // Processor time of this thread, so a loaded machine does not count: reading takes a
    // few seconds at most, a walk per entry over the chain (1.8e9 steps) minutes.
    const auto cpuSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    };
    const double started = cpuSeconds();
    auto state = deserializeGraphState(doc("", "", entries));
    const double seconds = cpuSeconds() - started;
    ASSERT_TRUE(state) << errorName(state.error());
    EXPECT_LT(seconds, 30.0) << "a walk per entry over the whole chain";
    // Breaking a loop changes a parent but removes no entry, so the full number must come back.
    ASSERT_EQ(state->subpatch_entries.size(), count + 2);
    EXPECT_EQ(state->subpatch_entries.front().parent_id, count - 1);  // the chain is sound and kept
    // This is the entry with id 1, whose parent was written as 0 and not set by the repair.
    EXPECT_EQ(state->subpatch_entries[count - 1].parent_id, 0);
    const uint16_t a = state->subpatch_entries[count].parent_id, b = state->subpatch_entries[count + 1].parent_id;
    // Unequal truth values mean that exactly one parent is 0. If neither were, the loop would
    // still stand; if both were, one link too many would have been cut.
    EXPECT_TRUE((a == 0) != (b == 0)) << "the loop is broken at one entry";
}

TEST(Deserialization, StepSequencesAreReadOneByOne) {
    Console console;
    // Of the three records, "Old" has no channels and is skipped, while "Two" claims 40 channels
    // and is kept with a lower number.
    const std::string sequences =
        R"("step_sequences_data":[{"name":"Beat","channels":[{"steps":[{"step":2,"velocity":90}],"length":8}]},)"
        R"({"name":"Old"},{"name":"Two","channels":[],"num_channels":40}],)";
    auto state = deserializeGraphState(doc("", "", sequences));
    ASSERT_TRUE(state) << errorName(state.error());
    ASSERT_EQ(state->step_sequences.size(), 2u);
    EXPECT_EQ(state->step_sequences[0].nameView(), "Beat");
    // The file lists steps by position, so step 2 with velocity 90 lands at index 2.
    EXPECT_EQ(state->step_sequences[0].channels[0].steps[2], 90);
    EXPECT_EQ(state->step_sequences[1].num_channels, 16);  // kept within the table
    EXPECT_TRUE(console.has("warning: Skipping step sequence with incompatible format: error.MissingField"));
    EXPECT_TRUE(console.has("info: Skipped 1 step sequence(s) with incompatible format"));
}

// Other writers save the names alone and the division by name; nothing of theirs is lost.
TEST(Deserialization, NamesAloneAndDivisionsByNameAreKept) {
    Console console;
    const std::string nodes = R"({"id":1,"node_type":"StepSequencer","data":{"StepSequencer":{"sequence_name":"Seq 2"}}},)"
                              R"({"id":2,"node_type":"PortalIn","data":{"PortalIn":{"channel_name":"drums"}}},)"
                              R"({"id":3,"node_type":"PortalOut","data":{"PortalOut":{"channel_name":"drums"}}})";
    std::string sequences = R"("step_sequences_data":[)";
    // Raw JSON pieces: the six names carry their own quotes, 3 is a plain number, "4" is a number
    // in a string, and the null pointer leaves the key out.
    const char* divisions[] = {R"("Whole")", R"("Half")", R"("Quarter")", R"("Eighth")", R"("Sixteenth")",
                               R"("ThirtySecond")", "3", R"("4")", nullptr};
    for (size_t i = 0; i < std::size(divisions); ++i) {
        sequences += fmt::format(R"({}{{"name":"S{}","channels":[]{}}})", i ? "," : "", i,
                                 divisions[i] ? fmt::format(R"(,"time_division":{})", divisions[i]) : "");
    }
    sequences += "],";
    auto state = deserializeGraphState(doc(nodes, "", sequences));
    ASSERT_TRUE(state) << errorName(state.error());
    ASSERT_EQ(state->nodes.size(), 3u);
    // The type given to record must be the one that belongs to the node; both portal types use
    // PortalData.
    EXPECT_EQ(state->nodes[0].data.record<graph::nodes::sequencing::step_sequencer::Data>().name(), "Seq 2");
    EXPECT_EQ(state->nodes[1].data.record<graph::PortalData>().name(), "drums");
    EXPECT_EQ(state->nodes[2].data.record<graph::PortalData>().name(), "drums");
    // The names count from 0 for Whole to 5 for ThirtySecond, and the two numbers are taken as
    // written.
    const int32_t expected[] = {0, 1, 2, 3, 4, 5, 3, 4, 2};  // a missing division is a quarter note
    ASSERT_EQ(state->step_sequences.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(state->step_sequences[i].time_division, expected[i]) << i;
    // A dropped record would log a line with "Skip" in it, so this covers both nodes and
    // sequences.
    for (const std::string& line : lines) EXPECT_EQ(line.find("Skip"), std::string::npos) << line;
}

TEST(Deserialization, PianoRollClipsAreReadInOrderAndABrokenOneRefusesTheDocument) {
    Console console;
    auto state = deserializeGraphState(
        doc("", "", R"("piano_roll_clips":[{"name":"A","notes":[{"start":1,"pitch":64}],"length_bars":2},)"
                    R"({"name":"B","notes":[],"length_bars":1,"transpose":-12}],)"));
    ASSERT_TRUE(state) << errorName(state.error());
    ASSERT_EQ(state->piano_roll_clips.size(), 2u);
    EXPECT_EQ(state->piano_roll_clips[0].name, "A");
    ASSERT_EQ(state->piano_roll_clips[0].notes.size(), 1u);
    EXPECT_EQ(state->piano_roll_clips[0].notes[0].pitch, 64);
    EXPECT_EQ(state->piano_roll_clips[1].transpose, -12);
    // A document without the key has no clips; that is not an error.
    EXPECT_TRUE(deserializeGraphState(doc(""))->piano_roll_clips.empty());

    // Without length_bars the clip cannot be read. Unlike a bad step sequence, which is skipped
    // alone, it makes the whole document fail.
    auto broken = deserializeGraphState(doc("", "", R"("piano_roll_clips":[{"name":"A","notes":[]}],)"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), Error::MissingField);
    EXPECT_TRUE(console.has("error: Failed to parse patch JSON: error.MissingField"));
}

TEST(Deserialization, OrcaPatchesAreReadOneByOneWithDefaultsForMissingKeys) {
    Console console;
    // Four of the six records survive. A width of -4 overflows an unsigned field, and glyphs may
    // be a string or a list of byte values but not a bare number. The last record shows that "70"
    // in quotes is read as a number and that the unknown key "extra" is ignored.
    const std::string patches =
        R"("orca_patches":[{"index":3,"width":2,"height":100,"glyphs":"ABCDEFGH"},{},)"
        R"({"index":16,"glyphs":[65,255,10]},{"width":-4},{"glyphs":7},{"height":"70","extra":[1]}],)";
    auto state = deserializeGraphState(doc("", "", patches));
    ASSERT_TRUE(state) << errorName(state.error());
    const auto& read = state->orca_patches;
    ASSERT_EQ(read.size(), 4u);
    // The second row comes from the empty record and shows the defaults: index 0, width 40, height
    // 25 and no glyphs. In the third, the list 65, 255, 10 has become the bytes A, 0xFF and a
    // newline.
    const struct {
        uint64_t index, width, height;
        std::string glyphs;
    } expected[] = {
        {3, 2, 100, "ABCDEFGH"},  // sizes as written: the apply clamps them
        {0, 40, 25, ""},
        {16, 40, 25, "A\xff\n"},
        {0, 40, 70, ""},
    };
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].index, expected[i].index);
        EXPECT_EQ(read[i].width, expected[i].width);
        EXPECT_EQ(read[i].height, expected[i].height);
        EXPECT_EQ(read[i].glyphs, expected[i].glyphs);
    }
    EXPECT_TRUE(console.has("warning: Skipping ORCA patch with incompatible format: error.Overflow"));
    EXPECT_TRUE(console.has("warning: Skipping ORCA patch with incompatible format: error.UnexpectedToken"));

    auto absent = deserializeGraphState(doc(""));
    ASSERT_TRUE(absent);
    EXPECT_TRUE(absent->orca_patches.empty());
}

}  // namespace

namespace {

// Mutations of a valid document (bytes flipped, cut, repeated, spliced): the reader
// never crashes, and whatever it accepts keeps the promises the loader relies on.
TEST(Deserialization, MutatedDocumentsAreRefusedOrSound) {
    // Discards the log. A Console would instead collect the lines of all 4000 rounds in memory.
    graph::message_log::setConsoleSink([](std::string_view) {});
    const std::string seed_text =
        doc(node(4, "Mixer") + "," + node(5, "BusTap") + "," + node(6, "Mixer3"), cable(4, 5) + "," + cable(5, 6),
            R"("version":0,"subpatch_entries":[)" + entry(1, 0) + "," + entry(2, 1) + R"(],"bpm":"99",)"
            R"("step_sequences_data":[{"name":"A","channels":[{"steps":[{"step":1,"velocity":5}]}]}],)");
    // If the unaltered text were refused, nearly every altered one would be too, and the checks
    // below would hardly be reached.
    ASSERT_TRUE(deserializeGraphState(seed_text));
    // Mostly characters that mean something in JSON, and letters of its literals, so that edits
    // often stay close to valid. The bytes 0x01 and 0xFF may not stand raw in JSON text.
    const std::string alphabet = "{}[]\",:0123456789-.eE nulltruefalse\\u\x01\xff";
    // State of the random generator, not of a graph. The fixed start lets the same build repeat
    // the same documents. It must not be 0, because the shifts and xors below would then give 0
    // forever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    size_t accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = seed_text;
        // Makes one to four edits, but stops once the text is empty, since the remainder by its
        // size would divide by zero.
        for (int edits = 1 + int(next() % 4); edits > 0 && !text.empty(); --edits) {
            const size_t at = next() % text.size();
            // Overwrites a byte, cuts 1 to 8, copies in 1 to 24 from another place, or inserts
            // one. erase and substr stop at the end of the text, so the lengths need no check.
            switch (next() % 4) {
            case 0: text[at] = alphabet[next() % alphabet.size()]; break;
            case 1: text.erase(at, 1 + next() % 8); break;
            case 2: text.insert(at, text.substr(next() % text.size(), 1 + next() % 24)); break;
            default: text.insert(at, 1, alphabet[next() % alphabet.size()]); break;
            }
        }
        auto read = deserializeGraphState(text);
        // A refusal is a valid outcome; for such a text the test only shows that reading it did
        // not crash.
        if (!read) continue;
        ++accepted;
        std::set<uint16_t> ids;
        for (const auto& n : read->nodes) {
            ASSERT_TRUE(n.id >= 1 && n.id <= 65534) << text;
            ASSERT_TRUE(ids.insert(n.id).second) << text;
        }
        ASSERT_EQ(read->node_count, read->nodes.size());
        ASSERT_EQ(read->connection_count, read->connections.size());
        // Needs the full set of ids, so it runs after the loop over the nodes.
        for (const auto& c : read->connections) ASSERT_TRUE(ids.contains(c.source_node) && ids.contains(c.target_node)) << text;
        std::map<uint16_t, uint16_t> parents;
        for (const auto& e : read->subpatch_entries) {
            ASSERT_LE(e.num_exposed, 32);
            parents[e.id] = e.parent_id;
        }
        // Follows the parents of each entry up to 0. With 2 under 1 and 1 under 0, the walk from 2
        // visits 1 and ends.
        for (const auto& [id, parent] : parents) {
            uint16_t at = parent;
            for (size_t steps = 0; at != 0; ++steps) {
                // A walk without a loop meets each entry at most once, so more steps than there
                // are entries proves a loop.
                ASSERT_LE(steps, parents.size()) << "a loop through " << id << ": " << text;
                // Must come before the lookup: parents[at] would add a missing id with parent 0,
                // and the walk would end as if all were well.
                ASSERT_TRUE(parents.contains(at)) << text;
                at = parents[at];
            }
        }
    }
    graph::message_log::setConsoleSink(nullptr);
    // Printed for information; no minimum is required.
    std::printf("accepted %zu of 4000 mutated documents\n", accepted);
}

}  // namespace

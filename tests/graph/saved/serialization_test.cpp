/*
 * Pins the exact JSON text that a graph state is saved as, and that the reader accepts it again. A
 * test fills a SerializedGraphState, often along with the global stores, passes it to
 * encodeDocument and compares the whole text or fragments of it, so key order, number format and
 * escapes are all fixed here. Store contents do not travel in the state: the writer takes them
 * from the global stores unless the state asks for empty sections. The stores therefore have to be
 * put into a known condition before encoding. The last test starts one step earlier and extracts a
 * subgraph from a live graph.
 */
#include "graph/saved/serialization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/core.h>

#include "base/allocators.h"
#include "graph/services/global_context.h"
#include "graph/registry/node_registry.h"
#include "graph/saved/deserialization.h"
#include "graph/stores/arrangement.h"
#include "graph/stores/audio_clips.h"
#include "graph/stores/automation_clips.h"
#include "graph/stores/orca_store.h"
#include "graph/stores/markov_chains.h"
#include "graph/stores/piano_roll_clips.h"
#include "graph/stores/step_sequences.h"
#include "json/writer.h"
#include "support/graph_fixture.h"

namespace {

using namespace graph;
using namespace graph::serialization;
using K = SignalKind;

// Guards the global stores for the length of one test. The constructor empties them, without the
// default sequence or clip of a new project, and the destructor puts new-project contents back for
// the tests that follow. Being a destructor, it also runs when an ASSERT leaves the test early.
// The audio clip, automation and arrangement tables are not covered.
struct StoresReset {
    StoresReset() {
        step_sequences::resetStore();
        orca_store::resetStore();
        markov_chains::clearStore();
        piano_roll_clips::resetTable();
    }
    ~StoresReset() {
        step_sequences::resetStore();
        orca_store::applySaved({});  // the start-up grids
        markov_chains::newProjectStore();
        piano_roll_clips::newProjectStore();
    }
};

TEST(Serialization, AnEmptyProjectIsTheFifteenKeysInOrder) {
    StoresReset stores;
    SerializedGraphState state;  // the start-up globals
    auto text = encodeDocument(state);
    ASSERT_TRUE(text);
    // Keys are compared in order, and empty sections are still written as []. The volume is 0.8f
    // widened to a double, hence the long fraction.
    EXPECT_EQ(*text,
              R"({"version":1,"graph_data":{"nodes":[],"connections":[],"node_count":0,"connection_count":0},)"
              R"("layout_data":[],"subpatch_entries":[],"bpm":120,"root_pitch":60,"master_volume":0.800000011920929,)"
              R"("clock_division":4,"piano_roll_clips":[],"audio_clips":[],"automation_clips":[],)"
              R"("arrangement_tracks":[],"markov_chains_data":[],"step_sequences_data":[],"orca_patches":[]})");

    // The program's own globals at their start-up values.
    namespace gc = global_context;
    gc::setTempo(120);
    gc::setRootPitch(60);
    gc::setClockDivision(4);
    gc::master_gain.store(0.8f);
    SerializedGraphState captured;
    // Set to a wrong tempo first, so the matching text proves that captureGlobals wrote the field
    // rather than leaving a default that happened to be right.
    captured.bpm = 1;
    captureGlobals(captured);
    EXPECT_EQ(*encodeDocument(captured), *text);
}

TEST(Serialization, AProjectCarriesTheStoresAndALibrarySubpatchNone) {
    StoresReset stores;
    step_sequences::newProjectStore();  // slot 0 active, "Seq 1"
    piano_roll_clips::newProjectStore();  // slot 0 used, "Clip 1"
    // Two rows of two cells. The text expected below is a 4 by 4 grid, row after row, with the
    // missing cells filled by '.'.
    orca_store::patches[7].loadText("A*\n.#");
    SerializedGraphState project;
    // Encoded while the same stores are filled, so the empty sections in its text come from this
    // setting and not from empty stores.
    SerializedGraphState subpatch{.version = subpatch_file_version, .stores = StoreSections::empty};
    auto project_text = encodeDocument(project);
    auto subpatch_text = encodeDocument(subpatch);
    ASSERT_TRUE(project_text && subpatch_text);
    EXPECT_NE(project_text->find(R"("step_sequences_data":[{"name":"Seq 1",)"), std::string::npos) << *project_text;
    EXPECT_NE(project_text->find(R"("clock_division":4,"piano_roll_clips":[{"slot":0,"name":"Clip 1","notes":[],)"
                                 R"("length_bars":4,"transpose":0,"loop_start":0}],"audio_clips":[],)"),
              std::string::npos)
        << *project_text;
    EXPECT_TRUE(project_text->ends_with(
        R"("orca_patches":[{"index":7,"width":4,"height":4,"glyphs":"A*..)" R"(.#..)" R"(........"}]})"))
        << *project_text;
    EXPECT_TRUE(subpatch_text->starts_with(R"({"version":0,"graph_data":)")) << *subpatch_text;
    EXPECT_TRUE(subpatch_text->ends_with(R"("step_sequences_data":[],"orca_patches":[]})")) << *subpatch_text;
}

// Whatever the stores and the node records hold, the document written reads back whole: a
// value no file holds (not a number, infinite) is written as the nearest one its reader
// takes, in every section.
TEST(Serialization, EverySectionWrittenReadsBack) {
    StoresReset stores;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The arena is set up before a note is added, and taken down at the end only after the clip
    // table has been reset.
    piano_roll_clips::initArena(allocators::general_memory_source);
    piano_roll_clips::newProjectStore();
    ASSERT_TRUE(piano_roll_clips::clips[0].addNote({.start = nan, .duration = inf, .pitch = 60, .velocity = 100}));
    automation_clips::resetTable();
    const auto automation = automation_clips::createClip();
    ASSERT_TRUE(automation);
    // createClip hands back the index of the new clip, which is checked before it is used here.
    ASSERT_TRUE(automation_clips::clips[*automation].addPoint(inf, 0.5f));
    audio_clips::resetTable();
    // Written straight into the table, so the bad gain reaches the writer as it is. Slot 3 also
    // leaves unused slots before the first used one.
    audio_clips::clips[3].gain = nan;
    audio_clips::clips[3].used = 1;
    arrangement::resetTracks();
    arrangement::Track& track = arrangement::tracks[0];
    track.used = 1;
    track.id = 1;
    track.kind = arrangement::TrackKind::audio;
    arrangement::Placement& placement = track.placements[0];
    placement.start_beat = std::numeric_limits<double>::infinity();  // as no edit stores it
    placement.gain = nan;
    placement.used = 1;
    markov_chains::chains[0].active = true;
    markov_chains::chains[0].states[0] = {.x = nan, .y = -inf, .used = true};

    SerializedGraphState state;
    SerializedNode osc{.id = 1, .node_type = NodeType::WavetableOsc, .data = defaultNodeData(NodeType::WavetableOsc)};
    // Sixteen NaN floats are laid over the first 64 bytes of the payload, which puts bad values
    // into a node's record without needing its type.
    float points[16];
    std::fill_n(points, 16, nan);
    std::memcpy(osc.data.payload.data(), points, sizeof points);  // the record's first field
    state.graph.nodes.push_back(osc);
    state.bpm = nan;
    auto text = encodeDocument(state);
    ASSERT_TRUE(text);
    auto back = deserializeGraphState(*text);
    // A document the reader refuses is reported with the error and its full text, since the bad
    // value could be in any section.
    ASSERT_TRUE(back) << errorName(back.error()) << "\n" << *text;
    // Only the number of entries is checked from here on: an entry lost on the way would shrink
    // its list. Which value replaced a NaN or an infinity is not tested.
    EXPECT_EQ(back->nodes.size(), 1u) << "the node's record read back";
    ASSERT_EQ(back->piano_roll_clips.size(), 1u);
    EXPECT_EQ(back->piano_roll_clips[0].notes.size(), 1u);
    EXPECT_EQ(back->automation_clips.size(), 1u);
    EXPECT_EQ(back->audio_clips.size(), 1u);
    ASSERT_EQ(back->arrangement_tracks.size(), 1u);
    EXPECT_EQ(back->arrangement_tracks[0].placements.size(), 1u);
    EXPECT_EQ(back->markov_chains.size(), 1u);
    // StoresReset does not cover the arrangement, audio clip and automation tables, so they are
    // emptied by hand.
    arrangement::resetTracks();
    audio_clips::resetTable();
    automation_clips::resetTable();
    piano_roll_clips::resetTable();
    piano_roll_clips::deinitArena();
}

TEST(Serialization, SubpatchEntriesCarryAllThirtyTwoExposedRecords) {
    StoresReset stores;
    // The six characters of a JSON escape for one zero byte. A label is written at its full 24
    // bytes, so an empty one becomes 24 of these.
    const std::string padding = R"(\u0000)";
    std::string empty_label;
    for (int i = 0; i < 24; ++i) empty_label += padding;
    const std::string default_exposed =
        R"({"source_node_id":0,"component_index":0,"label":")" + empty_label +
        R"(","label_len":0,"show_label":true,"container_x":-1,"container_y":-1,"container_w":-1,)"
        R"("container_h":-1,"container_mod_port_index":0,"container_mod_grid_pos":-1,"container_mod_visible":false})";

    // A library subpatch: the first entry carries its container's face.
    SerializedGraphState state{.version = subpatch_file_version, .stores = StoreSections::empty};
    SerializedSubpatchEntry saved{.id = 4, .parent_id = 0, .name = "Bass", .override_width = 12, .override_height = -1};
    saved.exposed_params[0].source_node_id = 9;
    std::memcpy(saved.exposed_params[0].label, "Warmth", 6);
    saved.exposed_params[0].label_len = 6;
    // All 24 bytes are used and no terminator fits, so the length has to come from label_len.
    std::memcpy(saved.exposed_params[1].label, "ABCDEFGHIJKLMNOPQRSTUVWX", 24);  // full: no padding
    saved.exposed_params[1].label_len = 24;
    saved.num_exposed = 2;
    state.graph.subpatch_entries.push_back(saved);
    // A lone 0xC3 is not valid UTF-8, so the name is expected as a list of byte values, [195],
    // instead of a string.
    state.graph.subpatch_entries.push_back({.id = 5, .parent_id = 4, .name = std::string("\xC3", 1)});
    auto text = encodeDocument(state);
    ASSERT_TRUE(text);

    std::string first = R"({"id":4,"parent_id":0,"name":"Bass","override_width":12,"override_height":-1,"exposed_params":[)";
    first += R"({"source_node_id":9,"component_index":0,"label":"Warmth)";
    // Warmth takes 6 of the 24 bytes, which leaves 18 zero bytes.
    for (int i = 0; i < 18; ++i) first += padding;
    first += R"(","label_len":6,)";
    EXPECT_NE(text->find(first), std::string::npos) << *text;
    EXPECT_NE(text->find(R"("label":"ABCDEFGHIJKLMNOPQRSTUVWX","label_len":24,)"), std::string::npos);
    std::string rest;
    // Records 2 to 31 were not touched, yet all 30 are expected before the closing bracket:
    // num_exposed is 2 but does not shorten the list.
    for (int i = 2; i < 32; ++i) rest += "," + default_exposed;
    EXPECT_NE(text->find(rest + R"(],"num_exposed":2},{"id":5,"parent_id":4,"name":[195],)"), std::string::npos)
        << *text;
    size_t records = 0;
    for (size_t at = text->find("\"source_node_id\""); at != std::string::npos; at = text->find("\"source_node_id\"", at + 1))
        ++records;
    // Two entries with 32 records each. The second entry set none of its own and still writes them
    // all.
    EXPECT_EQ(records, 64u);
}

TEST(Serialization, ValuesAreEncodedByTheDocumentRules) {
    StoresReset stores;
    SerializedGraphState state;
    // 0.1f is not exactly 0.1. The text shows the float widened to a double, 0.10000000149011612,
    // so no precision is lost.
    state.bpm = 0.1f;
    // JSON has no number for NaN, so it is expected as the quoted word "nan".
    state.master_volume = std::numeric_limits<float>::quiet_NaN();
    state.clock_division = -3;
    state.graph.layout.push_back({.node_id = 7,
                                  .position = {120.0f, -1.0f},
                                  .subpatch_id = 2,
                                  .visible_mod_ports = std::string("\x01\x03", 2),
                                  .hidden = true});
    // Fields left at their defaults are still written out, as the last expected fragment shows.
    state.graph.layout.push_back({.node_id = 8, .position = {0.5f, 0}});
    auto text = encodeDocument(state);
    ASSERT_TRUE(text);
    const struct {
        const char* fragment;
    } expected[] = {
        {R"("bpm":0.10000000149011612,)"},
        {R"("master_volume":"nan",)"},
        {R"("clock_division":-3,)"},
        {R"({"node_id":7,"position":{"x":120,"y":-1},"subpatch_id":2,"visible_mod_ports":"\u0001\u0003","hidden":true})"},
        {R"({"node_id":8,"position":{"x":0.5,"y":0},"subpatch_id":0,"visible_mod_ports":"","hidden":false})"},
    };
    for (const auto& e : expected) EXPECT_NE(text->find(e.fragment), std::string::npos) << e.fragment << "\n" << *text;
    // The document has no white space between its parts. The search can cover the whole text
    // because none of the values in this state contains a space or a line break.
    EXPECT_EQ(text->find(' '), std::string::npos);
    EXPECT_EQ(text->find('\n'), std::string::npos);
}

TEST(Serialization, ByteStringsAndOrcaGrids) {
    const struct {
        std::string bytes;
        const char* text;
    } strings[] = {
        {"Warm pad", R"("Warm pad")"},
        {"caf\xC3\xA9/\"x\"", R"("café/\"x\"")"},
        {std::string("\xC3", 1), "[195]"},  // a two-byte character cut at the buffer's end
        {std::string("ab\xFF", 3), "[97,98,255]"},
        {"", R"("")"},
    };
    for (const auto& s : strings) {
        json::Writer writer;
        writeByteString(writer, s.bytes);
        EXPECT_EQ(writer.text(), s.text);
    }

    // Width times height decides how many cells count. The second grid has seven cells but only 3
    // * 1 are written; the third has 0 * 4 = 0, so its '*' does not make it worth saving.
    const OrcaGridView grids[] = {
        {.index = 0, .width = 2, .height = 2, .cells = "...."},    // only '.': left out
        {.index = 3, .width = 3, .height = 1, .cells = "..*...."},  // one cell shows the grid
        {.index = 5, .width = 0, .height = 4, .cells = "*"},        // no cells
    };
    json::Writer writer;
    writeOrcaSection(writer, grids);
    EXPECT_EQ(writer.text(), R"([{"index":3,"width":3,"height":1,"glyphs":"..*"}])");
}

TEST(Serialization, ASubgraphKeepsItsNodesAndTheCablesBetweenThem) {
    test_support::GraphFixture fx;
    Graph& g = fx.graph;
    const uint16_t osc = fx.addReal(NodeType::WaveformOsc);
    // The first list holds the input kinds and the second the outputs, so a feeds b through an
    // audio and a control cable.
    const uint16_t a = fx.add({}, {K::Audio, K::Control});
    const uint16_t b = fx.add({K::Audio, K::Control}, {});
    const uint16_t outside = fx.add({K::Control}, {});
    ASSERT_TRUE(g.connectPortsImpl(a, 0, b, 0, false));
    ASSERT_TRUE(g.connectPortsImpl(a, 1, b, 1, false));
    // Shares its source port with the control cable to b, but leads to a node that is not listed
    // in either call below. It must be dropped without taking the other cable along.
    ASSERT_TRUE(g.connectPortsImpl(a, 1, outside, 0, false));

    // One end only: the node, no cables.
    const uint16_t just_a[] = {a};
    auto one = serializeSubgraph(g, just_a);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->nodes.size(), 1u);
    EXPECT_EQ(one->connections.size(), 0u);

    // Both ends, a dead id and an id beyond the graph: only the live nodes, in list order.
    const uint16_t listed[] = {b, 999, osc, 40, a};
    auto both = serializeSubgraph(g, listed);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->node_count, 3u);
    // The result follows the list, so b comes before a even though a was added first and is the
    // source of the cables.
    EXPECT_EQ(both->nodes[0].id, b);
    EXPECT_EQ(both->nodes[1].id, osc);
    EXPECT_EQ(both->nodes[1].node_type, NodeType::WaveformOsc);
    EXPECT_EQ(both->nodes[1].data.tag, NodeType::WaveformOsc);
    EXPECT_EQ(both->nodes[2].id, a);
    ASSERT_EQ(both->connection_count, 2u);
    const SerializedConnection& audio = both->connections[0];
    EXPECT_EQ(audio.source_node, a);
    EXPECT_EQ(audio.target_node, b);
    EXPECT_EQ(audio.source_signal_type, uint8_t(K::Audio));
    EXPECT_EQ(audio.target_signal_type, uint8_t(K::Audio));
    EXPECT_EQ(both->connections[1].source_port, 1);
    EXPECT_EQ(both->connections[1].target_signal_type, uint8_t(K::Control));

    SerializedGraphState state;
    // The counts move along with the lists, and both must not be read after this.
    state.graph = std::move(*both);
    auto text = encodeDocument(state);
    ASSERT_TRUE(text);
    // Doubled braces are how fmt writes a single one. The record is nested under its type name, so
    // the name appears twice.
    EXPECT_NE(text->find(fmt::format(R"({{"id":{},"node_type":"WaveformOsc","data":{{"WaveformOsc":{{)", osc)),
                         std::string::npos)
        << *text;
    EXPECT_NE(text->find(fmt::format(R"({{"source_node":{},"source_port":1,"target_node":{},"target_port":1,)"
                                     R"("source_signal_type":3,"target_signal_type":3}})",
                                     a, b)),
              std::string::npos)
        << *text;
    // The counts close the graph section, and the cable to the outside node is not included.
    EXPECT_NE(text->find(R"("node_count":3,"connection_count":2})"), std::string::npos);
}

}  // namespace

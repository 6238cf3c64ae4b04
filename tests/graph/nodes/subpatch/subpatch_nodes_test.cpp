// The subpatch node types: the boundary pass-through for every kind, the kind a
// boundary keeps after its cables go, and the saved records.
#include "graph/nodes/subpatch/subpatch_nodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/allocators.h"
#include "graph/saved/node_data.h"
#include "graph/core/pools.h"
#include "graph/registry/node_registry.h"
#include "support/graph_fixture.h"

namespace graph::nodes::subpatch {
namespace {

using test_support::GraphFixture;

// Cables a source node, the boundary under test and a sink in a row, all of one signal kind. The
// boundary is added with addReal and has no kind until it is cabled, so the kind passed here
// reaches it through its connections. Tests fill the source's output buffer by hand, run the
// boundary alone, then read the boundary's output buffer.
struct Rig {
    GraphFixture fx;
    uint16_t source = 0;
    uint16_t boundary = 0;
    uint16_t sink = 0;
    Rig(SignalKind kind, NodeType type) {
        source = fx.add({}, {kind});
        boundary = fx.addReal(type);
        sink = fx.add({kind}, {});
        // These are EXPECT checks because GoogleTest's fatal ASSERT macros can't be used in a
        // constructor. A refused cable is therefore reported, but the test body still runs on the
        // half-built rig.
        EXPECT_TRUE(fx.graph.connectPortsImpl(source, 0, boundary, 0, false));
        EXPECT_TRUE(fx.graph.connectPortsImpl(boundary, 0, sink, 0, false));
    }
    // The pool reference is const, yet the buffers it hands out can still be written, which is how
    // the tests plant their input.
    const pools::SignalDataPool& pool() { return fx.graph.pool(); }
    // The boundary's input is read from the source's output port, since that port's buffer_index
    // names the buffer the samples travel in.
    const Port& in() { return fx.node(source).outputs[0]; }
    const Port& out() { return fx.node(boundary).outputs[0]; }
    // The source is never processed, so the data a test wrote in its buffer is still there when
    // the boundary reads it.
    void run() { fx.node(boundary).process(fx.node(boundary)); }
};

TEST(SubpatchBoundary, CopiesEverySampleKindAndClearsWhenUnplugged) {
    const SignalKind kinds[] = {SignalKind::Audio, SignalKind::Control, SignalKind::Integer, SignalKind::Gate};
    for (NodeType type : {NodeType::SubpatchInput, NodeType::SubpatchOutput}) {
        for (SignalKind kind : kinds) {
            SCOPED_TRACE(std::string(signalKindName(kind)));
            Rig rig(kind, type);
            ASSERT_EQ(rig.out().signalKind(), kind);
            ASSERT_EQ(rig.fx.node(rig.boundary).inputs[0].signalKind(), kind);
            const uint64_t n = rig.pool().blockLength();
            // Gives the start and byte length of a port's sample buffer, so one comparison serves
            // all four kinds. Audio and control take 4 bytes a sample, integers 2 and gates 1: a
            // 64-frame block would be 256, 256, 128 and 64 bytes. Audio yields its left channel
            // alone, which is why the right channel has its own loops below.
            const auto bytes = [&](const Port& port) -> std::pair<const void*, size_t> {
                switch (kind) {
                    case SignalKind::Audio: return {rig.pool().audio(port.buffer_index).left, n * 4};
                    case SignalKind::Control: return {rig.pool().control(port.buffer_index), n * 4};
                    case SignalKind::Integer: return {rig.pool().integer(port.buffer_index), n * 2};
                    default: return {rig.pool().gate(port.buffer_index), n};
                }
            };
            auto [src, size] = bytes(rig.in());
            // The fill runs 1, 8, 15 and so on, wrapping at 256. As 7 is odd, no byte value
            // repeats within 256 bytes, so a shifted or partial copy shows up.
            for (size_t i = 0; i < size; ++i) static_cast<uint8_t*>(const_cast<void*>(src))[i] = uint8_t(i * 7 + 1);
            // The right channel gets other values than the left, such as -5 at frame 5, so a
            // boundary that copied left into both channels would fail.
            if (kind == SignalKind::Audio)
                for (uint64_t f = 0; f < n; ++f) rig.pool().audio(rig.in().buffer_index).right[f] = -float(f);
            rig.run();
            auto [dst, dst_size] = bytes(rig.out());
            // Comparing raw bytes demands a bit-exact copy; the pattern isn't meant to form
            // sensible floats.
            ASSERT_EQ(std::memcmp(src, dst, size), 0);
            if (kind == SignalKind::Audio) {
                for (uint64_t f = 0; f < n; ++f) ASSERT_EQ(rig.pool().audio(rig.out().buffer_index).right[f], -float(f));
            }

            // Unplugged: silence, and the kind stays.
            ASSERT_TRUE(rig.fx.graph.disconnectPorts(rig.source, 0, rig.boundary, 0));
            // The sink's cable is still in place here, so the boundary has lost its input but is
            // not wholly disconnected when the reset is asked for.
            rig.fx.graph.resetGenericPortsIfDisconnected(rig.boundary);
            ASSERT_EQ(rig.out().signalKind(), kind);
            // The first run left the pattern in the output buffer, so the zeros checked next must
            // come from this run's clearing.
            rig.run();
            auto [cleared, cleared_size] = bytes(rig.out());
            for (size_t i = 0; i < cleared_size; ++i) ASSERT_EQ(static_cast<const uint8_t*>(cleared)[i], 0) << i;
            if (kind == SignalKind::Audio) {
                for (uint64_t f = 0; f < n; ++f) ASSERT_EQ(rig.pool().audio(rig.out().buffer_index).right[f], 0.0f);
            }
        }
    }
}

// Note and list buffers are structures with counts rather than flat runs of samples, so they are
// checked field by field instead of through the byte comparison.
TEST(SubpatchBoundary, NotesKeepTheirCountsAndListsTheirRows) {
    {
        Rig rig(SignalKind::Note, NodeType::SubpatchInput);
        NoteBuffer& src = rig.pool().note(rig.in().buffer_index);
        src.count = 3;
        src.dropped = 5;
        // The pitches are 60, 61 and 62, so finding 62 in the last event shows that the copy
        // reached the end of the count.
        for (uint16_t i = 0; i < 3; ++i) src.events[i].pitch = uint8_t(60 + i);
        rig.run();
        const NoteBuffer& dst = rig.pool().note(rig.out().buffer_index);
        EXPECT_EQ(dst.count, 3);
        EXPECT_EQ(dst.dropped, 5);
        EXPECT_EQ(dst.events[2].pitch, 62);
        ASSERT_TRUE(rig.fx.graph.disconnectPorts(rig.source, 0, rig.boundary, 0));
        // After unplugging, an empty note buffer means a count of 0; the check doesn't look at the
        // old events behind it.
        rig.run();
        EXPECT_EQ(rig.pool().note(rig.out().buffer_index).count, 0);
    }
    {
        Rig rig(SignalKind::AudioList, NodeType::SubpatchOutput);
        ListBuffer& src = rig.pool().list(rig.in().buffer_index);
        src.rows_in_use = 2;
        src.element_count = 3;
        src.rows[1].start_frame = 17;
        // With 2 rows of 3 elements, this is the last cell in use, so a copy that stops a row or
        // an element short is caught.
        src.rows[1].elements[2] = 42;
        rig.run();
        const ListBuffer& dst = rig.pool().list(rig.out().buffer_index);
        EXPECT_EQ(dst.rows_in_use, 2);
        EXPECT_EQ(dst.element_count, 3);
        EXPECT_EQ(dst.rows[1].start_frame, 17);
        EXPECT_EQ(dst.rows[1].elements[2], 42);
        ASSERT_TRUE(rig.fx.graph.disconnectPorts(rig.source, 0, rig.boundary, 0));
        rig.run();
        EXPECT_EQ(rig.pool().list(rig.out().buffer_index).element_count, 0);
        // Clearing a list empties its elements but keeps its row count: element_count falls from 3
        // to 0 while rows_in_use stays at 2.
        EXPECT_EQ(rig.pool().list(rig.out().buffer_index).rows_in_use, 2);
    }
}

TEST(SubpatchBoundary, AnUnresolvedBoundaryWritesNothingAndTheContainerHasNoPorts) {
    GraphFixture fx;
    const uint16_t in = fx.addReal(NodeType::SubpatchInput);
    EXPECT_EQ(fx.node(in).outputs[0].signalKind(), SignalKind::Generic);
    // There is nothing to compare afterwards; the check is that process returns without using a
    // buffer while the port is still Generic.
    fx.node(in).process(fx.node(in));  // no buffer: must not touch one
    const uint16_t container = fx.addReal(NodeType::SubpatchContainer);
    EXPECT_TRUE(fx.node(container).inputs.empty());
    EXPECT_TRUE(fx.node(container).outputs.empty());
    const ContainerData& data = fx.node(container).data<ContainerData>();
    EXPECT_TRUE(data.dirty);
    EXPECT_EQ(data.override_width, -1);
    // Looking at index 31 rather than 0 shows that the defaults reach far into the table, not just
    // its first entry.
    EXPECT_EQ(data.exposed_params[31].container_mod_grid_pos, -1.0f);
    EXPECT_TRUE(data.exposed_params[31].show_label);
}

// The arena ends with this call while callers go on reading the result, so the helper suits
// records that hold their contents by value, as ContainerData does with its label characters.
Result<NodeData> parse(std::string_view text) {
    allocators::ArenaMemorySource memory;
    json::Reader reader(text);
    return parseNodeData(reader, memory);
}

TEST(SubpatchRecords, MissingKeysTakeDefaultsAndCountsAreBoundedToTheirTables) {
    auto data = parse(R"({"SubpatchContainer":{"subpatch_id":4,"num_exposed":200,"override_width":-3}})");
    ASSERT_TRUE(data) << errorName(data.error());
    const auto record = data->record<ContainerData>();
    EXPECT_EQ(record.subpatch_id, 4);
    EXPECT_TRUE(record.dirty);  // absent "dirty": the face is rebuilt
    EXPECT_EQ(record.num_exposed, max_exposed);
    // The negative width passes through unchanged, unlike num_exposed, which is cut from 200 to
    // the table's size.
    EXPECT_EQ(record.override_width, -3);
    EXPECT_EQ(record.exposed_params[0].container_x, -1.0f);

    const std::string label(24, 'x');
    // The 93 spaces are plain JSON whitespace and add no elements, so the array still holds a
    // single entry.
    auto exposed = parse(R"({"SubpatchContainer":{"exposed_params":[{"label":")" + label +
                         R"(","label_len":250,"source_node_id":7})" + std::string(31 * 3, ' ') + "]}}");
    EXPECT_FALSE(exposed);  // an array of the wrong length is refused, not read short
}

TEST(SubpatchRecords, ARecordWrittenReadsBackTheSame) {
    ContainerData record;
    record.subpatch_id = 9;
    record.num_inputs = 2;
    record.override_height = 6;
    record.num_exposed = 1;
    // A missing "dirty" reads as true, so setting false here proves that the key is really written
    // and read back.
    record.dirty = false;
    record.exposed_params[0].source_node_id = 12;
    record.exposed_params[0].component_index = 3;
    // Three characters are copied with no terminator, so label_len is what marks the end of the
    // text.
    std::memcpy(record.exposed_params[0].label, "Cut", 3);
    record.exposed_params[0].label_len = 3;
    record.exposed_params[0].container_mod_visible = true;
    NodeData data = defaultNodeData(NodeType::SubpatchContainer);
    data.setRecord(record);
    json::Writer writer;
    ASSERT_TRUE(writeNodeData(writer, data));
    const std::string text = writer.take();
    // Matches a fragment that pins the key order and stops right after "Cut", leaving open how the
    // rest of the label is written.
    EXPECT_NE(text.find(R"("subpatch_id":9,"num_inputs":2,"num_outputs":0,"num_mod_controls":0,)"
                        R"("override_width":-1,"override_height":6,"exposed_params":[{"source_node_id":12,)"
                        R"("component_index":3,"label":"Cut)"),
              std::string::npos)
        << text;
    auto back = parse(text);
    ASSERT_TRUE(back);
    const auto read = back->record<ContainerData>();
    EXPECT_EQ(read.subpatch_id, 9);
    EXPECT_EQ(read.override_height, 6);
    EXPECT_FALSE(read.dirty);
    EXPECT_EQ(read.exposed_params[0].source_node_id, 12);
    EXPECT_EQ(std::string_view(read.exposed_params[0].label, read.exposed_params[0].label_len), "Cut");
    EXPECT_TRUE(read.exposed_params[0].container_mod_visible);
    // This entry was never set, and num_exposed is 1, yet its default must survive. Since a short
    // array is refused, the writer has to put out the whole table for the parse to succeed.
    EXPECT_EQ(read.exposed_params[1].container_w, -1.0f);

    BoundaryData boundary{.container_grid_pos = 2.5f, .subpatch_id = 3, .container_port_index = 1};
    NodeData b = defaultNodeData(NodeType::SubpatchOutput);
    b.setRecord(boundary);
    json::Writer w2;
    ASSERT_TRUE(writeNodeData(w2, b));
    // The whole text is compared, so key order matters. It is the writer's own order:
    // container_grid_pos comes last here although the struct declares it first. The value 2.5 is
    // exact in binary, so its printed form is not in doubt.
    EXPECT_EQ(w2.take(), R"({"SubpatchOutput":{"subpatch_id":3,"container_port_index":1,"container_grid_pos":2.5}})");
}

// The family's rows of the node browser, and the Empty type's (never listed, but named).
TEST(SubpatchTypes, NamesDescriptionsAndSizes) {
    struct Row {
        NodeType type;
        std::string_view name, description;
        float width, height;
    };
    const Row rows[] = {
        {NodeType::SubpatchInput, "Subpatch In", "Subpatch boundary input", 4, 1},
        {NodeType::SubpatchOutput, "Subpatch Out", "Subpatch boundary output", 4, 1},
        {NodeType::SubpatchContainer, "Subpatch", "Container representing a subpatch", 5, 5},
        {NodeType::Empty, "Empty", "empty, hopefully the user never sees this one lol", 5, 5},
    };
    // The checks don't stop the loop, so one run reports every wrong field of every row, labelled
    // by name.
    for (const Row& row : rows) {
        const NodeDef def = getNodeDef(row.type);
        EXPECT_EQ(def.name, row.name);
        EXPECT_EQ(def.description, row.description) << row.name;
        EXPECT_EQ(def.width, row.width) << row.name;
        EXPECT_EQ(def.height, row.height) << row.name;
    }
}

}  // namespace
}  // namespace graph::nodes::subpatch

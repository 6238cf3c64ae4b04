// Pack, Unpack, Count and Sum, the kinds their ports take, and the converters the engine
// inserts around lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "graph/core/commands.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/lists/pack4.h"
#include "graph/nodes/lists/unpack4.h"
#include "support/audio_node_harness.h"
#include "support/list_source.h"

namespace graph {
namespace {

using nodes::lists::pack4::ChannelCounts;
using test_support::AudioNodeHarness;
using test_support::ListSource;
using K = SignalKind;

// Pack's list holds the pool indices of the connected buffers, not samples. Inputs without a cable
// leave no gap, so the source on input 3 becomes element 1.
TEST(Pack, HoldsTheConnectedInputsAmongTheShownChannelsInPortOrder) {
    AudioNodeHarness h;
    const uint16_t pack = h.addReal(NodeType::Pack4);
    const uint16_t first = h.source(K::Control);
    const uint16_t fourth = h.source(K::Control);
    h.connect(first, 0, pack, 0);
    h.connect(fourth, 0, pack, 3);
    Node& node = h.node(pack);
    // One control cable is enough to settle the kind of the whole node: the output becomes the
    // matching list, and inputs that have no cable take the kind too.
    EXPECT_EQ(node.outputs[0].signalKind(), K::ControlList);
    EXPECT_EQ(node.inputs[15].signalKind(), K::Control);  // every channel took the kind

    const struct {
        uint32_t num_channels;
        std::vector<uint64_t> elements;
    } cases[] = {
        {5, {h.node(first).outputs[0].buffer_index, h.node(fourth).outputs[0].buffer_index}},
        {3, {h.node(first).outputs[0].buffer_index}},  // input 3 is not among the first 3
        {40, {h.node(first).outputs[0].buffer_index, h.node(fourth).outputs[0].buffer_index}},  // bounded to 16
    };
    for (const auto& c : cases) {
        // The count is written straight into the node's data and takes effect at the next process,
        // so one node serves all three cases. Going from 3 to 40 also shows that the element
        // dropped by the smaller count comes back.
        node.data<ChannelCounts>().num_channels = c.num_channels;
        h.process(pack);
        const ListBuffer& list = h.graph.pool().list(node.outputs[0].buffer_index);
        ASSERT_EQ(list.element_count, c.elements.size()) << c.num_channels;
        for (size_t k = 0; k < c.elements.size(); ++k) EXPECT_EQ(list.elementAt(uint8_t(k), 0), c.elements[k]);
    }
}

// The number wanted is the highest connected input plus two, held between 2 and 16: input 3 gives
// 5, and input 15 would give 17 but is held at 16. With no cable at all it is 2.
TEST(Pack, ShowsOneFreeInputBelowTheHighestConnectedOne) {
    AudioNodeHarness h;
    const uint16_t pack = h.addReal(NodeType::Pack4);
    EXPECT_EQ(nodes::lists::pack4::channelsWanted(h.node(pack)), 2u);
    const struct {
        uint8_t input;
        uint32_t wanted;
    } steps[] = {{0, 2}, {1, 3}, {3, 5}, {14, 16}, {15, 16}};
    // Cables from earlier steps stay in place, so the inputs must be listed in rising order for
    // each step's input to be the highest.
    for (const auto& step : steps) {
        h.connect(h.source(K::Gate), 0, pack, step.input);
        EXPECT_EQ(nodes::lists::pack4::channelsWanted(h.node(pack)), step.wanted) << int(step.input);
    }
}

// Unpack writes each element's samples to the output of the same number. An element may change
// buffer inside a block, so the copy has to follow the list's rows and not only the first one.
TEST(Unpack, CopiesEachElementRowByRowAndFollowsTheListLength) {
    AudioNodeHarness h;
    ListSource src(h, K::ControlList, 5);
    const uint16_t unpack = h.addReal(NodeType::Unpack4);
    h.connect(src.id, 0, unpack, 0);
    Node& node = h.node(unpack);
    ASSERT_EQ(node.outputs[4].signalKind(), K::Control);
    std::vector<uint16_t> sinks;
    // There is one sink more than there are elements: output 5 is cabled as well, which lets the
    // test see what is written past the end of the list.
    for (uint8_t i = 0; i < 6; ++i) {
        sinks.push_back(h.add({K::Control}, {}));
        h.connect(unpack, i, sinks.back(), 0);
    }
    // Element k holds k + 1 throughout, so a value on an output tells which element it came from.
    for (size_t k = 0; k < 5; ++k) h.fill(h.graph.pool().control(src.elements[k]), float(k + 1));
    // Element 2 switches to another buffer at frame 100.
    const uint64_t other = *h.graph.pool().allocateBuffer(K::Control);
    h.fill(h.graph.pool().control(other), 9.0f);
    // Output 2 must therefore read 3 up to frame 99 and 9 from frame 100, while the other outputs
    // stay constant.
    src.switchAt(100, 2, other);
    // The 7s must be gone after the process. If outputs past the end were merely skipped, they
    // would go on repeating an old block.
    h.fill(h.controlOut(unpack, 5), 7.0f);  // an old block on an output past the list's end

    h.process(unpack);
    // process() itself stores the list's length here, which is the count the face shows at its
    // next refresh.
    EXPECT_EQ(node.data<ChannelCounts>().num_channels, 5u);
    for (uint8_t i = 0; i < 5; ++i) {
        const float* out = h.controlOut(unpack, i);
        EXPECT_EQ(out[0], float(i + 1)) << int(i);
        EXPECT_EQ(out[255], i == 2 ? 9.0f : float(i + 1)) << int(i);
    }
    EXPECT_EQ(h.controlOut(unpack, 2)[99], 3.0f);
    EXPECT_EQ(h.controlOut(unpack, 2)[100], 9.0f);
    EXPECT_EQ(h.controlOut(unpack, 5)[0], 0.0f);

    // Output 1 still holds 2.0 from the first process, so reading 0 below proves that it was
    // cleared when its element went away. The stored count stops at two although the list has one
    // element.
    src.list().element_count = 1;  // a one-element list still shows two outputs
    h.process(unpack);
    EXPECT_EQ(node.data<ChannelCounts>().num_channels, 2u);
    EXPECT_EQ(h.controlOut(unpack, 1)[0], 0.0f);
}

// Both nodes take a list of any of the kinds tried here and must also give a defined result for an
// empty one: 0 from Count, silence from Sum.
TEST(CountAndSum, CountReportsTheLengthAndSumFoldsEveryKind) {
    AudioNodeHarness h;
    const uint16_t count = h.addReal(NodeType::ListCount);
    const uint16_t count_sink = h.add({K::Integer}, {});
    h.connect(count, 0, count_sink, 0);
    // Count must write 0 when it has no cable, not leave its output block as it was.
    h.process(count);  // nothing on its input
    EXPECT_EQ(h.graph.pool().integer(h.node(count).outputs[0].buffer_index)[0], 0);

    ListSource ints(h, K::IntegerList, 2);
    h.connect(ints.id, 0, count, 0);
    h.process(count);
    EXPECT_EQ(h.graph.pool().integer(h.node(count).outputs[0].buffer_index)[255], 2);
    // The list is still connected but has become empty, which must replace the 2 written by the
    // block before.
    ints.list().element_count = 0;
    h.process(count);
    EXPECT_EQ(h.graph.pool().integer(h.node(count).outputs[0].buffer_index)[0], 0);

    // Integer sums saturate at each addition, in element order.
    const struct {
        // The third case tells the two ways of clamping apart: 30000 + 10000 is held at 32767, and
        // taking 5000 away gives 27767. Clamping only the final total of 35000 would give 32767.
        std::vector<int16_t> values;
        int16_t sum;
    } integer_cases[] = {
        {{30000, 10000}, 32767},
        {{-30000, -10000}, -32768},
        {{30000, 10000, -5000}, 27767},  // clamped before the third is added
        {{7}, 7},
    };
    for (const auto& c : integer_cases) {
        // Each case has its own source and its own Sum, because the lists differ in length.
        ListSource src(h, K::IntegerList, c.values.size());
        const uint16_t sum = h.addReal(NodeType::ListSum);
        const uint16_t sink = h.add({K::Integer}, {});
        h.connect(src.id, 0, sum, 0);
        h.connect(sum, 0, sink, 0);
        for (size_t k = 0; k < c.values.size(); ++k) {
            std::fill_n(h.graph.pool().integer(src.elements[k]), blockLength(), c.values[k]);
        }
        h.process(sum);
        EXPECT_EQ(h.graph.pool().integer(h.node(sum).outputs[0].buffer_index)[10], c.sum) << c.values[0];
    }

    // Gates are OR'ed on bit 0; audio sums each channel; a row change inside the block is followed.
    ListSource gates(h, K::GateList, 2);
    const uint16_t gate_sum = h.addReal(NodeType::ListSum);
    const uint16_t gate_sink = h.add({K::Gate}, {});
    h.connect(gates.id, 0, gate_sum, 0);
    h.connect(gate_sum, 0, gate_sink, 0);
    // Each frame tests one thing: 2 has no gate high, 3 only the first element, 4 a nonzero byte
    // with bit 0 clear, and 5 only the second element. An OR of whole bytes would put 2 in frame
    // 4.
    h.graph.pool().gate(gates.elements[0])[3] = 1;
    h.graph.pool().gate(gates.elements[1])[4] = 2;  // bit 0 clear: low
    h.graph.pool().gate(gates.elements[1])[5] = 1;
    h.process(gate_sum);
    const uint8_t* g = h.graph.pool().gate(h.node(gate_sum).outputs[0].buffer_index);
    EXPECT_EQ((std::vector<uint8_t>{g[2], g[3], g[4], g[5]}), (std::vector<uint8_t>{0, 1, 0, 1}));

    ListSource audio(h, K::AudioList, 2);
    const uint16_t audio_sum = h.addReal(NodeType::ListSum);
    h.connect(audio.id, 0, audio_sum, 0);
    h.connect(audio_sum, 0, h.add({K::Audio}, {}), 0);
    // Left and right get different values so that swapped or mixed channels would show. All the
    // values used are exact in binary, which is why the sums can be compared with EXPECT_EQ.
    h.fill(h.graph.pool().audio(audio.elements[0]), 0.25f, -1.0f);
    h.fill(h.graph.pool().audio(audio.elements[1]), 0.5f, 0.5f);
    const uint64_t third = *h.graph.pool().allocateBuffer(K::Audio);
    h.fill(h.graph.pool().audio(third), 2.0f, 2.0f);
    // Element 1 is the third buffer from frame 128 on: the left sum goes from 0.25 + 0.5 = 0.75 to
    // 0.25 + 2 = 2.25, the right from -0.5 to 1.
    audio.switchAt(128, 1, third);
    h.process(audio_sum);
    const AudioBuffer out = h.audioOut(audio_sum);
    EXPECT_EQ(out.left[127], 0.75f);
    EXPECT_EQ(out.right[127], -0.5f);
    EXPECT_EQ(out.left[128], 2.25f);
    EXPECT_EQ(out.right[255], 1.0f);

    audio.list().element_count = 0;  // nothing to sum: silence, not the last block
    h.process(audio_sum);
    EXPECT_TRUE(test_support::blockIs(h.audioOut(audio_sum), 0.0f, 0.0f));
}

// A port's kind may be settled from either side. When the sink is cabled first, the node has only
// the kind of its output to go by, and the source added later must still lead to the same pair of
// kinds.
TEST(ListPorts, KindsDoNotDependOnWhichCableCameFirst) {
    const struct {
        NodeType type;
        K source;  // what feeds its input 0
        K sink;    // what its output 0 feeds
        K input, output;
    } cases[] = {
        {NodeType::ListSum, K::ControlList, K::Control, K::ControlList, K::Control},
        {NodeType::Unpack4, K::GateList, K::Gate, K::GateList, K::Gate},
        {NodeType::Pack4, K::Audio, K::AudioList, K::Audio, K::AudioList},
        {NodeType::ListCount, K::IntegerList, K::Integer, K::IntegerList, K::Integer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nodeTypeTagName(c.type));
        for (bool input_first : {true, false}) {
            // Each order needs a fresh graph, since a node already wired has its kinds settled.
            AudioNodeHarness h;
            const uint16_t src = h.source(c.source);
            const uint16_t node = h.addReal(c.type);
            const uint16_t sink = h.add({c.sink}, {});
            if (input_first) h.connect(src, 0, node, 0);
            h.connect(node, 0, sink, 0);
            if (!input_first) h.connect(src, 0, node, 0);
            EXPECT_EQ(h.node(node).inputs[0].signalKind(), c.input) << input_first;
            EXPECT_EQ(h.node(node).outputs[0].signalKind(), c.output) << input_first;
            EXPECT_EQ(test_support::checkGraphInvariants(h.graph), "");
        }
    }
}

TEST(ListPorts, EveryOrderOfCablingAChainGivesTheSameKindsAndSamples) {
    // Pack -> Reverse -> Unpack, made first, then a control source and a control sink;
    // the four cables made in each of their 24 orders.
    enum Cable { source_pack, pack_reverse, reverse_unpack, unpack_sink };
    // The array starts in ascending order because next_permutation returns false on reaching the
    // last ordering; from any other start the loop would miss some of the 24.
    std::array<int, 4> order = {source_pack, pack_reverse, reverse_unpack, unpack_sink};
    int orders = 0;
    do {
        // The trace prints the enum values in the order tried, so 1203 means that the two inner
        // cables were made first, then the source, then the sink.
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2] << order[3]);
        AudioNodeHarness h;
        const uint16_t pack = h.addReal(NodeType::Pack4);
        const uint16_t reverse = h.addReal(NodeType::ListReverse);
        const uint16_t unpack = h.addReal(NodeType::Unpack4);
        const uint16_t src = h.source(K::Control);
        const uint16_t sink = h.add({K::Control}, {});
        // When the inner cables come first, they join list nodes before either end has supplied a
        // kind. The kind must then travel through the whole chain once an end is attached.
        for (int cable : order) {
            switch (cable) {
                case source_pack: h.connect(src, 0, pack, 0); break;
                case pack_reverse: h.connect(pack, 0, reverse, 0); break;
                case reverse_unpack: h.connect(reverse, 0, unpack, 0); break;
                default: h.connect(unpack, 0, sink, 0); break;
            }
        }
        EXPECT_EQ(h.node(pack).inputs[0].signalKind(), K::Control);
        EXPECT_EQ(h.node(pack).outputs[0].signalKind(), K::ControlList);
        EXPECT_EQ(h.node(reverse).inputs[0].signalKind(), K::ControlList);
        EXPECT_EQ(h.node(reverse).outputs[0].signalKind(), K::ControlList);
        EXPECT_EQ(h.node(unpack).inputs[0].signalKind(), K::ControlList);
        EXPECT_EQ(h.node(unpack).outputs[0].signalKind(), K::Control);
        EXPECT_EQ(test_support::checkGraphInvariants(h.graph), "");
        h.fill(h.controlOut(src), 0.75f);
        // The samples are checked as well as the kinds, since ports could agree on a kind and
        // still refer to the wrong buffers. The value set at the source has to reach the buffer
        // the sink reads.
        test_support::runNodes(h.graph);
        const float* heard = h.graph.pool().control(h.node(sink).inputs[0].buffer_index);
        for (uint64_t f = 0; f < blockLength(); ++f) ASSERT_EQ(heard[f], 0.75f) << f;
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    // Guards the loop itself: had it stopped early, the checks inside would still have passed.
    EXPECT_EQ(orders, 24);
}

// Losing the last cable affects the two types differently: Unpack stays a control-list node, while
// Sum returns to Generic on both sides and can take another kind.
TEST(ListPorts, PackAndUnpackKeepTheirKindsWithoutCablesWhileSumLetsGo) {
    AudioNodeHarness h;
    const uint16_t src = h.source(K::ControlList);
    for (NodeType type : {NodeType::Unpack4, NodeType::ListSum}) {
        const uint16_t node = h.addReal(type);
        h.connect(src, 0, node, 0);
        ASSERT_TRUE(h.graph.disconnectPorts(src, 0, node, 0));
        const bool keeps = type == NodeType::Unpack4;
        EXPECT_EQ(h.node(node).inputs[0].signalKind(), keeps ? K::ControlList : K::Generic) << int(type);
        EXPECT_EQ(h.node(node).outputs[0].signalKind(), keeps ? K::Control : K::Generic) << int(type);
    }
    // A list node refuses a kind outside its set: note lists on Sum.
    const uint16_t notes = h.source(K::NoteList);
    const uint16_t sum = h.addReal(NodeType::ListSum);
    // The connect is called on the graph directly so that its error can be examined. Sum's ports
    // are still Generic here, so the refusal comes from the kinds the node accepts and not from an
    // earlier cable.
    const auto refused = h.graph.connectPortsImpl(notes, 0, sum, 0, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error::IncompatiblePortTypes);
}

// Saving and loading leave the count exactly as it stands; the limit of 16 applies where the count
// is used. A file with a large number therefore keeps that number when it is saved again.
TEST(ListNodes, ChannelCountsAreKeptAsSavedAndUsedUpToSixteen) {
    AudioNodeHarness h;
    for (NodeType type : {NodeType::Pack4, NodeType::Unpack4}) {
        Node& node = h.node(h.addReal(type));
        const std::string tag(nodeTypeTagName(type));
        EXPECT_EQ(test_support::savedJson(node), "{\"" + tag + "\":{\"num_channels\":2,\"max_channels\":2}}");
        // 70000 does not fit in 16 bits and would come back as 4464 if it were narrowed on the
        // way. The field absent from the JSON keeps the value the node had, so max_channels stays
        // 2.
        ASSERT_TRUE(test_support::restoreJson(node, "{\"" + tag + "\":{\"num_channels\":70000}}").has_value());
        EXPECT_EQ(node.data<ChannelCounts>().num_channels, 70000u);
        EXPECT_EQ(node.data<ChannelCounts>().max_channels, 2u);
        EXPECT_EQ(test_support::savedJson(node), "{\"" + tag + "\":{\"num_channels\":70000,\"max_channels\":2}}");
    }
    // Pack packs at most its 16 inputs, the last one included.
    const uint16_t pack = h.addReal(NodeType::Pack4);
    const uint16_t first = h.source(K::Control), last = h.source(K::Control);
    h.connect(first, 0, pack, 0);
    h.connect(last, 0, pack, 15);
    // 40 is more than the number of inputs, so the process must stop at the sixteenth. Input 15 is
    // cabled to show that the bound does not cut off the last one: it becomes element 1, after
    // input 0.
    h.node(pack).data<ChannelCounts>().num_channels = 40;
    h.process(pack);
    const ListBuffer& packed = h.graph.pool().list(h.node(pack).outputs[0].buffer_index);
    ASSERT_EQ(packed.element_count, 2);
    EXPECT_EQ(packed.elementAt(1, 0), h.node(last).outputs[0].buffer_index);
    for (NodeType type : {NodeType::ListCount, NodeType::ListSum}) {
        // Count and Sum have nothing to save, but their tag is still written, with an empty
        // object.
        EXPECT_EQ(test_support::savedJson(h.node(h.addReal(type))), "{\"" + std::string(nodeTypeTagName(type)) + "\":{}}");
    }
}

// --- Converters the engine inserts around lists ------------------------------------------

// Posts one connect through the command ring and returns the answer.
GraphResponse connectThroughRing(AudioNodeHarness& h, uint16_t source, uint16_t target) {
    // Posting only queues the command; the graph carries it out when the queue is drained, and
    // only then is there an answer to pop. Both ends use port 0.
    EXPECT_TRUE(postGraphCommand(h.commands, GraphCommand::connect(source, 0, target, 0)));
    h.graph.drainCommandQueue();
    GraphResponse response;
    EXPECT_TRUE(h.responses.pop(response));
    return response;
}

TEST(ListConverters, MismatchedCablesGetTheirConverterOrAPromotedList) {
    const struct {
        K source, target;
        // The converter depends on both kinds: a list going into its own single kind is summed,
        // integers going into control pass through a pitch converter, and a single signal going
        // into a list needs no node at all.
        NodeType converter;  // Empty: a plain cable
    } cases[] = {
        {K::ControlList, K::Control, NodeType::ListSum},
        {K::AudioList, K::Audio, NodeType::ListSum},
        {K::IntegerList, K::Integer, NodeType::ListSum},
        {K::Integer, K::Control, NodeType::Pitch2Frequency},
        {K::IntegerList, K::ControlList, NodeType::Pitch2FrequencyPoly},
        {K::Control, K::ControlList, NodeType::Empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(signalKindName(c.source)) + " -> " + std::string(signalKindName(c.target)));
        AudioNodeHarness h;
        const uint16_t src = h.source(c.source);
        const uint16_t dst = h.add({c.target}, {});
        const GraphResponse response = connectThroughRing(h, src, dst);
        EXPECT_EQ(response.ok, 1);
        EXPECT_EQ(test_support::checkGraphInvariants(h.graph), "");
        if (c.converter == NodeType::Empty) {
            // 0 in the answer means that no node was inserted, so the id of a real converter is
            // never 0.
            EXPECT_EQ(response.converter, 0);
            // Promotion copies no samples: the target's input is a list of one element that refers
            // to the source's own output buffer.
            const ListBuffer& list = h.graph.pool().list(h.node(dst).inputs[0].buffer_index);
            EXPECT_EQ(list.element_count, 1);
            EXPECT_EQ(list.elementAt(0, 0), h.node(src).outputs[0].buffer_index);
            continue;
        }
        ASSERT_NE(response.converter, 0);
        EXPECT_EQ(h.node(response.converter).nodeType(), c.converter);
        // Sharing a buffer index shows that the target reads the converter's output and not the
        // source directly.
        EXPECT_EQ(h.node(dst).inputs[0].buffer_index, h.node(response.converter).outputs[0].buffer_index);
    }
}

TEST(ListConverters, AnInsertedSumDeliversTheSumOfTheList) {
    AudioNodeHarness h;
    ListSource src(h, K::ControlList, 3);
    // The elements are 0.125, 0.25 and 0.375, which add up to exactly 0.75. No single element or
    // pair has that sum, so a missing element would show.
    for (size_t k = 0; k < 3; ++k) h.fill(h.graph.pool().control(src.elements[k]), 0.125f * float(k + 1));
    const uint16_t dst = h.add({K::Control}, {});
    const GraphResponse response = connectThroughRing(h, src.id, dst);
    ASSERT_NE(response.converter, 0);
    // The inserted Sum is a node of the graph like the others, so running the graph must run it
    // between the source and the target.
    test_support::runNodes(h.graph);
    EXPECT_EQ(h.graph.pool().control(h.node(dst).inputs[0].buffer_index)[17], 0.75f);
}

}  // namespace
}  // namespace graph

#pragma once
// A pitch or harmony node with test sources plugged into its inputs on first use, and
// its list output read back as pitches.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "graph/core/engine_globals.h"
#include "support/audio_node_harness.h"
#include "support/list_source.h"

namespace test_support {

struct PitchRig {
    AudioNodeHarness h;
    uint16_t id = 0;
    std::map<uint8_t, uint16_t> singles;                     // input -> source node
    std::map<uint8_t, std::unique_ptr<ListSource>> lists;    // input -> list source

    explicit PitchRig(graph::NodeType type) : id(h.addReal(type)) {}

    graph::Node& node() { return h.node(id); }
    template <typename Data>
    Data& data() { return node().data<Data>(); }
    graph::SignalDataPool& pool() { return h.graph.pool(); }

    // The buffer a single input of `kind` reads, plugged in on first use.
    uint64_t single(uint8_t input, graph::SignalKind kind) {
        auto it = singles.find(input);
        if (it == singles.end()) {
            const uint16_t src = h.source(kind);
            h.connect(src, 0, id, input);
            it = singles.emplace(input, src).first;
        }
        return h.node(it->second).outputs[0].buffer_index;
    }
    int16_t* integerIn(uint8_t input) { return pool().integer(single(input, graph::SignalKind::Integer)); }
    void setInteger(uint8_t input, int16_t value) { std::fill_n(integerIn(input), graph::blockLength(), value); }
    void setGate(uint8_t input, uint8_t value) {
        std::fill_n(pool().gate(single(input, graph::SignalKind::Gate)), graph::blockLength(), value);
    }
    // An integer list on `input` holding `pitches` in every frame.
    void setList(uint8_t input, const std::vector<int16_t>& pitches) {
        auto it = lists.find(input);
        if (it == lists.end()) {
            auto source = std::make_unique<ListSource>(h, graph::SignalKind::IntegerList, 16);
            h.connect(source->id, 0, id, input);
            it = lists.emplace(input, std::move(source)).first;
        }
        ListSource& source = *it->second;
        for (size_t k = 0; k < pitches.size(); ++k) {
            std::fill_n(pool().integer(source.elements[k]), graph::blockLength(), pitches[k]);
        }
        source.list().element_count = uint8_t(pitches.size());
    }
    void unplug(uint8_t input) {
        if (auto it = singles.find(input); it != singles.end()) {
            ASSERT_TRUE(h.graph.disconnectPorts(it->second, 0, id, input).has_value());
            singles.erase(it);
        }
    }
    // A cable from the output to a sink, for nodes that skip work while unheard.
    void listen(uint8_t output = 0) { h.connect(id, output, h.add({graph::SignalKind::IntegerList}, {}), 0); }

    void process() { h.process(id); }
    // The list on `output`: frame 0 of each element, every element held over the block.
    std::vector<int16_t> listOut(uint8_t output = 0) {
        const graph::ListBuffer& list = pool().list(node().outputs[output].buffer_index);
        std::vector<int16_t> out;
        for (uint8_t k = 0; k < list.elementCount(); ++k) {
            const int16_t* buffer = pool().integer(list.elementAt(k, 0));
            for (uint64_t f = 1; f < graph::blockLength(); ++f) EXPECT_EQ(buffer[f], buffer[0]) << "element " << int(k);
            out.push_back(buffer[0]);
        }
        return out;
    }
    std::vector<int16_t> run(uint8_t output = 0) {
        process();
        return listOut(output);
    }
};

using Pitches = std::vector<int16_t>;

}  // namespace test_support

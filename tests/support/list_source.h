#pragma once
// A test node with one list output whose elements are fresh buffers a test fills, and
// helpers that name a list's references by the source elements they are.
#include <cstdint>
#include <string>
#include <vector>

#include "graph/core/pools.h"
#include "support/audio_node_harness.h"

namespace test_support {

struct ListSource {
    AudioNodeHarness& h;
    uint16_t id;
    std::vector<uint64_t> elements;

    ListSource(AudioNodeHarness& harness, graph::SignalKind kind, size_t count)
        : h(harness), id(harness.source(kind)) {
        for (size_t k = 0; k < count; ++k) elements.push_back(*h.graph.pool().allocateBuffer(*graph::baseForm(kind)));
        graph::ListBuffer& l = list();
        l.reset();
        for (size_t k = 0; k < count; ++k) l.rows[0].elements[k] = uint16_t(elements[k]);
        l.element_count = uint8_t(count);
    }
    graph::ListBuffer& list() { return h.graph.pool().list(h.node(id).outputs[0].buffer_index); }
    // A second row from `frame` on in which element `k` names `buffer`.
    void switchAt(uint16_t frame, size_t k, uint64_t buffer) {
        graph::ListBuffer& l = list();
        l.rows[1] = l.rows[0];
        l.rows[1].start_frame = frame;
        l.rows[1].elements[k] = uint16_t(buffer);
        l.rows_in_use = 2;
    }
};

// The elements of `list` at `frame` spelled with one letter per source element
// (`letters` gives each source's first letter: "A" for 0..n, "a" for a second source),
// "-" for the silent buffer and "?" for anything else: "CBA".
inline std::string spell(const graph::ListBuffer& list, uint32_t frame, const std::vector<const ListSource*>& sources,
                         const std::string& letters = "Aa") {
    std::string s;
    for (uint8_t k = 0; k < list.elementCount(); ++k) {
        const uint16_t ref = list.elementAt(k, frame);
        char c = '?';
        if (ref == 0) c = '-';
        for (size_t i = 0; i < sources.size() && c == '?'; ++i) {
            for (size_t e = 0; e < sources[i]->elements.size(); ++e) {
                if (sources[i]->elements[e] == ref) c = char(letters[i] + e);
            }
        }
        s += c;
    }
    return s;
}

}  // namespace test_support

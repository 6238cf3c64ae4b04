#pragma once
// Benchmark cases that time one node's process alone, block by block, fed full-scale
// white noise: the node families whose per-frame work dominates a patch add their rows
// to the table in node_cases.cpp.
#include <cstdint>
#include <span>

#include "graph/registry/node_type.h"
#include "support/render.h"

namespace bench {

struct NodeCase {
    const char* name;
    const char* description;
    graph::NodeType type;
    // Sets the node up once it is made (values, cables into its Mod inputs); may be null.
    // False when the patch could not be built.
    bool (*setup)(test_support::PatchRenderer& renderer, uint16_t node);
};

std::span<const NodeCase> nodeCases();

// A patch holding the node of `c`: a white Noise node into every audio input, the
// node's first output, when it is audio, into an Audio Out. Returns the node's id, 0 on
// failure.
uint16_t buildNodeCase(test_support::PatchRenderer& renderer, const NodeCase& c);

// The Corpora case's corpus (node `node` of a patch buildNodeCase made for "CRPA") cut
// and measured again from its loaded files, all at once, as the GUI refresh does it in
// 3 ms slices. Returns the units made.
uint64_t reanalyseCorpus(test_support::PatchRenderer& renderer, uint16_t node);

}  // namespace bench

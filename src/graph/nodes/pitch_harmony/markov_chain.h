#pragma once
// Markov Chain: plays a chain of the Markov chain store, named by the node, as notes.
// One to eight walkers move through the chain's states on the rising edges of "Clock"
// (the global clock while it is unplugged): entering a state sounds its pitches as one
// chord, and from each state a walker picks its next state among the outgoing edges in
// proportion to their weights, on the node's own xorshift64 generator (the same seed in
// every node, so nodes clocked together play alike). In a "temporal" chain a step lasts
// the distance between the two states in ticks (whole ticks, at least one, with beat
// snap; at least a quarter tick without, the fractions carried on), otherwise one tick.
// "Reset" sends every walker back to the chain's first state. A chain that goes missing
// ends the sounding notes once and leaves the node silent until it returns.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/registry/widget_bindings.h"
#include "graph/stores/markov_chains.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::markov_chain {

inline constexpr uint8_t input_clock = 0;
inline constexpr uint8_t input_reset = 1;
inline constexpr uint8_t output_notes = 0;
inline constexpr uint8_t max_walkers = 8;
inline constexpr uint64_t rng_seed = 0x123456789abcdef0ull;

struct Walker {
    float countdown = 0;    // clock ticks left before moving
    float step_length = 1;  // ticks the current step lasts
    bool active = false;
    uint8_t state = 0;  // current state slot
    uint8_t next_state = 0;
    bool has_next = false;  // a next state has been chosen
    bool started = false;   // has entered a state since it was reset
    uint8_t sounding[markov_chains::max_pitches] = {};  // pitches whose note-off is due
    uint8_t sounding_count = 0;
    uint8_t pad[2] = {};
};

// What the inspector shows of a walker, written by every block.
struct WalkerDisplay {
    float countdown = 0;
    float step_length = 1;
    bool active = false;  // false for walkers at or beyond the active count
    uint8_t state = 0;
    uint8_t next_state = 0;
    bool has_next = false;
};

struct Data {
    uint64_t chain_name_len = markov_chains::first_chain_name.size();
    char chain_name[markov_chains::max_name_length + 1] = "Chain 1";
    uint8_t walker_count = 1;  // saved: 1 to 8
    uint64_t rng = rng_seed;
    Walker walkers[max_walkers] = {Walker{.active = true}};
    WalkerDisplay walker_display[max_walkers];
    uint8_t active_walkers = 1;
    uint8_t last_clock = 0;
    uint8_t last_reset = 0;
    uint8_t requested_walkers = 1;  // written by the inspector
    uint8_t shown_walkers = 1;      // the active count of the last block, for the inspector
    NameBufferBinding name_binding;  // the chain menu's view of the name; set by the face

    std::string_view chainName() const;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread: sounding notes are forgotten, not ended

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::markov_chain

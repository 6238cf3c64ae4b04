#pragma once
// The Graph's capacities, fixed until the Graph is rebuilt.
#include <cstdint>

namespace graph {

struct GraphConfig {
    uint32_t max_nodes = 5000;
    uint32_t max_audio_buffers = 5000;
    uint32_t max_control_buffers = 5000;
    uint32_t max_gate_buffers = 5000;
    uint32_t max_integer_buffers = 5000;
    uint32_t max_note_buffers = 1000;
    uint32_t max_list_buffers = 1000;
    // Not a setting: whether building the Graph sets up MIDI input (tests build Graphs
    // without it).
    bool open_midi = true;
};

}  // namespace graph

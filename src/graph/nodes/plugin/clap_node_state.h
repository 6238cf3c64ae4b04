#pragma once
// The plugin-facing part of a CLAP node's state: buffer descriptions, the block's event
// storage and event lists, the transport and the process record. Lives in the node's
// arena; only the CLAP node (and its tests) see the CLAP headers it needs.
#include "clap/events.h"
#include "clap/process.h"
#include "graph/nodes/plugin/clap_node.h"

namespace graph::nodes::clap_node {

struct ClapParts {
    clap_audio_buffer_t out_desc{};
    clap_audio_buffer_t in_desc{};
    float* in_ptrs[2] = {};
    float* out_ptrs[2] = {};
    alignas(8) unsigned char bodies[event_body_bytes] = {};
    const clap_event_header_t* events[max_events] = {};
    uint32_t body_used = 0;
    uint32_t event_count = 0;
    clap_input_events_t in_events{};
    clap_output_events_t out_events{};
    clap_event_transport_t transport{};
    clap_process_t process{};
};

static_assert(sizeof(State) + sizeof(ClapParts) + 256 * sizeof(Port) < node_arena_size);

}  // namespace graph::nodes::clap_node

#pragma once
// Step Sequencer: plays a pattern of the step-sequence store, chosen by name, as notes.
// It has no clock input: the step follows the transport's beat position (with the
// transport's swing), so every Step Sequencer stays locked to the transport, and the
// transport's jumps and stops end its notes.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/stores/step_sequences.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::sequencing::step_sequencer {

inline constexpr uint8_t output_notes = 0;
inline constexpr size_t name_capacity = 40;

// The saved part: the pattern's name (at most 32 bytes are used).
struct Data {
    uint64_t sequence_name_len = 5;
    char sequence_name[name_capacity] = "Seq 1";

    std::string_view name() const {
        const uint64_t n = sequence_name_len < step_sequences::max_name_length ? sequence_name_len
                                                                                : step_sequences::max_name_length;
        return {sequence_name, size_t(n)};
    }
};

// A note-on waiting out its timing randomisation.
struct Pending {
    uint32_t delay = 0;  // frames left
    uint8_t armed = 0;
    uint8_t pitch = 0;
    uint8_t velocity = 0;
};

struct State {
    Data data;
    int64_t last_step = -1;  // global step index handled last; -1 none yet
    uint32_t seen_jump_count = 0;
    uint32_t seen_stop_count = 0;
    Pending pending[step_sequences::max_channels];
    uint32_t rng_state = 0x12345678u;
    // Read by the Step Seq editor to show the play position.
    uint32_t current_step = 0;
    int32_t channel_positions[step_sequences::max_channels] = {};  // position + 1 when the row sounded, else 0
    bool sounding[step_sequences::max_channels] = {};
    uint8_t sounding_pitch[step_sequences::max_channels] = {};
    NameBufferBinding name_binding;  // the sequence menu's view of the name; set by the face
};

// The global step index at beat position `p` for steps of `d` beats and swing `s`: with
// swing the odd step of each pair starts s x d late.
int64_t stepAt(double p, double d, double s);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::sequencing::step_sequencer

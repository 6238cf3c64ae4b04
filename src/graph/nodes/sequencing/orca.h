#pragma once
// Orca: brings one of the 16 ORCA patches into the graph. The engine runs the patches
// before any node in every block; each block this node passes on the note events of its
// patch on its channel, and holds its CV output at the control table entry it names
// (value / 127) for the block. Notes it has passed on end with a note-off from this node
// when its patch or channel changes, so no note is left sounding on the old selection.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/stores/orca_store.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::sequencing::orca {

inline constexpr uint8_t output_notes = 0;
inline constexpr uint8_t output_cv = 1;

inline constexpr int32_t max_channel = 15;

// The saved part.
struct OrcaData {
    ModIntParam patch = ModIntParam::make(0, 0, int32_t(orca_store::patch_count) - 1);
    ModIntParam channel = ModIntParam::make(0, 0, max_channel);
    ModIntParam control = ModIntParam::make(0, 0, int32_t(orca_store::control_count) - 1);
};

struct State {
    OrcaData data;
    // The patch and channel of the last block (-1 before the first), and the pitches this
    // node has passed a note-on for and no note-off since, one bit each.
    int32_t sent_patch = -1;
    int32_t sent_channel = -1;
    uint64_t sounding[2] = {};
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::sequencing::orca

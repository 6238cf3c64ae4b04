#pragma once
// Node groups: a set of canvas nodes captured with their state, their cables among
// themselves, their layout and the cables that crossed the set's border, and made again
// from that record under new ids. An Alt-drag duplicates the selection with them, and the
// node_group undo step deletes or re-creates one. Nodes are made and removed directly on
// the graph inside the engine's edit scope, not through the command ring.
//
// Not yet here: nodes inside subpatch containers (a selection holding a subpatch node is
// refused), the clipboard, and the keep-clear placement of a paste. Main thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.h"
#include "graph/node_data.h"
#include "gui/command_system.h"

namespace gui {

struct GUI;

namespace copy_paste {

// One captured node: its id when captured, its type and its state.
struct NodeEntry {
    std::unique_ptr<graph::NodeData> data;
    uint16_t id = 0;
    uint16_t type = 0;
};

// Where a captured node stood on the canvas; `has_record` false for a node that had no
// canvas record (it then goes to the target in the current view).
struct LayoutEntry {
    std::array<float, 2> position{};  // grid units
    uint16_t id = 0;
    uint16_t view = 0;
    bool hidden = false;
    bool has_record = false;
};

// The captured nodes in capture order, the cables between them and their layout.
struct SerializedSubgraph {
    std::vector<NodeEntry> nodes;
    std::vector<Connection> cables;
    std::vector<LayoutEntry> layout;
};

// The first id among `ids` that a group cannot hold, with the error capture gives for it:
// Unsupported for a hosted plugin node, Unavailable for a subpatch node (not yet
// captured); none when all can be captured.
struct Uncapturable {
    uint16_t node_id = 0;
    Error error = Error::Unsupported;
};
std::optional<Uncapturable> findUncapturable(const GUI& gui, std::span<const uint16_t> ids);

// Fills `out` with the live nodes among `ids` (ids without a live node are skipped), in
// the given order. The error of findUncapturable, or OutOfMemory.
Status serializeNodes(SerializedSubgraph& out, GUI& gui, std::span<const uint16_t> ids);

struct InstantiateOptions {
    std::array<float, 2> target{};  // grid position of the first layout entry (not when restoring)
    bool restore = false;           // recorded positions and views; node hooks that load state run
};

using IdMap = std::unordered_map<uint16_t, uint16_t>;

// Makes every node of the record under a new id with its state, a canvas record (selected
// when it lies in the current view; the selection is cleared first), its inner cables and
// the boundary cables whose outside end still lives. Placement without restore: each node
// at target + (its position - the first entry's position), in its recorded view. On an
// error (TooManyNodes, a node the engine cannot make, OutOfMemory) the nodes made so far
// are removed again and the error returned; nothing of the record is left behind.
Result<IdMap> instantiate(GUI& gui, const SerializedSubgraph& record, const InstantiateOptions& options,
                          std::span<const Connection> boundary);

// Removes the nodes at once (no undo step): their canvas records, their cables, their
// places in the selection; ids that are 0 or not live are skipped.
void deleteTopLevel(GUI& gui, std::span<const uint16_t> ids);

// A captured group, owned by one node_group undo step.
struct NodeGroup {
    SerializedSubgraph subgraph;
    std::vector<uint16_t> top_level_ids;
    std::vector<Connection> boundary_cables;  // GUI cables with exactly one end in the group

    // The error of findUncapturable, or OutOfMemory.
    static Result<std::unique_ptr<NodeGroup>> capture(GUI& gui, std::span<const uint16_t> ids);
    // Makes the group again under new ids and leads the ids older steps recorded to them.
    Status restore(GUI& gui);
};

// The operations the command system's node_group steps use (installed at start-up).
const NodeGroupOps& nodeGroupOps();

inline constexpr std::string_view duplicate_plugin_text = "Cannot duplicate: plugin nodes cannot be copied";
inline constexpr std::string_view duplicate_subpatch_text = "Cannot duplicate: subpatch nodes cannot be copied";

}  // namespace copy_paste
}  // namespace gui

#pragma once
// Copy, cut and paste of canvas nodes, and node groups.
//
// Copy and cut put the selected nodes, with everything inside the subpatches among them
// at any depth, into the in-memory clipboard (the saved form itself, never text; the
// system clipboard is not used); paste makes them again at the mouse. The same capture
// serves undo: a NodeGroup keeps a set of nodes with their inner cables, layout, nested
// subpatches and the cables that crossed the set's border, and the node_group undo step
// deletes or re-creates it. Re-creation always gives the nodes (and the subpatches) new
// ids; the command system's id remap leads older steps to them. An Alt-drag duplicates
// the selection through the same path.
//
// Nodes are made and removed directly on the graph inside the engine's edit scope
// (engine paused, graph lock held, scopes nest), not through the command ring. Main
// thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "graph/saved/serialization.h"
#include "gui/nodes/command_system.h"

namespace gui {

struct ProjectState;

namespace copy_paste {

using graph::serialization::SerializedSubgraph;

// The first hosted-plugin node among `ids` (a group cannot hold one: nothing could make
// it again), with the error capture gives for it (Unsupported).
struct Uncapturable {
    uint16_t node_id = 0;
    Error error = Error::Unsupported;
};
std::optional<Uncapturable> findUncapturable(const ProjectState& gui, std::span<const uint16_t> ids);

// Fills `out` with the listed nodes and every node inside the subpatch containers among
// them, breadth first: the listed ids in order, then each nested view's nodes in the
// canvas map's order. Node entries and the cables between them come from the engine (the
// edits waiting on the command ring are run first); one layout entry per node that has a
// canvas record (position, view, shown modulation ports); one subpatch entry per nested
// subpatch (id, parent, name; the face travels in the container's data). Ids without a
// live node are skipped. OutOfMemory (with `out` empty) when a list cannot grow.
Status serializeNodes(SerializedSubgraph& out, ProjectState& gui, std::span<const uint16_t> ids);

struct InstantiateOptions {
    std::array<float, 2> target{};  // grid position of the first layout entry (paste only)
    bool restore = false;           // recorded positions, views and subpatch ids where free
    bool keep_clear = true;         // paste: the block moves off the nodes it would cover
};

using IdMap = std::unordered_map<uint16_t, uint16_t>;

// Makes every node of the record under a new id with its state, its canvas record
// (selected when it lies in the current view; the selection is cleared first), its
// subpatches (new ids; a restore keeps an id that is free), its inner cables (generic
// ports given their recorded kinds first) and, when restoring, the boundary cables whose
// outside end still lives. Paste places each node at target + (its position - the first
// layout entry's position) in its view, or the current view for a view outside the
// record, then moves the block of the current view clear of the nodes there. On an error
// (TooManyNodes, a node the engine cannot make, OutOfMemory) everything made so far (nodes,
// canvas records, subpatch entries) is removed again and the error returned.
Result<IdMap> instantiate(ProjectState& gui, const SerializedSubgraph& record, const InstantiateOptions& options,
                          std::span<const Connection> boundary);

// Removes the nodes at once (no undo step): their canvas records, their cables, their
// places in the selection; a subpatch container with its subpatch, everything inside it
// and its views. Ids that are 0 or not live are skipped. A shown view that no longer
// exists gives way to the top level.
void deleteTopLevel(ProjectState& gui, std::span<const uint16_t> ids);

// A captured group, owned by one node_group undo step.
struct NodeGroup {
    SerializedSubgraph subgraph;
    std::vector<uint16_t> top_level_ids;
    std::vector<Connection> boundary_cables;  // GUI cables with exactly one end in the group

    // Unsupported (hosted plugin among them) or OutOfMemory.
    static Result<std::unique_ptr<NodeGroup>> capture(ProjectState& gui, std::span<const uint16_t> ids);
    // Makes the group again under new ids and leads the ids older steps recorded to them.
    Status restore(ProjectState& gui);
};

// The clipboard: the record last copied or cut. Lives as long as the GUI root, across
// new project and load; replaced by the next copy or cut.
struct CopyPaste {
    SerializedSubgraph clipboard;
    bool has_content = false;

    // The frame's copy, cut and paste actions (Ctrl+C, Ctrl+X, Ctrl+V on the canvas).
    // Copy and cut do nothing with an empty selection. A cut is one undo step; a cut
    // holding a hosted-plugin node is refused (nothing changes). A paste is one undo
    // step; a paste that fails leaves nothing behind. Errors are returned for the
    // caller's console line.
    Status handleCopyPaste(ProjectState& gui);
};

// The operations the command system's node_group steps use (installed at start-up).
const NodeGroupOps& nodeGroupOps();

// Alt at a node drag (CanvasState::duplicate_selection): the dragged nodes go back to
// where they started and copies of the selection, made there as one undo step, are
// dragged on instead; a selection that cannot be copied is refused with a message.
void duplicateSelection(ProjectState& gui);

inline constexpr std::string_view duplicate_plugin_text = "Cannot duplicate: plugin nodes cannot be copied";
inline constexpr std::string_view cut_plugin_text =
    "Cut refused: a hosted plugin node in this selection cannot be restored by undo; delete it on its own";

}  // namespace copy_paste
}  // namespace gui

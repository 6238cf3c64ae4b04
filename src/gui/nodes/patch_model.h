#pragma once
// The GUI's model of the patch: the canvas record of every node, the mirror of the
// engine's cables, the nodes posted to the engine and waiting for its answer, and what
// acts on them directly (the shortcut table the edit layers fill, the preset state, the
// context menu's action). Extends the settings' record; commands, presets and node
// actions take it. Part of the GUI root (see FrameInput). Main thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "graph/core/commands.h"
#include "graph/core/graph.h"
#include "graph/saved/node_data.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/preset_manager.h"
#include "gui/settings/settings_state.h"

namespace gui {

// The effects of the shortcuts the update runs itself. Each owner installs its
// function at start-up; an absent one makes its shortcut do nothing.
struct ShortcutTargets {
    void (*play_pause)(GUI&) = nullptr;     // bit 15
    void (*make_subpatch)(GUI&) = nullptr;  // bit 8
    void (*go_up)(GUI&) = nullptr;          // bit 16, when nothing earlier took it
    void (*save_subpatch)(GUI&) = nullptr;  // bit 9
    void (*auto_layout)(GUI&) = nullptr;    // bit 10
    void (*select_all)(GUI&) = nullptr;     // bit 11
    void (*canvas_undo)(GUI&) = nullptr;
    void (*canvas_redo)(GUI&) = nullptr;
    void (*timeline_undo)(GUI&) = nullptr;
    void (*timeline_redo)(GUI&) = nullptr;
    void (*orca_undo)(GUI&) = nullptr;
    void (*orca_redo)(GUI&) = nullptr;
};

// A node posted to the engine whose canvas record is made once the engine reports it:
// its saved data (applied then; none for the type's defaults), place and view, and the
// file a sample drop made it for (given to its sample-drop hook then; none when empty).
struct PendingGUINode {
    static constexpr size_t path_capacity = 512;  // a dropped sample's path
    std::unique_ptr<graph::NodeData> data;
    std::array<float, 2> position{};  // grid units
    uint16_t node_id = 0;
    uint16_t node_type = 0;
    uint16_t container = 0;
    uint64_t path_len = 0;
    std::array<char, path_capacity> path{};
};

struct PatchModel : SettingsState {
    GUINodeMap gui_nodes;                    // the canvas record of every node on a canvas, by id
    std::vector<graph::Edge> edges;          // the GUI's mirror of the engine's cables
    // The subpatch the current view shows; 0 the top level. One of the live view's
    // fields (see CanvasState): swapped with the entered view's.
    uint16_t container = 0;
    std::vector<PendingGUINode> pending_nodes;  // posted nodes waiting for the engine's answer
    // Every edit marks the project unsaved and starts the autosave timer.
    uint8_t unsaved_changes = 0;
    uint8_t autosave_pending = 0;
    double autosave_pending_since = 0;  // timer seconds when autosave_pending was set
    double last_edit_time = 0;          // timer seconds of the latest edit
    uint64_t edit_count = 0;            // edits marked so far: tells an edit from the ORCA grids running
    ShortcutTargets shortcuts;
    uint8_t preset_dialog = 0;  // the open preset dialog (preset_manager::DialogMode); 0 none
    preset_manager::PresetManager presets;  // the preset menu's and the preset dialogs' state
    // What a chosen row of the context menu does (the row as the menu reports it);
    // installed by the menu's owner.
    void (*context_menu_action)(GUI&, uint32_t row) = nullptr;

    // Posts one command on the engine's ring. A full ring is emptied first: the waiting
    // responses are taken, then the engine runs what waits inside an edit scope, so no
    // edit is dropped. False without a graph or when the ring stays full.
    bool postCommand(graph::GraphCommand command);
    // Tests: this many next posts are refused, as a ring that stays full refuses them.
    uint32_t refuse_posts_for_testing = 0;
    // Posts the node's removal, drops its canvas record and every GUI cable that touches
    // it (the selection is left alone).
    // Nothing is dropped when the engine's ring refuses the remove (said on the console).
    bool pushRemoveNode(uint16_t node_id);
    // Removes a hosted plugin's node on this thread, inside an edit scope (its plugin's
    // teardown and the frees must not run on the audio thread), with its canvas record
    // and cables. Not kept for undo.
    void removeHostedPluginNode(uint16_t node_id);
    // Rebuilds the cable list from the engine's connections (by source node, then source
    // port, then target in the engine's order).
    void rebuildGuiEdges();
    // The node is shown in the current view: its view is the one shown, and it is not
    // hidden unless show_hidden_nodes is on.
    bool isShown(const GUINode& gui_node) const;
    // Takes every engine response waiting and applies it to the canvas mirror: the GUI
    // root's drainResponses, since an answer reaches the canvas and the subpatches.
    void drainResponses();

    // The engine node of canvas record `id`, or none. A frame reads an engine slot only
    // through its record: the record is made once the engine has answered for the node
    // and dropped with the remove it posts, while the audio thread fills and empties the
    // other slots under no lock the frame takes.
    graph::Node* recordedNode(uint16_t id) const;
    // The same, only when the node is of `type`.
    graph::Node* recordedNode(uint16_t id, graph::NodeType type) const;
    // Calls `fn(id, node)` for every recorded node of `type`, in id order, until it
    // returns true.
    template <typename Fn>
    void forEachRecordedNode(graph::NodeType type, Fn&& fn) const {
        for (const auto& [id, record] : gui_nodes) {
            graph::Node* node = recordedNode(id, type);
            if (node && fn(id, *node)) return;
        }
    }
};

// Defined by the GUI root: GUI::drainResponses.
void drainEngineResponses(GUI& gui);

}  // namespace gui

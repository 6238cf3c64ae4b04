#pragma once
// The record of the canvas: the live view's state (camera, selection, interaction and
// its drags) with the eight saved views it is swapped with, the node search, the
// sample being dragged, the in-node component that owns the pointer, and the hooks
// through which the canvas asks the subpatch and copy layers. Extends the patch model;
// canvas code takes it. Part of the GUI root (see FrameInput). Main thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "gui/canvas/cable_editing.h"
#include "gui/canvas/canvas_view.h"
#include "gui/canvas/drag_handler.h"
#include "gui/canvas/node_placement.h"
#include "gui/canvas/node_search.h"
#include "gui/canvas/sample_drag.h"
#include "gui/canvas/selection.h"
#include "gui/nodes/patch_model.h"

namespace gui {

// Cables are drawn as right-angle routes while set, as curves otherwise; Shift+E
// flips it. Never saved.
inline bool right_angle_cables = false;

// The one in-node component that owns the current drag; all zero when none does.
struct ActiveComponent {
    uint16_t node_id = 0;
    uint8_t component_index = 0;
    bool active = false;
};

// What a component's drag started from: the value at the press (thousandths of the
// normalised position for knobs and drag_float, the integer itself for drag_select,
// drag_int and matrix_cell) and the press in world units. Cleared on every left release.
struct ValueDrag {
    int32_t value = 0;
    std::array<float, 2> press{};
    uint8_t value_valid = 0;
    uint8_t press_valid = 0;
};

// The one pop-up list open on the canvas: the drop-down that owns it. Drop-downs open
// only while none is open; one whose owner has gone (node deleted or rebuilt, project
// loaded) or whose list is closed no longer counts.
struct OpenPopup {
    uint16_t node_id = 0;
    uint8_t component_index = 0;
    bool active = false;
};

// What the canvas asks of the subpatch layer, installed by it; absent, no component
// is exposed and no container port resolves.
struct BoundaryPort {
    uint16_t node_id = 0;
    uint8_t port = 0;
};
struct SubpatchHooks {
    // A component of a node inside the shown subpatch is exposed on its container's
    // face (drawn with a badge).
    bool (*is_exposed)(const GUI& gui, uint16_t node_id, uint8_t component_index) = nullptr;
    // The inner node and port behind a SubpatchContainer's port.
    std::optional<BoundaryPort> (*resolve_container_to_boundary)(GUI& gui, uint16_t container_id, uint8_t port,
                                                                 bool is_output) = nullptr;
    // The container node and port that show an inner node's port in the parent view (a
    // SubpatchOutput's output, or an inner input the container exposes), if any.
    std::optional<BoundaryPort> (*resolve_boundary_to_container)(const GUI& gui, uint16_t node_id, uint8_t port,
                                                                 bool is_output) = nullptr;
    // Shows the view of subpatch `subpatch_id` (a double click on a boundary node or a
    // container); the subpatch a SubpatchContainer's data names, 0 when none.
    void (*navigate_to_view)(GUI& gui, uint16_t subpatch_id) = nullptr;
    uint16_t (*container_subpatch)(const GUI& gui, uint16_t container_id) = nullptr;
    // The name of the subpatch a container stands for (its title on the canvas).
    std::optional<std::string_view> (*subpatch_name)(const GUI& gui, uint16_t container_id) = nullptr;
};

// What a double click asks of the node search: on a cable (with its kind as filter), on
// a port (the new node is cabled to it) or on empty canvas (neither).
struct NodeSearchRequest {
    std::optional<graph::Edge> insert_edge;
    std::optional<uint8_t> kind_filter;
    std::optional<PortHit> connect_port;
};

struct CanvasState : PatchModel {
    // The live view: the state of the entered canvas view (see enterView), with
    // PatchModel::container. Between frames the focused view stays entered, so code
    // outside the frame sees it here.
    NodeSelection selection;                 // of the current view
    SelectionRect selection_rect;
    Camera camera;                           // the renderer's transform follows it (applyCamera)
    PanState pan;
    InteractionMode interaction_mode = InteractionMode::idle;
    ConnectionDrag connection_drag;           // of the current view
    drag_handler::DragHandler drag;           // the node drag of the current view
    node_placement::NodePlacement placement;  // the node being placed in the current view
    // The saved views; the entered one holds whatever the live set held before.
    std::array<CanvasView, view_count> views{};
    uint8_t entered_view = no_view_slot;
    uint8_t focused_view = 0;                // canvas view slot 0..7 of the focused canvas panel
    uint8_t orca_grid_focus = 0;             // the ORCA grid editor has the keyboard (its owner sets it)
    sample_drag::SampleDrag sample_drag;
    ActiveComponent active_component;
    ValueDrag value_drag;
    // The canvas drop-down whose list is open, if any (see OpenPopup).
    OpenPopup open_popup;
    SubpatchHooks subpatch_hooks;
    node_search::NodeSearch node_search;     // the popup that adds a node by name
    // The ports the Scope, Spectrum and Spectrogram look at (by AnalysisView); the Scope's
    // goes to the engine's probe every frame.
    std::array<ProbeTarget, analysis_view_count> probe_targets{};
    // Opens the node search at the pointer; installed by the search (absent: a double
    // click on the canvas does what a single press does).
    void (*open_node_search)(GUI& gui, const NodeSearchRequest& request) = nullptr;
    // Alt at a node drag: copies of the selection stay behind (installed by the copy
    // layer; absent, Alt does nothing).
    void (*duplicate_selection)(GUI& gui) = nullptr;

    // Canvas views. enterView swaps slot `slot`'s saved state into the live fields,
    // puts the panel's origin (window units) into its camera, re-derives the drawing
    // transform and recomputes the world mouse (kept while the cursor is locked);
    // leaveView swaps it back. Entering a view while another is entered leaves that
    // one first.
    void enterView(uint8_t slot, std::array<float, 2> origin);
    void leaveView();
    void swapViewFields(CanvasView& view);
    // Leaves the entered view, resets every slot in use (a project was loaded or a new
    // one started) and enters the focused one again.
    void resetViews();
    // The window origin of the first recorded canvas leaf showing `slot`; (0, 0) when none does.
    std::array<float, 2> viewOrigin(uint8_t slot) const;
    // Before a new or loaded project's first node: empties the canvas records, the nodes
    // waiting for the engine, the live view's selection, rubber band, drag, placement and
    // cable drag (their memory is given back), starts a fresh canvas history, and resets
    // all eight view slots (zoom 2.0, offset (0, 0), top level, idle, nothing selected)
    // with their initialised flags set. In-use flags stay; the entered view is entered
    // again afterwards.
    void reinitSessionData();

    // The component under the mouse among the shown nodes (map order; edges included).
    struct ComponentHit {
        uint16_t node_id = 0;
        uint8_t component_index = 0;
        uint8_t valid = 0;
    };
    ComponentHit getComponentAtWorldPos() const;
};

}  // namespace gui

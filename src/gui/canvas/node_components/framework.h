#pragma once
// The node component framework: one update and one draw entry per component kind,
// and the mechanisms the control kinds share: the hit test, taking the press, owning a
// drag with the cursor captured, the vertical drag mapping, the double-click reset and
// the Ctrl-click that shows or hides a control's modulation port. Each kind's file
// registers its entries from registerAllComponentKinds; a kind without entries takes
// no input and draws nothing. Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>

#include "gui/nodes/gui_node.h"
#include "gui/widgets/frame_input.h"

namespace gui {
struct GUI;
struct CanvasState;
}

namespace gui::canvas::node_components {

// update(gui, component, rect, node id, index): reads the frame's input from the GUI
// root, writes the component's state and, through the binding, the node's data.
// `rect` is the component's place on the canvas in grid units (node position +
// component position, component size).
using UpdateFn = void (*)(GUI& gui, NodeComponent& component, const ComponentRect& rect, uint16_t node_id,
                          uint8_t component_index);
// draw(context, component, rect, zoom): appends draw commands only; the context is
// the caller's (the node draw passes the canvas record): only the meters read it, for
// the frame clock.
using DrawFn = void (*)(const void* context, const NodeComponent& component, const ComponentRect& rect,
                        float zoom);
// Writes the kind's template values into a component's state (the table and
// ensureState live with the node record, which starts each component from it).
using TemplateFn = ComponentTemplateFn;
using gui::component_templates;
using gui::ensureState;

inline constexpr size_t draw_table_size = 128;
// Draw entries at kind XOR 64: kind 0 in slot 64, kind 77 in slot 13; slots 14..63
// (kinds 78..127) stay empty. Kinds 13 and 14 draw with kind 11's entry.
extern std::array<DrawFn, draw_table_size> component_draw_table;
extern std::array<UpdateFn, component_kind_count> component_update_table;

void registerComponentKind(ComponentKind kind, UpdateFn update, DrawFn draw, TemplateFn init = nullptr);
// The table's entry for a built kind's update, which takes the canvas' record.
template <void (*Update)(CanvasState&, NodeComponent&, const ComponentRect&, uint16_t, uint8_t)>
void onCanvas(GUI& gui, NodeComponent& component, const ComponentRect& rect, uint16_t node_id,
              uint8_t component_index) {
    Update(partOf<CanvasState>(gui), component, rect, node_id, component_index);
}
// One registration per built kind; called once by GUI::init.
void registerAllComponentKinds();
// Empties the three tables (tests that register kinds of their own).
void resetComponentKinds();

DrawFn drawFunctionOf(uint8_t kind);
void drawComponent(const void* context, const NodeComponent& component, const ComponentRect& rect, float zoom);
void updateComponent(CanvasState& gui, NodeComponent& component, const ComponentRect& rect, uint16_t node_id,
                     uint8_t component_index);

// Kinds whose edits become undoable parameter edits (their update runs in a watch).
bool isWatched(ComponentKind kind);
// Kinds whose open list lies over other components: their updates run first.
bool opensPopup(ComponentKind kind);
// The component's rectangle on the canvas: node position + component offset, its size.
ComponentRect canvasRect(const GUINode& gui_node, const NodeComponent& component);

// mouse_world / 10 lies in the rectangle, edges included.
bool hitTest(const CanvasState& gui, const ComponentRect& rect);
// The component owns the current drag.
bool isActive(const CanvasState& gui, uint16_t node_id, uint8_t component_index);
// Takes the frame's left press (and its double click) for a control: later components
// and the canvas do not act on it, and the press is marked consumed in the input layer.
void takePress(CanvasState& gui);
// The component owns the drag from this press: active_component, value_drag with the
// start value and the press position; with capture_cursor the cursor is hidden and
// locked (the world mouse stays at the press, mouse_world_raw keeps moving).
void beginDrag(CanvasState& gui, uint16_t node_id, uint8_t component_index, int32_t start_value, bool capture_cursor);
// Ends the drag on the left release: the cursor is shown again where the press was,
// and active_component is cleared.
void endDrag(CanvasState& gui);
// The knob family's vertical drag: clamp(start + d x s, 0, 1) with the start read back
// from value_drag (thousandths), d the upward travel of mouse_world_raw since the press
// in grid units, s 0.2 per grid unit or 0.025 while Shift is held.
float verticalDragPosition(const CanvasState& gui);
// A normalised position as value_drag stores it: thousandths, truncated toward zero and
// held within the field (0 for a NaN).
int32_t storedPosition(float position);
// A double click inside the control: consumes it and says the caller resets the value.
bool takeDoubleClick(CanvasState& gui, bool hit);

// How a control's modulation port is disconnected when it is hidden: on the node itself,
// or (knob and knob_int) resolved through a subpatch container to its inner port.
enum class ModPortRoute : uint8_t { node, through_container };
// How a shown port's cables are disconnected (drag_float::disconnectModPort when none).
using ModPortDisconnect = void (*)(CanvasState& gui, uint16_t node_id, uint8_t port);
// Ctrl + left press inside the control: shows the control's hidden modulation port at a
// free place on its side ("No free mod port slot on this node" when there is none), or
// disconnects a shown one's cables (undoably) and hides it. The press is consumed even
// when the node has no such port. True when the gesture ran.
bool modPortGesture(CanvasState& gui, uint16_t node_id, uint8_t component_index, bool hit, ModPortRoute route,
                    ModPortDisconnect disconnect = nullptr);

inline constexpr std::string_view no_free_mod_port_text = "No free mod port slot on this node";

}  // namespace gui::canvas::node_components

namespace gui {

// The component's update through its kind's table entry; for the kinds whose edits can
// be undone, inside a parameter watch of the bound bytes, so that a change becomes an
// undoable parameter edit. `rect` is the component's place on the canvas (grid units).
void runWatched(CanvasState& gui, NodeComponent& component, const ComponentRect& rect, uint16_t node_id,
                uint8_t component_index);

}  // namespace gui

/*
 * Sends each component to the update and draw functions registered for its kind, and supplies the
 * input helpers that controls share. Registration has to fill the tables first, since a kind with
 * an empty entry is skipped. runWatched wraps the update of an undoable kind in a snapshot of its
 * bound data. The helpers work through the canvas state: beginDrag records the owner and the
 * start, verticalDragPosition reads that start, and endDrag clears the owner. Taking a press
 * clears its flags, so components updated later don't react to it.
 */
#include "gui/canvas/node_components/framework.h"

#include <algorithm>
#include <cstring>

#include "cairnlib/input.h"
#include "graph/core/graph.h"
#include "graph/core/mod_param.h"
#include "graph/nodes/envelopes/envelope_common.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/registry/widget_bindings.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_type.h"
#include "gui/canvas/node_components/displays_testing/model_display.h"
#include "gui/canvas/node_components/displays_testing/decorative_displays.h"
#include "gui/canvas/node_components/drag_float.h"
#include "gui/canvas/node_components/editor_displays.h"
#include "gui/canvas/node_components/envelope_display.h"
#include "gui/canvas/node_components/knobs.h"
#include "gui/canvas/node_components/menus.h"
#include "gui/canvas/node_components/meter_displays.h"
#include "gui/canvas/node_components/preset_browser.h"
#include "gui/canvas/node_components/sample_displays.h"
#include "gui/canvas/node_components/simulation_displays.h"
#include "gui/canvas/node_components/store_dropdowns.h"
#include "gui/canvas/node_components/text_fields.h"
#include "gui/canvas/node_components/switches.h"
#include "gui/canvas/canvas_state.h"
#include "gui/nodes/command_system.h"

namespace gui::canvas::node_components {

// Both tables start with null entries, which the dispatch functions treat as nothing to do.
std::array<DrawFn, draw_table_size> component_draw_table{};
std::array<UpdateFn, component_kind_count> component_update_table{};

namespace {

// Flipping one bit maps the kinds below 128 one to one onto the 128 slots: kind 11 goes to slot 75
// and kind 64 to slot 0. A kind of 128 or more would land outside the table, so callers check the
// range first.
constexpr size_t drawSlot(uint8_t kind) { return size_t(kind ^ 64); }

constexpr uint8_t chain_dropdown = uint8_t(ComponentKind::chain_dropdown_menu);

}  // namespace

// Registering a kind again replaces its earlier entries, and leaving out init clears its template.
// Kinds beyond the table are ignored.
void registerComponentKind(ComponentKind kind, UpdateFn update, DrawFn draw, TemplateFn init) {
    const auto k = uint8_t(kind);
    if (k >= component_kind_count) return;
    component_update_table[k] = update;
    component_templates[k] = init;
    // The MIDI and OSC address lists look like the chain list and draw with its entry.
    if (kind == ComponentKind::midi_dropdown_menu || kind == ComponentKind::osc_address_dropdown_menu) return;
    component_draw_table[drawSlot(k)] = draw;
    // Copying the entry here, together with the early return above, makes the registration order
    // irrelevant: the two address lists end up with the chain list's drawing whether they register
    // before or after it.
    if (k == chain_dropdown) {
        component_draw_table[drawSlot(uint8_t(ComponentKind::midi_dropdown_menu))] = draw;
        component_draw_table[drawSlot(uint8_t(ComponentKind::osc_address_dropdown_menu))] = draw;
    }
}

void registerAllComponentKinds() {
    knobs::registerKinds();
    switches::registerKinds();
    menus::registerKinds();
    store_dropdowns::registerKinds();
    text_fields::registerKinds();
    preset_browser::registerKinds();
    sample_displays::registerKinds();
    envelope_display::registerKinds();
    editor_displays::registerKinds();
    meter_displays::registerKinds();
    simulation_displays::registerKinds();
    displays_testing::model_display::registerKinds();
    displays_testing::decorative::registerKinds();
}

// After this, drawing and updating do nothing for a kind until it is registered again.
void resetComponentKinds() {
    component_draw_table = {};
    component_update_table = {};
    component_templates = {};
}

DrawFn drawFunctionOf(uint8_t kind) { return kind < draw_table_size ? component_draw_table[drawSlot(kind)] : nullptr; }

void drawComponent(const void* context, const NodeComponent& component, const ComponentRect& rect, float zoom) {
    if (const DrawFn draw = drawFunctionOf(uint8_t(component.kind))) draw(context, component, rect, zoom);
}

// ensureState comes before the call so that the update finds its state set up. A kind without an
// update returns earlier and its state isn't touched. The table entries take the GUI root, hence
// wholeGUI; entries made with onCanvas go back from it to the canvas record.
void updateComponent(CanvasState& gui, NodeComponent& component, const ComponentRect& rect, uint16_t node_id,
                     uint8_t component_index) {
    const auto k = uint8_t(component.kind);
    if (k >= component_kind_count || !component_update_table[k]) return;
    ensureState(component);
    component_update_table[k](wholeGUI(gui), component, rect, node_id, component_index);
}

// A kind added here also needs its binding tag handled in watchBinding. Otherwise the watch stays
// empty and its edits make no undo step.
bool isWatched(ComponentKind kind) {
    switch (kind) {
    case ComponentKind::knob:
    case ComponentKind::knob_int:
    case ComponentKind::sync_knob:
    case ComponentKind::step_sequencer_switch:
    case ComponentKind::dropdown_menu:
    case ComponentKind::drag_select:
    case ComponentKind::drag_float:
    case ComponentKind::drag_int:
    case ComponentKind::slider:
    case ComponentKind::pitch_ring:
    case ComponentKind::bar_editor:
    case ComponentKind::matrix_cell:
    case ComponentKind::toggle:
    case ComponentKind::segment_selector:
    case ComponentKind::envelope_display: return true;
    default: return false;
    }
}

bool opensPopup(ComponentKind kind) {
    switch (kind) {
    case ComponentKind::dropdown_menu:
    case ComponentKind::portal_dropdown_menu:
    case ComponentKind::clip_dropdown_menu:
    case ComponentKind::chain_dropdown_menu:
    case ComponentKind::midi_dropdown_menu:
    case ComponentKind::preset_browser: return true;
    default: return false;
    }
}

ComponentRect canvasRect(const GUINode& gui_node, const NodeComponent& component) {
    return {gui_node.position[0] + component.rect.x, gui_node.position[1] + component.rect.y, component.rect.width,
            component.rect.height};
}

// The mouse is in world units, ten to a grid unit, while the rectangle is in grid units.
bool hitTest(const CanvasState& gui, const ComponentRect& rect) {
    const float x = gui.mouse_world[0] / 10, y = gui.mouse_world[1] / 10;
    return x >= rect.x && x <= rect.x + rect.width && y >= rect.y && y <= rect.y + rect.height;
}

bool isActive(const CanvasState& gui, uint16_t node_id, uint8_t component_index) {
    const ActiveComponent& a = gui.active_component;
    // The flag is tested as well as the ids because a cleared record still holds id values, which
    // could match a real component.
    return a.active && a.node_id == node_id && a.component_index == component_index;
}

void takePress(CanvasState& gui) {
    gui.takePress(0);
    // Without this, a later component under the same click could still see it in takeDoubleClick
    // and reset its value.
    gui.double_click = 0;
}

void beginDrag(CanvasState& gui, uint16_t node_id, uint8_t component_index, int32_t start_value, bool capture_cursor) {
    gui.active_component = {node_id, component_index, true};
    // The whole record is replaced, so a new drag takes over from any earlier owner.
    gui.value_drag = {start_value, gui.mouse_world, 1, 1};
    if (capture_cursor) cairnlib::input::lockCursor();
}

void endDrag(CanvasState& gui) {
    // Drags can begin without capturing the cursor, so there may be nothing to unlock.
    if (cairnlib::input::g_input.cursor_locked) cairnlib::input::unlockCursor();
    gui.active_component = {};
}

float verticalDragPosition(const CanvasState& gui) {
    const float start = float(gui.value_drag.value) / 1000.0f;
    const float travel = (gui.mouse_world_raw[1] - gui.value_drag.press[1]) / -10.0f;
    const float speed = gui.shift ? 0.025f : 0.2f;
    return std::clamp(start + travel * speed, 0.0f, 1.0f);
}

int32_t storedPosition(float position) {
    // A value stored far outside its range gives a position far outside 0..1: it is
    // kept as far as the field reaches (the drag clamps it anyway), never converted out
    // of range.
    const float thousandths = position * 1000.0f;
    // Only a NaN differs from itself. It has to be caught here because clamp would pass it on to
    // the integer conversion, which is undefined for it.
    if (!(thousandths == thousandths)) return 0;
    // The int32 maximum isn't representable as a float and would round up to 2^31, which no longer
    // fits the integer.
    constexpr float limit = 2147483520.0f;  // the largest float below 2^31
    return int32_t(std::clamp(thousandths, -limit, limit));
}

// The click is consumed only when it lies inside the control; otherwise it stays available to the
// next one.
bool takeDoubleClick(CanvasState& gui, bool hit) {
    if (!hit || !gui.double_click) return false;
    takePress(gui);
    return true;
}

bool modPortGesture(CanvasState& gui, uint16_t node_id, uint8_t component_index, bool hit, ModPortRoute route,
                    ModPortDisconnect disconnect) {
    if (!disconnect) disconnect = drag_float::disconnectModPort;
    if (!hit || !gui.ctrl || !gui.left_pressed) return false;
    // The press is taken before the port is looked up, so a Ctrl-press on a control without a port
    // can't go on to start a value drag. The early returns below give true for the same reason.
    takePress(gui);
    GUINode* gui_node = gui.gui_nodes.find(node_id);
    if (!gui_node) return true;
    GUIPort* port = nullptr;
    // A port belongs to a control through its component index; the first match is used.
    for (GUIPort& p : gui_node->ports) {
        if (p.is_mod_port && p.component == component_index) {
            port = &p;
            break;
        }
    }
    if (!port) return true;

    if (port->visible) {
        // The graph's own node is needed only to tell whether this is a subpatch container. A
        // missing graph or node counts as not being one.
        const graph::Node* live = gui.graph ? gui.graph->findNode(node_id) : nullptr;
        const bool container = live && live->nodeType() == graph::NodeType::SubpatchContainer;
        if (route == ModPortRoute::through_container && container) {
            // On a container the cables to cut are those of the inner port that this port stands
            // for, so node and port are both translated before disconnecting. The hook may be
            // unset or give no answer, and both cases are checked.
            const auto resolve = gui.subpatch_hooks.resolve_container_to_boundary;
            if (const auto inner = resolve ? resolve(wholeGUI(gui), node_id, port->index, false) : std::nullopt) {
                disconnect(gui, inner->node_id, inner->port);
            }
        } else {
            disconnect(gui, node_id, port->index);
        }
        port->visible = 0;
        return true;
    }

    // The port is shown only once it has a place on its side. If there is none it stays hidden and
    // a message is logged.
    if (const auto place = gui_node->findFreeModPortPosition(port->side)) {
        port->position = *place;
        port->visible = 1;
    } else {
        graph::message_log::log(no_free_mod_port_text);
    }
    return true;
}

}  // namespace gui::canvas::node_components

namespace gui {

namespace components = canvas::node_components;

namespace {

// A watch over what the component's binding points to; nothing for bindings whose
// edits are not parameter edits.
void watchBinding(ParamWatch& watch, const Binding& binding) {
    // Each add names an address and its size in bytes, 4 for numbers and 1 for switches, which
    // must match the field. For parameters only the value is watched, not its range.
    void* target = binding.target;
    if (!target) return;
    switch (binding.tag) {
    case BindingTag::f32_value:
    case BindingTag::u32_field: watch.add(target, 4); break;
    case BindingTag::bool_field: watch.add(target, 1); break;
    case BindingTag::float_param: watch.add(&static_cast<graph::ModParam*>(target)->value, 4); break;
    case BindingTag::int_param: watch.add(&static_cast<graph::ModIntParam*>(target)->value, 4); break;
    case BindingTag::bool_param: watch.add(&static_cast<graph::ModToggle*>(target)->value, 1); break;
    // Each toggle is its own object, so the ring is watched as separate single bytes, with empty
    // slots passed over.
    case BindingTag::pitch_ring: {
        auto* ring = static_cast<graph::PitchRingBinding*>(target);
        for (graph::ModToggle* toggle : ring->pitch_classes) {
            if (toggle) watch.add(&toggle->value, 1);
        }
        if (ring->octave) watch.add(&ring->octave->value, 1);
        break;
    }
    // The count is checked before it is multiplied: 512 bars of 4 bytes make 2048 bytes at most.
    case BindingTag::bar_editor: {
        auto* bars = static_cast<graph::nodes::oscillators::BarEditorBinding*>(target);
        // A list longer than the snapshot holds is not watched: its edits make no undo step.
        if (bars->values && bars->count >= 1 && bars->count <= 512) watch.add(bars->values, uint32_t(bars->count * 4));
        break;
    }
    // All parameters present are watched, not just the one under the mouse, because dragging the
    // sustain point changes decay and level in the same update.
    case BindingTag::envelope: {
        auto* envelope = static_cast<graph::nodes::envelopes::EnvelopeBinding*>(target);
        for (graph::ModParam* param : envelope->params) {
            if (param) watch.add(&param->value, 4);
        }
        break;
    }
    // The knob's value, division and sync switch are separate fields, so a change to any of them
    // is noticed whichever one the update writes.
    case BindingTag::sync_knob: {
        auto* sync = static_cast<graph::SyncKnobBinding*>(target);
        if (sync->value) watch.add(&sync->value->value, 4);
        if (sync->division) watch.add(sync->division, 4);
        if (sync->sync) watch.add(sync->sync, 1);
        break;
    }
    // Other tags leave the watch empty, and runWatched then skips the undo step.
    default: break;
    }
}

}  // namespace

void runWatched(CanvasState& gui, NodeComponent& component, const ComponentRect& rect, uint16_t node_id,
                uint8_t component_index) {
    if (!components::isWatched(component.kind)) {
        components::updateComponent(gui, component, rect, node_id, component_index);
        return;
    }
    // The order is essential: the watch has to record the bytes before the update changes them,
    // and finishParamWatch can run only afterwards, when there are new values to compare with.
    ParamWatch watch;
    watchBinding(watch, component.binding);
    components::updateComponent(gui, component, rect, node_id, component_index);
    if (watch.count > 0) command_system::finishParamWatch(gui, watch);
}

}  // namespace gui

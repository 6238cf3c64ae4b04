#include "gui/canvas/node_components/framework.h"

#include <algorithm>
#include <cstring>

#include "cairnlib/input.h"
#include "graph/core/graph.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_type.h"
#include "gui/canvas/node_components/drag_float.h"
#include "gui/canvas/node_components/knobs.h"
#include "gui/canvas/node_components/menus.h"
#include "gui/canvas/node_components/preset_browser.h"
#include "gui/canvas/node_components/store_dropdowns.h"
#include "gui/canvas/node_components/text_fields.h"
#include "gui/canvas/node_components/switches.h"
#include "gui/gui.h"

namespace gui::canvas::node_components {

std::array<DrawFn, draw_table_size> component_draw_table{};
std::array<UpdateFn, component_kind_count> component_update_table{};
std::array<TemplateFn, component_kind_count> component_templates{};

namespace {

constexpr size_t drawSlot(uint8_t kind) { return size_t(kind ^ 64); }

constexpr uint8_t chain_dropdown = uint8_t(ComponentKind::chain_dropdown_menu);

}  // namespace

void registerComponentKind(ComponentKind kind, UpdateFn update, DrawFn draw, TemplateFn init) {
    const auto k = uint8_t(kind);
    if (k >= component_kind_count) return;
    component_update_table[k] = update;
    component_templates[k] = init;
    // The MIDI and OSC address lists look like the chain list and draw with its entry.
    if (kind == ComponentKind::midi_dropdown_menu || kind == ComponentKind::osc_address_dropdown_menu) return;
    component_draw_table[drawSlot(k)] = draw;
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
}

void resetComponentKinds() {
    component_draw_table = {};
    component_update_table = {};
    component_templates = {};
}

DrawFn drawFunctionOf(uint8_t kind) { return kind < draw_table_size ? component_draw_table[drawSlot(kind)] : nullptr; }

void drawComponent(const void* context, const NodeComponent& component, const ComponentRect& rect, float zoom) {
    if (const DrawFn draw = drawFunctionOf(uint8_t(component.kind))) draw(context, component, rect, zoom);
}

void updateComponent(GUI& gui, NodeComponent& component, const ComponentRect& rect, uint16_t node_id,
                     uint8_t component_index) {
    const auto k = uint8_t(component.kind);
    if (k >= component_kind_count || !component_update_table[k]) return;
    ensureState(component);
    component_update_table[k](gui, component, rect, node_id, component_index);
}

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

void ensureState(NodeComponent& component) {
    const auto k = uint8_t(component.kind);
    if (component.state.tag == k) return;
    component.state = ComponentState{};
    if (k < component_kind_count && component_templates[k]) component_templates[k](component.state);
    component.state.tag = k;
}

ComponentRect canvasRect(const GUINode& gui_node, const NodeComponent& component) {
    return {gui_node.position[0] + component.rect.x, gui_node.position[1] + component.rect.y, component.rect.width,
            component.rect.height};
}

bool hitTest(const GUI& gui, const ComponentRect& rect) {
    const float x = gui.mouse_world[0] / 10, y = gui.mouse_world[1] / 10;
    return x >= rect.x && x <= rect.x + rect.width && y >= rect.y && y <= rect.y + rect.height;
}

bool isActive(const GUI& gui, uint16_t node_id, uint8_t component_index) {
    const ActiveComponent& a = gui.active_component;
    return a.active && a.node_id == node_id && a.component_index == component_index;
}

void takePress(GUI& gui) {
    gui.takePress(0);
    gui.double_click = 0;
}

void beginDrag(GUI& gui, uint16_t node_id, uint8_t component_index, int32_t start_value, bool capture_cursor) {
    gui.active_component = {node_id, component_index, true};
    gui.value_drag = {start_value, gui.mouse_world, 1, 1};
    if (capture_cursor) cairnlib::input::lockCursor();
}

void endDrag(GUI& gui) {
    if (cairnlib::input::g_input.cursor_locked) cairnlib::input::unlockCursor();
    gui.active_component = {};
}

float verticalDragPosition(const GUI& gui) {
    const float start = float(gui.value_drag.value) / 1000.0f;
    const float travel = (gui.mouse_world_raw[1] - gui.value_drag.press[1]) / -10.0f;
    const float speed = gui.shift ? 0.025f : 0.2f;
    return std::clamp(start + travel * speed, 0.0f, 1.0f);
}

int32_t storedPosition(float position) { return int32_t(position * 1000.0f); }

bool takeDoubleClick(GUI& gui, bool hit) {
    if (!hit || !gui.double_click) return false;
    takePress(gui);
    return true;
}

bool modPortGesture(GUI& gui, uint16_t node_id, uint8_t component_index, bool hit, ModPortRoute route) {
    if (!hit || !gui.ctrl || !gui.left_pressed) return false;
    takePress(gui);
    GUINode* gui_node = gui.gui_nodes.find(node_id);
    if (!gui_node) return true;
    GUIPort* port = nullptr;
    for (GUIPort& p : gui_node->ports) {
        if (p.is_mod_port && p.component == component_index) {
            port = &p;
            break;
        }
    }
    if (!port) return true;

    if (port->visible) {
        const graph::Node* live = gui.graph ? gui.graph->findNode(node_id) : nullptr;
        const bool container = live && live->nodeType() == graph::NodeType::SubpatchContainer;
        if (route == ModPortRoute::through_container && container) {
            const auto resolve = gui.subpatch_hooks.resolve_container_to_boundary;
            if (const auto inner = resolve ? resolve(gui, node_id, port->index, false) : std::nullopt) {
                drag_float::disconnectModPort(gui, inner->node_id, inner->port);
            }
        } else {
            drag_float::disconnectModPort(gui, node_id, port->index);
        }
        port->visible = 0;
        return true;
    }

    if (const auto place = gui_node->findFreeModPortPosition(port->side)) {
        port->position = *place;
        port->visible = 1;
    } else {
        graph::message_log::log(no_free_mod_port_text);
    }
    return true;
}

}  // namespace gui::canvas::node_components

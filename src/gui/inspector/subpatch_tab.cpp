/*
 * Shows the container node picked on the canvas as three cards (general, ports, exposed controls)
 * and edits it in immediate mode: the code that draws a button also serves its click. `update`
 * binds the tab to a container and advances the drag of a control on the container's face; `draw`
 * lays out the cards and applies clicks; `input` turns the wheel into scroll offsets, whose upper
 * ends are clamped at the next draw. Edits write the graph's container or boundary data directly,
 * and those that alter the face rebuild it through `triggerRebuild`, which also refills the cached
 * port list. Negative positions, sizes and overrides mean automatic throughout.
 */
#include "gui/inspector/subpatch_tab.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "graph/core/graph.h"
#include "graph/nodes/subpatch/subpatch_nodes.h"
#include "gui/nodes/command_system.h"
#include "gui/nodes/console_messages.h"
#include "gui/project/project_state.h"
#include "gui/project/subpatch_library.h"
#include "gui/project/subpatch_manager.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::inspector {

namespace {

namespace sm = subpatch_manager;
using graph::NodeType;
using graph::nodes::subpatch::BoundaryData;
using graph::nodes::subpatch::ContainerData;
using cairnlib::drawLineFixed;
using cairnlib::drawRectangleOutlineFixed;
using cairnlib::drawTextFixed;

constexpr uint32_t layer = 3;
// The two card heights hold for the stacked layout only; side by side, the cards take the panel's
// height. `gap` separates the cards in both.
constexpr float general_height = 126, controls_height = 220, gap = 5;
constexpr float port_row = 28, control_row = 28, list_row = 26, list_width = 100;

// Both edges count as inside, so a point on the border of two touching boxes hits both.
bool inside(const std::array<float, 2>& p, float x, float y, float w, float h) {
    return p[0] >= x && p[0] <= x + w && p[1] >= y && p[1] <= y + h;
}

// Id 0 stands for no node, and a null graph gives null too, so callers need a single check.
const graph::Node* liveNode(const ProjectState& gui, uint16_t id) {
    return gui.graph && id != 0 ? gui.graph->findNode(id) : nullptr;
}

// The type is checked as well as the presence: an id that now belongs to another kind of node must
// not be read as container data.
bool isLiveContainer(const ProjectState& gui, uint16_t id) {
    const graph::Node* node = liveNode(gui, id);
    return node && node->nodeType() == NodeType::SubpatchContainer;
}

// Halves away from zero: the face's half-unit grid.
float snapHalf(float v) { return std::round(v * 2.0f) / 2.0f; }

// Text centred in a band of `band` units from y, across x..x+w.
void centredText(std::string_view text, const cairnlib::Color& color, float x, float y, float w, float band,
                 float size) {
    // Text larger than its box gets a negative offset and spills evenly over both sides; nothing
    // is clipped here.
    const TextExtent e = measureTextFixed(text, size);
    drawTextFixed(text, color, layer, x + (w - e.width) / 2, y + (band - e.height) / 2, size);
}

// A number as the tab prints it: shortest form, so 9 reads "9" and 4.5 "4.5".
std::string_view number(float v, std::array<char, 32>& buffer) {
    // `format_to_n` reports the length the full text would have had, so it is capped at the buffer
    // before a view is made. The view points into the caller's buffer and lives no longer than
    // that.
    const auto r = fmt::format_to_n(buffer.data(), buffer.size(), "{}", v);
    return {buffer.data(), std::min(r.size, buffer.size())};
}

// "a<sep>b" when either is set (0 or more), else "auto".
std::string_view pairOrAuto(float a, float b, char sep, std::array<char, 64>& buffer) {
    if (a < 0 && b < 0) return "auto";
    const auto r = fmt::format_to_n(buffer.data(), buffer.size(), "{}{}{}", a, sep, b);
    return {buffer.data(), std::min(r.size, buffer.size())};
}

// The next override for "-" and "+": automatic starts from the face's current extent.
int8_t lowered(int8_t override_value, const float* current) {
    // An automatic width of 12.5 is cut to 12 and lowered to 11, so the first click already gives
    // a whole number. Without a face to measure, the override starts at the floor of 5.
    if (override_value < 0) {
        if (!current) return 5;
        // The clamp runs on the float, before the cast to int8_t, so a very large face cannot
        // overflow the narrow type.
        return int8_t(std::clamp(std::trunc(*current) - 1.0f, 5.0f, float(max_size_override)));
    }
    // 7 goes to 6 and 6 to 5; from there the value stays at 5. Lowering never leads back to
    // automatic.
    return override_value > 6 ? int8_t(override_value - 1) : 5;
}
int8_t raised(int8_t override_value, const float* current) {
    // The mirror of `lowered`: an automatic 12.5 becomes 13, with 6 as the least result from
    // automatic. A set value climbs by one and stops at `max_size_override`.
    if (override_value < 0) {
        if (!current) return 6;
        return int8_t(std::clamp(std::trunc(*current) + 1.0f, 6.0f, float(max_size_override)));
    }
    return override_value < max_size_override ? int8_t(override_value + 1) : max_size_override;
}

// The control's own label; empty when it has none.
std::string_view ownLabel(const ExposedParam& e) {
    // The length comes from `label_len`, capped at the array's size, because a label that fills
    // the array has no terminating zero.
    return {e.label, std::min<size_t>(e.label_len, sizeof e.label)};
}
// The label the list and the editor show: its own, else the default one.
std::string_view shownLabel(const ProjectState& gui, const ExposedParam& e) {
    return e.label_len ? ownLabel(e) : sm::defaultLabelForExposed(gui, e);
}

// Clipping to a box inside the panel: flushes what is queued, then the scissor.
void clipTo(float x, float y, float w, float h) {
    // UI units become whole pixels through `ui_scale`, then target pixels through `content_scale`.
    // A negative width or height becomes 0, which clips everything.
    const auto& view = cairnlib::renderer::g_view;
    const float ui = view.ui_scale, cs = view.content_scale;
    const auto L = int32_t(ui * x), T = int32_t(ui * y), W = int32_t(ui * std::max(w, 0.0f)),
               H = int32_t(ui * std::max(h, 0.0f));
    // Queued commands must go out under the old scissor; without the flush they would be cut by
    // the new box.
    cairnlib::renderer::flushCommands();
    // The scissor's y counts from the bottom of the target. With `ui_scale` 1, `content_scale` 2
    // and a target 1000 high, a box at y 100 of height 50 starts at 1000 - 2 * 150 = 700.
    cairnlib::renderer::enableScissor(int32_t(cs * float(L)), view.target_height - int32_t(cs * float(T + H)),
                                      int32_t(cs * float(W)), int32_t(cs * float(H)));
}

}  // namespace

// --- Binding and the face drag ------------------------------------------------------------

void SubpatchTab::unbind() {
    // The global focus holds a pointer to one of this tab's editors, so it is dropped first;
    // otherwise typing would still go to a field that is no longer drawn. `node_id` and
    // `subpatch_id` keep their old values, and `bound` alone says whether they count.
    if (ui::g_focused_text == &name_editor || ui::g_focused_text == &label_editor) ui::setFocusedText(nullptr);
    bound = false;
    dragging = resizing = false;
    dragged_control.reset();
    label_editing.reset();
}

// Starts afresh on another container: focus, tab scroll, selection and label editing are dropped
// so that nothing from the old container is applied to the new one's slots. `subpatch_id` must be
// set before the port list is built, since the list is filtered by it.
void SubpatchTab::bindTo(ProjectState& gui, uint16_t container) {
    // The editors keep raw pointers into this object's own arrays, so the tab must stay at the
    // same address once this has run.
    if (!editors_ready) {
        name_editor.buffer = name_buffer.data();
        name_editor.capacity = uint32_t(name_buffer.size());
        label_editor.buffer = label_buffer.data();
        label_editor.capacity = uint32_t(label_buffer.size());
        editors_ready = true;
    }
    if (ui::g_focused_text == &name_editor || ui::g_focused_text == &label_editor) ui::setFocusedText(nullptr);
    tab_scroll = 0;
    label_editing.reset();
    selected_control.reset();
    node_id = container;
    const ContainerData* data = sm::containerData(gui, container);
    // Without container data the id is 0, for which `rebuildItemList` gives an empty list.
    subpatch_id = data ? data->subpatch_id : 0;
    rebuildItemList(gui);
    const SubpatchEntry* entry = sm::findEntry(gui, subpatch_id);
    const std::string_view name = entry ? entry->nameView() : std::string_view{};
    // One byte is held back for the terminating zero, and the buffer is cleared first so that a
    // shorter name leaves no tail of the longer one before it.
    const size_t n = std::min(name.size(), name_buffer.size() - 1);
    name_buffer.fill(0);
    std::memcpy(name_buffer.data(), name.data(), n);
    name_editor.len = uint32_t(n);
    name_editor.cursor = uint32_t(n);
    bound = true;
}

void SubpatchTab::update(ProjectState& gui) {
    // Only a selection of exactly one container changes the binding. With nothing, several nodes
    // or another kind of node selected, the tab stays on its container for as long as that lives.
    if (gui.selection.size() == 1 && isLiveContainer(gui, gui.selection.ids()[0])) {
        const uint16_t id = gui.selection.ids()[0];
        // Binding again each frame would reset the scroll and the text being typed, so it happens
        // only when the id changes.
        if (!bound || id != node_id) bindTo(gui, id);
    } else if (bound && !isLiveContainer(gui, node_id)) {
        unbind();
    }
    if (bound) updateFaceDrag(gui);
}

// A small state machine, run once per update: idle until a Shift or Alt press lands on a control
// of the face, then following the pointer until the button is up. Shift moves and Alt resizes;
// with both held, Alt wins.
void SubpatchTab::updateFaceDrag(ProjectState& gui) {
    ContainerData* data = sm::containerData(gui, node_id);
    const GUINode* face = gui.gui_nodes.find(node_id);
    if (!data || !face) return;
    const auto& world = gui.mouse_world;
    if (!dragging) {
        // Only on the face the canvas shows, under the pointer.
        if (!(gui.shift || gui.alt) || !gui.left_pressed || face->subpatch_id != gui.container ||
            !gui.panels.mouseInCanvas()) {
            return;
        }
        // World coordinates run at 10 per face unit. A face at x 20 starts at world 200, so a
        // pointer at world 235 is at 3.5 on the face.
        const float gx = (world[0] - face->position[0] * 10) / 10, gy = (world[1] - face->position[1] * 10) / 10;
        if (gx < 0 || gy < 0 || gx > face->width || gy > face->height) return;
        for (size_t k = 0; k < face->components.size(); ++k) {
            const ComponentRect& r = face->components[k].rect;
            if (gx < r.x || gx > r.x + r.width || gy < r.y || gy > r.y + r.height) continue;
            // Component k of the face is taken to be exposed parameter k, so the rebuild must keep
            // the exposed controls first and in slot order. Components past that count cannot be
            // dragged, and their press is left untaken.
            if (k >= data->exposedCount()) return;
            gui.takePress(0);
            const ExposedParam& e = data->exposed_params[k];
            dragging = true;
            resizing = gui.alt != 0;
            dragged_control = uint8_t(k);
            drag_start = world;
            // Position, size and face extent are captured at the press, because the rebuilds
            // during the drag replace the live values that the later steps would otherwise build
            // on.
            start_position = {e.container_x, e.container_y};
            start_size = resolveExposedSize(gui, e);
            start_face = {face->width, face->height};
            return;
        }
        return;
    }

    const uint8_t slot = dragged_control.value_or(0);
    // The drag ends on release, and also when its slot no longer exists, for example after the
    // control was removed while the button was down.
    if (!gui.left_down || !dragged_control || slot >= data->exposedCount()) {
        // The project is marked changed only if the position or the size differs from the one at
        // the press, so a click without movement leaves it unmarked.
        const bool moved = dragged_control && slot < data->exposedCount() &&
                           (data->exposed_params[slot].container_x != start_position[0] ||
                            data->exposed_params[slot].container_y != start_position[1] ||
                            resolveExposedSize(gui, data->exposed_params[slot]) != start_size);
        dragging = resizing = false;
        dragged_control.reset();
        triggerRebuild(gui);
        if (moved) command_system::markDirty();
        return;
    }
    ExposedParam& e = data->exposed_params[slot];
    // The offset is measured from the press rather than from the last frame, so the rounding does
    // not add up. A pointer 37 world units to the right gives 3.7, which snaps to 3.5.
    const float dx = snapHalf((world[0] - drag_start[0]) / 10), dy = snapHalf((world[1] - drag_start[1]) / 10);
    if (resizing) {
        // The far edge may reach the face's edge: on a face 10 wide, a control at x 4 grows to 6
        // at most. The inner `max` keeps the upper bound from falling below 1, since `std::clamp`
        // is undefined when its bounds cross.
        e.container_w = std::clamp(start_size[0] + dx, 1.0f, std::max(1.0f, start_face[0] - e.container_x));
        e.container_h = std::clamp(start_size[1] + dy, 1.0f, std::max(1.0f, start_face[1] - e.container_y));
    } else {
        // The size is resolved rather than read from the parameter, as a negative stored size
        // would give a wrong limit. A control larger than the face is held at 0.
        const auto [w, h] = resolveExposedSize(gui, e);
        e.container_x = std::clamp(start_position[0] + dx, 0.0f, std::max(0.0f, start_face[0] - w));
        e.container_y = std::clamp(start_position[1] + dy, 0.0f, std::max(0.0f, start_face[1] - h));
    }
    // Rebuilding on each frame of the drag makes the face follow the pointer. The port list is
    // left alone here because moving a control does not change it.
    data->dirty = true;
    sm::rebuildContainerGUI(gui, subpatch_id);
}

void SubpatchTab::rebuildItemList(ProjectState& gui) {
    // Scans all nodes for the boundary nodes inside this subpatch and caches what a port row
    // needs. The array is fixed, so the scan stops at `max_port_items`.
    port_item_count = 0;
    for (const auto& [id, record] : gui.gui_nodes) {
        if (port_item_count >= max_port_items) break;
        if (record.subpatch_id != subpatch_id || subpatch_id == 0) continue;
        const graph::Node* node = liveNode(gui, id);
        if (!node || !graph::nodes::subpatch::isBoundary(node->nodeType())) continue;
        port_items[port_item_count++] = {id, node->nodeType() == NodeType::SubpatchOutput,
                                         node->data<BoundaryData>().container_port_index};
    }
    // Inputs come first, then rising port numbers: Output 0, Input 1, Input 0 becomes Input 0,
    // Input 1, Output 0. Ports of one kind with equal numbers keep the order in which they were
    // found.
    std::stable_sort(port_items.begin(), port_items.begin() + port_item_count,
                     [](const PortItem& a, const PortItem& b) {
                         if (a.is_output != b.is_output) return !a.is_output;
                         return a.number < b.number;
                     });
}

// Run after an edit that affects the face. It does not mark the project changed; the callers do
// that themselves, so that an edit without effect can skip it.
void SubpatchTab::triggerRebuild(ProjectState& gui) {
    if (ContainerData* data = sm::containerData(gui, node_id)) {
        data->dirty = true;
        sm::rebuildContainerGUI(gui, subpatch_id);
    }
    rebuildItemList(gui);
}

// Each axis is settled on its own: the stored size if it is 0 or more, else the size of the source
// node's component, else 4 by 2 when that component cannot be found. A stored width of 6 with an
// automatic height thus gives 6 by the source's height.
std::array<float, 2> SubpatchTab::resolveExposedSize(const ProjectState& gui, const ExposedParam& exposed) const {
    const GUINode* source = gui.gui_nodes.find(exposed.source_node_id);
    const NodeComponent* component = source && exposed.component_index < source->components.size()
                                         ? &source->components[exposed.component_index]
                                         : nullptr;
    const float w = exposed.container_w >= 0 ? exposed.container_w : component ? component->rect.width : 4.0f;
    const float h = exposed.container_h >= 0 ? exposed.container_h : component ? component->rect.height : 2.0f;
    return {w, h};
}

// --- Nudges --------------------------------------------------------------------------------

void SubpatchTab::nudgePort(ProjectState& gui, const PortItem& item, float delta) {
    graph::Node* node = gui.graph ? gui.graph->findNode(item.node_id) : nullptr;
    if (!node || !graph::nodes::subpatch::isBoundary(node->nodeType())) return;
    BoundaryData& b = node->data<BoundaryData>();
    // An automatic port starts from a place worked out from its number: port 2 is at 1.5 * 2 + 3 =
    // 6, so its first "+" gives 6.5. The result is never negative, so a nudged port does not
    // return to automatic.
    const float start = b.container_grid_pos >= 0 ? b.container_grid_pos : 1.5f * float(item.number) + 3.0f;
    float place = std::max(start + delta, 0.0f);
    // The last two units of the face are kept free below the port's place: on a face 10 high the
    // limit is 8. A face lower than 2 puts the port at 0.
    if (const GUINode* face = gui.gui_nodes.find(node_id)) place = std::clamp(place, 0.0f, std::max(0.0f, face->height - 2));
    b.container_grid_pos = place;
}

void SubpatchTab::nudgeExposedPos(ProjectState& gui, uint8_t slot, float dx, float dy) {
    ContainerData* data = isLiveContainer(gui, node_id) ? sm::containerData(gui, node_id) : nullptr;
    if (!data || slot >= data->exposedCount()) return;
    ExposedParam& e = data->exposed_params[slot];
    // Both axes become explicit even if one is nudged. An automatic x starts at half the source
    // component's width, or at 2 without one.
    if (e.container_x < 0) {
        const GUINode* source = gui.gui_nodes.find(e.source_node_id);
        const bool found = source && e.component_index < source->components.size();
        e.container_x = found ? source->components[e.component_index].rect.width / 2 : 2.0f;
    }
    // Automatic controls start three units apart by slot: slot 0 at 2, slot 1 at 5, slot 2 at 8.
    if (e.container_y < 0) e.container_y = 3.0f * float(slot) + 2.0f;
    const auto [w, h] = resolveExposedSize(gui, e);
    float x = std::max(e.container_x + dx, 0.0f), y = e.container_y + dy;
    if (const GUINode* face = gui.gui_nodes.find(node_id)) {
        // The limit leaves room for the whole control, and falls back to 0 when the control is
        // larger than the face.
        x = std::clamp(x, 0.0f, std::max(face->width - w, 0.0f));
        y = std::min(y, std::max(face->height - h, 0.0f));
    }
    e.container_x = x;
    e.container_y = std::max(y, 0.0f);
}

void SubpatchTab::nudgeExposedSize(ProjectState& gui, uint8_t slot, float dw, float dh) {
    ContainerData* data = isLiveContainer(gui, node_id) ? sm::containerData(gui, node_id) : nullptr;
    if (!data || slot >= data->exposedCount()) return;
    ExposedParam& e = data->exposed_params[slot];
    // Starting from the resolved size fixes both axes at once: an automatic 4 by 2 control after
    // "W+" is stored as 4.5 by 2 and no longer follows its source.
    auto [w, h] = resolveExposedSize(gui, e);
    w += dw;
    h += dh;
    if (const GUINode* face = gui.gui_nodes.find(node_id)) {
        // The control may grow up to the face's edge but not below one unit, and the inner `max`
        // keeps the bounds in order when less than one unit is left.
        w = std::clamp(w, 1.0f, std::max(face->width - e.container_x, 1.0f));
        h = std::clamp(h, 1.0f, std::max(face->height - e.container_y, 1.0f));
    } else {
        w = std::max(w, 1.0f);
        h = std::max(h, 1.0f);
    }
    e.container_w = w;
    e.container_h = h;
}

// --- Drawing -------------------------------------------------------------------------------

void SubpatchTab::cardBox(float x, float y, float w, float h) {
    fillRectFixed(theme::bg, layer, x, y, w, h);
    drawRectangleOutlineFixed(theme::mg, layer, x, y, w, h, 1);
}

// Returns the y of the rule under the title, 22 below the card's top; the cards add 6 to it for
// their first row.
float SubpatchTab::cardHeader(std::string_view title, float x, float y, float w) {
    const TextExtent e = measureTextFixed(title, 12);
    drawTextFixed(title, theme::accent, layer, x + 8, y + (22 - e.height) / 2, 12);
    drawLineFixed(theme::mg, layer, x + 8, y + 22, x + w - 8, y + 22, 1);
    return y + 22;
}

// Draws the button and reports a click in one call, so it has to be called on each frame the
// button should show. It acts on the press, not the release, and takes that press.
bool SubpatchTab::drawSmallButton(FrameInput& gui, std::string_view text, float x, float y, float w) {
    const bool hover = inside(gui.mouse, x, y, w, 16);
    fillRectFixed(theme::bg, layer, x, y, w, 16);
    drawRectangleOutlineFixed(hover ? theme::fg_hi : theme::fg, layer, x, y, w, 16, 1);
    centredText(text, theme::fg, x, y, w, 16, 12);
    if (!hover || !gui.left_pressed) return false;
    gui.takePress(0);
    return true;
}

uint32_t SubpatchTab::inputCount() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < port_item_count; ++i) n += port_items[i].is_output ? 0 : 1;
    return n;
}

// Must add up to what `drawPortsCard` draws: 28 for the header and its gap, 22 for each section
// that has ports (an 18 title and 4 below), 28 per port, and 6 at the bottom. Two inputs and one
// output give 34 + 78 + 50 = 162.
float SubpatchTab::portsCardHeight() const {
    if (port_item_count == 0) return 6 + 56;
    const uint32_t n_in = inputCount(), n_out = port_item_count - n_in;
    float h = 6 + 28;
    if (n_in) h += float(n_in) * port_row + 22;
    if (n_out) h += float(n_out) * port_row + 22;
    return h;
}

// `draw` and `input` both take their geometry from here, which keeps the wheel's target and the
// drawn cards in step. A panel wider than it is high gets three columns at full height; otherwise
// the cards are stacked and shifted up by `tab_scroll`.
SubpatchTab::CardLayout SubpatchTab::cardLayout(const panel_wm::ContentRect& content) const {
    CardLayout l;
    l.x = content.x + 5;
    l.top = content.y + 11;
    l.width = content.w - 10;
    l.visible_height = content.h - 16;
    l.wide = content.w > content.h;
    if (l.wide) {
        // About 250 units are set aside for the controls and the rest is shared by the two other
        // cards. A panel 600 wide has 590 inside, so each gets 170 and the controls get 240 after
        // the two gaps.
        const float c = std::clamp((l.width - 250) / 2, 120.0f, 208.0f);
        l.general_x = l.x, l.general_y = l.top, l.general_w = c, l.general_h = l.visible_height;
        l.ports_x = l.x + c + gap, l.ports_y = l.top, l.ports_w = c, l.ports_h = l.visible_height;
        l.controls_x = l.x + 2 * (c + gap), l.controls_y = l.top;
        l.controls_w = content.x + content.w - 5 - l.controls_x, l.controls_h = l.visible_height;
        l.total = l.visible_height;
        return l;
    }
    const float ports_h = portsCardHeight();
    // The total does not depend on `tab_scroll`, so `draw` can use it to limit the scroll before
    // it lays the cards out for real.
    l.total = general_height + gap + ports_h + gap + controls_height;
    const float y = l.top - tab_scroll;
    l.general_x = l.ports_x = l.controls_x = l.x;
    l.general_w = l.ports_w = l.controls_w = l.width;
    l.general_y = y, l.general_h = general_height;
    l.ports_y = y + general_height + gap, l.ports_h = ports_h;
    l.controls_y = l.ports_y + ports_h + gap, l.controls_h = controls_height;
    return l;
}

void SubpatchTab::draw(ProjectState& gui, const panel_wm::ContentRect& content) {
    // The container is checked again because it may have been deleted since the last `update`.
    if (bound && !isLiveContainer(gui, node_id)) unbind();
    if (!bound) {
        centredText(select_container_text, theme::fg, content.x, content.y, content.w, content.h, 14);
        return;
    }
    // The condition must match `wide` in `cardLayout`, where a square panel counts as stacked.
    // With a total of 518 in a panel 400 high, 384 are visible and the scroll stops at 134.
    if (!(content.w > content.h)) {
        tab_scroll = std::clamp(tab_scroll, 0.0f, std::max(0.0f, cardLayout(content).total - (content.h - 16)));
    }
    const CardLayout l = cardLayout(content);
    drawGeneralCard(gui, l.general_x, l.general_y, l.general_w, l.general_h);
    drawPortsCard(gui, l.ports_x, l.ports_y, l.ports_w, l.ports_h);
    drawControlsCard(gui, l.controls_x, l.controls_y, l.controls_w, l.controls_h, content);
}

void SubpatchTab::drawGeneralCard(ProjectState& gui, float x, float y, float w, float h) {
    cardBox(x, y, w, h);
    const float y0 = cardHeader("General", x, y, w) + 6;
    drawTextFixed("Name", theme::fg, layer, x + 8, y0 + 9, 12);
    const ui::TextInputResult r = ui::textInputOpts(gui, name_editor, layer, {}, x + 52, y0 + 4, w - 60, 20);
    SubpatchEntry* entry = nullptr;
    if (auto it = gui.subpatches.find(subpatch_id); it != gui.subpatches.end()) entry = &it->second;
    // Comparing with the stored name keeps a submit without changes from marking the project. The
    // entry may be gone, in which case the typed text is not stored.
    if ((r.changed || r.submitted) && entry && entry->nameView() != name_editor.text()) {
        entry->setName(name_editor.text());
        command_system::markDirty();
    }

    const float y1 = y0 + 30;
    drawTextFixed("Size", theme::fg, layer, x + 8, y1 + 9, 12);
    const GUINode* face = gui.gui_nodes.find(node_id);
    std::array<char, 64> buffer{};
    std::string_view size_text = "?";
    if (face) {
        const auto rr = fmt::format_to_n(buffer.data(), buffer.size(), "{}x{}", face->width, face->height);
        size_text = {buffer.data(), std::min(rr.size, buffer.size())};
    }
    drawTextFixed(size_text, theme::fg, layer, x + 52, y1 + 9, 12);
    ContainerData* data = sm::containerData(gui, node_id);
    static constexpr std::array<std::string_view, 4> labels = {"W-", "W+", "H-", "H+"};
    for (uint32_t k = 0; k < 4; ++k) {
        // The button call comes first in the test so that all four are drawn even when there is no
        // container data to edit.
        if (!drawSmallButton(gui, labels[k], x + w - 102 + 24 * float(k), y1 + 6, 22) || !data) continue;
        const float* current = face ? (k < 2 ? &face->width : &face->height) : nullptr;
        int8_t& field = k < 2 ? data->override_width : data->override_height;
        // Even buttons lower and odd ones raise; the first two act on the width, the last two on
        // the height. At a limit `next` equals the stored value, and the project is not marked.
        const int8_t next = (k % 2 == 0) ? lowered(field, current) : raised(field, current);
        if (next != field) command_system::markDirty();
        field = next;
        triggerRebuild(gui);
    }

    drawLineFixed(theme::mg, layer, x + 8, y1 + 34, x + w - 8, y1 + 34, 1);
    const float bx = x + 8, by = y1 + 38, bw = w - 16, bh = 24;
    const bool hover = inside(gui.mouse, bx, by, bw, bh);
    ui::buttonDraw("Save Subpatch", hover ? theme::mg_hi : theme::mg, layer, bx, by, bw, bh);
    if (hover && gui.left_pressed) {
        gui.takePress(0);
        if (auto saved = subpatch_library::saveSubpatchById(gui, subpatch_id); !saved) {
            console::saveSubpatchFailed(saved.error());
        }
    }
}

void SubpatchTab::drawPortsCard(ProjectState& gui, float x, float y, float w, float h) {
    cardBox(x, y, w, h);
    float row = cardHeader("Ports", x, y, w) + 6;
    if (port_item_count == 0) {
        centredText("No ports", theme::fg, x, row, w, 28, 12);
        return;
    }
    const uint32_t n_in = inputCount();
    // The list may change under a click (a rebuild refills it): work on a copy.
    const std::array<PortItem, max_port_items> items = port_items;
    const uint32_t count = port_item_count;
    for (int section = 0; section < 2; ++section) {
        const bool outputs = section == 1;
        // A section without ports takes no space, as `portsCardHeight` assumes.
        if ((outputs ? count - n_in : n_in) == 0) continue;
        const std::string_view title = outputs ? "Outputs" : "Inputs";
        const TextExtent e = measureTextFixed(title, 10);
        drawTextFixed(title, theme::accent, layer, x + 8, row + (18 - e.height) / 2, 10);
        row += 18;
        for (uint32_t i = 0; i < count; ++i) {
            if (items[i].is_output == outputs) row = drawPortItem(gui, items[i], x, row, w);
        }
        row += 4;
    }
}

float SubpatchTab::drawPortItem(ProjectState& gui, const PortItem& item, float x, float y, float w) {
    const graph::Node* node = liveNode(gui, item.node_id);
    // The row comes from a copied list, so its node may be gone by now. The full row height is
    // still returned, which keeps the rows below in place for this frame.
    if (!node || !graph::nodes::subpatch::isBoundary(node->nodeType())) return y + port_row;
    std::array<char, 32> label{};
    const auto r = fmt::format_to_n(label.data(), label.size(), "{}{}", item.is_output ? "Output " : "Input ",
                                    item.number);
    drawTextFixed({label.data(), r.size}, theme::fg, layer, x + 8, y + 9, 12);
    const float pos = node->data<BoundaryData>().container_grid_pos;
    std::array<char, 32> buffer{};
    drawTextFixed(pos < 0 ? std::string_view("auto") : number(pos, buffer), theme::fg, layer, x + 88, y + 9, 12);
    for (int k = 0; k < 2; ++k) {
        if (!drawSmallButton(gui, k == 0 ? "-" : "+", x + w - 52 + 24 * float(k), y + 6, 20)) continue;
        // Half-unit steps, the same grid that the face drag snaps to.
        nudgePort(gui, item, k == 0 ? -0.5f : 0.5f);
        triggerRebuild(gui);
        command_system::markDirty();
    }
    drawLineFixed(theme::mg, layer, x + 8, y + port_row, x + w - 8, y + port_row, 1);
    return y + port_row;
}

void SubpatchTab::drawControlsCard(ProjectState& gui, float x, float y, float w, float h,
                                   const panel_wm::ContentRect& content) {
    cardBox(x, y, w, h);
    const float top = cardHeader("Controls", x, y, w) + 6;
    ContainerData* data = sm::containerData(gui, node_id);
    const uint8_t count = data ? data->exposedCount() : 0;
    if (count == 0) {
        centredText("No exposed controls", theme::fg, x, top, w, 28, 12);
        return;
    }
    // A selection can outlast its control when the count shrinks: slot 3 is invalid once three
    // controls are left, and reading it would go past the exposed ones.
    if (selected_control && *selected_control >= count) selected_control.reset();

    // The list, clipped to its own box inside the panel.
    const float list_h = std::max(0.0f, y + h - 24 - top);
    // Ten controls need 260 units; in a list 168 high the scroll stops at 92. A list that fits is
    // held at 0.
    list_scroll = std::clamp(list_scroll, 0.0f, std::max(0.0f, float(count) * list_row - list_h));
    // The clip is the overlap of the list and the panel, because a stacked card can be scrolled
    // partly out and its list must not draw beyond the panel.
    const float cx0 = std::max(x, content.x), cy0 = std::max(top, content.y);
    const float cx1 = std::min(x + list_width, content.x + content.w), cy1 = std::min(top + list_h, content.y + content.h);
    clipTo(cx0, cy0, cx1 - cx0, cy1 - cy0);
    // A row partly scrolled under the header still has its full box, so the pointer must also be
    // in the list for the row to react.
    const bool in_list = inside(gui.mouse, x, top, list_width, list_h);
    for (uint8_t s = 0; s < count; ++s) {
        const float ry = top + float(s) * list_row - list_scroll;
        if (ry + list_row < top || ry > top + list_h) continue;
        const ExposedParam& e = data->exposed_params[s];
        const bool selected = selected_control == s;
        const bool hover = in_list && inside(gui.mouse, x, ry, list_width, list_row);
        if (selected) fillRectFixed(theme::accent, layer, x + 1, ry, list_width - 1, list_row);
        else if (hover) fillRectFixed(theme::mg, layer, x + 1, ry, list_width - 1, list_row);
        drawTextFixed(shownLabel(gui, e), selected ? theme::bg : theme::fg, layer, x + 6, ry + 8, 12);
        if (hover && gui.left_pressed) {
            gui.takePress(0);
            // Compared before the selection is written: clicking another row ends the label edit,
            // while clicking the selected row leaves it open.
            if (selected_control != s) label_editing.reset();
            selected_control = s;
        }
    }
    // Puts the clip back to the panel; the editor to the right would otherwise be cut off at the
    // list's box. It comes before the early return below for the same reason.
    clipTo(content.x, content.y, content.w, content.h);

    drawTextFixed(controls_hint_text, theme::mg, layer, x + 108, y + h - 17, 10);
    const float ex = x + 108, ew = w - 116, r = x + w - 16;
    if (!selected_control) {
        centredText("Select a control to edit", theme::fg, ex, top, ew, 28, 12);
        return;
    }
    const uint8_t slot = *selected_control;
    ExposedParam& e = data->exposed_params[slot];
    std::array<char, 64> buffer{};
    // Four half-unit steps, across then down: "<" ">" "-" "+" for the place, "W-" "W+"
    // "H-" "H+" for the size; then the separator under the row.
    const auto stepButtons = [&](float row, const std::array<std::string_view, 4>& labels, bool size) {
        // Distances from the right edge `r` to each button's left side, so the buttons stay
        // aligned to the right at any card width.
        static constexpr std::array<float, 4> button_x = {88, 66, 42, 20};
        for (uint32_t k = 0; k < 4; ++k) {
            if (!drawSmallButton(gui, labels[k], r - button_x[k], row + 6, 20)) continue;
            // Even buttons step by -0.5 and odd ones by 0.5; the first two change x or the width,
            // the last two y or the height. Button 3 thus gives (0, 0.5).
            const float d = (k % 2 == 0) ? -0.5f : 0.5f;
            if (size) nudgeExposedSize(gui, slot, k < 2 ? d : 0, k < 2 ? 0 : d);
            else nudgeExposedPos(gui, slot, k < 2 ? d : 0, k < 2 ? 0 : d);
            triggerRebuild(gui);
            command_system::markDirty();
        }
        drawLineFixed(theme::mg, layer, x + 116, row + control_row, r, row + control_row, 1);
    };

    float row = top;
    drawTextFixed(shownLabel(gui, e), theme::fg, layer, x + 116, row + 9, 12);
    drawTextFixed(pairOrAuto(e.container_x, e.container_y, ',', buffer), theme::fg, layer, x + 196, row + 9, 12);
    stepButtons(row, {"<", ">", "-", "+"}, false);

    row += control_row;
    drawTextFixed("Size", theme::fg, layer, x + 116, row + 9, 12);
    drawTextFixed(pairOrAuto(e.container_w, e.container_h, 'x', buffer), theme::fg, layer, x + 156, row + 9, 12);
    stepButtons(row, {"W-", "W+", "H-", "H+"}, true);

    // Label, its switch and removal.
    row += control_row;
    drawTextFixed("Label", theme::fg, layer, x + 116, row + 9, 12);
    // The field ends 4 units before the "L" switch at `r - 48`; on a narrow card its width stops
    // at 0 instead of turning negative.
    const float fx = x + 154, fw = std::max(0.0f, (r - 48 - 4) - fx);
    // The slot is stored rather than a flag, so the text field appears only for the control whose
    // label it was opened on.
    if (label_editing == slot) {
        const ui::TextInputResult t = ui::textInputOpts(gui, label_editor, layer, {}, fx, row + 4, fw, 20);
        if (t.changed || t.submitted) {
            const std::string_view text = label_editor.text();
            // The text is cut to the array's size and kept with its length, not a terminator.
            // Clearing the array first removes the rest of a longer old label. An empty text sets
            // the length to 0, which brings the default label back.
            const size_t n = std::min(text.size(), sizeof e.label);
            std::memset(e.label, 0, sizeof e.label);
            std::memcpy(e.label, text.data(), n);
            e.label_len = uint8_t(n);
            triggerRebuild(gui);
            command_system::markDirty();
        }
    } else {
        fillRectFixed(theme::bg, layer, fx, row + 4, fw, 20);
        drawRectangleOutlineFixed(theme::mg, layer, fx, row + 4, fw, 20, 1);
        const std::string_view shown = e.label_len ? ownLabel(e) : std::string_view("(default)");
        drawTextFixed(shown, e.label_len ? theme::fg : theme::mg, layer, fx + 6, row + 9, 12);
        // The click area is the whole row height, 28, and so a little taller than the drawn box of
        // 20.
        if (gui.left_pressed && inside(gui.mouse, fx, row, fw, control_row)) {
            gui.takePress(0);
            label_editing = slot;
            // Limited by the stored length, the label array and the editor's buffer less its
            // terminating zero. A control without its own label starts with an empty field, not
            // with the default text.
            const size_t n = std::min<size_t>({e.label_len, sizeof e.label, label_buffer.size() - 1});
            label_buffer.fill(0);
            std::memcpy(label_buffer.data(), e.label, n);
            label_editor.len = label_editor.cursor = uint32_t(n);
            ui::setFocusedText(&label_editor);
        }
    }
    // The "L" switch: filled while the label shows.
    const float lx = r - 48, ly = row + 6;
    // Read before the click is handled, so the switch shows its new state from the next frame on.
    const bool on = e.show_label;
    if (on) fillRectFixed(theme::fg, layer, lx, ly, 24, 16);
    else fillRectFixed(theme::bg, layer, lx, ly, 24, 16);
    drawRectangleOutlineFixed(inside(gui.mouse, lx, ly, 24, 16) ? theme::fg_hi : theme::fg, layer, lx, ly, 24, 16, 1);
    centredText("L", on ? theme::bg : theme::fg, lx, ly, 24, 16, 12);
    if (gui.left_pressed && inside(gui.mouse, lx, ly, 24, 16)) {
        gui.takePress(0);
        e.show_label = !e.show_label;
        triggerRebuild(gui);
        command_system::markDirty();
    }
    // Removal comes last because `e` and `slot` refer to the entry being removed; nothing after it
    // may read them.
    if (drawSmallButton(gui, "x", r - 20, row + 6, 20)) {
        // The label field disappears with the control, so its editor must not keep the keyboard
        // focus.
        if (ui::g_focused_text == &label_editor) ui::setFocusedText(nullptr);
        sm::removeExposedAt(gui, subpatch_id, slot);
        selected_control.reset();
        label_editing.reset();
        rebuildItemList(gui);
        command_system::markDirty();
    }
}

void SubpatchTab::input(ProjectState& gui, const panel_wm::ContentRect& content) {
    // The wheel is left to others unless the tab is bound and the pointer is over its panel.
    if (!bound || gui.scroll == 0 || !inside(gui.mouse, content.x, content.y, content.w, content.h)) return;
    const CardLayout l = cardLayout(content);
    const float card_top = l.wide ? l.top : l.controls_y;
    // 28 is the header's 22 plus the 6 below it, and 168 is the list's height in the stacked card:
    // 220 - 24 - 28. These must follow any change to `drawControlsCard` or `controls_height`.
    if (inside(gui.mouse, l.controls_x, card_top + 28, list_width, 168)) {
        // Only the lower end is held here; the upper one depends on the number of controls and is
        // applied when the card is drawn.
        list_scroll = std::max(0.0f, list_scroll + 20 * gui.scroll);
    } else {
        tab_scroll = std::max(0.0f, tab_scroll + 20 * gui.scroll);
    }
    // Clearing the amount marks the wheel as used, so code that reads it later in the frame does
    // not scroll as well.
    gui.scroll = 0;
}

}  // namespace gui::inspector

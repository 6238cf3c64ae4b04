/*
 * Runs a preset strip with a pop-up list, kept entirely in a PresetBrowserState that update writes
 * and draw only reads. update re-reads the folder when needs_refresh is set, works out the hover
 * flags, then turns a press into opening or closing the list or into choose, which loads through
 * loadCurrentPreset. Two indices carry the selection: `current` is the preset applied to the node
 * and `chosen` is where the arrows stand, and they part when a load fails. Both are positions in
 * the name tables, so refresh has to find them again by name.
 */
#include "gui/canvas/node_components/preset_browser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "cairnlib/primitives.h"
#include "graph/core/graph.h"
#include "graph/registry/widget_bindings.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/canvas_state.h"
#include "gui/nodes/preset_manager.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components::preset_browser {

namespace s = support;
namespace pm = preset_manager;
using graph::PresetBrowserState;

// The record's tables are the preset manager's listing tables.
static_assert(std::is_same_v<decltype(PresetBrowserState::names), pm::NameTable>);
static_assert(std::is_same_v<decltype(PresetBrowserState::name_lengths), pm::LengthTable>);

namespace {

constexpr float text_size = 6;
// cell and row_world are arrow_width and row_height times ten, since a grid unit is ten world
// units. update tests with the grid values and draw uses these, so each pair must change together.
constexpr float cell = 18;       // world units: each arrow's cell
constexpr float row_world = 16;  // world units: a list row

PresetBrowserState* stateOf(const NodeComponent& c) {
    if (c.binding.tag != BindingTag::preset_browser) return nullptr;
    return static_cast<PresetBrowserState*>(c.binding.target);
}

// Caps the count at the table size, so every index below the result lies within the name tables.
uint32_t listedCount(const PresetBrowserState& st) {
    return uint32_t(std::min<uint64_t>(st.count, graph::preset_browser_max_names));
}

// The sign is tested before the cast, because -1, used for no preset, would otherwise become a
// huge unsigned number.
bool validIndex(const PresetBrowserState& st, int32_t i) { return i >= 0 && uint32_t(i) < listedCount(st); }

// A name of the list as a zero-terminated copy, so the load does not read the record
// it may be writing next to.
struct NameCopy {
    std::array<char, graph::preset_browser_name_capacity> bytes{};
    size_t length = 0;
    std::string_view view() const { return {bytes.data(), length}; }
};
NameCopy copyName(const PresetBrowserState& st, int32_t i) {
    NameCopy out;
    const std::string_view name = validIndex(st, i) ? st.name(size_t(i)) : std::string_view();
    // One byte is held back for the terminating zero, which the zeroed array already supplies. An
    // invalid index gives an empty name.
    out.length = std::min(name.size(), out.bytes.size() - 1);
    if (out.length > 0) std::memcpy(out.bytes.data(), name.data(), out.length);
    return out;
}

int32_t indexOf(const PresetBrowserState& st, std::string_view name) {
    for (uint32_t i = 0; i < listedCount(st); ++i) {
        if (st.name(i) == name) return int32_t(i);
    }
    return -1;
}

// Makes entry `index` the chosen one and loads it; it becomes the shown one only once
// the node holds it.
void choose(CanvasState& gui, PresetBrowserState& st, graph::Node& node, int32_t index) {
    // chosen is set first and not restored on failure, so the arrows can move past a bad preset:
    // with 2 applied and 3 failing, current returns to 2 while chosen stays 3, and the next arrow
    // tries 4.
    st.chosen = index;
    const NameCopy name = copyName(st, index);
    const int32_t previous = st.current;
    // loadCurrentPreset finds its preset through st.current, so the index has to be in place
    // before the call and put back if it fails.
    st.current = index;
    const Status loaded = loadCurrentPreset(*gui.graph, st, node);
    if (!loaded) st.current = previous;
    (void)pm::reportLoad(name.view(), loaded);
}

void update(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t) {
    PresetBrowserState* state = stateOf(c);
    graph::Node* node = gui.graph ? gui.graph->findNode(node_id) : nullptr;
    if (!state || !node || node->id != node_id) return;
    PresetBrowserState& st = *state;
    // Done before any row or arrow is handled, so a press acts on indices that match the fresh
    // list.
    if (st.needs_refresh) refresh(st, node->nodeType());

    const float mx = gui.mouse_world[0] / 10, my = gui.mouse_world[1] / 10;
    const float x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    const bool in_strip = my >= y && my <= y + h;
    st.prev_hovered = in_strip && mx >= x && mx <= x + arrow_width;
    st.next_hovered = in_strip && mx >= x + w - arrow_width && mx <= x + w;
    st.name_hovered = in_strip && mx >= x + arrow_width && mx <= x + w - arrow_width;
    st.hovered_row = -1;

    if (st.list_open) {
        const auto rows = int32_t(std::min(listedCount(st), visible_rows));
        for (int32_t i = 0; i < rows; ++i) {
            // Rows stack upwards from the strip: with y = 20, row 0 covers 18.4 to 20 and row 1
            // covers 16.8 to 18.4. On a shared edge the lower-numbered row wins.
            const float bottom = y - float(i) * row_height, top = y - float(i + 1) * row_height;
            if (mx >= x && mx <= x + w && my >= top && my <= bottom) {
                st.hovered_row = i;
                break;
            }
        }
        if (gui.left_pressed) {
            // Any press closes an open list. One on an arrow or the name does nothing more here,
            // because the return below skips the strip's own handling.
            st.list_open = false;
            if (st.hovered_row >= 0) {
                takePress(gui);
                choose(gui, st, *node, st.hovered_row);
            }
            return;  // a press elsewhere stays for what lies under it
        }
    }
    if (!gui.left_pressed) return;
    const auto count = int32_t(listedCount(st));
    if (st.prev_hovered) {
        takePress(gui);
        // Wraps to the last entry from the first, from no choice (-1) and from an index beyond the
        // list: with 5 presets, 0 and -1 both lead to 4, and 3 leads to 2. The arrows walk all
        // listed names, not just the rows the pop-up shows.
        if (count > 0) choose(gui, st, *node, st.chosen < 1 || st.chosen > count ? count - 1 : st.chosen - 1);
    } else if (st.next_hovered) {
        takePress(gui);
        if (count > 0) choose(gui, st, *node, st.chosen < 0 || st.chosen + 1 >= count ? 0 : st.chosen + 1);
    } else if (st.name_hovered) {
        takePress(gui);
        st.list_open = !st.list_open;
        // The folder is read at the next update, so a draw before that still shows the earlier
        // list.
        if (st.list_open) st.needs_refresh = true;  // the list shows the folder as it is then
    }
}

void draw(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const PresetBrowserState* state = stateOf(c);
    if (!state) return;
    const PresetBrowserState& st = *state;
    const float bx = rect.x * 10 + 4, by = rect.y * 10 + 3, bw = rect.width * 10 - 8, bh = rect.height * 10 - 6;
    const bool open = st.list_open;
    const uint32_t rows = open ? std::min(listedCount(st), visible_rows) : 0;
    // While open, the strip and list move from layers 2 and 3 to 8 and 9, so the pop-up is drawn
    // over neighbouring content; the dividers below follow the same switch.
    const uint32_t text_layer = open ? 9 : 3;
    const float text_top = by + (bh - text_size) / 2;

    if (!open) {
        s::fillRounded(theme::bg, 2, bx, by, bw, bh, 2);
        s::outlineRounded(theme::fg, 2, bx, by, bw, bh, 2, 1);
    } else {
        const float list_h = float(rows) * row_world;
        // Box and list are one shape, extended upwards by the rows: three rows add 48 world units
        // above the strip.
        s::fillRounded(theme::bg, 8, bx, by - list_h, bw, bh + list_h, 2);
        s::outlineRounded(theme::fg, 8, bx, by - list_h, bw, bh + list_h, 2, 1);
        s::line(theme::mg, 9, bx + 4, by, bx + bw - 4, by, 1);
    }

    const float lw = s::textWidth("<", text_size), rw = s::textWidth(">", text_size);
    s::text("<", st.prev_hovered ? theme::fg_hi : theme::fg, text_layer, bx + (cell - lw) / 2, text_top, text_size);
    s::text(">", st.next_hovered ? theme::fg_hi : theme::fg, text_layer, bx + bw - cell + (cell - rw) / 2, text_top,
            text_size);
    const uint32_t divider_layer = open ? 8 : 2;
    s::line(theme::mg, divider_layer, bx + cell, by + 3, bx + cell, by + bh - 3, 1);
    s::line(theme::mg, divider_layer, bx + bw - cell, by + 3, bx + bw - cell, by + bh - 3, 1);

    const bool has_current = validIndex(st, st.current);
    const std::string_view shown = has_current ? st.name(size_t(st.current)) : placeholder_text;
    s::Color color = has_current ? theme::fg : theme::mg;
    if (st.name_hovered) color = s::raise15(color);
    s::text(shown, color, text_layer, bx + cell + (bw - 2 * cell - s::textWidth(shown, text_size)) / 2, text_top,
            text_size);

    for (uint32_t i = 0; i < rows; ++i) {
        const float t = by - float(i + 1) * row_world;
        if (i + 1 < rows) s::line(theme::mg, 9, bx + 4, t, bx + bw - 4, t, 1);
        const bool is_current = int32_t(i) == st.current;
        // The dot marks the applied preset and reaches to bx + 9, so that row's text starts at 13
        // instead of 6.
        if (is_current) cairnlib::drawCircle(theme::accent, 9, bx + 6, t + 8, 3);
        s::text(st.name(i), int32_t(i) == st.hovered_row ? theme::fg_hi : theme::fg, 9, bx + (is_current ? 13 : 6),
                t + (row_world - text_size) / 2, text_size);
    }
}

}  // namespace

NodeComponent component(PresetBrowserState& state, ComponentRect rect) {
    NodeComponent c;
    c.kind = ComponentKind::preset_browser;
    // Only the address is kept, so the state must outlive the component.
    c.binding = {BindingTag::preset_browser, &state};
    c.rect = rect;
    return c;
}

void refresh(PresetBrowserState& st, graph::NodeType type) {
    // The names are copied out first because the listing overwrites the tables they are stored in.
    // If the applied preset moves from position 1 to 2, current follows it to 2; if its name is
    // gone, current becomes -1.
    const NameCopy current = copyName(st, st.current);
    const NameCopy chosen = copyName(st, st.chosen);
    const bool had_current = validIndex(st, st.current), had_chosen = validIndex(st, st.chosen);
    st.count = pm::listPresetNames(type, st.names, st.name_lengths);
    st.needs_refresh = false;
    st.current = had_current ? indexOf(st, current.view()) : -1;
    st.chosen = had_chosen ? indexOf(st, chosen.view()) : -1;
    // When the chosen preset has vanished, the arrows carry on from the applied one; if that is
    // gone too, both are -1 and the arrows start from an end of the list.
    if (st.chosen < 0) st.chosen = st.current;
}

Status loadCurrentPreset(graph::Graph& graph, const PresetBrowserState& st, graph::Node& node) {
    if (!validIndex(st, st.current)) return std::unexpected(Error::Unavailable);
    // The reader gets a copy because the record may lie in the very node data that the load
    // replaces.
    const NameCopy name = copyName(st, st.current);
    return pm::loadPreset(graph, node, name.view());
}

void registerKinds() { registerComponentKind(ComponentKind::preset_browser, onCanvas<update>, draw); }

}  // namespace gui::canvas::node_components::preset_browser

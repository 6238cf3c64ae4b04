/*
 * Lets a node pick a name from a live list, for six kinds of drop-down that share one update and
 * one draw function and differ by component kind. In each frame beginFrame has to run first: it
 * empties a shared scratch region and raises its generation. updateStore then copies the current
 * source names into that region, handles presses and scrolling, and writes a chosen name into the
 * node's name buffer. drawStore reads the copied entries through items, which refuses entries of
 * an older generation. gui.open_popup is shared with the other drop-downs and keeps a second list
 * from opening while one is active.
 */
#include "gui/canvas/node_components/store_dropdowns.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"
#include "graph/core/shared_field.h"
#include "graph/nodes/sequencing/piano_roll.h"
#include "graph/stores/markov_chains.h"
#include "graph/services/midi_manager.h"
#include "graph/stores/piano_roll_clips.h"
#include "graph/registry/node_type.h"
#include "graph/services/portal_manager.h"
#include "graph/stores/step_sequences.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/drag_float.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/node_components/menus.h"
#include "gui/canvas/canvas_state.h"
#include "gui/nodes/command_system.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components::store_dropdowns {

namespace s = support;

namespace {

// --- Frame scratch ------------------------------------------------------------------------

struct Scratch {
    // take aligns offsets, not addresses, so the region itself must be aligned at least as
    // strictly as whatever is placed in it; 16 covers the string_view arrays.
    alignas(16) std::byte bytes[scratch_capacity];
    size_t used = 0;
    size_t limit = scratch_capacity;
    // Starts at 1 because a fresh StoreDropdownState holds generation 0, so a component whose list
    // was never built does not pass for current.
    uint32_t generation = 1;
};
Scratch g_scratch;

// Hands out the next `bytes` bytes at an offset rounded up to `alignment`: with 5 bytes used and
// an alignment of 8, (5 + 7) / 8 * 8 places the block at 8. There is no freeing of single blocks;
// beginFrame releases everything together. When the block does not fit, null comes back and `used`
// is unchanged, so a smaller request may still succeed.
void* take(size_t bytes, size_t alignment) {
    const size_t at = (g_scratch.used + alignment - 1) / alignment * alignment;
    // The first test must come before the subtraction: setScratchLimit can lower the limit below
    // what is already used, and `limit - at` would then wrap to a huge unsigned number.
    if (at > g_scratch.limit || bytes > g_scratch.limit - at) return nullptr;
    g_scratch.used = at + bytes;
    return g_scratch.bytes + at;
}

// A zero-terminated copy of `text` in the scratch; empty view when it does not fit.
std::optional<std::string_view> copyText(std::string_view text) {
    auto* out = static_cast<char*>(take(text.size() + 1, 1));
    // A full scratch gives nullopt, which callers can tell from the valid, zero-terminated empty
    // view that an empty text gives.
    if (!out) return std::nullopt;
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
    return std::string_view(out, text.size());
}

// --- Sources, in list order after "None" ------------------------------------------------------

// Calls visit(name) for every entry of the kind's source.
template <typename Visit>
void forEachSourceName(const CanvasState& gui, ComponentKind kind, Visit&& visit) {
    switch (kind) {
    case ComponentKind::portal_dropdown_menu: {
        gui.forEachRecordedNode(graph::NodeType::PortalIn, [&](uint16_t, const graph::Node& node) {
            const std::string_view name = node.data<graph::PortalData>().name();
            // A Portal In without a name is left out, since an empty name in the buffer already
            // stands for "None".
            if (!name.empty()) visit(name);
            return false;
        });
        return;
    }
    case ComponentKind::clip_dropdown_menu:
        for (const graph::piano_roll_clips::Clip& clip : graph::piano_roll_clips::clips) {
            if (clip.isUsed()) visit(clip.nameView());
        }
        return;
    case ComponentKind::sequence_dropdown_menu:
        for (const graph::step_sequences::Sequence& sequence : graph::step_sequences::sequences) {
            if (sequence.active) visit(sequence.nameView());
        }
        return;
    case ComponentKind::chain_dropdown_menu:
        for (const graph::markov_chains::Chain& chain : graph::markov_chains::chains) {
            if (chain.active) visit(chain.nameView());
        }
        return;
    case ComponentKind::midi_dropdown_menu:
        for (const char* name : graph::midi_manager::getInputDeviceNames()) {
            // The length search is bounded by max_name_length, so a device name without a
            // terminating zero within that many bytes is cut there.
            if (name) visit(std::string_view(name, strnlen(name, graph::midi_manager::max_name_length)));
        }
        return;
    default:  // OSC addresses: nothing records any yet
        return;
    }
}

// The clip a Piano Roll's Clip modulation selects now, by its effective number among the
// clips in use; none while the number is not modulated.
std::optional<std::string_view> modulatedClipName(const CanvasState& gui, uint16_t node_id) {
    const graph::Node* node = gui.recordedNode(node_id, graph::NodeType::PianoRoll);
    if (!node) return std::nullopt;
    const graph::ModIntParam& index = node->data<graph::nodes::sequencing::piano_roll::State>().data.clip_index;
    const float number = graph::loadRelaxed(index.display);
    if (!graph::loadRelaxed(index.modulated) || !std::isfinite(number)) return std::nullopt;
    // The number is cut toward zero, so 2.7 selects number 2. The clamp to a billion either way
    // comes before the cast because converting a float beyond the range of int64_t is undefined;
    // NaN and infinity have already been turned away above.
    const auto slot = graph::piano_roll_clips::nthUsedClip(int64_t(std::clamp(std::trunc(number), -1e9f, 1e9f)));
    if (!slot) return std::nullopt;
    return graph::piano_roll_clips::clips[*slot].nameView();
}

// Rebuilds the entries; false when not even "None" could be stored.
bool buildItems(const CanvasState& gui, NodeComponent& c, StoreDropdownState& st) {
    // The old list is dropped before anything can fail, so an early return leaves the component
    // with no entries instead of a pointer into reused scratch memory. The sources are walked
    // twice: once to count, because the array has to be taken in one piece before the names are
    // copied behind it, and once to copy.
    st.items = nullptr;
    st.item_count = 0;
    st.generation = g_scratch.generation;
    size_t wanted = 1;
    forEachSourceName(gui, c.kind, [&](std::string_view) { ++wanted; });
    auto* list = static_cast<std::string_view*>(take(wanted * sizeof(std::string_view), alignof(std::string_view)));
    // When the whole array does not fit, one for a single entry is tried, so the list can still
    // offer "None".
    if (!list) {
        wanted = 1;
        list = static_cast<std::string_view*>(take(sizeof(std::string_view), alignof(std::string_view)));
    }
    if (!list) return false;
    const auto none = copyText(none_entry);
    if (!none) return false;
    list[0] = *none;
    uint32_t count = 1;
    forEachSourceName(gui, c.kind, [&](std::string_view name) {
        // Keeps the writes inside the array, both after the fallback to one entry and if the
        // source has grown since it was counted.
        if (count >= wanted) return;
        // A name that no longer fits is skipped without ending the walk, so a shorter one after it
        // may still be listed.
        if (const auto copy = copyText(name)) list[count++] = *copy;
    });
    st.items = list;
    st.item_count = count;
    return true;
}

// The closed box in the units of the component rectangle, each worth ten world units; drawStore's
// margin of 1.5 world units is the 0.15 used here. `r` is the height of the box and also of each
// row in the open list.
struct Box {
    float x0, y0, w, r;
};
Box boxOf(const ComponentRect& rect) { return {rect.x + 0.15f, rect.y + 0.15f, rect.width - 0.3f, rect.height - 0.3f}; }

// Both marks have to be cleared together: a popup left active would block the next list from
// opening, and `open` left set would keep this one drawn.
void closeList(CanvasState& gui, StoreDropdownState& st) {
    st.open = false;
    gui.open_popup = {};
}

// Rebuilds the entries before looking at the mouse, so that hover, scroll and choice work on this
// frame's list, the same one drawStore shows. The press is then offered in order to the modulation
// port gesture, the box, and the open list.
void updateStore(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    StoreDropdownState& st = c.state.as<StoreDropdownState>();
    menus::validateOpenPopup(gui);
    const graph::NameBufferBinding* binding = nameBinding(c);
    st.hovered_option = -1;
    // With an unusable binding or a full scratch the list is closed as well as emptied, so it does
    // not go on holding gui.open_popup.
    if (!binding || !buildItems(gui, c, st)) {
        st.items = nullptr;
        st.item_count = 0;
        if (st.open) closeList(gui, st);
        return;
    }
    const std::string_view bound = boundName(*binding);
    st.bound_listed = false;
    // Starts at 1 to pass over the "None" entry, which stands for an empty buffer and not for a
    // stored name.
    for (uint32_t i = 1; i < st.item_count && !bound.empty(); ++i) {
        if (st.items[i] == bound) st.bound_listed = true;
    }
    st.modulated_name = nullptr;
    st.modulated_length = 0;
    if (c.kind == ComponentKind::clip_dropdown_menu) {
        if (const auto name = modulatedClipName(gui, node_id)) {
            // The name is copied into the scratch so that the draw does not depend on the clip
            // table staying unchanged after this update.
            if (const auto copy = copyText(*name)) {
                st.modulated_name = copy->data();
                st.modulated_length = uint32_t(copy->size());
            }
        }
    }

    const bool portal = c.kind == ComponentKind::portal_dropdown_menu;
    const Box box = boxOf(rect);
    const float mx = gui.mouse_world[0] / 10, my = gui.mouse_world[1] / 10;
    const bool inside = mx >= box.x0 && mx <= box.x0 + box.w && my >= box.y0 && my <= box.y0 + box.r;
    c.state.hovered = inside;
    // Comes before the plain press test; otherwise a Ctrl press on the clip box would open or
    // close the list.
    if (c.kind == ComponentKind::clip_dropdown_menu && inside && gui.ctrl && gui.left_pressed) {
        modPortGesture(gui, node_id, index, true, ModPortRoute::node, clip_dropdown_menu::disconnectModPort);
        return;
    }
    // A press on the box closes an open list, or opens it if no other popup is active. If one is,
    // the press is not taken here.
    if (inside && gui.left_pressed) {
        if (st.open) {
            closeList(gui, st);
            takePress(gui);
        } else if (!gui.open_popup.active) {
            st.open = true;
            st.scroll = 0;
            gui.open_popup = {node_id, index, true};
            takePress(gui);
        }
        return;
    }
    if (!st.open) return;
    const auto n = int32_t(st.item_count);
    const int32_t rows = std::min(n, visible_rows);
    const float list_top = box.y0 + box.r;
    const bool over_list = mx >= box.x0 && mx <= box.x0 + box.w && my >= list_top && my <= list_top + box.r * float(rows);
    // The wheel works over the box as well as the list, and is consumed only when there are more
    // entries than visible rows.
    if ((inside || over_list) && gui.scroll != 0 && n > visible_rows) {
        const float step = std::trunc(gui.scroll);
        // The wheel step is limited before the cast and added in 64 bits, so an extreme or
        // non-finite step can neither overflow nor give an undefined conversion. The last allowed
        // scroll shows the final full page: 8 entries with 5 visible rows scroll from 0 to 3.
        const int64_t moved = int64_t(st.scroll) + (std::isfinite(step) ? int64_t(std::clamp(step, -1e6f, 1e6f)) : 0);
        st.scroll = int32_t(std::clamp<int64_t>(moved, 0, n - visible_rows));
        gui.scroll = 0;
    }
    if (over_list) {
        // Whole rows below the list's top plus the scrolled entries: with rows 1.7 high, a pointer
        // 4 below the top and a scroll of 1, floor(2.35) + 1 gives entry 3. On the exact lower
        // edge the result is one row past the visible ones and can equal n, which the test below
        // rejects.
        const int32_t i = box.r > 0 ? st.scroll + int32_t(std::floor((my - list_top) / box.r)) : -1;
        const bool valid = i >= 0 && i < n;
        if (valid) st.hovered_option = i;
        if (gui.left_pressed) {
            if (valid) {
                writeName(*binding, i == 0 ? std::string_view{} : st.items[i]);
                command_system::markDirty();  // no undo step, but a change to the project
                // Set here because the matching loop ran before the write; without it drawStore
                // would judge the new name by the old one's result in this frame.
                st.bound_listed = i > 0;
                closeList(gui, st);
                takePress(gui);
            }
            // Has to follow writeName, since the links are made from the names the nodes hold at
            // that moment.
            if (portal) refreshPortals(gui);
        }
    } else if (!inside && gui.left_pressed) {
        closeList(gui, st);  // the press stays for what lies under it
        if (portal) refreshPortals(gui);
    }
}

// --- Draw ----------------------------------------------------------------------------------

std::string_view shownText(const NodeComponent& c, const StoreDropdownState& st, std::string_view bound) {
    // Chooses what the box says. Portal, clip and sequence lists show "None" when the stored name
    // is not among the entries, though the buffer keeps that name; the remaining kinds show the
    // stored name whether it is listed or not. For clips, a name selected by modulation comes
    // before the stored one.
    switch (c.kind) {
    case ComponentKind::clip_dropdown_menu:
        if (st.modulated_name && st.modulated_length > 0) return {st.modulated_name, st.modulated_length};
        return !bound.empty() && st.bound_listed ? bound : none_entry;
    case ComponentKind::portal_dropdown_menu:
    case ComponentKind::sequence_dropdown_menu: return !bound.empty() && st.bound_listed ? bound : none_entry;
    default: return bound.empty() ? none_entry : bound;
    }
}

// For portals the result may lie in clipTextToWidth's own buffer, so a second call can overwrite
// the first result; use each text before fitting the next.
std::string_view fitted(const NodeComponent& c, std::string_view text, float width) {
    if (c.kind == ComponentKind::portal_dropdown_menu) return clipTextToWidth(text, width);
    return s::fitText(text, 5, width);
}

void drawStore(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const graph::NameBufferBinding* binding = nameBinding(c);
    // The state bytes may be read as StoreDropdownState only while their tag matches the kind.
    if (!binding || c.state.tag != uint8_t(c.kind)) return;
    const StoreDropdownState& st = c.state.as<StoreDropdownState>();
    const std::span<const std::string_view> list = items(c);
    const float x = rect.x * 10 + 1.5f, y = rect.y * 10 + 1.5f, w = rect.width * 10 - 3, r = rect.height * 10 - 3;
    // A list marked open but without entries for this frame is drawn as a closed box.
    const bool open = st.open && !list.empty();
    const s::Color color = s::hovered(theme::fg, c.state.hovered && !open);
    const std::string_view shown = shownText(c, st, boundName(*binding));
    if (!open) {
        s::fillRounded(theme::bg, 2, x, y, w, r, 2);
        s::outlineRounded(color, 3, x, y, w, r, 2, 1);
        s::text(fitted(c, shown, w - 20), color, 2, x + 10, y + (r - 5) / 2, 5);
        return;
    }
    const auto n = int32_t(list.size());
    const int32_t rows = std::min(n, visible_rows);
    s::fillRounded(theme::bg, 8, x, y, w, r * float(rows + 1), 2);
    s::outlineRounded(theme::fg, 9, x, y, w, r * float(rows + 1), 2, 1);
    s::text(fitted(c, shown, w - 20), theme::fg, 9, x + 10, y + (r - 5) / 2, 5);
    const bool bar = n > visible_rows;
    for (int32_t i = std::max(st.scroll, 0); i < std::min(st.scroll + rows, n); ++i) {
        const float t = y + r + float(i - st.scroll) * r;
        s::line(theme::fg, 9, x + 1, t, x + w - 1, t, 1);
        const s::Color tc = i == st.hovered_option ? theme::fg_hi : theme::fg;
        // With a scroll bar the text gives up another 2.5 world units on the right, where the bar
        // stands.
        s::text(fitted(c, list[size_t(i)], bar ? w - 22.5f : w - 20), tc, 9, x + 10, t + (r - 5) / 2, 5);
    }
    if (bar) {
        const float track_top = y + r + 1.5f, track = r * float(rows) - 3;
        // The thumb's share of the track is the visible share of the entries, but at least 4
        // units. With 20 entries, 5 rows and a track of 82 it is 20.5 high, and at the last scroll
        // of 15 it sits 61.5 down, ending exactly at the bottom. `n - rows` cannot be zero because
        // a bar needs more entries than rows.
        const float thumb = std::max(float(rows) / float(n) * track, 4.0f);
        const float top = std::clamp(track_top + float(st.scroll) / float(n - rows) * (track - thumb), track_top,
                                     track_top + std::max(track - thumb, 0.0f));
        s::fillRect(theme::mg, 8, x + w - 2.5f, track_top, 1, track);
        s::fillRect(theme::fg, 9, x + w - 2.5f, top, 1, thumb);
    }
}

}  // namespace

void beginFrame() {
    // Memory is reused from the start, so views into the previous frame's entries must no longer
    // be read. Raising the generation makes items return nothing for a component that has not been
    // updated since.
    g_scratch.used = 0;
    ++g_scratch.generation;
}

void setScratchLimit(size_t bytes) { g_scratch.limit = std::min(bytes, scratch_capacity); }

std::span<const std::string_view> items(const NodeComponent& c) {
    if (!isStoreDropdown(c.kind) || c.state.tag != uint8_t(c.kind)) return {};
    const StoreDropdownState& st = c.state.as<StoreDropdownState>();
    if (!st.items || st.generation != g_scratch.generation) return {};
    return {st.items, st.item_count};
}

void writeName(const graph::NameBufferBinding& binding, std::string_view name) {
    if (!binding.bytes || !binding.length || binding.capacity == 0) return;
    size_t n = std::min<size_t>(name.size(), size_t(binding.capacity - 1));
    // Never end inside a UTF-8 sequence: back up to the start of the cut character.
    if (n < name.size()) {
        while (n > 0 && (uint8_t(name[n]) & 0xC0) == 0x80) --n;
    }
    // The source may overlap the node's own buffer, which memmove allows and memcpy does not.
    if (n > 0) std::memmove(binding.bytes, name.data(), n);
    binding.bytes[n] = 0;
    *binding.length = n;
}

std::string_view boundName(const graph::NameBufferBinding& binding) {
    if (!binding.bytes || !binding.length || binding.capacity == 0) return {};
    // Both the stored length and the capacity bound the view, and a zero byte before them ends it
    // sooner. The view points into the node's buffer, so a later writeName changes what it shows.
    const size_t n = size_t(std::min<uint64_t>(*binding.length, binding.capacity - 1));
    return {binding.bytes, strnlen(binding.bytes, n)};
}

const graph::NameBufferBinding* nameBinding(const NodeComponent& c) {
    // The tag is tested before the cast because `target` is untyped and may point to a different
    // kind of binding.
    if (c.binding.tag != BindingTag::name_buffer || !c.binding.target) return nullptr;
    const auto* b = static_cast<const graph::NameBufferBinding*>(c.binding.target);
    return b->bytes && b->length && b->capacity > 0 ? b : nullptr;
}

void refreshPortals(CanvasState& gui) {
    if (!gui.graph) return;
    graph::beginGraphEdit(*gui.graph);
    gui.graph->updatePortals();
    graph::endGraphEdit(*gui.graph);
}

std::string_view clipTextToWidth(std::string_view text, float max_width) {
    static char buffer[256];
    // Written as a negated comparison so that a NaN width is turned away too.
    if (!(max_width > 0)) return {};
    if (s::textWidth(text, 5) <= max_width) return text;
    size_t lo = 0, hi = std::min<size_t>(text.size(), sizeof buffer - 1);
    while (lo < hi) {  // the longest fitting length in [lo, hi]
        // `lo` is a length known to fit (0 at the start) and `hi` the longest still possible. The
        // middle is rounded up so that `lo = mid` makes progress: with 3 and 4, rounding down
        // would test 3 for ever.
        const size_t mid = (lo + hi + 1) / 2;
        if (s::textWidth(text.substr(0, mid), 5) <= max_width) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    if (lo > 0) std::memcpy(buffer, text.data(), lo);
    buffer[lo] = 0;
    return {buffer, lo};
}

bool isStoreDropdown(ComponentKind kind) {
    // A range test, so the six kinds must stay next to each other in ComponentKind, with the
    // portal list first and the OSC list last.
    return kind >= ComponentKind::portal_dropdown_menu && kind <= ComponentKind::osc_address_dropdown_menu;
}

bool isOpen(const NodeComponent& c) {
    return isStoreDropdown(c.kind) && c.state.tag == uint8_t(c.kind) && c.state.as<StoreDropdownState>().open;
}

void registerKinds() {
    // Puts the defaults in place explicitly, because a hovered_option of zero bytes would mean the
    // first entry and not none.
    const TemplateFn init = [](ComponentState& st) { st.as<StoreDropdownState>() = {}; };
    registerComponentKind(ComponentKind::portal_dropdown_menu, onCanvas<updateStore>, drawStore, init);
    registerComponentKind(ComponentKind::clip_dropdown_menu, onCanvas<updateStore>, drawStore, init);
    registerComponentKind(ComponentKind::chain_dropdown_menu, onCanvas<updateStore>, drawStore, init);
    registerComponentKind(ComponentKind::sequence_dropdown_menu, onCanvas<updateStore>, drawStore, init);
    registerComponentKind(ComponentKind::midi_dropdown_menu, onCanvas<updateStore>, drawStore, init);
    registerComponentKind(ComponentKind::osc_address_dropdown_menu, onCanvas<updateStore>, drawStore, init);
}

}  // namespace gui::canvas::node_components::store_dropdowns

namespace gui::canvas::node_components::clip_dropdown_menu {

void disconnectModPort(CanvasState& gui, uint16_t node_id, uint8_t port) {
    drag_float::disconnectModPortCables(gui, node_id, port, "Failed to disconnect clip mod port: ");
}

}  // namespace gui::canvas::node_components::clip_dropdown_menu

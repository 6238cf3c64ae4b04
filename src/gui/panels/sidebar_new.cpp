// The sidebar's layout, drawing and per-frame input: tabs, search field, sort button,
// the node list with its description area, the file rows, the preview bar, scrolling.
#include "gui/panels/sidebar_new.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "cairnlib/input.h"
#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "graph/plugins/clap_registry.h"
#include "graph/plugins/plugin_registry.h"
#include "graph/plugins/vst3_registry.h"
#include "graph/registry/node_registry.h"
#include "graph/services/message_log.h"
#include "gui/panels/panels_state.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"
#include "base/paths.h"
#include "device/sample_preview.h"

namespace gui::sidebar_new {

namespace {

namespace log = graph::message_log;
using graph::NodeType;

constexpr uint32_t layer = 8;
constexpr uint32_t tooltip_layer = 12;
// Drawing and hit-testing share this height: a press 50 units below the top of the first row gives
// 50 / 22, so row 2, which is drawn from 44 to 66.
constexpr float row_height = 22;
// The tabs take the first 35 units and the search row the next 35; rows begin below both, in
// input() as in draw().
constexpr float head_height = 70;
constexpr float text_size = 14;

namespace icon {
constexpr std::string_view node = "\xF3\xB0\xA5\x9B";
constexpr std::string_view wav = "\xF3\xB0\x9D\x9A";
// U+F018F, two sheets one over the other: a patch inside a patch.
constexpr std::string_view subpatch = "\xF3\xB0\x86\x8F";
constexpr std::string_view project = "\xF3\xB0\x86\x93";
constexpr std::string_view soundfont = "\xF3\xB0\x99\xBD";
constexpr std::string_view other = "\xF3\xB0\x88\x94";
constexpr std::string_view closed = "\xF3\xB0\x89\x8B";
constexpr std::string_view open = "\xF3\xB0\x9D\xB0";
constexpr std::string_view search = "\xF3\xB0\x8D\x89";
constexpr std::string_view play = "\xF3\xB0\x90\x8A";
constexpr std::string_view pause = "\xF3\xB0\x8F\xA4";
constexpr std::string_view plugin = "\xF3\xB0\x8C\xA2";  // U+F0322
}  // namespace icon

// The tabs from left to right and the category each stands for.
constexpr std::array<SidebarCategory, 4> tab_categories{SidebarCategory::nodes, SidebarCategory::samples,
                                                        SidebarCategory::subpatches, SidebarCategory::saves};
// Runs parallel to tab_categories: draw() reads both with the same index, so a tab that is moved
// or added must change in both arrays.
constexpr std::array<std::string_view, 4> tab_icons{icon::node, icon::wav, icon::subpatch, icon::project};

// The position of a name is its bit number in a node's flags, so flags with bits 0 and 2 set read
// "Audio, Gate". Inserting or reordering names relabels the bits after them.
constexpr std::array<std::string_view, 40> flag_names{
    "Audio",      "Control",     "Gate",       "Integer",  "Note",    "List",        "Pitch",    "Harmony",
    "Random",     "Logic",       "Math",       "MIDI",     "OSC",     "Utility",     "UserControl", "Subpatch",
    "Converter",  "Portal",      "Clock",      "AudioEffect", "Compression", "Oscillator", "Envelope", "Sequencer",
    "LFO",        "Mixer",       "Simulation", "Global",   "Display", "Sampler",     "Filter",   "EQ",
    "Delay",      "Stereo",      "Modulation", "Poly",     "Instrument", "Legacy",   "Testing",  "Lowercase"};

// All four edges count as inside. Where neighbouring areas must not both claim a point, the caller
// adds a stricter test of its own.
bool within(const std::array<float, 2>& m, float x0, float y0, float x1, float y1) {
    return m[0] >= x0 && m[0] <= x1 && m[1] >= y0 && m[1] <= y1;
}

float measure(std::string_view text, float size) { return measureTextFixed(text, size).width; }
// fitRow and wrapDescription take a plain function of the text alone, so the size is fixed here:
// 12 for descriptions, text_size for rows. It must equal the size the text is drawn with, or the
// lines break in the wrong place.
float measure12(std::string_view text) { return measure(text, 12); }
float measureRow(std::string_view text) { return measure(text, text_size); }

void drawLine(float x1, float y1, float x2, float y2) { cairnlib::drawLineFixed(theme::mg, layer, x1, y1, x2, y2, 1); }

std::string_view fileIcon(const FileEntry& row) {
    switch (row.kind) {
    case SidebarFileKind::folder: return row.expanded ? icon::open : icon::closed;
    case SidebarFileKind::node_shortcut: return icon::node;
    case SidebarFileKind::wav: return icon::wav;
    case SidebarFileKind::soundfont: return icon::soundfont;
    case SidebarFileKind::project: return icon::project;
    case SidebarFileKind::library_subpatch: return icon::subpatch;
    default: return icon::other;
    }
}

// The ASCII capitals of at most 256 bytes turned into small letters, into `out`.
size_t lowered(std::string_view text, std::array<char, search_capacity>& out) {
    // A longer text is cut here without notice, so a match that lies past the cut is not found.
    // Bytes of `out` past the returned length are left as they were.
    const size_t n = std::min(text.size(), search_capacity);
    std::transform(text.begin(), text.begin() + n, out.begin(), file_index::foldCase);
    return n;
}

enum class NodeRow : uint8_t { header, node, section, user_plugin, clap_plugin, vst3_plugin };
// The values index section_names and also travel as the uint16_t value of a section row, so they
// have to stay in step with that array.
enum class PluginSection : uint16_t { user = 0, clap = 1, vst3 = 2 };
constexpr std::array<std::string_view, 3> section_names{"Plugins", "CLAP", "VST3"};

// The name a plugin row shows, when the row is listed: user plugins with a descriptor
// ("Plugin" without a name), CLAP and VST3 entries that are available (a rescan did not
// mark them missing, or their bundle is open).
std::optional<std::string_view> userPluginName(uint16_t index) {
    // A slot without an entry hides its row but does not move the others: the index remains the
    // registry's own and is what a click passes on to create the node.
    const graph::plugin_registry::UserPluginEntry* e = graph::plugin_registry::entry(index);
    if (!e) return std::nullopt;
    return e->descriptor->name ? std::string_view(e->descriptor->name) : std::string_view("Plugin");
}
std::optional<std::string_view> clapName(uint16_t index) {
    // Availability is asked first because the entry is then dereferenced without a test of its
    // own.
    if (!graph::clap_registry::available(index)) return std::nullopt;
    return std::string_view(graph::clap_registry::entry(index)->name);
}
std::optional<std::string_view> vst3Name(uint16_t index) {
    if (!graph::vst3_registry::available(index)) return std::nullopt;
    return std::string_view(graph::vst3_registry::entry(index)->name);
}
uint16_t sectionSize(PluginSection section) {
    switch (section) {
    case PluginSection::user: return graph::plugin_registry::count();
    case PluginSection::clap: return graph::clap_registry::count();
    case PluginSection::vst3: return graph::vst3_registry::count();
    }
    // Reached just for a value outside the enum; zero makes the loops over a section do nothing.
    return 0;
}
// An empty result means the row is not listed. Search, the test for an empty section and the open
// section all filter through this, which keeps them in agreement.
std::optional<std::string_view> sectionEntryName(PluginSection section, uint16_t index) {
    switch (section) {
    case PluginSection::user: return userPluginName(index);
    case PluginSection::clap: return clapName(index);
    case PluginSection::vst3: return vst3Name(index);
    }
    return std::nullopt;
}
NodeRow sectionRow(PluginSection section) {
    return section == PluginSection::user ? NodeRow::user_plugin
                                          : section == PluginSection::clap ? NodeRow::clap_plugin : NodeRow::vst3_plugin;
}
bool sectionOpen(const Sidebar& s, PluginSection section) {
    return section == PluginSection::user ? s.plugins_open : section == PluginSection::clap ? s.clap_open : s.vst3_open;
}

// The name of a plugin row, for drawing.
std::string_view pluginRowName(NodeRow kind, uint16_t index) {
    const PluginSection section = kind == NodeRow::user_plugin   ? PluginSection::user
                                  : kind == NodeRow::clap_plugin ? PluginSection::clap
                                                                 : PluginSection::vst3;
    // The walk has already dropped plugins without a name; the fallback keeps drawing valid by
    // giving an empty label.
    return sectionEntryName(section, index).value_or(std::string_view());
}

// The rows of the node list in order: the category headers with the types of the open
// ones and the user plugins tagged for them, then the plugin sections (user plugins,
// CLAP, VST3; each shown when it lists a plugin) with the plugins of the open
// ones; or while searching the matching types once each, then the matching plugins.
// `visit(kind, value, indent)` gets the category, the node type, the section or the
// plugin's registry index; it returns false to stop the walk.
template <class Visit>
void walkNodeRows(const Sidebar& s, Visit&& visit) {
    // draw() and input() both number rows by counting visits, so a click finds its row because
    // this walk yields the same order for the same state. Any new kind of row belongs here, not in
    // one of the callers.
    const size_t n = s.searchText().size();
    constexpr PluginSection sections[] = {PluginSection::user, PluginSection::clap, PluginSection::vst3};
    if (s.search_active && n > 0) {
        // A type may stand in more than one category but is offered once in the results. It is
        // marked before its name is tested, so a type that does not match is not compared again
        // either.
        std::bitset<graph::node_type_count> seen;
        for (size_t c = 0; c < node_category_count; ++c) {
            for (const NodeType type : graph::categoryNodeList(c)) {
                const auto t = size_t(type);
                // The range test has to come first, since reading a bitset past its size is
                // undefined.
                if (t >= seen.size() || seen[t]) continue;
                seen[t] = true;
                if (s.matchesSearch(graph::getNodeDisplayName(type), n) && !visit(NodeRow::node, uint16_t(t), 6.0f))
                    return;
            }
        }
        for (const PluginSection section : sections) {
            for (uint16_t i = 0; i < sectionSize(section); ++i) {
                const auto name = sectionEntryName(section, i);
                // The visitor is called just for a match, so rows that do not match take no row
                // number. Whether a section is open plays no part while searching.
                if (name && s.matchesSearch(*name, n) && !visit(sectionRow(section), i, 6.0f)) return;
            }
        }
        return;
    }
    for (size_t c = 0; c < node_category_count; ++c) {
        const auto types = graph::categoryNodeList(c);
        // A category without types gets no header, and user plugins tagged for it are not listed
        // at this place; they still have their row in the plugin section.
        if (types.empty()) continue;
        if (!visit(NodeRow::header, uint16_t(c), 6.0f)) return;
        if (!s.category_open[c]) continue;
        for (const NodeType type : types) {
            if (!visit(NodeRow::node, uint16_t(type), 26.0f)) return;
        }
        for (uint16_t i = 0; i < graph::plugin_registry::count(); ++i) {
            const graph::plugin_registry::UserPluginEntry* e = graph::plugin_registry::entry(i);
            // A user plugin with several tags appears under each matching open category and again
            // in its own section. All those rows carry the same registry index, so they create the
            // same node.
            if (!e || !graph::plugin_registry::hasNodeTag(*e->descriptor, graph::node_categories[c].flag_bit)) continue;
            if (!visit(NodeRow::user_plugin, i, 26.0f)) return;
        }
    }
    for (const PluginSection section : sections) {
        // A section that would list nothing (every entry gone at the last rescan) is left out.
        const uint16_t size = sectionSize(section);
        bool lists = false;
        for (uint16_t i = 0; i < size && !lists; ++i) lists = sectionEntryName(section, i).has_value();
        if (!lists) continue;
        if (!visit(NodeRow::section, uint16_t(section), 6.0f)) return;
        if (!sectionOpen(s, section)) continue;
        for (uint16_t i = 0; i < size; ++i) {
            if (sectionEntryName(section, i) && !visit(sectionRow(section), i, 26.0f)) return;
        }
    }
}

}  // namespace

std::string tagLine(uint64_t flags) {
    std::string line;
    for (size_t bit = 0; bit < flag_names.size(); ++bit) {
        // The shift binds tighter than the mask, so this tests one bit at a time. Bits beyond the
        // last name are ignored.
        if ((flags >> bit & 1) == 0) continue;
        if (!line.empty()) line += ", ";
        line += flag_names[bit];
    }
    // The names are plain ASCII, so cutting at a byte count cannot split a character, though it
    // may end inside a name.
    if (line.size() > search_capacity) line.resize(search_capacity);
    return line;
}

// Returns either `text` itself or a view of `storage`, so both must outlive the result, and the
// next call with the same storage overwrites it. When not even one character fits, the result is
// the ellipsis alone, whatever its width.
std::string_view fitRow(std::string_view text, float room, float (*measure)(std::string_view), std::string& storage) {
    if (measure(text) <= room) return text;
    constexpr std::string_view ellipsis = "\u2026";
    // Whether the first `keep` bytes fit with the ellipsis (left in storage).
    const auto fits = [&](size_t keep) {
        // Spaces before the ellipsis are dropped, so a cut after "Low " shows as "Low" with the
        // ellipsis directly behind it.
        std::string_view kept = text.substr(0, keep);
        while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
        storage.assign(kept);
        storage += ellipsis;
        return measure(storage) <= room;
    };
    // In UTF-8 the bytes after the first of a character have 10 as their top bits; a cut in front
    // of such a byte would leave a broken character.
    const auto startsCharacter = [&](size_t at) { return (uint8_t(text[at]) & 0xC0) != 0x80; };
    // Longer starts are wider: halve the span between a start that fits and one that does
    // not, on character boundaries.
    size_t good = 0, bad = text.size();
    for (;;) {
        // A boundary strictly between the two, near their middle.
        size_t mid = good + (bad - good) / 2;
        while (mid > good && !startsCharacter(mid)) --mid;
        // Stepping back reached `good`, so the middle lies inside the character that starts there;
        // look forward instead. With a 4-byte character and then a 3-byte one, the span 0 to 7 has
        // its middle at 3, falls back to 0 and then finds 4. If no boundary is left before `bad`,
        // the search is finished.
        if (mid == good) {
            mid = good + 1;
            while (mid < bad && !startsCharacter(mid)) ++mid;
            if (mid >= bad) break;
        }
        (fits(mid) ? good : bad) = mid;
    }
    (void)fits(good);
    // The last length tried may have been one that did not fit, so storage was filled once more
    // from `good` before it is returned.
    return storage;
}

// The lines are views into `text`, which must outlive them. They break at spaces alone: a word
// wider than the limit stays whole on its line, and an empty text gives one empty line.
std::vector<std::string_view> wrapDescription(std::string_view text, float limit,
                                              float (*measure_text)(std::string_view)) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    size_t last_space = std::string_view::npos;
    // The loop runs one step past the last byte so that the final word is measured too. With room
    // for five characters, "aa bb cc" fits up to "aa bb", fails at the end, and gives "aa bb" and
    // "cc".
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ' ') continue;
        // i ends a word: does the line up to here still fit?
        if (last_space != std::string_view::npos && last_space >= start && measure_text(text.substr(start, i - start)) > limit) {
            // The line ends at the space before the word that did not fit; that space belongs to
            // neither line.
            lines.push_back(text.substr(start, last_space - start));
            start = last_space + 1;
        }
        if (i < text.size()) last_space = i;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string_view Sidebar::searchText() const {
    // A completely filled buffer has no terminator; the search then stops at the end of the array
    // and the view covers all of it. The view points into the member, so it has to be taken again
    // after an edit changes the text.
    const auto end = std::find(search_text.begin(), search_text.end(), '\0');
    return {search_text.data(), size_t(end - search_text.begin())};
}

// These heights match the bottom areas that draw() paints, and input() uses them to keep presses
// there from reaching the rows behind.
float Sidebar::bottomHeight() const {
    switch (category) {
    case SidebarCategory::nodes: return 80;
    case SidebarCategory::samples: return 35;
    default: return 0;
    }
}

void Sidebar::searchEdit() {
    // Besides the first use, this catches an edit whose pointer leads to another object's buffer,
    // as a copied Sidebar would have. Without the comparison typing would change the other
    // object's text.
    if (search_bound && search_edit.buffer == search_text.data()) return;
    search_edit = text_edit::TextEdit{};
    search_edit.buffer = search_text.data();
    search_edit.capacity = uint32_t(search_capacity);
    // The length is taken from the text in place, so binding again keeps what was typed; the
    // cursor goes back to the start.
    search_edit.len = uint32_t(searchText().size());
    search_edit.cursor = 0;
    search_bound = true;
}

// The text may occur anywhere in the name, with ASCII case ignored. An empty search text matches
// every name, so callers test the length before they treat a match as a search result.
bool Sidebar::matchesSearch(std::string_view name, size_t text_length) const {
    std::array<char, search_capacity> hay{}, needle{};
    const size_t h = lowered(name, hay);
    const size_t n = lowered(std::string_view(search_text.data(), std::min(text_length, search_capacity)), needle);
    return std::string_view(hay.data(), h).find(std::string_view(needle.data(), n)) != std::string_view::npos;
}

void Sidebar::clearSearch() {
    // Bound first, so that the length and cursor reset below belong to the edit that stays in use.
    searchEdit();
    search_text.fill('\0');
    search_edit.len = search_edit.cursor = 0;
    search_active = false;
    // The hits were found for the old text and are positions in one category's index, so they must
    // not outlive either. The focus is left alone; callers that want it gone call unfocus
    // afterwards.
    hits.clear();
}

void Sidebar::cycleSortMode() {
    // The mode is kept per category, so each file tab remembers its own order.
    SidebarSortMode& mode = sort_mode[size_t(category)];
    switch (mode) {
    case SidebarSortMode::a_z: mode = SidebarSortMode::modified; break;
    case SidebarSortMode::modified: mode = SidebarSortMode::created; break;
    default: mode = SidebarSortMode::a_z; break;
    }
    scroll = 0;
    // A search shows hits and otherwise the tree is shown, so the new order is applied to
    // whichever of the two is in use.
    if (search_active) runSearch();
    else refreshCurrentCategory();
}

// --- Input -------------------------------------------------------------------------

void Sidebar::input(PanelsState& gui, float x, float y, float w, float h) {
    rect = {x, y, w, h, w};
    const float view = viewHeight();
    const float content_top = y + head_height;
    const std::array<float, 2> m = gui.mouse;
    const auto unfocus = [&] {
        // The shared focus is released just when this field holds it, so another text field keeps
        // its own. The search stays active while there is text, which leaves the results on view
        // after Enter or a click elsewhere.
        search_focused = false;
        if (ui::g_focused_text == &search_edit) ui::setFocusedText(nullptr);
        if (searchText().empty()) search_active = false;
    };

    // 1. Scrollbar.
    if (view > 0 && max_scroll > 0 && gui.left_pressed && m[0] >= x + w - 11 && m[0] <= x + w - 5 &&
        m[1] >= content_top + 2 && m[1] <= content_top + 2 + view - 4) {
        // The drag is measured from the pointer and scroll position at its start, not from frame
        // to frame, so clamping at either end does not make the thumb drift away from the pointer.
        scroll_dragging = true;
        scroll_drag_y = m[1];
        scroll_drag_start = scroll;
        gui.takePress(0);
    }
    // Once begun, the drag follows the pointer even outside the scrollbar, until the button is up.
    if (scroll_dragging) {
        if (!gui.left_down) {
            scroll_dragging = false;
        } else {
            const float track = view - 4;
            // The thumb's share of the track is the view's share of the content, at least 16
            // units. With a view of 220 and max_scroll 660 the track is 216 and the thumb 54,
            // leaving 162 to travel; moving the pointer 81 then scrolls by 330.
            const float thumb = std::max(track * view / (view + max_scroll), 16.0f);
            // In a very low panel the thumb fills the track; there is nothing to drag then, and
            // the division below would be by zero or less.
            if (track - thumb > 0) {
                scroll = std::clamp(scroll_drag_start + (m[1] - scroll_drag_y) * max_scroll / (track - thumb), 0.0f,
                                    max_scroll);
            }
        }
    }
    // 2. The caret blinks while the sidebar gets input.
    caret_timer += gui.dt;
    // 3. The samples are indexed from the first frame; 4. new indexes are taken over.
    const int64_t now_ns = gui.clock.wall_ns ? gui.clock.wall_ns() : 0;
    if (!samples_requested) {
        samples_requested = true;
        requestScan(SidebarCategory::samples, now_ns);
    }
    takeIndexes();
    // 5. Periodic refresh: the other trees are dropped, the shown one listed again.
    refresh_timer += gui.dt;
    if (refresh_timer >= refresh_interval) {
        refresh_timer = 0;
        for (size_t c = 0; c < category_count; ++c) {
            if (c == size_t(category)) continue;
            // The rows and the flag are dropped together: draw() lists a tree again when its flag
            // is false, so a dropped tab costs nothing until it is shown.
            trees[c].clear();
            tree_loaded[c] = false;
        }
        // Listed again only when a folder it shows has changed.
        if (tree_loaded[size_t(category)] && treeChanged(category)) refreshCurrentCategory();
    }
    // 6. A press away from the focused field takes the focus away (the press goes on).
    if (search_focused && gui.left_pressed && !within(m, x + 6, y + 47, x + w - 6, y + 64)) unfocus();
    // 7. Wheel.
    if (view > 0 && gui.scroll != 0 && m[0] >= x && m[0] <= x + w && m[1] >= y && m[1] <= y + h) {
        // max_scroll is the value the last draw() computed, so the limit follows a change in the
        // list one frame later.
        scroll = std::clamp(scroll + gui.scroll * 60, 0.0f, max_scroll);
        // Clearing the wheel movement keeps whatever reads it later in the frame from scrolling as
        // well.
        gui.scroll = 0;
    }
    // 8. Keyboard of the focused field.
    if (search_focused) {
        if (cairnlib::input::keyPressed(text_edit::keys::escape)) {
            // Escape arrives both as a key and as a GUI action, so both are taken back; leaving
            // either would let the same press act again elsewhere.
            cairnlib::input::consumeKey(text_edit::keys::escape);
            gui.clearAction(Action::escape);
            clearSearch();
            unfocus();
        } else if (cairnlib::input::keyPressed(text_edit::keys::enter)) {
            cairnlib::input::consumeKey(text_edit::keys::enter);
            unfocus();
        } else {
            // The edit writes straight into search_text through its buffer pointer, so it must be
            // bound before it handles input.
            searchEdit();
            // Read before the edit, which changes the same buffer; it tells the first character
            // typed from later ones.
            const bool was_empty = searchText().empty();
            if (search_edit.handleInput(gui)) {
                const bool empty = searchText().empty();
                if (!empty) search_active = true;
                const auto c = size_t(category);
                // Nanoseconds are brought to milliseconds to compare with the time of the last
                // request. Typing "kick" into an empty field can thus ask for one scan, at the
                // "k", and for none if the last request is recent enough.
                const bool recent = scan_requested[c] && now_ns / 1'000'000 - scan_request_ms[c] < rescan_after_ms;
                if (was_empty && !empty && fileTab() && !recent) requestScan(category, now_ns);
                // A changed text gives a different list, so the old position would point at
                // unrelated rows.
                scroll = 0;
                runSearch();
                if (!empty && fileTab()) search_active = true;
            }
        }
    }
    // 9. Presses inside the panel, left of the scrollbar column.
    if (!gui.left_pressed || !within(m, x, y, x + w, y + h) || m[0] >= x + w - 11) return;
    // The play button lies in the bottom area, so it is tested before the row code, which turns
    // such presses away. The panel test above already bounds it from below.
    if (category == SidebarCategory::samples && m[0] >= x + 6 && m[0] <= x + 26 && m[1] >= y + h - 35) {
        togglePreviewPause();
        gui.takePress(0);
        return;
    }
    if (m[1] < y + 35) {
        // With a width of 200 each tab is 50 wide, and a press 120 from the left gives 2.4, so tab
        // 2, the subpatches. The clamp keeps the index inside tab_categories.
        const auto tab = size_t(std::clamp((m[0] - x) / (w / 4), 0.0f, 3.0f));
        const SidebarCategory chosen = tab_categories[tab];
        if (chosen != category) {
            category = chosen;
            // The old hits refer to the index of the category just left, so the search does not
            // carry over. Clearing comes before unfocus, which looks at whether any text remains.
            clearSearch();
            unfocus();
            scroll = 0;
            // Samples are requested on the first frame; the other file categories wait until their
            // tab is first chosen.
            if (fileTab() && !scan_requested[size_t(category)]) requestScan(category, now_ns);
        }
        gui.takePress(0);
        return;
    }
    // This has to come before the search field's test: the field's rectangle spans the same height
    // and covers the sort button, so it would otherwise swallow these presses.
    if (fileTab() && within(m, x + w - 75, y + 47, x + w - 11, y + 64)) {
        cycleSortMode();
        gui.takePress(0);
        return;
    }
    if (within(m, x + 6, y + 47, x + w - 6, y + 64)) {
        // Characters typed while no field had the keyboard (a space that stopped the
        // transport) are not the search's.
        if (!search_focused) cairnlib::input::discardPendingChars();
        // Focus alone marks the search active, but the lists also ask for text, so the full list
        // stays until something is typed.
        search_active = search_focused = true;
        searchEdit();
        ui::setFocusedText(&search_edit);
        gui.takePress(0);
        return;
    }
    if (m[1] < content_top || m[1] > y + h - bottomHeight() || view <= 0) return;
    // content_top - scroll is where row 0 begins. Scrolled by 30, a press 20 below the head gives
    // an offset of 50 and so row 2.
    const float offset = m[1] - (content_top - scroll);
    if (offset < 0) return;
    const auto index = size_t(offset / row_height);
    // input() returns nothing, so a click that fails ends as a line in the log.
    const auto report = [](const Status& r) {
        if (!r) log::error("{}{}", click_error_text, errorName(r.error()));
    };
    if (category == SidebarCategory::nodes) {
        size_t n = 0;
        bool hit = false;
        walkNodeRows(*this, [&](NodeRow kind, uint16_t value, float) {
            // Rows before the wanted one just count; returning true keeps the walk going.
            if (n++ != index) return true;
            hit = true;
            switch (kind) {
            case NodeRow::header:
                // This changes the state the walk itself reads, which works because the visitor
                // returns false right after it and the walk ends.
                category_open[value] = !category_open[value];
                gui.takePress(0);
                break;
            case NodeRow::section: {
                // A reference, so that the toggle below changes the member of whichever section
                // was pressed.
                bool& open = value == uint16_t(PluginSection::user) ? plugins_open
                             : value == uint16_t(PluginSection::clap) ? clap_open
                                                                      : vst3_open;
                open = !open;
                gui.takePress(0);
                break;
            }
            case NodeRow::node: report(createNodeFromType(gui, value)); break;
            case NodeRow::user_plugin: createPluginNode(gui, NodeType::PluginNode, value); break;
            case NodeRow::clap_plugin: createPluginNode(gui, NodeType::CLAPNode, value); break;
            case NodeRow::vst3_plugin: createPluginNode(gui, NodeType::VST3Node, value); break;
            }
            return false;
        });
        // The press fell below the last row, where there is nothing to open, so it just leaves the
        // search field.
        if (!hit) unfocus();
        return;
    }
    // The same condition as in draw(), so the index counts hits exactly when hits are what is on
    // screen.
    if (search_active && !searchText().empty()) {
        const file_index::Index* found = indexes[size_t(category)].get();
        // A hit means nothing without the index it points into, so both are needed before it can
        // become a row.
        if (!found || index >= hits.size()) {
            unfocus();
            return;
        }
        FileEntry row;
        hitEntry(row, *found, hits[index], paths::path_capacity);
        if (row.path.empty()) {
            // Never cut: a shortened path names another file.
            log::logf("Cannot open '{}': its path is {} bytes or longer", row.name, paths::path_capacity);
        } else {
            report(handleFileClick(gui, std::move(row)));
        }
        gui.takePress(0);
        return;
    }
    const FileList& tree = currentTree();
    if (index >= tree.size()) {
        unfocus();
        return;
    }
    const FileEntry row = tree[index];  // the click may change the tree
    report(handleFileClick(gui, row));
    gui.takePress(0);
}

// --- Drawing -------------------------------------------------------------------------

void Sidebar::draw(PanelsState& gui, float x, float y, float w, float h) {
    rect = {x, y, w, h, w};
    const std::array<float, 2> m = gui.mouse;
    const float view = viewHeight();
    const float content_top = y + head_height;
    namespace r = cairnlib::renderer;

    // Commands gathered so far are sent out before the clip changes; otherwise they would be cut
    // by the rectangle of this panel. The same pairing recurs at each later change of the clip.
    r::flushCommands();
    ui::scissorUnits(x, y, w, h);
    fillRectFixed(theme::bg, layer, x, y, w, h);

    // Tabs.
    drawLine(x, y + 35, x + w, y + 35);
    for (size_t i = 0; i < tab_categories.size(); ++i) {
        const float left = x + float(i) * w / 4;
        const bool lit = tab_categories[i] == category || within(m, left, y, left + w / 4, y + 35);
        // The 20-unit icon is centred in its tab: at a panel width of 200, (50 - 20) / 2 puts it
        // 15 from the tab's left edge.
        cairnlib::drawTextFixed(tab_icons[i], lit ? theme::fg : theme::mg, layer, left + (w / 4 - 20) / 2, y + 7.5f, 20);
    }

    // Search row and sort button.
    drawLine(x, y + 70, x + w, y + 70);
    cairnlib::drawTextFixed(icon::search, search_focused ? theme::fg : theme::mg, layer, x + 6, y + 45.5f, text_size);
    const std::string_view text = searchText();
    if (text.empty() && !search_focused) {
        cairnlib::drawTextFixed("Search...", theme::mg, layer, x + 24, y + 45.5f, text_size);
    } else {
        cairnlib::drawTextFixed(text, theme::fg, layer, x + 24, y + 45.5f, text_size);
    }
    // The caret shows while the fraction of the timer is below one half: at 3.2 it is drawn, at
    // 3.7 it is not.
    if (search_focused && caret_timer - std::floor(caret_timer) < 0.5f) {
        searchEdit();
        const size_t cursor = std::min<size_t>(search_edit.cursor, text.size());
        const float caret_x = x + 24 + measure(text.substr(0, cursor), text_size) + 1;
        fillRectFixed(theme::fg, layer, caret_x, y + 45.5f, 1.5f, text_size);
    }
    if (fileTab()) {
        const std::string_view name = sortModeName(sort_mode[size_t(category)]);
        const bool lit = within(m, x + w - 75, y + 47, x + w - 11, y + 64);
        // The name ends at a fixed right edge whatever its length, while the area that lights up
        // and takes presses keeps its width of 64.
        cairnlib::drawTextFixed(name, lit ? theme::fg : theme::mg, layer, x + w - 11 - measure(name, text_size),
                                y + 45.5f, text_size);
    }

    // Content.
    has_hovered_node = false;
    // Set again below if a cut row is hovered, and consumed by drawRowTooltip, which therefore has
    // to run after this.
    row_tooltip.clear();
    std::string row_text;
    if (view > 0) {
        r::flushCommands();
        // Rows are clipped to the list area, so one that is half scrolled out does not paint over
        // the head, the bottom area or the scrollbar's strip.
        ui::scissorUnits(x, content_top, w - 16, view);
        const auto hovered = [&](float top) {
            // The second test keeps the hidden part of a half-visible row from reacting while the
            // pointer is on the head or the bottom area.
            return within(m, x, top, x + w, top + row_height) && m[1] >= content_top && m[1] < content_top + view;
        };
        if (category == SidebarCategory::nodes) {
            size_t n = 0;
            walkNodeRows(*this, [&](NodeRow kind, uint16_t value, float indent) {
                const float top = content_top - scroll + float(n++) * row_height;
                // A row out of view is skipped but still counted, and the walk goes on: the final
                // count gives the height of the list. Stopping early would make max_scroll too
                // small.
                if (top + row_height < content_top || top > content_top + view) return true;
                const bool over = hovered(top);
                std::string_view glyph = icon::node, name;
                cairnlib::Color glyph_colour = theme::fg;
                switch (kind) {
                case NodeRow::header:
                    glyph = category_open[value] ? icon::open : icon::closed;
                    name = graph::node_categories[value].name;
                    break;
                case NodeRow::section:
                    glyph = sectionOpen(*this, PluginSection(value)) ? icon::open : icon::closed;
                    name = section_names[value];
                    break;
                case NodeRow::node:
                    name = graph::getNodeDisplayName(NodeType(value));
                    if (over) {
                        // The type has meaning just together with the flag set here; the
                        // description area below reads both in the same frame, so the list must be
                        // drawn first.
                        hovered_node_type = value;
                        has_hovered_node = true;
                    }
                    break;
                default:
                    name = pluginRowName(kind, value);
                    // In the category and section lists a plugin row has the plugin mark.
                    if (indent > 6.0f) {
                        // An indent of 6 on a plugin row means a search result, which keeps the
                        // node glyph.
                        glyph = icon::plugin;
                        glyph_colour = theme::accent;
                    }
                    break;
                }
                // The hovered row moves 12 units to the right, and the room left for its name
                // shrinks by as much.
                const float base = x + indent + (over ? 14 : 2);
                cairnlib::drawTextFixed(glyph, glyph_colour, layer, base, top + 5, text_size);
                // Up to the scrollbar's strip; a name cut there ends in an ellipsis and shows
                // whole in a tooltip while the row is hovered.
                const std::string_view shown = fitRow(name, x + w - 16 - 4 - (base + 16), measureRow, row_text);
                cairnlib::drawTextFixed(shown, theme::fg, layer, base + 16, top + 5, text_size);
                if (over && shown.size() != name.size()) row_tooltip.assign(name);
                return true;
            });
            // With 30 rows the list is 660 high; in a view of 400 that leaves 260 to scroll. A
            // list shorter than the view gives 0.
            max_scroll = std::max(float(n) * row_height - view, 0.0f);
        } else {
            if (!tree_loaded[size_t(category)]) {
                const Status listed = listTree(category);
                // A failed listing leaves the flag false, so the next frame tries again.
                tree_loaded[size_t(category)] = bool(listed);
            }
            const auto drawRow = [&](const FileEntry& row, float top) {
                // Depth 99 marks a row that is not indented at all; otherwise each level adds 20,
                // so depth 2 starts 40 further right.
                const float base = x + 6 + (row.depth == 99 ? 0 : 20 * float(row.depth)) + (hovered(top) ? 16 : 2);
                cairnlib::drawTextFixed(fileIcon(row), theme::fg, layer, base, top + 5, text_size);
                cairnlib::drawTextFixed(row.name, theme::fg, layer, base + 16, top + 5, text_size);
            };
            const file_index::Index* index = indexes[size_t(category)].get();
            if (search_active && !text.empty()) {
                // The messages below are a single line, so without hits there is nothing to scroll
                // and the clamp after the list returns to the top.
                max_scroll = 0;
                if (!index) {
                    const uint64_t counted = index_service ? index_service->progress(size_t(category)) : 0;
                    std::string line;
                    try {
                        // Formatting allocates and can throw; the text then falls back to the
                        // message without a count instead of ending the frame.
                        line = fmt::format("Indexing... {} files", counted);
                    } catch (...) {
                        line.clear();
                    }
                    cairnlib::drawTextFixed(line.empty() ? std::string_view("Indexing...") : std::string_view(line),
                                            theme::mg, layer, x + 8, content_top + 6, text_size);
                } else if (hits.empty()) {
                    cairnlib::drawTextFixed("No results", theme::mg, layer, x + 8, content_top + 6, text_size);
                } else {
                    // Only the hits in view become rows.
                    max_scroll = std::max(float(hits.size()) * row_height - view, 0.0f);
                    // The hits may have become fewer since the last frame, so the position is
                    // corrected before the first visible row is worked out from it.
                    scroll = std::clamp(scroll, 0.0f, max_scroll);
                    const auto first = size_t(std::floor(scroll / row_height));
                    // One row more than fills the view, since a scrolled list can show part of a
                    // row at both ends: a view of 220 holds 10 rows, but scrolled by 11 it touches
                    // 11.
                    const size_t shown = std::max<size_t>(size_t(std::ceil(view / row_height)) + 1, 1);
                    FileEntry row;
                    for (size_t i = first; i < std::min(first + shown, hits.size()); ++i) {
                        // Drawing a row uses its name, kind and depth, not its path, so no path
                        // length is passed here, unlike for a click.
                        hitEntry(row, *index, hits[i], 0);
                        drawRow(row, content_top - scroll + float(i) * row_height);
                    }
                }
            } else {
                const FileList& tree = currentTree();
                for (size_t i = 0; i < tree.size(); ++i) {
                    const float top = content_top - scroll + float(i) * row_height;
                    if (top + row_height < content_top) continue;
                    // Tops grow with the index, so once one lies below the view the remaining rows
                    // do too; the height is taken from the size of the tree, not from this loop.
                    if (top > content_top + view) break;
                    drawRow(tree[i], top);
                }
                max_scroll = std::max(float(tree.size()) * row_height - view, 0.0f);
            }
        }
        // Closing a folder or section can shorten the list below the current position; this brings
        // it back into range before the scrollbar is drawn.
        scroll = std::clamp(scroll, 0.0f, max_scroll);
        r::flushCommands();
        ui::scissorUnits(x, y, w, h);
    }

    // Bottom area.
    if (category == SidebarCategory::samples) {
        const float top = y + h - 35;
        fillRectFixed(theme::bg, layer, x, top, w, 35);
        drawLine(x, top, x + w, top);
        // Taken once, so that the icon and the bar show the same moment of playback.
        const sample_preview::PreviewState p = sample_preview::state();
        const bool over = within(m, x + 6, top + 7.5f, x + 26, top + 27.5f);
        cairnlib::drawTextFixed(p.playing ? icon::pause : icon::play, over ? theme::accent : theme::fg, layer, x + 6,
                                top + 7.5f, 20);
        const float track_x = x + 32, track_y = top + 15.5f, track_w = w - 44;
        fillRectFixed(theme::mg, layer, track_x, track_y, track_w, 4);
        if (p.loading) {
            // A quarter-wide segment crossing the track once every 800 ms.
            const int64_t now_ms = (gui.clock.wall_ns ? gui.clock.wall_ns() : 0) / 1'000'000;
            const float phase = float(now_ms % 800) / 800.0f;
            // The segment is a quarter of the track, so its left end travels three quarters: at
            // 400 ms the phase is 0.5 and it begins at 0.375 of the track. At the end of the cycle
            // it touches the right end.
            fillRectFixed(theme::mg_hi, layer, track_x + 0.75f * track_w * phase, track_y, track_w / 4, 4);
        } else if (p.frames > 0) {
            // The test for frames above keeps this from dividing by zero, and the limit of 1 keeps
            // the bar inside its track if the position runs past the end.
            const float fill = track_w * std::min(float(p.position / double(p.frames)), 1.0f);
            if (fill > 0) fillRectFixed(theme::accent, layer, track_x, track_y, fill, 4);
        }
    } else if (category == SidebarCategory::nodes) {
        const float top = y + h - 80;
        fillRectFixed(theme::bg, layer, x, top, w - 1, 80);
        drawLine(x, top, x + w, top);
        if (has_hovered_node) {
            const graph::NodeDef def = graph::getNodeDef(NodeType(hovered_node_type));
            cairnlib::drawTextFixed(graph::getNodeDisplayName(NodeType(hovered_node_type)), theme::accent, layer, x + 8,
                                    top + 10, text_size);
            float line_y = top + 26;
            // Wrapped with the measure for size 12, the size the lines are drawn in.
            for (const std::string_view line : wrapDescription(def.description, w - 17, measure12)) {
                cairnlib::drawTextFixed(line, theme::fg, layer, x + 8, line_y, 12);
                line_y += 14;
            }
            cairnlib::drawTextFixed(tagLine(def.flags), theme::mg, layer, x + 8, y + h - 14, 12);
        }
    }

    // Scrollbar.
    if (view > 0) {
        // The content height and the place of the bar repeat what input() assumes for the thumb
        // and for presses; changing one side alone would make the drag miss what is drawn.
        ui::scrollbar(gui, scroll, layer, view + max_scroll, view, x + w - 11, content_top + 2, 6, view - 4);
    }
    r::flushCommands();
    // Clipping is switched off again so that whatever is drawn after the sidebar is not cut to its
    // rectangle.
    r::disableScissor();
}

void Sidebar::drawRowTooltip(PanelsState& gui) {
    if (row_tooltip.empty()) return;
    // Taking the text out empties the member, so one hover is drawn once and needs draw() to set
    // it again in the next frame.
    const std::string text = std::exchange(row_tooltip, {});
    namespace r = cairnlib::renderer;
    const float width = measure(text, text_size) + 12, height = text_size + 10;
    // Beside the pointer, kept inside the window.
    const float right = float(r::g_view.viewport_width) / std::max(r::g_view.ui_scale, 0.01f);
    // The window width is first turned from pixels into interface units. In a window 1280 units
    // wide, a 200-unit tooltip with the pointer at 1200 starts at 1080 instead of 1212. One wider
    // than the window starts at 0 and runs out on the right.
    const float left = std::max(std::min(gui.mouse[0] + 12, right - width), 0.0f);
    const float top = gui.mouse[1] + 16;
    r::flushCommands();
    // The tooltip may reach beyond the sidebar, so it must not be clipped to the panel.
    r::disableScissor();
    fillRoundedRectFixed(theme::bg, tooltip_layer, left, top, width, height, 3);
    roundedRectOutlineFixed(theme::fg, tooltip_layer, left, top, width, height, 3, 1);
    cairnlib::drawTextFixed(text, theme::fg, tooltip_layer, left + 6, top + 5, text_size);
    r::flushCommands();
}

}  // namespace gui::sidebar_new

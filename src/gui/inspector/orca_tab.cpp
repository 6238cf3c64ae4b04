/*
 * Runs an ORCA grid editor in an inspector tab: it takes mouse, keyboard, clipboard and file
 * input, changes the cells of the shown patch in the store, and draws the grid, a help page and a
 * toolbar. An edit first copies the whole patch into an undo ring, and undo and redo move such
 * copies between two rings. The update step decides whether the grid has the keyboard and brings
 * the cursor back inside the patch, and the input step relies on both. Drawing computes the cell
 * size and limits the scroll offsets, which the next mouse lookup then uses. Cells are read and
 * written one by one with relaxed loads and stores.
 */
#include "gui/inspector/orca_tab.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include <fmt/format.h>

#include "cairnlib/input.h"
#include "cairnlib/primitives.h"
#include "graph/core/shared_field.h"
#include "gui/canvas/canvas_state.h"
#include "gui/inspector/tab_toolbar.h"
#include "gui/nodes/command_system.h"
#include "gui/widgets/native_dialog.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"
#include "base/paths.h"

namespace gui::inspector {

namespace {

namespace store = graph::orca_store;
namespace tb = tab_toolbar;
using cairnlib::input::g_input;
using graph::loadRelaxed;
using graph::storeRelaxed;
using tb::withAlpha;

// The background, cell fills and glyphs need rising layers so that a highlight covers the
// background but not its letter.
constexpr uint32_t toolbar_layer = 7, back_layer = 3, cell_layer = 4, glyph_layer = 5;
constexpr float band_h = 26, button_top = 3, button_h = 20;
// Seconds: a held key acts at once, again after 0.35 s, then every 0.04 s, about 25 times a
// second.
constexpr float first_repeat = 0.35f, next_repeat = 0.04f;
constexpr float help_column = 520, help_line = 22;
// These are GLFW's key codes, and they also index g_input.keys in repeating().
constexpr int key_right = 262, key_left = 263, key_down = 264, key_up = 265;
constexpr int key_backspace = 259, key_delete = 261, key_f1 = 290;
// Bits of a cell's flag byte. A cell can carry several, and drawGrid settles which one gives the
// colour.
constexpr uint8_t flag_input = 1, flag_param = 2, flag_output = 4, flag_hidden = 8;
// Holds a selection of 16,384 cells with 63 line breaks between 64 rows and the closing NUL:
// 16,384 + 63 + 1 = 16,448.
constexpr size_t copy_capacity = 16'448;
constexpr size_t status_capacity = 192, help_text_capacity = 160;

// The returned text belongs to GLFW and lasts only until the next clipboard call, so the caller
// has to use it at once. It is null without a window or when the clipboard holds no text.
const char* glfwClipboardGet() {
    GLFWwindow* window = cairnlib::input::cursorWindow();
    return window ? glfwGetClipboardString(window) : nullptr;
}
void glfwClipboardSet(const char* text) {
    if (GLFWwindow* window = cairnlib::input::cursorWindow()) glfwSetClipboardString(window, text);
}

// The range test has to come before the casts: code point 0x141 cut to a char would pass as 'A'
// (0x41).
bool isGlyph(uint32_t c) { return c < 128 && c != '\0' && store::filterGlyph(char(c)) == char(c); }

// The length of `text` cut to at most `limit` bytes on a whole UTF-8 character.
size_t wholeCharacters(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text.size();
    // text[n] is the first byte to be dropped. While it is a continuation byte the cut would split
    // a character, so n moves back: a two-byte character cut to 1 byte gives length 0. Reading
    // text[limit] is in range because the text is longer than the limit.
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

float textWidth(std::string_view text, float size = tb::label_size) { return measureTextFixed(text, size).width; }

void markChanged() { command_system::markDirty(); }

// The patch's size, at least one cell each way (a never-loaded record is 0 x 0).
store::GridSize sizeOf(const store::Patch& p) {
    // The minimum of 1 lets callers write width - 1 and height - 1 as the last index without an
    // unsigned wrap.
    const store::GridSize size = p.loadSize();
    return {std::max<uint64_t>(size.width, 1), std::max<uint64_t>(size.height, 1)};
}

// The help page's fixed lines other than the operators.
constexpr std::array<std::string_view, 7> help_intro = {
    "ORCA \xE2\x80\x94 every letter is an operator. UPPERCASE runs every frame,",
    "lowercase only when banged (a * next to it). Values are base 36:",
    "0-9 then a-z (10-35). Notes: C D E F G A B, lowercase = sharp.",
    "Frames advance on the global clock. Operators read inputs to the",
    "left/right and write below. Teal = input, purple = param, gold =",
    "output. Place an Orca node to get Notes (by channel) and CV (by",
    "the ! control number) out of a patch.",
};
constexpr std::array<std::string_view, 6> help_keys = {
    "Keys (click the grid first):",
    "  arrows move \xC2\xB7 shift+arrows / drag select",
    "  type to write \xC2\xB7 backspace/del erase",
    "  ctrl+c/x/v copy/cut/paste (system clipboard)",
    "  ctrl+a select all \xC2\xB7 ctrl+z/y undo/redo",
    "  space play/pause \xC2\xB7 esc deselect/leave \xC2\xB7 F1 help",
};
constexpr std::array<std::string_view, 3> help_credits = {
    "ORCA was designed by Hundred Rabbits (Devine Lu Linvega and",
    "Rekka Bellum) as a livecoding environment for procedural",
    "sequencers; this grid follows their operator set.",
};

}  // namespace

// Lower-case letters are folded to upper case before the search, so 'a' and 'A' find the same
// entry. The result points into the operator table and is null for a glyph that is no operator.
const OrcaOperator* findOrcaOperator(char glyph) {
    const char key = (glyph >= 'a' && glyph <= 'z') ? char(glyph - 'a' + 'A') : glyph;
    for (const OrcaOperator& op : orca_operators) {
        if (op.glyph == key) return &op;
    }
    return nullptr;
}

// Copy and paste go through these two pointers instead of calling GLFW directly. Either may be
// null, as both callers test it before the call.
OrcaClipboard orca_clipboard{glfwClipboardGet, glfwClipboardSet};

bool orcaTabFocused(const CanvasState& gui) { return panel_wm::focusContextOf(gui.panels) == 6; }

// --- Snapshot rings ------------------------------------------------------------------------

void OrcaRing::push(uint8_t patch_index) {
    // The ring's memory is allocated at the first edit. If that fails the push is dropped without
    // a message, and the edit goes ahead with no undo step.
    if (!snapshots) {
        snapshots.reset(new (std::nothrow) OrcaSnapshot[orca_ring_size]);
        if (!snapshots) return;
        capacity = orca_ring_size;
    }
    const store::Patch& source = store::patches[patch_index];
    // The stored size is taken raw, not through sizeOf, so a patch that was 0 x 0 is restored as 0
    // x 0.
    const store::GridSize size = source.loadSize();
    OrcaSnapshot& slot = snapshots[index];
    slot.patch = patch_index;
    slot.width = uint16_t(size.width);
    slot.height = uint16_t(size.height);
    // Copies the full capacity and not just width x height, so the slot holds nothing left over
    // from an older snapshot.
    for (size_t i = 0; i < store::grid_capacity; ++i) slot.cells[i] = loadRelaxed(source.cells[i]);
    // index is the slot the next push writes. Once the ring is full the oldest snapshot is
    // overwritten and count stays at orca_ring_size.
    index = (index + 1) % orca_ring_size;
    count = std::min<uint64_t>(count + 1, orca_ring_size);
}

const OrcaSnapshot* OrcaRing::pop() {
    if (count == 0 || !snapshots) return nullptr;
    // Adding orca_ring_size - 1 steps back one slot without going below zero: from slot 0 it
    // reaches the last slot. The popped data stays in place, so the pointer is good until a later
    // push to this same ring reuses the slot.
    index = (index + orca_ring_size - 1) % orca_ring_size;
    --count;
    return &snapshots[index];
}

// Must run before the patch changes, since it saves the patch as it is now. A new edit makes the
// redo steps meaningless; a count of 0 is enough to drop them, because pop() then returns null.
void OrcaTab::recordUndo() {
    undo_ring.push(uint8_t(shownIndex()));
    redo_ring.count = 0;
}

// Call this before writing cells. The snapshot comes before the layout change so that undo brings
// back the old size as well. Since the width may change here, callers have to read the size, and
// work out cell indexes, after this call.
void OrcaTab::beginCellEdit() {
    recordUndo();
    store::Patch& p = shown();
    const store::GridSize size = sizeOf(p);
    if (size.width != orca_edit_width || size.height != orca_edit_height) p.layOut(orca_edit_width, orca_edit_height);
    markChanged();
}

namespace {
// Moves one step from one ring to the other. The patch named by the snapshot is saved before it is
// overwritten, even if another patch is on show, and the tab then switches to it so the user sees
// what changed. The popped snapshot survives the push because that goes to the other ring.
void stepHistory(OrcaTab& tab, OrcaRing& from, OrcaRing& to) {
    const OrcaSnapshot* s = from.pop();
    if (!s) return;
    to.push(s->patch);
    tab.patch = s->patch;
    store::patches[s->patch].restore(s->cells, s->width, s->height);
    markChanged();
}
}  // namespace

void OrcaTab::undo() { stepHistory(*this, undo_ring, redo_ring); }
void OrcaTab::redo() { stepHistory(*this, redo_ring, undo_ring); }

// --- Cells ---------------------------------------------------------------------------------

void OrcaTab::fillSelection(char glyph) {
    // Fills the rectangle between anchor and cursor, both corners included, or the cursor's cell
    // alone without a selection. It takes no snapshot itself; callers run beginCellEdit first.
    store::Patch& p = shown();
    const uint64_t width = sizeOf(p).width;
    const uint64_t x0 = selection_active ? std::min(anchor_x, cursor_x) : cursor_x;
    const uint64_t x1 = selection_active ? std::max(anchor_x, cursor_x) : cursor_x;
    const uint64_t y0 = selection_active ? std::min(anchor_y, cursor_y) : cursor_y;
    const uint64_t y1 = selection_active ? std::max(anchor_y, cursor_y) : cursor_y;
    const store::GridSize size = sizeOf(p);
    // The size tests clip a selection that reaches past the patch. Without the one on x, a cell
    // index would run on into the next row.
    for (uint64_t y = y0; y <= y1 && y < size.height; ++y) {
        for (uint64_t x = x0; x <= x1 && x < width; ++x) storeRelaxed(p.cells[y * width + x], glyph);
    }
}

void OrcaTab::typeGlyph(uint32_t code_point) {
    // Rejected characters leave before beginCellEdit, so they neither add an undo step nor clear
    // the redo steps.
    if (!isGlyph(code_point)) return;
    beginCellEdit();
    // With a selection the glyph fills all of it, and both the cursor and the selection stay, so
    // another key can overwrite the same area.
    if (selection_active) {
        fillSelection(char(code_point));
        return;
    }
    store::Patch& p = shown();
    const store::GridSize size = sizeOf(p);
    if (cursor_x >= size.width || cursor_y >= size.height) return;
    storeRelaxed(p.cells[cursor_y * size.width + cursor_x], char(code_point));
    // The cursor stops at the last column instead of wrapping to the next row, so further typing
    // replaces that last cell.
    if (cursor_x + 1 < size.width) ++cursor_x;
    cursor_moved = true;
}

// Writes the text as a block with its top left corner at the cursor; rows and columns beyond the
// patch are dropped. Afterwards the pasted block is selected. For example, "ab" and "cd" on two
// lines, pasted at column 2, row 3, select columns 2-3 of rows 3-4.
void OrcaTab::paste(std::string_view text) {
    beginCellEdit();
    store::Patch& p = shown();
    const store::GridSize size = sizeOf(p);
    const uint64_t old_x = cursor_x, old_y = cursor_y;
    uint64_t last_col = old_x, last_row = old_y;
    size_t start = 0;
    for (uint64_t i = 0;; ++i) {
        const size_t feed = text.find('\n', start);
        const bool final_line = feed == std::string_view::npos;
        std::string_view line = text.substr(start, final_line ? std::string_view::npos : feed - start);
        const uint64_t row = old_y + i;
        if (row >= size.height) break;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        uint64_t column = old_x;
        for (size_t b = 0; b < line.size() && column < size.width; ++b) {
            const auto byte = static_cast<unsigned char>(line[b]);
            if ((byte & 0xC0) == 0x80) continue;  // the rest of a character already written
            // A character that is no glyph still takes up one column, as an empty cell, so the
            // rest of the line keeps its alignment. A multi-byte character counts once, through
            // its first byte.
            storeRelaxed(p.cells[row * size.width + column], isGlyph(byte) ? char(byte) : store::empty_cell);
            last_col = std::max(last_col, column);
            ++column;
        }
        // Text that ends in a line break yields one more, empty, line. It is not counted, or the
        // selection would reach one row too far.
        if (!(final_line && line.empty()) || i == 0) last_row = row;
        if (final_line) break;
        start = feed + 1;
    }
    anchor_x = old_x;
    anchor_y = old_y;
    cursor_x = last_col;
    cursor_y = last_row;
    // A paste that covers a single cell leaves no selection, so the next typed glyph moves the
    // cursor on as usual.
    selection_active = cursor_x != anchor_x || cursor_y != anchor_y;
    cursor_moved = true;
}

void OrcaTab::copySelection() const {
    static std::array<char, copy_capacity> buffer;
    const store::Patch& p = shown();
    const store::GridSize size = sizeOf(p);
    // Both corners are limited to the patch, so at least one cell is copied and the indexes below
    // stay inside it.
    const uint64_t x0 = std::min(selection_active ? std::min(anchor_x, cursor_x) : cursor_x, size.width - 1);
    const uint64_t x1 = std::min(selection_active ? std::max(anchor_x, cursor_x) : cursor_x, size.width - 1);
    const uint64_t y0 = std::min(selection_active ? std::min(anchor_y, cursor_y) : cursor_y, size.height - 1);
    const uint64_t y1 = std::min(selection_active ? std::max(anchor_y, cursor_y) : cursor_y, size.height - 1);
    size_t n = 0;
    for (uint64_t y = y0; y <= y1; ++y) {
        // Breaks go between rows and not after the last one: a 3 x 2 selection gives 6 glyphs and
        // 1 break. Pasting it back therefore covers the same shape.
        if (y != y0) buffer[n++] = '\n';
        for (uint64_t x = x0; x <= x1; ++x) buffer[n++] = loadRelaxed(p.cells[y * size.width + x]);
    }
    buffer[n] = '\0';
    if (orca_clipboard.set) orca_clipboard.set(buffer.data());
}

// --- Files ---------------------------------------------------------------------------------

std::string_view OrcaTab::orcaDirHint(std::span<char, orca_dir_hint_capacity> out) {
    (void)paths::makeDirectories("orca");
    paths::PathBuffer joined{};
    const auto folder = paths::join(joined, "orca");
    // The folder needs two more bytes, for the slash and the NUL. With room for 10, a folder of 8
    // bytes just fits: slash at 8, NUL at 9. Otherwise the hint is empty. The returned view
    // includes the slash but not the NUL.
    if (!folder || folder->size() + 1 >= out.size()) return {};
    std::copy(folder->begin(), folder->end(), out.begin());
    out[folder->size()] = '/';
    out[folder->size() + 1] = '\0';
    return {out.data(), folder->size() + 1};
}

void OrcaTab::flash(std::string_view text) {
    // The text is copied into the tab, so callers may pass a temporary string. A message that is
    // too long is cut on a whole character.
    flash_len = wholeCharacters(text, flash_text.size());
    std::copy_n(text.begin(), flash_len, flash_text.begin());
    flash_timer = orca_flash_seconds;
}

// Without a chosen path nothing happens. A load goes into the patch on show when the answer
// arrives, which may differ from the one shown when the dialog was requested.
void OrcaTab::handleNativeDialogResult(native_dialog::DialogKind kind, std::optional<std::string_view> chosen) {
    if (!chosen) return;
    if (kind == native_dialog::DialogKind::load_orca) {
        const std::string_view name = fileNameOf(*chosen);
        // A FIFO or a device would hold the frame until something wrote to it.
        auto file = paths::openRegularFile(*chosen);
        if (!file) {
            flash(fmt::format("Couldn't open {}", name));
            return;
        }
        static std::array<char, orca_file_read_limit> text;
        const auto read = file->read(text);
        const size_t length = read ? *read : 0;  // a read error counts as an empty file
        // The snapshot is taken only once the file is open, so a failed open leaves the undo and
        // redo steps as they were.
        recordUndo();
        shown().loadText({text.data(), length});
        markChanged();
        flash(fmt::format("Loaded {} into patch {}", name, shownIndex()));
        return;
    }
    if (kind != native_dialog::DialogKind::save_orca) return;
    // The dialog's answer already carries the extension (added where it is collected).
    std::string path(*chosen);
    constexpr std::string_view extension = ".orca";
    if (!path.ends_with(extension) && path.size() + extension.size() <= paths::path_capacity) path += extension;
    // The name is taken after the extension is added, because appending can move the string's
    // memory and would leave an earlier view dangling.
    const std::string_view name = fileNameOf(path);
    auto text = shown().toText();
    if (!text || !paths::writeFileAtomicAt(path, *text)) {
        flash(fmt::format("Couldn't write {}", name));
        return;
    }
    flash(fmt::format("Saved {}", name));
}

// --- Update and input ----------------------------------------------------------------------

void OrcaTab::update(CanvasState& gui) {
    // Losing focus also ends a key repeat; otherwise a key held while leaving the tab could go on
    // repeating on return.
    if (!orcaTabFocused(gui)) {
        gui.orca_grid_focus = 0;
        repeat_key = 0;
        repeat_active = false;
        had_focus = false;
    } else {
        // A text field that is being edited keeps the keyboard even while this tab has the focus.
        gui.orca_grid_focus = !g_input.text_focus && !ui::g_focused_text ? 1 : 0;
        if (!had_focus) {
            // Keys typed elsewhere never reach the grid.
            while (auto c = cairnlib::input::takeChar()) {
                if (*c == 0) break;
            }
        }
        had_focus = true;
    }
    if (flash_timer > 0) flash_timer -= gui.dt;
    // The patch on show can change size through a load, an undo or a switch, so cursor and anchor
    // are pulled back inside it each update. sizeOf gives at least 1, so the subtractions cannot
    // wrap.
    const store::GridSize size = sizeOf(shown());
    cursor_x = std::min(cursor_x, size.width - 1);
    anchor_x = std::min(anchor_x, size.width - 1);
    cursor_y = std::min(cursor_y, size.height - 1);
    anchor_y = std::min(anchor_y, size.height - 1);
}

// Leaves 5 units at the sides and bottom and the toolbar band on top; 31 is 26 + 5. Content of 300
// x 200 at the origin gives a grid at (5, 26) of 290 x 169. Content that is too small gives a size
// of 0, not a negative one.
OrcaTab::Rect OrcaTab::gridArea(const panel_wm::ContentRect& c) {
    return {c.x + 5, c.y + band_h, std::max(c.w - 10, 0.0f), std::max(c.h - 31, 0.0f)};
}

// True on the frame of the press and then at each repeat. There is one repeat slot, so pressing a
// second key takes the repeat over from the first. It has to be called each frame for a key, as
// the call itself counts the time down.
bool OrcaTab::repeating(int32_t key, float dt) {
    if (cairnlib::input::keyPressed(key)) {
        cairnlib::input::consumeKey(key);
        repeat_key = key;
        repeat_active = true;
        repeat_timer = first_repeat;
        return true;
    }
    if (repeat_key != key) return false;
    if (!g_input.keys[size_t(key)]) {
        repeat_key = 0;
        repeat_active = false;
        return false;
    }
    repeat_timer -= dt;
    if (repeat_timer > 0) return false;
    // Adding to the timer, instead of setting it, carries the overshoot over: at -0.01 the next
    // wait is 0.03 s, which keeps the average rate. A long frame still gives one repeat per call.
    repeat_timer += next_repeat;
    return true;
}

// With Shift the anchor is set before the cursor moves, so the starting cell belongs to the
// selection. Without Shift the selection is dropped and the cursor moves on from its own corner,
// not from the anchor.
void OrcaTab::moveCursor(int32_t key, bool shift) {
    if (!shift) {
        selection_active = false;
    } else if (!selection_active) {
        anchor_x = cursor_x;
        anchor_y = cursor_y;
        selection_active = true;
    }
    const store::GridSize size = sizeOf(shown());
    if (key == key_left && cursor_x > 0) --cursor_x;
    if (key == key_right && cursor_x + 1 < size.width) ++cursor_x;
    if (key == key_up && cursor_y > 0) --cursor_y;
    if (key == key_down && cursor_y + 1 < size.height) ++cursor_y;
    cursor_x = std::min(cursor_x, size.width - 1);
    cursor_y = std::min(cursor_y, size.height - 1);
    cursor_moved = true;
}

void OrcaTab::handleInput(CanvasState& gui, const panel_wm::ContentRect& content) {
    const Rect area = gridArea(content);
    const store::GridSize size = sizeOf(shown());
    const float px = gui.mouse[0], py = gui.mouse[1];
    const bool over_grid = px >= area.x && px <= area.x + area.w && py >= area.y && py <= area.y + area.h;
    // Finds the cell under the mouse with the cell size of the last draw. Negative values are
    // raised to 0 before the conversion to unsigned, and large ones stop at the last cell, so a
    // drag outside the grid selects up to its edge. With cells 11 wide, 25 units from the left of
    // the patch is column 2.
    const auto cellUnder = [&] {
        const auto column = uint64_t(std::max((px - area.x + scroll_x) / cell_w, 0.0f));
        const auto row = uint64_t(std::max((py - area.y + scroll_y) / cell_h, 0.0f));
        return std::array<uint64_t, 2>{std::min(column, size.width - 1), std::min(row, size.height - 1)};
    };
    if (!help_shown) {
        if (gui.left_pressed && over_grid) {
            const auto [c, r] = cellUnder();
            cursor_x = c, cursor_y = r;
            anchor_x = c, anchor_y = r;
            selection_active = false;
            mouse_selecting = true;
            gui.takePress(0);
        }
        // This does not ask for over_grid, so a drag begun on the grid goes on when the mouse
        // leaves it.
        if (gui.left_down && mouse_selecting) {
            const auto [c, r] = cellUnder();
            cursor_x = c, cursor_y = r;
            selection_active = cursor_x != anchor_x || cursor_y != anchor_y;
        }
        if (!gui.left_down) mouse_selecting = false;
    }
    if (over_grid && gui.scroll != 0) {
        // One wheel unit moves three rows. Only the help page's lower bound is applied here; the
        // remaining scroll limits are applied when drawing, where the sizes are known.
        const float amount = gui.scroll * cell_h * 3;
        if (gui.ctrl && !help_shown) {
            font_size = std::clamp(font_size + (gui.scroll > 0 ? 1.0f : -1.0f), 6.0f, 40.0f);
        } else if (help_shown) {
            help_scroll = std::max(help_scroll - amount, 0.0f);
        } else if (gui.shift) {
            scroll_x -= amount;
        } else {
            scroll_y -= amount;
        }
        // The wheel movement is used up here, so code that runs later in the frame does not scroll
        // by it as well.
        gui.scroll = 0;
    }
    if (gui.orca_grid_focus && orcaTabFocused(gui)) keyboard(gui);
}

void OrcaTab::keyboard(CanvasState& gui) {
    using cairnlib::input::consumeKey;
    using cairnlib::input::keyPressed;
    if (keyPressed(key_f1)) {
        consumeKey(key_f1);
        help_shown = !help_shown;
    }
    // Each Escape undoes one level: it closes the help page, else drops the selection, else gives
    // up the focus. In the last case the function returns, so the remaining keys of this frame do
    // not reach the grid.
    if (gui.action(Action::escape)) {
        gui.clearAction(Action::escape);
        if (help_shown) {
            help_shown = false;
        } else if (selection_active) {
            selection_active = false;
        } else {
            gui.panels.focused = panel_wm::no_node;
            gui.orca_grid_focus = 0;
            return;
        }
    }
    for (const int key : {key_left, key_right, key_up, key_down}) {
        if (repeating(key, gui.dt)) moveCursor(key, gui.shift != 0);
    }
    if (gui.action(Action::orca_select_all)) {
        const store::GridSize size = sizeOf(shown());
        // The cursor ends at the bottom right corner, but cursor_moved is left alone so that the
        // view does not jump there.
        anchor_x = anchor_y = 0;
        cursor_x = size.width - 1;
        cursor_y = size.height - 1;
        selection_active = true;
    }
    if (gui.action(Action::orca_copy)) copySelection();
    if (gui.action(Action::orca_cut)) {
        // The copy has to come before the erase. The selection stays after a cut.
        copySelection();
        beginCellEdit();
        fillSelection(store::empty_cell);
    }
    if (gui.action(Action::orca_paste) && orca_clipboard.get) {
        if (const char* text = orca_clipboard.get()) paste(text);
    }
    // Erases the cell under the cursor and then steps left, unlike a text editor, which removes
    // the character before the cursor. With the cursor on the c of "abc", c is cleared and the
    // cursor lands on b. Each repeat is its own undo step.
    if (repeating(key_backspace, gui.dt)) {
        beginCellEdit();
        fillSelection(store::empty_cell);
        if (!selection_active) {
            if (cursor_x > 0) --cursor_x;
            cursor_moved = true;
        }
    }
    if (repeating(key_delete, gui.dt)) {
        beginCellEdit();
        fillSelection(store::empty_cell);
    }
    // Takes all the characters waiting this frame, so fast typing loses none. A zero ends the loop
    // like an empty queue.
    while (auto c = cairnlib::input::takeChar()) {
        if (*c == 0) break;
        typeGlyph(*c);
    }
}

// --- Drawing -------------------------------------------------------------------------------

std::string_view OrcaTab::statusText(std::span<char, 192> buffer) const {
    // A flash message comes before the selection size, and that before the help for the operator
    // under the cursor.
    if (flash_timer > 0) return flashView();
    if (selection_active) {
        // The larger value comes first because the coordinates are unsigned. Both ends count:
        // anchor 5 and cursor 2 make a width of 4.
        const uint64_t w = (anchor_x > cursor_x ? anchor_x - cursor_x : cursor_x - anchor_x) + 1;
        const uint64_t h = (anchor_y > cursor_y ? anchor_y - cursor_y : cursor_y - anchor_y) + 1;
        const auto r = fmt::format_to_n(buffer.data(), buffer.size(), "sel {}x{}", w, h);
        // format_to_n reports the length the full text would have had, so a larger value means it
        // was cut; nothing is shown then.
        return r.size <= buffer.size() ? std::string_view(buffer.data(), r.size) : std::string_view{};
    }
    const store::Patch& p = shown();
    const store::GridSize size = sizeOf(p);
    if (cursor_x >= size.width || cursor_y >= size.height) return {};
    const size_t i = cursor_y * size.width + cursor_x;
    const char glyph = loadRelaxed(p.cells[i]);
    const OrcaOperator* op = findOrcaOperator(glyph);
    // A cell flagged hidden is not run as an operator on screen: it gets no help text here and no
    // operator colour in drawGrid.
    if ((loadRelaxed(p.flags[i]) & flag_hidden) || !op) return {};
    const auto r = fmt::format_to_n(buffer.data(), buffer.size(), "{} {}({}): {}", glyph, op->name, op->operands,
                                    op->help);
    return r.size <= buffer.size() ? std::string_view(buffer.data(), r.size) : std::string_view{};
}

// Draws the toolbar and acts on its buttons in the same pass, so a click here already affects the
// grid drawn later in this frame.
void OrcaTab::drawToolbar(CanvasState& gui, const panel_wm::ContentRect& c) {
    const cairnlib::Color text_colour = withAlpha(theme::fg, 180);
    const auto label = [&](std::string_view text, float at) {
        return tb::labelAt(text, text_colour, at, c.y, band_h, toolbar_layer);
    };
    const auto button = [&](std::string_view text, bool active, float at, float w) {
        return tb::buttonAt(gui, text, active, at, c.y + button_top, w, button_h, toolbar_layer);
    };
    const float b = c.x + 5 + label("Patch", c.x + 5) + 6;
    patch_field = int32_t(shownIndex());
    if (button("<", false, b, 18)) --patch_field;
    ui::dragInt(gui, patch_field, 0, int64_t(store::patch_count - 1), b + 20, c.y + button_top, 28);
    if (button(">", false, b + 50, 18)) ++patch_field;
    // The arrows may step one past either end; this brings the value back, so "<" on patch 0 gives
    // -1 and then 0 again.
    patch_field = std::clamp<int32_t>(patch_field, 0, int32_t(store::patch_count - 1));
    // A selection belongs to the patch it was made in, so it is dropped on a switch. The cursor
    // keeps its place, and the next update limits it to the new patch.
    if (uint64_t(patch_field) != patch) {
        selection_active = false;
        patch = uint64_t(patch_field);
    }

    const float size_x = ui::toolbarSep(toolbar_layer, b + 70, c.y);
    const float field_x = size_x + label("Size", size_x) + 4;
    font_field = int32_t(font_size);
    if (ui::dragInt(gui, font_field, 6, 40, field_x, c.y + button_top, 34)) {
        font_size = float(std::clamp<int32_t>(font_field, 6, 40));
    }
    float x = ui::toolbarSep(toolbar_layer, field_x + 40, c.y);

    // Places one button and moves x past it by the text width plus 16 and a gap of 4. The order of
    // the calls below is therefore the order on screen.
    const auto next = [&](std::string_view text, bool active = false) {
        const float w = textWidth(text) + 16;
        const bool hit = button(text, active, x, w);
        x += w + 4;
        return hit;
    };
    std::array<char, orca_dir_hint_capacity> hint{};
    if (next("Load")) native_dialog::request(native_dialog::DialogKind::load_orca, "Load ORCA patch", orcaDirHint(hint));
    if (next("Save")) {
        const std::string_view folder = orcaDirHint(hint);
        std::string start = fmt::format("{}patch{}.orca", folder, shownIndex());
        // If the suggested file name does not fit the limit, only the folder is offered, since a
        // cut name could lose its extension.
        if (start.size() >= orca_dir_hint_capacity) start.assign(folder);
        native_dialog::request(native_dialog::DialogKind::save_orca, "Save ORCA patch", start);
    }
    if (next("Demo")) {
        // These buttons replace the cells without beginCellEdit, so they have to take the snapshot
        // and mark the change themselves.
        recordUndo();
        shown().loadDemo();
        markChanged();
    }
    if (next("Clear")) {
        recordUndo();
        shown().clearCells();
        markChanged();
    }
    if (next("Help", help_shown)) help_shown = !help_shown;
    // Takes back the gap after the last button and leaves 12 units before the status text.
    const float e = x - 4 + 12;

    // The space is reserved for a sample text of fixed width, so the read-outs do not shift as
    // their digit count changes. Either one is left out when the buttons already reach its place.
    const float fx = c.x + c.w - 5 - textWidth("frame 000000");
    const float cx = fx - 16 - textWidth("000,00");
    std::array<char, 48> line{};
    if (e < fx) {
        const uint64_t frame = loadRelaxed(shown().frame);
        const auto r = fmt::format_to_n(line.data(), line.size(), "frame {}", frame);
        label({line.data(), std::min(r.size, line.size())}, fx);
        // Lights a small square on each eighth frame (8, 16, 24), giving a visible beat while the
        // patch runs; frame 0 is left out.
        if (frame != 0 && frame % 8 == 0) fillRectFixed(theme::accent, toolbar_layer, fx - 10, c.y + 10, 6, 6);
    }
    if (e < cx) {
        const auto r = fmt::format_to_n(line.data(), line.size(), "{},{}", cursor_x, cursor_y);
        label({line.data(), std::min(r.size, line.size())}, cx);
    }
    const float room = cx - 16 - e;
    if (room > 20) {
        std::array<char, status_capacity> buffer{};
        std::string_view status = statusText(buffer);
        while (status.size() > 1 && textWidth(status) > room) {
            // Drops the last character, whole: n starts at the last byte and moves back to the
            // first byte of that character. This repeats until the text fits or a single byte is
            // left.
            size_t n = status.size() - 1;
            while (n > 0 && (static_cast<unsigned char>(status[n]) & 0xC0) == 0x80) --n;
            status = status.substr(0, n);
        }
        if (!status.empty()) label(status, e);
    }
}

void OrcaTab::drawGrid(const Rect& area, bool focused) {
    const store::Patch& p = shown();
    const store::GridSize size = sizeOf(p);
    fillRectFixed(theme::bg, back_layer, area.x, area.y, area.w, area.h);
    // draw() has already limited the scroll offsets to zero or more, which this conversion to
    // unsigned depends on.
    const auto first_row = uint64_t(std::floor(scroll_y / cell_h));
    const auto first_col = uint64_t(std::floor(scroll_x / cell_w));
    const uint64_t last_row = std::min(first_row + uint64_t(std::floor(area.h / cell_h)), size.height - 1);
    const uint64_t last_col = std::min(first_col + uint64_t(std::floor(area.w / cell_w)), size.width - 1);
    const uint64_t sx0 = std::min(anchor_x, cursor_x), sx1 = std::max(anchor_x, cursor_x);
    const uint64_t sy0 = std::min(anchor_y, cursor_y), sy1 = std::max(anchor_y, cursor_y);
    const float glyph_size = std::max(font_size, 1.0f);
    const float text_h = measureTextFixed("W", glyph_size).height;
    // Each glyph's width measured once a frame: a grid holds a few dozen glyphs in up to
    // 16,384 cells, and a measure asks the font for its size every time.
    std::array<float, 128> glyph_widths;
    // -1 marks a width that has not been measured yet.
    glyph_widths.fill(-1);
    const auto widthOf = [&](char glyph) {
        const auto code = static_cast<unsigned char>(glyph);
        if (code >= glyph_widths.size()) return textWidth({&glyph, 1}, glyph_size);
        if (glyph_widths[code] < 0) glyph_widths[code] = textWidth({&glyph, 1}, glyph_size);
        return glyph_widths[code];
    };
    for (uint64_t r = first_row; r <= last_row; ++r) {
        const float top = area.y + float(r) * cell_h - scroll_y;
        if (top + cell_h < area.y || top > area.y + area.h) continue;
        for (uint64_t col = first_col; col <= last_col; ++col) {
            const float left = area.x + float(col) * cell_w - scroll_x;
            if (left + cell_w < area.x || left > area.x + area.w) continue;
            const size_t i = r * size.width + col;
            const char glyph = loadRelaxed(p.cells[i]);
            const uint8_t flags = loadRelaxed(p.flags[i]);
            const bool is_cursor = r == cursor_y && col == cursor_x;
            std::optional<cairnlib::Color> back;
            // The first match decides the fill: cursor, selection, param, output, then input. A
            // cell flagged both param and input is thus shown as param.
            if (is_cursor) {
                back = focused ? theme::fg : withAlpha(theme::fg, 110);
            } else if (selection_active && col >= sx0 && col <= sx1 && r >= sy0 && r <= sy1) {
                back = withAlpha(theme::fg, 70);
            } else if (flags & flag_param) {
                back = withAlpha(theme::fg, 70);
            } else if (flags & flag_output) {
                back = withAlpha(theme::accent, 80);
            } else if (flags & flag_input) {
                back = withAlpha(theme::accent_hi, 70);
            }
            if (back) fillRectFixed(*back, cell_layer, left, top, cell_w, cell_h);
            char shown_glyph = glyph;
            cairnlib::Color colour = withAlpha(theme::fg, 170);
            if (glyph == store::empty_cell) {
                // Empty cells at multiples of 8 in both directions show a '+' as a guide, at (0,
                // 0), (8, 0), (0, 8) and so on. Only the drawn glyph changes, not the cell.
                if (col % 8 == 0 && r % 8 == 0) shown_glyph = '+';
                colour = withAlpha(theme::mg, 140);
            } else if (glyph == '*') {
                colour = theme::fg_hi;
            } else if (findOrcaOperator(glyph) && !(flags & flag_hidden)) {
                colour = theme::accent_hi;
            }
            // The focused cursor cell is filled with the text colour, so its glyph takes the
            // background colour to stay readable.
            if (is_cursor) colour = theme::bg;
            const float w = widthOf(shown_glyph);
            cairnlib::drawTextFixed({&shown_glyph, 1}, colour, glyph_layer, left + (cell_w - w) / 2,
                                    top + (cell_h - text_h) / 2 - 1, glyph_size);
        }
    }
}

void OrcaTab::drawHelp(const Rect& area) {
    fillRectFixed(theme::bg, back_layer, area.x, area.y, area.w, area.h);
    // At least one column, even in a narrow tab. A width of 1,100 gives 1,090 / 520, so 2 columns.
    const auto columns = std::max<uint64_t>(uint64_t(std::max((area.w - 10) / help_column, 0.0f)), 1);
    // Rounds up so that no line is left over: 7 lines in 2 columns make 4 per column.
    const uint64_t per_column = (orca_help_line_count + columns - 1) / columns;
    // The lower end of the page depends on the column count, so the scroll offset is limited here;
    // a wider tab can shorten the page.
    help_scroll = std::clamp(help_scroll, 0.0f, std::max(float(per_column) * help_line + 20 - area.h, 0.0f));
    std::array<char, help_text_capacity> buffer{};
    for (uint64_t i = 0; i < orca_help_line_count; ++i) {
        const float lx = area.x + 10 + float(i / per_column) * help_column;
        const float ly = area.y + 10 + float(i % per_column) * help_line - help_scroll;
        // Only lines that fit the area completely are drawn.
        if (ly < area.y || ly + help_line > area.y + area.h) continue;
        std::string_view text;
        cairnlib::Color colour = theme::fg;
        if (i < help_intro.size()) {
            text = help_intro[i];
        } else if (i >= 8 && i < 8 + orca_operators.size()) {
            const OrcaOperator& op = orca_operators[i - 8];
            cairnlib::drawTextFixed({&op.glyph, 1}, theme::accent_hi, cell_layer, lx, ly, tb::label_size);
            const auto r = fmt::format_to_n(buffer.data(), buffer.size(), "{}({}) {}", op.name, op.operands,
                                            op.help);
            if (r.size <= buffer.size()) {
                cairnlib::drawTextFixed({buffer.data(), r.size}, colour, cell_layer, lx + 18, ly, tb::label_size);
            }
            continue;
        } else if (i >= 43 && i < 43 + help_keys.size()) {
            text = help_keys[i - 43];
            colour = withAlpha(theme::fg, 200);
        } else if (i >= 50) {
            text = help_credits[i - 50];
            colour = withAlpha(theme::fg, 200);
        }
        if (!text.empty()) cairnlib::drawTextFixed(text, colour, cell_layer, lx, ly, tb::label_size);
    }
}

void OrcaTab::draw(CanvasState& gui, const panel_wm::ContentRect& content) {
    const bool focused = orcaTabFocused(gui);
    fillRectFixed(theme::bg, back_layer, content.x, content.y, content.w, content.h);
    const TextExtent w_extent = measureTextFixed("W", std::max(font_size, 1.0f));
    // The cell size follows the width and height of a "W" at the current font size, cut to whole
    // units so that columns stay evenly spaced. It is computed before the scrolling below, which
    // works in cells.
    cell_w = std::trunc(w_extent.width) + 3;
    cell_h = std::trunc(w_extent.height + 4);
    drawToolbar(gui, content);

    const Rect area = gridArea(content);
    const store::GridSize size = sizeOf(shown());
    // The view follows the cursor only after a move; otherwise the wheel could never scroll away
    // from it. With cells 10 wide, an area of 100 and the cursor on column 12, the cell ends at
    // 130, so scroll_x becomes 30.
    if (cursor_moved) {
        cursor_moved = false;
        const float cx0 = float(cursor_x) * cell_w, cy0 = float(cursor_y) * cell_h;
        scroll_x = std::min(scroll_x, cx0);
        if (cx0 + cell_w > scroll_x + area.w) scroll_x = cx0 + cell_w - area.w;
        scroll_y = std::min(scroll_y, cy0);
        if (cy0 + cell_h > scroll_y + area.h) scroll_y = cy0 + cell_h - area.h;
    }
    // Runs each frame because the font, the tab size or the patch may have changed. A patch
    // smaller than the area stays at offset 0.
    scroll_x = std::clamp(scroll_x, 0.0f, std::max(float(size.width) * cell_w - area.w, 0.0f));
    scroll_y = std::clamp(scroll_y, 0.0f, std::max(float(size.height) * cell_h - area.h, 0.0f));

    if (area.w > 0 && area.h > 0) {
        tb::beginClip(area.x, area.y, area.w, area.h);
        if (help_shown) {
            drawHelp(area);
        } else {
            drawGrid(area, focused);
        }
        tb::endClip();
    }
    cairnlib::drawRectangleOutlineFixed(theme::mg, toolbar_layer, area.x, area.y, area.w, area.h, 1);
}

}  // namespace gui::inspector

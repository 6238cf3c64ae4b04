#pragma once
// The ORCA tab of the inspector: edits one of the 16 ORCA patches as a grid of glyph
// cells with a cursor and a rectangular selection. Typing, erasing, copy, cut and
// paste through the system clipboard, ".orca" files, the demo, a help page listing the
// operators, and an undo history of its own: whole-patch snapshots in two rings of 64,
// obtained once on first use, so editing never allocates.
//
// A patch keeps the size it was loaded, played or saved with until the user first
// edits its cells here; that edit lays it out at 256 x 64 first. Every whole-grid
// change goes through the store's grid publishing, which the engine may read while it
// runs. Edits mark the project changed. Main thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "graph/stores/orca_store.h"
#include "graph/stores/orca_vm.h"
#include "gui/docking/panel_wm.h"

namespace gui {
struct CanvasState;
struct FrameInput;
namespace native_dialog {
enum class DialogKind : uint8_t;
}
}  // namespace gui

namespace gui::inspector {

// One operator of the ORCA language as the status line and the help page name it: the
// language's own table.
using OrcaOperator = graph::orca_vm::OperatorInfo;
inline constexpr const std::array<OrcaOperator, 34>& orca_operators = graph::orca_vm::operator_table;
// The entry of a cell glyph (letters of either case); none for values and '.'.
const OrcaOperator* findOrcaOperator(char glyph);

// One undo or redo entry: a patch's size and cells (flags are not kept).
struct OrcaSnapshot {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t patch = 0;
    char cells[graph::orca_store::grid_capacity];
};

// The window system's clipboard; tests put their own in place.
struct OrcaClipboard {
    // The clipboard's text, or null when it holds none.
    const char* (*get)() = nullptr;
    void (*set)(const char* text) = nullptr;
};
extern OrcaClipboard orca_clipboard;

inline constexpr size_t orca_ring_size = 64;
inline constexpr size_t orca_flash_capacity = 128;
inline constexpr size_t orca_dir_hint_capacity = 1'025;
inline constexpr size_t orca_file_read_limit = 32'898;
inline constexpr size_t orca_help_line_count = 53;
inline constexpr float orca_flash_seconds = 3;
inline constexpr uint64_t orca_edit_width = 256, orca_edit_height = 64;

// A ring of whole-patch snapshots: storage for 64 obtained on the first push and kept.
struct OrcaRing {
    std::unique_ptr<OrcaSnapshot[]> snapshots;
    uint64_t capacity = 0;  // 0 until the storage exists, then 64
    uint64_t index = 0;     // next slot to write
    uint64_t count = 0;
    // Copies the patch's size and cells into the next slot (the oldest is overwritten
    // when full); nothing when the storage cannot be had.
    void push(uint8_t patch_index);
    // The newest entry, taken off the ring; null when empty.
    const OrcaSnapshot* pop();
};

struct OrcaTab {
    uint64_t cursor_x = 0, cursor_y = 0;
    uint64_t anchor_x = 0, anchor_y = 0;
    bool selection_active = false;
    uint64_t patch = 0;  // the shown patch; every use takes min(patch, 15)
    int32_t patch_field = 0, font_field = 12;
    OrcaRing undo_ring, redo_ring;
    int32_t repeat_key = 0;
    bool repeat_active = false;
    float repeat_timer = 0;
    std::array<char, orca_flash_capacity> flash_text{};
    uint64_t flash_len = 0;
    float flash_timer = 0;
    float scroll_x = 0, scroll_y = 0;
    float font_size = 12;
    float cell_w = 11, cell_h = 16;
    bool help_shown = false;
    float help_scroll = 0;
    bool mouse_selecting = false;
    bool had_focus = false;
    bool cursor_moved = false;

    void update(CanvasState& gui);
    void handleInput(CanvasState& gui, const panel_wm::ContentRect& content);
    // Draws the tab and serves its toolbar.
    void draw(CanvasState& gui, const panel_wm::ContentRect& content);
    // The tab's own history; nothing when the ring is empty.
    void undo();
    void redo();
    // The selection (or the cursor cell) of the shown patch on the clipboard, rows
    // joined by line feeds.
    void copySelection() const;
    // The ORCA folder of the data folder with a trailing "/", made when missing; empty
    // when it does not fit.
    static std::string_view orcaDirHint(std::span<char, orca_dir_hint_capacity> buffer);
    // A finished load (kind 4) or save (kind 5) dialog; none: cancelled.
    void handleNativeDialogResult(native_dialog::DialogKind kind, std::optional<std::string_view> path);

    // The shown patch and its index.
    size_t shownIndex() const { return size_t(std::min<uint64_t>(patch, graph::orca_store::patch_count - 1)); }
    graph::orca_store::Patch& shown() const { return graph::orca_store::patches[shownIndex()]; }
    // The message of the status line for three seconds, cut back to a whole character
    // when it is longer than the buffer.
    void flash(std::string_view text);
    std::string_view flashView() const { return {flash_text.data(), flash_len}; }
    // The status line's text now (flash, selection size or the operator under the
    // cursor) into `buffer`; empty for none.
    std::string_view statusText(std::span<char, 192> buffer) const;
    // An undo step of the shown patch (the redo ring emptied).
    void recordUndo();
    // Before a change of cells at the cursor or selection: the undo step, and the patch
    // laid out at 256 x 64 when it has another size. Marks the project changed.
    void beginCellEdit();
    // Pastes text at the cursor; the pasted block ends up selected.
    void paste(std::string_view text);
    // Types one code point (ignored outside the glyph set).
    void typeGlyph(uint32_t code_point);

private:
    struct Rect {
        float x, y, w, h;
    };
    static Rect gridArea(const panel_wm::ContentRect& content);
    void fillSelection(char glyph);
    void moveCursor(int32_t key, bool shift);
    bool repeating(int32_t key, float dt);
    void keyboard(CanvasState& gui);
    void drawToolbar(CanvasState& gui, const panel_wm::ContentRect& content);
    void drawGrid(const Rect& area, bool focused);
    void drawHelp(const Rect& area);
};

// Whether the ORCA tab is the focused panel leaf's active tab.
bool orcaTabFocused(const CanvasState& gui);

}  // namespace gui::inspector

#pragma once
// The Parameters tab of the inspector: every parameter of the one selected node as a
// row (a slider or a switch, the value as text, and for a parameter with a modulation
// input a button that shows or hides that input on the node, with its signal kind),
// then the node's optional outputs with the same button. Rows fill columns 360 units
// wide, as many rows per column as the panel's height allows; when the columns would not
// fit the panel's width side by side, the rows go into the columns that fit and the
// panel scrolls (wheel or scrollbar). Plain fields show the label their node's face or
// definition gives them, else their saved name written as words.
//
// Edits write the node's parameter records in place; each edited row's value is
// watched around the input pass, so every change becomes a pending parameter edit and
// one undo step per gesture. Main thread only.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "cairnlib/color.h"
#include "gui/docking/panel_wm.h"

namespace gui {

struct CanvasState;
struct GUINode;

namespace inspector {

inline constexpr std::string_view select_node_text = "Select a node";
inline constexpr std::string_view unremoved_cable_text = "A cable could not be removed; the port stays shown";

// Where the tab's rows lie in a panel of content height h (UI units).
struct ParamsLayout {
    static constexpr float header_offset = 11;   // header top below the content top
    static constexpr float header_height = 22;
    static constexpr float row_height = 24;
    static constexpr float column_width = 360;
    static constexpr float column_step = 365;    // a 5-unit gap between columns
    static constexpr float slider_width = 94;
    static constexpr float switch_width = 36;
    static constexpr float button_size = 18;

    static constexpr float value_gap = 4;        // between a slider's end and its value text

    float x = 0, y = 0;
    uint32_t rows_per_column = 1;  // at least 1, however low the panel
    uint32_t row_count = 0;
    uint32_t columns = 1;          // at least 1
    float scroll = 0;              // how far the content is scrolled up, within 0..maxScroll()
    float content_height = 0;      // from the content top to below the longest column
    float view_height = 0;

    // `scroll` is kept within what the layout can scroll.
    static ParamsLayout make(const panel_wm::ContentRect& content, uint32_t row_count, float scroll = 0);
    float maxScroll() const { return std::max(content_height - view_height, 0.0f); }
    float headerTop() const { return y + header_offset - scroll; }
    float columnX(uint32_t column) const { return x + 5 + column_step * float(column); }
    // Rows in column c (the last one may hold fewer).
    uint32_t rowsInColumn(uint32_t column) const;
    float columnHeight(uint32_t column) const { return header_height + row_height * float(rowsInColumn(column)); }
};

// One row's x positions and top, from its column.
struct RowRect {
    float column_x = 0;
    float label_x = 0;
    float slider_x = 0;
    float slider_width = ParamsLayout::slider_width;
    float value_right = 0;   // the value text ends here
    float button_column = 0; // the mod button sits 18 units right of it
    float signal_x = 0;
    float top = 0;

    static RowRect of(const ParamsLayout& layout, uint32_t row);
    float buttonX() const { return button_column + 18; }
    float buttonY() const { return top + 3; }
};

// The text the Signal column shows for a signal kind (low four bits).
std::string_view signalText(uint8_t kind);
// The value text of a float: two digits after the point, "?" when that needs more than
// 16 bytes.
std::string_view floatValueText(float value, std::array<char, 17>& buffer);

// A value text as it fits `room` units: at the label size, else smaller, else with fewer
// digits after the point, else in exponent form, else "?" (as is a float whose
// two-decimal text is longer than 16 bytes).
struct FittedValue {
    std::string_view text;
    float size = 12;
};
FittedValue fitFloatValue(float value, float room, std::array<char, 17>& buffer);
FittedValue fitText(std::string_view text, float room);

// The saved field name `key` written as words ("unison_voices" -> "Unison voices").
std::string_view fieldNameAsWords(std::string_view key, std::array<char, 48>& buffer);

struct ParamsTab {
    uint16_t node_id = 0;
    bool has_node = false;      // exactly one node is selected
    uint32_t active_row = 0;    // the row whose slider is dragged (any row of any node)
    bool dragging = false;
    float scroll = 0;           // UI units; back to 0 when another node is shown

    // Follows the selection; once per frame before the panels' input.
    void update(CanvasState& gui);
    // The panel's drawing and input for a leaf whose active tab is Parameters.
    void draw(CanvasState& gui, const panel_wm::ContentRect& content) const;
    void input(CanvasState& gui, const panel_wm::ContentRect& content);

    // Helpers of `draw`, drawing on the same layer as the rest of the tab.
    static void drawRowSeparator(float column_x, float row_top);
    // flags bit 0: the slider is being dragged; fraction clamped to 0..1 here.
    static void drawSlider(const RowRect& row, uint8_t flags, float y, float fraction);
    static void drawModButtonState(bool on, float x, float y);
    static void drawSignalText(const RowRect& row, uint8_t kind, float y);

    // The label a row of the shown node shows for descriptor `index`.
    static std::string_view rowLabel(const CanvasState& gui, const GUINode& node, size_t index,
                                     std::array<char, 48>& buffer);

private:
    // The shown node's canvas record when it and its engine node are live.
    GUINode* shownNode(CanvasState& gui) const;
    // The wheel over the panel and a drag of the scrollbar's thumb move `scroll`.
    void scrollInput(CanvasState& gui, const panel_wm::ContentRect& content, const ParamsLayout& layout,
                     bool in_panel);
};

}  // namespace inspector
}  // namespace gui

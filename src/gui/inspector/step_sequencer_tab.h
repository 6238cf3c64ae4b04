#pragma once
// The Step Seq tab of the inspector: edits one pattern of the step-sequence store as
// rows of cells (one row per channel, one cell per step) painted with the mouse, with
// per-row length handles, mute and solo, and a toolbar for the pattern's channels,
// groups, step length, the selected row's note and its randomisation amounts. It
// follows the first selected Step Sequencer node and marks the step it plays.
//
// Edits write the shared store in place, byte by byte with relaxed stores, while Step
// Sequencer nodes read it; a new pattern is published whole. No edit is an undo step
// (undo does nothing while the tab is focused) but each marks the project changed.
// Main thread only.
#include <cstdint>
#include <optional>
#include <string_view>

#include "gui/docking/panel_wm.h"
#include "gui/widgets/scroll_view.h"

namespace graph::step_sequences {
struct Sequence;
}

namespace gui {

struct CanvasState;

namespace inspector {

inline constexpr std::string_view no_sequence_text = "No Sequence";
inline constexpr std::string_view create_sequence_text = "Create or select a sequence";

enum class PaintMode : uint8_t { none = 0, velocity = 1, paint = 2 };

// The tab's geometry for a content rectangle and the edited pattern's view.
struct StepGridLayout {
    float x = 0, y = 0, w = 0, h = 0;
    float grid_left = 0, grid_top = 0, grid_w = 0, grid_h = 0;
    float first_step = 0, step_px = 0;  // steps per pixel
    float first_row = 0, row_h = 0;
    uint8_t group = 4;
    float stepX(float step) const { return grid_left + (step - first_step) * step_px; }
    float rowTop(float row) const { return grid_top + (row - first_row) * row_h; }
    // A cell's width: the step's width less the gap after it.
    float cellWidth(uint32_t step) const;
};

// A row's label box and where its parts go, in UI units. The box holds text of size 10:
// when each half of it holds a line of that text, the mute and solo switches stand
// over the note name; on a lower row they stand beside it (name, M, S).
struct RowLabel {
    struct Box {
        float x = 0, y = 0, w = 0, h = 0;
        bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    };
    bool stacked = true;
    Box box, mute, solo, name;
};
RowLabel rowLabel(float x, float row_top, float row_h);
// The least row height: the box holds one line of its text. A lower panel shows fewer
// rows and scrolls.
float minRowHeight();

struct StepSequencerTab {
    static constexpr float steps = 64;

    std::optional<uint8_t> seq;       // the edited slot
    std::optional<uint8_t> view_seq;  // the slot the view was last fitted to
    std::optional<uint16_t> last_node;
    std::optional<uint8_t> selected_channel;
    scroll_view::ScrollView scroll_x{0, 1};
    scroll_view::ScrollView scroll_y{0, 1};
    PaintMode paint_mode = PaintMode::none;
    bool paint_on = false;
    uint8_t vel_start = 0;
    float press_y = 0;
    uint64_t drag_channel = 0, drag_step = 0;
    uint64_t paint_channel = 0, paint_step = 0;
    float paint_x = 0, paint_y = 0;  // the pointer where the paint drag was last seen
    bool dropdown_open = false;

    void update(CanvasState& gui);
    void handleInput(CanvasState& gui, const panel_wm::ContentRect& content);
    // Draws the tab and serves its toolbar buttons.
    void draw(CanvasState& gui, const panel_wm::ContentRect& content);

    // The edited pattern when its slot is active.
    graph::step_sequences::Sequence* editedSequence() const;
    StepGridLayout layoutFor(const panel_wm::ContentRect& content) const;
    // The step the transport is on: the followed node's, else from the beat position.
    uint32_t currentStep(const CanvasState& gui) const;
    // A cell under the pointer: channel and step, valid below the channel's length.
    struct Cell {
        uint32_t channel = 0, step = 0;
    };
    std::optional<Cell> cellAt(const StepGridLayout& layout, float px, float py) const;

private:
    void followNode(CanvasState& gui, uint16_t id);
    void fitView();
    bool lengthHandles(CanvasState& gui, graph::step_sequences::Sequence& pattern, const StepGridLayout& layout);
    void drawToolbar(CanvasState& gui, const StepGridLayout& layout);
    void drawGrid(CanvasState& gui, const graph::step_sequences::Sequence& pattern, const StepGridLayout& layout);
};

// The step a Step Sequencer counts at beat `position` with beats per step `step_beats`
// and swing `swing` (0 to 0.5); never below 0.
uint32_t stepAtBeat(double position, double step_beats, double swing);

}  // namespace inspector
}  // namespace gui

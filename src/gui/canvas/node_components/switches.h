#pragma once
// The discrete controls: step_sequencer_switch, button (a momentary press with a short
// pressed look), toggle, segment_selector, drum_pad_grid and matrix_cell.
#include <optional>
#include <string_view>

#include "graph/registry/widget_bindings.h"
#include "gui/nodes/gui_node.h"

namespace gui {
struct CanvasState;
}

namespace gui::canvas::node_components::switches {

// Segment layout: n options in max(rows, 1) rows and ceil(n / rows) columns.
struct SegmentGrid {
    uint32_t rows = 1, columns = 0;
};
SegmentGrid segmentGrid(size_t options, uint8_t rows);

// Drum pads: column k, row j (top to bottom) hold pad k - 4 j + 12.
int32_t padAt(int32_t column, int32_t row);
// "C2" for note 36; none outside 0..127.
std::optional<std::string_view> noteName(int32_t note, char* out, size_t capacity);

// What the drum pad grid reads in the drum rack's data.
using DrumPadsBinding = graph::DrumPadsBinding;

void registerKinds();

}  // namespace gui::canvas::node_components::switches

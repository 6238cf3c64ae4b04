#pragma once
// The two modal preset boxes, drawn and operated in the draw pass (UI units, centred
// in the window, over a dimmed window): "Save Preset" (a name field, Save, Cancel) and
// "Load Preset" (up to 8 of the listed presets at a time; the wheel, Up, Down and a
// click choose one; Enter or Load loads it; "No presets saved yet" when there are
// none). Escape closes either. While one is open the rest of the interface takes no
// input (GUI::modalGates). Main thread.
#include <cstdint>

namespace gui {
struct PanelsState;
}

namespace gui::preset_dialogs {

inline constexpr uint32_t layer_dim = 27, layer_box = 28;
inline constexpr float box_w = 380, save_box_h = 130, load_box_h = 300;
inline constexpr float row_height = 26, list_width = 356;
inline constexpr uint32_t visible_rows = 8;

// The open box, by GUI::preset_dialog; nothing when none is open.
void draw(PanelsState& gui);

}  // namespace gui::preset_dialogs

#pragma once
// A node's preset button and the menu it opens: "Save Preset", "Randomise", a
// separator, then the presets of the node's type (or a disabled "No presets"). The
// menu's rows act on the node it was opened for, while that node lives. Main thread.
#include <array>
#include <cstdint>
#include <string_view>

namespace gui {
struct PatchModel;
struct GUINode;
}  // namespace gui

namespace gui::node_actions {

inline constexpr std::string_view save_preset_text = "Save Preset";
inline constexpr std::string_view randomise_text = "Randomise";
inline constexpr std::string_view no_presets_text = "No presets";
inline constexpr std::string_view randomised_text = "Randomised parameters";
inline constexpr uint32_t header_rows = 3;  // Save Preset, Randomise, the separator

// The button: a 10.5-unit square in the title band over the node's top-right corner,
// its left edge 5 units inside the body's right edge and its top 15.5 units above the
// body (world units; edges belong to it).
bool presetButtonContains(const GUINode& record, std::array<float, 2> world);

// On a frame with an untaken left press: the first shown node with a title band whose
// button holds the world mouse takes the press and opens its preset menu at the mouse.
void handlePresetButtonClick(PatchModel& gui);
// Opens the preset menu of the node at (x, y) in UI units, listing its type's presets.
void openPresetMenu(PatchModel& gui, uint16_t node_id, float x, float y);
// A chosen row of the preset menu: 0 opens the Save Preset box, 1 randomises, 3 + i
// loads preset i.
void presetMenuChosen(PatchModel& gui, uint32_t row);

// "Randomise": new values for the node's float and integer parameters, one undo step
// holding each changed value. A type without a randomiser keeps its values and the
// status line says so. False when nothing changed.
bool randomise(PatchModel& gui, uint16_t node_id);

}  // namespace gui::node_actions

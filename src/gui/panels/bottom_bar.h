#pragma once
// The bottom bar and the panel-drag overlays drawn by the GUI root: the bar's fill,
// the eight layout-slot buttons, and while a tab is dragged or the "+" popup is open,
// the window-edge docking highlight, the popup and the dragged tab's label. Their
// input belongs to the panel manager (PanelWM::handleInput). Main thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace gui {
struct GUI;
struct PanelsState;
}

namespace gui::bottom_bar {

inline constexpr float bar_height = 35;

// The fill, when the Bottom Bar leaf is in the layout.
void drawBar(PanelsState& gui);
// The eight layout buttons in the Bottom Bar leaf; the current slot is lit.
void drawLayoutButtons(PanelsState& gui);
// Docking highlight at a window edge, the "+" popup and the dragged tab.
void drawPanelDragOverlays(PanelsState& gui);

// The project as the bar names it: "Untitled" without a path, else the file name
// without its extension (a name whose only "." leads it stays whole).
std::string_view projectName(std::string_view project_path);

// One subpatch as the breadcrumbs need it: its parent (0 the top level) and its name.
// Read from GUI::subpatches unless a lookup is installed (tests).
struct SubpatchCrumb {
    uint16_t parent = 0;
    std::string_view name;
};
using SubpatchLookup = std::optional<SubpatchCrumb> (*)(const GUI& gui, uint16_t subpatch_id);
inline SubpatchLookup subpatch_lookup = nullptr;

inline constexpr size_t max_breadcrumbs = 16;
inline constexpr std::string_view breadcrumb_separator = "  >  ";
struct BreadcrumbChain {
    std::array<uint16_t, max_breadcrumbs> ids{};
    size_t count = 0;
};
// The subpatches from the outermost to `container` (the innermost 16 at most); empty
// at the top level.
BreadcrumbChain breadcrumbChain(const PanelsState& gui, uint16_t container);
// The project name and the breadcrumbs at the bar's left; a click on the name or on a
// breadcrumb other than the last shows that view.
void drawProjectNameAndBreadcrumbs(PanelsState& gui);

}  // namespace gui::bottom_bar

#pragma once
// The one pop-up menu of the program. Code that wants a menu opens it at the mouse
// with up to 3 fixed header rows and an optional list of up to 128 rows below them,
// of which 8 show at a time and the wheel scrolls the rest. While open the menu owns
// the mouse and the Escape key: the GUI update serves it before panels, canvas and
// tabs and skips the rest of the frame's input. The chosen row comes back as one
// index from update(): header row i is i (separators keep their place), list row j
// is header count + j. Opening a new menu replaces the open one. Main thread only.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace gui {
struct FrameInput;
}

namespace gui::context_menu {

struct MenuItem {
    std::string_view label;  // referenced, not copied: must outlive the open menu
    uint8_t enabled = 1;     // a disabled row is drawn in mg and cannot be chosen
    uint8_t separator = 0;   // a thin line (header rows only); label and enabled ignored
};

inline constexpr size_t max_header_rows = 3;
inline constexpr size_t max_list_rows = 128;
inline constexpr size_t visible_list_rows = 8;
inline constexpr uint32_t menu_layer = 25;

struct MenuState {
    bool open = false;
    float x = 0, y = 0, width = 0, height = 0;  // UI units
    MenuItem header[max_header_rows]{};
    uint8_t header_count = 0;
    uint8_t list_count = 0;
    uint32_t scroll = 0;                         // first visible list row
    float hover_x = 0, hover_y = 0;              // the mouse recorded by update for draw
};
extern MenuState g_menu;
extern MenuItem g_scroll_items[max_list_rows];

// Opens the menu with its top-left corner at (x, y) in UI units, moved inside the
// window. Rows past 3 header rows or 128 list rows are left out with a warning.
void showScrollable(std::span<const MenuItem> header, std::span<const MenuItem> list, float x, float y);
// The frame's input of the open menu; the chosen row, if any. A closed menu does
// nothing. Escape closes it (the key is taken); any left press closes it (taken);
// a right or middle press outside closes it without being taken.
std::optional<uint32_t> update(FrameInput& gui);
// Queues the open menu at layer 25; nothing when closed.
void draw();

bool isOpen();
void close();

}  // namespace gui::context_menu

/*
 * Draws three independent pieces over the panels: the help box with its scrolling text, the fading
 * status message and the label of a dragged sample. Nothing is kept here between frames: the
 * scroll offset, pointer and press come from PanelsState, the message and its time from
 * graph::message_log. The help box handles its Close button while it draws, clearing the flags in
 * PanelsState. It does not test help_open itself, so the caller has to do that before calling it.
 */
#include "gui/panels/overlays.h"

#include <algorithm>
#include <cmath>

#include "cairnlib/primitives.h"
#include "graph/services/message_log.h"
#include "gui/panels/panels_state.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::overlays {

namespace {

// The dimming fill has its own layer one below the box, so it covers the panels without darkening
// the help text.
constexpr uint32_t layer_help_dim = 13, layer_help = 14;
constexpr uint32_t layer_status = 11;
constexpr uint32_t layer_sample_label = 12;
constexpr float help_w = 500, help_h = 480;
constexpr float help_area_h = 384, help_line_h = 20;
// 130 lines of 20 give 2600. PanelsState::help_scroll_max is this less the visible height, 2600 -
// 384 = 2216, but is written there as a plain number, so a change to the line count, line height
// or area height has to be carried over by hand.
constexpr float help_content_h = help_line_h * float(help_line_count);

}  // namespace

// The empty lines keep the layout: a line's place is its index.
const std::array<std::string_view, help_line_count> help_lines = {
    "## Navigation",
    "",
    "Zoom - mouse wheel",
    "Pan - middle mouse button + drag or arrow keys",
    "",
    "Click a node to select it",
    "Click and drag on empty space to box-select",
    "Shift + click to add nodes to the selection",
    "",
    "Spacebar - play / pause / stop",
    "  Play - runs the patch",
    "  Pause - stops the global clock",
    "  Stop - mutes the output",
    "",
    "## Sidebar",
    "",
    "Nodes - all nodes, sorted into folders by tag",
    "Samples - files in data/samples (WAV and SoundFont)",
    "Subpatches - saved subpatches from all your projects",
    "Patches - saved patches",
    "",
    "## Nodes",
    "",
    "Add a node:",
    "  - from the sidebar",
    "  - double click on empty canvas",
    "  - double click on a cable to insert it there",
    "",
    "Delete - Delete or Backspace",
    "",
    "Inputs are on the left, outputs are on the right.",
    "",
    "Drag from one port to another to connect them",
    "Shift + click a port to make several connections",
    "Right click a port to disconnect it",
    "",
    "Drag a node onto a cable to insert it",
    "Ctrl + drag to pull a node out and move it",
    "Alt + drag to duplicate",
    "",
    "Hold Shift while turning a knob for fine control",
    "Ctrl + click a control to add a modulation port",
    "(not every control supports this yet)",
    "",
    "## Signal Types",
    "",
    "Port colours show what kind of signal they carry.",
    "",
    "Audio - stereo by default",
    "Control - mono modulation signals (LFOs, envelopes)",
    "Gate - on/off signals, used for triggers and lengths",
    "Integer - whole numbers, often used for pitch",
    "Notes - a stream of note events, like MIDI",
    "",
    "Two special types:",
    "",
    "Generic - accepts several types. Hover the port to",
    "see which. A node works with one type at a time.",
    "",
    "List - packs several signals of the same type",
    "into one cable.",
    "",
    "## Global Context",
    "",
    "The transport (top right) sets a global clock,",
    "root pitch and clock reset. Nodes use these when",
    "their matching input isn't connected.",
    "Not every node supports this yet (Synced Delay does).",
    "",
    "## Portals",
    "",
    "Portals send a signal across the patch without",
    "a long cable. Add a Portal In, name it (e.g. 'clock')",
    "and connect a signal to it. Every Portal Out with",
    "that name outputs the same signal.",
    "",
    "## Scope",
    "",
    "Click any cable to show it in the Scope tab.",
    "The spectrograph and spectrogram work the same way.",
    "",
    "## Piano Roll / Step Sequencer",
    "",
    "Create clips in the Piano Roll tab, then add a",
    "Piano Roll node to play them as a note stream.",
    "The Step Sequencer works the same way.",
    "",
    "## Markov Chains",
    "",
    "Markov chains generate patterns by moving between",
    "states on each clock tick.",
    "",
    "Double click - add a state",
    "Shift + click - add an edge",
    "Shift + scroll on an edge - change its probability",
    "Right click - delete a state or edge",
    "Click a state, then use the grid on the right to",
    "choose the note(s) it plays.",
    "",
    "Once a Markov Chain node exists, a dot moves",
    "around the grid to show the current state.",
    "",
    "Temporal mode on - each grid unit along an edge",
    "takes one clock tick.",
    "Temporal mode off - edge length is ignored; the",
    "dot moves to a new state on every tick.",
    "",
    "## Subpatches",
    "",
    "Subpatches let you build your own nodes.",
    "",
    "Ctrl + G - turn the selected nodes into a subpatch",
    "Double click a subpatch - enter it",
    "Escape - leave it",
    "",
    "Use Subpatch Input / Output nodes to add ports.",
    "Right click any control inside and choose",
    "'Expose on Subpatch Face' to show it on the outside.",
    "Shift + drag moves controls on the face.",
    "",
    "## Mixer",
    "",
    "Mixer Channel - adds a channel to the mixer",
    "Mixer Tap - reads a mixer bus as audio",
    "Mixer Return - sends a tapped bus back into the mix",
    "",
    "## Timeline",
    "",
    "Work in progress - no help yet.",
    "",
};

// Lays the box out from its top left corner (x, y), so the numbers added below are offsets inside
// 500 x 480. The text shows between the rules at y + 38 and y + 434; the button sits under the
// second one.
void drawHelpOverlay(PanelsState& gui) {
    const float W = float(gui.panel_rect.w), H = float(gui.panel_rect.h);
    fillRectFixed(cairnlib::Color{0, 0, 0, 80}, layer_help_dim, 0, 0, W, H);
    const float x = (W - help_w) / 2, y = (H - help_h) / 2;
    fillRoundedRectFixed(theme::bg, layer_help, x, y, help_w, help_h, 6);
    roundedRectOutlineFixed(theme::mg, layer_help, x, y, help_w, help_h, 6, 1);
    cairnlib::drawTextFixed("Help", theme::fg, layer_help, x + 20, y + 14, 14);
    cairnlib::drawLineFixed(theme::mg, layer_help, x + 15, y + 38, x + 485, y + 38, 1);

    const float top = y + 44;
    for (size_t i = 0; i < help_line_count; ++i) {
        const float line_top = top + help_line_h * float(i) - gui.help_scroll;
        if (line_top < top) continue;
        if (line_top + help_line_h > top + help_area_h) break;
        std::string_view text = help_lines[i];
        if (text.empty()) continue;
        // The "## " mark only chooses the accent colour; it is cut off before drawing.
        const bool heading = text.size() >= 3 && text.starts_with("## ");
        if (heading) text.remove_prefix(3);
        cairnlib::drawTextFixed(text, heading ? theme::accent : theme::fg, layer_help, x + 20, line_top + 3, 12);
    }
    // The bar gets the full content height and the visible height, the same two values that bound
    // the scroll range, and stands beside the text over the whole area.
    ui::scrollbar(gui, gui.help_scroll, layer_help, help_content_h, help_area_h, x + 472, top, 10, help_area_h);
    cairnlib::drawLineFixed(theme::mg, layer_help, x + 15, y + 434, x + 485, y + 434, 1);

    const float bx = x + 390, by = y + 442;
    ui::buttonDraw("Close", theme::bg, layer_help, bx, by, 90, 28);
    // The press is taken so that nothing handled later acts on the same click. The drag flag is
    // cleared together with the open flag, otherwise a scroll drag could still be marked as
    // running when the box is next opened. The scroll offset is left as it is.
    if (gui.left_pressed && gui.mouse[0] >= bx && gui.mouse[0] <= bx + 90 && gui.mouse[1] >= by &&
        gui.mouse[1] <= by + 28) {
        gui.takePress(0);
        gui.help_open = 0;
        gui.help_dragging = 0;
    }
}

// Full opacity, then a linear fade over 1.5 s: at 2.75 s half the fade has passed, 0.5 * 255 =
// 127.5, which is cut to 127. An age below zero counts as fresh and gives 255.
std::optional<uint8_t> statusAlpha(double age) {
    const auto t = float(age);
    // Written as a negation so that a NaN age, which fails every comparison, also ends here and
    // never reaches the conversion to an integer.
    if (!(t < 3.5f)) return std::nullopt;
    if (t <= 2.0f) return uint8_t(255);
    // The clamp keeps the value within what uint8_t can hold, since converting an out-of-range
    // float is undefined.
    const float alpha = std::clamp((1.0f - (t - 2.0f) / 1.5f) * 255.0f, 0.0f, 255.0f);
    return uint8_t(alpha);
}

void drawStatusLine(PanelsState& gui) {
    const graph::message_log::StatusMessage& status = graph::message_log::statusMessage();
    if (status.length == 0) return;
    // The age is a difference of two readings, so the message's time has to come from the same
    // clock as guiClock().
    const auto alpha = statusAlpha(graph::message_log::guiClock() - status.time);
    if (!alpha) return;
    const float W = float(gui.panel_rect.w), H = float(gui.panel_rect.h);
    // Measured at the size it is drawn with, 10, because the right alignment depends on the width:
    // the text ends 12 from the window's edge however long it is.
    const TextExtent size = measureTextFixed(status.view(), 10);
    cairnlib::Color color = theme::fg;
    color.a = *alpha;
    // Centres the text in a band 35 high, then lifts it by 2: a text 11 high starts 12 - 2 = 10
    // below the band's top. The height is written out here, so a change to bottom_bar::bar_height
    // has to be repeated.
    cairnlib::drawTextFixed(status.view(), color, layer_status, W - size.width - 12, H - 35 + (35 - size.height) / 2 - 2,
                            10);
}

void drawSampleDragLabel(PanelsState& gui) {
    const std::string_view name = gui.sample_drag.nameView();
    // A drag without a name shows nothing, just as no drag does.
    if (!gui.sample_drag.active || name.empty()) return;
    // The offset puts the label to the right of and below the pointer, so the pointer does not
    // cover it.
    cairnlib::drawTextFixed(name, theme::fg, layer_sample_label, gui.mouse[0] + 14, gui.mouse[1] + 8, 14);
}

}  // namespace gui::overlays

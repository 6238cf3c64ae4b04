// One of each widget of the toolkit in the program's real window, renderer and input
// layer: knobs, sliders, a fader, a byte slider, an integer field, mute and solo, the
// "+" button, buttons, a toolbar, drop-down rows, an action menu, a scrolled list
// with its scrollbar, the beat ruler with a length handle, a zoom bar, a scroll
// view's scrollbar, a text field, the context menu (right click) and the open-file
// dialog ("Open..."). Every value that changes is printed on standard output, one
// line each, so a script driving the window can follow it.
#include <GLFW/glfw3.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "cairnlib/input.h"
#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "gui/widgets/context_menu.h"
#include "gui/gui.h"
#include "gui/widgets/native_dialog.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/scroll_view.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace {

namespace ui = gui::ui;
namespace menu = gui::context_menu;
namespace dialog = gui::native_dialog;
using cairnlib::input::g_input;

// The widgets' values, kept from frame to frame. drawWidgets edits them in place and copies the
// whole struct first, so that it can tell afterwards what changed.
struct Gallery {
    float knob = 0.5f, pan = 0;
    float gain = 4;
    float fader = 1;
    uint8_t velocity = 64;
    int32_t steps = 10;
    bool mute = false, solo = false;
    int plus_clicks = 0;
    bool recording = true;
    int dropdown_choice = 1;
    // Index into the action menu's rows: 1 starts the mark on "Open".
    std::optional<size_t> action_marked = size_t(1);
    float list_scroll = 0;
    float loop_length = 12;
    float zoom_start = 0.2f, zoom_end = 0.5f;
    gui::scroll_view::ScrollView strips;
    char text_storage[64] = {};
    // The buffer stays null until main points it at text_storage. A copy of the struct keeps the
    // pointer to the live storage, so comparing copies cannot show that the text changed.
    gui::text_edit::TextEdit text{.buffer = nullptr, .capacity = sizeof text_storage};
};

// Flushes after each line, because a piped stdout is otherwise held back in a block and a script
// would see the lines late.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Tests for a left press this frame, with all four edges counted as inside, and claims it with
// takePress(0) on a hit. Since presses are claimed, the order of calls matters where areas meet: y
// = 182 lies in both the first and the second drop-down row.
bool clickedIn(gui::GUI& g, float x, float y, float w, float h) {
    if (!g.left_pressed || g.mouse[0] < x || g.mouse[0] > x + w || g.mouse[1] < y || g.mouse[1] > y + h) return false;
    g.takePress(0);
    return true;
}

void label(std::string_view text, float x, float y) { cairnlib::drawTextFixed(text, gui::theme::mg, 2, x, y, 11); }

// The frame's widgets, drawn and handled in one pass, in the order the program's draw
// would call them.
void drawWidgets(gui::GUI& g, Gallery& s) {
    // Must come before the first widget call: the reports at the end compare against this copy.
    const Gallery before = s;
    cairnlib::drawTextFixed("Widget gallery", gui::theme::fg, 2, 20, 14, 16);

    label("knob", 62, 130);
    ui::knob(g, s.knob, false, 0, 80, 100);
    label("pan", 150, 130);
    ui::knob(g, s.pan, true, -1, 160, 100);
    ui::slider(g, "Gain", s.gain, 10, 240, 90, 160);
    ui::vsliderBar(g, s.fader, 1, 430, 60, 24, 100);
    ui::sliderU8(g, s.velocity, 480, 90);
    ui::dragInt(g, s.steps, 0, 99, 560, 91, 60);
    // The selector only reports which half was clicked; the state is flipped here.
    const ui::MuteSoloClick ms = ui::muteSoloSelector(g, s.mute, s.solo, 640, 78, 30, 44);
    if (ms.mute) s.mute = !s.mute;
    if (ms.solo) s.solo = !s.solo;
    if (ui::squareButton(g, 690, 87)) ++s.plus_clicks;

    ui::buttonDraw("Open...", gui::theme::bg, 5, 40, 170, 90, 26);
    if (clickedIn(g, 40, 170, 90, 26)) {
        // A request that is accepted gets its answer in a later frame, through dialog::collect in
        // main. A refusal is reported only when no dialog is open already.
        if (dialog::request(dialog::DialogKind::open_project, "Open Project")) {
            say("dialog: requested");
        } else if (!dialog::busy()) {
            say("dialog: unavailable");
        }
    }
    ui::toolbarButtonDraw("REC", s.recording, 5, 150, 170, 50, 26);
    if (clickedIn(g, 150, 170, 50, 26)) s.recording = !s.recording;
    // The separator returns the x at which the next button starts.
    const float next = ui::toolbarSep(5, 200, 170);
    ui::toolbarButtonDraw("Snap", false, 5, next, 170, 50, 26);

    const char* choices[] = {"Sine", "Saw", "Square"};
    for (int i = 0; i < 3; ++i) {
        ui::dropdownItem(choices[i], i == s.dropdown_choice, i == 0, 560, 160 + 22.0f * float(i), 140);
        if (clickedIn(g, 560, 160 + 22.0f * float(i), 140, 22)) s.dropdown_choice = i;
    }

    // The scrolled list: 30 rows, 6 visible, the wheel scrolls it.
    const float list_x = 320, list_y = 160, row = 20, visible = 6, rows = 30;
    cairnlib::drawRectangleOutlineFixed(gui::theme::mg, 2, list_x, list_y, 200, row * visible, 1);
    for (int i = 0; i < int(visible); ++i) {
        // Rows move in whole steps: a scroll of 50 px gives 50 / 20 = 2, so "Row 3" is on top. The
        // largest scroll, (30 - 6) * 20 = 480, gives 24, and the last visible row is then 24 + 5 +
        // 1 = 30.
        const int index = int(s.list_scroll / row) + i;
        cairnlib::drawTextFixed(fmt::format("Row {}", index + 1), gui::theme::fg, 2, list_x + 8,
                                list_y + row * float(i) + 3, 12);
    }
    // The 212 px take in the list's 200 and the scrollbar beside it, which ends at 210.
    if (g.scroll != 0 && g.mouse[0] >= list_x && g.mouse[0] <= list_x + 212 && g.mouse[1] >= list_y &&
        g.mouse[1] <= list_y + row * visible) {
        s.list_scroll = std::clamp(s.list_scroll + g.scroll * row, 0.0f, (rows - visible) * row);
        // The wheel movement is used up, so no later widget in this frame scrolls by it too.
        g.scroll = 0;
    }
    ui::scrollbar(g, s.list_scroll, 5, rows * row, visible * row, list_x + 204, list_y, 6, row * visible);

    // 600 px at 20 px per beat show 30 beats.
    const ui::BeatView beats{.x = 40, .width = 600, .first_beat = 0, .px_per_beat = 20};
    ui::beatRuler(beats, 40, 330, 600, 24, 4, 8);
    // Gives a length only when there is a new one to store. Input runs before the draw call below,
    // so the handle is drawn at this frame's length; both calls need the same address and
    // geometry.
    if (const auto length = ui::dragHandleInput(g, &s.loop_length, beats, s.loop_length, 360, 20)) {
        s.loop_length = *length;
    }
    ui::dragHandleDraw(g, &s.loop_length, beats, s.loop_length, 360, 20);
    label("zoom bar", 40, 392);
    ui::zoomBar(g, s.zoom_start, s.zoom_end, 5, 40, 406, 600, 12);
    label("scroll view (40 strips)", 40, 428);
    // 40 strips of 84 px make 3360 px of content in a 600 px view, so about seven strips fit at
    // once.
    const gui::scroll_view::AxisOpts strips{.content = 40, .view_pos = 40, .view_size = 600, .unit_px = 84,
                                            .bar_cross = 444, .bar_thickness = 10,
                                            .bar = uint8_t(gui::scroll_view::Bar::scrollbar)};
    s.strips.updateAxis(g, strips, 5);

    const auto field = ui::textInputOpts(g, s.text, 5, {.placeholder = "Type here...", .search_icon = true}, 40, 470,
                                         300, 30);
    if (field.changed) say(fmt::format("text: {}", s.text.text()));
    if (field.submitted) say(fmt::format("submitted: {}", s.text.text()));

    // Last: an open action menu takes every press the widgets above left.
    const std::string_view actions[] = {"New", "Open", "Save"};
    label("action menu", 40, 226);
    // Reported on each hit rather than by comparison, so choosing the marked row again still
    // prints a line.
    if (const auto hit = ui::actionMenu(g, actions, s.action_marked, 5, 40, 240, 140, 22)) {
        s.action_marked = hit;
        say(fmt::format("action menu: {}", actions[*hit]));
    }

    // Exact float comparison is enough, as an untouched value equals its copy. The printed figures
    // are rounded, so a slow drag may print the same number several times.
    if (s.knob != before.knob) say(fmt::format("knob: {:.3f}", s.knob));
    if (s.pan != before.pan) say(fmt::format("pan: {:.3f}", s.pan));
    if (s.gain != before.gain) say(fmt::format("slider: {:.0f}", s.gain));
    if (s.fader != before.fader) say(fmt::format("fader: {:.3f}", s.fader));
    if (s.velocity != before.velocity) say(fmt::format("byte slider: {}", s.velocity));
    if (s.steps != before.steps) say(fmt::format("drag int: {}", s.steps));
    if (s.mute != before.mute || s.solo != before.solo) say(fmt::format("mute: {} solo: {}", s.mute, s.solo));
    if (s.plus_clicks != before.plus_clicks) say(fmt::format("plus: {}", s.plus_clicks));
    if (s.dropdown_choice != before.dropdown_choice) say(fmt::format("dropdown: {}", choices[s.dropdown_choice]));
    if (s.loop_length != before.loop_length) say(fmt::format("length: {:.0f}", s.loop_length));
    if (s.zoom_start != before.zoom_start || s.zoom_end != before.zoom_end) {
        say(fmt::format("zoom: {:.3f} {:.3f}", s.zoom_start, s.zoom_end));
    }
    if (s.strips.start != before.strips.start) say(fmt::format("strips: {:.3f}", s.strips.start));
}

// Holds the loop to at most about 60 frames a second. A frame that took 10 ms sleeps for the
// remaining 6.7 ms; one that ran over does not sleep. The remainder never exceeds 1/60 s, so it
// fits in the nanoseconds field with zero seconds.
void sleepRestOfFrame(double frame_start) {
    const double remaining = frame_start + 1.0 / 60 - glfwGetTime();
    if (remaining <= 0) return;
    timespec request{0, long(remaining * 1e9)};
    nanosleep(&request, nullptr);
}

}  // namespace

int main() {
    cairnlib::renderer::WindowOptions options;
    options.width = 760;
    options.height = 560;
    auto window = cairnlib::renderer::startGraphics(options);
    if (!window) {
        // The detail is copied into a std::string so that %s gets null-terminated text.
        std::fprintf(stderr, "widget_gallery: %s\n", std::string(cairnlib::renderer::startupFailureDetail()).c_str());
        return 1;
    }
    glfwSetWindowTitle(*window, "Widget gallery");
    gui::GUI* g = gui::createGUI(nullptr, gui::settings::Settings{});
    if (!g) return 1;
    Gallery s;
    // Set once s is in its final place; moving or copying s later would leave the pointer on the
    // old storage.
    s.text.buffer = s.text_storage;
    std::vector<std::string> preset_names;
    // The names are complete before any row is made from them, since a growing vector may move its
    // strings.
    for (int i = 1; i <= 12; ++i) preset_names.push_back(fmt::format("Preset {}", i));
    std::vector<menu::MenuItem> preset_rows;
    for (const auto& name : preset_names) preset_rows.push_back({name});
    const menu::MenuItem header[] = {{"Save Preset"}, {"Randomise"}, {.separator = 1}};

    // Tells a script that setup is over and the loop is about to start.
    say(fmt::format("ready: dialogs {}", dialog::isAvailable() ? "available" : "unavailable"));
    while (!glfwWindowShouldClose(*window)) {
        const double frame_start = glfwGetTime();
        cairnlib::input::frameSnapshot(*window);
        cairnlib::renderer::beginFrame(gui::theme::bg);
        // Back to the arrow each frame; the shape that stands after the widgets have run is
        // applied at the end of the frame.
        g_input.cursor_shape = cairnlib::input::cursor_arrow;
        g->takeSnapshot();
        if (g_input.close_requested) break;  // the close request comes among the input events

        if (const auto answer = dialog::collect()) {
            say(answer->valid ? fmt::format("dialog: {}", answer->path) : std::string("dialog: no answer"));
        }
        // While a dialog is open, the left press is taken before the menu and the widgets can see
        // it.
        if (dialog::busy()) g->takePress(0);
        // Remembered before update, which may close the menu; a choice is thus printed ahead of
        // "menu: closed".
        const bool menu_was_open = menu::isOpen();
        if (const auto row = menu::update(*g)) say(fmt::format("menu: chose {}", *row));
        if (menu_was_open && !menu::isOpen()) say("menu: closed");
        // Asked again after update, so a menu that has just closed can be opened anew in the same
        // frame.
        if (!menu::isOpen() && g->right_pressed) {
            g->takePress(1);
            menu::showScrollable(header, preset_rows, g->mouse[0], g->mouse[1]);
            say("menu: open");
        }

        // The menu has had its turn at the input above, yet is drawn after the widgets so that it
        // covers them; the dialog's veil goes over both.
        drawWidgets(*g, s);
        menu::draw();
        dialog::drawVeil();
        cairnlib::renderer::endFrame(*window);
        cairnlib::input::applyCursorShape(*window);
        sleepRestOfFrame(frame_start);
    }
    say(fmt::format("final: knob {:.3f} text {}", s.knob, s.text.text()));
    // Taken down in reverse order: the dialog, then the GUI, and the renderer last.
    dialog::abandon();
    gui::destroyGUI(g);
    cairnlib::renderer::cleanup();
    return 0;
}

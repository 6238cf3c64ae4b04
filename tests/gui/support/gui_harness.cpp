/*
 * Runs the GUI root frame by frame without a window. Each frame advances the fake clocks, turns
 * the difference between the scripted devices and the last input snapshot into queued events,
 * takes a new snapshot, then updates and optionally draws into the recorder. Input state, view
 * state and the clocks are globals, so the constructor sets them up afresh and one harness should
 * be alive at a time. A separate checker walks the panel tree and describes broken links in words.
 */
#include "gui/support/gui_harness.h"

#include <fmt/core.h>

#include <cmath>

#include "cairnlib/glyph_atlas.h"
#include "cairnlib/renderer.h"
#include "gui/docking/panel_wm.h"

namespace test_support {

namespace {
using cairnlib::renderer::DrawKind;
using cairnlib::renderer::g_view;
}  // namespace

// The clock lambdas installed in the constructor capture nothing, so the times they read have to
// be static.
double GuiHarness::timer_now = 0;
int64_t GuiHarness::wall_now = 0;

// The counter rises after the loop, so commands of the first flush since clear() carry index 0,
// and a flush with an empty list still counts.
void FrameRecorder::flushed(std::span<const cairnlib::renderer::DrawCommand> list) {
    for (const auto& c : list) {
        RecordedCommand r{c, {}, flushes};
        if (c.kind == DrawKind::text) r.text.assign(c.text.bytes, c.text.length);
        commands.push_back(r);
    }
    ++flushes;
}

void FrameRecorder::scissor(bool enabled, int32_t x, int32_t y, int32_t w, int32_t h) {
    scissors.push_back({enabled, x, y, w, h});
}

// Textures and uploads are kept, so they add up over the harness's life while commands and
// scissors cover one frame.
void FrameRecorder::clear() {
    commands.clear();
    scissors.clear();
    flushes = 0;
}

// The pointers lead into commands, so they are good only until the next flush or clear(), which
// means until the next frame.
std::vector<const RecordedCommand*> FrameRecorder::texts(std::string_view text) const {
    std::vector<const RecordedCommand*> found;
    for (const auto& c : commands) {
        if (c.command.kind == DrawKind::text && c.text == text) found.push_back(&c);
    }
    return found;
}

std::vector<const RecordedCommand*> FrameRecorder::ofKind(DrawKind kind) const {
    std::vector<const RecordedCommand*> found;
    for (const auto& c : commands) {
        if (c.command.kind == kind) found.push_back(&c);
    }
    return found;
}

// The view's size and scale and the fonts are in place before the root's init, so set-up that
// measures or lays out finds them ready.
GuiHarness::GuiHarness(int32_t width, int32_t height, float ui_scale, float content_scale) {
    cairnlib::input::g_input = cairnlib::input::InputState{};
    g_view = cairnlib::renderer::ViewState{};
    g_view.viewport_width = width;
    g_view.viewport_height = height;
    g_view.content_scale = content_scale;
    // The target is in framebuffer pixels: a width of 1600 at content scale 1.5 gives 2400.
    g_view.target_width = int32_t(float(width) * content_scale);
    g_view.target_height = int32_t(float(height) * content_scale);
    (void)cairnlib::renderer::initFonts();  // titles are measured; without fonts they measure 0
    // Restarting both clocks here gives each test the same times, whatever ran before it in the
    // process.
    timer_now = 100;
    wall_now = 1'700'000'000'000'000'000;
    gui::panel_wm::resetContentViews();
    root = std::make_unique<gui::GUI>();
    gui::settings::Settings settings;
    settings.ui_scale = ui_scale;
    root->init(nullptr, settings);
    // Installed after init, so it replaces whatever clock init leaves in place.
    root->clock = gui::Clock{[] { return timer_now; }, [] { return wall_now; }};
    cairnlib::renderer::setFlushRecorder(&recorder);
}

GuiHarness::~GuiHarness() {
    // Detached first, because the recorder is a member about to be destroyed and the renderer
    // holds a plain pointer to it.
    cairnlib::renderer::setFlushRecorder(nullptr);
    root->deinit();
    gui::panel_wm::resetContentViews();
    cairnlib::renderer::g_view = cairnlib::renderer::ViewState{};
    cairnlib::input::g_input = cairnlib::input::InputState{};
}

namespace {

// The scripted devices as one polled state: the pointer is where the script put it, and
// the keys and buttons that changed since the snapshot are queued as the window system
// would, modifiers first, then the other keys, then the buttons, each stamped with the
// fake wall clock, so a frame sees every change the script made for it; the wheel turns
// last. While a test's own events wait in the queue it is in charge and nothing else is
// added.
void pollDevices(GuiHarness& h) {
    namespace input = cairnlib::input;
    using input::EventKind;
    // Time moves before events are queued, so they carry this frame's time. At 1/60 s the wall
    // clock gains 16666667 ns, rounded from 16666666.67.
    GuiHarness::timer_now += h.frame_seconds;
    GuiHarness::wall_now += std::llround(h.frame_seconds * 1e9);
    input::InputState& in = input::g_input;
    if (input::queuedEventCount() == 0) {
        const int64_t t = GuiHarness::wall_now;
        in.cursor_x = h.cursor_x;
        in.cursor_y = h.cursor_y;
        const auto queueKey = [&](int k) {
            const uint8_t down = h.keys.count(k) > 0 ? 1 : 0;
            // Compared with the last snapshot, so a key held over several frames queues one press
            // and no repeats.
            if (down != in.keys[size_t(k)])
                input::queueEvent({.kind = EventKind::key, .down = down, .code = uint32_t(k), .time_ns = t});
        };
        for (int k = input::first_modifier_key; k <= input::last_modifier_key; ++k) queueKey(k);
        for (int k = input::first_key_code; k <= input::last_key_code; ++k)
            if (!input::isModifierKey(k)) queueKey(k);
        for (int b = 0; b < int(input::button_count); ++b) {
            const uint8_t down = h.buttons.count(b) > 0 ? 1 : 0;
            if (down != in.buttons[size_t(b)])
                input::queueEvent({.kind = EventKind::button, .down = down, .code = uint32_t(b), .time_ns = t});
        }
    }
    // The wheel turns where the pointer now is.
    if (h.wheel != 0) input::scrollCallback(nullptr, 0, h.wheel);
    // The wheel is spent in one frame, unlike keys and buttons, which stay down until the script
    // removes them.
    h.wheel = 0;
    input::takeSnapshot();
}

}  // namespace

void GuiHarness::poll() {
    pollDevices(*this);
    recorder.clear();
    cairnlib::renderer::beginFrameCommands();
    root->takeSnapshot();
}

void GuiHarness::flush() { cairnlib::renderer::flushCommands(); }

// Recording restarts each frame, so a test sees the latest frame only. Without draw there is no
// final flush, and the recorder holds at most what update() flushed itself.
void GuiHarness::frame(bool draw) {
    pollDevices(*this);
    recorder.clear();
    cairnlib::renderer::beginFrameCommands();
    root->update();
    if (draw) {
        root->draw();
        cairnlib::renderer::flushCommands();
    }
}

void GuiHarness::click(double x, double y, int button) {
    moveTo(x, y);
    buttons.insert(button);
    frame();
    buttons.erase(button);
    frame();
}

// One frame hovers at the start before the press. With the default 4 steps, a drag from x 0 to 100
// visits 25, 50, 75 and 100 and takes 7 frames: hover, press, four moves, release.
void GuiHarness::drag(double x0, double y0, double x1, double y1, int steps) {
    moveTo(x0, y0);
    frame();
    buttons.insert(0);
    frame();
    for (int i = 1; i <= steps; ++i) {
        moveTo(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
        frame();
    }
    buttons.erase(0);
    frame();
}

void GuiHarness::queue(const cairnlib::input::InputEvent& event) {
    using cairnlib::input::EventKind;
    cairnlib::input::InputEvent stamped = event;
    if (stamped.time_ns == 0) stamped.time_ns = wall_now;
    cairnlib::input::queueEvent(stamped);
    if (event.kind == EventKind::cursor) {
        cursor_x = event.x;
        cursor_y = event.y;
    } else if (event.kind == EventKind::button || event.kind == EventKind::key) {
        // A press and release queued between the same two frames leave the set as it was, yet both
        // events reach the next snapshot; the sets alone cannot express such a tap.
        std::set<int>& held = event.kind == EventKind::button ? buttons : keys;
        if (event.down) held.insert(int(event.code));
        else held.erase(int(event.code));
    }
}

// The order of the list does not matter, since polling queues modifiers first. Keys the test
// already held are released too if they are listed.
void GuiHarness::chord(std::initializer_list<int> held) {
    for (int k : held) keys.insert(k);
    frame();
    for (int k : held) keys.erase(k);
    frame();
}

// Returns an empty string for a sound tree. Problems are collected rather than stopping at the
// first, except for a bad root, which leaves nothing to walk.
std::string treeProblems(const gui::panel_wm::PanelWM& wm) {
    using namespace gui::panel_wm;
    std::string problems;
    std::array<int, pool_size> seen{};
    if (wm.root >= pool_size || !wm.nodes[wm.root].used) return "root is not a used node";
    if (wm.nodes[wm.root].parent != no_node) problems += "root has a parent; ";
    std::vector<uint8_t> stack{wm.root};
    while (!stack.empty()) {
        const uint8_t n = stack.back();
        stack.pop_back();
        if (n >= pool_size || !wm.nodes[n].used) {
            problems += fmt::format("reachable node {} is not used; ", n);
            continue;
        }
        // A node reached again is reported but not expanded, so the walk ends even when the links
        // form a cycle.
        if (++seen[n] > 1) {
            problems += fmt::format("node {} reached twice; ", n);
            continue;
        }
        const PanelNode& node = wm.nodes[n];
        if (node.is_split) {
            for (uint8_t child : {node.first, node.second}) {
                // The range is checked before the child is used as an index; whether it is in use
                // is checked when it comes off the stack.
                if (child >= pool_size) {
                    problems += fmt::format("split {} lacks a child; ", n);
                    continue;
                }
                if (wm.nodes[child].parent != n) problems += fmt::format("node {} names the wrong parent; ", child);
                stack.push_back(child);
            }
        } else {
            if (node.tab_count > max_tabs) problems += fmt::format("leaf {} has {} tabs; ", n, node.tab_count);
            // An empty leaf passes with any active tab. With 2 tabs, 0 and 1 are valid and 2 is
            // reported.
            if (node.tab_count > 0 && node.active_tab >= node.tab_count) {
                problems += fmt::format("leaf {} active tab out of range; ", n);
            }
        }
    }
    for (uint8_t n = 0; n < pool_size; ++n) {
        // Catches nodes still marked used after the tree has let go of them.
        if (wm.nodes[n].used && seen[n] == 0) problems += fmt::format("used node {} is unreachable; ", n);
    }
    if (wm.focused != no_node && !wm.isLiveLeaf(wm.focused)) problems += "focus is not on a used leaf; ";
    return problems;
}

}  // namespace test_support

#pragma once
// Drives the GUI root headless: a scripted mouse and keyboard feed the polled input
// the way the frame loop does, fake clocks stand in for the timers, and a recorder
// keeps every draw command and scissor call of a frame (flushes included).
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "gui/gui.h"

namespace test_support {

struct ScissorCall {
    bool enabled;
    int32_t x, y, w, h;
};

// One recorded command; text commands keep a copy of their bytes.
struct RecordedCommand {
    cairnlib::renderer::DrawCommand command;
    std::string text;
    size_t flush = 0;  // index of the flush that drew it
};

class FrameRecorder final : public cairnlib::renderer::FlushRecorder {
public:
    std::vector<RecordedCommand> commands;
    std::vector<ScissorCall> scissors;
    size_t flushes = 0;
    void flushed(std::span<const cairnlib::renderer::DrawCommand> list) override;
    void scissor(bool enabled, int32_t x, int32_t y, int32_t w, int32_t h) override;
    // Picture textures: names from 1 up; each upload keeps the texture and its pixels.
    uint32_t textures_made = 0;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> uploads;
    uint32_t createTexture(uint32_t, uint32_t) override { return ++textures_made; }
    void uploadTexture(uint32_t texture, std::span<const uint8_t> rgba, uint32_t, uint32_t) override {
        uploads.emplace_back(texture, std::vector<uint8_t>(rgba.begin(), rgba.end()));
    }
    void clear();
    // Text commands whose bytes equal text.
    std::vector<const RecordedCommand*> texts(std::string_view text) const;
    std::vector<const RecordedCommand*> ofKind(cairnlib::renderer::DrawKind kind) const;
};

// The GUI root under scripted input. Window geometry goes through the renderer's
// ViewState as the framebuffer callback would set it.
class GuiHarness {
public:
    explicit GuiHarness(int32_t width = 1600, int32_t height = 1200, float ui_scale = 1.0f,
                        float content_scale = 1.0f);
    ~GuiHarness();

    gui::GUI& gui() { return *root; }
    gui::panel_wm::PanelWM& panels() { return root->panels; }

    // The scripted devices, read by the next frame.
    double cursor_x = 0, cursor_y = 0;
    std::set<int> keys;
    std::set<int> buttons;
    float wheel = 0;

    // Fake clocks: seconds for the frame timer, nanoseconds for the wall clock. Each
    // frame advances both by frame_seconds.
    static double timer_now;
    static int64_t wall_now;
    double frame_seconds = 1.0 / 60;

    // Polls the scripted devices into the input state and runs the GUI update; with
    // draw, also the draw pass and the frame's final flush into the recorder.
    void frame(bool draw = true);
    // For tests that call widgets themselves: polls the scripted devices and takes the
    // GUI root's input snapshot only (no panels, no key bindings), on an empty command
    // list. flush() then draws what the test queued into the recorder.
    void poll();
    void flush();
    void moveTo(double x, double y) { cursor_x = x, cursor_y = y; }
    // A press in one frame, the release in the next.
    void click(double x, double y, int button = 0);
    // Press at (x0, y0), move in steps to (x1, y1), release there: one frame each.
    void drag(double x0, double y0, double x1, double y1, int steps = 4);
    // Holds the keys for one frame, releases them in the next.
    void chord(std::initializer_list<int> held);
    // An event delivered between two frames, as the window system queues it (time 0:
    // the fake wall clock now); the scripted devices follow it, so the next frames' polls
    // add nothing for it.
    void queue(const cairnlib::input::InputEvent& event);

    FrameRecorder recorder;

private:
    std::unique_ptr<gui::GUI> root;
};

// Fails with a description when the live tree breaks an invariant: every used node
// reachable from the root exactly once, parents matching children, splits with two
// children, leaves with a valid active tab, focus on none or a used leaf.
std::string treeProblems(const gui::panel_wm::PanelWM& wm);

}  // namespace test_support

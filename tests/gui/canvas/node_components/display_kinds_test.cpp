// The display kinds: the sample, loop and wave-shape displays, the envelope editor, the
// pitch ring, the bar editor, the meters and the compressor curve, driven through the
// GUI root's input fields and checked on the bound values and the queued commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "assets/looper_view.h"
#include "assets/waveform_view.h"
#include "cairnlib/renderer.h"
#include "graph/core/mod_param.h"
#include "graph/nodes/envelopes/adsr2.h"
#include "graph/nodes/envelopes/envelope_common.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/registry/widget_bindings.h"
#include "graph/services/message_log.h"
#include "gui/canvas/node_components/editor_displays.h"
#include "gui/canvas/node_components/envelope_display.h"
#include "gui/canvas/node_components/meter_displays.h"
#include "gui/canvas/node_components/sample_displays.h"
#include "gui/canvas/sample_drag.h"
#include "gui/nodes/command_system.h"
#include "gui/support/canvas_fixture.h"
#include "gui/support/component_rig.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components {
namespace {

using cairnlib::renderer::DrawCommand;
using cairnlib::renderer::DrawKind;
using cairnlib::renderer::layerZ;
using graph::ModParam;
using Rig = test_support::ComponentRig;
using Commands = std::vector<DrawCommand>;

// Matches both kind and exact depth, since the displays reuse one kind on several layers: the
// waveform draws division lines on layer 4 and play marks on layer 3. The result points into cs,
// so cs must be a named vector that outlives it.
std::vector<const DrawCommand*> select(const Commands& cs, DrawKind kind, uint32_t layer) {
    std::vector<const DrawCommand*> out;
    for (const DrawCommand& c : cs) {
        if (c.kind == kind && c.z == layerZ(layer)) out.push_back(&c);
    }
    return out;
}
// Copies each string by its stored length, so unlike select() the result may outlive the commands
// and a temporary from rig.draw() can be passed straight in. Draw order is kept, and the tests
// rely on it when they compare several texts.
std::vector<std::string> texts(const Commands& cs) {
    std::vector<std::string> out;
    for (const DrawCommand& c : cs) {
        if (c.kind == DrawKind::text) out.emplace_back(c.text.bytes, c.text.length);
    }
    return out;
}
// Looks at the four floats starting at rect.x of each command, whatever its kind; colours are not
// examined. An empty list passes, as all_of does on an empty range.
bool allFinite(const Commands& cs) {
    return std::all_of(cs.begin(), cs.end(), [](const DrawCommand& c) {
        const float* f = &c.rect.x;
        return std::all_of(f, f + 4, [](float v) { return std::isfinite(v); });
    });
}

// --- waveform_display ---------------------------------------------------------------------

struct Markers {
    // Positions are fractions of the sample from 0 to 1. The loop fields count only in cases that
    // also bind them into the view.
    float start = 0.2f, end = 0.8f, loop_start = 0, loop_end = 0;
};

// Each row presses once, may drag once, then releases. Expected values for all four markers are
// compared, so a press that also disturbed a neighbour would fail.
TEST(WaveformDisplay, PressesPickTheNearestMarkerAndKeepTheGaps) {
    struct Case {
        const char* name;
        Markers at;
        bool loop_start, loop_end;
        // One grid unit is 10 world units, so the fractions scale by 90 and 35. A press_y of 0.8
        // gives 28, inside the bottom quarter that begins at 26.25.
        float press_x, press_y;  // fractions of the 9 x 3.5 display
        float drag_to;           // fraction; NaN: no drag
        uint8_t expect_target;
        Markers expect;
    };
    // NaN marks "no drag" because 0 and 1 are real drag destinations in the table. It has to be
    // tested with isnan, as NaN compares unequal even to itself.
    const float none = std::nanf("");
    // In the first row 0.5 is equally far from 0.2 and 0.8, and the tie goes to start. In the
    // third, end is dragged from 0.6 to 0 and stops at 0.5 + 0.01 = 0.51. A loop marker whose
    // partner is unbound is limited by the sample's edge instead: 1 - 0.01 = 0.99, or 0 + 0.01 =
    // 0.01.
    const Case cases[] = {
        {"halfway between start and end moves start", {0.2f, 0.8f}, false, false, 0.5f, 0.5f, none, 1, {0.5f, 0.8f}},
        {"start cannot pass end - 0.01", {0.5f, 0.51f}, false, false, 0.5f, 0.5f, 0.9f, 1, {0.5f, 0.51f}},
        {"end cannot pass start + 0.01", {0.5f, 0.6f}, false, false, 0.6f, 0.5f, 0.0f, 2, {0.5f, 0.51f}},
        {"loop start without a loop end stops at 0.99",
         {0, 0.05f, 0.6f},
         true,
         false,
         0.6f,
         0.5f,
         1.0f,
         3,
         {0, 0.05f, 0.99f}},
        {"loop end without a loop start stops at 0.01",
         {0.9f, 1.0f, 0, 0.5f},
         false,
         true,
         0.5f,
         0.5f,
         0.0f,
         4,
         {0.9f, 1.0f, 0, 0.01f}},
        {"a press in the bottom quarter with no file moves a marker", {0.2f, 0.8f}, false, false, 0.3f, 0.8f, none,
         1, {0.3f, 0.8f}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Markers m = k.at;
        assets::WaveformView view;
        view.markers[0] = &m.start;
        view.markers[1] = &m.end;
        // An unbound loop marker stays out of the view, which is how the rows set up a loop start
        // without a loop end and the reverse.
        if (k.loop_start) view.markers[2] = &m.loop_start;
        if (k.loop_end) view.markers[3] = &m.loop_end;
        Rig rig(ComponentKind::waveform_display, {BindingTag::waveform_view, &view}, {0, 0, 9, 3.5f});
        EXPECT_TRUE(rig.pressTaken(90 * k.press_x, 35 * k.press_y));
        EXPECT_EQ(view.selected_marker, k.expect_target);
        if (!std::isnan(k.drag_to)) {
            // The y of 10 leaves the press height, so the drag depends on x alone. left_down is
            // set by hand so that this frame counts as a held button.
            rig.mouse(90 * k.drag_to, 10);
            rig.gui.left_down = 1;
            rig.frame();
        }
        EXPECT_FLOAT_EQ(m.start, k.expect.start);
        EXPECT_FLOAT_EQ(m.end, k.expect.end);
        EXPECT_FLOAT_EQ(m.loop_start, k.expect.loop_start);
        EXPECT_FLOAT_EQ(m.loop_end, k.expect.loop_end);
        // Release must clear both the chosen marker and the GUI's active component; a leftover
        // would let later mouse movement keep dragging.
        rig.release();
        EXPECT_EQ(view.selected_marker, 0);
        EXPECT_FALSE(rig.gui.active_component.active);
    }
}

// With single_marker set the gap to the end marker no longer applies. The press at 54 of 60 units
// gives 0.9, far beyond the end at 0.3, and the end itself must not be pushed along.
TEST(WaveformDisplay, ThePositionMarkerFollowsThePressPastTheEnd) {
    Markers m{0.2f, 0.3f};
    assets::WaveformView view;
    view.markers[0] = &m.start;
    view.markers[1] = &m.end;
    view.single_marker = 1;
    Rig rig(ComponentKind::waveform_display, {BindingTag::waveform_view, &view}, {0, 0, 6, 3.5f});
    rig.press(54, 10);
    EXPECT_FLOAT_EQ(m.start, 0.9f);
    EXPECT_FLOAT_EQ(m.end, 0.3f);
}

// A bottom-quarter press moves a marker when there is no file, but with a drag path it arms the
// sample drag instead. The markers and the active component must then stay untouched.
TEST(WaveformDisplay, TheBottomQuarterHandsTheFileToTheSampleDrag) {
    Markers m;
    char name[200];
    std::fill(std::begin(name), std::end(name), 'a');
    // The two bytes of this character sit at indexes 127 and 128. A plain cut at 128 bytes would
    // keep half of it, so the expected name backs up to 127 whole characters.
    name[127] = '\xC3', name[128] = '\xA9';  // "é" across the 128-byte cut
    uint64_t name_len = sizeof name;
    assets::WaveformView view;
    view.markers[0] = &m.start;
    view.markers[1] = &m.end;
    view.name = name;
    view.name_len = &name_len;
    const std::string path = "/samples/kick.wav";
    std::copy(path.begin(), path.end(), view.drag_path);
    view.drag_path_len = path.size();

    Rig rig(ComponentKind::waveform_display, {BindingTag::waveform_view, &view}, {0, 0, 9, 3.5f});
    // The screen position is deliberately unlike the world position (45, 28) of the press, so the
    // check on drag.press shows which of the two is recorded.
    rig.gui.mouse = {400, 300};
    EXPECT_TRUE(rig.pressTaken(45, 28));
    const sample_drag::SampleDrag& drag = rig.gui.sample_drag;
    // The press leaves the drag pending but not yet active.
    EXPECT_TRUE(drag.pending);
    EXPECT_FALSE(drag.active);
    EXPECT_EQ(drag.pathView(), path);
    EXPECT_EQ(drag.nameView(), std::string(127, 'a'));
    EXPECT_EQ(drag.press, (std::array<float, 2>{400, 300}));
    EXPECT_FALSE(rig.gui.active_component.active);
    EXPECT_FLOAT_EQ(m.start, 0.2f);

    // A count past the path's bytes is refused with the status line, never cut.
    graph::message_log::resetForTesting();
    // Clears the pending drag from the first press; without this the EXPECT_FALSE below could not
    // tell a refusal from old state.
    rig.gui.sample_drag.cancel();
    view.drag_path_len = 600;
    rig.press(45, 28);
    EXPECT_FALSE(drag.pending);
    EXPECT_NE(std::string(graph::message_log::statusMessage().view()).find(sample_drag::path_too_long_text),
              std::string::npos);
}

// A file that did not load: the empty display says so above the file's name.
TEST(WaveformDisplay, AnEmptyDisplayWhoseFileDidNotLoadSaysSo) {
    char name[] = "broken.wav";
    // The length excludes the terminating zero: "broken.wav" is 10 bytes.
    uint64_t name_len = 10;
    assets::WaveformView view;
    view.name = name;
    view.name_len = &name_len;
    Rig rig(ComponentKind::waveform_display, {BindingTag::waveform_view, &view}, {0, 0, 9, 3.5f});
    EXPECT_EQ(texts(rig.drawReadable()), std::vector<std::string>{"broken.wav"}) << "still loading: the name alone";
    view.load_failed = 1;
    const std::string failed(sample_displays::load_failed_text);
    EXPECT_EQ(texts(rig.drawReadable()), (std::vector<std::string>{failed, "broken.wav"}));
    // load_failed is still 1 here, so this shows that peaks take precedence over the failure text.
    view.peak_count = 64;  // a sample that did arrive is drawn as it is
    EXPECT_EQ(texts(rig.drawReadable()), std::vector<std::string>{"broken.wav"});
}

// Counts beyond the display's limits are fed in on purpose: 70 peaks and 500 play marks must each
// come out as 64 drawn items.
TEST(WaveformDisplay, DrawsColumnsInTheRangeDivisionsMarksAndTheName) {
    Markers m{0.25f, 0.75f};
    char name[] = "kick.wav";
    uint64_t name_len = 8;
    assets::WaveformView view;
    view.markers[0] = &m.start;
    view.markers[1] = &m.end;
    view.name = name;
    view.name_len = &name_len;
    view.peak_count = 70;  // past the 64 columns the record holds
    std::fill(std::begin(view.peaks), std::end(view.peaks), 0.5f);
    view.play_marker_count = 500;
    Rig rig(ComponentKind::waveform_display, {BindingTag::waveform_view, &view}, {0, 0, 9, 3.5f});

    // One division has no inner boundary to draw, and 65 draws nothing rather than being clamped.
    // The value 2 comes last so that the draws after the loop keep a valid setting.
    for (uint32_t divisions : {1u, 65u, 2u}) {
        SCOPED_TRACE(divisions);
        view.beat_divisions = divisions;
        const Commands cs = rig.draw();
        const auto lines = select(cs, DrawKind::line, 4);
        if (divisions != 2) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        // The drawing is inset by 3 on each side, leaving 84 of the 90 units. The middle of 0.25
        // to 0.75 is 0.5, so the line lies at 3 + 42 = 45.
        EXPECT_FLOAT_EQ(lines[0]->line.x1, 3 + 84 * 0.5f);  // halfway between start and end
    }
    const Commands cs = rig.draw();
    const auto columns = select(cs, DrawKind::rect, 1);
    ASSERT_EQ(columns.size(), 64u);
    const auto accent = cairnlib::renderer::toColorF(theme::accent);
    // Alpha is left out of the comparison, so a column counts as in range by its accent hue alone.
    const auto in_range = std::count_if(columns.begin(), columns.end(), [&](const DrawCommand* c) {
        return c->color.r == accent.r && c->color.g == accent.g && c->color.b == accent.b;
    });
    // 0.25 x 64 = 16 is the first column inside and 0.75 x 64 = 48 the first one past the end,
    // which makes 32.
    EXPECT_EQ(in_range, 32);                                // columns 16 to 47
    EXPECT_EQ(select(cs, DrawKind::line, 3).size(), 64u);  // marks, at most 64
    EXPECT_EQ(texts(rig.drawReadable()), std::vector<std::string>{"kick.wav"});
    // The nonzero count alone adds a second text ahead of the name; no path bytes were written.
    view.drag_path_len = 4;
    EXPECT_EQ(texts(rig.drawReadable()), (std::vector<std::string>{"\xF3\xB0\x98\x95", "kick.wav"}));
}

// --- looper_display and waveform_shape_display ---------------------------------------

TEST(LooperDisplay, CaptionsAndDragOutFollowTheRecording) {
    // The view holds pointers to these flags, so assigning to the locals later in the test changes
    // what the next draw shows.
    bool has_loop = false, recording = false;
    assets::LooperView view;
    view.has_loop = &has_loop;
    view.recording = &recording;
    Rig rig(ComponentKind::looper_display, {BindingTag::looper, &view}, {0, 0, 9, 3.5f});
    EXPECT_EQ(texts(rig.draw()), std::vector<std::string>{"no loop"});
    view.load_failed = 1;  // the saved loop file did not load
    EXPECT_EQ(texts(rig.draw()), std::vector<std::string>{std::string(sample_displays::load_failed_text)});
    view.load_failed = 0;
    // has_loop is still false, so the recording caption must win over "no loop".
    recording = true;
    EXPECT_EQ(texts(rig.draw()), std::vector<std::string>{"recording..."});

    EXPECT_FALSE(rig.pressTaken(40, 20));  // no loop: the press stays with the canvas

    recording = false;
    has_loop = true;
    view.peak_count = 8;
    std::fill(view.peaks, view.peaks + 8, 1.0f);
    view.play_fraction = 0.5f;
    const std::string path = "/loops/take1.wav";
    std::copy(path.begin(), path.end(), view.path);
    view.drag_path_len = path.size();
    // Copies nine characters without a terminator; name_len is what bounds the name.
    std::copy_n("take1.wav", 9, view.name);
    view.name_len = 9;
    const Commands cs = rig.draw();
    // Once a loop exists the captions disappear, and the eight peaks give eight columns.
    EXPECT_TRUE(texts(cs).empty());
    EXPECT_EQ(select(cs, DrawKind::rect, 1).size(), 8u);
    const auto play = select(cs, DrawKind::line, 3);
    ASSERT_EQ(play.size(), 1u);
    EXPECT_FLOAT_EQ(play[0]->line.x1, 45);
    // At y = 20 this press lies above the bottom quarter, yet it starts a drag: the looper has no
    // markers here that would compete for the press.
    EXPECT_TRUE(rig.pressTaken(40, 20));
    EXPECT_EQ(rig.gui.sample_drag.pathView(), path);
    EXPECT_EQ(rig.gui.sample_drag.nameView(), "take1.wav");
}

// A sine of amplitude 3, so the curve overshoots the display both ways and the clamp is exercised.
// The unused first parameter receives the binding's null context.
float overdriven(const void*, float x) { return 3 * std::sin(2 * 3.14159265f * x); }

// The display is 70 x 25 with a 1.5 inset, so the clamped curve spans y from 1.5 to 23.5. Phase
// 1.7 is held at 1, which puts the dot at 70 - 1.5 = 68.5.
TEST(WaveShapeDisplay, ClampsTheCurveToTheInnerAreaAndMarksThePhase) {
    double phase = 1.7;  // past the cycle: drawn at its end
    graph::ShapeDisplayBinding shape{nullptr, overdriven, &phase};
    Rig rig(ComponentKind::waveform_shape_display, {BindingTag::wave_shape, &shape}, {0, 0, 7, 2.5f});
    const Commands cs = rig.draw();
    const auto lines = select(cs, DrawKind::line, 2);
    ASSERT_EQ(lines.size(), 159u);
    float top = 1e9f, bottom = -1e9f;
    for (const DrawCommand* l : lines) top = std::min(top, l->line.y1), bottom = std::max(bottom, l->line.y1);
    EXPECT_FLOAT_EQ(top, 1.5f);
    EXPECT_FLOAT_EQ(bottom, 23.5f);
    const auto dot = select(cs, DrawKind::circle, 4);
    ASSERT_EQ(dot.size(), 1u);
    EXPECT_FLOAT_EQ(dot[0]->circle.cx, 68.5f);
    EXPECT_FALSE(rig.pressTaken(30, 10));
}

// --- envelope_display ----------------------------------------------------------------

struct Envelope {
    // The order is fixed by the binding: attack, decay, sustain, release, then the attack, decay
    // and release curves. The make() arguments are value, minimum and maximum.
    ModParam params[7] = {ModParam::make(0.001f, 0.001f, 4), ModParam::make(0.001f, 0.001f, 4),
                          ModParam::make(1, 0, 1),           ModParam::make(1, 0.001f, 4),
                          graph::nodes::envelopes::curveParam(), graph::nodes::envelopes::curveParam(),
                          graph::nodes::envelopes::curveParam()};
    // A negative position means that no stage is running, so no phase dot is drawn.
    float position = -1;
    graph::nodes::envelopes::EnvelopeBinding binding;
    // The binding points at this object's own members. A copy of an Envelope would still refer to
    // the original, so the tests build each one in place.
    explicit Envelope(uint8_t shape) {
        for (int i = 0; i < 7; ++i) binding.params[i] = &params[i];
        binding.display_position = &position;
        binding.shape = shape;
    }
};

TEST(EnvelopeDisplay, LayoutSitsTimesOnALogarithmicAxis) {
    Envelope e(envelope_display::adsr);
    // This is the geometric mean of the range, sqrt(0.001 x 4) = 0.0632456, hence position 0.5.
    // The attack may fill 0.3 of the width, so its end falls at 0.3 x 0.5 = 0.15.
    e.params[0].value = 0.0632456f;
    EXPECT_NEAR(envelope_display::logPosition(e.params[0]), 0.5f, 1e-5f);
    EXPECT_NEAR(envelope_display::computeLayout(envelope_display::adsr, e.binding).attack_end, 0.15f, 1e-5f);
    // An empty range sits at the left, and any drag sets its lower end.
    ModParam empty = ModParam::make(0.5f, 0.5f, 0.5f);
    // With equal bounds the logarithm of their ratio is 0 and dividing by it would give NaN, so
    // both functions need a separate answer for this range.
    EXPECT_EQ(envelope_display::logPosition(empty), 0);
    envelope_display::dragLogTime(empty, 0.5f, 3, 2.4f);
    EXPECT_EQ(empty.value, 0.5f);
}

// Targets seen here are 0 for nothing, 1 for the peak, 4 for the attack curve and 6 for the third
// curve. In the bend case, attack 4 puts the attack end at 0.3, so 0.1 at half height lies left of
// it.
TEST(EnvelopeDisplay, PressesTakeThePointOrRegionTheRulesGive) {
    struct Case {
        const char* name;
        uint8_t shape;
        float attack, release;
        float nx, ny;  // fractions of the 8 x 2.5 editor, ny upwards
        uint8_t expect_target;
    };
    const Case cases[] = {
        // Decay at its bottom and sustain 1: the sustain point lies on the peak.
        {"the peak wins over the sustain point on it", envelope_display::adsr, 0.0632456f, 1, 0.15f, 1, 1},
        {"the AR hold plateau is not taken", envelope_display::ar, 0.0632456f, 4, 0.275f, 0.3f, 0},
        {"left of the attack end bends the attack", envelope_display::adsr, 4, 1, 0.1f, 0.5f, 4},
        {"AD right of the decay end takes the third curve", envelope_display::ad, 0.0632456f, 1, 0.9f, 0.5f, 6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Envelope e(k.shape);
        e.params[0].value = k.attack;
        e.params[3].value = k.release;
        Rig rig(ComponentKind::envelope_display, {BindingTag::envelope, &e.binding}, {0, 0, 8, 2.5f});
        // ny runs upwards while world y runs down, hence 1 - ny. A press without a target must be
        // left to the canvas, so "taken" and "has a target" have to agree.
        EXPECT_EQ(rig.pressTaken(80 * k.nx, 25 * (1 - k.ny)), k.expect_target != 0);
        EXPECT_EQ(e.binding.drag_mode, k.expect_target);
        EXPECT_EQ(rig.gui.active_component.active, k.expect_target != 0);
        if (k.expect_target != 0) rig.release();
    }
}

// Drags are computed from the values and mouse position at the press, not summed frame by frame.
// That is why returning to the press point restores the parameters even after a clamp cut the
// movement short.
TEST(EnvelopeDisplay, DragsComeFromThePressValues) {
    Envelope e(envelope_display::adsr);
    e.params[1].value = 0.0632456f;
    e.params[2].value = 0.5f;
    Rig rig(ComponentKind::envelope_display, {BindingTag::envelope, &e.binding}, {0, 0, 8, 2.5f});
    // From its minimum, the peak dragged 2.4 grid units right (8 wide x 0.3) reaches 4.
    rig.press(0, 0);
    ASSERT_EQ(e.binding.drag_mode, 1);
    // 24 world units are 0.3 x 80, the whole logarithmic range, so the attack goes from 0.001 to
    // 4. Held drags are fed through the raw mouse position.
    rig.gui.mouse_world_raw = {24, 0};
    rig.gui.left_down = 1;
    rig.frame();
    EXPECT_FLOAT_EQ(e.params[0].value, 4);
    rig.gui.mouse_world_raw = {0, 0};
    rig.gui.left_down = 1;
    rig.frame();
    EXPECT_NEAR(e.params[0].value, 0.001f, 1e-7f);
    rig.release();

    // The sustain point: decay across, sustain up and down, then back to the press.
    const float sx = 80 * (0.3f * 0.5f + 0.0f), sy = 25 * 0.5f;  // attack at 0, decay halfway
    rig.press(sx, sy);
    ASSERT_EQ(e.binding.drag_mode, 2);
    // Moving 50 up is twice the editor's height and overshoots the sustain range, while 12 across
    // is half the decay range. Both parameters must respond to the same drag.
    rig.gui.mouse_world_raw = {sx + 12, sy - 50};
    rig.gui.left_down = 1;
    rig.frame();
    EXPECT_FLOAT_EQ(e.params[2].value, 1);  // clamped to its own range
    EXPECT_GT(e.params[1].value, 0.0632456f);
    rig.gui.mouse_world_raw = {sx, sy};
    rig.gui.left_down = 1;
    rig.frame();
    // If the clamped overshoot had been accumulated, sustain would not come back to 0.5 here.
    EXPECT_NEAR(e.params[1].value, 0.0632456f, 1e-6f);
    EXPECT_NEAR(e.params[2].value, 0.5f, 1e-6f);
    rig.release();
    EXPECT_EQ(e.binding.drag_mode, 0);
}

TEST(EnvelopeDisplay, ThePhaseDotFollowsTheStages) {
    struct Case {
        float phase;
        bool dot;
        float x;  // world
    };
    // Attack and decay at their bottoms: the plateau runs from 1.5 to 1.5 + 0.7 x 77.
    const Case cases[] = {{-1, false, 0}, {4.1f, false, 0}, {2.5f, true, 1.5f + 0.35f * 77}, {4, true, 1.5f + 0.7f * 77}};
    // The inner width is 80 - 2 x 1.5 = 77. Phase 2.5 is halfway along the plateau at 1.5 + 0.35 x
    // 77 = 28.45, and phase 4 is the last one that shows a dot.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.phase);
        Envelope e(envelope_display::adsr);
        // With release at its minimum the envelope ends where the plateau does, so phase 4 is
        // expected at 1.5 + 0.7 x 77 = 55.4.
        e.params[3].value = 0.001f;
        e.position = k.phase;
        Rig rig(ComponentKind::envelope_display, {BindingTag::envelope, &e.binding}, {0, 0, 8, 2.5f});
        const Commands drawn = rig.draw();  // kept: select() points into it
        const auto dots = select(drawn, DrawKind::circle, 4);
        // Three circles are drawn with or without a phase; the dot comes after them, at index 3.
        ASSERT_EQ(dots.size(), k.dot ? 4u : 3u);
        if (k.dot) {
            EXPECT_NEAR(dots[3]->circle.cx, k.x, 1e-3f);
        }
    }
}

// Runs the editor on a real graph node with the command history attached. Several drag frames
// change the attack, yet one undo must bring back the value from before the press.
TEST(EnvelopeDisplay, OneDragIsOneUndoStep) {
    namespace cs = gui::command_system;
    test_support::CanvasFixture fx;
    cs::initHistory();
    cs::setGUI(&fx.gui());
    const uint16_t id = fx.graph_fx.addReal(graph::NodeType::ADSR2);
    auto& data = fx.graph().findNode(id)->data<graph::nodes::envelopes::adsr2::Data>();
    graph::nodes::envelopes::EnvelopeBinding& b = data.envelope_binding;
    // The binding is wired by hand to the node's own parameters, in the order the Envelope struct
    // above uses, so that drags write into the graph data.
    b = {};
    b.params[0] = &data.attack_time, b.params[1] = &data.decay_time, b.params[2] = &data.sustain_level;
    b.params[3] = &data.release_time, b.params[4] = &data.attack_curve, b.params[5] = &data.decay_curve;
    b.params[6] = &data.release_curve;
    b.display_position = &data.display_position;
    NodeComponent c{.kind = ComponentKind::envelope_display, .binding = {BindingTag::envelope, &b}};
    const ComponentRect rect{0, 0, 8, 2.5f};
    registerAllComponentKinds();
    const float attack = data.attack_time.value;
    // Computed from the node's current attack so that the press lands on the peak whatever the
    // default value is.
    const float peak_x = 80 * envelope_display::computeLayout(envelope_display::adsr, b).peak_x;

    GUI& gui = fx.gui();
    int64_t ms = 0;
    // One simulated frame: advance the clock by 16 ms, update the history, then run the component.
    // The press and release flags are cleared afterwards because each stands for a single frame's
    // event; left set, they would repeat the press or release.
    const auto frame = [&](bool held) {
        test_support::GuiHarness::wall_now = 1'000'000'000'000 + ms * 1'000'000;
        ms += 16;
        cs::frameUpdate(held);
        runWatched(gui, c, rect, id, 0);
        gui.left_pressed = gui.left_released = 0;
    };
    gui.mouse_world = gui.mouse_world_raw = {peak_x, 0};
    gui.left_pressed = gui.left_down = 1;
    frame(true);
    // Offsets are measured from the press point, and each frame moves the attack further, so
    // recording per frame would leave several undo steps.
    for (float dx : {5.0f, 10.0f, 20.0f}) {
        gui.mouse_world_raw = {peak_x + dx, 0};
        gui.left_down = 1;
        frame(true);
    }
    EXPECT_GT(data.attack_time.value, attack);
    gui.left_down = 0;
    gui.left_released = 1;
    // One frame delivers the release and another runs idle before the history is counted.
    frame(false);
    frame(false);
    EXPECT_EQ(cs::history().undo_stack.size(), 1u);
    cs::undo();
    EXPECT_FLOAT_EQ(data.attack_time.value, attack);
    // The history is reached through free functions and was given fx's GUI, so it is shut down
    // while fx still exists.
    cs::deinit();
}

// --- pitch_ring -------------------------------------------------------------------------

struct RingFixture {
    // Entries 0 to 11 are the pitch classes and entry 12 is the octave. The binding points into
    // this object, so a copied fixture would still edit the original's toggles.
    graph::ModToggle toggles[13] = {};
    int16_t root = 0;
    graph::PitchRingBinding binding;
    RingFixture() {
        for (int i = 0; i < 12; ++i) binding.pitch_classes[i] = &toggles[i];
        binding.octave = &toggles[12];
        binding.root = &root;
    }
};

TEST(PitchRing, PressesToggleTheNearestEntryAndDoubleClicksRestoreTheDefault) {
    RingFixture f;
    // 100 x 100 world units: centre (50, 50), radius 33.
    Rig rig(ComponentKind::pitch_ring, {BindingTag::pitch_ring, &f.binding}, {0, 0, 10, 10});
    // World position of entry i: 30 degrees per step, clockwise from the top. Entry 0 is at (50,
    // 17) and entry 3 at (83, 50).
    const auto entry = [](int i) {
        const float a = float(i) * 3.14159265f / 6;
        return std::array<float, 2>{50 + 33 * std::sin(a), 50 - 33 * std::cos(a)};
    };
    // Between entries 3 and 4, nearer 3 (halfway would be a tie that rounding decides).
    const auto e3 = entry(3), e4 = entry(4);
    // 40% of the way from entry 3 to entry 4 is about (81.2, 56.6), which does not lie on either
    // entry, so the nearest one has to be chosen.
    EXPECT_TRUE(rig.pressTaken(e3[0] + 0.4f * (e4[0] - e3[0]), e3[1] + 0.4f * (e4[1] - e3[1])));
    EXPECT_EQ(f.toggles[3].value, 1);
    EXPECT_EQ(f.toggles[4].value, 0);

    // Value and default are both 1, so a toggle would give 0 while a reset leaves 1. That makes
    // the two outcomes distinguishable.
    f.toggles[5].value = 1;
    f.toggles[5].default_value = 1;
    const auto e5 = entry(5);
    rig.mouse(e5[0], e5[1]);
    rig.gui.left_pressed = rig.gui.double_click = 1;
    rig.frame();
    EXPECT_EQ(f.toggles[5].value, 1);  // reset, not toggled

    rig.press(99, 2);  // the octave box
    EXPECT_EQ(f.toggles[12].value, 1);
    // The centre is 33 units from all twelve entries; a plain nearest search would still pick one,
    // so a reach limit is needed.
    EXPECT_FALSE(rig.pressTaken(50, 50));  // the middle: out of reach
    EXPECT_EQ(f.binding.hovered, editor_displays::ring_none);
}

TEST(PitchRing, LabelsFollowTheRootModuloTwelve) {
    RingFixture f;
    // -3 must wrap to 9, which is A when 0 is C. The C++ remainder of -3 by 12 is -3, so a bare %
    // would give a negative index.
    f.root = -3;
    Rig rig(ComponentKind::pitch_ring, {BindingTag::pitch_ring, &f.binding}, {0, 0, 10, 10});
    const Commands cs = rig.drawReadable();
    const DrawCommand* top = nullptr;  // entry 0's label sits highest
    for (const DrawCommand& c : cs) {
        // Text size 5 selects the labels around the ring and keeps out the root shown in the
        // middle; the smallest y is the highest on screen.
        if (c.kind == DrawKind::text && c.text.size == 5 && (!top || c.text.y < top->text.y)) top = &c;
    }
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(std::string(top->text.bytes, top->text.length), "A");
    const auto all = texts(cs);
    EXPECT_EQ(std::count(all.begin(), all.end(), "A"), 2);  // the label and the root in the middle
}

// --- bar_editor -------------------------------------------------------------------------

TEST(BarEditor, PaintsEveryBarItCrosses) {
    // Sixteen bars over 80 world units are 5 units each, and a height of 12.5 out of 25 stands for
    // 0.5.
    std::array<float, 16> values{};
    graph::nodes::oscillators::BarEditorBinding bars{values.data(), values.size(), nullptr, nullptr};
    Rig rig(ComponentKind::bar_editor, {BindingTag::bar_editor, &bars}, {0, 0, 8, 2.5f});
    rig.press(0, 12.5f);
    // Steps of 2.5 are half a bar wide, so each bar is visited at least once. The sweep includes x
    // = 80, the outer edge.
    for (float x = 0; x <= 80; x += 2.5f) {
        rig.mouse(x, 12.5f);
        rig.gui.left_down = 1;
        rig.frame();
    }
    for (float v : values) EXPECT_FLOAT_EQ(v, 0.5f);
    rig.release();
    EXPECT_FALSE(rig.gui.active_component.active);

    // 80 / 5 is 16, one past the last index, so the edge must be clamped to bar 15. The top of the
    // editor paints 1.
    rig.press(80, 0);  // the right edge reaches the last bar
    EXPECT_FLOAT_EQ(values[15], 1);
    rig.release();

    int32_t in_use = 0;
    // The count is bound by pointer, so changing in_use changes how many bars are shown and can be
    // painted.
    bars.shown = &in_use;
    EXPECT_TRUE(rig.pressTaken(40, 25));  // taken, though there is nothing to paint
    // x = 40 is bar 8 and y = 25 would paint 0, so the unchanged 0.5 proves that nothing was
    // written.
    EXPECT_FLOAT_EQ(values[8], 0.5f);
    rig.release();
    EXPECT_TRUE(select(rig.draw(), DrawKind::rect, 1).empty());

    in_use = 4;
    // Scaling a value by max - min would divide by zero here.
    rig.c.config.min = rig.c.config.max = 2;  // an empty range draws without NaN
    const Commands cs = rig.draw();
    EXPECT_TRUE(allFinite(cs));
}

// --- vu_strips and compressor_display --------------------------------------------------

struct Strips {
    // A peak is stored as a 32-bit integer and raised through raisePeak; reading it resets it to
    // 0. The view points at these arrays, so a Strips object must stay where it was built.
    uint32_t peaks[2][2] = {};
    graph::MeterState meters[2][2] = {};
    graph::StripView view{.strip_count = 1, .peaks = peaks, .meters = meters};
};

TEST(VuStrips, BallisticsRiseFastFallSlowAndHoldForASecond) {
    Strips s;
    // Gives the ballistics a starting time, so the next call measures one frame and not the time
    // since zero.
    s.view.last_time = 100;
    graph::raisePeak(s.peaks[0][0], 0.5f);
    constexpr double frame = 1.0 / 60 + 1e-9;  // a frame a hair longer than a step
    meter_displays::runBallistics(s.view, 100 + frame);
    // 0.5 is -6.02 dB. A rising level covers 40% of the distance per step: -60 + 0.4 x 53.98 =
    // -38.41, while the hold jumps to the peak at once.
    EXPECT_NEAR(s.meters[0][0].level, -38.41f, 0.005f);
    EXPECT_NEAR(s.meters[0][0].hold, -6.02f, 0.005f);
    EXPECT_EQ(s.peaks[0][0], 0u);  // taken
    meter_displays::runBallistics(s.view, 100 + 2 * frame);
    // No new peak arrived, so the target is the -60 floor and the level falls by 12% of the
    // distance: -38.41 - 0.12 x 21.59 = -41.00.
    EXPECT_NEAR(s.meters[0][0].level, -41.00f, 0.005f);

    graph::MeterState& m = s.meters[0][0];
    // The second ballistics call was already one step after the peak, so 59 more make 60, one
    // second at 60 steps per second. The next step lets the hold drop by 0.3 dB.
    for (int step = 0; step < 59; ++step) meter_displays::stepMeter(m, -60);
    EXPECT_NEAR(m.hold, -6.02f, 0.005f);  // 60 steps after the peak
    meter_displays::stepMeter(m, -60);
    EXPECT_NEAR(m.hold, -6.32f, 0.005f);

    // A 0.5 s pause runs four steps and restarts the clock.
    Strips p;
    p.view.last_time = 200;
    graph::raisePeak(p.peaks[0][1], 1.0f);
    meter_displays::runBallistics(p.view, 200.5);
    // Half a second would be 30 steps, but four are run. With a 0 dB peak 0.6^4 = 0.1296 of the
    // distance remains, so the level ends near -7.78. Setting last_time to the current time drops
    // the other steps instead of catching up later.
    EXPECT_NEAR(p.meters[0][1].level, -60 + 60 * (1 - std::pow(0.6f, 4.0f)), 0.01f);
    EXPECT_EQ(p.view.last_time, 200.5);
}

TEST(VuStrips, AClickResetsTheHoldOfTheStripUnderIt) {
    uint32_t peaks[3][2] = {};
    graph::MeterState meters[3][2] = {};
    for (auto& strip : meters) strip[0].hold = strip[1].hold = -3;
    graph::StripView view{.strip_count = 3, .peaks = peaks, .meters = meters};
    Rig rig(ComponentKind::vu_strips, {BindingTag::meter_strips, &view}, {0, 0, 12, 5});
    // The inner width of 114 is shared by three strips of 38, so strip 2 begins at 3 + 76 = 79 and
    // the press lands 5 units into it.
    EXPECT_TRUE(rig.pressTaken(3 + 114.0f * 2 / 3 + 5, 20));  // strip 2
    EXPECT_EQ(meters[2][0].hold, -60);
    EXPECT_EQ(meters[2][1].hold, -60);
    EXPECT_EQ(meters[1][0].hold, -3);

    // Zero strips would mean a strip width divided by zero, so the press must change no hold and
    // the draw must produce nothing.
    graph::StripView empty{.strip_count = 0, .peaks = peaks, .meters = meters};
    Rig none(ComponentKind::vu_strips, {BindingTag::meter_strips, &empty}, {0, 0, 12, 5});
    none.press(10, 20);
    EXPECT_EQ(meters[0][0].hold, -3);
    EXPECT_TRUE(none.draw().empty());
}

TEST(VuStrips, TheHoldValueReadsMinusInfAtTheFloor) {
    Strips s;
    s.view.show_hold_value = 1;
    Rig rig(ComponentKind::vu_strips, {BindingTag::meter_strips, &s.view}, {0, 0, 3, 8});
    // -59.99 is just above the -60 floor and still reads as "-inf". Once one channel is at -12.04
    // the text follows the louder of the two.
    s.meters[0][0].hold = s.meters[0][1].hold = -59.99f;
    s.view.last_time = 1e12;  // no ballistic step while drawing
    EXPECT_EQ(texts(rig.drawReadable()), std::vector<std::string>{"-inf"});
    s.meters[0][1].hold = -12.04f;
    EXPECT_EQ(texts(rig.drawReadable()), std::vector<std::string>{"-12.0"});
}

TEST(CompressorDisplay, FollowsTheSoftKneeCurve) {
    struct Case {
        // Threshold is -20 and ratio 4. Above a hard knee, -10 gives -20 + 10 / 4 = -17.5 and 0
        // gives -15. A knee of 10 reaches 5 dB to each side, so -17 lies inside it and is reduced
        // less than the hard curve's -19.25, while -26 lies below it and passes unchanged.
        float input, knee, expect;
    } cases[] = {{-10, 0, -17.5f}, {-17, 10, -18.97f}, {-26, 10, -26}, {-30, 0.001f, -30}, {0, 0.001f, -15}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.input);
        EXPECT_NEAR(meter_displays::transferCurve(k.input, -20, 4, k.knee), k.expect, 0.005f);
    }

    ModParam threshold = ModParam::make(-20, -60, 0), ratio = ModParam::make(4, 1, 20), knee = ModParam::make(0, 0, 24);
    float level = -58, reduction = 0;
    graph::CompressorDisplayView view{&threshold, &ratio, &knee, &level, &reduction};
    Rig rig(ComponentKind::compressor_display, {BindingTag::compressor, &view}, {6, 0, 5.5f, 5.5f});
    // Redraws on each call so that changes to level and reduction are seen, and recognises the
    // input line by its alpha of 160.
    const auto inputLines = [&] {
        const Commands cs = rig.draw();
        return std::count_if(cs.begin(), cs.end(),
                             [](const DrawCommand& c) { return c.kind == DrawKind::line && c.color.a == 160; });
    };
    EXPECT_EQ(inputLines(), 0);
    level = -10;
    // -7.5 fits the curve for an input of -10, which comes out at -17.5 with these settings.
    reduction = -7.5f;
    EXPECT_EQ(inputLines(), 1);
    const Commands cs = rig.draw();
    EXPECT_EQ(std::count_if(cs.begin(), cs.end(), [](const DrawCommand& c) { return c.color.a == 120; }), 3);
}

}  // namespace
}  // namespace gui::canvas::node_components

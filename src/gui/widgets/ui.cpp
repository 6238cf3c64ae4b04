/*
 * Immediate-mode widgets: one call handles a widget's mouse input for the frame and draws it in
 * theme colours, while the functions without a FrameInput only draw. What must survive between
 * frames sits in g_widgets as drag records, and a record belongs to the widget whose value address
 * or identity pointer it holds. A press is tested against the widget's area, claimed with
 * takePress, and followed by later calls until one of them sees left_down false. Values and
 * identities must therefore keep their address during a drag, and the dragged widget must go on
 * being called. Text fields use g_focused_text in the same way, as the one field that receives
 * keys.
 */
#include "gui/widgets/ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "cairnlib/input.h"
#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "gui/widgets/frame_input.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"

namespace gui::ui {

// Holds one record per kind of drag, not per widget, so two knobs share a slot and are told apart
// by the stored address. slider and vsliderBar share the slider record.
WidgetState g_widgets;
// Change it through setFocusedText, which keeps g_input.text_focus in step.
text_edit::TextEdit* g_focused_text = nullptr;

namespace {

using cairnlib::Color;
using cairnlib::input::g_input;
using cairnlib::renderer::g_view;

constexpr uint32_t layer_knob = 4;
constexpr uint32_t layer_slider = 14;
constexpr uint32_t layer_fader = 4;
constexpr uint32_t layer_byte_slider = 3;
constexpr uint32_t layer_drag_int = 7;
constexpr uint32_t layer_mute_solo = 4;
constexpr uint32_t layer_square_button = 4;
constexpr uint32_t layer_dropdown = 4;
constexpr uint32_t layer_ruler = 3;
constexpr uint32_t layer_handle = 3;

// Compared with dx² + dy², so no square root is needed. The hit circle reaches 3 units beyond the
// drawn radius of 19.
constexpr float knob_hit_radius_squared = 484;  // 22 units
constexpr float knob_radius = 19;
constexpr float knob_sweep_start = -3.9269907f;  // -5 pi / 4, lower left
// Half the sweep from the start lands on knob_top (-3.927 + 2.356 = -1.571), which is why bipolar
// arcs grow from there.
constexpr float knob_sweep = 4.712389f;          // 3 pi / 2
constexpr float knob_top = -1.5707964f;          // straight up
// Mouse distance that covers the whole range; with shift held it takes four times as much.
constexpr float knob_travel = 160, knob_travel_fine = 640;
constexpr float slider_height = 22;
// Value at the top of the fader, so 1.0 sits two thirds of the way up.
constexpr float fader_range = 1.5f;
constexpr float byte_slider_width = 60, byte_slider_height = 22;
constexpr float drag_int_height = 20;
constexpr float square_button_size = 26;
constexpr float dropdown_row_height = 22;
constexpr float scroll_thumb_min = 16;
constexpr float handle_width = 8;
// The minimum span and the maximum start add up to 1, so a clamped start leaves room for the
// smallest window.
constexpr float zoom_min_span = 0.0005f;
constexpr float zoom_max_start = 0.9995f;
// The ruler stops after this many beats in one call: a scale near 0 must not freeze
// the frame (the command list holds far fewer shapes anyway).
constexpr int64_t ruler_max_beats = 100'000;

// All four edges count as inside, so a point on the border of two touching rectangles is in both.
bool inRect(const std::array<float, 2>& m, float x, float y, float w, float h) {
    return m[0] >= x && m[0] <= x + w && m[1] >= y && m[1] <= y + h;
}

// Writes the value as one indivisible store, so a thread that reads it atomically cannot see half
// of it. Relaxed order promises nothing about other memory: do not use such a value to signal that
// further data is ready.
template <typename T>
void store(T& target, T value) {
    std::atomic_ref<T>(target).store(value, std::memory_order_relaxed);
}

Color withAlpha(Color c, uint8_t alpha) {
    c.a = alpha;
    return c;
}

// (value - min) / (1 - min) within 0..1; 0 for an empty range.
float normalised(float value, float min) {
    const float range = 1.0f - min;
    // Written as a negation so that a NaN range also gives 0; `range <= 0` would let it through to
    // the division.
    if (!(range > 0)) return 0;
    return std::clamp((value - min) / range, 0.0f, 1.0f);
}

void textCentred(std::string_view text, const Color& color, uint32_t layer, float x, float y, float w, float h,
                 float size) {
    const TextExtent e = measureTextFixed(text, size);
    cairnlib::drawTextFixed(text, color, layer, x + (w - e.width) / 2, y + (h - e.height) / 2, size);
}

void textVCentred(std::string_view text, const Color& color, uint32_t layer, float x, float y, float h,
                  float size) {
    cairnlib::drawTextFixed(text, color, layer, x, y + (h - measureTextFixed(text, size).height) / 2, size);
}

// A number in a small fixed buffer; `overflow` when it does not fit.
template <size_t N, typename T>
std::string_view formatInto(char (&buffer)[N], std::string_view overflow, fmt::format_string<T> format, T value) {
    // format_to_n writes at most N characters but reports the full length, which is how truncation
    // is noticed. No terminator is written, and the returned view points into the caller's buffer,
    // which must outlive it.
    const auto result = fmt::format_to_n(buffer, N, format, std::move(value));
    if (result.size > N) return overflow;
    return {buffer, result.size};
}


}  // namespace

// Converts units to pixels in two truncating steps, first by ui_scale and then by content_scale,
// and turns y into a distance from the bottom of the target. With scales 1.5 and 2, y = 10 and h =
// 21 give T = 15 and H = 31, so in a target 1000 high the box starts at 1000 - 92 = 908 and is 62
// tall.
void scissorUnits(float x, float y, float w, float h) {
    const float ui = g_view.ui_scale, cs = g_view.content_scale;
    const auto L = int32_t(ui * x), T = int32_t(ui * y), W = int32_t(ui * w), H = int32_t(ui * h);
    cairnlib::renderer::enableScissor(int32_t(cs * float(L)), g_view.target_height - int32_t(cs * float(T + H)),
                                      int32_t(cs * float(W)), int32_t(cs * float(H)));
}

void setFocusedText(text_edit::TextEdit* edit) {
    g_focused_text = edit;
    // The flag stays 1 while node_text_focus is set, so clearing the widget focus does not release
    // text input that a node still holds.
    g_input.text_focus = edit || g_input.node_text_focus ? 1 : 0;
}

void resetWidgetState() {
    // Drops the addresses held by the drag records, so a new object at an old address cannot
    // inherit a drag.
    g_widgets = WidgetState{};
    setFocusedText(nullptr);
}

// --- Knob ----------------------------------------------------------------------------

void knob(FrameInput& gui, float& value, bool bipolar, float min, float cx, float cy) {
    const float dx = gui.mouse[0] - cx, dy = gui.mouse[1] - cy;
    const bool hovered = dx * dx + dy * dy <= knob_hit_radius_squared;
    KnobDrag& drag = g_widgets.knob;

    // The reset returns before the drag code, and the press is claimed too, so the same click does
    // not also start a drag.
    if (hovered && gui.double_click) {
        store(value, bipolar ? 0.0f : min);
        gui.double_click = 0;
        gui.takePress(0);
        knobDisplay(bipolar, false, value, min, cx, cy);
        return;
    }
    if (hovered && gui.left_pressed) {
        // Stores the position within 0..1 and the raw mouse height at the press. Later frames work
        // from this anchor instead of adding up small moves, so rounding does not accumulate.
        drag = KnobDrag{&value, true, gui.mouse_raw[1], normalised(value, min)};
        cairnlib::input::lockCursor();
        gui.takePress(0);
    }
    bool held = false;
    // The address decides which knob owns the drag. Release is noticed here as well, so the cursor
    // is unlocked by the owning knob's own call.
    if (drag.active && drag.value == &value) {
        held = true;
        if (gui.left_down) {
            // From position 0.5, moving up 40 gives 0.75, or 0.5625 with shift. The divisor
            // applies to the whole distance since the anchor.
            const float travel = gui.shift ? knob_travel_fine : knob_travel;
            const float position =
                std::clamp(drag.anchor_position + (drag.anchor_y - gui.mouse_raw[1]) / travel, 0.0f, 1.0f);
            // Maps 0..1 back onto min..1: with min = -1, position 0.75 becomes 0.5.
            const float next = min + (1.0f - min) * position;
            if (next != value) store(value, next);
        } else {
            cairnlib::input::unlockCursor();
            drag = KnobDrag{};
        }
    }
    knobDisplay(bipolar, hovered || held, value, min, cx, cy);
}

// Draws a thick arc for the value and a thin one for the full sweep. A bipolar arc runs between
// the top and the value's angle, with nothing drawn within 0.0001 of the middle. The middle is
// (min + 1) / 2, so it stands for zero when min is -1.
void knobDisplay(bool bipolar, bool highlighted, float value, float min, float cx, float cy) {
    const Color color = highlighted ? theme::highlight(theme::fg) : theme::fg;
    const float n = normalised(value, min);
    const float a = knob_sweep_start + n * knob_sweep;
    if (!bipolar) {
        if (n > 0.0001f) arcOutlineFixed(color, layer_knob, cx, cy, knob_radius, knob_sweep_start, a, 3.8f);
    } else if (n < 0.4999f) {
        arcOutlineFixed(color, layer_knob, cx, cy, knob_radius, a, knob_top, 3.8f);
    } else if (n > 0.5001f) {
        arcOutlineFixed(color, layer_knob, cx, cy, knob_radius, knob_top, a, 3.8f);
    }
    arcOutlineFixed(color, layer_knob, cx, cy, knob_radius, knob_sweep_start, knob_sweep_start + knob_sweep, 1.52f);
}

// --- Sliders -------------------------------------------------------------------------

bool slider(FrameInput& gui, std::string_view label, float& value, float max, float x, float y, float width) {
    if (!label.empty()) {
        // Takes one byte, not one character, so the label should begin with an ASCII letter. It is
        // right-aligned, ending 8 units left of the bar.
        const std::string_view first = label.substr(0, 1);
        const TextExtent e = measureTextFixed(first, 10);
        cairnlib::drawTextFixed(first, theme::fg, layer_slider, x - e.width - 8, y + (slider_height - e.height) / 2,
                                10);
    }
    fillRectFixed(theme::bg, layer_slider, x, y, width, slider_height);
    cairnlib::drawRectangleOutlineFixed(theme::fg, layer_slider, x, y, width, slider_height, 1);
    // A max of 0 or less shows an empty bar instead of dividing by it.
    const float f = max > 0 ? value / max : 0;
    fillRectFixed(theme::mg, layer_slider, x + 2, y + 2, (width - 4) * f, 18);
    char digits[16];
    textCentred(formatInto(digits, "???", "{:.0f}", value), theme::fg, layer_slider, x, y, width, slider_height, 10);

    // Input comes after drawing here, so a changed value shows on the next call.
    SliderDrag& drag = g_widgets.slider;
    // The press falls through to the code below, so the value jumps to the mouse in the same
    // frame.
    if (gui.left_pressed && inRect(gui.mouse, x, y, width, slider_height)) {
        drag.value = &value;
        gui.takePress(0);
    }
    if (drag.value != &value) return false;
    // The release frame ends the drag without reading the mouse again, so the last held value
    // stays.
    if (!gui.left_down) {
        drag.value = nullptr;
        return false;
    }
    const float t = width > 0 ? std::clamp((gui.mouse[0] - x) / width, 0.0f, 1.0f) : 0.0f;
    // Snaps to whole numbers: with max 127 and width 100, a mouse 25 units in gives 31.75, stored
    // as 32. The result is true just on frames where the stored value changes.
    const float next = std::round(max * t);
    if (next == value) return false;
    store(value, next);
    return true;
}

void vsliderBar(FrameInput& gui, float& value, float default_value, float x, float y, float w, float h) {
    const bool hovered = inRect(gui.mouse, x, y, w, h);
    SliderDrag& drag = g_widgets.slider;
    // Tested before the plain press, so a double click restores the default instead of grabbing
    // the fader at the mouse height.
    if (hovered && gui.double_click) {
        store(value, default_value);
        gui.double_click = 0;
        gui.takePress(0);
    } else if (hovered && gui.left_pressed) {
        drag.value = &value;
        gui.takePress(0);
    }
    const bool grabbed = drag.value == &value;
    if (grabbed) {
        if (gui.left_down) {
            // Measured from the bottom because y grows downwards: with h = 150, a mouse 50 below
            // the top gives t = 2/3 and a value of 1.0.
            const float t = h > 0 ? std::clamp(1.0f - (gui.mouse[1] - y) / h, 0.0f, 1.0f) : 0.0f;
            const float next = t * fader_range;
            if (next != value) store(value, next);
        } else {
            drag.value = nullptr;
        }
    }
    const Color color = hovered || grabbed ? theme::highlight(theme::fg) : theme::fg;
    roundedRectOutlineFixed(color, layer_fader, x, y, w, h, 4, 1);
    // The fill has a margin of 3 on all sides and grows upwards from y + h - 3. It is clamped, so
    // a value above 1.5 still stays inside the outline.
    const float fill = (h - 6) * std::clamp(value / fader_range, 0.0f, 1.0f);
    if (fill > 0.5f) fillRoundedRectFixed(color, layer_fader, x + 3, y + 3 + (h - 6) - fill, w - 6, fill, 1);
}

void sliderU8(FrameInput& gui, uint8_t& value, float x, float y) {
    ByteSliderDrag& drag = g_widgets.byte_slider;
    const bool holds = drag.active && drag.value == &value;
    if (gui.left_pressed && !holds && inRect(gui.mouse, x, y, byte_slider_width, byte_slider_height)) {
        drag = ByteSliderDrag{&value, true};
        gui.takePress(0);
    }
    if (drag.active && drag.value == &value) {
        if (gui.left_down) {
            const float t = std::clamp((gui.mouse[0] - x) / byte_slider_width, 0.0f, 1.0f);
            // The range is 0..127, so the result fits a byte. The middle of the bar gives 63.5,
            // which lround takes to 64.
            const auto next = uint8_t(std::lround(t * 127));
            if (next != value) store(value, next);
        } else {
            drag = ByteSliderDrag{};
        }
    }
    fillRectFixed(theme::bg, layer_byte_slider, x, y, byte_slider_width, byte_slider_height);
    cairnlib::drawRectangleOutlineFixed(theme::fg, layer_byte_slider, x, y, byte_slider_width, byte_slider_height,
                                        1);
    // 56 is the bar width less a 2-unit margin on both sides.
    if (value > 0) fillRectFixed(theme::mg, layer_byte_slider, x + 2, y + 2, float(value) / 127 * 56, 18);
    char digits[4];
    textCentred(formatInto(digits, "?", "{}", unsigned(value)), theme::fg, layer_byte_slider, x, y,
                byte_slider_width, byte_slider_height, 10);
}

// Edits an integer by vertical dragging: the value changes relative to where the drag began and
// does not jump to the mouse. Returns true on frames where a new value was stored. Input is
// handled before drawing, so the new number shows at once.
bool dragInt(FrameInput& gui, int32_t& value, int64_t min, int64_t max, float x, float y, float width) {
    const bool hovered = inRect(gui.mouse, x, y, width, drag_int_height);
    IntDrag& drag = g_widgets.int_drag;
    if (hovered && gui.left_pressed) {
        // start_value stays fixed for the whole drag, so moving beyond a limit and back to the
        // starting height restores the original number.
        drag = IntDrag{&value, true, gui.mouse_raw[1], value};
        cairnlib::input::lockCursor();
        gui.takePress(0);
    }
    bool changed = false;
    const bool grabbed = drag.active && drag.value == &value;
    if (grabbed) {
        if (gui.left_down) {
            // Four units of travel make one step, or 32 with shift: 40 units up is +10, or 1.25
            // rounded to +1.
            float rise = (drag.anchor_y - gui.mouse_raw[1]) * 0.25f;
            if (gui.shift) rise *= 0.125f;
            // Kept far inside int64 before the conversion; the clamps below decide.
            const double steps = std::clamp(double(std::round(rise)), -1e15, 1e15);
            int64_t next = drag.start_value + int64_t(steps);
            // The order matters: min is applied after max and so wins if the two cross. The int32
            // clamp comes last because min and max are int64 and may lie outside what the cast
            // below can hold.
            next = std::min(next, max);
            next = std::max(next, min);
            next = std::clamp<int64_t>(next, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
            if (next != value) {
                store(value, int32_t(next));
                changed = true;
            }
        } else {
            cairnlib::input::unlockCursor();
            drag = IntDrag{};
        }
    }
    fillRectFixed(theme::bg, layer_drag_int, x, y, width, drag_int_height);
    cairnlib::drawRectangleOutlineFixed(hovered || grabbed ? theme::fg_hi : theme::fg, layer_drag_int, x, y, width,
                                        drag_int_height, 1);
    char digits[16];
    textCentred(formatInto(digits, "?", "{}", value), theme::fg, layer_drag_int, x, y, width, drag_int_height, 12);
    return changed;
}

// --- Buttons -------------------------------------------------------------------------

MuteSoloClick muteSoloSelector(FrameInput& gui, bool mute_on, bool solo_on, float x, float y, float w, float h) {
    // The middle line itself belongs to mute, so one click cannot report both halves.
    const float mid = y + h / 2;
    const bool in_x = gui.mouse[0] >= x && gui.mouse[0] <= x + w;
    const bool over_mute = in_x && gui.mouse[1] >= y && gui.mouse[1] <= mid;
    const bool over_solo = in_x && !over_mute && gui.mouse[1] > mid && gui.mouse[1] <= y + h;

    roundedRectOutlineFixed(theme::fg, layer_mute_solo, x, y, w, h, 4, 1);
    cairnlib::drawLineFixed(theme::fg, layer_mute_solo, x + 2, mid, x + w - 2, mid, 1);
    // An active letter keeps the accent colour even under the mouse; hovering changes inactive
    // letters alone.
    const auto letterColor = [](bool on, bool hovered) {
        if (on) return theme::accent;
        if (hovered) return theme::fg_hi;
        return withAlpha(theme::fg, 160);
    };
    textCentred("M", letterColor(mute_on, over_mute), layer_mute_solo, x, y, w, h / 2, 10);
    textCentred("S", letterColor(solo_on, over_solo), layer_mute_solo, x, mid, w, h / 2, 10);

    // Reports which half was pressed and changes no state; mute_on and solo_on arrive by value, so
    // toggling is up to the caller.
    MuteSoloClick click;
    if (gui.left_pressed && (over_mute || over_solo)) {
        click.mute = over_mute;
        click.solo = over_solo;
        gui.takePress(0);
    }
    return click;
}

bool squareButton(FrameInput& gui, float x, float y) {
    const bool hovered = inRect(gui.mouse, x, y, square_button_size, square_button_size);
    const Color& color = hovered ? theme::fg_hi : theme::fg;
    roundedRectOutlineFixed(color, layer_square_button, x, y, square_button_size, square_button_size, 4, 1);
    textCentred("+", color, layer_square_button, x, y, square_button_size, square_button_size, 14);
    // Fires on the press, not on the release.
    if (!hovered || !gui.left_pressed) return false;
    gui.takePress(0);
    return true;
}

void buttonDraw(std::string_view label, const Color& fill, uint32_t layer, float x, float y, float w, float h) {
    fillRoundedRectFixed(fill, layer, x, y, w, h, 4);
    roundedRectOutlineFixed(theme::fg, layer, x, y, w, h, 4, 1);
    // Chooses a label colour that stands out: foreground on a background-coloured fill, background
    // on others. Alpha is left out of the comparison.
    const bool plain = fill.r == theme::bg.r && fill.g == theme::bg.g && fill.b == theme::bg.b;
    textCentred(label, plain ? theme::fg : theme::bg, layer, x, y, w, h, 12);
}

void toolbarButtonDraw(std::string_view label, bool active, uint32_t layer, float x, float y, float w, float h) {
    fillRectFixed(active ? theme::fg : theme::bg, layer, x, y, w, h);
    cairnlib::drawRectangleOutlineFixed(theme::fg, layer, x, y, w, h, 1);
    textCentred(label, active ? theme::bg : theme::fg, layer, x, y, w, h, 12);
}

float toolbarSep(uint32_t layer, float x, float y) {
    cairnlib::drawLineFixed(withAlpha(theme::mg, 200), layer, x + 6, y + 5, x + 6, y + 21, 1);
    return x + 13;
}

// Only draws; hit testing with the same row geometry is left to the caller. The first row has no
// line above it.
void dropdownItem(std::string_view label, bool active, bool first, float x, float y, float width) {
    if (!first) cairnlib::drawLineFixed(withAlpha(theme::mg, 150), layer_dropdown, x, y, x + width, y, 1);
    textVCentred(label, active ? theme::accent : theme::fg, layer_dropdown, x + 8, y, dropdown_row_height, 12);
}

// Draws the menu and returns the row pressed in this frame. A press outside the menu is claimed as
// well and gives nullopt, the same result as no press, so a caller that closes the menu on an
// outside press must look at left_pressed before this call.
std::optional<size_t> actionMenu(FrameInput& gui, std::span<const std::string_view> labels, std::optional<size_t> marked,
                                 uint32_t layer, float x, float y, float width, float row_height) {
    const float height = row_height * float(labels.size());
    fillRoundedRectFixed(theme::bg, layer, x, y, width, height, 4);
    roundedRectOutlineFixed(theme::fg, layer, x, y, width, height, 4, 1);
    std::optional<size_t> hit;
    for (size_t i = 0; i < labels.size(); ++i) {
        const float top = y + float(i) * row_height;
        const bool hovered = inRect(gui.mouse, x, top, width, row_height);
        // On the border between two rows both count as hovered; the upper one is kept.
        if (hovered && !hit) hit = i;
        const Color& color = marked == i ? theme::accent : hovered ? theme::fg_hi : theme::fg;
        textVCentred(labels[i], color, layer, x + 12, top, row_height, 12);
    }
    if (!gui.left_pressed) return std::nullopt;
    gui.takePress(0);
    return hit;
}

// Only draws: offset is const, and its address serves to recognise a scroll drag recorded in
// g_widgets.scroll.
void scrollbar(FrameInput& gui, const float& offset, uint32_t layer, float content, float view, float x, float y, float w,
               float h) {
    // Content that fits needs no bar, and from here on content - view is above 0, so the division
    // for the thumb position is valid.
    if (!(content > view)) return;
    cairnlib::drawLineFixed(theme::mg, layer, x + w / 2, y, x + w / 2, y + h, 2);
    const float length = std::max(view / content * h, scroll_thumb_min);
    // The thumb travels h - length, so it reaches the end exactly even when held at its minimum
    // size. With view 100, content 400 and h 100 it is 25 long, and offset 150 puts it 37.5 down.
    const float top = y + (h - length) * offset / (content - view);
    const bool lit = g_widgets.scroll.offset == &offset || inRect(gui.mouse, x, y, w, h);
    fillRectFixed(lit ? theme::mg_hi : theme::mg, layer, x, top, w, length);
}

// --- Beat axis -----------------------------------------------------------------------

void beatRuler(const BeatView& v, float x, float y, float w, float h, float range_start, float range_end) {
    fillRectFixed(theme::bg, layer_ruler, x, y, w, h);
    if (range_start < range_end) {
        // Both ends are clamped to the ruler because this band is drawn before the scissor is set.
        const float left = std::clamp(v.x + (range_start - v.first_beat) * v.px_per_beat, x, x + w);
        const float right = std::clamp(v.x + (range_end - v.first_beat) * v.px_per_beat, x, x + w);
        if (right - left > 0.5f) fillRectFixed(theme::fg, layer_ruler, left, y, right - left, h);
    }
    cairnlib::drawLineFixed(theme::mg, layer_ruler, x, y + h, x + w, y + h, 1);
    // Without a positive scale the background and base line still appear, but beats have no
    // positions and the division below would fail.
    if (!(v.px_per_beat > 0)) return;

    // Shapes are queued, so those drawn so far are flushed before the scissor changes; otherwise
    // they would be clipped with the marks.
    cairnlib::renderer::flushCommands();
    scissorUnits(x, y, w, h);
    const bool every_beat = v.px_per_beat >= 14;
    const double last = double(v.width) / double(v.px_per_beat) + double(v.first_beat);
    // Beats before 0 get no marks. When only bars are drawn, a view starting at 5.5 gives 5 here
    // and 8 after the next step.
    double b = std::max(std::floor(double(v.first_beat)), 0.0);
    // Only bar lines are drawn below 14 units per beat: start on the first bar.
    if (!every_beat) b = std::ceil(b / 4) * 4;
    const double step = every_beat ? 1 : 4;
    for (int64_t n = 0; b <= last && n < ruler_max_beats; b += step, ++n) {
        const float bx = v.x + float(b - double(v.first_beat)) * v.px_per_beat;
        // Marks left of the ruler are skipped, but the first one beyond the right edge ends the
        // loop, since positions only grow.
        if (bx < x - 1) continue;
        if (bx > x + w) break;
        const bool bar = std::fmod(b, 4.0) < 0.001;
        // The range is half open: a mark at range_start counts as inside, one at range_end does
        // not. The 0.001 absorbs rounding in the range ends. Inside marks use the background
        // colour to show on the filled band.
        const bool inside = b >= double(range_start) - 0.001 && b < double(range_end) - 0.001;
        const Color& color = inside ? theme::bg : theme::mg;
        if (bar) {
            cairnlib::drawLineFixed(color, layer_ruler, bx, y + 2, bx, y + h, 1);
            char digits[16];
            // Bars count from 1 with four beats each, so beat 8 is labelled 3.
            cairnlib::drawTextFixed(formatInto(digits, "?", "{:.0f}", std::floor(b / 4) + 1), color, layer_ruler,
                                    bx + 3, y + 2, 10);
        } else {
            cairnlib::drawLineFixed(withAlpha(color, inside ? 160 : 180), layer_ruler, bx, y + 0.55f * h, bx, y + h,
                                    1);
        }
    }
    // The marks must be flushed while the scissor is still on, or they would be drawn unclipped.
    cairnlib::renderer::flushCommands();
    cairnlib::renderer::disableScissor();
}

namespace {

struct HandlePlace {
    bool visible = false;
    float x = 0;
};

// Finds where the end of a length falls in the view. Half a unit of tolerance keeps a handle at
// the very edge visible despite rounding, and the clamp then pulls it back inside.
HandlePlace handlePlace(const BeatView& v, float length) {
    const float hx = v.x + (length - v.first_beat) * v.px_per_beat;
    if (!(hx >= v.x - 0.5f && hx <= v.x + v.width + 0.5f)) return {};
    return {true, std::clamp(hx, v.x, v.x + v.width)};
}

bool handleHovered(const FrameInput& gui, float hx, float row_y, float row_height) {
    // The handle is 8 wide, so this zone extends 4 units beyond it on both sides.
    return gui.mouse[0] >= hx - 4 && gui.mouse[0] <= hx + 12 && gui.mouse[1] >= row_y &&
           gui.mouse[1] <= row_y + row_height;
}

}  // namespace

// Returns the new length while the handle is held and nullopt otherwise; the caller stores it.
// identity is compared but not dereferenced, and dragHandleDraw needs the same pointer to show the
// drag.
std::optional<float> dragHandleInput(FrameInput& gui, const void* identity, const BeatView& v, float length, float row_y,
                                     float row_height) {
    const HandlePlace place = handlePlace(v, length);
    // Without a positive scale there is no beat under the mouse to drag to.
    if (!place.visible || !(v.px_per_beat > 0)) return std::nullopt;
    LengthHandleDrag& drag = g_widgets.length_handle;
    const float beat_under_mouse = v.first_beat + (gui.mouse[0] - v.x) / v.px_per_beat;
    if (!drag.active && gui.left_pressed && handleHovered(gui, place.x, row_y, row_height)) {
        // Remembers how far from the true end the handle was grabbed, so it does not jump. Length
        // 16 grabbed at beat 16.3 stores -0.3; with the mouse at 19.1 the result is 18.8, rounded
        // to 19.
        drag = LengthHandleDrag{identity, true, length - beat_under_mouse};
        gui.takePress(0);
    }
    if (!drag.active || drag.identity != identity) return std::nullopt;
    if (!gui.left_down) {
        drag = LengthHandleDrag{};
        return std::nullopt;
    }
    // Snaps to whole beats from 1 to 64. A value comes back on held frames even without movement,
    // so compare it with the old length if a change matters.
    return std::clamp(std::round(beat_under_mouse + drag.grab_offset), 1.0f, 64.0f);
}

void dragHandleDraw(FrameInput& gui, const void* identity, const BeatView& v, float length, float row_y, float row_height) {
    const HandlePlace place = handlePlace(v, length);
    if (!place.visible) return;
    const LengthHandleDrag& drag = g_widgets.length_handle;
    const bool lit = handleHovered(gui, place.x, row_y, row_height) || (drag.active && drag.identity == identity);
    fillRoundedRectFixed(lit ? theme::accent : theme::fg, layer_handle, place.x, row_y, handle_width, row_height, 2);
}

// --- Zoom bar ------------------------------------------------------------------------

void zoomBar(FrameInput& gui, float& start, float& end, uint32_t layer, float x, float y, float w, float h) {
    // Repairs the caller's window before use, so the code below can rely on start being below end
    // and both lying within 0..1. A start of 0.8 with an end of 0.2 becomes 0.8 and 0.8005.
    const float s0 = std::clamp(start, 0.0f, zoom_max_start);
    const float e0 = std::max(s0 + zoom_min_span, std::min(end, 1.0f));
    if (s0 != start) store(start, s0);
    if (e0 != end) store(end, e0);

    const bool horizontal = w >= h;
    const float L = horizontal ? w : h;
    const float t = horizontal ? gui.mouse[0] - x : gui.mouse[1] - y;
    const float ts = L * start, te = L * end;
    // Size of the grab zone at both ends of the thumb. The 35% limit leaves a middle to pan with
    // on a short thumb: 10 units split into 3.5, 3 and 3.5.
    const float A = std::min(0.35f * (te - ts), 8.0f);
    const bool hovered = inRect(gui.mouse, x, y, w, h);
    ZoomBarDrag& drag = g_widgets.zoom_bar;
    // Read before the press is handled, so a new drag starts moving on the next call.
    const bool was_dragging = drag.active && drag.start == &start;

    if (hovered && gui.left_pressed && !was_dragging && L > 0) {
        // Mode 1 moves the start, 2 the end and 0 the whole window. A press outside the thumb
        // takes the nearer end, without making it jump to the mouse.
        const uint8_t mode = t < ts + A ? 1 : t > te - A ? 2 : 0;
        drag = ZoomBarDrag{&start, true, start, end, t, mode};
        gui.takePress(0);
    }
    if (was_dragging) {
        if (gui.left_down) {
            const float d = (t - drag.saved_mouse) / L;
            float next_start = start, next_end = end;
            switch (drag.mode) {
            // The edge stops at the minimum span from the other edge, which stays at its saved
            // value, so start and end cannot cross.
            case 1: next_start = std::max(std::min(drag.saved_start + d, drag.saved_end - zoom_min_span), 0.0f); break;
            case 2: next_end = std::max(drag.saved_start + zoom_min_span, std::min(drag.saved_end + d, 1.0f)); break;
            default: {
                const float span = drag.saved_end - drag.saved_start;
                // Panning keeps the span, so the window stops at the ends without shrinking. The
                // inner max keeps the upper bound from falling below 0, which std::clamp requires.
                next_start = std::clamp(drag.saved_start + d, 0.0f, std::max(1.0f - span, 0.0f));
                next_end = next_start + span;
            }
            }
            if (next_start != start) store(start, next_start);
            if (next_end != end) store(end, next_end);
        } else {
            drag = ZoomBarDrag{};
        }
    }

    const bool dragging = drag.active && drag.start == &start;
    const bool edge_drag = dragging && drag.mode != 0;
    const bool on_edge = hovered && ((t >= ts - 1 && t <= ts + A) || (t >= te - A && t <= te + 1));
    // An edge drag keeps the resize cursor even after the mouse has left the bar.
    if (edge_drag || on_edge) {
        g_input.cursor_shape =
            horizontal ? cairnlib::input::cursor_resize_horizontal : cairnlib::input::cursor_resize_vertical;
    }

    cairnlib::drawRectangleOutlineFixed(withAlpha(theme::mg, 160), layer, x, y, w, h, 1);
    // Computed again because the drag may have changed start and end since ts and te.
    const float ds = L * start, de = L * end;
    const Color& thumb = dragging ? theme::mg_hi : theme::mg;
    if (horizontal) {
        fillRectFixed(thumb, layer, x + ds, y + 1, de - ds, h - 2);
    } else {
        fillRectFixed(thumb, layer, x + 1, y + ds, w - 2, de - ds);
    }
}

// --- Text field ----------------------------------------------------------------------

namespace {

// Empties the character ring up to and including a 0 entry, like a field that reads
// everything pending but keeps nothing.
void dropPendingChars() {
    // takeChar gives an empty result once the ring is drained, which also ends the loop.
    while (const auto code_point = cairnlib::input::takeChar()) {
        if (*code_point == 0) break;
    }
}

}  // namespace

TextInputResult textInputOpts(FrameInput& gui, text_edit::TextEdit& edit, uint32_t layer, const TextInputOpts& opts,
                              float x, float y, float w, float h) {
    // Focus as it was on entry, used for the drawing and for the key handling at the end. A field
    // clicked now looks focused and takes keys from the next call on.
    const bool focused = g_focused_text == &edit;
    fillRoundedRectFixed(theme::bg, layer, x, y, w, h, 4);
    roundedRectOutlineFixed(focused ? theme::accent : theme::mg, layer, x, y, w, h, 4, 1);

    float tx = x + 8;
    const float ty = y + (h - measureTextFixed("A", 14).height) / 2;
    if (opts.search_icon) {
        cairnlib::drawTextFixed("\xF3\xB0\x8D\x89", focused ? theme::fg : theme::mg, layer, tx, y + (h - 14) / 2, 14);
        // Text, placeholder and caret all start from tx, so the icon shifts them together.
        tx += 18;
    }
    if (edit.buffer && edit.len > 0) {
        cairnlib::drawTextFixed(edit.text(), theme::fg, layer, tx, ty - 2, 14);
    } else if (!focused && !opts.placeholder.empty()) {
        cairnlib::drawTextFixed(opts.placeholder, theme::mg, layer, tx, ty - 2, 14);
    }
    if (focused) {
        edit.caret_timer += gui.dt;
        // The caret shows during the first half of each whole unit of the timer; resetting the
        // timer to 0 on a click makes it visible at once.
        if (edit.caret_timer - std::floor(edit.caret_timer) < 0.5f) {
            // Limits the cursor to the text length, so the measurement does not read past the
            // text.
            const uint32_t shown = std::min(edit.cursor, edit.len);
            const float cx = tx + (edit.buffer ? measureTextFixed({edit.buffer, shown}, 14).width : 0);
            cairnlib::drawLineFixed(theme::accent, layer, cx, y + 5, cx, y + h - 5, 3);
        }
    }

    if (gui.left_pressed) {
        if (inRect(gui.mouse, x, y, w, h)) {
            setFocusedText(&edit);
            edit.caret_timer = 0;
            // Characters typed before the field had focus are discarded, so they do not appear in
            // it. A click in a field that is already focused keeps them.
            if (!focused) dropPendingChars();
            gui.takePress(0);
        } else if (g_focused_text == &edit) {
            setFocusedText(nullptr);
        }
    }

    if (!focused) return {};
    if (cairnlib::input::keyPressed(text_edit::keys::escape)) {
        // Consumed so that the key does not also act elsewhere. Escape gives up the focus and
        // leaves the text as it is.
        cairnlib::input::consumeKey(text_edit::keys::escape);
        if (g_focused_text == &edit) setFocusedText(nullptr);
        return {};
    }
    if (cairnlib::input::keyPressed(text_edit::keys::enter)) {
        // Consumed before handleInput runs. Enter reports true in the first result and keeps the
        // focus, so closing the field is the caller's decision.
        cairnlib::input::consumeKey(text_edit::keys::enter);
        // Characters typed before the Enter may arrive in the same frame on a slow one.
        return {true, edit.handleInput(gui)};
    }
    return {false, edit.handleInput(gui)};
}

}  // namespace gui::ui

/*
 * Draws the transport's buttons and dragged values and applies input to them in the same call,
 * writing the results to the atomics of the global context. drawTransport copies the globals into
 * float mirrors every frame, lets dragValue edit a mirror, and stores a value back only when
 * dragValue reports a change. One DragState serves the five values and is matched by the mirror's
 * address, so the mirrors must not move during a drag. Space takes a separate path through
 * handlePlayPause and spacePressed to the same transport state.
 */
#include "gui/panels/transport_controls.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include "cairnlib/input.h"
#include "cairnlib/primitives.h"
#include "graph/services/global_context.h"
#include "gui/panels/panels_state.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"

namespace gui::transport_controls {

namespace {

namespace gc = graph::global_context;

constexpr uint32_t layer_controls = 6;
constexpr float text_size = 14;
// Presses this close together make a double press.
constexpr int64_t double_press_ns = 499'999'999;

constexpr std::array<std::string_view, 12> note_names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                         "F#", "G",  "G#", "A",  "A#", "B"};

bool inBand(const std::array<float, 2>& m, float x, float width) {
    return m[0] >= x && m[0] <= x + width && m[1] >= control_top && m[1] <= control_bottom;
}

// format_to_n reports the full length the text needed, even when it wrote less. A text over 8
// bytes thus becomes "?" instead of a cut-off, misleading number. The returned view points into
// the caller's buffer and changes with its next use.
template <typename... Args>
std::string_view into(ValueText& buffer, fmt::format_string<Args...> format, Args&&... args) {
    const auto result = fmt::format_to_n(buffer.data(), buffer.size(), format, std::forward<Args>(args)...);
    if (result.size > buffer.size()) return "?";
    return {buffer.data(), result.size};
}

void setTransport(uint8_t state) { gc::transport_state.store(state, std::memory_order_release); }

}  // namespace

std::string_view keyText(ValueText& buffer, int32_t pitch) {
    // A negative pitch would give a negative remainder and index outside the names. For 127, 127 %
    // 12 is 7 and 127 / 12 - 1 is 9, giving "G9".
    if (pitch < 0) return "?";
    return into(buffer, "{}{}", note_names[size_t(pitch % 12)], pitch / 12 - 1);
}

std::string_view percentText(ValueText& buffer, float fraction) {
    return into(buffer, "{:.0f}%", double(fraction) * 100.0);
}

// Needs no buffer, as the text comes straight from the label table; the clamp keeps any stored
// division inside it.
std::string_view beatText(int32_t division) {
    return gc::clock_division_labels[std::clamp(division, 0, gc::clock_division_count - 1)];
}

// Only the text is rounded: a tempo of 120.4 reads "120" and stays 120.4.
std::string_view bpmText(ValueText& buffer, float bpm) { return into(buffer, "{:.0f}", double(bpm)); }

bool textButton(PanelsState& gui, std::string_view label, bool active, float x) {
    const bool hovered = inBand(gui.mouse, x, button_width);
    // An active button is lit all the time, another one only while the mouse button is held over
    // it. The action itself happens on the press, not on the release.
    const bool lit = active || (hovered && gui.left_down);
    const cairnlib::Color& color = lit && hovered ? theme::accent_hi
                                   : lit          ? theme::accent
                                   : hovered      ? theme::fg_hi
                                                  : theme::fg;
    const TextExtent size = measureTextFixed(label, text_size);
    cairnlib::drawTextFixed(label, color, layer_controls, x + (button_width - size.width) / 2,
                            control_top + (22 - size.height) / 2, text_size);
    if (hovered && gui.left_pressed) {
        gui.takePress(0);
        return true;
    }
    return false;
}

bool dragValue(PanelsState& gui, std::string_view label, std::string_view value_text, float* value, bool integer, float min,
               float max, float default_value, float x, float range) {
    DragState& drag = gui.transport.drag;
    const bool hovered = inBand(gui.mouse, x, value_width);
    const bool dragging = drag.active && drag.value == value;

    // The height of "A" stands in for every text, so label and value share one line whatever
    // letters they contain.
    const float letter_height = measureTextFixed("A", text_size).height;
    const float y = control_top + (22 - letter_height) / 2;
    const bool lit = hovered || dragging;
    cairnlib::drawTextFixed(label, lit ? theme::fg_hi : theme::fg, layer_controls, x + 4, y, text_size);
    // The value is right-aligned 4 units inside the 88-wide control, so its right edge stays put
    // as digits come and go.
    const float value_w = measureTextFixed(value_text, text_size).width;
    cairnlib::drawTextFixed(value_text, lit ? theme::accent_hi : theme::accent, layer_controls, x + 84 - value_w, y,
                            text_size);

    // Checked before the plain press, so a double click restores the default and does not begin a
    // new drag. It reports false when the value is already the default, which spares the caller a
    // store.
    if (hovered && gui.double_click) {
        gui.double_click = 0;
        gui.takePress(0);
        const float next = std::clamp(integer ? std::round(default_value) : default_value, min, max);
        if (next == *value) return false;
        *value = next;
        return true;
    }
    if (hovered && gui.left_pressed) {
        cairnlib::input::lockCursor();
        // Records where the drag began; the value itself does not change until the mouse moves.
        drag = DragState{value, gui.mouse_raw[1], *value, default_value, min, max, range, uint8_t(integer), 1};
        gui.takePress(0);
        return false;
    }
    if (dragging) {
        if (gui.left_down) {
            const float k = gui.shift ? 8.0f : 1.0f;
            // The value is derived from the total travel since the press, so rounding does not
            // build up from frame to frame. For KEY at 60 and zoom 1, moving up 65 units gives 60
            // + 127 * 65 / 650 = 72.7, stored as 73; with Shift the step is an eighth, 61.59,
            // stored as 62.
            const float travel = (gui.mouse_raw[1] - drag.start_y) * gui.camera.zoom;
            float next = drag.start_value - (drag.max - drag.min) * travel / (drag.range * k);
            if (drag.integer) next = std::round(next);
            next = std::clamp(next, drag.min, drag.max);
            if (next == *value) return false;
            *value = next;
            return true;
        }
        // The button was released: the cursor is freed and the shared drag becomes available to
        // the other values. This is noticed when the dragged control is next drawn.
        cairnlib::input::unlockCursor();
        drag = DragState{};
    }
    return false;
}

void drawTransport(PanelsState& gui, float W) {
    const uint8_t state = gc::transport_state.load(std::memory_order_acquire);
    // Positions count back from the right edge: buttons 44 wide every 56 units, PLAY ending 8
    // before the edge, then values 88 wide every 100. The state was read once above, so a press
    // changes the lit button in the next frame.
    if (textButton(gui, "PLAY", state == gc::transport_play, W - 52)) setTransport(gc::transport_play);
    if (textButton(gui, "PAUSE", state == gc::transport_pause, W - 108)) setTransport(gc::transport_pause);
    if (textButton(gui, "STOP", state == gc::transport_stop, W - 164)) setTransport(gc::transport_stop);

    std::array<float, 5>& m = gui.transport.mirrors;
    m[0] = float(gc::global_root_pitch.load(std::memory_order_relaxed));
    m[1] = gc::global_swing.load(std::memory_order_relaxed);
    m[2] = float(gc::global_clock_division.load(std::memory_order_relaxed));
    m[3] = gc::global_bpm.load(std::memory_order_relaxed);
    m[4] = gc::masterGainUsed(gc::master_gain.load(std::memory_order_relaxed));  // a saved 5 shows 100 %

    ValueText buffer{};
    // One buffer can serve all the texts because each is drawn before the next is formatted. The
    // mirror is already rounded and clamped to 0..127, so the cast to uint8_t loses nothing.
    if (dragValue(gui, "KEY", keyText(buffer, int32_t(m[0])), &m[0], true, 0, 127, 60, W - 284, 650)) {
        gc::global_root_pitch.store(uint8_t(m[0]), std::memory_order_relaxed);
    }
    if (dragValue(gui, "SWING", percentText(buffer, m[1]), &m[1], false, 0, 0.5f, 0, W - 384, 500)) {
        gc::global_swing.store(m[1], std::memory_order_relaxed);
    }
    if (dragValue(gui, "BEAT", beatText(int32_t(m[2])), &m[2], true, 0, 12, 4, W - 484, 250)) {
        gc::global_clock_division.store(int32_t(m[2]), std::memory_order_relaxed);
    }
    if (dragValue(gui, "BPM", bpmText(buffer, m[3]), &m[3], false, 1, 400, 120, W - 584, 1600)) {
        gc::global_bpm.store(m[3], std::memory_order_relaxed);
    }
    // The store happens only on a change, so merely showing the limited gain does not overwrite a
    // larger saved one.
    if (dragValue(gui, "VOL", percentText(buffer, m[4]), &m[4], false, 0, 1, 0.8f, W - 684, 500)) {
        gc::master_gain.store(m[4], std::memory_order_relaxed);
    }
}

void spacePressed(TransportState& state, int64_t now_ns) {
    // Presses at 0 s, 0.3 s and 0.5 s toggle, stop and toggle again. The first press acts at once
    // instead of waiting to see whether a second follows.
    const bool quick = state.space_counted && now_ns >= state.last_space_ns &&
                       now_ns - state.last_space_ns <= double_press_ns;
    if (quick) {
        setTransport(gc::transport_stop);
        // A third quick press counts as a first one again.
        state.space_counted = false;
        return;
    }
    const uint8_t current = gc::transport_state.load(std::memory_order_acquire);
    setTransport(current == gc::transport_play ? gc::transport_pause : gc::transport_play);
    state.last_space_ns = now_ns;
    state.space_counted = true;
}

void handlePlayPause(PanelsState& gui) {
    // Without a timer every press has time 0, so a second counted press always looks quick and
    // stops.
    const double seconds = gui.clock.timer ? gui.clock.timer() : 0.0;
    spacePressed(gui.transport, int64_t(seconds * 1e9));
}

}  // namespace gui::transport_controls

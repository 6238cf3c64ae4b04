#pragma once
// The immediate-mode widget set. Each widget is a function called once per frame per
// visible instance from draw code, with the address of the value it edits and its
// rectangle in UI units: it reads the frame's input (FrameInput), edits the value
// in place, queues its drawing and returns what the caller needs. No widget objects
// are kept; what survives between frames is one small drag record per widget family,
// which names the value being dragged by its address (so instances of a family are
// told apart only by that address). Main thread only; nothing here allocates.
//
// Input conventions: rectangle tests include all four edges. Taking a click clears
// gui.left_pressed and marks the press captured (FrameInput::takePress). A grab holds the
// family's record while the left button stays down, wherever the mouse goes; the
// first call with the button up releases it. The knob and the integer drag field lock
// the cursor while they are held and measure with gui.mouse_raw.
//
// Values the audio thread may read (mixer gains, step data) are written with one
// aligned store of the whole value, and only when they change.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cairnlib/color.h"
#include "gui/widgets/text_edit.h"

namespace gui {
struct FrameInput;
}

namespace gui::ui {

// The horizontal beat axis shared by the beat ruler and the length handle: beat b
// lies at x + (b - first_beat) x px_per_beat.
struct BeatView {
    float x = 0;            // left edge of the beat area, UI units
    float width = 0;        // UI units
    float first_beat = 0;   // the beat shown at x
    float px_per_beat = 0;  // UI units per beat
};

// --- Drag records: one of each per process ---------------------------------------

struct KnobDrag {
    float* value = nullptr;
    bool active = false;
    float anchor_y = 0;         // mouse_raw y at the press
    float anchor_position = 0;  // the value normalised to 0..1 at the press
};
struct SliderDrag {  // shared by slider and vsliderBar
    float* value = nullptr;
};
struct ByteSliderDrag {
    uint8_t* value = nullptr;
    bool active = false;
};
struct IntDrag {
    int32_t* value = nullptr;
    bool active = false;
    float anchor_y = 0;
    int64_t start_value = 0;
};
struct LengthHandleDrag {
    const void* identity = nullptr;
    bool active = false;
    float grab_offset = 0;  // beats
};
struct ZoomBarDrag {
    float* start = nullptr;
    bool active = false;
    float saved_start = 0, saved_end = 0, saved_mouse = 0;
    uint8_t mode = 0;  // 0 move, 1 start edge, 2 end edge
};
// Written by the code that moves a scroll offset with a scrollbar (the help overlay,
// inspector tabs): the offset being dragged, with the anchor its owner keeps. The
// scrollbar only reads it, to highlight its thumb.
struct ScrollDrag {
    const float* offset = nullptr;
    float anchor_y = 0;
    float start_offset = 0;
};

struct WidgetState {
    KnobDrag knob;
    SliderDrag slider;
    ByteSliderDrag byte_slider;
    IntDrag int_drag;
    LengthHandleDrag length_handle;
    ZoomBarDrag zoom_bar;
    ScrollDrag scroll;
};
extern WidgetState g_widgets;

// The text field that has the keyboard, or null. Code that reads keys leaves them
// alone while it is set; code that closes the pop-up or panel owning the focused
// field clears it (setFocusedText(nullptr)), which also clears the input layer's
// text-focus flag.
extern text_edit::TextEdit* g_focused_text;
void setFocusedText(text_edit::TextEdit* edit);

// Empties every drag record and the text focus (start-up state; tests).
void resetWidgetState();

// --- Widgets -----------------------------------------------------------------------

// A rotary control over min..1 (bipolar knobs centre on 0), hit within 22 units of
// its centre; dragging up 160 units covers the range (640 with Shift); a double click
// resets it to 0 (bipolar) or min. Layer 4.
void knob(FrameInput& gui, float& value, bool bipolar, float min, float cx, float cy);
// The knob's picture alone: value arc and track arc of radius 19. Layer 4.
void knobDisplay(bool bipolar, bool highlighted, float value, float min, float cx, float cy);
// A 22-unit-tall horizontal bar 0..max with the label's first character left of it
// and the value printed in it; true when the value changed. Layer 14.
bool slider(FrameInput& gui, std::string_view label, float& value, float max, float x, float y, float width);
// A vertical fader over a gain 0..1.5, filled from the bottom; a double click sets
// the default. Shares the slider's drag record. Layer 4.
void vsliderBar(FrameInput& gui, float& value, float default_value, float x, float y, float w, float h);
// A 60 x 22 bar over 0..127. Layer 3.
void sliderU8(FrameInput& gui, uint8_t& value, float x, float y);
// An integer field width x 20: dragging up 4 units adds 1 (32 with Shift); the
// result is kept within min..max (min wins when min > max). True when it changed.
// Layer 7.
bool dragInt(FrameInput& gui, int32_t& value, int64_t min, int64_t max, float x, float y, float width);

struct MuteSoloClick {
    bool mute = false;
    bool solo = false;
};
// "M" over "S" in one box; reports which half a press hit (the caller toggles).
// Layer 4.
MuteSoloClick muteSoloSelector(FrameInput& gui, bool mute_on, bool solo_on, float x, float y, float w, float h);
// A 26 x 26 "+" button; true when pressed. Layer 4.
bool squareButton(FrameInput& gui, float x, float y);

// Drawing only; the caller tests its rectangle.
void buttonDraw(std::string_view label, const cairnlib::Color& fill, uint32_t layer, float x, float y, float w,
                float h);
void toolbarButtonDraw(std::string_view label, bool active, uint32_t layer, float x, float y, float w, float h);
// A separator for a 26-unit toolbar row; returns the x of the next item.
float toolbarSep(uint32_t layer, float x, float y);
// One 22-unit row of a drop-down list. Layer 4.
void dropdownItem(std::string_view label, bool active, bool first, float x, float y, float width);

// A panel of rows; returns the row a press hit. Every press of the frame is taken,
// also one that hits no row (closing the menu then is the caller's business).
std::optional<size_t> actionMenu(FrameInput& gui, std::span<const std::string_view> labels, std::optional<size_t> marked,
                                 uint32_t layer, float x, float y, float width, float row_height);

// Clips later flushed drawing to a box in UI units (the caller flushes before and after).
void scissorUnits(float x, float y, float w, float h);

// A vertical scrollbar for an offset over content - view; draws nothing when the
// content fits. Never moves the offset.
void scrollbar(FrameInput& gui, const float& offset, uint32_t layer, float content, float view, float x, float y, float w,
               float h);

// The beat axis with bar numbers, every beat ticked from 14 units per beat up, and
// the range start..end as a band. Flushes around its own scissor box. Layer 3.
void beatRuler(const BeatView& view, float x, float y, float w, float h, float range_start, float range_end);

// The 8-unit handle at the end of a length in beats: while dragged, the new length
// (1..64) every frame; empty otherwise. The identity tells handles apart.
std::optional<float> dragHandleInput(FrameInput& gui, const void* identity, const BeatView& view, float length,
                                     float row_y, float row_height);
void dragHandleDraw(FrameInput& gui, const void* identity, const BeatView& view, float length, float row_y,
                    float row_height);

// A bar whose thumb is the visible window start..end of 0..1: drag it to move the
// window, its edges to resize it (never below 0.0005). Horizontal when w >= h.
void zoomBar(FrameInput& gui, float& start, float& end, uint32_t layer, float x, float y, float w, float h);

// --- Text field --------------------------------------------------------------------

struct TextInputOpts {
    std::string_view placeholder;  // shown in an empty unfocused field
    bool search_icon = false;      // a magnifier before the text
};
struct TextInputResult {
    bool submitted = false;  // Enter in the focused field (the focus stays)
    bool changed = false;    // as TextEdit::handleInput
};
// A single-line field: a click focuses it (keys typed before that do not arrive),
// Escape unfocuses, Enter submits; the frame of the focusing click edits nothing.
TextInputResult textInputOpts(FrameInput& gui, text_edit::TextEdit& edit, uint32_t layer, const TextInputOpts& opts,
                              float x, float y, float w, float h);

}  // namespace gui::ui

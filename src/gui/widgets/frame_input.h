#pragma once
// The frame's input: the snapshot of mouse, buttons, wheel and modifiers the GUI
// update takes at the start of every frame, and the action bits the key bindings
// raise. The first of the records the GUI root is made of (see gui.h): widgets see
// only this one. Main thread only; no field is atomic.
//
// Immediate-mode input: a control acts on the left press of the frame only while the
// press is untaken; taking it clears left_pressed and marks the press captured in the
// polled input (takePress). A wheel consumer sets scroll to 0. A key binding fires
// once, on the frame its key went down.
#include <array>
#include <cstdint>

namespace gui {

// Action bits of FrameInput::actions, raised by the key bindings for later consumers of
// the same frame. Bits 0 and 1 and 50..63 are never raised.
enum class Action : uint8_t {
    copy = 2,
    paste = 3,
    cut = 4,
    undo = 5,
    redo = 6,
    delete_nodes = 7,
    make_subpatch = 8,
    save_subpatch = 9,
    auto_layout = 10,
    select_all = 11,
    toggle_cable_style = 12,
    zoom_in = 13,
    zoom_out = 14,
    play_pause = 15,
    escape = 16,
    piano_ctrl_a = 17,
    piano_ctrl_d = 18,
    piano_left = 19,
    piano_right = 20,
    piano_up = 21,
    piano_down = 22,
    piano_shift_left = 23,
    piano_shift_right = 24,
    piano_shift_up = 25,
    piano_shift_down = 26,
    piano_ctrl_up = 27,
    piano_ctrl_down = 28,
    piano_q = 29,
    piano_copy = 30,
    piano_cut = 31,
    piano_paste = 32,
    piano_delete = 33,
    timeline_delete = 34,
    timeline_copy = 35,
    timeline_cut = 36,
    timeline_paste = 37,
    orca_copy = 38,
    orca_cut = 39,
    orca_paste = 40,
    orca_select_all = 41,
    layout_slot_1 = 42,  // .. layout_slot_1 + 7 for slot 8
};
inline constexpr uint8_t action_count = 50;
constexpr uint64_t actionBit(Action a) { return uint64_t(1) << uint8_t(a); }

// The clocks the update reads; tests substitute their own.
struct Clock {
    double (*timer)() = nullptr;   // seconds, monotonic (the GLFW timer)
    int64_t (*wall_ns)() = nullptr;  // wall-clock nanoseconds; 0 when the read fails
};
Clock realClock();

struct FrameInput {
    // --- Input snapshot, rewritten every update -------------------------------------
    std::array<float, 2> mouse{};            // UI units; frozen while the cursor is locked
    std::array<float, 2> mouse_raw{};        // UI units, never frozen
    std::array<float, 2> mouse_delta{};      // (0, 0) while locked
    std::array<float, 2> frozen_mouse{};     // mouse of the last unlocked frame
    std::array<float, 2> mouse_world{};      // world units of the focused view; frozen while locked
    std::array<float, 2> mouse_world_raw{};  // world units, never frozen
    std::array<float, 2> frozen_world{};
    float scroll = 0;                        // wheel towards the user is positive; consumers zero it
    float dt = 0;                            // seconds since the previous update; 1/60 on the first
    uint8_t left_pressed = 0, left_down = 0, left_released = 0;
    uint8_t right_pressed = 0, right_down = 0, right_released = 0;
    uint8_t middle_pressed = 0, middle_down = 0, middle_released = 0;
    std::array<float, 2> press_world{};      // mouse_world at the current left press
    uint8_t press_valid = 0;                 // from a left press until its release
    uint8_t dragging = 0;                    // left held and moved more than 5 world units
    uint8_t double_click = 0;                // this frame's left press completes a double click
    int64_t last_click_time = 0;             // event time (ns) of the press that may start one; 0 none
    std::array<float, 2> last_click_pos{};
    uint8_t shift = 0, ctrl = 0, alt = 0;    // Command (Super) keys are not read
    uint64_t actions = 0;                    // Action bits of this frame
    double last_timer = 0;
    bool has_last_timer = false;
    Clock clock = realClock();

    // Takes the press of a pointer button (0 left, 1 right, 2 middle): later code of
    // the frame no longer sees it.
    void takePress(int button);
    bool action(Action a) const { return (actions & actionBit(a)) != 0; }
    void clearAction(Action a) { actions &= ~actionBit(a); }
};

// The GUI root (gui.h) is made of records, each extending the one below it, one per
// folder: FrameInput, WindowLayout (docking), SettingsState, PatchModel (nodes),
// CanvasState, ProjectState, PanelsState, then GUI itself. A part below the root takes
// the record of its own folder. Hooks that the root or its tests install take the whole
// GUI; a part that runs or installs one converts with these, which the root defines.
struct GUI;
GUI& wholeGUI(FrameInput& part);
const GUI& wholeGUI(const FrameInput& part);
FrameInput& frameInputOf(GUI& gui);
const FrameInput& frameInputOf(const GUI& gui);
// The record `Part` of the GUI (Part is one of the records above; every record is part
// of the one GUI).
template <class Part>
Part& partOf(GUI& gui) {
    return static_cast<Part&>(frameInputOf(gui));
}
template <class Part>
const Part& partOf(const GUI& gui) {
    return static_cast<const Part&>(frameInputOf(gui));
}

}  // namespace gui

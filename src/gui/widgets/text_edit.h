#pragma once
// Single-line ASCII text editing over a caller-owned fixed buffer: Backspace, Delete,
// Left and Right with key repeat, Home and End, and printable characters taken from
// the input layer's character ring. The text field widget that draws such a field and
// owns the keyboard focus is gui::ui::textInputOpts. Main thread only.
#include <cstdint>
#include <string_view>

namespace gui {
struct FrameInput;
}

namespace gui::text_edit {

// GLFW key codes the editing reads.
namespace keys {
inline constexpr int escape = 256, enter = 257, backspace = 259, del = 261;
inline constexpr int right = 262, left = 263, home = 268, end = 269;
}  // namespace keys

inline constexpr float repeat_delay = 0.4f;     // seconds from the press to the first repeat
inline constexpr float repeat_interval = 0.04f;  // seconds between repeats, at most one per frame

struct TextEdit {
    char* buffer = nullptr;  // caller-owned; buffer[len] is always 0
    uint32_t capacity = 0;   // bytes of storage, the terminating NUL included
    uint32_t len = 0;
    uint32_t cursor = 0;     // insertion point, 0..len
    float caret_timer = 0;   // seconds while focused, for the blink
    int32_t repeat_key = 0;  // the key that auto-repeats, 0 none
    uint8_t repeat_active = 0;
    float repeat_timer = 0;  // seconds until the next repeat step

    // One frame of keyboard input. True when a character was deleted or a printable
    // character was taken from the ring, also when it did not fit and was dropped;
    // cursor motion alone gives false. Reads the key state, gui.dt and the ring.
    bool handleInput(FrameInput& gui);

    std::string_view text() const { return {buffer, len}; }
};

}  // namespace gui::text_edit

#pragma once
// Text inside nodes: text_input, a one-line field over a node's fixed name buffer (the
// Portal In channel, the OSC In address), and gap_buffer_editor, the word-wrapped
// multi-line note editor over a gap buffer with mouse selection, the system clipboard,
// its own undo and a resize handle.
//
// While one of them has the keyboard the input layer's node_text_focus is set (and with
// it text_focus), so the node-deletion shortcut, arrow-key panning, copy and paste,
// Escape and the panels' keys leave the keys to the text. One field or editor owns the
// keyboard at a time (keyboardOwner); an editor that is not focused_editor drops its
// focus. Main thread only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gui/widgets/gap_buffer.h"
#include "gui/nodes/gui_node.h"

namespace gui {
struct CanvasState;
}

namespace gui::canvas::node_components::text_fields {

// --- Keyboard ownership -----------------------------------------------------------------

struct KeyboardOwner {
    uint16_t node_id = 0;
    uint8_t component_index = 0;
    bool active = false;
    bool operator==(const KeyboardOwner&) const = default;
};
// The in-node field or editor that has the keyboard, if any.
KeyboardOwner keyboardOwner();
// The note editor that has the keyboard, if any (also the keyboard owner then).
KeyboardOwner focusedEditor();
// Gives the keyboard back (node_text_focus cleared) when its owner is gone (the node was
// deleted or rebuilt, the project replaced) or a press lands outside the canvas panels.
// Every frame.
void validateFocus(CanvasState& gui);
// Drops the keyboard whoever holds it (tests, project load).
void releaseKeyboard();

// GLFW key codes the fields read beyond gui::text_edit::keys.
namespace keys {
inline constexpr int space = 32, up = 265, down = 264;
inline constexpr int a = 65, c = 67, v = 86, x = 88, y = 89, z = 90;
}  // namespace keys

inline constexpr float repeat_delay = 0.4f;      // from the press to the first repeat, less one interval
inline constexpr float repeat_interval = 0.05f;  // between repeats while a key is held

// --- text_input ---------------------------------------------------------------------------

struct TextInputState {
    uint64_t cursor = 0;
    float repeat_timer = 0;
    float blink = 0;
    int32_t repeat_key = 0;  // the key that repeats, 0 none
    bool focused = false;
    bool outline = true;
    bool fill = false;
    uint8_t fill_rgba[4] = {0, 0, 0, 0};
};
// The field's settings, kept across state resets (the node's GUI set-up calls it).
void configureTextInput(NodeComponent& c, bool outline, bool fill, const uint8_t fill_rgba[4]);

// --- gap_buffer_editor ----------------------------------------------------------------------

inline constexpr size_t cache_bytes = 4'095;      // bytes of the text the cache wraps and shows
inline constexpr size_t max_lines = 128;          // wrapped lines shown
inline constexpr size_t clipboard_bytes = 2'048;  // at most this much is copied, cut or pasted
// The room of a note's gap buffer: the note saves all of it (with one byte more for the
// terminator), and the buffer refuses input beyond it with a status message.
inline constexpr uint32_t note_text_capacity = 4'096;
inline constexpr int32_t min_note_size = 4;       // grid units

struct WrappedLine {
    uint64_t start = 0, end = 0;  // byte range of the cached text, end exclusive
};

// The editor's caches and clipboard copy: too large for a component's state, so the host
// node keeps them in its working storage beside the gap buffer.
struct NoteEditorCache {
    uint64_t cache_length = 0;
    WrappedLine lines[max_lines]{};
    uint64_t line_count = 0;
    int64_t cache_version = -1;  // the gap buffer's version the lines were built for
    float cache_width = -1;
    float cache_zoom = -1;
    char clip_text[clipboard_bytes + 1] = {};
    char cache_text[cache_bytes] = {};
};

// What a gap_buffer_editor binds (tag gap_buffer): the node's gap buffer, the note's size
// fields that the resize handle writes (null: no handle), and the caches.
struct NoteEditorBinding {
    gap_buffer::GapBuffer* buffer = nullptr;
    int32_t* width_target = nullptr;
    int32_t* height_target = nullptr;
    NoteEditorCache cache;
};

struct EditorState {
    float blink = 0;
    float repeat_timer = 0;
    int32_t repeat_key = 0;
    bool focused = false;
    bool resizing = false;
    bool handle_hovered = false;
    bool dragging = false;
};

// The system clipboard (GLFW's, through the current window); tests put in their own.
struct Clipboard {
    void (*set)(const char* text) = nullptr;
    const char* (*get)() = nullptr;  // null: empty or unreadable
};
extern Clipboard clipboard;

// Width of `text` in pixels at text size `pixels`. The fonts' measure by default; tests
// put in a fixed advance.
using MeasureFn = float (*)(std::string_view text, uint32_t pixels);
void setMeasure(MeasureFn measure);  // null restores the fonts' measure

// Brings the cache up to date for wrap width `width` (world units) at `zoom`: lines of
// at most `width` measured at round(9 x zoom) pixels / zoom, broken at line feeds, at the
// last space of a line that overflows, else before the overflowing byte; at most 128.
void ensureCache(NoteEditorBinding& binding, float width, float zoom);
// The text position under world point (wx, wy) for an editor whose rectangle starts at
// world (x, y); the cache must be current.
uint64_t positionAt(const NoteEditorBinding& binding, float x, float y, float wx, float wy, float zoom);

// The note's text as it is saved: at most `capacity` - 1 bytes of the editor's text, cut
// back to a whole UTF-8 character, zero-terminated. Returns the bytes written.
size_t copyOutText(const gap_buffer::GapBuffer& buffer, char* out, size_t capacity);

void registerKinds();

}  // namespace gui::canvas::node_components::text_fields

/*
 * Handles typing inside canvas nodes: a one-line field that edits a bound name buffer in place,
 * and a multi-line note editor over a gap buffer. A press inside either one records it as the
 * keyboard owner and raises the text focus flags in g_input. From then on its update function
 * reads keys and characters each time it runs, until Enter (field only), Escape, an outside press
 * or another owner ends it. The editor's drawing, mouse hits and selection all rely on one cache
 * of wrapped lines, so ensureCache must run before positionAt or any reading of the lines.
 * validateFocus takes the keyboard back when the owning component has gone or no longer considers
 * itself focused.
 */
#include "gui/canvas/node_components/text_fields.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cairnlib/glyph_atlas.h"
#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "graph/services/message_log.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/node_components/store_dropdowns.h"
#include "gui/canvas/canvas_state.h"
#include "gui/widgets/text_edit.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::canvas::node_components::text_fields {

namespace s = support;
namespace in = cairnlib::input;
namespace te = gui::text_edit;
using cairnlib::input::g_input;

namespace {

// One owner is shared by both kinds of component. Each component also has its own focused flag in
// its state, and the two are brought back in step by owns() in the updates and by validateFocus.
KeyboardOwner g_owner;
bool g_owner_is_editor = false;

// The previous owner is not told. It finds out in its next update, where owns() is false while its
// focused flag is still set.
void takeKeyboard(uint16_t node_id, uint8_t index, bool editor) {
    g_owner = {node_id, index, true};
    g_owner_is_editor = editor;
    g_input.node_text_focus = 1;
    g_input.text_focus = 1;
}

// text_focus covers the ui widgets as well as the nodes, so it stays 1 while a ui text widget has
// the focus; node_text_focus is always cleared.
void giveKeyboard() {
    g_owner = {};
    g_owner_is_editor = false;
    g_input.node_text_focus = 0;
    g_input.text_focus = ui::g_focused_text ? 1 : 0;
}

bool owns(uint16_t node_id, uint8_t index) { return g_owner == KeyboardOwner{node_id, index, true}; }

// Key 0 means "no key" in the repeat state, and the upper bound keeps the lookup inside the keys
// array.
bool keyDown(int key) { return key > 0 && size_t(key) < in::key_count && g_input.keys[size_t(key)]; }

// A first press that nothing took yet; taken now.
bool firstPress(int key) {
    if (!in::keyPressed(key)) return false;
    in::consumeKey(key);
    return true;
}

// Keys that act on their first press and again every repeat_interval after a delay while
// held; one of them repeats at a time (the one pressed last). Calls act(key) per action.
template <typename Act>
void repeatingKeys(CanvasState& gui, std::initializer_list<int> watched, int32_t& repeat_key, float& timer, Act&& act) {
    bool any_down = false;
    for (const int key : watched) {
        if (firstPress(key)) {
            repeat_key = key;
            // Starting below zero builds in the delay: the first repeat comes after repeat_delay
            // plus one repeat_interval, and later ones each interval.
            timer = -repeat_delay;
            act(key);
        }
        any_down |= keyDown(key);
    }
    if (!any_down) {
        timer = 0;
        repeat_key = 0;
        return;
    }
    // Releasing the key pressed last stops the repeats even if another watched key is still held;
    // that other key does not take over until it is pressed again.
    if (repeat_key == 0 || !keyDown(repeat_key)) return;
    timer += gui.dt;
    // A slow frame catches up: a timer at 2.5 intervals acts twice and keeps the half interval for
    // the next frame. The guard limits one frame to 1000 actions.
    for (int guard = 0; timer >= repeat_interval && guard < 1000; ++guard) {
        timer -= repeat_interval;
        act(repeat_key);
    }
}

// The frame's Delete must not delete nodes, nor Space toggle the transport.
void quietenCanvasKeys(CanvasState& gui) {
    gui.clearAction(Action::delete_nodes);
    if (in::keyPressed(keys::space)) in::consumeKey(keys::space);
}

// Escape ends editing and goes no further (not up out of a subpatch view).
bool takeEscape(CanvasState& gui) {
    if (!firstPress(te::keys::escape)) return false;
    gui.clearAction(Action::escape);
    return true;
}

// --- text_input -------------------------------------------------------------------------------

const graph::NameBufferBinding* fieldBinding(const NodeComponent& c) { return store_dropdowns::nameBinding(c); }

// Edits go straight into the bound bytes, so there is no separate commit. Enter and Escape both
// just end editing, and Escape does not bring the old name back.
void updateTextInput(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    TextInputState& st = c.state.as<TextInputState>();
    const graph::NameBufferBinding* b = fieldBinding(c);
    if (!b) return;
    if (st.focused && !owns(node_id, index)) st.focused = false;  // another field took the keyboard
    if (gui.left_pressed) {
        if (hitTest(gui, rect)) {
            const bool was_focused = st.focused;
            st.focused = true;
            // A press puts the cursor at the end of the name wherever in the field it lands, also
            // when the field already had the focus.
            st.cursor = store_dropdowns::boundName(*b).size();
            takePress(gui);
            // Characters typed before this press were not meant for the field. When it was already
            // focused they are kept, since they belong to the current typing.
            if (!was_focused) in::discardPendingChars();
            takeKeyboard(node_id, index, false);
        } else if (st.focused) {
            st.focused = false;
            giveKeyboard();
        }
    }
    if (!st.focused) return;

    char* text = b->bytes;
    uint64_t& length = *b->length;
    // The capacity includes the closing zero, so a capacity of 8 holds at most 7 characters.
    const uint64_t capacity = b->capacity;
    if (length > capacity - 1) length = capacity - 1;  // a loaded name longer than the field
    text[length] = 0;
    // The name may have been changed elsewhere since the last frame, which could leave the cursor
    // past its end and make the move sizes below wrap around.
    st.cursor = std::min(st.cursor, length);
    const uint64_t cursor_before = st.cursor, length_before = length;
    quietenCanvasKeys(gui);

    while (const auto code = in::takeChar()) {
        if (*code == 0) break;
        // Only printable ASCII goes in. Refused characters are still taken from the queue, so
        // those typed into a full field do not show up later when space is freed.
        if (*code < 32 || *code > 126 || length + 1 >= capacity) continue;
        // Opens a one-byte hole at the cursor. For "abd" with the cursor at 2, the "d" moves to
        // index 3 and the new byte goes to index 2; the closing zero is written again afterwards.
        std::memmove(text + st.cursor + 1, text + st.cursor, length - st.cursor);
        text[st.cursor] = char(*code);
        ++length;
        ++st.cursor;
        text[length] = 0;
        // Every change to the bytes, here and in both deletions below, is followed by this call;
        // plain cursor moves do not need it.
        store_dropdowns::refreshPortals(gui);
    }

    repeatingKeys(gui, {te::keys::backspace, te::keys::del, te::keys::left, te::keys::right}, st.repeat_key,
                  st.repeat_timer, [&](int key) {
                      switch (key) {
                      case te::keys::backspace:
                          if (st.cursor == 0) return;
                          // Shifts the tail left over the byte before the cursor: "abcd" with the
                          // cursor at 2 moves "cd" to index 1 and becomes "acd" with the cursor at
                          // 1.
                          std::memmove(text + st.cursor - 1, text + st.cursor, length - st.cursor);
                          --st.cursor;
                          text[--length] = 0;
                          store_dropdowns::refreshPortals(gui);
                          return;
                      case te::keys::del:
                          if (st.cursor >= length) return;
                          std::memmove(text + st.cursor, text + st.cursor + 1, length - st.cursor - 1);
                          text[--length] = 0;
                          store_dropdowns::refreshPortals(gui);
                          return;
                      case te::keys::left:
                          if (st.cursor > 0) --st.cursor;
                          return;
                      default:
                          if (st.cursor < length) ++st.cursor;
                          return;
                      }
                  });
    if (firstPress(te::keys::home)) st.cursor = 0;
    if (firstPress(te::keys::end)) st.cursor = length;
    // Any edit or cursor move restarts the blink at 0, which is in its visible phase, so the caret
    // does not vanish while the user is typing.
    st.blink = st.cursor == cursor_before && length == length_before ? st.blink + gui.dt : 0;
    const bool enter = firstPress(te::keys::enter);
    if (enter || takeEscape(gui)) {
        st.focused = false;
        giveKeyboard();
    }
}

float measuredWidth(std::string_view text, float size, float zoom);

void drawTextInput(const void*, const NodeComponent& c, const ComponentRect& rect, float zoom) {
    const graph::NameBufferBinding* b = fieldBinding(c);
    // The state is only read when its tag matches, because this function gets a const component
    // and cannot set the state up itself.
    if (!b || c.state.tag != uint8_t(ComponentKind::text_input)) return;
    const TextInputState& st = c.state.as<TextInputState>();
    // Component rects are in units of 10 canvas units; the drawing below works in canvas units.
    const float x = rect.x * 10, y = rect.y * 10, w = rect.width * 10, h = rect.height * 10;
    if (st.fill) {
        const cairnlib::Color fill{st.fill_rgba[0], st.fill_rgba[1], st.fill_rgba[2], st.fill_rgba[3]};
        s::fillRounded(fill, 4, x + 1.5f, y + 1.5f, w - 3, h - 3, 2);
    }
    const std::string_view text = store_dropdowns::boundName(*b);
    // Centres text of size 5 in a box that is inset by 1.5 on each side. With h = 20 the text runs
    // from y + 7.5 to y + 12.5, around the middle at y + 10.
    const float top = y + 1.5f + (h - 8) / 2;
    s::text(text, theme::fg, 5, x + 4.5f, top, 5);
    if (st.outline) s::outlineRounded(theme::fg, 6, x + 1.5f, y + 1.5f, w - 3, h - 3, 2, std::max(zoom, 1.0f));
    // The caret shows in even half units of blink: 0.3 gives floor(0.6) = 0 and is drawn, 0.7
    // gives floor(1.4) = 1 and is not.
    if (st.focused && int64_t(std::floor(2 * st.blink)) % 2 == 0) {
        const float cx = x + 4.5f + measuredWidth(text.substr(0, size_t(std::min<uint64_t>(st.cursor, text.size()))), 5, zoom);
        s::line(theme::fg, 5, cx, top, cx, top + 5, 1);
    }
    if (!c.label.empty()) s::centredText(c.label, theme::fg, 2, x + w / 2, y - 7.5f, 5);
}

// --- Wrapping and measuring ---------------------------------------------------------------

float fontMeasure(std::string_view text, uint32_t pixels) { return cairnlib::renderer::measureText(text, pixels).width; }
MeasureFn g_measure = fontMeasure;

// Rounds to whole pixels and never below 1: size 9 at zoom 1.5 is 13.5 and becomes 14.
uint32_t pixelSize(float size, float zoom) { return uint32_t(std::max(1.0f, std::round(size * zoom))); }

// Measures at the rounded pixel size and scales back to canvas units. Because of that rounding the
// same text can have a slightly different width at another zoom, which is why the line cache also
// depends on the zoom. The negated test turns away NaN too.
float measuredWidth(std::string_view text, float size, float zoom) {
    if (!(zoom > 0) || text.empty()) return 0;
    return g_measure(text, pixelSize(size, zoom)) / zoom;
}

// --- gap_buffer_editor -----------------------------------------------------------------------

NoteEditorBinding* editorBinding(const NodeComponent& c) {
    // The target is an untyped pointer, so the tag must be checked before the cast. Null also
    // covers a buffer without storage, and callers then do nothing.
    if (c.binding.tag != BindingTag::gap_buffer || !c.binding.target) return nullptr;
    auto* b = static_cast<NoteEditorBinding*>(c.binding.target);
    return b->buffer && b->buffer->storage ? b : nullptr;
}

void focusEditor(EditorState& st, uint16_t node_id, uint8_t index) {
    st.focused = true;
    takeKeyboard(node_id, index, true);
}

// The cursor and anchor in the buffer are left alone, so a selection survives; it is just not
// drawn while the editor is unfocused.
void unfocusEditor(EditorState& st) {
    st.focused = false;
    st.dragging = false;
    giveKeyboard();
}

// Subtracts the smaller from the larger because the positions are unsigned and the cursor may lie
// on either side of the anchor.
uint32_t selectionLength(const gap_buffer::GapBuffer& b) { return b.cursor > b.anchor ? b.cursor - b.anchor : b.anchor - b.cursor; }

// Copies the selection into clip_text and the clipboard; refused (nothing copied, false)
// when it is longer than the clipboard copy can carry.
bool copySelection(NoteEditorBinding& e) {
    gap_buffer::GapBuffer& b = *e.buffer;
    const uint32_t n = selectionLength(b);
    if (n == 0) return false;
    if (n > clipboard_bytes) {
        graph::message_log::logf("Selection not copied: {} bytes, at most {} can be copied", n, clipboard_bytes);
        return false;
    }
    const uint32_t from = std::min(b.cursor, b.anchor);
    // Reads through byteAt because the text in a gap buffer need not be contiguous. With the
    // closing zero, clip_text must hold clipboard_bytes + 1 bytes.
    for (uint32_t i = 0; i < n; ++i) e.cache.clip_text[i] = b.byteAt(from + i);
    e.cache.clip_text[n] = 0;
    if (clipboard.set) clipboard.set(e.cache.clip_text);
    return true;
}

void paste(NoteEditorBinding& e) {
    const char* text = clipboard.get ? clipboard.get() : nullptr;
    if (!text) return;
    // Looking one byte past the limit is enough to tell a text that just fits from one that is too
    // long, without scanning a huge clipboard to its end.
    const size_t n = strnlen(text, clipboard_bytes + 1);
    if (n > clipboard_bytes) {
        graph::message_log::logf("Clipboard not pasted: more than {} bytes", clipboard_bytes);
        return;
    }
    e.buffer->insert(std::string_view(text, n));  // refused with a message when the note is full
}

// The selection is the span between anchor and cursor, so moving both together clears it, and
// leaving the anchor behind extends it.
void moveTo(gap_buffer::GapBuffer& b, uint32_t target, bool extend) {
    b.cursor = target;
    if (!extend) b.anchor = target;
}

void updateEditor(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    EditorState& st = c.state.as<EditorState>();
    NoteEditorBinding* e = editorBinding(c);
    if (!e) return;
    gap_buffer::GapBuffer& b = *e->buffer;
    const float mx = gui.mouse_world[0] / 10, my = gui.mouse_world[1] / 10;
    const float zoom = cairnlib::renderer::g_view.zoom > 0 ? cairnlib::renderer::g_view.zoom : 1.0f;
    const float x = rect.x * 10, y = rect.y * 10;

    // 1. The resize handle at the note's bottom-right corner.
    if (e->width_target && e->height_target) {
        // An ongoing resize takes over the whole update, so no keys or presses reach the text
        // until the button is released.
        if (st.resizing) {
            if (gui.left_down) {
                *e->width_target = std::max(int32_t(s::roundHalfAway(mx - rect.x)), min_note_size);
                *e->height_target = std::max(int32_t(s::roundHalfAway(my - rect.y)), min_note_size);
            } else {
                st.resizing = false;
            }
            return;
        }
        // The hot area sits at the right edge just below the rect. For a rect at (5, 5) sized 20
        // by 10 it spans x from 23 to 25.5 and y from 15 to 17.5.
        const float hx = mx - (rect.x + rect.width), hy = my - (rect.y + rect.height + 2);
        st.handle_hovered = hx > -2 && hx < 0.5f && hy > -2 && hy < 0.5f;
        // Returning here keeps the press out of step 3, where a press outside the rect would end
        // editing.
        if (st.handle_hovered && gui.left_pressed) {
            st.resizing = true;
            takePress(gui);
            return;
        }
    }
    // 2. Another editor or field took the keyboard.
    if (st.focused && !owns(node_id, index)) {
        // Only the local flags are cleared. Calling unfocusEditor would take the keyboard away
        // from the component that has just received it.
        st.focused = false;
        st.dragging = false;
    }
    // 3. Presses: inside takes the keyboard and starts a selection; outside gives it up.
    if (gui.left_pressed) {
        if (hitTest(gui, rect)) {
            const bool was_focused = st.focused;
            focusEditor(st, node_id, index);
            takePress(gui);
            if (!was_focused) in::discardPendingChars();
            // positionAt reads the cached lines, so they must be current first. The width leaves a
            // margin of 6 on both sides and must match the one in drawEditor, or clicks would be
            // resolved against other line breaks than those on screen.
            ensureCache(*e, rect.width * 10 - 12, zoom);
            const uint32_t p = uint32_t(positionAt(*e, x, y, gui.mouse_world[0], gui.mouse_world[1], zoom));
            b.cursor = b.anchor = p;
            st.dragging = true;
            st.blink = 0;
        } else if (st.focused) {
            unfocusEditor(st);
        }
    }
    if (!st.focused) return;
    // 4. A mouse selection follows the held button.
    if (st.dragging) {
        // Skips the frame of the press itself, whose position is already set. Later frames move
        // only the cursor, so the selection grows from the anchor.
        if (gui.left_down && !gui.left_pressed) {
            ensureCache(*e, rect.width * 10 - 12, zoom);
            b.cursor = uint32_t(positionAt(*e, x, y, gui.mouse_world[0], gui.mouse_world[1], zoom));
            st.blink = 0;
        } else if (!gui.left_down) {
            st.dragging = false;
        }
    }
    // 5. Keys.
    quietenCanvasKeys(gui);
    if (gui.ctrl) {
        if (firstPress(keys::z)) {
            b.undo();
            st.blink = 0;
        }
        if (firstPress(keys::y)) {
            b.redo();
            st.blink = 0;
        }
        if (firstPress(keys::a)) {
            b.cursor = b.length();
            b.anchor = 0;
            st.blink = 0;
        }
        if (firstPress(keys::c)) copySelection(*e);
        if (firstPress(keys::x)) {
            // Only what was copied is removed: a selection too long to copy stays.
            if (copySelection(*e)) b.deleteTo(gap_buffer::Motion::right);
            st.blink = 0;
        }
        if (firstPress(keys::v)) {
            paste(*e);
            st.blink = 0;
        }
    }
    // Taken after the Ctrl shortcuts, so a change made by one of those goes unseen in the
    // comparison at the end; that is why they reset the blink themselves.
    const uint32_t cursor_before = b.cursor, length_before = b.length();
    const bool extend = gui.shift != 0;
    const bool ctrl = gui.ctrl != 0;
    using gap_buffer::Motion;
    const auto act = [&](int key) {
        switch (key) {
        case te::keys::left: moveTo(b, b.computeTarget(b.cursor, ctrl ? Motion::word_left : Motion::left), extend); return;
        case te::keys::right: moveTo(b, b.computeTarget(b.cursor, ctrl ? Motion::word_right : Motion::right), extend); return;
        case keys::up: moveTo(b, b.moveVertical(b.cursor, -1), extend); return;
        case keys::down: moveTo(b, b.moveVertical(b.cursor, 1), extend); return;
        case te::keys::backspace: b.deleteTo(Motion::left); return;
        // Delete is the only other key in the lists passed to repeatingKeys; a key added there
        // needs its own case or it will delete.
        default: b.deleteTo(Motion::right); return;
        }
    };
    if (ctrl) {
        // Ctrl: the word deletions act once per press; the motions by word repeat.
        repeatingKeys(gui, {te::keys::left, te::keys::right, keys::up, keys::down}, st.repeat_key, st.repeat_timer, act);
    } else {
        repeatingKeys(gui, {te::keys::left, te::keys::right, keys::up, keys::down, te::keys::backspace, te::keys::del},
                      st.repeat_key, st.repeat_timer, act);
    }
    if (firstPress(te::keys::home)) moveTo(b, b.computeTarget(b.cursor, ctrl ? Motion::text_start : Motion::line_start), extend);
    if (firstPress(te::keys::end)) moveTo(b, b.computeTarget(b.cursor, ctrl ? Motion::text_end : Motion::line_end), extend);
    if (ctrl) {
        // These presses are still unused at this point because the Ctrl list above leaves both
        // keys out.
        if (firstPress(te::keys::backspace)) b.deleteTo(Motion::word_left);
        if (firstPress(te::keys::del)) b.deleteTo(Motion::word_right);
    }
    if (firstPress(te::keys::enter)) b.insert("\n");
    // Leaves before the characters are read; any still waiting are discarded when a component next
    // gains the focus.
    if (takeEscape(gui)) {
        unfocusEditor(st);
        return;
    }
    // A line break cannot come in this way, as codes below 32 are skipped; the Enter key inserts
    // it above.
    while (const auto code = in::takeChar()) {
        if (*code == 0) break;
        if (*code < 32 || *code > 126) continue;
        const char byte = char(*code);
        b.insert(std::string_view(&byte, 1));  // refused with a message when the note is full
    }
    st.blink = b.cursor == cursor_before && b.length() == length_before ? st.blink + gui.dt : 0;
}

void drawEditor(const void*, const NodeComponent& c, const ComponentRect& rect, float zoom) {
    NoteEditorBinding* e = editorBinding(c);
    if (!e || c.state.tag != uint8_t(ComponentKind::gap_buffer_editor)) return;
    const EditorState& st = c.state.as<EditorState>();
    const gap_buffer::GapBuffer& b = *e->buffer;
    const float x = rect.x * 10, y = rect.y * 10, w = rect.width * 10, h = rect.height * 10, bottom = y + h;
    const float z = zoom > 0 ? zoom : 1.0f;
    // Refreshes the cache through the binding although the component is const. Edits made after
    // the last layout would otherwise be drawn with old text and line breaks.
    ensureCache(*e, w - 12, z);
    const NoteEditorCache& cache = e->cache;
    const std::string_view text(cache.cache_text, cache.cache_length);
    const uint64_t sel_from = std::min(b.cursor, b.anchor), sel_to = std::max(b.cursor, b.anchor);
    const cairnlib::Color selection{theme::accent.r, theme::accent.g, theme::accent.b, 80};
    for (uint64_t i = 0; i < cache.line_count; ++i) {
        // Lines are 11 apart with text of size 9, starting 4 below the top, so line index 2 starts
        // at y + 26.
        const float t = y + 4 + 11 * float(i);
        if (t > bottom) break;
        const WrappedLine& line = cache.lines[i];
        if (st.focused && sel_from != sel_to) {
            // Cuts the selection down to this line: a selection of 3 to 12 on a line of 5 to 9
            // highlights 5 to 9. An empty line gives no span and shows no highlight.
            const uint64_t a = std::max(sel_from, line.start), z2 = std::min(sel_to, line.end);
            if (a < z2) {
                const float left = measuredWidth(text.substr(line.start, a - line.start), 9, z);
                const float width = measuredWidth(text.substr(a, z2 - a), 9, z);
                s::fillRect(selection, 2, x + 6 + left, t, width, 11);
            }
        }
        if (line.end > line.start) s::text(text.substr(line.start, line.end - line.start), theme::fg, 3, x + 6, t, 9);
    }
    if (st.focused && cache.line_count > 0 && int64_t(std::floor(2 * st.blink)) % 2 == 0) {
        const uint64_t at = std::min<uint64_t>(b.cursor, cache.cache_length);
        uint64_t k = 0;
        for (uint64_t i = 0; i < cache.line_count; ++i) {
            if (cache.lines[i].start <= at && at <= cache.lines[i].end) k = i;
        }
        const float t = y + 4 + 11 * float(k);
        // A caret that would stick out below the note is not drawn at all.
        if (t + 9 <= bottom) {
            const float cx = x + 6 + measuredWidth(text.substr(cache.lines[k].start, at - cache.lines[k].start), 9, z);
            s::line(theme::fg, 4, cx, t, cx, t + 9, 1);
        }
    }
    if (e->width_target && e->height_target) {
        static constexpr std::string_view icon = "\xF3\xB0\x98\x95";  // U+F0615
        const cairnlib::Color color = st.resizing ? theme::accent : st.handle_hovered ? theme::fg_hi : theme::fg;
        const float iw = measuredWidth(icon, 8, z);
        s::text(icon, color, 5, x + w - 1.5f - iw, bottom + 8.5f - 8, 8);
    }
}

}  // namespace

// Both entries can be replaced or left null, as the callers check them. Without a current GLFW
// window, copying does nothing and pasting gets null. The string returned by GLFW belongs to GLFW,
// so paste inserts it into the buffer at once.
Clipboard clipboard = {
    [](const char* text) {
        if (GLFWwindow* window = glfwGetCurrentContext()) glfwSetClipboardString(window, text);
    },
    []() -> const char* {
        GLFWwindow* window = glfwGetCurrentContext();
        return window ? glfwGetClipboardString(window) : nullptr;
    },
};

// Checks the flag as well as g_owner, so an owner left over after node_text_focus was cleared
// elsewhere is not reported.
KeyboardOwner keyboardOwner() { return g_input.node_text_focus ? g_owner : KeyboardOwner{}; }

KeyboardOwner focusedEditor() { return g_input.node_text_focus && g_owner_is_editor ? g_owner : KeyboardOwner{}; }

// Needed because a component that was removed gets no update in which to give the keyboard back,
// and the canvas shortcuts would stay blocked by the focus flags.
void validateFocus(CanvasState& gui) {
    if (!g_input.node_text_focus) return;
    // A click on another panel takes the keyboard there (the canvas pass does not run to
    // see it, and the keys would otherwise stay with a field out of reach).
    if (g_input.buttons[0] && !g_input.buttons_prev[0] && !gui.panels.mouseInCanvas()) {
        // The component's own focused flag stays set for now; its next update sees that it is no
        // longer the owner and clears it.
        giveKeyboard();
        return;
    }
    const GUINode* node = g_owner.active ? gui.gui_nodes.find(g_owner.node_id) : nullptr;
    bool held = false;
    if (node && g_owner.component_index < node->components.size()) {
        const NodeComponent& c = node->components[g_owner.component_index];
        // The index may now refer to a different component, so both the kind and the state tag are
        // checked before the state is read as that type.
        if (c.kind == ComponentKind::text_input && c.state.tag == uint8_t(c.kind)) {
            held = c.state.as<TextInputState>().focused;
        } else if (c.kind == ComponentKind::gap_buffer_editor && c.state.tag == uint8_t(c.kind)) {
            held = c.state.as<EditorState>().focused;
        }
    }
    if (!held) giveKeyboard();
}

void releaseKeyboard() { giveKeyboard(); }

// Discards any earlier state, including cursor and focus. A null fill_rgba keeps the default
// colour. Setting the tag is what makes drawTextInput and validateFocus accept the state.
void configureTextInput(NodeComponent& c, bool outline, bool fill, const uint8_t fill_rgba[4]) {
    c.state = ComponentState{};
    TextInputState& st = c.state.as<TextInputState>();
    st = TextInputState{};
    st.outline = outline;
    st.fill = fill;
    if (fill_rgba) std::memcpy(st.fill_rgba, fill_rgba, 4);
    c.state.tag = uint8_t(ComponentKind::text_input);
}

void setMeasure(MeasureFn measure) { g_measure = measure ? measure : fontMeasure; }

// Copies the text out of the gap buffer and wraps it greedily into lines of [start, end) byte
// positions. It does nothing while text version, width and zoom all equal those of the last
// layout, so it is cheap to call before every use.
void ensureCache(NoteEditorBinding& e, float width, float zoom) {
    NoteEditorCache& cache = e.cache;
    const gap_buffer::GapBuffer& b = *e.buffer;
    if (cache.cache_version == int64_t(b.version) && cache.cache_width == width && cache.cache_zoom == zoom) return;
    // Text beyond cache_bytes, or beyond max_lines lines, stays in the buffer but gets no layout.
    const uint64_t length = std::min<uint64_t>(b.length(), cache_bytes);
    for (uint64_t i = 0; i < length; ++i) cache.cache_text[i] = b.byteAt(uint32_t(i));
    cache.cache_length = length;
    const std::string_view text(cache.cache_text, length);
    uint64_t count = 0, start = 0;
    while (count < max_lines) {
        uint64_t j = start;
        uint64_t last_space = UINT64_MAX;
        bool done = false;
        for (;;) {
            if (j == length) {
                // The end of the text closes a line even when it is empty, so an empty note has
                // the line {0, 0} and "a\n" has {0, 1} and {2, 2}, giving the caret a place to
                // stand.
                cache.lines[count++] = {start, j};
                done = true;
                break;
            }
            if (text[j] == '\n') {
                cache.lines[count++] = {start, j};
                start = j + 1;
                break;
            }
            // Requiring j > start puts at least one character on each line. Without it, a width
            // narrower than one character would never advance.
            if (j > start && measuredWidth(text.substr(start, j + 1 - start), 9, zoom) > width) {
                if (last_space != UINT64_MAX) {
                    // Breaks at the last space, which belongs to neither line. If 5 characters
                    // fit, "aaa bbb" overflows at j = 5 and gives {0, 3}, and the next line starts
                    // at 4.
                    cache.lines[count++] = {start, last_space};
                    start = last_space + 1;
                } else {
                    // With no space to break at, the word itself is split: 7 letters where 5 fit
                    // give {0, 5} and {5, 7}.
                    cache.lines[count++] = {start, j};
                    start = j;
                }
                break;
            }
            if (text[j] == ' ') last_space = j;
            ++j;
        }
        if (done) break;
    }
    cache.line_count = count;
    cache.cache_version = int64_t(b.version);
    cache.cache_width = width;
    cache.cache_zoom = zoom;
}

uint64_t positionAt(const NoteEditorBinding& e, float x, float y, float wx, float wy, float zoom) {
    const NoteEditorCache& cache = e.cache;
    if (cache.line_count == 0) return 0;
    // Points above the text are handled before the cast, since a negative float cannot be
    // converted to an unsigned integer. Points below go to the last line. For example, wy = y + 30
    // gives 26 / 11, so line index 2.
    const uint64_t line = wy < y + 4 ? 0 : std::min<uint64_t>(uint64_t(std::floor((wy - (y + 4)) / 11)), cache.line_count - 1);
    const WrappedLine& l = cache.lines[line];
    const std::string_view text(cache.cache_text, cache.cache_length);
    uint64_t p = l.start;
    const float d = wx - (x + 6);
    if (l.end > l.start && d > 0) {
        p = l.end;
        float previous = 0;
        for (uint64_t k = 1; k <= l.end - l.start; ++k) {
            const float width = measuredWidth(text.substr(l.start, k), 9, zoom);
            // Picks the gap between characters nearest to the pointer by comparing with each
            // character's midpoint. With widths 10 and 20, d = 12 passes 5 but not 15 and lands
            // after the first character; d = 16 passes both and lands at the line end.
            if ((previous + width) / 2 > d) {
                p = l.start + k - 1;
                break;
            }
            previous = width;
        }
    }
    // The buffer may have become shorter since the lines were cached, so the result is held within
    // its current length.
    return std::min<uint64_t>(p, e.buffer ? e.buffer->length() : p);
}

// Always ends the output with a zero and returns the length without it; a null or zero-sized
// output gets nothing and returns 0. A cut text is shortened further so that no UTF-8 character is
// split: the bytes 61 C3 A9 with capacity 3 first give n = 2, but byte 2 is a continuation byte,
// so only "a" is copied.
size_t copyOutText(const gap_buffer::GapBuffer& b, char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    size_t n = std::min<size_t>(b.length(), capacity - 1);
    if (n < b.length()) {
        while (n > 0 && (uint8_t(b.byteAt(uint32_t(n))) & 0xC0) == 0x80) --n;
    }
    for (size_t i = 0; i < n; ++i) out[i] = b.byteAt(uint32_t(i));
    out[n] = 0;
    return n;
}

// Only the update functions are wrapped in onCanvas. The draw functions are registered directly
// and check the binding and state tag themselves.
void registerKinds() {
    registerComponentKind(ComponentKind::text_input, onCanvas<updateTextInput>, drawTextInput,
                          [](ComponentState& st) { st.as<TextInputState>() = {}; });
    registerComponentKind(ComponentKind::gap_buffer_editor, onCanvas<updateEditor>, drawEditor,
                          [](ComponentState& st) { st.as<EditorState>() = {}; });
}

}  // namespace gui::canvas::node_components::text_fields

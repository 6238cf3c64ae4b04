/*
 * Applies one frame of keyboard input to a caller's buffer. handleInput first brings len and
 * cursor into range, then runs the repeating keys, then Home and End, and finally inserts typed
 * characters, so a Backspace acts before text typed in the same frame. Each edit moves the tail of
 * the text, updates len and cursor, and writes the NUL again at the new len.
 */
#include "gui/widgets/text_edit.h"

#include <cstring>

#include "cairnlib/input.h"
#include "gui/widgets/frame_input.h"

namespace gui::text_edit {

namespace {

using cairnlib::input::g_input;

// The range test comes before the lookup, since key indexes the array directly.
bool keyDown(int key) { return key > 0 && size_t(key) < cairnlib::input::key_count && g_input.keys[size_t(key)]; }

void backspace(TextEdit& e) {
    if (e.cursor == 0) return;
    // Closes the gap over the byte before the cursor: "abcd" with the cursor at 2 becomes "acd"
    // with the cursor at 1. The ranges overlap, hence memmove.
    std::memmove(e.buffer + e.cursor - 1, e.buffer + e.cursor, e.len - e.cursor);
    --e.len;
    --e.cursor;
    e.buffer[e.len] = 0;
}

void deleteForward(TextEdit& e) {
    if (e.cursor >= e.len) return;
    std::memmove(e.buffer + e.cursor, e.buffer + e.cursor + 1, e.len - e.cursor - 1);
    --e.len;
    e.buffer[e.len] = 0;
}

// Runs the key's action; true when it deleted a character.
bool act(TextEdit& e, int key) {
    // Comparing lengths also gives false for a Backspace at the start or a Delete at the end.
    const uint32_t before = e.len;
    switch (key) {
    case keys::backspace: backspace(e); break;
    case keys::del: deleteForward(e); break;
    case keys::left:
        if (e.cursor > 0) --e.cursor;
        break;
    case keys::right:
        if (e.cursor < e.len) ++e.cursor;
        break;
    default: break;
    }
    return e.len != before;
}

}  // namespace

bool TextEdit::handleInput(FrameInput& gui) {
    if (!buffer || capacity == 0) return false;
    // The owner fills len and cursor; never let them point past the storage.
    if (len > capacity - 1) {
        len = capacity - 1;
        buffer[len] = 0;
    }
    if (cursor > len) cursor = len;

    bool changed = false;
    for (const int key : {keys::backspace, keys::del, keys::left, keys::right}) {
        if (cairnlib::input::keyPressed(key)) {
            cairnlib::input::consumeKey(key);
            // There is one repeat slot, so a newly pressed key takes it over from a key still
            // held.
            repeat_key = key;
            repeat_active = 1;
            repeat_timer = repeat_delay;
            changed |= act(*this, key);
        } else if (repeat_active && repeat_key == key) {
            if (keyDown(key)) {
                repeat_timer -= gui.dt;
                if (repeat_timer <= 0) {
                    // Adding the interval instead of resetting keeps the overshoot: a timer at
                    // -0.006 goes to 0.034, so the average rate holds.
                    repeat_timer += repeat_interval;
                    changed |= act(*this, key);
                }
            } else {
                repeat_key = 0;
                repeat_active = 0;
            }
        }
    }
    if (cairnlib::input::keyPressed(keys::home)) {
        cairnlib::input::consumeKey(keys::home);
        cursor = 0;
    }
    if (cairnlib::input::keyPressed(keys::end)) {
        cairnlib::input::consumeKey(keys::end);
        cursor = len;
    }

    while (const auto code_point = cairnlib::input::takeChar()) {
        if (*code_point == 0) break;  // the rest stays for later
        if (*code_point < 32 || *code_point > 126) continue;
        changed = true;
        // One byte stays reserved for the NUL: a capacity of 8 holds 7 characters. Going on with
        // the loop still drains the ring.
        if (len + 1 >= capacity) continue;  // full: dropped
        std::memmove(buffer + cursor + 1, buffer + cursor, len - cursor);
        buffer[cursor] = char(*code_point);
        ++len;
        ++cursor;
        buffer[len] = 0;
    }
    return changed;
}

}  // namespace gui::text_edit

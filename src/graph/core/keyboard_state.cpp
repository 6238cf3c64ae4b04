/*
 * Keeps one shared pair of pointers, not copies of the arrays, so whatever setView was given must
 * stay alive while keys are queried or consumed.
 */
#include "graph/core/keyboard_state.h"

namespace graph::keyboard_state {

namespace {
KeyboardView current;
// GLFW's unknown key, -1, fails here and so reads as neither down nor consumed; 511 is the last
// code accepted.
bool valid(int code) { return code >= 0 && size_t(code) < key_count; }
}  // namespace

void setView(KeyboardView view) { current = view; }
KeyboardView view() { return current; }

bool keyDown(int code) { return current.down && valid(code) && current.down[code] != 0; }
bool keyConsumed(int code) { return current.consumed && valid(code) && current.consumed[code] != 0; }
void consumeKey(int code) {
    if (current.consumed && valid(code)) current.consumed[code] = 1;
}

}  // namespace graph::keyboard_state

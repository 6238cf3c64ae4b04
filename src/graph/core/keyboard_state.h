#pragma once
// The computer keyboard as the engine's nodes see it: the user interface points this
// record at its frame snapshot (key states and consumed flags, 512 each, by GLFW key
// code), so keyboard nodes read keys in their refresh hooks without the engine
// including the interface. Without a user interface no key is ever down.
// Main thread only.
#include <cstddef>
#include <cstdint>

namespace graph::keyboard_state {

inline constexpr size_t key_count = 512;

struct KeyboardView {
    const uint8_t* down = nullptr;  // key_count entries: 1 while the key is held
    uint8_t* consumed = nullptr;    // key_count entries: set by whoever takes a press
};

void setView(KeyboardView view);
KeyboardView view();

bool keyDown(int code);
bool keyConsumed(int code);
// Marks the key's press taken, so other handlers leave it alone until it is released.
void consumeKey(int code);

}  // namespace graph::keyboard_state

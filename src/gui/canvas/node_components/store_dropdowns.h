#pragma once
// The drop-downs that pick a name from a list the rest of the program owns and that may
// change at any moment: portal channels (the names of the Portal In nodes), piano-roll
// clips, Markov chains, step sequences, MIDI input devices and OSC addresses. Each update
// rebuilds the list, "None" first, in the frame's scratch memory; a choice writes the
// entry's name (not an index) into the node's name buffer, and the node resolves the
// name itself. They share the one-open-list rule of the plain drop-down. Main thread.
//
// Nothing records OSC addresses: that list offers "None" alone. The clip list shows,
// while a Piano Roll's clip number is modulated, the clip that number selects.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "graph/registry/widget_bindings.h"
#include "gui/nodes/gui_node.h"

namespace gui {
struct CanvasState;
}

namespace gui::canvas::node_components::store_dropdowns {

inline constexpr std::string_view none_entry = "None";
inline constexpr int32_t visible_rows = 5;

// The working state of the six kinds (inside the component's state bytes).
struct StoreDropdownState {
    const std::string_view* items = nullptr;  // this frame's entries, in the frame scratch
    uint32_t item_count = 0;
    uint32_t generation = 0;  // the scratch generation the entries belong to
    int32_t scroll = 0;
    int32_t hovered_option = -1;
    bool open = false;
    bool bound_listed = false;  // the bound name equals one of the entries after "None"
    const char* modulated_name = nullptr;  // clip list: the clip a modulation selects; null none
    uint32_t modulated_length = 0;
};

// --- The frame's scratch memory ---------------------------------------------------------
// A fixed region handed out front to back; beginFrame (at the start of each frame's
// component pass) empties it. Entries built in one frame stay valid until the next
// frame's pass begins, so the draw of the same frame can read them.
inline constexpr size_t scratch_capacity = 512 * 1024;
void beginFrame();
// Limits the region (tests of a full scratch); scratch_capacity restores it.
void setScratchLimit(size_t bytes);

// The entries the component offers this frame; empty when they were not built this
// frame or the scratch was full.
std::span<const std::string_view> items(const NodeComponent& c);

// Writes an entry into a name buffer: the empty name ("None") empties it, any other name
// is copied whole when it fits (capacity - 1 bytes), otherwise cut back to a whole UTF-8
// character, and zero-terminated.
void writeName(const graph::NameBufferBinding& binding, std::string_view name);
// The bound name, at most capacity - 1 bytes; empty for an unusable binding.
std::string_view boundName(const graph::NameBufferBinding& binding);
// The binding of a store drop-down or text field; null when the tag or target is wrong.
const graph::NameBufferBinding* nameBinding(const NodeComponent& c);

// Re-links every Portal Out to the Portal In of its channel. The audio thread reads the
// links, so the engine is paused for the moment it takes. Nothing without a graph.
void refreshPortals(CanvasState& gui);

// The longest leading part of `text` whose width at text size 5 fits `max_width` world
// units, found by halving the candidate lengths. The whole text when it fits; otherwise a
// copy of at most 255 bytes in a buffer this function owns (valid until its next call).
std::string_view clipTextToWidth(std::string_view text, float max_width);

// The component is a store drop-down showing its open list.
bool isOpen(const NodeComponent& c);
bool isStoreDropdown(ComponentKind kind);

void registerKinds();

}  // namespace gui::canvas::node_components::store_dropdowns

namespace gui::canvas::node_components::clip_dropdown_menu {

// The clip list's own disconnect of its modulation port's cables when the port is hidden:
// the walk of drag_float::disconnectModPort, a failure written as "error: Failed to
// disconnect clip mod port: error.<name>".
void disconnectModPort(CanvasState& gui, uint16_t node_id, uint8_t port);

}  // namespace gui::canvas::node_components::clip_dropdown_menu

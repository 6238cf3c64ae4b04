#pragma once
namespace gui {
// Registers every node family's canvas set-up into the engine's per-type tables.
// Called once at start-up, before any GUI node is made.
void registerAllNodeGUIs();
}  // namespace gui

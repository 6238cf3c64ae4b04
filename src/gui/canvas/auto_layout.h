#pragma once
// Automatic layout of the current canvas view (Ctrl+L): the nodes of the view, or only
// the selected ones when two or more are selected, rearranged into a left-to-right
// signal flow by the layout engine, snapped to half grid units and recorded as one
// undo step. Main thread, inside the GUI update.
namespace allocators {
class MemorySource;
}

namespace gui {

struct CanvasState;

namespace auto_layout {

// Runs one automatic layout. Failures go to the console; a run that fails moves no
// node and records nothing.
void autoLayout(CanvasState& gui);
// The same with the run's scratch memory taken from `memory`.
void autoLayoutFrom(CanvasState& gui, allocators::MemorySource& memory);

}  // namespace auto_layout

}  // namespace gui

#pragma once
// The 16 ORCA patches: grid programs of 4..256 x 4..64 character cells that the engine
// advances one frame per tick of the global clock, with their run-time state (sounding
// notes, the block's note events, the control table).
//
// The table is shared without a lock. The editor (main thread) writes cells, size and
// flags while blocks run; the audio thread reads the size once per block and reads and
// writes cells and flags during frames. Those fields, and the frame counter the editor
// shows, are touched only through relaxed atomic accesses (loadRelaxed / storeRelaxed),
// and every array has its full 256 x 64 size whatever the width and height say, so an
// edit can change what a frame computes but never where it reads. The size is kept
// within 4..256 x 4..64 by every way in (text, project entry, demo).
//
// A whole grid (a load, the demo, a clear, a re-layout, an undo step) replaces cells,
// width and height together: its `GridReplacement` and the block's frames hold each
// other off through the patch's `grid_guard`, so no frame runs over a grid whose cells
// and size disagree, and no frame writes at the old stride into the new cells. The
// audio thread never waits: a block that starts during a replacement (it takes
// microseconds) runs none of its frames for that patch, its notes still count down.
// The editor waits at most for the rest of one patch's block. The remaining run-time
// fields belong to the audio thread; a project load resets them with the engine paused.
//
// Project file section "orca_patches": one object per patch that is not all '.', in
// patch order: {"index": n, "width": w, "height": h, "glyphs": the w x h cells, row
// after row}.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace graph::orca_store {

inline constexpr size_t patch_count = 16;
inline constexpr size_t max_ticks_per_block = 512;
inline constexpr uint64_t min_width = 4;
inline constexpr uint64_t max_width = 256;
inline constexpr uint64_t min_height = 4;
inline constexpr uint64_t max_height = 64;
inline constexpr size_t grid_capacity = max_width * max_height;
inline constexpr uint64_t default_width = 40;
inline constexpr uint64_t default_height = 25;
inline constexpr size_t max_active_notes = 64;
inline constexpr size_t max_events = 256;
inline constexpr size_t control_count = 36;
inline constexpr char empty_cell = '.';
// The longest ".orca" text a patch gives: 64 lines of 256 cells and a line feed each.
inline constexpr size_t max_text_size = grid_capacity + max_height;
inline constexpr std::string_view section_key = "orca_patches";
// The demo among the starter content, relative to the data folder.
inline constexpr std::string_view demo_path = "orca/demo.orca";

// One sounding note.
struct ActiveNote {
    uint64_t remaining = 0;  // samples until its note-off
    uint8_t channel = 0;     // 0 to 15
    uint8_t pitch = 0;       // 0 to 127
};

// One note event of the current block.
struct OrcaEvent {
    uint16_t frame_offset = 0;  // sample index inside the engine block
    uint8_t channel = 0;
    uint8_t pitch = 0;
    uint8_t velocity = 0;  // 0 for note-offs
    uint8_t on = 0;        // 1 note-on, 0 note-off
};

// The size of a grid as one frame or block sees it.
struct GridSize {
    uint64_t width = 0;
    uint64_t height = 0;
};

// One ORCA program with its run-time state. Plain bytes: copied and reset by byte copy.
// A value-initialised record is all zero, a 0 x 0 grid; `emptyPatch()` is the 40 x 25
// grid of '.' that loads start from.
struct Patch {
    uint64_t width = 0;   // 4 to 256 after any load
    uint64_t height = 0;  // 4 to 64 after any load
    uint64_t frame = 0;  // frames run since the last reset; operators read it
    ActiveNote notes[max_active_notes] = {};
    uint64_t note_count = 0;  // valid entries at the front of notes
    OrcaEvent events[max_events] = {};
    uint16_t event_count = 0;  // valid entries at the front of events; cleared every block
    // Cell (row y, column x) is byte y x width + x: the row stride is the current width.
    char cells[grid_capacity] = {};
    uint8_t flags[grid_capacity] = {};  // rebuilt by every frame
    uint8_t cc[control_count] = {};     // last value (0 to 127) sent to each control number
    // Bit 0: a block is running this patch's frames; bit 1: the editor replaces the grid.
    // Touched only as an atomic (see `GridReplacement`).
    uint32_t grid_guard = 0;

    // Replaces size, cells and flags with a parse of ORCA text: lines split at line
    // feeds, carriage returns at a line's end dropped, a last empty line not counted;
    // width the longest line and height the line count, each brought into its bounds;
    // bytes outside the ORCA set become '.'. Frame, notes, events and control table are
    // left as they are. Main thread, safe while blocks run.
    void loadText(std::string_view text);
    // The demo text loaded, then laid out to 40 x 25. Main thread, safe while blocks run.
    void loadDemo();
    // Lays the grid out at a new size (brought into bounds): each cell keeps its row and
    // column, new cells are '.', flags are cleared. Main thread, safe while blocks run.
    void layOut(uint64_t new_width, uint64_t new_height);
    // Every cell '.' and every flag clear, the size kept. Main thread, safe while blocks run.
    void clearCells();
    // Size and cells from a copy (row stride the copy's width; size brought into
    // bounds), flags cleared. Main thread, safe while blocks run.
    void restore(const char* copy, uint64_t copy_width, uint64_t copy_height);
    // The width and height now, within bounds. Any thread.
    GridSize loadSize() const;
    // The ".orca" text: height lines of width cells, each followed by a line feed.
    // OutOfMemory when the text cannot be allocated. Main thread.
    Result<std::string> toText() const;

    // Runs the patch through one engine block: the block's events start empty; on
    // `reset` (the transport position was set) or `stop` (the transport left play) every
    // sounding note ends at sample 0, and a reset restarts the frame counter; then sample
    // by sample the sounding notes count down and end when they run out, and at each of
    // the `ticks` (sample offsets in rising order) one frame runs and its requests become
    // events there. A note of length n sounds n x `samples_per_frame` samples, so it ends
    // just before a frame that starts on the sample it runs out. Audio thread.
    void processBlock(const uint16_t* ticks, size_t tick_count, uint64_t samples_per_frame, bool reset, bool stop);

    // Adds an event to the block's list while it holds fewer than 256. Audio thread.
    void appendEvent(const OrcaEvent& event) {
        if (event_count < max_events) events[event_count++] = event;
    }
    // Ends sounding note `i` at sample `offset`: its note-off event, and the last note
    // moved into its place. Audio thread.
    void endNote(size_t i, uint16_t offset) {
        appendEvent({.frame_offset = offset, .channel = notes[i].channel, .pitch = notes[i].pitch});
        notes[i] = notes[--note_count];
    }
};

// Held by the main thread while it replaces a patch's whole grid: it waits until no
// block runs the patch's frames, and blocks starting meanwhile run none.
class GridReplacement {
public:
    explicit GridReplacement(Patch& patch);
    ~GridReplacement();
    GridReplacement(const GridReplacement&) = delete;
    GridReplacement& operator=(const GridReplacement&) = delete;

private:
    Patch& patch_;
};

// A byte as it may stand in a cell: digits, letters and "!#%*.:;=?" as they are,
// anything else '.'.
char filterGlyph(char c);

// The 40 x 25 patch of '.', with every counter, flag and control value zero.
const Patch& emptyPatch();

// The demo text as shipped with the starter content (empty when a build lacks it).
std::string_view demoText();

extern std::array<Patch, patch_count> patches;

// One entry of the project section "orca_patches". The size is as the file says; the
// apply brings it into bounds. A reader's defaults for missing keys are these.
struct SerializedPatch {
    uint64_t index = 0;
    uint64_t width = default_width;
    uint64_t height = default_height;
    std::string glyphs;  // width x height cells, row after row
};

// The entries to save: every patch whose cells are not all '.', in patch order.
// OutOfMemory when the list cannot be allocated. Main thread.
Result<std::vector<SerializedPatch>> collectSaved();

// Every patch back to the empty patch. Main thread, engine paused.
void resetStore();

// A project's saved patches applied: every patch reset to the empty patch, then each
// entry with an index up to 15 into its patch (size clamped, glyphs filtered, surplus
// ignored); without any entry, the demo in patch 0. Frame counters, sounding notes (no
// note-offs), events and control tables all start from zero. Main thread, engine paused.
void applySaved(std::span<const SerializedPatch> entries);

}  // namespace graph::orca_store

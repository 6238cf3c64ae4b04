#pragma once
// The text store of the multi-line note editor: a byte buffer of fixed capacity with
// a movable gap at the editing point, a cursor and an anchor that delimit the
// selection, whole-text undo and redo snapshots (256 each) and a lazily rebuilt table
// of line starts for line-based cursor motion. Positions are byte offsets into the
// logical text, 0..length; multi-byte characters are not treated specially.
//
// The record is plain (it lives in a node's state): the storage, the snapshots and
// the line table come from the allocator given to init and go back in deinit. A
// failed snapshot allocation loses that undo step; a failed line-table rebuild
// leaves the table stale and tries again on the next query. Main thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace allocators {
class MemorySource;
}

namespace gui::gap_buffer {

enum class Motion : uint8_t {
    left = 0,
    right = 1,
    up = 2,
    down = 3,
    line_start = 4,
    line_end = 5,
    word_left = 6,
    word_right = 7,
    text_start = 8,
    text_end = 9,  // and any higher code
};

inline constexpr size_t max_snapshots = 256;

struct Snapshot {
    char* text = nullptr;  // owned; null for an empty text
    uint32_t length = 0;
    uint32_t cursor = 0;
    uint32_t anchor = 0;
};

struct GapBuffer {
    char* storage = nullptr;
    uint32_t capacity = 0;
    uint32_t gap_start = 0;
    uint32_t gap_end = 0;
    uint32_t cursor = 0;
    uint32_t anchor = 0;  // cursor == anchor: no selection
    allocators::MemorySource* allocator = nullptr;
    Snapshot undo_stack[max_snapshots];
    uint32_t undo_count = 0;
    Snapshot redo_stack[max_snapshots];
    uint32_t redo_count = 0;
    uint32_t* line_starts = nullptr;
    uint32_t line_count = 0;
    uint32_t line_capacity = 0;
    uint32_t version = 0;    // increased by every change of the text
    uint8_t stale = 1;       // the line table no longer matches the text
    int32_t saved_version = -1;  // for the owner: the version it last copied out

    // Empty text of the given capacity. OutOfMemory when the storage or the first
    // line-table entry cannot be had (the owner's creation then fails).
    Status init(allocators::MemorySource& source, uint32_t buffer_capacity);
    // Frees every snapshot, the line table and the storage.
    void deinit();

    uint32_t length() const { return capacity - (gap_end - gap_start); }
    uint32_t gapSize() const { return gap_end - gap_start; }
    char byteAt(uint32_t position) const;
    std::string text() const;

    // Replaces the selection by the bytes, or inserts them at the cursor. Bytes that
    // do not fit (with the selection's room counted) are refused before anything
    // changes: the selection stays, nothing is inserted or recorded, and the user is
    // told on the status line. False when refused.
    bool insert(std::string_view bytes);
    // Deletes the selection, or without one the text between the cursor and the
    // motion's target (nothing, and no snapshot, when the target is the cursor).
    void deleteTo(Motion motion);
    // Saves the current state on the undo stack (dropping the oldest at 256) and
    // empties the redo stack.
    void pushUndo();
    void undo();
    void redo();

    // Where a motion from position p leads; the cursor does not move.
    uint32_t computeTarget(uint32_t p, Motion motion);
    // n lines up (negative) or down from p, keeping the column where the line allows.
    uint32_t moveVertical(uint32_t p, int32_t n);
    // The line holding p; all ones when the line table is empty.
    uint32_t lineFromPos(uint32_t p);
    // The position of the newline ending line L, or the text length for the last line.
    uint32_t lineEnd(uint32_t line);
};

}  // namespace gui::gap_buffer

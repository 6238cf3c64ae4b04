/*
 * Edits text in one fixed block by keeping the free space as a gap: the text is the bytes before
 * gap_start followed by those from gap_end to capacity. Insertion and deletion slide the gap to
 * the editing point and then just move its edges, after which markChange makes the line table
 * stale and raises version. pushUndo has to run before the text changes, since it records the
 * present state; undo and redo trade snapshots between the two stacks. Line queries rebuild the
 * table on demand, which is why they are not const.
 */
#include "gui/widgets/gap_buffer.h"

#include <algorithm>
#include <cstring>

#include "base/allocators.h"
#include "graph/services/message_log.h"

namespace gui::gap_buffer {

namespace {

constexpr uint32_t first_line_capacity = 64;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Resetting the slot clears its pointer, so freeing the same slot twice does no harm.
void freeSnapshot(allocators::MemorySource* source, Snapshot& s) {
    if (s.text && source) source->free(s.text);
    s = Snapshot{};
}

// Drops the oldest of a full stack.
void dropOldest(allocators::MemorySource* source, Snapshot* stack, uint32_t& count) {
    freeSnapshot(source, stack[0]);
    std::move(stack + 1, stack + count, stack);
    // The shift copies pointers, so the last slot still names the text now owned by the slot
    // before it. Clearing it leaves a single owner. count must be at least 1 here.
    stack[count - 1] = Snapshot{};
    --count;
}

}  // namespace

// The record is overwritten without freeing what it held, so one already in use needs deinit
// first.
Status GapBuffer::init(allocators::MemorySource& source, uint32_t buffer_capacity) {
    *this = GapBuffer{};
    allocator = &source;
    storage = static_cast<char*>(source.allocate(std::max<uint32_t>(buffer_capacity, 1), 1, false));
    line_starts = static_cast<uint32_t*>(source.allocate(first_line_capacity * sizeof(uint32_t), alignof(uint32_t), false));
    if (!storage || !line_starts) {
        // deinit copes with either allocation missing, so whichever one succeeded is given back.
        deinit();
        return std::unexpected(Error::OutOfMemory);
    }
    capacity = buffer_capacity;
    // The gap spans the whole storage, which makes length() 0.
    gap_end = capacity;
    line_starts[0] = 0;
    line_count = 1;
    line_capacity = first_line_capacity;
    stale = 1;
    return {};
}

// Pointers and counts are cleared as well, so a second call finds nothing to free.
void GapBuffer::deinit() {
    for (uint32_t i = 0; i < undo_count; ++i) freeSnapshot(allocator, undo_stack[i]);
    for (uint32_t i = 0; i < redo_count; ++i) freeSnapshot(allocator, redo_stack[i]);
    undo_count = redo_count = 0;
    if (allocator) {
        if (line_starts) allocator->free(line_starts);
        if (storage) allocator->free(storage);
    }
    line_starts = nullptr;
    storage = nullptr;
    line_count = line_capacity = 0;
    capacity = gap_start = gap_end = cursor = anchor = 0;
}

// Past the gap the index skips its size. With capacity 10 and "abc" stored around a gap of 1..8,
// byte 1 is read from storage[8]. There is no range check: i must be below length().
char GapBuffer::byteAt(uint32_t i) const { return i < gap_start ? storage[i] : storage[i + gap_end - gap_start]; }

std::string GapBuffer::text() const {
    std::string out(storage, gap_start);
    out.append(storage + gap_end, capacity - gap_end);
    return out;
}

namespace {

// Moves just the bytes between the old and new place, and memmove because the ranges overlap when
// the gap is smaller than the distance. Gap 3..8 moved to 1 shifts two bytes to 6..7 and becomes
// 1..6.
void moveGap(GapBuffer& b, uint32_t p) {
    if (p < b.gap_start) {
        const uint32_t count = b.gap_start - p;
        std::memmove(b.storage + b.gap_end - count, b.storage + p, count);
        b.gap_start -= count;
        b.gap_end -= count;
    } else if (p > b.gap_start) {
        const uint32_t count = p - b.gap_start;
        std::memmove(b.storage + b.gap_start, b.storage + b.gap_end, count);
        b.gap_start += count;
        b.gap_end += count;
    }
}

void markChange(GapBuffer& b) {
    b.stale = 1;
    ++b.version;
}

// A copy of the whole text with the cursor and anchor; false when it cannot be had.
bool capture(GapBuffer& b, Snapshot& out) {
    out = Snapshot{.text = nullptr, .length = b.length(), .cursor = b.cursor, .anchor = b.anchor};
    if (out.length == 0) return true;
    out.text = static_cast<char*>(b.allocator->allocate(out.length, 1, false));
    if (!out.text) return false;
    // The two halves are joined, so restore can copy the text back in one piece.
    std::memcpy(out.text, b.storage, b.gap_start);
    std::memcpy(out.text + b.gap_start, b.storage + b.gap_end, b.capacity - b.gap_end);
    return true;
}

void pushOnto(GapBuffer& b, Snapshot* stack, uint32_t& count) {
    if (count == max_snapshots) dropOldest(b.allocator, stack, count);
    Snapshot s;
    // The stack takes over the pointer; after a failed capture s holds no memory, and the caller
    // carries on without this step.
    if (capture(b, s)) stack[count++] = s;
}

// Uses the snapshot up: its text goes to the front of the storage with the gap behind it, and its
// memory is freed. The version still rises, so an owner comparing versions sees an undo as a
// change.
void restore(GapBuffer& b, Snapshot& s) {
    const uint32_t n = std::min(s.length, b.capacity);
    if (n > 0) std::memcpy(b.storage, s.text, n);
    b.gap_start = n;
    b.gap_end = b.capacity;
    b.cursor = std::min(s.cursor, n);
    b.anchor = std::min(s.anchor, n);
    markChange(b);
    freeSnapshot(b.allocator, s);
}

// Rebuilds the line-start table; stops (leaving it stale) when it cannot grow.
void rebuildLines(GapBuffer& b) {
    b.line_count = 0;
    const auto append = [&b](uint32_t position) {
        // The old table is freed only after the copy, so a failed growth leaves the entries found
        // so far usable.
        if (b.line_count == b.line_capacity) {
            const uint32_t grown = b.line_capacity ? b.line_capacity * 2 : first_line_capacity;
            auto* bigger = static_cast<uint32_t*>(b.allocator->allocate(grown * sizeof(uint32_t), alignof(uint32_t), false));
            if (!bigger) return false;
            if (b.line_starts) {
                std::memcpy(bigger, b.line_starts, b.line_count * sizeof(uint32_t));
                b.allocator->free(b.line_starts);
            }
            b.line_starts = bigger;
            b.line_capacity = grown;
        }
        b.line_starts[b.line_count++] = position;
        return true;
    };
    if (!append(0)) return;
    const uint32_t length = b.length();
    for (uint32_t i = 0; i < length; ++i) {
        // A line starts just after each newline: "ab\nc" gives starts 0 and 3, and a trailing
        // newline gives an empty last line starting at length().
        if (b.byteAt(i) == '\n' && !append(i + 1)) return;
    }
    b.stale = 0;
}

void refreshLines(GapBuffer& b) {
    if (b.stale) rebuildLines(b);
}

}  // namespace

void GapBuffer::pushUndo() {
    for (uint32_t i = 0; i < redo_count; ++i) freeSnapshot(allocator, redo_stack[i]);
    redo_count = 0;
    pushOnto(*this, undo_stack, undo_count);
}

// bytes must not point into this buffer's own storage, because moving the gap shifts the text
// under them.
bool GapBuffer::insert(std::string_view bytes) {
    if (bytes.empty()) return true;
    const uint32_t selection = cursor > anchor ? cursor - anchor : anchor - cursor;
    // Summed in 64 bits. The selection counts as room because it is removed first: a gap of 2 and
    // a selection of 3 accept 5 bytes.
    const uint64_t room = uint64_t(gapSize()) + selection;
    if (bytes.size() > room) {
        graph::message_log::logf("Text not inserted: {} bytes do not fit ({} free)", bytes.size(), room);
        return false;
    }
    pushUndo();
    if (selection > 0) {
        const uint32_t from = std::min(cursor, anchor);
        moveGap(*this, from);
        // With the gap at its start, the selection lies right at gap_end, so widening the gap over
        // it deletes it without moving a byte.
        gap_end += selection;
        cursor = anchor = from;
    }
    moveGap(*this, cursor);
    std::memcpy(storage + gap_start, bytes.data(), bytes.size());
    gap_start += uint32_t(bytes.size());
    cursor = anchor = cursor + uint32_t(bytes.size());
    markChange(*this);
    return true;
}

void GapBuffer::deleteTo(Motion motion) {
    uint32_t from = 0, to = 0;
    if (cursor == anchor) {
        const uint32_t target = computeTarget(cursor, motion);
        if (target == cursor) return;
        from = std::min(cursor, target);
        to = std::max(cursor, target);
    } else {
        from = std::min(cursor, anchor);
        to = std::max(cursor, anchor);
    }
    pushUndo();
    moveGap(*this, from);
    gap_end += to - from;
    cursor = anchor = from;
    markChange(*this);
}

void GapBuffer::undo() {
    if (undo_count == 0) return;
    // Goes through pushOnto, not pushUndo, which would empty the redo stack. The present text must
    // be saved before restore overwrites it.
    pushOnto(*this, redo_stack, redo_count);
    restore(*this, undo_stack[--undo_count]);
}

void GapBuffer::redo() {
    if (redo_count == 0) return;
    pushOnto(*this, undo_stack, undo_count);
    restore(*this, redo_stack[--redo_count]);
}

uint32_t GapBuffer::lineFromPos(uint32_t p) {
    refreshLines(*this);
    if (line_count == 0) return UINT32_MAX;
    const uint32_t at = std::min(p, length());
    const uint32_t* last = std::upper_bound(line_starts, line_starts + line_count, at);
    return uint32_t(last - line_starts) - 1;
}

uint32_t GapBuffer::lineEnd(uint32_t line) {
    refreshLines(*this);
    // Adding in 64 bits keeps a line of all ones from wrapping to 0; it falls through to the text
    // length.
    if (uint64_t(line) + 1 < line_count) return line_starts[line + 1] - 1;
    return length();
}

uint32_t GapBuffer::moveVertical(uint32_t p, int32_t n) {
    const uint32_t line = lineFromPos(p);
    const uint32_t len = length();
    const auto start = [&](int64_t k) -> int64_t { return k >= 0 && k < int64_t(line_count) ? line_starts[k] : len; };
    const int64_t column = int64_t(p) - start(line == UINT32_MAX ? -1 : int64_t(line));
    // The target line in 32 bits, as the line index is.
    const int32_t target = int32_t(uint32_t(line) + uint32_t(n));
    if (target < 0) return 0;
    if (uint32_t(target) >= line_count) return len;
    const int64_t begin = start(target);
    const int64_t end = lineEnd(uint32_t(target));
    // A shorter line caps the column: in "abcd\nxy\n", down from 3 has column 3, but the target
    // runs 5..7, giving 7. The wish for column 3 is not remembered for the next move.
    return uint32_t(std::clamp<int64_t>(begin + std::min(column, end - begin), 0, len));
}

uint32_t GapBuffer::computeTarget(uint32_t p, Motion motion) {
    const uint32_t len = length();
    switch (motion) {
    case Motion::left: return p == 0 ? 0 : p - 1;
    case Motion::right: return std::min(p + 1, len);
    case Motion::up: return moveVertical(p, -1);
    case Motion::down: return moveVertical(p, 1);
    case Motion::line_start: {
        const uint32_t line = lineFromPos(p);
        return line < line_count ? line_starts[line] : len;
    }
    case Motion::line_end: return lineEnd(lineFromPos(p));
    case Motion::word_left: {
        // Spaces before the position go first, then the word: in "ab  cd", position 4 leads to 0.
        uint32_t i = std::min(p, len);
        while (i > 0 && isSpace(byteAt(i - 1))) --i;
        while (i > 0 && !isSpace(byteAt(i - 1))) --i;
        return i;
    }
    case Motion::word_right: {
        // The rest of the word goes first, then the spaces, so the result is the start of the next
        // word: in "ab  cd", 0 leads to 4.
        uint32_t i = std::min(p, len);
        while (i < len && !isSpace(byteAt(i))) ++i;
        while (i < len && isSpace(byteAt(i))) ++i;
        return i;
    }
    case Motion::text_start: return 0;
    default: return len;
    }
}

}  // namespace gui::gap_buffer

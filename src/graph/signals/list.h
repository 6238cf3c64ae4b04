#pragma once
// A list signal: up to 16 buffers of one element kind, possibly changing within a block.
//
// A list holds references (buffer indices in the element kind's pool), never samples.
// Its rows split the block into stretches: row r applies from its start frame up to
// the frame before the next row's start, the last row to the end of the block. Writers
// keep row 0 at frame 0 and the start frames rising; readers find the right row for
// every frame whatever a record holds.
#include <cstdint>

namespace graph {

struct ListBuffer {
    static constexpr uint8_t max_elements = 16;
    static constexpr uint8_t max_rows = 16;

    // A stretch of the block in which the list has one fixed set of elements.
    struct Row {
        uint16_t elements[max_elements];  // buffer indices in the element kind's pool
        // First frame of the block where the row applies. Wide enough for every block
        // length (up to 1,024 frames), not only the first 256.
        uint16_t start_frame;
    };

    Row rows[max_rows];
    uint8_t rows_in_use;     // 1 to 16 (0 only in a record never written: one all-zero row)
    uint8_t element_count;   // 0 to 16

    // Rows a reader may look at: rows_in_use bounded to 1..16.
    uint8_t usableRows() const { return rows_in_use == 0 ? 1 : (rows_in_use > max_rows ? max_rows : rows_in_use); }
    // Elements a reader may look at: element_count bounded to 16.
    uint8_t elementCount() const { return element_count > max_elements ? max_elements : element_count; }

    // The index of the row in force at `frame`: scanning rows 1 onward, the row before
    // the first one that starts after `frame`; the last row in use when none does.
    uint8_t rowIndexAt(uint32_t frame) const {
        const uint8_t used = usableRows();
        for (uint8_t r = 1; r < used; ++r) {
            if (rows[r].start_frame > frame) return uint8_t(r - 1);
        }
        return uint8_t(used - 1);
    }

    // The row in force at `frame` (all zero references for a record never written).
    const Row& rowAt(uint32_t frame) const {
        if (rows_in_use == 0) return zero_row;
        return rows[rowIndexAt(frame)];
    }

    // The buffer element `k` refers to at `frame`.
    uint16_t elementAt(uint8_t k, uint32_t frame) const {
        return k < max_elements ? rowAt(frame).elements[k] : uint16_t(0);
    }

    // The last row in use (the row a list of one row holds for the whole block).
    const Row& lastRow() const { return rows_in_use == 0 ? zero_row : rows[usableRows() - 1]; }

    // Calls fn(row, first, end) for each stretch [first, end) of the frames [0, frames)
    // that one row covers, in frame order. Exact for any record: the row index found by
    // rowIndexAt never falls as the frame rises.
    template <typename Fn>
    void forEachSegment(uint32_t frames, Fn&& fn) const {
        if (rows_in_use == 0) {
            if (frames > 0) fn(zero_row, uint32_t(0), frames);
            return;
        }
        const uint8_t used = usableRows();
        uint32_t first = 0;
        while (first < frames) {
            const uint8_t r = rowIndexAt(first);
            uint32_t end = frames;
            if (r + 1 < used && rows[r + 1].start_frame < frames) end = rows[r + 1].start_frame;
            fn(rows[r], first, end);
            first = end;
        }
    }

    // Makes the buffer read as an empty list (one row, at frame 0).
    void reset() {
        for (uint16_t& e : rows[0].elements) e = 0;
        rows[0].start_frame = 0;
        rows_in_use = 1;
        element_count = 0;
    }

    // Points element `k` at `buffer` in every row in use, for a writer whose output does
    // not change within the block; a record never written first gets one cleared row.
    // The writer sets element_count itself.
    void setElement(uint8_t k, uint16_t buffer) {
        if (k >= max_elements) return;
        if (rows_in_use == 0) reset();
        const uint8_t used = usableRows();
        for (uint8_t r = 0; r < used; ++r) rows[r].elements[k] = buffer;
    }

    // Writes one row holding `refs` for the whole block. The writer sets element_count.
    void writeOneRow(const uint16_t (&refs)[max_elements]) {
        for (uint8_t k = 0; k < max_elements; ++k) rows[0].elements[k] = refs[k];
        rows[0].start_frame = 0;
        rows_in_use = 1;
    }

    static constexpr Row zero_row{};
};

}  // namespace graph

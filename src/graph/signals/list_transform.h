#pragma once
// The list-to-list transform: how a node that derives an output list from one or two
// input lists (reverse, rotate, swap, select, split, merge, zip, shuffle) writes its
// output rows, keeping element changes inside the block at their frames without
// copying a sample. Audio thread; no allocation.
//
// A mapping turns the rows in force for each input into the 16 output references:
//
//     map(uint32_t frame, const ListBuffer::Row* const* rows, uint16_t* refs)
//
// With every input holding fewer than two rows the mapping runs once on each input's
// last row and the output gets one row. Otherwise the output is built frame by frame
// and compressed: a new row starts wherever the references of a frame differ in any of
// the 16 slots from the last row written. At 16 rows the output is full: the last row
// covers the rest of the block and later changes of that block are lost.
#include <cstdint>
#include <cstring>

#include "graph/signals/list.h"

namespace graph {

// Appends output rows frame by frame, starting a row only on a change.
class ListRowWriter {
public:
    explicit ListRowWriter(ListBuffer& out) : out_(out) {}

    // The references in force from `frame` on; frames come in rising order, 0 first.
    void offer(uint32_t frame, const uint16_t* refs) {
        if (!started_) {
            std::memcpy(out_.rows[0].elements, refs, sizeof(out_.rows[0].elements));
            out_.rows[0].start_frame = 0;
            out_.rows_in_use = 1;
            started_ = true;
            return;
        }
        ListBuffer::Row& last = out_.rows[out_.rows_in_use - 1];
        if (std::memcmp(last.elements, refs, sizeof(last.elements)) == 0) return;
        if (out_.rows_in_use >= ListBuffer::max_rows) return;  // full: the change is lost
        ListBuffer::Row& row = out_.rows[out_.rows_in_use++];
        std::memcpy(row.elements, refs, sizeof(row.elements));
        row.start_frame = uint16_t(frame);
    }

private:
    ListBuffer& out_;
    bool started_ = false;
};

// Runs `map` over the inputs as the transform describes and writes `out`'s rows; the
// caller sets out.element_count. A mapping whose result depends on the frame (a shuffle
// stepping at a gate edge) passes `frame_dependent` and is asked at every frame, and
// always takes the per-frame path; any other mapping is asked once per stretch in which
// no input changes row, which gives the same rows.
template <size_t N, typename Map>
void transformLists(ListBuffer& out, const ListBuffer* const (&inputs)[N], uint32_t frames, Map&& map,
                    bool frame_dependent = false) {
    static_assert(N >= 1 && N <= 4);
    const ListBuffer::Row* rows[N];
    uint16_t refs[ListBuffer::max_elements];

    bool single_row = !frame_dependent;
    for (size_t i = 0; i < N; ++i) single_row &= inputs[i]->rows_in_use < 2;
    if (single_row) {
        for (size_t i = 0; i < N; ++i) rows[i] = &inputs[i]->lastRow();
        std::memset(refs, 0, sizeof(refs));
        map(uint32_t(0), static_cast<const ListBuffer::Row* const*>(rows), refs);
        out.writeOneRow(refs);
        return;
    }

    ListRowWriter writer(out);
    uint8_t current[N] = {};
    for (uint32_t f = 0; f < frames; ++f) {
        bool changed = f == 0 || frame_dependent;
        for (size_t i = 0; i < N; ++i) {
            const uint8_t r = inputs[i]->rows_in_use == 0 ? 0 : inputs[i]->rowIndexAt(f);
            if (f == 0 || r != current[i]) changed = true;
            current[i] = r;
            rows[i] = &inputs[i]->rowAt(f);
        }
        if (!changed) continue;
        std::memset(refs, 0, sizeof(refs));
        map(f, static_cast<const ListBuffer::Row* const*>(rows), refs);
        writer.offer(f, refs);
    }
    if (frames == 0) {
        std::memset(refs, 0, sizeof(refs));
        out.writeOneRow(refs);
    }
}

}  // namespace graph

#pragma once
// A list signal: up to 16 buffers of one element kind, possibly changing within a block.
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
    uint8_t rows_in_use;     // 1 to 16
    uint8_t element_count;   // 0 to 16

    // The row in force at `frame`: the last row in use whose start frame is not above it.
    const Row& rowAt(uint32_t frame) const {
        const uint8_t used = rows_in_use == 0 ? 1 : (rows_in_use > max_rows ? max_rows : rows_in_use);
        for (uint8_t r = 1; r < used; ++r) {
            if (rows[r].start_frame > frame) return rows[r - 1];
        }
        return rows[used - 1];
    }

    // Makes the buffer read as an empty list (one row, at frame 0).
    void reset() {
        for (uint16_t& e : rows[0].elements) e = 0;
        rows[0].start_frame = 0;
        rows_in_use = 1;
        element_count = 0;
    }
};

}  // namespace graph

// The list record's reading and writing rules and the list-to-list transform.
#include "graph/signals/list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "graph/signals/list_transform.h"

namespace graph {
namespace {

// A list whose element 0 names buffer `first_buffer + r` in row r, rows starting at the
// given frames.
ListBuffer rowsAt(std::vector<uint16_t> starts, uint16_t first_buffer = 100) {
    ListBuffer list{};
    list.rows_in_use = uint8_t(starts.size());
    list.element_count = 1;
    for (size_t r = 0; r < starts.size(); ++r) {
        list.rows[r].start_frame = starts[r];
        list.rows[r].elements[0] = uint16_t(first_buffer + r);
    }
    return list;
}

// The (start frame, element 0) of every row in use.
std::vector<std::pair<uint16_t, uint16_t>> rowsOf(const ListBuffer& list) {
    std::vector<std::pair<uint16_t, uint16_t>> rows;
    for (uint8_t r = 0; r < list.rows_in_use; ++r) rows.push_back({list.rows[r].start_frame, list.rows[r].elements[0]});
    return rows;
}

TEST(ListBuffer, RowsAreFoundAtEveryFrameOfALongBlock) {
    // Rows past frame 255 keep their true start in a 1,024-frame block.
    const ListBuffer list = rowsAt({0, 100, 300, 700});
    const struct {
        uint32_t frame;
        uint16_t buffer;
    } cases[] = {{0, 100}, {99, 100}, {100, 101}, {299, 101}, {300, 102}, {699, 102}, {700, 103}, {1023, 103}};
    for (const auto& c : cases) EXPECT_EQ(list.elementAt(0, c.frame), c.buffer) << "frame " << c.frame;

    std::vector<std::tuple<uint16_t, uint32_t, uint32_t>> segments;
    list.forEachSegment(1024, [&](const ListBuffer::Row& row, uint32_t first, uint32_t end) {
        segments.emplace_back(row.elements[0], first, end);
    });
    const std::vector<std::tuple<uint16_t, uint32_t, uint32_t>> expected = {
        {100, 0, 100}, {101, 100, 300}, {102, 300, 700}, {103, 700, 1024}};
    EXPECT_EQ(segments, expected);

    // Rows that start past the block's end never apply; a record never written reads as
    // one all-zero row.
    segments.clear();
    list.forEachSegment(256, [&](const ListBuffer::Row& row, uint32_t first, uint32_t end) {
        segments.emplace_back(row.elements[0], first, end);
    });
    EXPECT_EQ(segments, (std::vector<std::tuple<uint16_t, uint32_t, uint32_t>>{{100, 0, 100}, {101, 100, 256}}));
    ListBuffer never_written{};
    never_written.rows[0].elements[3] = 77;
    EXPECT_EQ(never_written.elementAt(3, 0), 0);
}

TEST(ListBuffer, SetElementWritesEveryRowInUse) {
    ListBuffer list = rowsAt({0, 10, 20});
    list.setElement(5, 42);
    for (uint8_t r = 0; r < 3; ++r) EXPECT_EQ(list.rows[r].elements[5], 42);
    ListBuffer fresh{};
    fresh.rows[0].elements[1] = 9;
    fresh.setElement(0, 7);  // never written: one cleared row first
    EXPECT_EQ(fresh.rows_in_use, 1);
    EXPECT_EQ(fresh.rows[0].elements[0], 7);
    EXPECT_EQ(fresh.rows[0].elements[1], 0);
}

// Maps element 0 of each input into the output slots 0 and 1.
struct PairMap {
    int calls = 0;
    void operator()(uint32_t, const ListBuffer::Row* const* rows, uint16_t* refs) {
        ++calls;
        refs[0] = rows[0]->elements[0];
        refs[1] = rows[1]->elements[0];
    }
};

TEST(ListTransform, OneRowInputsTakeTheSingleRowPathOnTheirLastRow) {
    ListBuffer a = rowsAt({0}, 10);
    ListBuffer b = rowsAt({0}, 20);
    b.rows_in_use = 0;  // never written: all-zero references
    ListBuffer out{};
    out.reset();
    PairMap map;
    const ListBuffer* const inputs[2] = {&a, &b};
    transformLists(out, inputs, 256, map);
    EXPECT_EQ(map.calls, 1);
    EXPECT_EQ(out.rows_in_use, 1);
    EXPECT_EQ(out.rows[0].elements[0], 10);
    EXPECT_EQ(out.rows[0].elements[1], 0);
}

TEST(ListTransform, ARowChangeInEitherInputStartsAnOutputRowAtItsFrame) {
    ListBuffer a = rowsAt({0, 100}, 10);
    ListBuffer b = rowsAt({0, 50, 100}, 20);
    b.rows[2].elements[0] = 21;  // the same buffer again: no new output row at frame 100 from b
    ListBuffer out{};
    out.reset();
    PairMap map;
    const ListBuffer* const inputs[2] = {&a, &b};
    transformLists(out, inputs, 256, map);
    ASSERT_EQ(out.rows_in_use, 3);
    const uint16_t expected[3][3] = {{0, 10, 20}, {50, 10, 21}, {100, 11, 21}};
    for (uint8_t r = 0; r < 3; ++r) {
        EXPECT_EQ(out.rows[r].start_frame, expected[r][0]);
        EXPECT_EQ(out.rows[r].elements[0], expected[r][1]);
        EXPECT_EQ(out.rows[r].elements[1], expected[r][2]);
    }
}

TEST(ListTransform, AChangeEveryFrameKeepsSixteenRowsAndLosesTheRest) {
    // Two inputs of 16 rows each, interleaved: the mapping changes at frames 0 to 31.
    std::vector<uint16_t> even, odd;
    for (uint16_t r = 0; r < 16; ++r) {
        even.push_back(uint16_t(2 * r));
        odd.push_back(uint16_t(r == 0 ? 0 : 2 * r - 1));
    }
    ListBuffer a = rowsAt(even, 100);
    ListBuffer b = rowsAt(odd, 200);
    ListBuffer out{};
    out.reset();
    PairMap map;
    const ListBuffer* const inputs[2] = {&a, &b};
    transformLists(out, inputs, 256, map);
    ASSERT_EQ(out.rows_in_use, 16);
    for (uint8_t r = 0; r < 16; ++r) EXPECT_EQ(out.rows[r].start_frame, r);
    // The 16th row (from frame 15) covers the rest of the block; the 17th change is lost.
    EXPECT_EQ(out.elementAt(0, 255), 107);
    EXPECT_EQ(out.elementAt(1, 255), 208);

    // The next block starts afresh.
    ListBuffer one = rowsAt({0}, 5);
    const ListBuffer* const again[2] = {&one, &one};
    transformLists(out, again, 256, map);
    EXPECT_EQ(rowsOf(out), (std::vector<std::pair<uint16_t, uint16_t>>{{0, 5}}));
}

TEST(ListTransform, AFrameDependentMappingRunsPerFrameEvenOnOneRow) {
    ListBuffer a = rowsAt({0}, 10);
    ListBuffer out{};
    out.reset();
    const ListBuffer* const inputs[1] = {&a};
    // Switches to buffer 11 at frame 600 of a 1,024-frame block.
    transformLists(
        out, inputs, 1024,
        [](uint32_t frame, const ListBuffer::Row* const* rows, uint16_t* refs) {
            refs[0] = uint16_t(rows[0]->elements[0] + (frame >= 600 ? 1 : 0));
        },
        true);
    EXPECT_EQ(rowsOf(out), (std::vector<std::pair<uint16_t, uint16_t>>{{0, 10}, {600, 11}}));
}

}  // namespace
}  // namespace graph

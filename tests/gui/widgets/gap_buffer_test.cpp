// The gap buffer: edits with their undo snapshots, the refused insert, and the line
// and word motions.
#include "gui/widgets/gap_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/allocators.h"
#include "graph/services/message_log.h"

namespace {

using gui::gap_buffer::GapBuffer;
using gui::gap_buffer::Motion;

// Edits are written as tables: a Case lists Steps, run plays them on a freshly initialised buffer,
// and the final text, cursor, anchor, version and both history counts are compared with Expected.
// Steps act through the buffer's public calls, except that a selection is made by writing anchor
// and cursor directly. Motions are checked separately with position queries on a text whose gap
// lies inside it. The last test makes allocation fail to show that an edit still succeeds when its
// undo snapshot cannot be stored.
struct Step {
    enum Op { insert, select, remove, undo, redo, repeat_insert } op;
    std::string_view text = {};
    uint32_t a = 0, b = 0;  // select: anchor, cursor; repeat_insert: count
    Motion motion = Motion::left;
};

// The version goes up by one for each edit that changes the text and also for each undo and redo,
// so insert, insert, undo, redo ends at 4. A refused insert or a delete with nothing to remove
// leaves it alone, and so does moving the cursor.
struct Expected {
    std::string text;
    uint32_t cursor, anchor, version, undo_count, redo_count;
};

struct Case {
    const char* what;
    uint32_t capacity;
    std::vector<Step> steps;
    Expected after;
};

class GapBufferTest : public ::testing::Test {
protected:
    std::unique_ptr<GapBuffer> buffer = std::make_unique<GapBuffer>();
    void TearDown() override { buffer->deinit(); }

    void run(const Case& c) {
        // Lets one test run many cases on the same buffer. The first call reaches a buffer that
        // was never initialised, so deinit has to accept that too.
        buffer->deinit();
        // A failed assertion returns from run only; a loop calling it goes on with the next case.
        ASSERT_TRUE(buffer->init(allocators::general_memory_source, c.capacity));
        for (const Step& s : c.steps) {
            switch (s.op) {
            // The result is ignored here, so a refused insert shows up through the unchanged
            // state.
            case Step::insert: buffer->insert(s.text); break;
            case Step::select:
                buffer->anchor = s.a;
                buffer->cursor = s.b;
                break;
            case Step::remove: buffer->deleteTo(s.motion); break;
            case Step::undo: buffer->undo(); break;
            case Step::redo: buffer->redo(); break;
            case Step::repeat_insert:
                for (uint32_t i = 0; i < s.a; ++i) buffer->insert(s.text);
                break;
            }
        }
        const Expected& e = c.after;
        EXPECT_EQ(buffer->text(), e.text) << c.what;
        EXPECT_EQ(buffer->cursor, e.cursor) << c.what;
        EXPECT_EQ(buffer->anchor, e.anchor) << c.what;
        EXPECT_EQ(buffer->version, e.version) << c.what;
        EXPECT_EQ(buffer->undo_count, e.undo_count) << c.what;
        EXPECT_EQ(buffer->redo_count, e.redo_count) << c.what;
    }
};

TEST_F(GapBufferTest, EditsAndTheirSnapshots) {
    // In the capacity 6 cases "abcd" leaves 2 bytes free, and replacing a 2-byte selection frees 2
    // more. Four bytes therefore just fit, giving "avwxyd", while five are refused with anchor and
    // cursor untouched. The selection may run either way: anchor 4 and cursor 1 delete "bcd" and
    // leave the cursor at 1.
    const Case cases[] = {
        {"three bytes into an empty buffer", 6, {{Step::insert, "abc"}}, {"abc", 3, 3, 1, 1, 0}},
        {"four bytes into three free are refused and recorded nowhere",
         6,
         {{Step::insert, "abc"}, {Step::insert, "defg"}},
         {"abc", 3, 3, 1, 1, 0}},
        {"the refused insert leaves the earlier undo step",
         6,
         {{Step::insert, "abc"}, {Step::insert, "defg"}, {Step::undo}},
         {"", 0, 0, 2, 0, 1}},
        {"a replacement that does not fit keeps the selection",
         6,
         {{Step::insert, "abcd"}, {Step::select, {}, 1, 3}, {Step::insert, "vwxyz"}},
         {"abcd", 3, 1, 1, 1, 0}},
        {"a replacement may use the selection's room",
         6,
         {{Step::insert, "abcd"}, {Step::select, {}, 3, 1}, {Step::insert, "vwxy"}},
         {"avwxyd", 5, 5, 2, 2, 0}},
        {"257 edits keep 256 undo steps", 300, {{Step::repeat_insert, "x", 257}}, {std::string(257, 'x'), 257, 257, 257, 256, 0}},
        {"undo then redo returns with the cursor",
         8,
         {{Step::insert, "ab"}, {Step::insert, "c"}, {Step::undo}, {Step::redo}},
         {"abc", 3, 3, 4, 2, 0}},
        {"a new edit after an undo empties redo",
         8,
         {{Step::insert, "ab"}, {Step::insert, "c"}, {Step::undo}, {Step::insert, "z"}},
         {"abz", 3, 3, 4, 2, 0}},
        {"deleting left at 0 does nothing and records nothing",
         8,
         {{Step::insert, "ab"}, {Step::select, {}, 0, 0}, {Step::remove, {}, 0, 0, Motion::left}},
         {"ab", 0, 0, 1, 1, 0}},
        {"deleting a word to the left",
         16,
         {{Step::insert, "one  two"}, {Step::remove, {}, 0, 0, Motion::word_left}},
         {"one  ", 5, 5, 2, 2, 0}},
        {"deleting a selection ignores the motion",
         16,
         {{Step::insert, "abcdef"}, {Step::select, {}, 4, 1}, {Step::remove, {}, 0, 0, Motion::text_end}},
         {"aef", 1, 1, 2, 2, 0}},
    };
    for (const Case& c : cases) run(c);
}

TEST_F(GapBufferTest, The256UndoStepsOf257EditsEndAtTheFirstEdit) {
    run({"257 edits", 300, {{Step::repeat_insert, "x", 257}}, {std::string(257, 'x'), 257, 257, 257, 256, 0}});
    // The 257th edit pushes out the oldest snapshot, the empty text. The 256 that remain lead back
    // to the state after the first insert, and the extra undo finds nothing.
    for (int i = 0; i < 257; ++i) buffer->undo();
    EXPECT_EQ(buffer->text(), "x") << "the 257th undo does nothing";
    EXPECT_EQ(buffer->redo_count, 256u);
}

TEST_F(GapBufferTest, ARefusedInsertTellsTheUser) {
    // Clears messages from earlier tests, which could otherwise satisfy the check below.
    graph::message_log::resetForTesting();
    run({"full", 4, {{Step::insert, "abcd"}, {Step::insert, "e"}}, {"abcd", 4, 4, 1, 1, 0}});
    EXPECT_NE(graph::message_log::statusMessage().view().find("do not fit"), std::string_view::npos);
}

TEST_F(GapBufferTest, LineAndWordMotions) {
    struct Query {
        const char* text;
        enum { line_from, line_end, vertical, target } kind;
        // A text position, except for line_end, where it is a line index.
        uint32_t p;
        int32_t n;  // line count, or the motion code
        uint32_t expected;
    };
    const char* lines = "ab\ncdef\ng";
    const Query queries[] = {
        {lines, Query::line_from, 4, 0, 1},
        {lines, Query::line_end, 1, 0, 7},
        {lines, Query::vertical, 6, -1, 2},  // column 3 clamped to the end of the first line
        {lines, Query::vertical, 1, 1, 4},
        {lines, Query::vertical, 0, -1, 0},
        {lines, Query::vertical, 8, 1, 9},   // past the last line: the text length
        {lines, Query::target, 5, int32_t(Motion::line_start), 3},
        {lines, Query::target, 5, int32_t(Motion::line_end), 7},
        {lines, Query::target, 5, 15, 9},    // codes above 9 act as text end
        {"one  two", Query::target, 8, int32_t(Motion::word_left), 5},
        {"one  two", Query::target, 0, int32_t(Motion::word_right), 5},
        {"one  two", Query::target, 5, int32_t(Motion::word_left), 0},
        {"one  two", Query::target, 1, int32_t(Motion::word_left), 0},
        {"one  two", Query::target, 8, int32_t(Motion::right), 8},
    };
    for (const Query& q : queries) {
        buffer->deinit();
        ASSERT_TRUE(buffer->init(allocators::general_memory_source, 32));
        // Typed from position 2 on, then the first two bytes: the gap ends up after
        // them, so positions cross it.
        const std::string_view text(q.text);
        // The split needs texts of at least two bytes, as substr throws when it starts past the
        // end.
        buffer->insert(text.substr(2));
        // Both move together. With the anchor left behind, the text just typed would be selected
        // and the next insert would replace it.
        buffer->cursor = buffer->anchor = 0;
        buffer->insert(text.substr(0, 2));
        uint32_t got = 0;
        switch (q.kind) {
        case Query::line_from: got = buffer->lineFromPos(q.p); break;
        case Query::line_end: got = buffer->lineEnd(q.p); break;
        case Query::vertical: got = buffer->moveVertical(q.p, q.n); break;
        case Query::target: got = buffer->computeTarget(q.p, Motion(q.n)); break;
        }
        EXPECT_EQ(got, q.expected) << q.text << " query " << int(q.kind) << " at " << q.p;
    }
}

TEST_F(GapBufferTest, FailedAllocationsLoseOnlyTheUndoStep) {
    allocators::ArenaMemorySource arena;
    ASSERT_TRUE(buffer->init(arena, 16));
    // Set after init, so that the buffer's own memory is obtained and later requests fail.
    arena.failAfter(0);
    EXPECT_TRUE(buffer->insert("abc"));
    EXPECT_EQ(buffer->undo_count, 1u) << "the snapshot of the empty text needs no memory";
    // The snapshot of "abc" does need memory, so it is dropped while the edit itself goes through.
    EXPECT_TRUE(buffer->insert("\nd"));
    EXPECT_EQ(buffer->undo_count, 1u) << "this step is lost";
    EXPECT_EQ(buffer->text(), "abc\nd");
    EXPECT_EQ(buffer->lineFromPos(5), 1u) << "the first table still serves";
    // The arena is local and is gone by the time TearDown runs, so the buffer must let go of it
    // here. TearDown then calls deinit a second time.
    buffer->deinit();
}

}  // namespace

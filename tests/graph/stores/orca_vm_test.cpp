// One ORCA frame: the scan, the values and case rule, the bang rule, the operators and
// the cell flags, each case a grid of text run for a few frames.
#include "graph/stores/orca_vm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/orca_grid.h"

namespace graph::orca_vm {
namespace {

using test_support::OrcaGrid;

// Each case gets a fresh grid, and the length of expected sets how many frames run, so one
// character checks a single frame. A one-row text still has rows below it for results, because the
// smallest grid is 4 x 4: the S given alone in row 0 is at row 3 after frame 2 and turns into a
// bang there in frame 3.
TEST(OrcaVm, CellBelowOperatorsFrameByFrame) {
    struct Case {
        const char* name;
        std::initializer_list<std::string_view> rows;
        uint64_t x, y;         // the cell watched
        std::string expected;  // its character after frames 0, 1, 2 ...
    };
    // Cells are base-36 digits: 1 A z is 1 + 35 = 36 and wraps to 0, while 3 M 4 is 12, written c.
    // The right operand's case decides a letter result's case: 5 + 11 = 16 is G beside B and g
    // beside b. The two V cases depend on scan order, top row first: a read in row 0 runs before a
    // write in row 2 and finds nothing.
    const Case cases[] = {
        {"A wraps at 36", {"1Az"}, 1, 1, "0"},
        {"A upper case beside B", {"5AB"}, 1, 1, "G"},
        {"A lower case beside b", {"5Ab"}, 1, 1, "g"},
        {"B", {"3B5"}, 1, 1, "2"},
        {"B the other way", {"2Bz"}, 1, 1, "x"},
        {"C counts the frame", {".C8"}, 1, 1, "0123456701"},
        {"D bangs on the modulus", {"1D4"}, 1, 1, "*...*...*"},
        {"F between empties", {".F."}, 1, 1, "***"},
        {"F case-sensitive", {"aFA"}, 1, 1, "."},
        {"I steps the cell below", {"1I3"}, 1, 1, "120"},
        {"I with an empty step", {".I3"}, 1, 1, "120"},
        {"L with an upper-case right", {"cLZ"}, 1, 1, "C"},
        {"L with an empty operand", {"5L."}, 1, 1, "."},
        {"M wraps at 36", {"4M9"}, 1, 1, "0"},
        {"M", {"3M4"}, 1, 1, "c"},
        {"R equal operands", {"3R3"}, 1, 1, "3"},
        {"R equal letters, no case rule", {"aRA"}, 1, 1, "a"},
        {"R locked by the A before it", {"ARA"}, 1, 1, "."},
        {"R between empties", {".R."}, 1, 1, "hz5v5"},
        {"U is a Euclidean rhythm", {"3U8"}, 1, 1, "*..*..*."},
        {"Z moves towards its target", {"2Z8"}, 1, 1, "24688"},
        {"a bang from D is seen that frame", {".D1", "...", "1a2"}, 1, 3, "3"},
        {"a bang below wakes a lower-case a", {"1a2", ".*."}, 1, 1, "3"},
        {"stacked J", {"5", "J", "J", "J", "."}, 0, 4, "5"},
        {"V written before it is read", {"aV7", "...", ".Va"}, 1, 3, "7"},
        {"V read before it is written", {".Va", "...", "aV7"}, 1, 1, "."},
        {"comment locks A", {"#A1.2#B"}, 1, 1, "."},
        {"B after the comment runs", {"#A1.2#B"}, 6, 1, "0"},
        {"K reads variables", {"aV5.", "2Ka."}, 2, 2, "5"},
        {"O reads with an offset", {"10O.Z"}, 2, 1, "Z"},
        {"T reads the keyed cell", {"12TAB"}, 2, 1, "B"},
        {"N moves up, then bangs", {"....", ".N.."}, 1, 0, "N*."},
        {"S moves down to the edge", {"S"}, 0, 3, "..S*."},
    };
    // cellAfterEach steps the grid itself, one frame per character asked for, so no separate step
    // call is needed and the frame counter has moved on by that many frames afterwards.
    for (const Case& c : cases) {
        OrcaGrid grid(c.rows);
        EXPECT_EQ(grid.cellAfterEach(c.x, c.y, c.expected.size()), c.expected) << c.name;
    }
}

// Whole rows are compared here, so a mover's old cell is checked along with its new one. In the
// first case the scan reaches column 1 after E has moved there, yet E must not run a second time
// in that frame.
TEST(OrcaVm, RowsFrameByFrame) {
    struct Case {
        const char* name;
        std::initializer_list<std::string_view> rows;
        uint64_t y;                         // the row watched
        std::vector<std::string> expected;  // after frames 0, 1, 2 ...
    };
    // The digits left of an operator are offsets and a length. For 102GAB, x is 1, y is 0 and the
    // length is 2: G sits in column 3, so A and B land from column 3 + 1 = 4 in the row below. For
    // 102Q.AB the two cells read start at column 3 + 1 + 1 = 5, and the copy ends in Q's own
    // column, filling columns 2 and 3. The banged e moves only once, since its new cell no longer
    // touches the bang.
    const Case cases[] = {
        {"E walks east, then bangs", {"E..."}, 0, {".E..", "..E.", "...E", "...*", "...."}},
        {"W in column 0 bangs", {"W..."}, 0, {"*..."}},
        {"W walks west", {"..W."}, 0, {".W..", "W...", "*...", "...."}},
        {"a banged e moves", {"e...", "*..."}, 0, {".e..", ".e.."}},
        {"G writes its operands", {"102GAB"}, 1, {"....AB"}},
        {"X writes its operand", {"10XA"}, 1, {"...A"}},
        {"P pushes into its row", {"12P7"}, 1, {"...7"}},
        {"Q ends under itself", {"102Q.AB"}, 1, {"..AB..."}},
        {"Y copies to the right", {"5Y.."}, 0, {"5Y5."}},
        {"Y past a stacked Y", {"5YY."}, 0, {"5YY5"}},
    };
    for (const Case& c : cases) {
        OrcaGrid grid(c.rows);
        for (size_t frame = 0; frame < c.expected.size(); ++frame) {
            grid.step();
            EXPECT_EQ(grid.rows()[c.y], c.expected[frame]) << c.name << ", frame " << frame;
        }
    }
}

TEST(OrcaVm, CellFlags) {
    {
        OrcaGrid grid({"5AB"});
        grid.step();
        // Left inputs and right inputs carry different marks, and the operator's own cell carries
        // none. Only the output operators mark themselves, when they light.
        EXPECT_EQ(grid.flag(0, 0), mark_param);
        EXPECT_EQ(grid.flag(1, 0), 0);
        EXPECT_EQ(grid.flag(2, 0), mark_operand);
        EXPECT_EQ(grid.flag(1, 1), mark_result);
    }
    for (const char* row : {"1I3", "1Z3"}) {
        OrcaGrid grid({row});
        grid.step();
        EXPECT_EQ(grid.flag(1, 1), mark_read_result) << row;
    }
    {
        OrcaGrid grid({".H.", ".A."});
        grid.step();
        EXPECT_EQ(grid.flag(1, 1), mark_param);
        EXPECT_EQ(grid.cell(1, 2), '.');  // the halted A did not run
    }
    {
        OrcaGrid grid({"E..."});
        grid.step();
        EXPECT_EQ(grid.flag(1, 0), flag_written);
        EXPECT_EQ(grid.flag(0, 0), 0);
    }
    {
        // The first J carries the 5 past the whole stack to row 4 in one frame. The J cells it
        // passes are flagged as written.
        OrcaGrid grid({"5", "J", "J", "J", "."});
        grid.step();
        EXPECT_EQ(grid.flag(0, 0), mark_operand);
        EXPECT_EQ(grid.flag(0, 2), flag_written);
        EXPECT_EQ(grid.flag(0, 3), flag_written);
        EXPECT_EQ(grid.flag(0, 4), mark_result);
    }
    {
        OrcaGrid grid({"#A1.2#B"});
        grid.step();
        // The range takes in the closing # at column 5: being locked, it does not open a second
        // comment, which leaves the B in column 6 free to run.
        for (uint64_t x = 1; x <= 5; ++x) EXPECT_NE(grid.flag(x, 0) & flag_locked, 0) << x;
        EXPECT_EQ(grid.flag(6, 0), 0);
    }
    {
        OrcaGrid grid({"102GAB"});
        grid.step();
        EXPECT_EQ(grid.flag(4, 1), flag_output | flag_written);
    }
    {
        // The flags of a frame replace the last frame's.
        OrcaGrid grid({"5A3"});
        grid.step();
        // With the A gone, only plain values remain: 5, 3 and the 8 below. None of them is an
        // operator, so any flag seen after the next step would be left over from the frame before.
        grid.patch().cells[1] = '.';
        grid.step();
        EXPECT_TRUE(grid.noFlags());
    }
}

// An unbanged lower-case letter must not even lock its operands. This differs from the output
// operators such as ":", which lock theirs with or without a bang.
TEST(OrcaVm, AnUnbangedLowerCaseLetterLeavesNoTrace) {
    for (const char* row : {"1a2", "1e..", "5j..", "12g34", "1d1"}) {
        OrcaGrid grid({row});
        const std::vector<std::string> before = grid.rows();
        grid.step();
        EXPECT_EQ(grid.rows(), before) << row;
        EXPECT_TRUE(grid.noFlags()) << row;
    }
}

TEST(OrcaVm, RandomValuesReplayAfterAReset) {
    OrcaGrid grid({".R."});
    const std::string first = grid.cellAfterEach(1, 1, 5);
    EXPECT_EQ(first, "hz5v5");
    EXPECT_EQ(grid.patch().frame, 5u);
    // Only the counter is rewound; the cell below R still holds the last 5. The same five
    // characters therefore show that R draws on the frame and not on its earlier result or any
    // hidden generator state.
    grid.patch().frame = 0;
    EXPECT_EQ(grid.cellAfterEach(1, 1, 5), first);
}

TEST(OrcaVm, TheFrameHashWrapsInSixtyFourBits) {
    // The steps by hand for cell (1, 2) of a 40-wide grid at frame 2^50.
    const uint64_t frame = uint64_t(1) << 50;
    uint64_t h = (1 + 40 * 2 + 1) ^ (frame << 16);  // the frame's high bits shift out
    EXPECT_EQ(h, 82u);
    h = h ^ (h >> 16) ^ 61;
    h *= 9;
    h ^= h >> 4;
    // From 82 the steps give 111, 999 and 985, and 985 x 668265261 = 658241282085 no longer fits
    // in 32 bits. The arithmetic has to stay in uint64_t, or the shift by 15 would bring down
    // different bits.
    h *= 668265261;
    h ^= h >> 15;
    EXPECT_EQ(frameHash(1, 2, 40, frame), h);
    // The frame is shifted left by 16, so frames a multiple of 2^48 apart hash alike; 2^50 is such
    // a multiple and matches frame 0. Frame 1 adds 65536 to the seed and gives another hash.
    EXPECT_EQ(frameHash(1, 2, 40, frame), frameHash(1, 2, 40, 0));
    EXPECT_NE(frameHash(1, 2, 40, 1), frameHash(1, 2, 40, 0));
}

// The left operand divides the frame and the right one is the modulus. Here the expected text is
// 230; a counter cut to 32 bits would give 120, so the case tells the two widths apart.
TEST(OrcaVm, ClockOperatorsUseTheFullFrameCounter) {
    OrcaGrid c({"5C7"});
    c.patch().frame = UINT64_MAX - 1;
    // floor((2^64 - 2) / 5) mod 7, and then the counter wraps to 0.
    const std::string expected = {char('0' + (UINT64_MAX - 1) / 5 % 7), char('0' + UINT64_MAX / 5 % 7), '0'};
    EXPECT_EQ(c.cellAfterEach(1, 1, 3), expected);
    OrcaGrid d({"1D8"});
    d.patch().frame = UINT64_MAX;  // 2^64 - 1 is not a multiple of 8; the next frame, 0, is
    EXPECT_EQ(d.cellAfterEach(1, 1, 2), ".*");
}

TEST(OrcaVm, ACommentLocksAtMost254Cells) {
    // No second # closes this comment, so only the limit can end it: the # is in column 0, and 254
    // locked cells reach column 254. The width is asserted first because column 255 must be the
    // last one for the edge check to hold.
    OrcaGrid grid({"#" + std::string(255, 'A')});
    ASSERT_EQ(grid.patch().width, 256u);
    grid.step();
    EXPECT_EQ(grid.cell(254, 1), '.');  // locked: did not run
    EXPECT_EQ(grid.cell(255, 1), 'a');  // A + '.' = 10, lower case beside the edge
}

TEST(OrcaVm, OperatorsNearTheEdgesStayInsideTheGrid) {
    // Every operator in every corner of a small grid, with large offsets: nothing is
    // written outside (the guard rows and columns of the record stay zero).
    const std::string ops = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz*#:%!?;=";
    for (const char op : ops) {
        OrcaGrid grid({"zzzz", "zzzz", "zzzz", "zzzz"});
        auto& patch = grid.patch();
        // Indices 0, 3, 12 and 15 are the corners at a stride of 4. The z cells around them are
        // worth 35 each, the largest offset or length an operand can give.
        for (const uint64_t at : {0, 3, 12, 15}) patch.cells[at] = op;
        patch.cells[5] = '*';
        for (int frame = 0; frame < 3; ++frame) grid.step();
        // The grid's own cells are indices 0 to 15, so a write below the last row, or past its
        // end, shows up from 16 on.
        for (size_t i = 16; i < graph::orca_store::grid_capacity; ++i) {
            ASSERT_EQ(patch.flags[i], 0) << op << " at " << i;
            ASSERT_EQ(patch.cells[i], '.') << op << " at " << i;
        }
    }
}

// The frames come straight from runFrame and not through processBlock, so an edit can land in the
// middle of one. Cell contents depend on how the threads interleave, so only the final size is
// checked.
TEST(OrcaVm, EditsWhileFramesRunNeverLeaveTheRecord) {
    OrcaGrid grid({"D1.E", "..J.", "#.R."});
    auto& patch = grid.patch();
    std::atomic<bool> stop = false;
    std::thread audio([&] {
        OrcaFrameOutput output;
        while (!stop.load(std::memory_order_relaxed)) runFrame(patch, patch.loadSize(), output);
    });
    std::string wide(256, 'E');
    wide[0] = 'W';
    const std::string texts[] = {wide + "\n" + wide, "S\nN\nS", std::string(64 * 5, '\n') + "ZZZ", "AB\r\r\nC"};
    for (int i = 0; i < 400; ++i) {
        const std::string& text = texts[i % 4];
        // The sizes run from 256 x 64 down to a width of 57 and a height of 7. Since 3 and 4 share
        // no factor, the remaining turns still load each of the four texts.
        if (i % 3 == 0) patch.layOut(256 - i % 200, 64 - i % 60);
        else patch.loadText(text);
    }
    stop = true;
    audio.join();
    const auto size = patch.loadSize();
    EXPECT_LE(size.width, 256u);
    EXPECT_LE(size.height, 64u);
}

TEST(OrcaVm, NoteLetters) {
    const std::string_view letters = "CDEFGABHIJKLMNOPQRSTUVWXYZ";
    const uint8_t semitones[] = {0, 2, 4, 5, 7, 9, 11, 9, 11, 12, 14, 16, 17, 19, 21, 23, 24, 26, 28, 29, 31, 33, 35, 36, 38, 40};
    for (size_t i = 0; i < letters.size(); ++i) {
        EXPECT_EQ(noteSemitones(letters[i]), semitones[i]) << letters[i];
        EXPECT_EQ(noteSemitones(char(letters[i] + 32)), semitones[i] + 1) << char(letters[i] + 32);
    }
}

// The requests of one frame from a grid whose second row is a bang under column 0.
std::vector<OrcaNoteRequest> noteRequests(std::string_view row, bool bang = true) {
    OrcaGrid grid({row, bang ? "*" : "."});
    grid.step();
    const OrcaFrameOutput& out = grid.output();
    // The requests are copied into the vector because the grid, and the output inside it, ends
    // with this function.
    return {out.note_requests, out.note_requests + out.note_request_count};
}

TEST(OrcaVm, NoteOperatorsAskForNotes) {
    struct Case {
        const char* row;
        bool asks;
        OrcaNoteRequest request;  // channel, octave, note, velocity, length, mono
    };
    // After the operator come channel, octave, note, velocity and length. Velocity is value x 127
    // / 16 rounded down, so 8 gives 63 and F gives 119; from G on it is 127, as it is for an empty
    // cell. Channel z is held to 15 and octave z to 9. Velocity 0 asks for no note, and "%" sets
    // mono.
    const Case cases[] = {
        {":05c82", true, {0, 5, 1, 63, 2, 0}},
        {":09Z.3", true, {0, 9, 40, 127, 3, 0}},
        {"%z9C1.", true, {15, 9, 0, 7, 0, 1}},
        {":1zCa.", true, {1, 9, 0, 79, 0, 0}},
        {":05C9.", true, {0, 5, 0, 71, 0, 0}},
        {":05CF.", true, {0, 5, 0, 119, 0, 0}},
        {":05CG.", true, {0, 5, 0, 127, 0, 0}},
        {":05Cgz", true, {0, 5, 0, 127, 35, 0}},
        {":05C0.", false, {}},  // velocity 0: no note
        {":05C#.", false, {}},
        {":0.C8.", false, {}},  // no octave
        {":051..", false, {}},  // the note is not a letter
    };
    for (const Case& c : cases) {
        const auto requests = noteRequests(c.row);
        // The count must be asserted before the first request is read, since an empty vector has
        // no element 0.
        ASSERT_EQ(requests.size(), c.asks ? 1u : 0u) << c.row;
        if (!c.asks) continue;
        const OrcaNoteRequest& r = requests[0];
        EXPECT_EQ(std::vector<int>({r.channel, r.octave, r.note, r.velocity, r.length, r.mono}),
                  std::vector<int>({c.request.channel, c.request.octave, c.request.note, c.request.velocity,
                                    c.request.length, c.request.mono}))
            << c.row;
    }
    EXPECT_TRUE(noteRequests(":05c82", false).empty());
}

TEST(OrcaVm, OutputOperatorsLockTheirOperandsAndLightOnlyWhenBanged) {
    struct Case {
        const char* row;
        bool bang;
        std::vector<uint8_t> flags;  // of cells 0, 1, 2 ... of the row
    };
    const uint8_t o = mark_operand, p = mark_param, l = flag_locked, r = mark_result;
    // A lit operator carries the result mark on its own cell, which needs both a bang and valid
    // operands; the locks need neither. The ";" message ends at the first empty cell. The "="
    // reads a path and a count, then locks that many cells: 3 covers columns 3 to 5, while 0 or an
    // empty count covers none.
    const Case cases[] = {
        {":05c82", true, {r, o, o, o, o, o}},
        {":05c82", false, {0, o, o, o, o, o}},
        {":05C#2", true, {0, o, o, o, o, o}},  // no note, not lit
        {"!01z", true, {r, o, o, o}},
        {"!G1z", true, {0, o, o, o}},  // channel above 15
        {"!.1z", true, {0, o, o, o}},
        {"?0ab", true, {r, o, o, o}},
        {"?#ab", true, {r, o, o, o}},
        {"?Gab", true, {0, o, o, o}},
        {"?.ab", true, {0, o, o, o}},
        {";ab.c", true, {r, l, l, 0, 0}},
        {";ab.c", false, {0, l, l, 0, 0}},
        {"=a3xyzw", true, {r, p, p, o, o, o, 0}},
        {"=.3xyzw", true, {0, p, p, o, o, o, 0}},  // no path: never lit
        {"=a0xyzw", true, {r, p, p, 0, 0, 0, 0}},
        {"=a.xyzw", false, {0, p, p, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        OrcaGrid grid({c.row, c.bang ? "*" : "."});
        grid.step();
        for (size_t x = 0; x < c.flags.size(); ++x) EXPECT_EQ(grid.flag(x, 0), c.flags[x]) << c.row << " cell " << x;
    }
    {
        // A ";" message stops after 16 cells.
        OrcaGrid grid({";" + std::string(20, 'a')});
        grid.step();
        EXPECT_EQ(grid.flag(16, 0), flag_locked);
        EXPECT_EQ(grid.flag(17, 0), 0);
    }
    {
        // A ":" that is not banged still locks its operands: the C in its note cell is no clock.
        OrcaGrid grid({":05C.."});
        grid.step();
        EXPECT_EQ(grid.cell(3, 1), '.');
    }
}

TEST(OrcaVm, ControlOperatorScalesItsValue) {
    // The value is scaled by 127 / 35 and rounded down: h is 17 and gives 61, y is 34 and gives
    // 123 in either case. An empty value cell still sends a request, with value 0.
    const std::pair<char, int> cases[] = {{'z', 127}, {'.', 0}, {'1', 3}, {'h', 61}, {'y', 123}, {'Y', 123}};
    for (const auto& [cell, expected] : cases) {
        OrcaGrid grid({std::string("!3c") + cell, "*"});
        grid.step();
        ASSERT_EQ(grid.output().control_request_count, 1u) << cell;
        const OrcaControlRequest& r = grid.output().control_requests[0];
        EXPECT_EQ(r.channel, 3);
        EXPECT_EQ(r.control, 12);
        EXPECT_EQ(r.value, expected) << cell;
    }
    // A channel of 16, an empty channel and an empty control number each suppress the request. The
    // last three operators ask for neither notes nor controls even when banged, so both counts are
    // summed.
    for (const char* row : {"!G1z", "!.1z", "!1.z", "?0ab", ";abc", "=a1b"}) {
        OrcaGrid grid({row, "*"});
        grid.step();
        EXPECT_EQ(grid.output().control_request_count + grid.output().note_request_count, 0u) << row;
    }
}

TEST(OrcaVm, AFrameAsksForAtMost64NotesAnd64Controls) {
    // Three rows of 23 ":" and 23 "!", each with a bang below it: 69 of each.
    std::string ops, bangs, text;
    // One repeat is 11 columns, with the bangs at 0 and 6 under the ":" and the "!". 23 repeats
    // take 253 columns, which still fit the 256 a grid can have; a 24th would be cut.
    for (int i = 0; i < 23; ++i) {
        ops += ":05C8.!01z.";
        bangs += "*.....*....";
    }
    for (int row = 0; row < 3; ++row) text += ops + "\n" + bangs + "\n";
    OrcaGrid grid({text});
    grid.step();
    EXPECT_EQ(grid.output().note_request_count, 64u);
    EXPECT_EQ(grid.output().control_request_count, 64u);
}

TEST(OrcaVm, TheOperatorTable) {
    // The 34 entries are the 26 letters, each stored once for both cases, and the eight signs * #
    // : % ! ? ; and =. Digits and the empty cell are values, so looking them up gives null.
    ASSERT_EQ(operator_table.size(), 34u);
    const OperatorInfo* add = findOperator('a');
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add, findOperator('A'));
    EXPECT_EQ(add->name, "add");
    EXPECT_EQ(add->operands, "a b");
    EXPECT_EQ(findOperator('#')->help, "Halts line (until the next #)");
    EXPECT_EQ(findOperator('=')->operands, "path");
    EXPECT_EQ(findOperator('E')->operands, "");
    for (const char c : std::string_view("0123456789.@ \n")) EXPECT_EQ(findOperator(c), nullptr) << c;
}

}  // namespace
}  // namespace graph::orca_vm

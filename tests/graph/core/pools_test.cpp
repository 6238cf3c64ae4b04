/*
 * Drives SignalDataPool through whole cycles of taking, using and returning buffers, and checks
 * the NoteBuffer and ListBuffer types on their own. The fixture gives the pool an arena, whose
 * live blocks are counted at the end, and a recording source for long buffers, so a test can see
 * which were freed and when. build() has to run before the pool is used, and its capacity includes
 * twenty reserved indices, so 25 leaves five to take. Long buffers follow a separate path:
 * reserved per node, taken under the current node id, then queued for a drain to free.
 */
#include "graph/core/pools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/allocators.h"
#include "graph/services/message_log.h"

namespace graph {
namespace {

// Records the order in which long buffers are freed.
class RecordingSource final : public allocators::MemorySource {
public:
    void* allocate(size_t bytes, size_t alignment, bool zeroed) override { return inner.allocate(bytes, alignment, zeroed); }
    // Null is passed on but not recorded, so the size of freed counts real blocks. The recorded
    // pointers are dead after this call and serve for comparison alone.
    void free(void* pointer) override {
        if (pointer) freed.push_back(pointer);
        inner.free(pointer);
    }
    allocators::GeneralMemorySource inner;
    std::vector<void*> freed;
};

class PoolTest : public ::testing::Test {
protected:
    // Gives every family the same capacity, so one number describes the whole pool. A failed
    // ASSERT here leaves build() but not the test that called it.
    void build(uint32_t capacity, uint64_t block_length = 256) {
        GraphConfig config;
        config.max_nodes = 16;
        config.max_audio_buffers = capacity;
        config.max_control_buffers = capacity;
        config.max_gate_buffers = capacity;
        config.max_integer_buffers = capacity;
        config.max_note_buffers = capacity;
        config.max_list_buffers = capacity;
        ASSERT_TRUE(pool.init(config, block_length, arena, long_source).has_value());
    }
    // deinit() has to come before the count: the pool holds arena blocks until then, and one left
    // over means a leak.
    void TearDown() override {
        pool.deinit();
        EXPECT_EQ(arena.liveBlocks(), 0u);
    }

    // Declared before the pool so that both memory sources outlive it; members are destroyed in
    // reverse order.
    allocators::ArenaMemorySource arena;
    RecordingSource long_source;
    SignalDataPool pool;
};

// The kinds that take a real buffer: five single signals and their five list forms. Generic is
// left out because it succeeds without taking one.
constexpr SignalKind allocatable[] = {SignalKind::Audio,       SignalKind::Control,   SignalKind::Gate,
                                      SignalKind::Integer,     SignalKind::Note,      SignalKind::AudioList,
                                      SignalKind::ControlList, SignalKind::GateList,  SignalKind::IntegerList,
                                      SignalKind::NoteList};

// Capacity 25 less the 20 reserved leaves indices 20 to 24, so the sixth request fails. Every kind
// in the loop gets its full five, which shows that these six draw on separate families.
TEST_F(PoolTest, ReservedIndicesAreNeverHandedOutAndCapacityIsExact) {
    build(25);
    for (SignalKind kind : {SignalKind::Audio, SignalKind::Control, SignalKind::Gate, SignalKind::Integer,
                            SignalKind::Note, SignalKind::AudioList}) {
        SCOPED_TRACE(signalKindName(kind));
        for (uint64_t expected = 20; expected < 25; ++expected) {
            auto index = pool.allocateBuffer(kind);
            ASSERT_TRUE(index.has_value());
            EXPECT_EQ(*index, expected);
        }
        auto sixth = pool.allocateBuffer(kind);
        ASSERT_FALSE(sixth.has_value());
        EXPECT_EQ(sixth.error(), Error::OutOfBuffers);
        // The family is empty at this point, so 22 is the one index that can come back.
        pool.freeBuffer(kind, 22);
        EXPECT_EQ(pool.allocateBuffer(kind).value(), 22u);
    }
}

TEST_F(PoolTest, ListKindsShareOneFamily) {
    // Two list buffers, 20 and 21, for all list kinds together: a note list and a gate list use
    // them up, and an audio list then finds none.
    build(22);
    EXPECT_EQ(pool.allocateBuffer(SignalKind::NoteList).value(), 20u);
    EXPECT_EQ(pool.allocateBuffer(SignalKind::GateList).value(), 21u);
    EXPECT_EQ(pool.allocateBuffer(SignalKind::AudioList).error(), Error::OutOfBuffers);
}

// At capacity 20 every index is reserved, so the first request of each kind already fails with the
// ordinary out-of-buffers error.
TEST_F(PoolTest, FamilyOfTwentyOrFewerHasNoBuffers) {
    build(20);
    for (SignalKind kind : allocatable) EXPECT_EQ(pool.allocateBuffer(kind).error(), Error::OutOfBuffers);
}

TEST_F(PoolTest, GenericTakesNothingAndOtherKindsAreUnsupported) {
    build(25);
    // Success with index 0, the shared silent buffer, and no buffer used up: the audio count stays
    // at 25 - 20 = 5.
    EXPECT_EQ(pool.allocateBuffer(SignalKind::Generic).value(), 0u);
    EXPECT_EQ(pool.freeCount(BufferFamily::Audio), 5u);
    for (uint8_t byte : {uint8_t(0), uint8_t(12), uint8_t(15)}) {
        EXPECT_EQ(pool.allocateBuffer(byte).error(), Error::UnsupportedType) << int(byte);
    }
    // Only the low four bits count: 0x12 is Audio.
    EXPECT_EQ(pool.allocateBuffer(uint8_t(0x12)).value(), 20u);
}

// Control buffers a and b come back in that order, so b is on top and leaves first. Asserting this
// order also lets other tests predict which index they get next.
TEST_F(PoolTest, ReturnedBuffersAreReusedLastInFirstOut) {
    build(30);
    const uint64_t a = pool.allocateBuffer(SignalKind::Control).value();
    const uint64_t b = pool.allocateBuffer(SignalKind::Control).value();
    pool.freeBuffer(SignalKind::Control, a);
    pool.freeBuffer(SignalKind::Control, b);
    EXPECT_EQ(pool.allocateBuffer(SignalKind::Control).value(), b);
    EXPECT_EQ(pool.allocateBuffer(SignalKind::Control).value(), a);
}

TEST_F(PoolTest, ReturningReservedIndicesOrKindlessBuffersChangesNothing) {
    build(25);
    const uint64_t before = pool.freeCount(BufferFamily::Audio);
    // If a reserved index were accepted, 19 would be the last one returned and so the next handed
    // out; the final check expects 20 instead.
    for (uint64_t index = 0; index < 20; ++index) pool.freeBuffer(SignalKind::Audio, index);
    // Index 21 is in the range that can be handed out, so it is the type byte that must make these
    // calls do nothing.
    for (uint8_t byte : {uint8_t(0), uint8_t(1), uint8_t(12), uint8_t(15)}) pool.freeBuffer(byte, 21);
    EXPECT_EQ(pool.freeCount(BufferFamily::Audio), before);
    EXPECT_EQ(pool.allocateBuffer(SignalKind::Audio).value(), 20u);
}

TEST_F(PoolTest, TakenBuffersAreClearedAndIndexZeroReadsAsSilence) {
    build(25, 64);
    for (uint64_t f = 0; f < 64; ++f) {
        EXPECT_EQ(pool.audio(0).left[f], 0.0f);
        EXPECT_EQ(pool.audio(0).right[f], 0.0f);
        EXPECT_EQ(pool.control(0)[f], 0.0f);
        EXPECT_EQ(pool.gate(0)[f], 0);
        EXPECT_EQ(pool.integer(0)[f], 0);
    }
    EXPECT_EQ(pool.note(0).count, 0);
    EXPECT_EQ(pool.list(0).element_count, 0);

    const uint64_t audio = pool.allocateBuffer(SignalKind::Audio).value();
    const uint64_t list = pool.allocateBuffer(SignalKind::ControlList).value();
    // Both channels and the list header are dirtied before the return, so stale contents would
    // show up on the next take.
    std::fill_n(pool.audio(audio).left, 64, 1.0f);
    std::fill_n(pool.audio(audio).right, 64, -1.0f);
    pool.list(list).element_count = 5;
    pool.list(list).rows_in_use = 3;
    pool.freeBuffer(SignalKind::Audio, audio);
    pool.freeBuffer(SignalKind::ControlList, list);

    // Fatal on purpose: the checks below mean something only if the same storage came back.
    ASSERT_EQ(pool.allocateBuffer(SignalKind::Audio).value(), audio);
    EXPECT_TRUE(std::all_of(pool.audio(audio).left, pool.audio(audio).left + 64, [](float s) { return s == 0; }));
    EXPECT_TRUE(std::all_of(pool.audio(audio).right, pool.audio(audio).right + 64, [](float s) { return s == 0; }));
    ASSERT_EQ(pool.allocateBuffer(SignalKind::ControlList).value(), list);
    EXPECT_EQ(pool.list(list).element_count, 0);
    // A cleared list has one row in use, not zero, and that row starts at frame 0, so a row is in
    // force from the first frame.
    EXPECT_EQ(pool.list(list).rows_in_use, 1);
    EXPECT_EQ(pool.list(list).rows[0].start_frame, 0);
}

// Buffers handed out for the first time are not cleared (their storage starts at zero and
// stays untouched): every one of them reads as silence, before and after the block length
// changes.
TEST_F(PoolTest, FirstTimeBuffersReadAsSilence) {
    build(25, 64);
    // Generic in the element type, so one check serves the float, gate and integer buffers.
    auto silent = [](const auto* p, uint64_t n) { return std::all_of(p, p + n, [](auto s) { return s == 0; }); };
    for (uint64_t block : {64u, 256u}) {
        if (block != 64) {
            ASSERT_TRUE(pool.resizeBlockLength(block).has_value());
        }
        // Two takes at each block length make four per family, within the five available. Nothing
        // is returned, so each take is a first one.
        for (int i = 0; i < 2; ++i) {
            const uint64_t a = pool.allocateBuffer(SignalKind::Audio).value();
            const uint64_t c = pool.allocateBuffer(SignalKind::Control).value();
            const uint64_t g = pool.allocateBuffer(SignalKind::Gate).value();
            const uint64_t n = pool.allocateBuffer(SignalKind::Integer).value();
            EXPECT_TRUE(silent(pool.audio(a).left, block) && silent(pool.audio(a).right, block)) << block;
            EXPECT_TRUE(silent(pool.control(c), block)) << block;
            EXPECT_TRUE(silent(pool.gate(g), block)) << block;
            EXPECT_TRUE(silent(pool.integer(n), block)) << block;
            std::fill_n(pool.audio(a).left, block, 1.0f);  // written, but never handed out again
        }
    }
}

TEST(NoteBufferTest, CountsDroppedEventsAndReportsThemOnClear) {
    message_log::resetForTesting();
    static NoteBuffer buffer;  // large: keep it off the stack
    // The buffer is static and is not cleared with clear(), which would report any drops; the
    // counts are set by hand instead.
    buffer.count = 0;
    buffer.dropped = 0;
    // 300 pushes into 256 places drop 44. The earliest events are the ones kept, so the last place
    // holds frame 255.
    for (int i = 0; i < 300; ++i) buffer.push(NoteEvent{uint16_t(i), note_on, uint8_t(i % 128), 100, 0});
    EXPECT_EQ(buffer.count, 256);
    EXPECT_EQ(buffer.dropped, 44);
    EXPECT_EQ(buffer.events[255].frame, 255);

    buffer.clear();
    EXPECT_EQ(buffer.count, 0);
    EXPECT_EQ(buffer.dropped, 0);
    // The warning waits in the log's ring until it is drained, so this has to come before the
    // status message is read. The single entry shows that 44 drops make one warning, not 44.
    ASSERT_EQ(message_log::drainRing(), 1u);
    EXPECT_EQ(message_log::statusMessage().view(),
              "[audio] warning: NoteBuffer overflow: dropped 44 events this buffer cycle");

    buffer.clear();  // nothing dropped: no warning
    EXPECT_EQ(message_log::drainRing(), 0u);
}

// A row holds from its start frame until the next row starts: with starts 0, 64 and 200, frame 63
// is still row 0, 64 is row 1, and 1000 stays on row 2.
TEST(ListBufferTest, RowInForceIsTheLastStartedRow) {
    ListBuffer list;
    list.reset();
    list.rows_in_use = 3;
    list.rows[1].start_frame = 64;
    list.rows[2].start_frame = 200;
    const struct {
        uint32_t frame;
        int row;
    } cases[] = {{0, 0}, {63, 0}, {64, 1}, {199, 1}, {200, 2}, {255, 2}, {1000, 2}};
    // Addresses are compared, so a different row with equal contents would not pass.
    for (const auto& c : cases) EXPECT_EQ(&list.rowAt(c.frame), &list.rows[c.row]) << "frame " << c.frame;

    // Rows 1 and 2 keep their start frames of 64 and 200, but rows past rows_in_use must be
    // ignored, so frame 255 falls back to row 0.
    list.rows_in_use = 1;
    EXPECT_EQ(&list.rowAt(255), &list.rows[0]);
}

TEST_F(PoolTest, PreallocatedLongBuffersAreTakenInOrderThenAllocated) {
    build(25);
    const uint64_t lengths[] = {1000, 500};
    ASSERT_EQ(pool.preallocateLongBuffers(3, lengths, 2), 2);
    // Both pointers are noted before any take, to prove later that the reserved memory itself was
    // handed out, in the order of the lengths.
    const float* first_reserved = pool.longBufferSlots(3).buffers[0].samples;
    const float* second_reserved = pool.longBufferSlots(3).buffers[1].samples;

    // Takes draw on the reservations of the current node, so this must name the node that was
    // preallocated.
    pool.setCurrentNodeId(3);
    LongBuffer a = pool.takeLongBuffer(1000);
    LongBuffer b = pool.takeLongBuffer(500);
    LongBuffer c = pool.takeLongBuffer(10);  // nothing reserved: allocated here
    EXPECT_EQ(a.samples, first_reserved);
    EXPECT_EQ(b.samples, second_reserved);
    EXPECT_EQ(b.length, 500u);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.length, 10u);
    EXPECT_TRUE(std::all_of(c.samples, c.samples + 10, [](float s) { return s == 0; }));
    for (LongBuffer buffer : {a, b, c}) pool.freeLongBuffer(buffer);
    pool.drainLongBufferFrees();
}

// The node has 100 samples reserved and asks for 4000. It must get a new buffer of the full
// length, and the reserved one must be freed by the end of the drain, not lost.
TEST_F(PoolTest, ReservedLongBufferShorterThanAskedIsNotHandedOut) {
    build(25);
    const uint64_t lengths[] = {100};
    pool.preallocateLongBuffers(5, lengths, 1);
    const float* reserved = pool.longBufferSlots(5).buffers[0].samples;
    pool.setCurrentNodeId(5);
    LongBuffer taken = pool.takeLongBuffer(4000);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.length, 4000u);
    EXPECT_NE(taken.samples, reserved);
    taken.samples[3999] = 1.0f;  // the whole length is usable
    pool.drainLongBufferFrees();
    EXPECT_NE(std::find(long_source.freed.begin(), long_source.freed.end(), reserved), long_source.freed.end());
    pool.freeLongBuffer(taken);
}

TEST_F(PoolTest, DeferredFreeRingDrainsInOrderAndFreesAtOnceWhenFull) {
    build(25);
    pool.setCurrentNodeId(1);
    std::vector<LongBuffer> buffers;
    // Node 1 has nothing reserved, so each of these is a separate allocation with its own address.
    for (int i = 0; i < 1024; ++i) buffers.push_back(pool.takeLongBuffer(4));

    pool.freeLongBuffer(LongBuffer{});  // empty: ignored
    // The ring holds 1023 pending frees. Had the empty buffer above taken a place, the last of
    // these would already have been freed at once.
    for (int i = 0; i < 1023; ++i) pool.freeLongBuffer(buffers[i]);
    EXPECT_EQ(pool.pendingLongBufferFrees(), 1023u);
    EXPECT_TRUE(long_source.freed.empty());

    pool.freeLongBuffer(buffers[1023]);  // ring full: freed on the spot
    ASSERT_EQ(long_source.freed.size(), 1u);
    EXPECT_EQ(long_source.freed[0], buffers[1023].samples);

    pool.drainLongBufferFrees();
    EXPECT_EQ(pool.pendingLongBufferFrees(), 0u);
    ASSERT_EQ(long_source.freed.size(), 1024u);
    // Shifted by one because the buffer freed on the spot holds place 0; the queued ones follow in
    // the order they were returned.
    for (int i = 0; i < 1023; ++i) EXPECT_EQ(long_source.freed[i + 1], buffers[i].samples) << i;
}

TEST(PoolInit, AllocationFailureLeavesNothingAllocated) {
    allocators::GeneralMemorySource long_source;
    // Lets 0 to 11 arena allocations succeed before one fails, so init() is stopped at twelve
    // different points.
    for (size_t succeed = 0; succeed < 12; ++succeed) {
        allocators::ArenaMemorySource arena;
        arena.failAfter(succeed);
        SignalDataPool pool;
        const auto result = pool.init(GraphConfig{}, 256, arena, long_source);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), Error::OutOfMemory);
        // Checked without calling deinit(): a failed init() has to give back by itself whatever it
        // had already allocated.
        EXPECT_EQ(arena.liveBlocks(), 0u);
    }
}

}  // namespace
}  // namespace graph

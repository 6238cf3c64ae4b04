// The plug frames VST3 editors live in and the run loop they reach through them: interface
// queries, resize requests, timers and descriptor handlers with the references they hold,
// on a clock the tests move frame by frame.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "graph/services/message_log.h"
#include "graph/plugins/plugin_services.h"
#include "graph/plugins/vst3_host_objects.h"
#include "graph/plugins/vst3_plug_frames.h"
#include "support/user_plugins.h"

namespace {

namespace frames = graph::vst3_plug_frames;
namespace sb = Steinberg;
namespace sl = Steinberg::Linux;

// Takes plug frames from their pool, asks each for its run loop as an editor would, registers
// handlers that count, and then plays the host's frames by calling the timer and descriptor
// services directly. Times passed to the timer service are the real clock plus multiples of this
// sixtieth of a second, so nothing has to sleep. The run loop keeps pointers to handlers that live
// on the test's stack. They must therefore be unregistered, or their frame freed, before the test
// body ends, because the fixture's destructor runs after those locals are gone.
constexpr int64_t frame_ns = 16'666'667;

// Handlers that count the references held on them and their calls.
struct Counted {
    // Starts at 0, unlike an ordinary reference-counted object, so the number is exactly what the
    // run loop holds.
    int refs = 0;
    int calls = 0;
};
// Reaching 0 references deletes nothing: the test owns the object and reads its counts afterwards.
class TimerHandler final : public sl::ITimerHandler {
public:
    sb::tresult PLUGIN_API queryInterface(const sb::TUID, void** obj) override {
        *obj = nullptr;
        return sb::kNoInterface;
    }
    sb::uint32 PLUGIN_API addRef() override { return sb::uint32(++count.refs); }
    sb::uint32 PLUGIN_API release() override { return sb::uint32(--count.refs); }
    void PLUGIN_API onTimer() override { ++count.calls; }
    Counted count;
};
class EventHandler final : public sl::IEventHandler {
public:
    sb::tresult PLUGIN_API queryInterface(const sb::TUID, void** obj) override {
        *obj = nullptr;
        return sb::kNoInterface;
    }
    sb::uint32 PLUGIN_API addRef() override { return sb::uint32(++count.refs); }
    sb::uint32 PLUGIN_API release() override { return sb::uint32(--count.refs); }
    void PLUGIN_API onFDIsSet(sl::FileDescriptor fd) override {
        ++count.calls;
        seen.push_back(fd);
    }
    Counted count;
    // In order of delivery, which the tests compare with the order of registration.
    std::vector<int> seen;
};

class PlugFramesTest : public testing::Test {
protected:
    PlugFramesTest() { graph::vst3_host_objects::markMainThread(); }  // host lines straight to the console
    // Gives back the frames a test left taken, then empties the log ring so that no queued line
    // shows up in the next test.
    ~PlugFramesTest() override {
        frames::resetForTesting();
        graph::message_log::drainRing();
    }
    // The run loop a view finds through its frame.
    static sl::IRunLoop* runLoopOf(frames::Vst3PlugFrame& frame) {
        void* granted = nullptr;
        EXPECT_EQ(frame.frame.queryInterface(sl::IRunLoop_iid, &granted), sb::kResultOk);
        return static_cast<sl::IRunLoop*>(granted);
    }
    test_support::ConsoleCapture console;
};

TEST_F(PlugFramesTest, AFrameAndItsRunLoopAnswerForEachOther) {
    frames::Vst3PlugFrame* frame = frames::takeFrame(nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    sl::IRunLoop* run_loop = runLoopOf(*frame);
    EXPECT_EQ(run_loop, &frame->run_loop);
    void* granted = nullptr;
    EXPECT_EQ(run_loop->queryInterface(sb::IPlugFrame_iid, &granted), sb::kResultOk);
    // Compared as an IPlugFrame pointer, the type under which the interface is handed out.
    EXPECT_EQ(granted, static_cast<sb::IPlugFrame*>(&frame->frame));
    // Asked for the base interface, each of the two answers with itself and not with its partner.
    EXPECT_EQ(run_loop->queryInterface(sb::FUnknown_iid, &granted), sb::kResultOk);
    EXPECT_EQ(granted, run_loop);
    EXPECT_EQ(frame->frame.queryInterface(sb::FUnknown_iid, &granted), sb::kResultOk);
    EXPECT_EQ(granted, static_cast<sb::IPlugFrame*>(&frame->frame));
    EXPECT_EQ(frame->frame.queryInterface(sb::IPlugView_iid, &granted), sb::kNoInterface);
    // granted held the frame until now, so null shows that a refused query clears it.
    EXPECT_EQ(granted, nullptr);
    // The count stays at 1 whatever a plugin adds or releases; a frame ends with freeFrame.
    EXPECT_EQ(frame->frame.addRef(), 1u);  // owned by the pool
    EXPECT_EQ(frame->frame.release(), 1u);

    // 32 frames, then none.
    for (size_t i = 1; i < frames::max_frames; ++i) ASSERT_NE(frames::takeFrame(nullptr, nullptr), nullptr);
    EXPECT_EQ(frames::takeFrame(nullptr, nullptr), nullptr);
    // With every other frame taken, the one just freed is the only one that can be handed out
    // again.
    frames::freeFrame(*frame);
    EXPECT_EQ(frames::takeFrame(nullptr, nullptr), frame);
}

// What the last resize callback was given.
struct Asked {
    void* context = nullptr;
    uint32_t width = 0, height = 0;
} asked;
// A plain function, so what it was given goes into the file-level record above.
void recordResize(void* context, uint32_t width, uint32_t height) { asked = {context, width, height}; }

TEST_F(PlugFramesTest, AResizeRequestReachesTheFramesCallbackWithSidesOfAtLeastOne) {
    int context = 0;
    frames::Vst3PlugFrame* frame = frames::takeFrame(&context, recordResize);
    ASSERT_NE(frame, nullptr);
    // The sides are differences of the corners: 510 - 10 = 500 and 320 - 20 = 300. The last row
    // gives 10 - 50 = -40, which is raised to 1 and does not wrap round to a huge unsigned size.
    const struct {
        sb::ViewRect rect;
        uint32_t width, height;
    } cases[] = {
        {{10, 20, 510, 320}, 500, 300},
        {{0, 0, 0, 0}, 1, 1},
        {{50, 50, 10, 10}, 1, 1},  // corners the wrong way round
    };
    for (const auto& c : cases) {
        // resizeView takes a pointer to a rectangle it may change, and the table is const.
        sb::ViewRect rect = c.rect;
        EXPECT_EQ(frame->frame.resizeView(nullptr, &rect), sb::kResultOk);
        EXPECT_EQ(asked.context, &context);
        EXPECT_EQ(asked.width, c.width);
        EXPECT_EQ(asked.height, c.height);
    }
    EXPECT_EQ(console.matching("info: vst3 host: plugin requested resize 500x300").size(), 1u);
    // Without a callback nobody can carry out the resize, so the plugin is told it failed.
    frame->resize = nullptr;
    sb::ViewRect rect{0, 0, 10, 10};
    EXPECT_EQ(frame->frame.resizeView(nullptr, &rect), sb::kResultFalse);
}

TEST_F(PlugFramesTest, FreeingAFrameReleasesWhatWasRegisteredThroughItAndNothingElse) {
    frames::Vst3PlugFrame* a = frames::takeFrame(nullptr, nullptr);
    frames::Vst3PlugFrame* b = frames::takeFrame(nullptr, nullptr);
    TimerHandler timer_a1, timer_a2, timer_b;
    EventHandler events_a;
    sl::IRunLoop* loop_a = runLoopOf(*a);
    sl::IRunLoop* loop_b = runLoopOf(*b);
    EXPECT_EQ(loop_a->registerTimer(&timer_a1, 10), sb::kResultOk);
    EXPECT_EQ(loop_a->registerTimer(&timer_a2, 30), sb::kResultOk);
    EXPECT_EQ(loop_a->registerEventHandler(&events_a, 0), sb::kResultOk);
    EXPECT_EQ(loop_b->registerTimer(&timer_b, 10), sb::kResultOk);
    // Each registration takes one reference on its handler, and freeing the frame gives it back.
    EXPECT_EQ(timer_a1.count.refs, 1);
    EXPECT_EQ(events_a.count.refs, 1);
    EXPECT_EQ(console.matching("info: vst3 host: runloop register_timer(30ms)").size(), 1u);
    EXPECT_EQ(console.matching("info: vst3 host: runloop register_fd(0)").size(), 1u);

    frames::freeFrame(*a);
    EXPECT_EQ(timer_a1.count.refs, 0);
    EXPECT_EQ(timer_a2.count.refs, 0);
    EXPECT_EQ(events_a.count.refs, 0);
    EXPECT_EQ(timer_b.count.refs, 1);
    EXPECT_FALSE(a->used);
    EXPECT_EQ(a->resize, nullptr);
    // One frame ahead is 16.7 ms, past the 10 ms of both timer_a1 and timer_b, so only the freeing
    // of the first frame keeps timer_a1 silent.
    frames::fireDueTimers(graph::plugin_services::monotonicNs() + frame_ns);
    EXPECT_EQ(timer_a1.count.calls, 0);
    EXPECT_EQ(timer_b.count.calls, 1);
    frames::freeFrame(*b);  // before timer_b goes out of scope
    EXPECT_EQ(timer_b.count.refs, 0);
}

TEST_F(PlugFramesTest, AHandlerIsUnregisteredThroughAnyFrame) {
    frames::Vst3PlugFrame* a = frames::takeFrame(nullptr, nullptr);
    frames::Vst3PlugFrame* b = frames::takeFrame(nullptr, nullptr);
    TimerHandler timer;
    EventHandler events;
    EXPECT_EQ(runLoopOf(*a)->registerTimer(&timer, 10), sb::kResultOk);
    EXPECT_EQ(runLoopOf(*a)->registerTimer(&timer, 20), sb::kResultOk);  // twice: both go
    EXPECT_EQ(runLoopOf(*a)->registerEventHandler(&events, 5), sb::kResultOk);
    // Registered through one frame and removed through the other: the search goes by handler, not
    // by frame. One call removes both entries of the timer and so gives back two references.
    EXPECT_EQ(runLoopOf(*b)->unregisterTimer(&timer), sb::kResultOk);
    EXPECT_EQ(runLoopOf(*b)->unregisterEventHandler(&events), sb::kResultOk);
    EXPECT_EQ(timer.count.refs, 0);
    EXPECT_EQ(events.count.refs, 0);
    // Nothing is left to remove, which is kResultFalse; a null handler below is kInvalidArgument.
    EXPECT_EQ(runLoopOf(*b)->unregisterTimer(&timer), sb::kResultFalse);
    EXPECT_EQ(runLoopOf(*b)->unregisterEventHandler(&events), sb::kResultFalse);
    for (sl::IRunLoop* loop : {runLoopOf(*a), runLoopOf(*b)}) {
        EXPECT_EQ(loop->registerTimer(nullptr, 10), sb::kInvalidArgument);
        EXPECT_EQ(loop->registerEventHandler(nullptr, 1), sb::kInvalidArgument);
        EXPECT_EQ(loop->unregisterTimer(nullptr), sb::kInvalidArgument);
        EXPECT_EQ(loop->unregisterEventHandler(nullptr), sb::kInvalidArgument);
    }
}

TEST_F(PlugFramesTest, TimersFireOnceAFrameWhenDueAndFullTablesRefuse) {
    frames::Vst3PlugFrame* frame = frames::takeFrame(nullptr, nullptr);
    sl::IRunLoop* loop = runLoopOf(*frame);
    TimerHandler every_frame, zero, slow;
    ASSERT_EQ(loop->registerTimer(&every_frame, 10), sb::kResultOk);
    ASSERT_EQ(loop->registerTimer(&zero, 0), sb::kResultOk);  // as 1 ms
    ASSERT_EQ(loop->registerTimer(&slow, 50), sb::kResultOk);
    // Read after the registrations, so each timer is due no later than its interval after this
    // moment.
    const int64_t start = graph::plugin_services::monotonicNs();
    for (int i = 1; i <= 6; ++i) frames::fireDueTimers(start + i * frame_ns);
    EXPECT_EQ(every_frame.count.calls, 6);
    EXPECT_EQ(zero.count.calls, 6);
    // The third frame is at 50,000,001 ns, just past the 50 ms. The next call is then due at
    // 100,000,001 ns, and the sixth frame, at 100,000,002 ns, reaches it. With a frame length
    // rounded down, both could come too early.
    EXPECT_EQ(slow.count.calls, 2);  // due at 50 ms, then 50 ms after the frame that fired it
    EXPECT_EQ(frames::timers()[1].interval_ns, 1'000'000u);

    TimerHandler more;
    // Counts from 3 because three timers are registered already. The same handler may fill the
    // rest: each registration takes a place of its own.
    for (size_t i = 3; i < frames::max_timers; ++i) ASSERT_EQ(loop->registerTimer(&more, 10), sb::kResultOk);
    EXPECT_EQ(loop->registerTimer(&more, 10), sb::kResultFalse);
    EXPECT_EQ(console.matching("warning: vst3 host: runloop timer table full").size(), 1u);
    EventHandler events;
    for (size_t i = 0; i < frames::max_fd_handlers; ++i) ASSERT_EQ(loop->registerEventHandler(&events, 0), sb::kResultOk);
    EXPECT_EQ(loop->registerEventHandler(&events, 0), sb::kResultFalse);
    EXPECT_EQ(console.matching("warning: vst3 host: runloop fd table full").size(), 1u);
    // Gives back a reference for each of the many entries, so both counts fall from the number of
    // registrations to 0.
    frames::freeFrame(*frame);
    EXPECT_EQ(more.count.refs, 0);
    EXPECT_EQ(events.count.refs, 0);
}

// Readable descriptors are delivered, and so are non-blocking sockets that are not: a
// display connection's library may hold what arrived in its own queue, where no poll
// sees it. An idle pipe, a blocking socket and a closed descriptor are not.
TEST_F(PlugFramesTest, ReadableDescriptorsAndIdleNonBlockingSocketsAreDelivered) {
    int data[2], idle[2], closed[2], quiet_socket[2], blocking_socket[2];
    ASSERT_EQ(::pipe(data), 0);
    ASSERT_EQ(::pipe(idle), 0);
    // Closed once all the other descriptors are open. Closed earlier, its numbers would be given
    // to the next ones opened, and the entry would then name a live descriptor.
    ASSERT_EQ(::pipe(closed), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, quiet_socket), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, blocking_socket), 0);
    ::close(closed[0]);
    ::close(closed[1]);
    ASSERT_EQ(::write(data[1], "x", 1), 1);
    frames::Vst3PlugFrame* frame = frames::takeFrame(nullptr, nullptr);
    frames::Vst3PlugFrame* other = frames::takeFrame(nullptr, nullptr);
    EventHandler events, others;
    // One handler serves five descriptors, so the list it keeps shows which of them were
    // delivered.
    for (int fd : {data[0], idle[0], closed[0], quiet_socket[0], blocking_socket[0]})
        ASSERT_EQ(runLoopOf(*frame)->registerEventHandler(&events, fd), sb::kResultOk);
    ASSERT_EQ(runLoopOf(*other)->registerEventHandler(&others, quiet_socket[1]), sb::kResultOk);
    frames::deliverReadyDescriptors();
    EXPECT_EQ(events.seen, (std::vector<int>{data[0], quiet_socket[0]}));
    EXPECT_EQ(others.seen, std::vector<int>{quiet_socket[1]});

    // Once after its editor is embedded: the handlers of that frame alone.
    events.seen.clear();
    others.seen.clear();
    frames::deliverDescriptorsOf(*frame);
    // The byte in the pipe was never read, so that descriptor is still ready and is delivered a
    // second time.
    EXPECT_EQ(events.seen, (std::vector<int>{data[0], quiet_socket[0]}));
    EXPECT_TRUE(others.seen.empty());
    // The frames go first, so that no registration is left for a descriptor that has been closed.
    frames::freeFrame(*frame);
    frames::freeFrame(*other);
    for (int fd : {data[0], data[1], idle[0], idle[1], quiet_socket[0], quiet_socket[1], blocking_socket[0],
                   blocking_socket[1]})
        ::close(fd);
}

}  // namespace

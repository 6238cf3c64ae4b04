// The input snapshot and its callbacks, driven without a window.
#include "cairnlib/input.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

namespace cairnlib::input {
namespace {

// Scripted devices: each frame queues what changed since the last one, as the window
// system would, then takes the snapshot.
struct FakeDevices {
    std::set<int> keys;
    std::set<int> buttons;
    double x = 0, y = 0;
    int64_t now_ns = 1'000'000'000;
    void queueChanges() {
        now_ns += 16'000'000;
        if (x != g_input.cursor_x || y != g_input.cursor_y)
            queueEvent({.kind = EventKind::cursor, .x = x, .y = y, .time_ns = now_ns});
        for (int k = 0; k < int(key_count); ++k)
            if ((keys.count(k) > 0) != (g_input.keys[size_t(k)] != 0))
                queueEvent({.kind = EventKind::key, .down = uint8_t(keys.count(k)), .code = uint32_t(k), .time_ns = now_ns});
        for (int b = 0; b < int(button_count); ++b)
            if ((buttons.count(b) > 0) != (g_input.buttons[size_t(b)] != 0))
                queueEvent({.kind = EventKind::button, .down = uint8_t(buttons.count(b)), .code = uint32_t(b), .time_ns = now_ns});
    }
};

class InputTest : public ::testing::Test {
protected:
    void SetUp() override { g_input = InputState{}; }
    void frame() {
        devices.queueChanges();
        takeSnapshot();
    }
    FakeDevices devices;
};

constexpr int key_escape = 256;

TEST_F(InputTest, RingHoldsThirtyOneCharactersAndDropsTheRest) {
    for (uint32_t c = 0; c < 32; ++c) charCallback(nullptr, 'a' + c);
    EXPECT_EQ(pendingCharCount(), 31u);
    for (uint32_t c = 0; c < 31; ++c) EXPECT_EQ(takeChar(), 'a' + c);
    EXPECT_FALSE(takeChar());
    charCallback(nullptr, 'x');
    charCallback(nullptr, 'y');
    discardPendingChars();
    EXPECT_EQ(pendingCharCount(), 0u);
}

TEST_F(InputTest, WheelSumsPerFrameAndActivityFollowsChanges) {
    scrollCallback(nullptr, 0, 1);
    scrollCallback(nullptr, 0, -1);
    frame();
    EXPECT_FLOAT_EQ(g_input.frame_scroll, 0);
    EXPECT_EQ(g_input.activity, 0);

    scrollCallback(nullptr, 0.5, 2);
    frame();
    EXPECT_FLOAT_EQ(g_input.frame_scroll, 2);
    EXPECT_EQ(g_input.activity, 1);
    frame();
    EXPECT_FLOAT_EQ(g_input.frame_scroll, 0);
    EXPECT_EQ(g_input.activity, 0);

    charCallback(nullptr, 'q');
    frame();
    EXPECT_EQ(g_input.activity, 1);  // a pending character counts
    discardPendingChars();
    devices.x = 12.5;
    devices.y = 40;
    frame();
    EXPECT_EQ(g_input.activity, 0);  // cursor movement alone does not
    EXPECT_DOUBLE_EQ(g_input.cursor_x, 12.5);
}

// A wheel step between two moves of the pointer, all before one frame: the frame takes
// the step where the pointer was when the wheel turned (a zoom about that place), the
// next frame the move after it.
TEST_F(InputTest, AWheelStepIsTakenWhereThePointerWas) {
    queueEvent({.kind = EventKind::cursor, .x = 451, .y = 184});
    scrollCallback(nullptr, 0, 1);
    queueEvent({.kind = EventKind::cursor, .x = 1300, .y = 900});
    takeSnapshot();
    EXPECT_FLOAT_EQ(g_input.frame_scroll, 1);
    EXPECT_DOUBLE_EQ(g_input.cursor_x, 451);
    EXPECT_DOUBLE_EQ(g_input.cursor_y, 184);
    takeSnapshot();
    EXPECT_FLOAT_EQ(g_input.frame_scroll, 0);
    EXPECT_DOUBLE_EQ(g_input.cursor_x, 1300);
}

TEST_F(InputTest, AConsumedKeyIsNotPressedAgainUntilReleased) {
    devices.keys = {key_escape};
    frame();
    EXPECT_EQ(g_input.activity, 1);
    ASSERT_TRUE(keyPressed(key_escape));
    consumeKey(key_escape);
    EXPECT_FALSE(keyPressed(key_escape));
    frame();  // held
    EXPECT_FALSE(keyPressed(key_escape));
    EXPECT_EQ(g_input.keys[key_escape], 1);
    devices.keys.clear();
    frame();
    EXPECT_EQ(g_input.keys_consumed[key_escape], 0);
    devices.keys = {key_escape};
    frame();
    EXPECT_TRUE(keyPressed(key_escape));
}

TEST_F(InputTest, OnlyValidKeyCodesAreTaken) {
    devices.keys = {31, 32, 348, 349};
    frame();
    EXPECT_EQ(g_input.keys[31], 0);
    EXPECT_EQ(g_input.keys[32], 1);
    EXPECT_EQ(g_input.keys[348], 1);
    EXPECT_EQ(g_input.keys[349], 0);
    EXPECT_EQ(queuedEventCount(), 0u);
}

TEST_F(InputTest, ACapturedClickIsIgnoredByLaterWidgetsUntilRelease) {
    devices.buttons = {0};
    frame();
    ASSERT_TRUE(buttonClicked(0));
    captureButton(0);  // a slider takes the press
    EXPECT_FALSE(buttonClicked(0));  // the button under the cursor ignores it
    frame();
    EXPECT_EQ(g_input.button_captured[0], 1);
    devices.buttons.clear();
    frame();
    EXPECT_EQ(g_input.button_captured[0], 0);
    devices.buttons = {0, 7};
    frame();
    EXPECT_TRUE(buttonClicked(0));
    EXPECT_EQ(g_input.buttons[7], 1);
}

// Events that arrive between two frames are taken in order, at most one change of each
// button and key a frame, no pointer movement after a button changed and no release
// after the pointer moved: each sequence leaves the same frames as the same events
// spread one a frame.
TEST_F(InputTest, EventsBetweenTwoFramesTrickleIntoTheFramesInOrder) {
    constexpr int key_a = 65;
    const InputEvent press{.kind = EventKind::button, .down = 1, .code = 0};
    const InputEvent release{.kind = EventKind::button, .down = 0, .code = 0};
    const auto at = [](double x, double y) { return InputEvent{.kind = EventKind::cursor, .x = x, .y = y}; };
    const InputEvent key_down{.kind = EventKind::key, .down = 1, .code = key_a};
    const InputEvent key_up{.kind = EventKind::key, .down = 0, .code = key_a};
    const InputEvent text{.kind = EventKind::text, .code = 'a'};
    // A frame as the readers see it: left button, pointer, key A, characters pending.
    struct Seen {
        int left;
        double x;
        int key;
        size_t chars;
        bool operator==(const Seen&) const = default;
    };
    const struct Case {
        const char* name;
        std::vector<InputEvent> events;
        std::vector<Seen> frames;
    } cases[] = {
        {"a click inside one frame", {at(10, 10), press, release}, {{1, 10, 0, 0}, {0, 10, 0, 0}}},
        {"a press, then a move away", {at(10, 10), press, at(90, 40)}, {{1, 10, 0, 0}, {1, 90, 0, 0}}},
        {"a drag and its drop", {at(10, 10), press, at(50, 20), at(90, 40), release},
         {{1, 10, 0, 0}, {1, 90, 0, 0}, {0, 90, 0, 0}}},
        {"a double click", {at(10, 10), press, release, press, release},
         {{1, 10, 0, 0}, {0, 10, 0, 0}, {1, 10, 0, 0}, {0, 10, 0, 0}}},
        {"a key tapped while the button is held", {press, key_down, key_up, release},
         {{1, 0, 1, 0}, {0, 0, 0, 0}}},
        {"typing", {key_down, text, key_up, key_down, text, key_up}, {{0, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, 1, 2}, {0, 0, 0, 2}}},
    };
    for (const Case& c : cases) {
        g_input = InputState{};
        int64_t t = 1'000'000'000;
        for (InputEvent e : c.events) {
            e.time_ns = t += 1'000'000;
            ASSERT_TRUE(queueEvent(e));
        }
        std::vector<Seen> frames;
        for (size_t f = 0; f < c.frames.size() + 2 && (f < c.frames.size() || queuedEventCount() > 0); ++f) {
            takeSnapshot();
            frames.push_back({g_input.buttons[0], g_input.cursor_x, g_input.keys[key_a], pendingCharCount()});
        }
        EXPECT_EQ(frames, c.frames) << c.name;
        EXPECT_EQ(queuedEventCount(), 0u) << c.name;
    }
}

// A chord whose modifier is let go just after the key it held down (as xdotool types
// Ctrl+V: Ctrl down, V down, Ctrl up, V up), and a Shift-click let go in the same way,
// keep their modifier in the frame that takes the key or the press, wherever the frames
// part the events.
TEST_F(InputTest, AModifierLetGoJustAfterItsKeyOrClickStillHoldsThem) {
    constexpr int ctrl = 341, shift = 340, key_v = 86;
    const auto key = [](int code, bool down) {
        return InputEvent{.kind = EventKind::key, .down = uint8_t(down), .code = uint32_t(code)};
    };
    const InputEvent press{.kind = EventKind::button, .down = 1, .code = 0};
    const InputEvent release{.kind = EventKind::button, .down = 0, .code = 0};
    const struct Case {
        const char* name;
        std::vector<InputEvent> events;
        int modifier, target;  // the modifier's key and the key held under it (-1: the left button)
    } cases[] = {
        {"Ctrl+V", {key(ctrl, true), key(key_v, true), key(ctrl, false), key(key_v, false)}, ctrl, key_v},
        {"Shift-click", {key(shift, true), press, key(shift, false), release}, shift, -1},
    };
    for (const Case& c : cases) {
        for (size_t split = 0; split <= c.events.size(); ++split) {  // a frame boundary after `split` events
            g_input = InputState{};
            bool held_together = false;
            const auto frames = [&] {
                for (int f = 0; f < 4; ++f) {
                    takeSnapshot();
                    const bool target = c.target < 0 ? g_input.buttons[0] && !g_input.buttons_prev[0]
                                                     : g_input.keys[size_t(c.target)] && !g_input.keys_prev[size_t(c.target)];
                    held_together = held_together || (target && g_input.keys[size_t(c.modifier)]);
                }
            };
            for (size_t i = 0; i < c.events.size(); ++i) {
                if (i == split) frames();
                queueEvent(c.events[i]);
            }
            frames();
            EXPECT_TRUE(held_together) << c.name << ", frames parted after event " << split;
        }
    }
}

// The window's close request keeps its place among the events: what came before it is
// taken before the frame that sees it, nothing after it in that frame; a request that
// found the queue full comes once the queue is empty.
TEST_F(InputTest, TheCloseRequestKeepsItsPlaceAmongTheEvents) {
    constexpr int escape = 256;
    queueEvent({.kind = EventKind::key, .down = 1, .code = escape});
    queueEvent({.kind = EventKind::key, .down = 0, .code = escape});
    queueEvent({.kind = EventKind::close});
    queueEvent({.kind = EventKind::button, .down = 1, .code = 0});
    EXPECT_TRUE(closeQueued()) << "seen by a loop that takes no snapshot (the device probe)";
    // Escape down, close, left button, a close still queued
    std::vector<std::array<int, 4>> frames;
    for (int f = 0; f < 4; ++f) {
        takeSnapshot();
        frames.push_back({g_input.keys[escape], g_input.close_requested, g_input.buttons[0], closeQueued()});
    }
    EXPECT_EQ(frames, (std::vector<std::array<int, 4>>{{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}}));

    for (size_t i = 0; i < event_queue_size; ++i) queueEvent({.kind = EventKind::text, .code = 'x'});
    g_input.close_waiting = 1;  // as the close callback leaves it when the queue is full
    EXPECT_TRUE(closeQueued());
    int close_frames = 0;
    for (int f = 0; f < 3; ++f) {
        takeSnapshot();
        close_frames += g_input.close_requested;
        discardPendingChars();
    }
    EXPECT_EQ(close_frames, 1);
    EXPECT_EQ(queuedEventCount(), 0u);
}

// Each button keeps the time of its last change, for double clicks judged by the events;
// a full queue drops what arrives and says how much; moves in a row keep only the last.
TEST_F(InputTest, PressTimesQueueLimitsAndMovesInARow) {
    queueEvent({.kind = EventKind::button, .down = 1, .code = 1, .time_ns = 5'000});
    queueEvent({.kind = EventKind::button, .down = 1, .code = 9, .time_ns = 6'000});  // no such button
    takeSnapshot();
    EXPECT_EQ(g_input.buttons[1], 1);
    EXPECT_EQ(g_input.button_time_ns[1], 5'000);
    EXPECT_EQ(g_input.activity, 1);

    for (int i = 0; i < 10; ++i) queueEvent({.kind = EventKind::cursor, .x = double(i), .time_ns = i});
    EXPECT_EQ(queuedEventCount(), 1u);
    takeSnapshot();
    EXPECT_EQ(g_input.cursor_x, 9);
    EXPECT_EQ(g_input.activity, 0);  // movement alone is no activity

    for (size_t i = 0; i < event_queue_size; ++i) ASSERT_TRUE(queueEvent({.kind = EventKind::text, .code = 'x'}));
    EXPECT_FALSE(queueEvent({.kind = EventKind::text, .code = 'y'}));
    EXPECT_EQ(g_input.events_dropped, 1u);
}

// Unlocking a drag's cursor drops the movement still queued from the locked drag (in its
// unbounded coordinates) and keeps every other event.
TEST_F(InputTest, UnlockingTheCursorDropsTheLockedDragsQueuedMovement) {
    g_input.cursor_x = 40;
    g_input.cursor_y = 30;
    lockCursor();
    queueEvent({.kind = EventKind::cursor, .x = 4000, .y = -900});
    queueEvent({.kind = EventKind::button, .down = 1, .code = 1});
    queueEvent({.kind = EventKind::cursor, .x = 4100, .y = -950});
    unlockCursor();
    EXPECT_EQ(queuedEventCount(), 1u);
    takeSnapshot();
    EXPECT_EQ(g_input.cursor_x, 40);
    EXPECT_EQ(g_input.cursor_y, 30);
    EXPECT_EQ(g_input.buttons[1], 1);
}

}  // namespace
}  // namespace cairnlib::input

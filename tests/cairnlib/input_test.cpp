// The input snapshot and its callbacks, driven without a window.
#include "cairnlib/input.h"

#include <gtest/gtest.h>

#include <set>

namespace cairnlib::input {
namespace {

struct FakeDevices {
    std::set<int> keys;
    std::set<int> buttons;
    double x = 0, y = 0;
    SnapshotSource source() {
        return {
            .context = this,
            .key_down = [](void* c, int k) { return static_cast<FakeDevices*>(c)->keys.count(k) > 0; },
            .button_down = [](void* c, int b) { return static_cast<FakeDevices*>(c)->buttons.count(b) > 0; },
            .cursor = [](void* c, double* x, double* y) {
                *x = static_cast<FakeDevices*>(c)->x;
                *y = static_cast<FakeDevices*>(c)->y;
            },
        };
    }
};

class InputTest : public ::testing::Test {
protected:
    void SetUp() override { g_input = InputState{}; }
    void frame() { takeSnapshot(devices.source()); }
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

TEST_F(InputTest, OnlyValidKeyCodesAreSampled) {
    devices.keys = {31, 32, 348, 349};
    frame();
    EXPECT_EQ(g_input.keys[31], 0);
    EXPECT_EQ(g_input.keys[32], 1);
    EXPECT_EQ(g_input.keys[348], 1);
    EXPECT_EQ(g_input.keys[349], 0);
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

}  // namespace
}  // namespace cairnlib::input

// The automation clip table: ordered points with clamped values, first-free clips, and
// the project section.
#include "graph/stores/automation_clips.h"

#include <gtest/gtest.h>

#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace graph::automation_clips {
namespace {

// The tests edit the shared `clips` table, which the fixture resets around each of them.
// createClip hands out a slot, addPoint inserts in beat order and returns the index where the
// point landed, and the section functions carry the table to JSON and back.
struct AutomationClips : ::testing::Test {
    void SetUp() override { resetTable(); }
    void TearDown() override { resetTable(); }
};

std::vector<AutomationPoint> pointsOf(const AutomationClip& clip) {
    std::vector<AutomationPoint> out;
    for (uint32_t i = 0; i < clip.pointCount(); ++i) out.push_back(clip.point(i));
    return out;
}

TEST_F(AutomationClips, PointsStayInBeatOrderWithClampedValues) {
    AutomationClip& clip = clips[*createClip()];
    // Beat 2 lands at 0, the first beat 1 goes before it at 0, the second goes behind its equal at
    // 1, and beat 3 goes last at 3. The values 1.7, -0.2 and NaN are stored as 1, 0 and 0.
    EXPECT_EQ(clip.addPoint(2, 0.5f), 0u);
    EXPECT_EQ(clip.addPoint(1, 1.7f), 0u);
    EXPECT_EQ(clip.addPoint(1, -0.2f), 1u);  // after the point with the same beat
    EXPECT_EQ(clip.addPoint(3, NAN), 3u);
    EXPECT_EQ(pointsOf(clip), (std::vector<AutomationPoint>{{1, 1}, {1, 0}, {2, 0.5f}, {3, 0}}));
    while (clip.pointCount() < max_points) ASSERT_TRUE(clip.addPoint(9, 0));
    EXPECT_EQ(clip.addPoint(0, 0), std::nullopt);  // the 257th
}

TEST_F(AutomationClips, CreateClipTakesTheFirstFreeSlotNamedAfterIt) {
    createClip();
    createClip();
    createClip();
    // Frees the middle slot by its flag alone. The name counts from 1, so slot 1 becomes "Auto 2".
    clips[1].used = 0;
    EXPECT_EQ(createClip(), 1u);
    EXPECT_EQ(clips[1].nameView(), "Auto 2");
    EXPECT_EQ(clips[1].pointCount(), 0u);
    for (size_t i = 3; i < clip_count; ++i) ASSERT_TRUE(createClip());
    EXPECT_EQ(createClip(), std::nullopt);
}

TEST_F(AutomationClips, TheSectionRoundTripsAndPutsPointsInBeatOrder) {
    AutomationClip& clip = clips[*createClip()];
    clip.addPoint(0, 0.25f);
    clip.addPoint(4, 1);
    json::Writer writer;
    writeSection(writer);
    EXPECT_EQ(writer.text(), R"([{"slot":0,"name":"Auto 1","points":[{"beat":0,"value":0.25},{"beat":4,"value":1}]}])");

    // The points are out of order in the file. Sorting must keep the two at beat 1 in file order,
    // 0.2 before 0.3.
    json::Reader reader(R"([{"slot":2,"name":"b","points":[{"beat":3,"value":0.1},{"beat":1,"value":0.2},)"
                        R"({"beat":1,"value":0.3}]},{"slot":64,"name":"c","points":[]}])");
    std::vector<SavedClip> saved;
    ASSERT_TRUE(readSection(reader, saved));
    applySaved(saved);
    // Loading replaces the table, so the clip made above is gone.
    EXPECT_FALSE(clips[0].isUsed());
    EXPECT_EQ(clips[2].nameView(), "b");
    EXPECT_EQ(pointsOf(clips[2]), (std::vector<AutomationPoint>{{1, 0.2f}, {1, 0.3f}, {3, 0.1f}}));

    for (const char* text : {R"([{"slot":0,"name":"a","points":[{"beat":1}]}])", R"([{"slot":0,"name":"a"}])"}) {
        json::Reader broken(text);
        const auto read = readSection(broken, saved);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), Error::MissingField) << text;
    }
}

}  // namespace
}  // namespace graph::automation_clips

// The timeline's undo history: batches, the redo list and the cap, each kind of command
// applied and reverted on the arrangement, and the track commands with their nodes.
#include "gui/timeline/timeline_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/services/message_log.h"
#include "gui/gui.h"
#include "gui/support/canvas_fixture.h"

namespace gui::timeline_commands {
namespace {

namespace arr = graph::arrangement;
namespace cs = command_system;

// Fixture for the undo history. The arrangement, the automation clips and the history are global
// state, so they are reset both before and after each test. The command history and its GUI are
// set up first, then the timeline's own hooks, and the destructor takes them down in the opposite
// order while the canvas still exists.
class TimelineCommands : public ::testing::Test {
protected:
    test_support::CanvasFixture fx{64, 200};
    TimelineCommands() {
        cs::initHistory();
        cs::setGUI(&fx.gui());
        init(&fx.gui().shortcuts, &fx.gui().timeline_tab);
        arr::resetTracks();
        graph::automation_clips::resetTable();
    }
    ~TimelineCommands() override {
        deinit();
        cs::deinit();
        arr::resetTracks();
        graph::automation_clips::resetTable();
    }
    TimelineHistory& stack() { return history(); }

    // Claims a chosen slot under a chosen id, so tests can name tracks by literal ids. It leaves
    // next_track_id alone, which matters only to the add-track test.
    arr::Track& track(size_t slot, uint32_t id) {
        arr::Track& t = arr::tracks[slot];
        t.used = 1;
        t.id = id;
        t.kind = arr::TrackKind::audio;
        return t;
    }
    // Places a clip as the tab does: applied, then recorded.
    void place(uint32_t id, double start) {
        arr::Track* t = arr::findTrack(id);
        const auto slot = t->addPlacement(0, start, 4);
        ASSERT_TRUE(slot);
        // The recorded value is read back from the slot rather than built from the arguments, so
        // redo restores exactly what the placement holds.
        ASSERT_TRUE(recordPlace(id, *slot, t->placements[*slot].read()));
    }
    // Lists starts by slot, with -1 for a free one, so that slot reuse shows up. Only the first
    // four slots are kept for comparison.
    std::vector<double> starts(uint32_t id) {
        std::vector<double> out;
        for (const arr::Placement& p : arr::findTrack(id)->placements) out.push_back(p.isUsed() ? p.start_beat : -1);
        out.resize(4);
        return out;
    }
};

TEST_F(TimelineCommands, TheHistoryRules) {
    track(0, 1);
    {
        SCOPED_TRACE("a batch is one step, undone in reverse order");
        place(1, 0);
        place(1, 4);
        // Read before the removal, as undo needs the full placement to put it back.
        const SerializedPlacement first = arr::tracks[0].placements[0].read();
        beginBatch();
        beginBatch();  // nested: still one step
        arr::tracks[0].removePlacement(0);
        ASSERT_TRUE(recordRemove(1, 0, first));
        arr::tracks[0].removePlacement(1);
        ASSERT_TRUE(recordRemove(1, 1, arr::tracks[0].placements[1].read()));
        // Closes only the inner batch. The outer one stays open, so the next placement still joins
        // the same step.
        ASSERT_TRUE(endBatch());
        // The freed slot 0 takes a new placement inside the same batch.
        place(1, 12);
        ASSERT_TRUE(endBatch());
        // Two single placements and one batch make three steps, although the batch holds three
        // commands.
        EXPECT_EQ(stack().undo_stack.size(), 3u);
        EXPECT_EQ(starts(1), (std::vector<double>{12, -1, -1, -1}));
        // Slot 0 holds beat 12 now. Undoing in forward order would put beat 0 into an occupied
        // slot, then remove it again with the last command.
        undo();  // reverse order: the new placement goes before the old one comes back
        EXPECT_EQ(starts(1), (std::vector<double>{0, 4, -1, -1}));
        redo();
        EXPECT_EQ(starts(1), (std::vector<double>{12, -1, -1, -1}));
    }
    {
        SCOPED_TRACE("an empty batch leaves both lists alone; a new edit drops the redo steps");
        // These two undos take back the batch and the placement at beat 4, leaving one undo step
        // and two redo steps.
        undo();
        undo();
        ASSERT_EQ(stack().redo_stack.size(), 2u);
        beginBatch();
        ASSERT_TRUE(endBatch());
        EXPECT_EQ(stack().redo_stack.size(), 2u);
        EXPECT_EQ(stack().undo_stack.size(), 1u);
        place(1, 20);
        EXPECT_TRUE(stack().redo_stack.empty());
    }
    {
        SCOPED_TRACE("at most 100 steps");
        // Recording does not apply anything, so slot 0 can be recorded repeatedly. Two steps are
        // already there, and 100 more would make 102 without the cap.
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(recordPlace(1, 0, {}));
        EXPECT_EQ(stack().undo_stack.size(), 100u);
    }
    {
        SCOPED_TRACE("unchanged points are no step");
        // The table was reset, so the new clip is the first one, which is why the records below
        // name clip 0.
        auto& clip = graph::automation_clips::clips[*graph::automation_clips::createClip()];
        clip.addPoint(1, 0.5f);
        const PointList before = PointList::of(clip);
        stack().undo_stack.clear();
        // Equal lists before and after must leave the undo list empty, while the call still
        // reports success.
        ASSERT_TRUE(recordAutoPoints(0, before, before));
        EXPECT_TRUE(stack().undo_stack.empty());
        clip.addPoint(2, 1);
        ASSERT_TRUE(recordAutoPoints(0, before, PointList::of(clip)));
        undo();
        EXPECT_EQ(clip.pointCount(), 1u);
        redo();
        EXPECT_EQ(clip.pointCount(), 2u);
    }
}

TEST_F(TimelineCommands, PlaceAndRemoveSayWhatTheyDidAndMarkTheProjectChanged) {
    track(0, 1);
    fx.gui().unsaved_changes = 0;
    place(1, 0);
    EXPECT_EQ(graph::message_log::statusMessage().view(), "Placed clip");
    EXPECT_EQ(fx.gui().unsaved_changes, 1);
    fx.gui().unsaved_changes = 0;
    ASSERT_TRUE(recordRemove(1, 0, {}));
    EXPECT_EQ(graph::message_log::statusMessage().view(), "Removed clip");
    undo();
    EXPECT_EQ(fx.gui().unsaved_changes, 1);
}

TEST_F(TimelineCommands, AMoveBetweenTracksIsRedoneAndUndone) {
    track(0, 1).addPlacement(0, 2, 4);
    track(1, 2);
    TimelineCommand move;
    move.kind = TimelineCommandKind::move;
    move.track_id = 1;
    move.to_track_id = 2;
    move.slot = 0;
    move.to_slot = 3;
    move.placement = arr::tracks[0].placements[0].read();
    move.after = move.placement;
    move.after.start_beat = 8;
    // push only records, so the command is executed first, as the tab does with its own edits.
    move.execute();
    ASSERT_TRUE(push(move));
    undo();
    EXPECT_TRUE(arr::tracks[0].placements[0].isUsed());
    EXPECT_FALSE(arr::tracks[1].placements[3].isUsed());
    redo();
    EXPECT_FALSE(arr::tracks[0].placements[0].isUsed());
    ASSERT_TRUE(arr::tracks[1].placements[3].isUsed());
    EXPECT_EQ(arr::tracks[1].placements[3].start_beat, 8);
}

TEST_F(TimelineCommands, TrackOrderAndRemovedTracksComeBackInTheFirstFreeSlot) {
    track(0, 1).setName("one");
    track(1, 2).setName("two");
    track(2, 3);
    TimelineCommand order;
    order.kind = TimelineCommandKind::track_order;
    order.ids_before = currentTrackOrder();
    order.ids_after = order.ids_before;
    // Turns the order 1, 2, 3 into 3, 2, 1. The middle track keeps its slot and, after the undo,
    // its name.
    std::swap(order.ids_after[0], order.ids_after[2]);
    order.execute();
    ASSERT_TRUE(push(order));
    EXPECT_EQ(arr::tracks[0].id, 3u);
    undo();
    EXPECT_EQ(currentTrackOrder()[0], 1u);
    EXPECT_EQ(arr::tracks[1].nameView(), "two");

    // Track 1 frees slot 0 and track 2 frees slot 1. Undo runs backwards, so track 2 finds slot 0
    // free first and track 1 gets slot 1: the two end up exchanged.
    for (uint32_t id : {1u, 2u}) {  // slot 0, then slot 1
        TimelineCommand remove;
        remove.kind = TimelineCommandKind::remove_track;
        remove.snapshot = TrackSnapshot::of(*arr::findTrack(id));
        remove.execute();
        ASSERT_TRUE(push(remove));
    }
    EXPECT_FALSE(arr::tracks[0].isUsed());
    undo();  // track 2 returns first and takes slot 0
    undo();
    EXPECT_EQ(arr::tracks[0].id, 2u);
    EXPECT_EQ(arr::tracks[1].id, 1u);
    EXPECT_EQ(arr::tracks[1].nameView(), "one");
}

TEST_F(TimelineCommands, AddTrackUndoAndRedoRemoveAndRecreateItsNode) {
    arr::next_track_id = 4;
    const uint16_t gain = uint16_t(graph::toIndex(graph::NodeType::Gain));
    TimelineCommand add;
    add.kind = TimelineCommandKind::add_track;
    // The snapshot takes id 4 and moves the counter to 5. Redo must bring back id 4 without
    // drawing a new one, hence the final check for 5.
    add.snapshot.id = arr::next_track_id++;
    add.snapshot.kind = arr::TrackKind::midi;
    add.node_command = Command::addNode(gain, {1, 1}, 0);
    // Executing fills in node_command.node_id, so this has to come before push for the history to
    // know which node to remove.
    add.execute();
    const uint16_t first = add.node_command.node_id;
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(push(add));
    ASSERT_NE(arr::findTrack(4), nullptr);
    auto& bindings = fx.gui().timeline_tab;
    ASSERT_EQ(bindings.pending_binding_count, 1u);
    EXPECT_EQ(bindings.pending_bindings[0].node_id, first);

    undo();
    EXPECT_EQ(arr::findTrack(4), nullptr);
    redo();
    ASSERT_NE(arr::findTrack(4), nullptr);
    // Read from the history's own copy, because redo makes a new node and updates the id there,
    // while the local command still holds the first one.
    const uint16_t second = stack().undo_stack.back().node_command.node_id;
    EXPECT_NE(second, first);
    // The binding queued by the first execution is still in the list, so the redo's binding is the
    // second entry.
    ASSERT_EQ(bindings.pending_binding_count, 2u);
    EXPECT_EQ(bindings.pending_bindings[1].track_id, 4u);
    EXPECT_EQ(bindings.pending_bindings[1].node_id, second);
    EXPECT_EQ(arr::next_track_id, 5u);
}

}  // namespace
}  // namespace gui::timeline_commands

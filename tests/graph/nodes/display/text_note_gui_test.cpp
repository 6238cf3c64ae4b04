// The Text note: its face and editor, the once-a-frame copy into the saved record, the
// size rule, saving and loading, and the release of the editor's memory on removal from
// either thread.
#include <gtest/gtest.h>

#include <string>

#include "graph/core/deferred_release.h"
#include "graph/core/pools.h"
#include "graph/nodes/display/text_note.h"
#include "graph/registry/node_registry.h"
#include "graph/services/message_log.h"
#include "gui/canvas/node_components/text_fields.h"
#include "gui/support/face_rig.h"
#include "gui/widgets/gap_buffer.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::display::text_note {
namespace {

namespace tf = gui::canvas::node_components::text_fields;

// A Text note with its face built. The record is restored before build() because building the face
// creates the editor from the saved text; a record loaded afterwards would not be in the editor.
// An empty string skips the restore and leaves the node's defaults.
struct Note : test_support::FaceRig {
    explicit Note(std::string_view saved = {}) {
        id = fx.addReal(NodeType::TextNote);
        if (!saved.empty()) { EXPECT_TRUE(test_support::restoreJson(node(), saved)); }
        EXPECT_TRUE(build());
    }
    TextNoteData& data() { return node().data<TextNoteData>(); }
    gui::gap_buffer::GapBuffer& editor() {
        // The cast is unchecked: it relies on component 0 being the note's editor, bound to a
        // NoteEditorBinding.
        return *static_cast<tf::NoteEditorBinding*>(gui_node.components[0].binding.target)->buffer;
    }
    // Runs the registered per-frame update. Edits reach the record only here, so refresh before
    // reading saved() or data().text_len, or before saving the node.
    void refresh() { nodeRefreshGUI(NodeType::TextNote)(gui_node, node()); }
    std::string saved() const { return std::string(data_const().text, data_const().text_len); }
    const TextNoteData& data_const() const { return const_cast<Note*>(this)->data(); }
};

TEST(TextNote, NewNoteIsAnUntitledPortlessEightBySixWithTheEditorAboveAStrip) {
    const NodeDef def = getNodeDef(NodeType::TextNote);
    EXPECT_FALSE(def.has_title);
    EXPECT_TRUE(def.ports.empty());
    Note note;
    EXPECT_TRUE(note.node().inputs.empty() && note.node().outputs.empty());
    note.refresh();
    EXPECT_EQ(note.gui_node.width, 8);
    EXPECT_EQ(note.gui_node.height, 6);
    ASSERT_EQ(note.gui_node.components.size(), 1u);
    const gui::NodeComponent& c = note.gui_node.components[0];
    EXPECT_EQ(c.kind, gui::ComponentKind::gap_buffer_editor);
    EXPECT_EQ(c.rect.width, 8);
    // The editor is one unit shorter than the node, 6 - 1 = 5, which leaves the strip below it.
    EXPECT_EQ(c.rect.height, 5);
    EXPECT_EQ(note.editor().length(), 0u);
    EXPECT_EQ(test_support::savedJson(note.node()), R"({"TextNote":{"text":"","note_width":8,"note_height":6}})");
}

TEST(TextNote, TypingBeyondTheRoomIsRefusedAndTheSavedCopyKeepsEveryByte) {
    Note note;
    // Clears messages left by earlier tests, so the status text checked below can only come from
    // these inserts.
    message_log::resetForTesting();
    int refused = 0;
    for (int i = 0; i < 5000; ++i) {
        if (!note.editor().insert(std::string(1, char('a' + i % 26)))) ++refused;
    }
    // Each insert is one byte and the editor holds 4096, so the last 904 are refused. The
    // repeating alphabet makes a lost or shifted byte visible.
    EXPECT_EQ(refused, 5000 - 4096);
    EXPECT_FALSE(message_log::statusMessage().view().empty()) << "the refusal is said on the status line";
    note.refresh();
    ASSERT_EQ(note.data().text_len, 4096u);
    const std::string typed = note.editor().text();
    EXPECT_EQ(note.saved(), typed);

    Note reloaded(test_support::savedJson(note.node()));
    EXPECT_EQ(reloaded.editor().text(), typed);
    reloaded.refresh();
    EXPECT_EQ(reloaded.saved(), typed);
}

TEST(TextNote, LoadedTextSitsBeforeTheCursorAndOneUndoEmptiesIt) {
    Note note(R"({"TextNote":{"text":"abc"}})");
    EXPECT_EQ(note.editor().text(), "abc");
    EXPECT_EQ(note.editor().cursor, 3u);
    EXPECT_EQ(note.editor().anchor, 3u);
    note.refresh();
    EXPECT_EQ(note.saved(), "abc");
    // Loading counts as a single edit in the undo history, so one undo goes back to the empty
    // text, and the next refresh must shorten the record to match.
    note.editor().undo();
    note.refresh();
    EXPECT_EQ(note.editor().text(), "");
    EXPECT_EQ(note.data().text_len, 0u);
}

TEST(TextNote, ASizeBelowFourIsShownAsFourAfterTheFirstFrame) {
    // The lower limit applies to the shown size only. A width of 2 and a height of -7 are both
    // drawn as 4, giving an editor 4 wide and 4 - 1 = 3 high, while the record keeps the loaded
    // numbers.
    Note note(R"({"TextNote":{"note_width":2,"note_height":-7}})");
    note.refresh();
    EXPECT_EQ(note.gui_node.width, 4);
    EXPECT_EQ(note.gui_node.height, 4);
    EXPECT_EQ(note.gui_node.components[0].rect.width, 4);
    EXPECT_EQ(note.gui_node.components[0].rect.height, 3);
    EXPECT_EQ(note.data().note_width, 2) << "the saved size is the user's";
}

TEST(TextNote, RemovalReleasesTheEditorOnTheMainThreadWhicheverThreadRemovesIt) {
    for (const bool on_audio_thread : {false, true}) {
        SCOPED_TRACE(on_audio_thread ? "removed on the audio thread" : "removed on the main thread");
        Note note;
        // 300 inserts of 5 bytes are 1500 bytes, well within the 4096, so none is refused for room
        // and the history really overflows. Removal then has undo and redo snapshots to release as
        // well as the text.
        for (int i = 0; i < 300; ++i) note.editor().insert("edit ");  // undo snapshots beyond the 256 kept
        for (int i = 0; i < 20; ++i) note.editor().undo();             // and redo snapshots
        ASSERT_GT(note.editor().redo_count, 0u);
        Graph& graph = note.fx.graph;
        // No second thread is started: the flag alone makes the pool treat the removal as coming
        // from the audio thread.
        graph.pool().setOnAudioThread(on_audio_thread);
        // The editor is released here or queued for release, so note.editor() must not be used
        // afterwards.
        graph.removeNode(note.id);
        graph.pool().setOnAudioThread(false);
        // A removal on the main thread releases at once and queues nothing. One on the audio
        // thread leaves a single entry, which drain() then releases.
        EXPECT_EQ(deferred_release::pending(), on_audio_thread ? 1u : 0u);
        deferred_release::drain();
        EXPECT_EQ(deferred_release::pending(), 0u);
        // Whatever stayed taken shows in the leak check of the sanitizer build.
    }
}

TEST(TextNote, ANoteWithoutAFaceTakesAndFreesNothing) {
    test_support::GraphFixture fx;
    const uint16_t id = fx.addReal(NodeType::TextNote);
    ASSERT_NE(id, 0);
    EXPECT_EQ(fx.node(id).data<TextNoteData>().editor, nullptr);
    // Audio-thread removal is the case that would queue a release, so a count of 0 shows that a
    // null editor adds no entry.
    fx.graph.pool().setOnAudioThread(true);
    fx.graph.removeNode(id);
    fx.graph.pool().setOnAudioThread(false);
    EXPECT_EQ(deferred_release::pending(), 0u);
}

}  // namespace
}  // namespace graph::nodes::display::text_note

#pragma once
// The Text note: a resizable note of free text on the canvas, with no ports and no
// signal work. The live text sits in an editor (a gap buffer with its own undo) that the
// face makes on the main thread; once a frame the face copies the text into the node's
// saved copy of at most 4,096 bytes and applies the note's size.
//
// The editor's memory is taken on the main thread only, when the face is built, so a
// note created through the command ring allocates nothing; a note removed on the audio
// thread queues its editor's release for the main thread (graph/core/deferred_release.h).
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::display::text_note {

inline constexpr uint64_t text_bytes = 4'096;  // the saved copy, and the editor's room
inline constexpr int32_t default_width = 8, default_height = 6;

struct TextNoteData {
    char text[text_bytes] = {};  // the saved record starts here
    char text_end = 0;           // the 0 byte after a full copy
    uint64_t text_len = 0;       // bytes of `text` in use
    int32_t note_width = default_width;    // grid units
    int32_t note_height = default_height;  // grid units
    // The live editor, made by the face (main thread); null until then. Not saved.
    void* editor = nullptr;
    int32_t synced_version = -1;  // the editor version last copied into `text`
};

// How the face releases an editor it made (set when the face registers).
using EditorRelease = void (*)(void* editor);
void setEditorRelease(EditorRelease release);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
// Releases the editor: at once on the main thread, through the release queue on the
// audio thread.
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::display::text_note

/*
 * Creates the Text note's node and hands back its editor when the node goes. init makes only the
 * state, without ports or a process function, and the editor pointer stays null until the face
 * fills it. deinit knows the editor only as an untyped pointer and needs the function given to
 * setEditorRelease to free it.
 */
#include "graph/nodes/display/text_note.h"

#include <atomic>

#include "graph/core/deferred_release.h"
#include "graph/core/pools.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::display::text_note {

namespace {

constexpr NodeDef definition{
    .name = "Text",
    .description = "Text label for annotating patches",
    .flags = node_flags::Display,
    .width = 8,
    .height = 7,
    .has_title = false,
};

constexpr json::FieldDesc fields[] = {
    JSON_STRING(TextNoteData, text, text_len),
    JSON_FIELD(TextNoteData, note_width),
    JSON_FIELD(TextNoteData, note_height),
};

std::atomic<EditorRelease> editor_release{nullptr};

}  // namespace

void setEditorRelease(EditorRelease release) { editor_release.store(release, std::memory_order_relaxed); }

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = allocateState<TextNoteData>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::TextNote);
    return node;
}

void deinit(Node& node) {
    TextNoteData& d = node.data<TextNoteData>();
    void* editor = d.editor;
    // Cleared before the release, so a second deinit finds null and does not free the editor
    // twice.
    d.editor = nullptr;
    const EditorRelease release = editor_release.load(std::memory_order_relaxed);
    if (!editor || !release) return;
    // A node without a pool counts as off the audio thread.
    deferred_release::release(release, editor, node.pool && node.pool->onAudioThread());
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::TextNote, definition, init);
    registerNodeData<TextNoteData>(tables, NodeType::TextNote, fields);
    tables.self_contained[toIndex(NodeType::TextNote)] = true;
}

}  // namespace graph::nodes::display::text_note

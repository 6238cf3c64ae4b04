// Canvas side of the Text note: the editor filling the note above a one-unit strip, the
// editor made here on the main thread, and the once-a-frame copy of its text into the
// saved record.
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "base/allocators.h"
#include "graph/nodes/display/text_note.h"
#include "graph/registry/node_tables.h"
#include "gui/canvas/node_components/text_fields.h"
#include "gui/nodes/gui_node.h"
#include "gui/widgets/gap_buffer.h"

namespace graph::nodes::display::text_note {

namespace {

namespace tf = gui::canvas::node_components::text_fields;
static_assert(tf::note_text_capacity == text_bytes, "the editor holds what the note saves");

// The live editor and what its component binds: one block from the heap, owned by the
// node (its `editor`) and given back by releaseEditor.
struct Editor {
    gui::gap_buffer::GapBuffer buffer;
    tf::NoteEditorBinding binding;
};

void releaseEditor(void* object) {
    auto* editor = static_cast<Editor*>(object);
    editor->buffer.deinit();
    editor->~Editor();
    allocators::general_memory_source.free(editor);
}

// The node's editor, made with the saved text (cursor and anchor after it) on the first call.
Result<Editor*> editorOf(TextNoteData& d) {
    if (d.editor) return static_cast<Editor*>(d.editor);
    void* memory = allocators::general_memory_source.allocate(sizeof(Editor), alignof(Editor));
    if (!memory) return std::unexpected(Error::OutOfMemory);
    auto* editor = new (memory) Editor{};
    if (auto made = editor->buffer.init(allocators::general_memory_source, tf::note_text_capacity); !made) {
        editor->~Editor();
        allocators::general_memory_source.free(memory);
        return std::unexpected(made.error());
    }
    editor->binding.buffer = &editor->buffer;
    const size_t length = size_t(std::min<uint64_t>(d.text_len, text_bytes));
    if (length > 0) {
        editor->buffer.insert(std::string_view(d.text, length));
        editor->buffer.cursor = editor->buffer.anchor = editor->buffer.length();
    }
    d.synced_version = -1;
    d.editor = editor;
    return editor;
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    TextNoteData& d = node.data<TextNoteData>();
    auto editor = editorOf(d);
    if (!editor) return std::unexpected(editor.error());
    (*editor)->binding.width_target = &d.note_width;
    (*editor)->binding.height_target = &d.note_height;
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 0, 0); !made) return made;
    gui_node.width = float(d.note_width);
    gui_node.height = float(d.note_height);
    gui_node.components[0] = {.kind = gui::ComponentKind::gap_buffer_editor,
                              .binding = {gui::BindingTag::gap_buffer, &(*editor)->binding},
                              .rect = {0, 0, float(d.note_width), float(d.note_height - 1)}};
    return {};
}

void refreshGUI(gui::GUINode& gui_node, Node& node) {
    TextNoteData& d = node.data<TextNoteData>();
    if (auto* editor = static_cast<Editor*>(d.editor); editor && int32_t(editor->buffer.version) != d.synced_version) {
        char copy[text_bytes + 1];
        const size_t n = tf::copyOutText(editor->buffer, copy, sizeof copy);
        std::memcpy(d.text, copy, n);
        std::memset(d.text + n, 0, text_bytes - n);
        d.text_end = 0;
        d.text_len = n;
        d.synced_version = int32_t(editor->buffer.version);
    }
    const int32_t w = std::max(tf::min_note_size, d.note_width);
    const int32_t h = std::max(tf::min_note_size, d.note_height);
    gui_node.width = float(w);
    gui_node.height = float(h);
    if (!gui_node.components.empty()) {
        gui_node.components[0].rect.width = float(w);
        gui_node.components[0].rect.height = float(h - 1);
    }
}

}  // namespace

void registerGUI() {
    setEditorRelease(releaseEditor);
    registerNodeGUI(NodeType::TextNote, setupGUI, refreshGUI);
}

}  // namespace graph::nodes::display::text_note

/*
 * Stores one node's settings as a JSON file per preset in a folder for its type, and reads them
 * back into a node of that type. The free functions do the file work and return errors; the dialog
 * functions wrap them, resolve the target from the manager's node_id on each use, and turn results
 * into messages. Opening a dialog sets node_id first, then fills the name field or the list; a
 * load by index relies on that list, and a successful save or load from a dialog closes it. Node
 * data crosses between the GUI and the engine under the graph lock, while parsing and disk access
 * stay outside it.
 */
#include "gui/nodes/preset_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <new>
#include <numeric>
#include <string>

#include "base/allocators.h"
#include "assets/wav_folder.h"
#include "cairnlib/input.h"
#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_registry.h"
#include "gui/nodes/command_system.h"
#include "gui/nodes/console_messages.h"
#include "gui/nodes/patch_model.h"
#include "gui/widgets/ui.h"
#include "json/reader.h"
#include "json/writer.h"
#include "base/paths.h"

namespace gui::preset_manager {

namespace {

namespace log = graph::message_log;

std::string folderOf(graph::NodeType type) {
    std::string folder(presets_folder);
    folder += '/';
    folder += graph::nodeTypeTagName(type);
    return folder;
}

// Refuses a path over path_capacity instead of cutting it, since a shortened path would name a
// different file. The name is joined as it stands, so callers must have rejected separators before
// this.
Result<std::string> presetPath(graph::NodeType type, std::string_view name) {
    std::string path = folderOf(type);
    path += '/';
    path += name;
    path += extension;
    if (path.size() > path_capacity) return std::unexpected(Error::NoSpaceLeft);
    return path;
}

// A subpatch's container and boundary nodes record which subpatch and which port they
// stand for: another node's record would tie this one to the other's subpatch.
bool holdsStructure(graph::NodeType type) {
    return type == graph::NodeType::SubpatchContainer || type == graph::NodeType::SubpatchInput ||
           type == graph::NodeType::SubpatchOutput;
}

// Looks the node up again on each call, because it may have been removed while a menu or box was
// open. Id 0 means no target, and the id comparison rejects a slot that does not hold the node
// asked for. Callers must handle null.
graph::Node* targetNode(PatchModel& gui) {
    if (!gui.graph || gui.presets.node_id == 0) return nullptr;
    graph::Node* node = gui.graph->findNode(gui.presets.node_id);
    return node && node->id == gui.presets.node_id ? node : nullptr;
}

}  // namespace

size_t listPresetNames(graph::NodeType type, NameTable& names, LengthTable& lengths) {
    size_t count = 0;
    paths::PathBuffer buffer{};
    const auto folder = paths::join(buffer, folderOf(type));
    if (!folder) return 0;
    DIR* dir = opendir(folder->data());
    if (!dir) return 0;
    // The limit is tested before the next entry is read, so names[count] stays inside the table.
    // Skipped entries do not use up a slot.
    while (count < max_presets) {
        const dirent* entry = readdir(dir);
        if (!entry) break;
        const std::string_view file(entry->d_name);
        if (file.size() < extension.size() || !file.ends_with(extension) || !assets::isRegularFile(dir, *entry)) continue;
        const std::string_view name = file.substr(0, file.size() - extension.size());
        // A name of 127 bytes still fits and leaves one zero byte at the end of its 128-byte slot.
        if (name.size() > name_capacity - 1) continue;
        std::array<char, name_capacity>& slot = names[count];
        slot.fill(0);
        std::copy(name.begin(), name.end(), slot.begin());
        lengths[count] = name.size();
        ++count;
    }
    closedir(dir);
    // Byte order, a name before every longer name it begins.
    auto nameAt = [&](size_t i) { return std::string_view(names[i].data(), size_t(lengths[i])); };
    // Sorts row numbers instead of the rows, then places the rows from copies, because writing in
    // place would overwrite rows still to be read. With "b" in row 0 and "a" in row 1, order
    // becomes {1, 0}, so the new row 0 is taken from old row 1. Rows past count are left as they
    // were.
    std::array<size_t, max_presets> order{};
    std::iota(order.begin(), order.begin() + count, size_t(0));
    std::sort(order.begin(), order.begin() + count, [&](size_t a, size_t b) { return nameAt(a) < nameAt(b); });
    const NameTable unsorted_names = names;
    const LengthTable unsorted_lengths = lengths;
    for (size_t i = 0; i < count; ++i) {
        names[i] = unsorted_names[order[i]];
        lengths[i] = unsorted_lengths[order[i]];
    }
    return count;
}

void listPresets(PresetManager& manager, graph::NodeType type) {
    manager.count = listPresetNames(type, manager.names, manager.name_lens);
}

// Parses and checks the whole file before touching the node, so a malformed file or one of another
// type leaves it unchanged.
Status loadPreset(graph::Graph& graph, graph::Node& node, std::string_view name) {
    // Listed names are file names; anything else must not reach another folder.
    if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return std::unexpected(Error::InvalidName);
    // The folder comes from the node's own type, but a file there can still hold another type's
    // data, hence the tag check after parsing.
    const auto path = presetPath(node.nodeType(), name);
    if (!path) return std::unexpected(path.error());
    const auto text = paths::readFile(*path, max_file_bytes);
    if (!text) return std::unexpected(text.error());

    json::Reader reader(*text);
    auto data = graph::parseNodeData(reader, allocators::general_memory_source);
    if (!data) return std::unexpected(data.error());
    // One value and nothing after it but white space.
    const auto end = reader.next();
    if (!end) return std::unexpected(end.error());
    if (end->kind != json::TokenKind::End) return std::unexpected(Error::SyntaxError);
    if (data->tag != node.nodeType()) return std::unexpected(Error::NodeTypeMismatch);
    if (holdsStructure(node.nodeType())) return std::unexpected(Error::Unsupported);

    // Under the lock, so no block sees the record half written; the engine keeps running.
    graph::beginGraphLock();
    const Status applied = graph::applyNodeData(node, *data);
    // The hook runs inside the same lock, after the fields are in place, and is skipped when
    // applying them failed. The lock is released on both paths.
    if (applied && node.onDeserialize) node.onDeserialize(node);
    graph::endGraphEdit(graph);
    return applied;
}

Status savePreset(graph::Graph& graph, const graph::Node& node, std::string_view name) {
    if (!paths::isPlainFileName(name)) return std::unexpected(Error::InvalidName);
    const auto path = presetPath(node.nodeType(), name);
    if (!path) return std::unexpected(path.error());
    // The nothrow form turns a failed allocation into an OutOfMemory result instead of an
    // exception.
    const std::unique_ptr<graph::NodeData> data(new (std::nothrow) graph::NodeData());
    if (!data) return std::unexpected(Error::OutOfMemory);
    {
        const graph::GraphLockScope lock(graph);  // blocks write the node's running state
        *data = graph::nodeDataToUnion(node);
    }
    // Works from the copy taken above, so neither the formatting nor the disk write holds the
    // engine's lock.
    json::Writer writer;
    if (auto written = graph::writeNodeData(writer, *data); !written) return written;
    return paths::writeFileAtomic(*path, writer.text());
}

bool loadListed(PatchModel& gui, size_t index) {
    PresetManager& manager = gui.presets;
    // Past the end, name() would give an empty string and the load would look for a file called
    // just ".json"; a stale index is dropped here without a message.
    if (index >= manager.count) return false;
    const std::string name(manager.name(index));
    graph::Node* node = targetNode(gui);
    // A node that has gone is reported through the same path as a file error, so the user still
    // gets a message.
    return reportLoad(name, node ? loadPreset(*gui.graph, *node, name) : Status(std::unexpected(Error::NodeNotFound)));
}

bool reportLoad(std::string_view name, const Status& loaded) {
    if (!loaded) {
        console::loadPresetFailed(name, loaded.error());
        log::log(load_failed_text);
        return false;
    }
    log::logf("Loaded preset '{}'", name);
    command_system::markDirty();  // no undo step, but a change to the project
    return true;
}

void performSave(PatchModel& gui) {
    PresetManager& manager = gui.presets;
    const std::string name(manager.name_edit.text());
    // Returns before anything is logged, leaving the box open for typing.
    if (name.empty()) return;
    const graph::Node* node = targetNode(gui);
    const Status saved = node ? savePreset(*gui.graph, *node, name) : Status(std::unexpected(Error::NodeNotFound));
    if (!saved) {
        console::savePresetFailed(name, saved.error());
        log::log(saved.error() == Error::InvalidName ? bad_name_text : save_failed_text);
        return;
    }
    log::logf("Saved preset '{}'", name);
    closeDialog(gui);
}

void performLoad(PatchModel& gui) {
    // A failed load leaves the box open, with its list and selection intact, so another preset can
    // be chosen.
    if (loadListed(gui, gui.presets.selected)) closeDialog(gui);
}

void openSaveDialog(PatchModel& gui, uint16_t node_id) {
    PresetManager& manager = gui.presets;
    // Must be set before targetNode, which reads it.
    manager.node_id = node_id;
    const graph::Node* node = targetNode(gui);
    manager.node_type = node ? uint16_t(node->nodeType()) : 0;
    manager.name_buffer.fill(0);
    // A fresh TextEdit drops the state of the previous edit before it is aimed at the cleared
    // buffer. It keeps a raw pointer into this same manager, so the manager must not be moved or
    // copied elsewhere while the field is in use.
    manager.name_edit = text_edit::TextEdit{};
    manager.name_edit.buffer = manager.name_buffer.data();
    manager.name_edit.capacity = uint32_t(manager.name_buffer.size());
    ui::setFocusedText(&manager.name_edit);
    // A key typed before the box opened is not its first letter.
    cairnlib::input::discardPendingChars();
    gui.preset_dialog = dialog_save;
}

void openLoadDialog(PatchModel& gui, uint16_t node_id) {
    PresetManager& manager = gui.presets;
    manager.node_id = node_id;
    const graph::Node* node = targetNode(gui);
    manager.node_type = node ? uint16_t(node->nodeType()) : 0;
    // Cleared first so that a missing node shows an empty list rather than the names of the node
    // before it.
    manager.count = 0;
    if (node) listPresets(manager, node->nodeType());
    manager.selected = 0;
    manager.scroll = 0;
    gui.preset_dialog = dialog_load;
}

void closeDialog(PatchModel& gui) {
    gui.preset_dialog = dialog_none;
    ui::setFocusedText(nullptr);
}

}  // namespace gui::preset_manager

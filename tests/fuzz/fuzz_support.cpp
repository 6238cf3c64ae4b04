/*
 * Brings the program up without a window or audio device so that fuzz targets can feed it files,
 * projects and sound. startEditor calls startProgram first, then builds one engine Graph and one
 * GUI root that last for the whole process. The Graph is published through
 * audio_engine::engine_graph, which is where endFrame and outputsFinite find it, while the save
 * check works on the GUI root it is given. File helpers write below folders that startProgram sets
 * up, so it has to run before them. Set-up errors and failed checks end in fail, which does not
 * return.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "assets/asset_manager.h"
#include "base/paths.h"
#include "base/worker.h"
#include "device/audio_engine.h"
#include "graph/core/commands.h"
#include "graph/core/engine_globals.h"
#include "graph/core/graph.h"
#include "graph/core/pools.h"
#include "graph/core/signal_kind.h"
#include "graph/services/thread_ids.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_type.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "graph/stores/piano_roll_clips.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/nodes/node_guis.h"
#include "gui/project/save_load.h"
#include "gui/settings/settings.h"
#include "gui/timeline/timeline_commands.h"

namespace fuzz {

namespace {

// These stay empty until startProgram fills them. `home` and `scratch` are siblings inside
// `program_folder`, so removing that one folder clears both.
std::filesystem::path home;
std::filesystem::path scratch;
std::filesystem::path program_folder;

void dropLine(std::string_view) {}

// An error in making the folders is ignored here because the open that follows then fails and
// reports it. Empty `bytes` still leave an empty file, as O_TRUNC cuts any old content.
void writeWhole(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(fmt::format("cannot write {}", path.string()));
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from what is done.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) fail(fmt::format("cannot write {}", path.string()));
        done += size_t(n);
    }
    ::close(fd);
}

}  // namespace

// The precision in the format is needed because a string_view need not end in a null byte. abort
// runs no exit handlers, so the private folder stays on disk after a fault.
void fail(std::string_view what) {
    std::fprintf(stderr, "fuzz fault: %.*s\n", int(what.size()), what.data());
    std::fflush(stderr);
    std::abort();
}

void startProgram() {
    static bool started = false;
    if (started) return;
    started = true;
    // One folder per process: targets run side by side.
    const char* base = std::getenv("BRAIDWELL_FUZZ_TMP");
    // The folder named by the variable has to exist already: mkdtemp makes just the last part of
    // the path.
    const std::filesystem::path root = base ? base : (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
    std::string pattern = (root / "braidwell-fuzz-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name from
    // here on.
    if (!::mkdtemp(pattern.data())) fail("cannot make the private home folder");
    home = std::filesystem::path(pattern) / "home";
    scratch = std::filesystem::path(pattern) / "scratch";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(scratch);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    // Plugin search folders come from the environment as well; none outside the home.
    ::unsetenv("CLAP_PATH");
    ::unsetenv("VST3_PATH");
    // The sink is set before the data folder is opened, so console lines from that step are
    // dropped too.
    graph::message_log::setConsoleSink(dropLine);
    // This reads the environment, so the variables above must be set first; otherwise the user's
    // own folders could be opened.
    if (auto opened = paths::openDataFolderFromEnvironment(); !opened) fail("cannot open the data folder");
    paths::createStandardFolders();
    // The thread that calls startProgram is recorded as the main thread.
    graph::thread_ids::recordMainThread();
    // The folder goes with the process when it exits (see removeProgramFolder otherwise).
    program_folder = pattern;
    std::atexit(removeProgramFolder);
}

// Clearing the path makes a second call do nothing, so a direct call and the exit handler can both
// happen in one process.
void removeProgramFolder() {
    if (program_folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(program_folder, ignored);
    program_folder.clear();
}

std::string dataPath(std::string_view relative) {
    return fmt::format("{}/{}", paths::dataFolder(), relative);
}

void putDataFile(std::string_view relative, std::string_view bytes) { writeWhole(dataPath(relative), bytes); }

// `name` must be relative, since joining an absolute path would replace `scratch`. A repeated name
// overwrites the earlier file.
std::string putScratchFile(std::string_view name, std::string_view bytes) {
    const std::filesystem::path path = scratch / std::string(name);
    writeWhole(path, bytes);
    return path.string();
}

void removeDataFile(std::string_view relative) { ::unlink(dataPath(relative).c_str()); }

// `max_nodes` counts on the first call alone; later calls return the existing root whatever they
// pass.
gui::GUI& startEditor(uint32_t max_nodes) {
    static gui::GUI* root = nullptr;
    if (root) return *root;
    startProgram();
    static graph::CommandRing commands;
    static graph::ResponseRing responses;
    static graph::Graph engine;
    if (auto r = assets::asset_manager.init(); !r) fail("the sample store did not start");
    (void)worker::global_worker.start();
    // The engine and the threads stop before the static records they use go, in the order
    // of the program's end.
    std::atexit([] {
        // Exit handlers run in reverse order of registration. This one is registered after
        // startProgram's, so the threads stop before the private folder is removed, and after the
        // static Graph and rings are constructed, so it runs before they are destroyed.
        gui::save_load::deinitEngineGraphs(engine);
        // Waiting before the stop lets saves already queued finish.
        worker::save_worker.waitIdle();
        worker::save_worker.stop();
        worker::file_index_worker.stop();
        worker::global_worker.stop();
        assets::asset_manager.deinit();
    });
    graph::piano_roll_clips::initArena(allocators::general_memory_source);
    gui::settings::Settings settings;
    // No device supplies these values, so they are fixed here. playBlocks and outputsFinite read
    // the block length back, so each checks 256 frames per block.
    graph::engine_block_length.store(256);
    graph::engine_sample_rate.store(44100.0f);
    audio_engine::setChannelCounts(2, 0);
    if (auto r = graph::global_context::initBuffers(); !r) fail("the global buffers were not made");
    graph::GraphConfig config;
    config.max_nodes = max_nodes;
    // With the default of 320 nodes this gives 1280 buffers of each of these four kinds, and 320
    // each for notes and lists below.
    config.max_audio_buffers = config.max_control_buffers = config.max_gate_buffers = config.max_integer_buffers =
        4 * max_nodes;
    config.max_note_buffers = config.max_list_buffers = max_nodes;
    config.open_midi = false;
    if (auto r = engine.init(&commands, &responses, config); !r) fail("the Graph was not built");
    // Published only once init has succeeded, so a reader sees either null or a built Graph.
    audio_engine::engine_graph.store(&engine);
    engine.paused.store(0, std::memory_order_release);
    gui::registerAllNodeGUIs();
    if (auto r = graph::initCategoryNodeLists(); !r) fail("the node lists were not made");
    gui::command_system::initHistory();
    root = gui::createGUI(&engine, settings);
    if (!root) fail("the GUI root was not made");
    gui::command_system::setGUI(root);
    gui::timeline_commands::init(&root->shortcuts, &root->timeline_tab);
    gui::save_load::install(*root);
    // The default patch comes last, after the node faces, the node lists, the command system and
    // the save code are set up.
    if (auto r = gui::save_load::addDefaultNodes(*root); !r) fail("the default patch was not made");
    return *root;
}

// Before startEditor has published a Graph, this only drains the messages.
void endFrame() {
    if (graph::Graph* g = audio_engine::engine_graph.load()) g->pool().drainLongBufferFrees();
    graph::message_log::drainRing();
}

bool playBlocks(int blocks, std::string* where) {
    const uint32_t frames = uint32_t(graph::engine_block_length.load());
    // One buffer of two channels, 512 floats at 256 frames, serves every block. The sample number
    // in `where` is an index into it, and the run stops at the first bad value.
    std::vector<float> device(size_t(frames) * 2);
    for (int b = 0; b < blocks; ++b) {
        audio_engine::audioCallback(device.data(), frames * 2, nullptr, 0, frames);
        for (size_t i = 0; i < device.size(); ++i) {
            if (std::isfinite(device[i])) continue;
            if (where) *where = fmt::format("block {}, sample {}: {}", b, i, device[i]);
            return false;
        }
    }
    return true;
}

// Afterwards the editor holds the reopened project rather than the one it was called with.
void checkSavedAndReopened(gui::GUI& root, std::string_view what) {
    const auto saved = gui::save_load::serializeGraphState(root);
    check(saved.has_value(), "{} cannot be saved", what);
    const auto reopened = gui::save_load::loadGraphState(root, putScratchFile("saved.patch", *saved));
    // The message arguments are evaluated even when the check holds, so the error is read only if
    // there is one.
    check(reopened.has_value(), "{} does not open again once saved: error.{}", what,
          reopened ? "" : errorName(reopened.error()));
    const auto resaved = gui::save_load::serializeGraphState(root);
    check(resaved.has_value(), "{} cannot be saved once reopened", what);
    if (sameSavedProject(*saved, *resaved)) return;
    fail(fmt::format("{} changes when saved and opened again at {}", what, firstDifference(*saved, *resaved)));
}

// The allowance goes one way: `first` must end with the empty section, and what `second` holds
// there is not compared. For example, {"a":1,"orca_patches":[]} matches
// {"a":1,"orca_patches":["x"]}, because both have {"a":1 before the key.
bool sameSavedProject(std::string_view first, std::string_view second) {
    if (first == second) return true;
    // The ORCA section is the document's last.
    constexpr std::string_view empty_orca = ",\"orca_patches\":[]}";
    constexpr std::string_view orca_key = ",\"orca_patches\":";
    if (!first.ends_with(empty_orca)) return false;
    const size_t at = second.rfind(orca_key);
    return at != std::string_view::npos && first.substr(0, first.size() - empty_orca.size()) == second.substr(0, at);
}

std::string firstDifference(std::string_view a, std::string_view b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    // If one text is a prefix of the other, `at` is the shorter length, so `from` never passes
    // either end. A difference at byte 100 shows up to 160 bytes from byte 40.
    const size_t from = at < 60 ? 0 : at - 60;
    return fmt::format("byte {}: ...{} / ...{}", at, a.substr(from, 160), b.substr(from, 160));
}

bool outputsFinite(uint16_t id, std::string* where) {
    graph::Graph* g = audio_engine::engine_graph.load();
    const graph::Node* node = g ? g->findNode(id) : nullptr;
    // A missing node counts as passing, so a caller can ask about an id that is no longer in the
    // Graph.
    if (!node) return true;
    const uint64_t frames = graph::engine_block_length.load();
    for (size_t p = 0; p < node->outputs.size(); ++p) {
        const graph::Port& port = node->outputs[p];
        const uint64_t index = port.loadBufferIndex();
        if (index == 0) continue;
        // Outputs of other signal kinds leave this list empty and go unchecked. A null channel is
        // skipped by the loop condition below.
        std::vector<const float*> channels;
        if (port.signalKind() == graph::SignalKind::Audio) {
            const graph::AudioBuffer buffer = g->pool().audio(index);
            channels = {buffer.left, buffer.right};
        } else if (port.signalKind() == graph::SignalKind::Control) {
            channels = {g->pool().control(index)};
        }
        for (const float* samples : channels) {
            for (uint64_t i = 0; samples && i < frames; ++i) {
                if (std::isfinite(samples[i])) continue;
                if (where) *where = fmt::format("output {}, frame {}: {}", p, i, samples[i]);
                return false;
            }
        }
    }
    return true;
}

}  // namespace fuzz

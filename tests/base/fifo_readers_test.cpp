// A FIFO (or a link to one) where a reader expects a file: every reader of the engine
// refuses it at once, as it refuses any file that is not a regular one, and goes on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "assets/wav_file.h"
#include "base/allocators.h"
#include "base/file_index.h"
#include "base/paths.h"
#include "base/worker.h"
#include "graph/nodes/samplers/soundfont_player.h"
#include "graph/plugins/clap_registry.h"
#include "graph/plugins/plugin_cache.h"
#include "graph/plugins/plugin_registry.h"
#include "graph/plugins/vst3_registry.h"
#include "support/fifo.h"
#include "support/temp_data_folder.h"
#include "support/temp_dir.h"
#include "support/user_plugins.h"

namespace {

namespace fs = std::filesystem;
using test_support::makeFifo;
using test_support::returnsWithoutWaiting;

// Puts a FIFO where a reader looks for its file and runs the read under returnsWithoutWaiting,
// because a plain open of a FIFO for reading blocks until a writer appears. The first test fixes
// what the two paths functions answer for files, links, devices, folders and absent names.
// FifoReaders then takes the higher-level readers through a table of cases, each with its own FIFO
// location and its own expectations. errorOf turns a result into an optional error, so success and
// failure can be compared in one way.
template <typename T>
std::optional<Error> errorOf(const Result<T>& result) {
    if (result) return std::nullopt;
    return result.error();
}

TEST(RegularFiles, OnlyARegularFileOpensAndNothingElseWaits) {
    test_support::TempDir dir;
    const fs::path file = dir.path() / "file.txt", fifo = dir.path() / "fifo", link = dir.path() / "link";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("twelve bytes", f);
    std::fclose(f);
    makeFifo(fifo);
    fs::create_symlink(fifo, link);
    fs::create_symlink(file, dir.path() / "file link");
    struct Case {
        fs::path path;
        std::optional<Error> error;  // none: it opens
    };
    // Links follow their target: the one to the text file opens, the one to the FIFO fails. A
    // device and a folder fail with the same error as the FIFO, and only the absent name gives
    // FileNotFound.
    const Case cases[] = {
        {file, std::nullopt},
        {dir.path() / "file link", std::nullopt},
        {fifo, Error::ReadFailed},
        {link, Error::ReadFailed},
        {"/dev/null", Error::ReadFailed},
        {dir.path(), Error::ReadFailed},
        {dir.path() / "missing", Error::FileNotFound},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(returnsWithoutWaiting(
            [&] {
                auto opened = paths::openRegularFile(c.path.string());
                EXPECT_EQ(errorOf(opened), c.error) << c.path;
                // The limit of 64 is well above the 12 bytes in the file, so size cannot be the
                // cause of a failure here.
                auto read = paths::readRegularFile(c.path.string(), 64);
                EXPECT_EQ(errorOf(read), c.error) << c.path;
                if (read) {
                    EXPECT_EQ(*read, "twelve bytes");
                }
            },
            {fifo}))
            << c.path;
    }
    // The limit is inclusive: 12 bytes are too many for a limit of 11 and are read whole with a
    // limit of 12.
    EXPECT_EQ(paths::readRegularFile(file.string(), 11).error(), Error::FileTooBig);
    EXPECT_EQ(paths::readRegularFile(file.string(), 12).value(), "twelve bytes");
    // An empty path is refused as a name, not reported as a missing file.
    EXPECT_EQ(paths::openRegularFile("").error(), Error::InvalidName);
}

// Each reader with a FIFO at the name it reads; it must come back without waiting.
struct ReaderCase {
    const char* label;
    const char* fifo;  // under the data folder (a leading "~/" : under HOME)
    std::function<void(const fs::path& fifo)> read;
};

class FifoReaders : public testing::Test {
protected:
    test_support::PluginFolder plugins;  // a data folder with the user-plugin registry ready
    // Drops both characters of the "~/" prefix. If the slash stayed, the rest would be an absolute
    // path and joining it would discard the home folder. "~/s/kick.wav" becomes s/kick.wav under
    // home.
    fs::path where(std::string_view relative) const {
        if (relative.starts_with("~/")) return plugins.data.home() / relative.substr(2);
        return plugins.data.data() / relative;
    }
};

TEST_F(FifoReaders, EveryReaderRefusesAFifoAtItsFileWithoutWaiting) {
    const ReaderCase cases[] = {
        {"a data file", "program/settings.json",
         [](const fs::path&) { EXPECT_EQ(paths::readFile("program/settings.json", 4096).error(), Error::ReadFailed); }},
        {"the projects folder file", "program/projects_dir.txt",
         [](const fs::path&) {
             // The read reports nothing itself, so the refusal shows in the projects folder being
             // empty afterwards.
             paths::readProjectsFolder();
             EXPECT_EQ(paths::projectsFolder(), "");
         }},
        {"a plugin catalogue cache", "plugins/.cache/clap_catalogue.json",
         [](const fs::path&) { EXPECT_FALSE(graph::plugin_cache::load("plugins/.cache/clap_catalogue.json")); }},
        {"a file index cache", "program/file_index_samples.bin",
         [this](const fs::path&) {
             // The worker is declared before the service that is built on it, so it is destroyed
             // after it.
             worker::Worker w;
             file_index::Service service{w};
             ASSERT_TRUE(service.start());
             file_index::Request request;
             request.roots = {plugins.scan.string()};
             request.classify = [](std::string_view) -> std::optional<uint8_t> { return uint8_t(1); };
             // This has to be the same name as the case's FIFO, or the service would never meet
             // it. The refused cache must not keep the walk from running and publishing.
             request.cache_path = "program/file_index_samples.bin";
             request.data_folder = true;
             service.request(1, request);
             w.waitIdle();
             EXPECT_TRUE(service.take(1)) << "the walk's index is published";
         }},
        {"user-plugin candidates that link to a FIFO", "~/elsewhere/fifo",
         [this](const fs::path& fifo) {
             // Two candidate names of different kinds lead to the one FIFO, so both ways of taking
             // up a plugin file are tried in a single scan.
             for (const char* name : {"linked.so", "packed.bwplug"}) fs::create_symlink(fifo, plugins.scan / name);
             graph::plugin_registry::scanDirectory(plugins.scan.string());
             EXPECT_EQ(graph::plugin_registry::count(), 0);
             // The loop deletes the FIFO after this case, and links left here would dangle in the
             // plugin folder during the later cases.
             for (const char* name : {"linked.so", "packed.bwplug"}) fs::remove(plugins.scan / name);
         }},
        {"the plugin loading marker", "plugins/.loading",
         [](const fs::path&) {
             // The fixture has already made the registry ready, so it is taken down first to have
             // startUp go through the marker again. Coming back without waiting is the whole
             // check.
             graph::plugin_registry::deinit();
             graph::plugin_registry::startUp();  // reads the marker, then writes it around each load
         }},
        {"a CLAP bundle's Info.plist", "~/b/Named.clap/Contents/Info.plist",
         [this](const fs::path&) {
             // With the property list unreadable, the library name falls back to the bundle's own
             // name without its extension, here Named.
             const fs::path bundle = plugins.data.home() / "b" / "Named.clap";
             EXPECT_EQ(graph::clap_registry::libraryPath(bundle.string()), (bundle / "Contents/MacOS/Named").string());
         }},
        {"a CLAP library", "~/c/Lib.clap/Contents/MacOS/Lib",
         [this](const fs::path&) {
             const fs::path bundle = plugins.data.home() / "c" / "Lib.clap";
             EXPECT_FALSE(graph::clap_registry::openBundle(bundle.string()));
         }},
        {"a VST3 library", "~/v/Lib.vst3/Contents/x86_64-linux/Lib.so",
         [this](const fs::path&) {
             const fs::path bundle = plugins.data.home() / "v" / "Lib.vst3";
             EXPECT_FALSE(graph::vst3_registry::openBundle(bundle.string()));
         }},
        {"a sample", "~/s/kick.wav",
         [](const fs::path& fifo) {
             auto decoded = assets::wav_file::readAll(fifo.c_str(), allocators::general_memory_source);
             EXPECT_EQ(errorOf(decoded), Error::ReadFailed);
         }},
        {"a SoundFont", "~/s/piano.sf2",
         [](const fs::path& fifo) {
             const std::string path = fifo.string();
             EXPECT_EQ(graph::nodes::samplers::soundfont_player::loadSoundFont(path.c_str(), path.size()), nullptr);
         }},
    };
    // The cases share one fixture, so each FIFO is removed before the next case starts.
    for (const ReaderCase& c : cases) {
        const fs::path fifo = where(c.fifo);
        makeFifo(fifo);
        EXPECT_TRUE(returnsWithoutWaiting([&] { c.read(fifo); }, {fifo})) << c.label << " waited on its FIFO";
        fs::remove(fifo);
    }
}

}  // namespace

#pragma once
// The user-plugin registry: every user plugin the program has loaded, by index and by id.
//
// Plugins are found by scanning folders (the BRAIDWELL_PLUGIN_PATH folders, then the data
// folder's "plugins/user" and "plugins/braidwell"). A candidate is a regular file or a
// link whose name ends in ".so" or ".bwplug" (a packed bundle). Each one is copied (or
// unpacked) into "plugins/.cache" under a private random name, opened from there,
// and its descriptor validated; a refused plugin leaves nothing behind. A plugin keeps its
// slot until shutdown.
//
// Main thread only, except `entry`, which any thread may call: a slot is written
// completely before the count that makes it visible is raised (release), and slots
// never move before `deinit`.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "braidwell/plugin.h"
#include "base/error.h"

namespace graph::plugin_registry {

using PluginDescriptor = BwPluginDescriptor;

inline constexpr size_t max_plugins = 256;
inline constexpr size_t max_id_bytes = 128;    // what a project keeps of an id
inline constexpr size_t max_param_name_bytes = 40;  // what a project restores of a name
inline constexpr uint64_t max_bundle_library_bytes = 256ull << 20;
inline constexpr uint64_t max_manifest_bytes = 65536;
inline constexpr int max_bundle_format = 1;
inline constexpr std::string_view library_extension = ".so";
inline constexpr std::string_view bundle_extension = ".bwplug";
inline constexpr std::string_view bundle_library_member = "x86_64-linux.so";
inline constexpr std::string_view bundle_manifest_member = "manifest.json";
inline constexpr std::string_view cache_folder = "plugins/.cache";
// Written before user plugins load and removed once they have: a start that finds it
// knows a plugin stopped the program while it loaded.
inline constexpr std::string_view loading_marker = "plugins/.loading";

struct UserPluginEntry {
    const PluginDescriptor* descriptor = nullptr;
    void* handle = nullptr;
    std::string id;
    std::string path;       // the file that was found: folder, "/", name
    std::string temp_path;  // the private copy that is loaded
    uint8_t used = 0;
};

struct Opened {
    void* handle = nullptr;
    const PluginDescriptor* descriptor = nullptr;
    std::string temp_path;
};

// Start-up: marks the registry initialised, creates "plugins/user", deletes every regular
// file in "plugins/.cache", then scans (`scanAll`) unless the last start stopped while
// loading a plugin that is still in place: then nothing is loaded and a warning names
// that file. The data folder must be open.
void startUp();
// The user's rescan: forgets the stopped start and scans again (adds new files and ids).
void rescan();
// Scans BRAIDWELL_PLUGIN_PATH (non-empty ':'-separated entries, left to right), then
// "plugins/user", then "plugins/braidwell". Does nothing while not initialised.
void scanAll();
// Scans one folder, without going into subfolders.
void scanDirectory(std::string_view folder);
// Copies or unpacks the file at `path` into the cache, opens the copy and validates its
// descriptor. Errors: OutOfMemory, OpenFailed, MalformedBundle, UnsupportedBundle,
// NoBuildForPlatform, MissingSymbol, IncompatibleVersion, MalformedDescriptor,
// NoPluginId. On an error nothing stays open and no copy is left.
Result<Opened> openAndValidate(std::string_view path);
// Deletes the private copy at `temp_path` (a failure is ignored) and clears the string.
void releaseTempCopy(std::string& temp_path);
// Shutdown, after every node using a plugin is gone: closes every library, deletes the
// copies, empties the registry and clears the initialised flag.
void deinit();

// Marks the registry initialised without scanning (tests that scan folders themselves).
void initialiseEmpty();
bool initialised();

// Slots in use (acquire). Any thread.
uint16_t count();
// Slot `index` when it is in use with a descriptor, else null. Any thread.
const UserPluginEntry* entry(uint16_t index);
// The index of the plugin with id `id`. Main thread.
std::optional<uint16_t> findById(std::string_view id);

// True when the descriptor's tags carry the tag bit tied to node category flag bit
// `category_bit` (only its low 6 bits are used); false for categories no tag maps to.
bool hasNodeTag(const PluginDescriptor& descriptor, uint8_t category_bit);

}  // namespace graph::plugin_registry

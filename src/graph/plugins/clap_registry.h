#pragma once
// The CLAP catalogue: every CLAP plugin the program can place, by index and by id, and the
// plugin libraries ("bundles") it has opened.
//
// Entries come from the catalogue cache at start-up (no bundle is opened) and from a
// rescan. A rescan walks the plugin folders here but opens each bundle in a scan child
// process (plugin_scan), so a plugin that crashes or hangs while it is listed costs that
// bundle only. A bundle is opened in the program when a node first needs it, and stays
// open until exit. Entries and bundles are only appended; an index stays valid for the
// run. Main thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "graph/plugins/bundle_error.h"
#include "graph/plugins/plugin_scan.h"

struct clap_plugin_entry;
struct clap_plugin_factory;

namespace graph::clap_registry {

inline constexpr size_t max_plugins = 512;
inline constexpr size_t max_bundles = 128;
inline constexpr uint8_t max_depth = 8;          // folders below a search folder that are listed
inline constexpr size_t max_library_path = 1023;  // bytes; longer is NameTooLong
inline constexpr size_t max_info_plist_bytes = 1 << 20;
inline constexpr std::string_view bundle_suffix = ".clap";

struct ClapPluginEntry {
    std::string id;
    std::string name;
    std::string path;
    std::optional<uint16_t> bundle;
    bool missing = false;
    bool used = false;
};

struct ClapBundle {
    std::string path;
    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;
    bool used = false;
};

// Initialises the registry once (an empty catalogue); later calls do nothing.
void init();
bool initialised();

// Adds or refreshes the entry with this id. Refreshing clears its missing mark, takes a
// new name, and a new path with the bundle open under that path (if any).
BundleResult<uint16_t> registerPlugin(std::string_view id, std::string_view name, std::string_view path);
std::optional<uint16_t> findLoadedBundle(std::string_view path);
// Opens a bundle: a folder ("Contents/Info.plist" names the library in "Contents/MacOS/")
// or the library itself. Errors: TooManyBundles, MissingEntry, IncompatibleVersion,
// EntryInitFailed, NoFactory, NoPlugins, OutOfMemory.
BundleResult<uint16_t> openBundle(std::string_view path);
// Opens (or reuses) the bundle in this process and registers every plugin it lists.
BundleResult<void> scanBundle(std::string_view path);
// The plugins an open bundle lists (null descriptors skipped).
BundleResult<std::vector<plugin_scan::Listed>> listBundle(uint16_t bundle);
// Registers what `path` listed, with the "found" lines; `bundle` is set on each entry
// when the bundle is open in this process.
void registerListed(std::string_view path, const std::vector<plugin_scan::Listed>& listed,
                    std::optional<uint16_t> bundle);
// The library a bundle path names (the folder case reads its Info.plist).
std::string libraryPath(std::string_view bundle_path);

// A rescan's walk of one search folder: candidates (names ending ".clap") are listed by
// a scan child and registered; other folders are walked down to `max_depth` levels;
// links are not followed. Failures are logged.
void scanDirectoryRec(std::string_view path, uint8_t depth);
// The walk's rules, for a rescan that walks on a thread of its own.
plugin_scan::WalkRules walkRules();
// The paths of the bundles open in the program (a copy for a rescan's own thread).
std::vector<std::string> openBundlePaths();
// Enters what a rescan found for one candidate: its lines, the failure or the plugins.
void enterFound(const plugin_scan::Found& found);

// Marks every used entry missing (the start of a rescan).
void markAllMissing();
// Entries in use (missing or not).
uint16_t count();
const ClapPluginEntry* entry(uint16_t index);  // null when out of range or unused
std::optional<uint16_t> findById(std::string_view id);
// In use and either not missing or with its bundle open.
bool available(uint16_t index);
uint16_t availableCount();
uint16_t bundleCount();
const ClapBundle* bundle(uint16_t index);
// Remembers that the entry's plugin comes from this open bundle (a node opened it).
void setEntryBundle(uint16_t index, uint16_t bundle);

// Exit, after every node is gone: each open bundle's entry deinit runs; libraries stay
// mapped. Does nothing while not initialised.
void deinit();

}  // namespace graph::clap_registry

#pragma once
// The VST3 catalogue: every audio-module class the program can place, by index and by id
// (the class id as 32 hex digits), and the VST3 modules it has opened.
//
// Entries come from the catalogue cache at start-up (no module is opened) and from a
// rescan, which walks the folders here and lists each module in a scan child
// (plugin_scan). A module is opened in the program when a node first needs it and stays
// open until exit. A module is "<Name>.vst3/Contents/x86_64-linux/<Name>.so", or a
// ".vst3" file that is the library itself; it exports "GetPluginFactory" and may export
// "ModuleEntry(void*)" and "ModuleExit()". Only appended; main thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/plugins/bundle_error.h"
#include "graph/plugins/plugin_scan.h"
#include "graph/plugins/vst3_abi.h"

namespace Steinberg {
class IPluginFactory;
}

namespace graph::vst3_registry {

inline constexpr size_t max_plugins = 512;
inline constexpr size_t max_bundles = 128;
inline constexpr uint8_t max_depth = 8;
inline constexpr std::string_view bundle_suffix = ".vst3";
inline constexpr std::string_view module_folder = "Contents/x86_64-linux";
// The one category that makes a class a catalogue entry.
inline constexpr std::string_view audio_module_category = "Audio Module Class";

struct Vst3PluginEntry {
    std::string id;  // 32 lowercase hex digits
    std::string name;
    std::string sub_categories;
    std::string path;
    std::optional<uint16_t> bundle;
    vst3_abi::ClassId class_id{};
    bool missing = false;
    bool used = false;
};

using ModuleExit = bool (*)();

struct Vst3Bundle {
    std::string path;
    void* handle = nullptr;
    ModuleExit exit = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    bool used = false;
};

void init();
bool initialised();

BundleResult<uint16_t> registerPlugin(const vst3_abi::ClassId& class_id, std::string_view name,
                                      std::string_view sub_categories, std::string_view path);
std::optional<uint16_t> findLoadedBundle(std::string_view path);
// Errors: TooManyBundles, MissingEntry, EntryInitFailed, NoFactory, NoPlugins,
// OutOfMemory.
BundleResult<uint16_t> openBundle(std::string_view path);
// The library of a bundle path: the module inside a folder, the path itself otherwise.
std::string libraryPath(std::string_view bundle_path);
// True when a class info's 32-byte category field holds exactly "Audio Module Class".
bool isAudioModuleCategory(const char (&category)[32]);
// The audio-module classes of an open bundle.
BundleResult<std::vector<plugin_scan::Listed>> listBundle(uint16_t bundle);
// Registers what `path` listed, with the "found" lines.
void registerListed(std::string_view path, const std::vector<plugin_scan::Listed>& listed,
                    std::optional<uint16_t> bundle);
// Opens (or finds) the bundle in this process and registers its classes; logs failures.
void tryLoadBundle(std::string_view path);
// A rescan's walk: candidates (names ending ".vst3", links too) are listed by a scan
// child; other folders, and links to folders, are walked down to `max_depth` levels.
void scanDirectoryRec(std::string_view folder, uint8_t depth);
// The walk's rules, for a rescan that walks on a thread of its own.
plugin_scan::WalkRules walkRules();
// The paths of the bundles open in the program (a copy for a rescan's own thread).
std::vector<std::string> openBundlePaths();
// Enters what a rescan found for one candidate: its lines, the failure or the classes.
void enterFound(const plugin_scan::Found& found);

// Records the open bundle of an entry (a node opened it).
void setEntryBundle(uint16_t index, uint16_t bundle);
void markAllMissing();
uint16_t count();
const Vst3PluginEntry* entry(uint16_t index);
std::optional<uint16_t> findById(std::string_view id);
bool available(uint16_t index);
uint16_t availableCount();
uint16_t bundleCount();
const Vst3Bundle* bundle(uint16_t index);

// Exit: releases each factory and calls each module's exit; libraries stay mapped.
void deinit();

}  // namespace graph::vst3_registry

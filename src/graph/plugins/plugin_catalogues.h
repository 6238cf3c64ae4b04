#pragma once
// The three plugin catalogues together: the CLAP and VST3 caches read at start-up, and the
// rescan of one kind that the settings dialog's Plugins page runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace graph::plugin_catalogues {

enum class Kind : uint8_t { clap, vst3, custom };

std::string_view kindName(Kind kind);  // "CLAP", "VST3", "Custom"

// Start-up, after the user-plugin scan: initialises the CLAP and VST3 catalogues and
// fills them from their caches, without opening a bundle.
void loadCaches();

// The folders a rescan of CLAP or VST3 walks, in order: the environment variable's
// non-empty ':'-separated entries, the data folder's own folder, the system folders,
// then the one under HOME.
std::vector<std::string> searchFolders(Kind kind);

// Rescans one kind on this thread and returns the number it found. CLAP and VST3:
// every entry is marked missing, the folders are walked, the cache is rewritten with
// the entries found again. Custom: the user-plugin folders (no cache).
uint16_t rescan(Kind kind);

// --- The settings dialog's rescan, off the main thread ------------------------------
// CLAP and VST3: the folders are walked and every bundle listed by its scan child on a
// thread of the rescan's own, so the window keeps drawing and says which bundle is being
// listed; the catalogue takes what was found on the main thread once all are listed
// (finishRescan), entering it as rescan does. Custom: user plugins are opened in the
// program itself and entered into their registry as they load, so their rescan runs on
// the main thread, in the first finishRescan after the start (the frame before it shows
// that it has begun).
struct RescanProgress {
    bool running = false;
    Kind kind = Kind::clap;
    uint32_t done = 0;   // bundles listed
    uint32_t total = 0;  // bundles found in the folders (0 while they are walked)
    std::string current;  // the file name of the bundle being listed
};
// Main thread. False while a rescan runs.
bool startRescan(Kind kind);
RescanProgress rescanProgress();
// Main thread, once a frame: when the rescan has ended, its result entered and the
// number it found (as rescan gives it); none while it runs or when none was started.
std::optional<uint16_t> finishRescan();
// At exit: the rescan stops after the bundle being listed; nothing it found is entered.
void stopRescan();
// The dialog's line for a rescan under way: "Listing bundle {n} of {N}: {name}", or
// "Looking for bundles..." while the folders are walked.
std::string progressText(const RescanProgress& progress);

// What the Plugins page shows for a kind: available CLAP or VST3 entries, or user
// plugins with a descriptor.
uint16_t shownCount(Kind kind);

// A row's text: "{d} plugin{s} found", no "s" for one.
std::string foundText(uint16_t count);
// The status line after a rescan: "{kind}: found {d} plugin(s)", or "Rescan complete"
// when that does not fit its 96 bytes.
std::string statusText(Kind kind, uint16_t count);

}  // namespace graph::plugin_catalogues

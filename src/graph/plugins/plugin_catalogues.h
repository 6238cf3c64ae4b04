#pragma once
// The three plugin catalogues together: the CLAP and VST3 caches read at start-up, and the
// rescan of one kind that the settings dialog's Plugins page runs.
#include <cstdint>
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

// What the Plugins page shows for a kind: available CLAP or VST3 entries, or user
// plugins with a descriptor.
uint16_t shownCount(Kind kind);

// A row's text: "{d} plugin{s} found", no "s" for one.
std::string foundText(uint16_t count);
// The status line after a rescan: "{kind}: found {d} plugin(s)", or "Rescan complete"
// when that does not fit its 96 bytes.
std::string statusText(Kind kind, uint16_t count);

}  // namespace graph::plugin_catalogues

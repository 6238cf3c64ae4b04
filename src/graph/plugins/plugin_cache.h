#pragma once
// The CLAP and VST3 catalogue caches: "program/plugin_cache_clap.json" and
// "program/plugin_cache_vst3.json" in the data folder, so a start knows the plugins
// without opening a bundle. One JSON object: "version" (1) and "plugins", each
// {"id", "name", "path", "sub_categories"}.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace graph::plugin_cache {

inline constexpr std::string_view clap_cache = "program/plugin_cache_clap.json";
inline constexpr std::string_view vst3_cache = "program/plugin_cache_vst3.json";
inline constexpr int current_version = 1;
inline constexpr size_t max_file_bytes = 16u << 20;

struct CacheEntry {
    std::string id;
    std::string name;
    std::string path;
    std::string sub_categories;
};

struct CacheFile {
    int version = current_version;
    std::vector<CacheEntry> entries;
};

// The cache at `relative` under the data folder. None when it is missing, unreadable,
// larger than 16 MiB or of another version (silently), or does not parse (with a
// warning that names the error).
std::optional<CacheFile> load(std::string_view relative);
// The file's text: keys in order, two-space indentation.
std::string format(const std::vector<CacheEntry>& entries);
// Replaces the cache atomically; a failure is logged and the old file stays.
void save(std::string_view relative, const std::vector<CacheEntry>& entries);

}  // namespace graph::plugin_cache

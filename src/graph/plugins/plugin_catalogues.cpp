#include "graph/plugins/plugin_catalogues.h"

#include <cstdlib>
#include <span>
#include <fmt/format.h>

#include "graph/plugins/clap_registry.h"
#include "graph/plugins/bundle_error.h"
#include "graph/plugins/plugin_cache.h"
#include "graph/plugins/plugin_registry.h"
#include "graph/plugins/vst3_abi.h"
#include "graph/plugins/vst3_registry.h"
#include "base/paths.h"

namespace graph::plugin_catalogues {

namespace {

struct KindPlaces {
    const char* variable;
    std::string_view data_folder;
    std::span<const std::string_view> system;
    std::string_view home;
};

constexpr std::string_view clap_system_folders[] = {"/usr/lib/clap"};
constexpr std::string_view vst3_system_folders[] = {"/usr/lib/vst3", "/usr/local/lib/vst3"};

KindPlaces places(Kind kind) {
    if (kind == Kind::clap) return {"CLAP_PATH", "plugins/clap/linux", clap_system_folders, "/.clap"};
    return {"VST3_PATH", "plugins/vst3/linux", vst3_system_folders, "/.vst3"};
}

std::vector<plugin_cache::CacheEntry> clapEntries() {
    std::vector<plugin_cache::CacheEntry> out;
    for (uint16_t i = 0; i < clap_registry::count(); ++i) {
        const auto* e = clap_registry::entry(i);
        if (e && !e->missing) out.push_back({e->id, e->name, e->path, ""});
    }
    return out;
}

std::vector<plugin_cache::CacheEntry> vst3Entries() {
    std::vector<plugin_cache::CacheEntry> out;
    for (uint16_t i = 0; i < vst3_registry::count(); ++i) {
        const auto* e = vst3_registry::entry(i);
        if (e && !e->missing) out.push_back({e->id, e->name, e->path, e->sub_categories});
    }
    return out;
}

}  // namespace

std::string_view kindName(Kind kind) {
    switch (kind) {
    case Kind::clap: return "CLAP";
    case Kind::vst3: return "VST3";
    case Kind::custom: return "Custom";
    }
    return "Custom";
}

void loadCaches() {
    clap_registry::init();
    if (const auto cache = plugin_cache::load(plugin_cache::clap_cache)) {
        for (const auto& e : cache->entries) (void)clap_registry::registerPlugin(e.id, e.name, e.path);
        catalogueLog(fmt::format("info: CLAP: {} plugin(s) from cache", clap_registry::count()));
    } else {
        catalogueLog("info: CLAP: no plugin cache; run Settings → Plugins → Rescan to scan");
    }
    vst3_registry::init();
    if (const auto cache = plugin_cache::load(plugin_cache::vst3_cache)) {
        for (const auto& e : cache->entries) {
            const auto class_id = vst3_abi::hexToTuid(e.id);
            if (class_id) (void)vst3_registry::registerPlugin(*class_id, e.name, e.sub_categories, e.path);
        }
        catalogueLog(fmt::format("info: VST3: {} plugin(s) from cache", vst3_registry::count()));
    } else {
        catalogueLog("info: VST3: no plugin cache; run Settings → Plugins → Rescan to scan");
    }
}

std::vector<std::string> searchFolders(Kind kind) {
    const KindPlaces p = places(kind);
    std::vector<std::string> folders;
    if (const char* env = std::getenv(p.variable)) {
        std::string_view rest(env);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            if (const std::string_view part = rest.substr(0, colon); !part.empty()) folders.emplace_back(part);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (!paths::dataFolder().empty()) folders.push_back(fmt::format("{}/{}", paths::dataFolder(), p.data_folder));
    for (const std::string_view folder : p.system) folders.emplace_back(folder);
    if (const char* home = std::getenv("HOME")) folders.push_back(fmt::format("{}{}", home, p.home));
    return folders;
}

uint16_t rescan(Kind kind) {
    if (kind == Kind::custom) {
        if (!plugin_registry::initialised()) return 0;
        plugin_registry::rescan();
        return plugin_registry::count();
    }
    const std::vector<std::string> folders = searchFolders(kind);
    uint16_t found = 0;
    if (kind == Kind::clap) {
        clap_registry::init();
        clap_registry::markAllMissing();
        for (const std::string& folder : folders) clap_registry::scanDirectoryRec(folder, 0);
        const auto entries = clapEntries();
        plugin_cache::save(plugin_cache::clap_cache, entries);
        found = uint16_t(entries.size());
    } else {
        vst3_registry::init();
        vst3_registry::markAllMissing();
        for (const std::string& folder : folders) vst3_registry::scanDirectoryRec(folder, 0);
        const auto entries = vst3Entries();
        plugin_cache::save(plugin_cache::vst3_cache, entries);
        found = uint16_t(entries.size());
    }
    catalogueLog(fmt::format("info: {}: scan found {} plugin(s)", kindName(kind), found));
    return found;
}

uint16_t shownCount(Kind kind) {
    switch (kind) {
    case Kind::clap: return clap_registry::availableCount();
    case Kind::vst3: return vst3_registry::availableCount();
    case Kind::custom: {
        uint16_t n = 0;
        for (uint16_t i = 0; i < plugin_registry::count(); ++i) n = uint16_t(n + (plugin_registry::entry(i) ? 1 : 0));
        return n;
    }
    }
    return 0;
}

std::string foundText(uint16_t count) { return fmt::format("{} plugin{} found", count, count == 1 ? "" : "s"); }

std::string statusText(Kind kind, uint16_t count) {
    constexpr size_t status_capacity = 96;
    std::string text = fmt::format("{}: found {} plugin(s)", kindName(kind), count);
    return text.size() < status_capacity ? text : std::string("Rescan complete");
}

}  // namespace graph::plugin_catalogues

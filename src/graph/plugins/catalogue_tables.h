#pragma once
// The tables a plugin catalogue keeps: entries and opened bundles, each appended only, and
// the id map. Entries need `id`, `path`, `bundle`, `missing` and `used`; bundles `path`
// and `used`. Main thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace graph {

template <typename Entry, typename Bundle, size_t MaxEntries, size_t MaxBundles>
struct CatalogueTables {
    std::array<Entry, MaxEntries> entries{};
    uint16_t entry_count = 0;
    std::array<Bundle, MaxBundles> bundles{};
    uint16_t bundle_count = 0;
    std::unordered_map<std::string, uint16_t> ids;
    bool initialised = false;

    const Entry* entry(uint16_t index) const {
        return index < entry_count && entries[index].used ? &entries[index] : nullptr;
    }
    const Bundle* bundle(uint16_t index) const {
        return index < bundle_count && bundles[index].used ? &bundles[index] : nullptr;
    }
    std::optional<uint16_t> findById(std::string_view id) const {
        const auto found = ids.find(std::string(id));
        if (found == ids.end()) return std::nullopt;
        return found->second;
    }
    std::optional<uint16_t> findLoadedBundle(std::string_view path) const {
        for (uint16_t i = 0; i < bundle_count; ++i)
            if (bundles[i].used && bundles[i].path == path) return i;
        return std::nullopt;
    }
    // In use and either not missing or with its bundle open.
    bool available(uint16_t index) const {
        const Entry* e = entry(index);
        return e && (!e->missing || e->bundle.has_value());
    }
    uint16_t availableCount() const {
        uint16_t n = 0;
        for (uint16_t i = 0; i < entry_count; ++i) n = uint16_t(n + (available(i) ? 1 : 0));
        return n;
    }
    void markAllMissing() {
        for (uint16_t i = 0; i < entry_count; ++i)
            if (entries[i].used) entries[i].missing = true;
    }
    // Refreshes a known path: a new path re-resolves the entry's bundle.
    void refreshPath(Entry& e, std::string_view path) {
        if (e.path == path) return;
        e.path = std::string(path);
        e.bundle = findLoadedBundle(path);
    }
    // Start-up: an empty catalogue, once.
    void init() {
        if (initialised) return;
        ids.clear();
        initialised = true;
    }
    // Exit: `release` gets each used bundle first; then everything is emptied.
    template <typename Release>
    void clear(Release&& release) {
        if (!initialised) return;
        for (uint16_t i = 0; i < entry_count; ++i) entries[i] = Entry{};
        entry_count = 0;
        for (uint16_t i = 0; i < bundle_count; ++i) {
            if (bundles[i].used) release(bundles[i]);
            bundles[i] = Bundle{};
        }
        bundle_count = 0;
        ids = {};
        initialised = false;
    }
    // Appends `fresh` under its id; false when the table is full.
    bool append(Entry&& fresh, uint16_t& index) {
        if (entry_count >= MaxEntries) return false;
        index = entry_count;
        ids.emplace(fresh.id, index);
        entries[index] = std::move(fresh);
        entry_count = uint16_t(index + 1);
        return true;
    }
};

}  // namespace graph

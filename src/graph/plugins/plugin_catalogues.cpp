/*
 * Fills the plugin registries from their caches and runs rescans, either at once or on a worker
 * thread. A threaded rescan copies what the worker needs into a job, lets it walk the folders and
 * list the bundles, and enters the results on the main thread when finishRescan sees the finished
 * flag. Both ways end in enterRescan, which marks entries missing, enters the finds and saves the
 * cache. One job exists at a time, and the registries are touched on the main thread only.
 */
#include "graph/plugins/plugin_catalogues.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <fmt/format.h>

#include "graph/plugins/clap_registry.h"
#include "graph/plugins/bundle_error.h"
#include "graph/plugins/plugin_cache.h"
#include "graph/plugins/plugin_registry.h"
#include "graph/plugins/plugin_scan.h"
#include "graph/plugins/vst3_abi.h"
#include "graph/plugins/vst3_registry.h"
#include "base/paths.h"

namespace graph::plugin_catalogues {

namespace {

// `data_folder` is relative to the data folder, while `home` is appended to HOME as it stands and
// so begins with '/'.
struct KindPlaces {
    const char* variable;
    std::string_view data_folder;
    std::span<const std::string_view> system;
    std::string_view home;
};

constexpr std::string_view clap_system_folders[] = {"/usr/lib/clap"};
constexpr std::string_view vst3_system_folders[] = {"/usr/lib/vst3", "/usr/local/lib/vst3"};

// A kind other than clap gets the VST3 row; rescan and startRescan turn custom aside before they
// ask for folders.
KindPlaces places(Kind kind) {
    if (kind == Kind::clap) return {"CLAP_PATH", "plugins/clap/linux", clap_system_folders, "/.clap"};
    return {"VST3_PATH", "plugins/vst3/linux", vst3_system_folders, "/.vst3"};
}

// Missing entries are left out, so a plugin that a rescan did not find is gone from the next
// start's catalogue.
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
        // The result is dropped on purpose of the loop: an entry that cannot be registered does
        // not stop the others, and the line below logs the registry's own count.
        for (const auto& e : cache->entries) (void)clap_registry::registerPlugin(e.id, e.name, e.path);
        catalogueLog(fmt::format("info: CLAP: {} plugin(s) from cache", clap_registry::count()));
    } else {
        catalogueLog("info: CLAP: no plugin cache; run Settings → Plugins → Rescan to scan");
    }
    vst3_registry::init();
    if (const auto cache = plugin_cache::load(plugin_cache::vst3_cache)) {
        for (const auto& e : cache->entries) {
            // An id that does not convert to a class id is passed over.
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
        // "/a::/b" gives "/a" and "/b"; the empty part between the colons is dropped.
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            if (const std::string_view part = rest.substr(0, colon); !part.empty()) folders.emplace_back(part);
            // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop
            // would not end.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // With no data folder the text would become an absolute path from the root, so the entry is
    // left out.
    if (!paths::dataFolder().empty()) folders.push_back(fmt::format("{}/{}", paths::dataFolder(), p.data_folder));
    for (const std::string_view folder : p.system) folders.emplace_back(folder);
    if (const char* home = std::getenv("HOME")) folders.push_back(fmt::format("{}{}", home, p.home));
    return folders;
}

namespace {

uint16_t rescanCustom() {
    if (!plugin_registry::initialised()) return 0;
    plugin_registry::rescan();
    return plugin_registry::count();
}

// The end of a CLAP or VST3 rescan: every entry not found again is missing, the cache
// holds the others. `enter` registers what the walk found.
template <typename Enter>
uint16_t enterRescan(Kind kind, Enter&& enter) {
    uint16_t found = 0;
    if (kind == Kind::clap) {
        clap_registry::init();
        // Marking must come before `enter`: registering a find clears its mark, and what is still
        // marked afterwards was not found.
        clap_registry::markAllMissing();
        enter();
        const auto entries = clapEntries();
        plugin_cache::save(plugin_cache::clap_cache, entries);
        found = uint16_t(entries.size());
    } else {
        vst3_registry::init();
        vst3_registry::markAllMissing();
        enter();
        const auto entries = vst3Entries();
        plugin_cache::save(plugin_cache::vst3_cache, entries);
        found = uint16_t(entries.size());
    }
    catalogueLog(fmt::format("info: {}: scan found {} plugin(s)", kindName(kind), found));
    return found;
}

// A rescan's own thread and what it shares with the main thread (under `lock`).
struct RescanJob {
    // The kind, folders, open paths and rules are set before the thread starts and not changed
    // while it runs, so it reads them without the lock.
    Kind kind = Kind::clap;
    std::vector<std::string> folders;
    std::vector<std::string> open_paths;  // bundles open in the program when it began
    plugin_scan::WalkRules rules;
    std::mutex lock;
    uint32_t done = 0, total = 0;
    std::string current;
    std::vector<plugin_scan::Found> found;
    std::atomic<bool> finished{false};
    // Carries no data with it, so relaxed access is enough; stopRescan's join does the ordering.
    std::atomic<bool> stop{false};
    std::thread thread;
};
std::unique_ptr<RescanJob> job;  // main thread

// Where this thread's log lines go. The sink is a plain function, so its target has to be reached
// through a variable.
thread_local std::vector<std::string>* collected_lines = nullptr;
void collectLine(std::string_view line) {
    if (collected_lines) collected_lines->emplace_back(line);
}

void runJob(RescanJob& j) {
    // The catalogue lines of the listings wait for the main thread, which logs them.
    setCatalogueLogSink(collectLine);
    const plugin_scan::Format format = j.kind == Kind::clap ? plugin_scan::Format::clap : plugin_scan::Format::vst3;
    // Candidates are gathered before the first listing, so the total shown does not grow while
    // bundles are listed.
    std::vector<std::pair<std::string, plugin_scan::EntryKind>> candidates;
    for (const std::string& folder : j.folders) {
        if (j.stop.load(std::memory_order_relaxed)) break;
        plugin_scan::walk(folder, 0, j.rules, [&](const std::string& path, plugin_scan::EntryKind kind) {
            candidates.emplace_back(path, kind);
        });
    }
    {
        const std::lock_guard guard(j.lock);
        j.total = uint32_t(candidates.size());
    }
    for (const auto& [path, kind] : candidates) {
        if (j.stop.load(std::memory_order_relaxed)) break;
        {
            const std::lock_guard guard(j.lock);
            j.current = std::string(plugin_scan::bundleStem(path, ""));
        }
        std::vector<std::string> lines;
        // Set around a single listing, so its lines travel with that bundle; cleared before
        // `lines` is moved away.
        collected_lines = &lines;
        const bool open = std::find(j.open_paths.begin(), j.open_paths.end(), path) != j.open_paths.end();
        plugin_scan::Found found = plugin_scan::listFound(format, path, kind, open);
        collected_lines = nullptr;
        found.lines = std::move(lines);
        // One lock covers both steps, so `done` matches the number of results whenever another
        // thread looks.
        const std::lock_guard guard(j.lock);
        j.found.push_back(std::move(found));
        ++j.done;
    }
    setCatalogueLogSink(nullptr);
    j.finished.store(true, std::memory_order_release);  // what it found is complete
}

}  // namespace

uint16_t rescan(Kind kind) {
    if (kind == Kind::custom) return rescanCustom();
    const std::vector<std::string> folders = searchFolders(kind);
    return enterRescan(kind, [&] {
        for (const std::string& folder : folders) {
            if (kind == Kind::clap) clap_registry::scanDirectoryRec(folder, 0);
            else vst3_registry::scanDirectoryRec(folder, 0);
        }
    });
}

bool startRescan(Kind kind) {
    // Also refuses after the worker has ended, until finishRescan has taken the result.
    if (job) return false;
    try {
        auto started = std::make_unique<RescanJob>();
        started->kind = kind;
        if (kind != Kind::custom) {
            started->folders = searchFolders(kind);
            clap_registry::init();
            vst3_registry::init();
            // Copied here because the worker must not read the registries.
            started->open_paths = kind == Kind::clap ? clap_registry::openBundlePaths() : vst3_registry::openBundlePaths();
            started->rules = kind == Kind::clap ? clap_registry::walkRules() : vst3_registry::walkRules();
            // Started last, when the fields it reads are set. If the thread cannot be created,
            // `started` is freed with no thread attached.
            started->thread = std::thread(runJob, std::ref(*started));
        }
        // Moving the unique_ptr leaves the job at its address, so the reference the thread holds
        // stays valid.
        job = std::move(started);
    } catch (const std::exception&) {  // no memory, or no thread to be had
        job.reset();
        return false;
    }
    return true;
}

// Returns a copy taken under the lock. `running` stays true between the worker's end and the
// finishRescan that collects it.
RescanProgress rescanProgress() {
    if (!job) return {};
    const std::lock_guard guard(job->lock);
    return {true, job->kind, job->done, job->total, job->current};
}

std::optional<uint16_t> finishRescan() {
    if (!job) return std::nullopt;
    if (job->kind == Kind::custom) {
        job.reset();
        return rescanCustom();
    }
    // The acquire pairs with the release at the end of runJob, which is the worker's last use of
    // the job, so the join below is short.
    if (!job->finished.load(std::memory_order_acquire)) return std::nullopt;
    job->thread.join();
    // Taking the job out first means that progress reads as not running from here on, and that the
    // job is freed on return.
    const std::unique_ptr<RescanJob> ended = std::move(job);
    return enterRescan(ended->kind, [&] {
        for (const plugin_scan::Found& found : ended->found) {
            if (ended->kind == Kind::clap) clap_registry::enterFound(found);
            else vst3_registry::enterFound(found);
        }
    });
}

void stopRescan() {
    if (!job) return;
    job->stop.store(true, std::memory_order_relaxed);
    // A custom job has no thread, hence the check. The join must come before the reset, since
    // destroying a joinable std::thread ends the program.
    if (job->thread.joinable()) job->thread.join();
    job.reset();
}

std::string progressText(const RescanProgress& progress) {
    if (progress.total == 0) return "Looking for bundles...";
    // Counts from one: with 3 of 7 done it says 4 of 7. The min holds it at 7 of 7 once the last
    // is listed.
    return fmt::format("Listing bundle {} of {}: {}", std::min(progress.done + 1, progress.total), progress.total,
                       progress.current);
}

uint16_t shownCount(Kind kind) {
    switch (kind) {
    case Kind::clap: return clap_registry::availableCount();
    case Kind::vst3: return vst3_registry::availableCount();
    case Kind::custom: {
        uint16_t n = 0;
        // An index below the count can still give null, so the entries are counted one by one.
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
    // The longest text shown is 95 bytes.
    return text.size() < status_capacity ? text : std::string("Rescan complete");
}

}  // namespace graph::plugin_catalogues

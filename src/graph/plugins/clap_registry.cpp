/*
 * Keeps the catalogue of CLAP plugins and the bundles opened in this program. A directory walk
 * passes each bundle it finds to enterFound(), which either lists a bundle that is already open or
 * takes over the answer of a separate scan; both routes end in registerListed() and
 * registerPlugin(). openBundle() is the step that loads a library and runs its entry code. Entries
 * refer to bundles by index, which works because both tables only grow until deinit(). Everything
 * shares the one registry(), which is not locked.
 */
#include "graph/plugins/clap_registry.h"

#include <dlfcn.h>

#include <fmt/format.h>

#include "clap/entry.h"
#include "clap/factory/plugin-factory.h"
#include "base/paths.h"
#include "graph/plugins/catalogue_tables.h"

namespace graph::clap_registry {

namespace {

using Registry = CatalogueTables<ClapPluginEntry, ClapBundle, max_plugins, max_bundles>;

// Allocated once and never deleted, so no destructor runs over the tables at exit while something
// may still refer to them.
Registry& registry() {
    static Registry* instance = new Registry;  // lives until exit, like the libraries
    return *instance;
}

// The whole file, at most `limit` bytes; none when it cannot be read or is larger.
std::optional<std::string> readSmallFile(const std::string& path, size_t limit) {
    auto text = paths::readRegularFile(path, limit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The executable named by a bundle's Info.plist: the text between the "<string>" and
// "</string>" that follow the first "<key>CFBundleExecutable</key>".
std::string plistExecutable(const std::string& plist_path) {
    const auto text = readSmallFile(plist_path, max_info_plist_bytes);
    if (!text) return {};
    const std::string_view all(*text);
    const size_t key = all.find("<key>CFBundleExecutable</key>");
    if (key == std::string_view::npos) return {};
    const size_t open = all.find("<string>", key);
    if (open == std::string_view::npos) return {};
    // Skips the tag itself: for "<string>Synth</string>" the copy starts at the S and ends before
    // "</string>", giving "Synth".
    const size_t start = open + std::string_view("<string>").size();
    const size_t close = all.find("</string>", start);
    if (close == std::string_view::npos) return {};
    return std::string(all.substr(start, close - start));
}

}  // namespace

void init() { registry().init(); }

bool initialised() { return registry().initialised; }

// The id is the key, so registering a known id updates its entry and returns the same index, which
// keeps indexes held elsewhere valid. Allocation failures are turned into an error here, so
// callers need not catch them.
BundleResult<uint16_t> registerPlugin(std::string_view id, std::string_view name, std::string_view path) {
    Registry& r = registry();
    try {
        if (const auto found = r.findById(id)) {
            ClapPluginEntry& e = r.entries[*found];
            // Undoes markAllMissing() for a plugin that has been found again.
            e.missing = false;
            if (e.name != name) e.name = std::string(name);
            r.refreshPath(e, path);
            return *found;
        }
        uint16_t index = 0;
        // A new entry starts with no bundle, not missing and in use.
        if (!r.append({std::string(id), std::string(name), std::string(path), std::nullopt, false, true}, index))
            return std::unexpected(BundleError::TooManyPlugins);
        return index;
    } catch (const std::bad_alloc&) {
        return std::unexpected(BundleError::OutOfMemory);
    }
}

std::optional<uint16_t> findLoadedBundle(std::string_view path) { return registry().findLoadedBundle(path); }

// A plain file is the library itself. For a directory, a plist naming "Synth" gives the bundle
// path followed by "/Contents/MacOS/Synth".
std::string libraryPath(std::string_view bundle_path) {
    const std::string path(bundle_path);
    if (!plugin_scan::isDirectory(path)) return path;
    std::string executable = plistExecutable(path + "/Contents/Info.plist");
    if (executable.empty()) executable = std::string(plugin_scan::bundleStem(bundle_path, bundle_suffix));
    return path + "/Contents/MacOS/" + executable;
}

// Loads the library, checks its entry, runs its init and gets the plugin factory, in that order,
// then stores the result. Each failure undoes the steps taken so far. The function does not look
// for the same path among the open bundles; scanBundle() does that first.
BundleResult<uint16_t> openBundle(std::string_view path) {
    Registry& r = registry();
    // Checked before loading, so no plugin code runs for a bundle that could not be stored.
    if (r.bundle_count >= max_bundles) return std::unexpected(BundleError::TooManyBundles);
    const std::string bundle_path(path);
    const std::string library = libraryPath(path);
    void* handle = nullptr;
    BundleError open_error = BundleError::NameTooLong;
    // The path reaches dlopen as a C string, so an embedded NUL would cut it short and name a
    // different file.
    if (library.size() <= max_library_path && library.find('\0') == std::string::npos) {
        // The loader opens the library without O_NONBLOCK: a FIFO in its place would hang it.
        if (paths::isRegularFile(library)) handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
        open_error = BundleError::FileNotFound;
    }
    if (!handle) {
        // The log line tells NameTooLong and FileNotFound apart, while the caller gets
        // MissingEntry for both.
        catalogueLog(fmt::format("warning: CLAP: dlopen failed for '{}': error.{}", library, bundleErrorName(open_error)));
        return std::unexpected(BundleError::MissingEntry);
    }
    const auto* entry = static_cast<const clap_plugin_entry*>(::dlsym(handle, "clap_entry"));
    if (!entry) {
        ::dlclose(handle);
        return std::unexpected(BundleError::MissingEntry);
    }
    if (entry->clap_version.major == 0) {
        ::dlclose(handle);
        return std::unexpected(BundleError::IncompatibleVersion);
    }
    // init receives the path of the bundle, not that of the library inside it. If it fails, deinit
    // is not called.
    if (!entry->init || !entry->init(bundle_path.c_str())) {
        ::dlclose(handle);
        return std::unexpected(BundleError::EntryInitFailed);
    }
    // For failures after a successful init. deinit has to run before dlclose, because its code
    // lives in the library being closed.
    const auto refuse = [&](BundleError error) -> BundleResult<uint16_t> {
        if (entry->deinit) entry->deinit();
        ::dlclose(handle);
        return std::unexpected(error);
    };
    const auto* factory = entry->get_factory
                              ? static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID))
                              : nullptr;
    if (!factory) return refuse(BundleError::NoFactory);
    if (!factory->get_plugin_count || factory->get_plugin_count(factory) == 0) return refuse(BundleError::NoPlugins);
    const uint16_t index = r.bundle_count;
    try {
        r.bundles[index] = ClapBundle{bundle_path, handle, entry, factory, true};
    } catch (const std::bad_alloc&) {
        return refuse(BundleError::OutOfMemory);
    }
    // Raised only once the slot is filled, so a failed copy leaves no half-made bundle within the
    // count.
    r.bundle_count = uint16_t(index + 1);
    catalogueLog(fmt::format("info: CLAP: opened '{}'", path));
    return index;
}

// get_plugin_count needs no null test, as openBundle() refuses a factory without it.
// get_plugin_descriptor is not checked there, so the loop tests it, and a factory without it
// yields an empty list.
BundleResult<std::vector<plugin_scan::Listed>> listBundle(uint16_t index) {
    const ClapBundle* b = bundle(index);
    if (!b) return std::unexpected(BundleError::MissingEntry);
    std::vector<plugin_scan::Listed> listed;
    const uint32_t n = b->factory->get_plugin_count(b->factory);
    for (uint32_t i = 0; i < n && b->factory->get_plugin_descriptor; ++i) {
        const clap_plugin_descriptor* d = b->factory->get_plugin_descriptor(b->factory, i);
        // The id is the catalogue key, so a descriptor without one cannot be entered; a missing
        // name merely becomes empty.
        if (!d || !d->id) continue;
        listed.push_back({d->id, d->name ? d->name : "", ""});
    }
    return listed;
}

void registerListed(std::string_view path, const std::vector<plugin_scan::Listed>& listed,
                    std::optional<uint16_t> bundle) {
    Registry& r = registry();
    for (const plugin_scan::Listed& plugin : listed) {
        const auto index = registerPlugin(plugin.id, plugin.name, path);
        if (!index) {
            // Other errors cost only this plugin, and the loop goes on to the next.
            if (index.error() != BundleError::TooManyPlugins) continue;
            catalogueLog(fmt::format("warning: CLAP: plugin limit reached, skipping remainder of '{}'", path));
            return;
        }
        // Without a bundle index the entry keeps what registerPlugin() left in it.
        if (bundle) r.entries[*index].bundle = bundle;
        catalogueLog(fmt::format("info: CLAP: found '{}' (id: {})", plugin.name, plugin.id));
    }
}

// Reuses a bundle that is already open, so its init does not run a second time and no further slot
// is taken.
BundleResult<void> scanBundle(std::string_view path) {
    std::optional<uint16_t> index = findLoadedBundle(path);
    if (!index) {
        auto opened = openBundle(path);
        if (!opened) return std::unexpected(opened.error());
        index = *opened;
    }
    auto listed = listBundle(*index);
    if (!listed) return std::unexpected(listed.error());
    registerListed(path, *listed, index);
    return {};
}

plugin_scan::WalkRules walkRules() { return {bundle_suffix, max_depth, false}; }

std::vector<std::string> openBundlePaths() {
    std::vector<std::string> paths;
    for (uint16_t i = 0; i < registry().bundle_count; ++i)
        if (const ClapBundle* b = bundle(i)) paths.push_back(b->path);
    return paths;
}

void enterFound(const plugin_scan::Found& found) {
    for (const std::string& line : found.lines) catalogueLog(line);
    BundleResult<void> result;
    if (found.in_program) {
        result = scanBundle(found.path);  // open in the program already: nothing new runs
    } else {
        // No answer means there is nothing to enter. Otherwise the answer's log lines are repeated
        // first, so they come before any failure line below.
        if (!found.answer) return;
        for (const std::string& line : found.answer->log_lines) catalogueLog(line);
        if (found.answer->error) result = std::unexpected(*found.answer->error);
    }
    if (!result) {
        const std::string_view what = found.kind == plugin_scan::EntryKind::directory ? "load bundle" : "load";
        catalogueLog(fmt::format("warning: CLAP: failed to {} '{}': error.{}", what, found.path,
                                 bundleErrorName(result.error())));
        return;
    }
    // These plugins were listed without opening the bundle here, so no bundle index is given.
    if (found.answer) registerListed(found.path, found.answer->plugins, std::nullopt);
}

void scanDirectoryRec(std::string_view path, uint8_t depth) {
    plugin_scan::walk(path, depth, walkRules(), [](const std::string& child, plugin_scan::EntryKind kind) {
        // Whether the path is already open is looked up for each child as it is reached, so
        // bundles opened earlier in the walk count too.
        enterFound(plugin_scan::listFound(plugin_scan::Format::clap, child, kind, findLoadedBundle(child).has_value()));
    });
}

void markAllMissing() { registry().markAllMissing(); }
uint16_t count() { return registry().entry_count; }
const ClapPluginEntry* entry(uint16_t index) { return registry().entry(index); }
std::optional<uint16_t> findById(std::string_view id) { return registry().findById(id); }
bool available(uint16_t index) { return registry().available(index); }
uint16_t availableCount() { return registry().availableCount(); }
uint16_t bundleCount() { return registry().bundle_count; }
const ClapBundle* bundle(uint16_t index) { return registry().bundle(index); }

// An index that names no used entry or no open bundle is ignored. The parameter hides the function
// bundle(), hence the call through `r`.
void setEntryBundle(uint16_t index, uint16_t bundle) {
    Registry& r = registry();
    if (index < r.entry_count && r.entries[index].used && r.bundle(bundle)) r.entries[index].bundle = bundle;
}

// Gives each open bundle its deinit call and empties the tables; the libraries stay loaded. A
// second call does nothing until init() has run again.
void deinit() {
    registry().clear([](ClapBundle& b) {
        if (b.entry && b.entry->deinit) b.entry->deinit();
    });
}

}  // namespace graph::clap_registry

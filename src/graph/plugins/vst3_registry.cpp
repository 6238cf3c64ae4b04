/*
 * Keeps the VST3 catalogue, one table of plugin classes and one of opened modules, and fills it by
 * two routes. tryLoadBundle opens a module in this process through openBundle, reads its classes
 * with listBundle and enters them with registerListed. enterFound takes a rescan's result for one
 * candidate and asks a factory again only when that module is open here. Both routes end in
 * registerPlugin, which refreshes an entry whose id is known and otherwise appends one. An opened
 * module keeps its factory reference until deinit.
 */
#include "graph/plugins/vst3_registry.h"

#include <dlfcn.h>

#include <cstring>
#include <fmt/format.h>

#include "base/paths.h"
#include "graph/plugins/catalogue_tables.h"
#include "pluginterfaces/base/ipluginbase.h"

namespace graph::vst3_registry {

namespace {

using Registry = CatalogueTables<Vst3PluginEntry, Vst3Bundle, max_plugins, max_bundles>;

// Built at the first call and never deleted, so no static destructor can take the tables away from
// code that still runs during exit.
Registry& registry() {
    static Registry* instance = new Registry;  // lives until exit, like the libraries
    return *instance;
}

using GetFactory = Steinberg::IPluginFactory* (*)();
using ModuleEntry = bool (*)(void*);

// A fixed-size text field up to its first zero byte (all of it when there is none).
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
    // The bound N keeps the read inside a field that a plugin filled to the last byte. The view
    // points into the field, so callers copy it before the class info goes out of scope.
    return std::string_view(field, ::strnlen(field, N));
}

}  // namespace

void init() { registry().init(); }

bool initialised() { return registry().initialised; }

BundleResult<uint16_t> registerPlugin(const vst3_abi::ClassId& class_id, std::string_view name,
                                      std::string_view sub_categories, std::string_view path) {
    Registry& r = registry();
    try {
        const std::string id = vst3_abi::tuidToHex(class_id);
        // A known id keeps its index and its bundle; only the text that changed is copied. The
        // missing flag is cleared first, before the copies that can throw.
        if (const auto found = r.findById(id)) {
            Vst3PluginEntry& e = r.entries[*found];
            e.missing = false;
            if (e.name != name) e.name = std::string(name);
            if (e.sub_categories != sub_categories) e.sub_categories = std::string(sub_categories);
            r.refreshPath(e, path);
            return *found;
        }
        uint16_t index = 0;
        // Filled by position in the order of the struct's fields: no bundle yet, missing false,
        // used true.
        Vst3PluginEntry fresh{id, std::string(name), std::string(sub_categories), std::string(path), std::nullopt,
                              class_id, false, true};
        if (!r.append(std::move(fresh), index)) return std::unexpected(BundleError::TooManyPlugins);
        return index;
    } catch (const std::bad_alloc&) {
        return std::unexpected(BundleError::OutOfMemory);
    }
}

std::optional<uint16_t> findLoadedBundle(std::string_view path) { return registry().findLoadedBundle(path); }

std::string libraryPath(std::string_view bundle_path) {
    const std::string path(bundle_path);
    // For a folder "/p/Foo.vst3" this gives "/p/Foo.vst3/Contents/x86_64-linux/Foo.so". A path
    // that does not exist is no folder either and comes back unchanged, so it is openBundle's file
    // check that turns it down.
    if (!plugin_scan::isDirectory(path)) return path;
    return fmt::format("{}/{}/{}.so", path, module_folder, plugin_scan::bundleStem(bundle_path, bundle_suffix));
}

bool isAudioModuleCategory(const char (&category)[32]) {
    // Compares the 18 characters of the name, then requires a zero byte at index 18, so a longer
    // category that merely starts the same way does not match. Bytes after that zero are ignored.
    return std::memcmp(category, audio_module_category.data(), audio_module_category.size()) == 0 &&
           category[audio_module_category.size()] == '\0';
}

namespace {

// The number of audio-module classes the factory reports.
size_t countAudioModules(Steinberg::IPluginFactory* factory) {
    size_t n = 0;
    const Steinberg::int32 classes = factory->countClasses();
    for (Steinberg::int32 i = 0; i < classes; ++i) {
        // A class whose info cannot be read is not counted, and a factory reporting zero or fewer
        // classes gives 0, which openBundle answers with NoPlugins.
        Steinberg::PClassInfo info{};
        if (factory->getClassInfo(i, &info) == Steinberg::kResultOk && isAudioModuleCategory(info.category)) ++n;
    }
    return n;
}

}  // namespace

BundleResult<uint16_t> openBundle(std::string_view path) {
    Registry& r = registry();
    // Tested before loading, because dlopen and ModuleEntry already run the module's code and
    // there would be no slot to keep it in.
    if (r.bundle_count >= max_bundles) return std::unexpected(BundleError::TooManyBundles);
    const std::string library = libraryPath(path);
    // The loader opens the library without O_NONBLOCK: a FIFO in its place would hang it.
    const bool regular = paths::isRegularFile(library);
    // RTLD_LOCAL keeps one module's symbols out of the lookups of the others, which all export the
    // same names, such as GetPluginFactory.
    void* handle = regular ? ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL) : nullptr;
    if (!handle) {
        // dlerror describes the last failed loader call, so it is asked only if dlopen really ran.
        // It may return null, hence the fallback text below.
        const char* why = regular ? ::dlerror() : "not a regular file";
        catalogueLog(fmt::format("warning: VST3: skipping '{}': {}", path, why ? why : "unknown error"));
        return std::unexpected(BundleError::MissingEntry);
    }
    // ModuleEntry is optional, and a module without it goes straight on. When it returns false the
    // library is closed without calling ModuleExit, since the module never finished starting.
    if (const auto entry = reinterpret_cast<ModuleEntry>(::dlsym(handle, "ModuleEntry")); entry && !entry(handle)) {
        ::dlclose(handle);
        return std::unexpected(BundleError::EntryInitFailed);
    }
    const auto exit = reinterpret_cast<ModuleExit>(::dlsym(handle, "ModuleExit"));
    // Undoes the steps in reverse for every later failure: factory, module exit, library. The
    // factory's code and the exit function both live in the library, so dlclose has to come last.
    const auto refuse = [&](BundleError error, Steinberg::IPluginFactory* factory) -> BundleResult<uint16_t> {
        if (factory) factory->release();
        if (exit) exit();
        ::dlclose(handle);
        return std::unexpected(error);
    };
    const auto get_factory = reinterpret_cast<GetFactory>(::dlsym(handle, "GetPluginFactory"));
    Steinberg::IPluginFactory* factory = get_factory ? get_factory() : nullptr;
    if (!factory) return refuse(BundleError::NoFactory, nullptr);
    if (countAudioModules(factory) == 0) return refuse(BundleError::NoPlugins, factory);
    const uint16_t index = r.bundle_count;
    try {
        // The slot takes over the factory reference. The count is raised only afterwards, so if
        // copying the path throws, the slot still lies outside the table and refuse can clean up.
        r.bundles[index] = Vst3Bundle{std::string(path), handle, exit, factory, true};
    } catch (const std::bad_alloc&) {
        return refuse(BundleError::OutOfMemory, factory);
    }
    r.bundle_count = uint16_t(index + 1);
    catalogueLog(fmt::format("info: VST3: loaded '{}'", path));
    return index;
}

BundleResult<std::vector<plugin_scan::Listed>> listBundle(uint16_t index) {
    const Vst3Bundle* b = bundle(index);
    if (!b) return std::unexpected(BundleError::MissingEntry);
    Steinberg::IPluginFactory* factory = b->factory;
    Steinberg::IPluginFactory2* factory2 = nullptr;
    void* granted = nullptr;
    // The second factory interface is optional and serves only for the sub-categories; without it,
    // or when its call fails for a class, that text stays empty.
    if (factory->queryInterface(Steinberg::IPluginFactory2_iid, &granted) == Steinberg::kResultOk && granted)
        factory2 = static_cast<Steinberg::IPluginFactory2*>(granted);
    std::vector<plugin_scan::Listed> listed;
    const Steinberg::int32 classes = factory->countClasses();
    for (Steinberg::int32 i = 0; i < classes; ++i) {
        Steinberg::PClassInfo info{};
        if (factory->getClassInfo(i, &info) != Steinberg::kResultOk || !isAudioModuleCategory(info.category)) continue;
        std::string sub_categories;
        Steinberg::PClassInfo2 info2{};
        if (factory2 && factory2->getClassInfo2(i, &info2) == Steinberg::kResultOk)
            sub_categories = std::string(fieldText(info2.subCategories));
        vst3_abi::ClassId class_id{};
        std::memcpy(class_id.data(), info.cid, class_id.size());
        listed.push_back({vst3_abi::tuidToHex(class_id), std::string(fieldText(info.name)), std::move(sub_categories)});
    }
    // Gives back the reference queryInterface granted. The bundle's own factory reference is left
    // alone.
    if (factory2) factory2->release();
    return listed;
}

void registerListed(std::string_view path, const std::vector<plugin_scan::Listed>& listed,
                    std::optional<uint16_t> bundle) {
    Registry& r = registry();
    for (const plugin_scan::Listed& plugin : listed) {
        // Ids arrive as text, also from a scan child, so one that does not parse as a class id is
        // skipped and the rest go on.
        const auto class_id = vst3_abi::hexToTuid(plugin.id);
        if (!class_id) continue;
        const auto index = registerPlugin(*class_id, plugin.name, plugin.sub_categories, path);
        if (!index) {
            // Running out of memory costs only this class, while a full table ends the whole list
            // with a single warning.
            if (index.error() != BundleError::TooManyPlugins) continue;
            catalogueLog(fmt::format("warning: VST3: plugin limit reached, skipping remainder of '{}'", path));
            return;
        }
        // Without a bundle the entry's recorded one stays as it was, so a scan child's listing
        // does not erase the index of a module already opened here.
        if (bundle) r.entries[*index].bundle = bundle;
        catalogueLog(fmt::format("info: VST3: found '{}' (cid: {}, subcat: '{}')", plugin.name, plugin.id,
                                 plugin.sub_categories));
    }
}

namespace {

// The failure line of a bundle; NoPlugins and MissingEntry have said enough already.
void reportFailure(std::string_view path, BundleError error) {
    if (error == BundleError::NoPlugins || error == BundleError::MissingEntry) return;
    catalogueLog(fmt::format("warning: VST3: failed to load bundle '{}': error.{}", path, bundleErrorName(error)));
}

}  // namespace

void tryLoadBundle(std::string_view path) {
    // A module that is already open is listed again from its slot; a second openBundle would run
    // its ModuleEntry again and use up another slot.
    std::optional<uint16_t> index = findLoadedBundle(path);
    if (!index) {
        const auto opened = openBundle(path);
        if (!opened) return reportFailure(path, opened.error());
        index = *opened;
    }
    const auto listed = listBundle(*index);
    if (listed) registerListed(path, *listed, index);
}

plugin_scan::WalkRules walkRules() { return {bundle_suffix, max_depth, true}; }

std::vector<std::string> openBundlePaths() {
    std::vector<std::string> paths;
    for (uint16_t i = 0; i < registry().bundle_count; ++i)
        if (const Vst3Bundle* b = bundle(i)) paths.push_back(b->path);
    return paths;
}

void enterFound(const plugin_scan::Found& found) {
    for (const std::string& line : found.lines) catalogueLog(line);
    // An open module is listed from its live factory, and its entries receive the bundle index. If
    // the path is not among the open bundles, nothing is entered.
    if (found.in_program) {
        if (const auto open = findLoadedBundle(found.path)) {
            if (const auto listed = listBundle(*open)) registerListed(found.path, *listed, open);
        }
        return;
    }
    // With no answer, the lines logged above are all that remains of this candidate.
    if (!found.answer) return;
    for (const std::string& line : found.answer->log_lines) catalogueLog(line);
    if (found.answer->error) return reportFailure(found.path, *found.answer->error);
    // No bundle is passed, because this listing did not come from a module opened in this process.
    registerListed(found.path, found.answer->plugins, std::nullopt);
}

void scanDirectoryRec(std::string_view folder, uint8_t depth) {
    // Each candidate is listed and entered before the callback returns, and whether it is open is
    // asked afresh every time.
    plugin_scan::walk(folder, depth, walkRules(), [](const std::string& child, plugin_scan::EntryKind kind) {
        enterFound(plugin_scan::listFound(plugin_scan::Format::vst3, child, kind, findLoadedBundle(child).has_value()));
    });
}

void setEntryBundle(uint16_t index, uint16_t bundle) {
    Registry& r = registry();
    // An index past the last entry is ignored; the bundle number is stored without a check.
    if (index < r.entry_count) r.entries[index].bundle = bundle;
}

void markAllMissing() { registry().markAllMissing(); }
uint16_t count() { return registry().entry_count; }
const Vst3PluginEntry* entry(uint16_t index) { return registry().entry(index); }
std::optional<uint16_t> findById(std::string_view id) { return registry().findById(id); }
bool available(uint16_t index) { return registry().available(index); }
uint16_t availableCount() { return registry().availableCount(); }
uint16_t bundleCount() { return registry().bundle_count; }
const Vst3Bundle* bundle(uint16_t index) { return registry().bundle(index); }

void deinit() {
    registry().clear([](Vst3Bundle& b) {
        // The release comes before the exit call, since the factory belongs to the module and must
        // not be touched once the module has shut down. Modules without a ModuleExit only lose
        // their factory.
        if (b.factory) b.factory->release();
        if (b.exit) b.exit();
    });
}

}  // namespace graph::vst3_registry

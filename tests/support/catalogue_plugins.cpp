/*
 * Sets up a scan folder with empty plugin catalogues and fills it with copies of built test
 * libraries or plain files. A test constructs the folder object first, puts plugins under its scan
 * path, and then scans them itself. The catalogues and the scan time limit are process-wide, so
 * the destructor resets both for the next test. Separate helpers override an environment variable
 * for a scope and look for mapped files.
 */
#include "support/catalogue_plugins.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "graph/plugins/clap_registry.h"
#include "graph/plugins/plugin_scan.h"
#include "graph/plugins/vst3_registry.h"

namespace test_support {

namespace fs = std::filesystem;

fs::path cataloguePlugin(std::string_view variant) {
    return fs::path(BRAIDWELL_TEST_PLUGIN_DIR) / (std::string(variant) + ".so");
}

CatalogueFolder::CatalogueFolder() {
    // Deinit comes before init so that entries left by earlier code are dropped rather than added
    // to.
    graph::clap_registry::deinit();
    graph::vst3_registry::deinit();
    graph::clap_registry::init();
    graph::vst3_registry::init();
    graph::plugin_scan::setScannerPath(BRAIDWELL_PLUGIN_SCANNER);
    graph::plugin_scan::setTimeLimit(std::chrono::milliseconds(1500));
    scan = data.home() / "scan";
    fs::create_directories(scan);
}

CatalogueFolder::~CatalogueFolder() {
    graph::clap_registry::deinit();
    graph::vst3_registry::deinit();
    graph::plugin_scan::setTimeLimit(graph::plugin_scan::default_time_limit);
}

std::string CatalogueFolder::put(std::string_view variant, std::string_view relative) {
    const fs::path target = scan / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(cataloguePlugin(variant), target, fs::copy_options::overwrite_existing);
    return target.string();
}

std::string CatalogueFolder::putVst3Bundle(std::string_view variant, std::string_view relative) {
    const fs::path bundle = scan / relative;
    // For "a/Foo.vst3" the stem is "Foo", so the library lands in
    // a/Foo.vst3/Contents/x86_64-linux/Foo.so, while the returned path is the bundle folder.
    const std::string stem = bundle.stem().string();
    put(variant, (fs::path(relative) / "Contents" / "x86_64-linux" / (stem + ".so")).string());
    return bundle.string();
}

std::string CatalogueFolder::putFile(std::string_view relative, std::string_view contents) {
    const fs::path target = scan / relative;
    fs::create_directories(target.parent_path());
    // The temporary stream closes at the end of this statement, so the contents are flushed before
    // the path is returned.
    std::ofstream(target, std::ios::binary) << contents;
    return target.string();
}

EnvValue::EnvValue(const char* name, const std::string& value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer. An unset variable leaves
    // the optional empty, which differs from one set to empty text.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

EnvValue::~EnvValue() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
}

bool mapsFileBelow(const fs::path& folder) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    // The trailing slash keeps a folder "scan" from matching files under "scan2".
    const std::string prefix = folder.string() + "/";
    while (std::getline(maps, line))
        if (line.find(prefix) != std::string::npos) return true;
    return false;
}

}  // namespace test_support

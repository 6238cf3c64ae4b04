#pragma once
// User plugins for tests: the test plugins the build makes, the console lines a scan
// writes, packed bundles, and a registry holding Test Gain.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_data_folder.h"

namespace test_support {

// A test plugin library by its variant name ("test_gain", "tg_abi5", ...).
std::filesystem::path testPlugin(std::string_view variant);

// Collects console lines while it lives.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    const std::vector<std::string>& lines() const;
    // The lines that contain `part`.
    std::vector<std::string> matching(std::string_view part) const;
    void clear();
};

// One member of a packed bundle.
struct TarMember {
    std::string name;
    std::string content;
    char type = '0';
};
// An uncompressed ustar archive of `members`, with its two end blocks.
std::string ustar(const std::vector<TarMember>& members);

// The regular files in the data folder's plugin cache.
std::vector<std::string> cacheFiles(const TempDataFolder& folder);

// A data folder with an initialised registry; a folder "scan" under HOME for the test's
// plugin files. The registry is emptied at the end.
class PluginFolder {
public:
    PluginFolder();
    ~PluginFolder();
    TempDataFolder data;
    std::filesystem::path scan;
    // Copies a variant into the scan folder as `name`; returns its path.
    std::string put(std::string_view variant, std::string_view name);
    std::string putFile(std::string_view name, std::string_view contents);
};

// A registry that has loaded Test Gain (index 0).
class TestGainLoaded : public PluginFolder {
public:
    TestGainLoaded();
};

}  // namespace test_support

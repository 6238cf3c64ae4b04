#pragma once
// CLAP and VST3 catalogues for tests: the test plugins the build makes, placed as bundles
// in a scan folder, with both catalogues empty and the scan child of this build in use.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_data_folder.h"

namespace test_support {

// A built test plugin library ("test_clap", "tc_crash", "test_vst3", ...).
std::filesystem::path cataloguePlugin(std::string_view variant);

// A data folder, a folder "scan" beside it, empty CLAP and VST3 catalogues (emptied
// again at the end), and the scan child with a short time limit.
class CatalogueFolder {
public:
    CatalogueFolder();
    ~CatalogueFolder();
    TempDataFolder data;
    std::filesystem::path scan;
    // A library copied to `relative` under the scan folder (folders made); its path.
    std::string put(std::string_view variant, std::string_view relative);
    // A VST3 folder bundle "<relative>" holding Contents/x86_64-linux/<stem>.so.
    std::string putVst3Bundle(std::string_view variant, std::string_view relative);
    std::string putFile(std::string_view relative, std::string_view contents);
};

// An environment variable set for a scope, restored after.
class EnvValue {
public:
    EnvValue(const char* name, const std::string& value);
    ~EnvValue();
    EnvValue(const EnvValue&) = delete;
    EnvValue& operator=(const EnvValue&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// True when the process has a file below `folder` mapped.
bool mapsFileBelow(const std::filesystem::path& folder);

}  // namespace test_support

#pragma once
// Why a CLAP or VST3 bundle, or one of its plugins, was refused. The names are printed in
// log lines as "error." followed by the name.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace graph {

enum class BundleError : uint8_t {
    TooManyPlugins,
    TooManyBundles,
    NameTooLong,
    FileNotFound,
    MissingEntry,
    IncompatibleVersion,
    EntryInitFailed,
    NoFactory,
    NoPlugins,
    OutOfMemory,
};

inline constexpr std::string_view bundle_error_names[] = {
    "TooManyPlugins", "TooManyBundles",  "NameTooLong", "FileNotFound", "MissingEntry",
    "IncompatibleVersion", "EntryInitFailed", "NoFactory", "NoPlugins",   "OutOfMemory",
};

constexpr std::string_view bundleErrorName(BundleError error) { return bundle_error_names[size_t(error)]; }

// The error with this name (as a scan child prints it), none for any other text.
constexpr std::optional<BundleError> bundleErrorFromName(std::string_view name) {
    for (size_t i = 0; i < std::size(bundle_error_names); ++i)
        if (bundle_error_names[i] == name) return BundleError(i);
    return std::nullopt;
}

template <typename T>
using BundleResult = std::expected<T, BundleError>;

// Where the catalogues' lines ("info: ...", "warning: ...") go: the console and the
// session log in the program, the answer pipe in a scan child.
using CatalogueLogSink = void (*)(std::string_view line);
void setCatalogueLogSink(CatalogueLogSink sink);  // this thread's; null: the message log
void catalogueLog(std::string_view line);

}  // namespace graph

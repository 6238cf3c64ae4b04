#pragma once
// Listing CLAP and VST3 bundles during a rescan.
//
// The rescan walks the plugin folders in the program, but never runs plugin code there:
// each bundle found is opened by a scan child, the small helper "braidwell-plugin-scan"
// beside the program, started with an argument vector (no shell). The child opens the
// bundle, lists its plugins and prints them with its log lines on descriptor 3; its own
// output and error streams go nowhere, so a plugin's chatter cannot mix in. The program
// checks every line (lengths, counts, characters, ids) before anything reaches a
// catalogue. A child that crashes, stays silent past the time limit or answers garbage
// costs its bundle only: a warning is logged and the walk goes on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/plugins/bundle_error.h"

namespace graph::plugin_scan {

enum class Format : uint8_t { clap, vst3 };

inline constexpr std::string_view scanner_name = "braidwell-plugin-scan";
inline constexpr std::chrono::milliseconds default_time_limit{15000};
// What one answer may hold.
inline constexpr size_t max_answer_bytes = 1 << 22;
inline constexpr size_t max_line_bytes = 8192;
inline constexpr size_t max_text_bytes = 1024;  // an id, a name, a sub-category text
inline constexpr size_t max_listed_plugins = 4096;
inline constexpr size_t max_log_lines = 256;

std::string_view formatName(Format format);  // "CLAP", "VST3"

// One plugin a bundle lists.
struct Listed {
    std::string id;  // CLAP: the plugin id; VST3: the class id as 32 lowercase hex digits
    std::string name;
    std::string sub_categories;  // VST3 only
};

// What a child answered: its log lines, in order, then the plugins or the error.
struct Answer {
    std::vector<std::string> log_lines;
    std::vector<Listed> plugins;
    std::optional<BundleError> error;
};

// --- Scan child ---------------------------------------------------------------------
// The answer's lines: "L <log line>", "P <id>\t<name>\t<sub-categories>", "E <error
// name>", then "D" last.
std::string encodeLog(std::string_view line);
std::string encodeListed(const Listed& plugin);
std::string encodeError(BundleError error);
inline constexpr std::string_view done_line = "D\n";

// The helper's work: opens the bundle at `path` in this process, writes the answer to
// descriptor `out` and returns the exit status.
int runChild(Format format, std::string_view path, int out);

// Reads a whole answer; none when any line breaks the rules or "D" is missing.
std::optional<Answer> parseAnswer(Format format, std::string_view text);

// --- Program side -----------------------------------------------------------------------
// The helper's path: set by start-up (and tests); by default the file beside the
// running program.
void setScannerPath(std::string path);
std::string scannerPath();
void setTimeLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds timeLimit();

// Lists the bundle at `path` in a child. None when the child crashed, hung, could not
// be started or answered garbage; the warning saying which is logged.
std::optional<Answer> listInChild(Format format, std::string_view path);

// A bundle path's last component (trailing '/' ignored) without `suffix`, when the
// component is at least as long as the suffix and ends with it.
std::string_view bundleStem(std::string_view path, std::string_view suffix);
bool isDirectory(const std::string& path);

// --- Folder walk ----------------------------------------------------------------------
enum class EntryKind : uint8_t { directory, file, link };

// What a rescan found for one candidate: a bundle open in the program already (its
// catalogue lists it again itself), or its scan child's answer (none when the child
// failed; `lines` then hold the warning), with the catalogue lines the listing wrote
// when it ran on a thread of its own.
struct Found {
    std::string path;
    EntryKind kind = EntryKind::file;
    bool in_program = false;
    std::optional<Answer> answer;
    std::vector<std::string> lines;
};
// A candidate listed for a rescan: open in the program (`in_program`), or by a child.
Found listFound(Format format, const std::string& path, EntryKind kind, bool in_program);
struct WalkRules {
    std::string_view suffix;  // ".clap", ".vst3": a candidate's name is longer or equal
    uint8_t max_depth = 8;    // the deepest level listed (the start folder is 0)
    bool follow_links = false;  // a link: candidate, or walked when it leads to a folder
};
// Walks `folder` at `depth`, in the file system's order; `candidate` gets each
// candidate's path and kind. Folders that cannot be opened are skipped silently.
void walk(std::string_view folder, uint8_t depth, const WalkRules& rules,
          const std::function<void(const std::string& path, EntryKind kind)>& candidate);

}  // namespace graph::plugin_scan

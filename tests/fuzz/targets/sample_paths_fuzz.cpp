// The extra sample folders' file, "program/sample_paths.txt", as its three readers read
// it: the sidebar's sample tree (a folder row per line naming a folder), the file index
// (a root per line) and the settings dialog (every line, written back with its next
// save). Each line counts with its blanks trimmed and the empty ones skipped; the three
// must agree on the lines, and a save must keep every line the dialog read.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "base/paths.h"
#include "gui/panels/sidebar_new.h"
#include "gui/settings/settings_dialog.h"

namespace sidebar = gui::sidebar_new;

namespace {

// The file's lines as the readers are to take them.
std::vector<std::string> usableLines(std::string_view text) {
    std::vector<std::string> lines;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && blank(line.back())) line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
    }
    return lines;
}

bool namesFolder(const std::string& path) {
    struct stat st {};
    return path.find('\0') == std::string::npos && path.size() < sidebar::folder_path_limit &&
           ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startProgram();
    const std::string_view bytes = fuzz::text(data, size);
    fuzz::putDataFile(sidebar::sample_paths_file, bytes);
    // A file over the readers' limit counts as holding no line (and is never rewritten).
    const auto readable = paths::readFile(sidebar::sample_paths_file, sidebar::sample_paths_limit);
    const std::vector<std::string> lines = readable ? usableLines(*readable) : std::vector<std::string>{};

    sidebar::Sidebar panel;
    sidebar::FileList rows;
    panel.loadExternalSamplePaths(rows);
    std::vector<std::string> folders;
    for (const std::string& line : lines) {
        if (namesFolder(line)) folders.push_back(line);
    }
    fuzz::check(rows.size() == folders.size(), "the sample tree lists {} folder rows for {} folders named", rows.size(),
                folders.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        fuzz::check(rows[i].path == folders[i] && rows[i].is_dir, "folder row {} is '{}', not '{}'", i, rows[i].path,
                    folders[i]);
        fuzz::check(rows[i].name.find('/') == std::string::npos, "folder row {} is named '{}'", i, rows[i].name);
    }

    const auto request = sidebar::scanRequest(sidebar::SidebarCategory::samples);
    std::vector<std::string> roots;
    for (const std::string& line : lines) {
        if (line.find('\0') == std::string::npos) roots.push_back(line);
    }
    fuzz::check(request.roots.size() == roots.size() + 1, "the file index walks {} roots for {} lines",
                request.roots.size(), roots.size());
    for (size_t i = 0; i < roots.size(); ++i)
        fuzz::check(request.roots[i + 1] == roots[i], "root {} is '{}', not '{}'", i + 1, request.roots[i + 1], roots[i]);

    gui::settings::SettingsDialog dialog;
    dialog.loadSamplePaths();
    fuzz::check(dialog.sample_paths == lines, "the settings dialog reads {} lines of {}", dialog.sample_paths.size(),
                lines.size());
    if (!dialog.saveSamplePaths()) {
        fuzz::check(!readable, "the settings dialog did not save a list it read");
        return 0;
    }
    std::string expected;
    for (const std::string& line : lines) expected += line + '\n';
    const auto saved = paths::readFile(sidebar::sample_paths_file, bytes.size() + expected.size() + 1);
    fuzz::check(saved && *saved == expected, "the settings dialog's save does not hold the lines it read");
    dialog.loadSamplePaths();
    fuzz::check(dialog.sample_paths == lines, "the saved list reads otherwise");
    return 0;
}

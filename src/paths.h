#pragma once
// The per-user data folder and the files in it.
//
// The data folder is HOME/Library/Application Support/braidwell (the same on every
// platform). It is created and opened once at start-up; files are then opened
// relative to its directory descriptor, or addressed absolutely through join().
// Main thread, except that the accessors may be read by workers once start-up is done.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "error.h"

namespace paths {

inline constexpr size_t path_capacity = 1024;
using PathBuffer = std::array<char, path_capacity>;

inline constexpr std::string_view projects_dir_file = "program/projects_dir.txt";

// Creates the data folder under `home` (with its parents) and opens it. The path is
// checked before anything is created: 1,024 bytes or more is NameTooLong.
Status openDataFolder(std::string_view home);
// The same with HOME from the environment; NoHomeDirectory when it is unset or empty.
Status openDataFolderFromEnvironment();
// Closes the descriptor and forgets the path (tests, shutdown).
void closeDataFolder();

std::string_view dataFolder();
int dataFolderDescriptor();  // -1 while no data folder is open

// The data folder, "/", and `relative`, NUL-terminated in `buffer`. NameTooLong when it
// does not fit; NotInitialized before the data folder is open.
Result<std::string_view> join(std::span<char, path_capacity> buffer, std::string_view relative);

// A name that may become one component of a path: not empty, no "/" or NUL, not
// starting with "." (so neither "." nor ".." nor hidden names).
bool isPlainFileName(std::string_view name);
// A relative path whose every component is a plain file name ("themes/ochre.json").
bool isPlainRelativePath(std::string_view path);

// The folders that always exist: saves, logs, autosaves, program, samples/loops,
// plugins/user, plugins/.cache. Failures are ignored (later writes report them).
void createStandardFolders();

// Reads "program/projects_dir.txt" (at most 1,024 bytes, blanks trimmed at both ends)
// and keeps the folder it names when that is an existing directory; otherwise none.
void readProjectsFolder();
std::string_view projectsFolder();  // empty when none

// Creates `relative` and its parents under the data folder.
Status makeDirectories(std::string_view relative);

// Reads a whole file under the data folder. FileNotFound, AccessDenied, FileTooBig
// (more than `max_bytes`) or ReadFailed.
Result<std::string> readFile(std::string_view relative, size_t max_bytes);

// Replaces a file under the data folder atomically: the contents go to a temporary
// file in the same folder, which is flushed to disk and then renamed over the target.
// On any failure the old file is left as it was. Parent folders are created.
Status writeFileAtomic(std::string_view relative, std::string_view contents);

// Renames a file under the data folder (used to set aside a file that cannot be read).
Status renameFile(std::string_view from, std::string_view to);

// Tests: the next rename of writeFileAtomic fails, as if the write were cut short.
void failNextRenameForTesting();

}  // namespace paths

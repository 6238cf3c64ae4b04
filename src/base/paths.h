#pragma once
// The per-user data folder and the files in it.
//
// The data folder is $XDG_DATA_HOME/braidwell, or HOME/.local/share/braidwell when
// XDG_DATA_HOME is unset or not an absolute path. A user whose files are still in the
// earlier place, HOME/Library/Application Support/braidwell, and who has no folder in the
// new place keeps using the earlier one. It is created and opened once at start-up; files
// are then opened relative to its directory descriptor, or addressed absolutely through
// join(). Main thread, except that the accessors may be read by workers once start-up is
// done.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace paths {

inline constexpr size_t path_capacity = 1024;
using PathBuffer = std::array<char, path_capacity>;

inline constexpr std::string_view projects_dir_file = "program/projects_dir.txt";

// Where the data folder is for these values of HOME and XDG_DATA_HOME (either may be
// empty): the folder and whether it is the earlier place kept for a user who has files
// there. AppDataDirUnavailable when neither gives an absolute place. Looks at the disk
// (whether the two places exist) but changes nothing.
struct DataFolderPlace {
    std::string path;
    std::string usual;         // the XDG place, also when the earlier one is kept
    bool earlier = false;      // HOME/Library/Application Support/braidwell, kept
    bool from_xdg = false;     // under XDG_DATA_HOME rather than HOME
};
Result<DataFolderPlace> chooseDataFolder(std::string_view home, std::string_view xdg_data_home);

// Creates the data folder chosen for `home` and `xdg_data_home` (with its parents) and
// opens it. The path is checked before anything is created: 1,024 bytes or more is
// NameTooLong. A failure is also described, with the path tried and what to do, for the
// start-up failure line.
Status openDataFolder(std::string_view home, std::string_view xdg_data_home = {});
// The same with HOME and XDG_DATA_HOME from the environment.
Status openDataFolderFromEnvironment();
// The place the open data folder was chosen as (after openDataFolder).
const DataFolderPlace& dataFolderPlace();
// One console line and one session-log line saying which data folder is in use (after the
// message log knows the data folder).
void reportDataFolder();
// Closes the descriptor and forgets the path (tests, shutdown).
void closeDataFolder();

std::string_view dataFolder();
int dataFolderDescriptor();  // -1 while no data folder is open

// The data folder, "/", and `relative`, NUL-terminated in `buffer`. NameTooLong when it
// does not fit (with the console error "paths.join: buffer too small for '<relative>'");
// NotInitialized before the data folder is open.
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
// Sets the projects folder and stores it in "program/projects_dir.txt" (the path alone,
// no line break); an empty path removes the file and the override. The folder in
// memory changes only when the file was written (or removed): NameTooLong for a path
// of 1,024 bytes or more (never cut: a shortened path names another folder),
// InvalidName for one holding a NUL or a line break, or the write's error.
Status setProjectsPath(std::string_view path);

// The folders of the data folder the program writes into ("." is the data folder
// itself) that it may not write, tested without writing anything. The first failure's
// error is in `error`.
struct WriteCheck {
    std::string unwritable;  // folder names joined by ", "; empty when all are writable
    Error error = Error::AccessDenied;
};
WriteCheck checkWritable();
// Warns once, on the console and in the status message, when checkWritable finds a
// folder the program cannot write: nothing it writes there will be kept.
void warnIfNotWritable();

// A file error in words, naming the file: "'<absolute path>': permission denied
// (AccessDenied)". `relative` is under the data folder.
std::string describeFileError(std::string_view relative, Error error);

// Creates `relative` and its parents under the data folder.
Status makeDirectories(std::string_view relative);

// Reads a whole file under the data folder, as readRegularFile does: FileNotFound,
// AccessDenied, FileTooBig (more than `max_bytes`) or ReadFailed (not a regular file, or
// the read failed).
Result<std::string> readFile(std::string_view relative, size_t max_bytes);

// --- Opening files to read ----------------------------------------------------------
// Every file the program reads is opened this way: without waiting (O_NONBLOCK), so a
// FIFO or a device in a file's place never holds up the caller, and kept only when it is
// a regular file (a link is followed to what it names); anything else is ReadFailed.

// A file opened by openRegularFile, closed with the object.
class ReadableFile {
public:
    ReadableFile() = default;
    ReadableFile(int descriptor, uint64_t size) : descriptor_(descriptor), size_(size) {}
    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&& other) noexcept;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ~ReadableFile();

    int descriptor() const { return descriptor_; }
    uint64_t size() const { return size_; }  // as it was when opened
    // The descriptor, which the caller now closes.
    int release();
    // Fills `buffer` from the current position; fewer bytes only at the end of the file.
    Result<size_t> read(std::span<char> buffer);

private:
    int descriptor_ = -1;
    uint64_t size_ = 0;
};

// Opens `path` to read: absolute, or relative to the open folder `folder` (AT_FDCWD for
// the working folder). FileNotFound, AccessDenied, NameTooLong, InvalidName (empty or
// holding a NUL), SystemResources, or ReadFailed when it is not a regular file.
Result<ReadableFile> openRegularFile(int folder, std::string_view path);
// The same relative to the working folder.
Result<ReadableFile> openRegularFile(std::string_view path);
// Whether `path` opens as a regular file (for a library handed to the loader by name).
bool isRegularFile(std::string_view path);

// Reads a whole regular file of at most `max_bytes` (FileTooBig when it is larger,
// refused before anything is read when its size says so), with the errors of
// openRegularFile, OutOfMemory, and ReadFailed when a read fails.
Result<std::string> readRegularFile(int folder, std::string_view path, size_t max_bytes);
Result<std::string> readRegularFile(std::string_view path, size_t max_bytes);

// Replaces a file under the data folder atomically: the contents go to a new temporary
// file ".braidwell-save-<key>-<pid>-<n>" in the same folder (the key 16 hex digits of
// the target name's hash, so the name stays short; created exclusively, never through a
// link), which is flushed to disk, renamed over the target, and the folder flushed. On
// any failure the old file is left as it was. Parent folders are created. Temporary
// files for the same target left by a process that no longer runs (a save killed
// part-way) are removed first; no other file is touched.
Status writeFileAtomic(std::string_view relative, std::string_view contents);

// The same for a file anywhere: `path` is absolute or relative to the working folder
// (a project in a projects folder). Its folder must exist. A link is followed to the
// file it names; the new file keeps the permissions of the one it replaces.
Status writeFileAtomicAt(std::string_view path, std::string_view contents);

// The temporary names of a write to `target` (a plain name): the same prefix for every
// process and number, a short name whatever the target's length.
std::string temporaryPrefix(std::string_view target);
std::string temporaryName(std::string_view target, long pid, uint32_t n);
// Whether `name` is a temporary file name of writeFileAtomic, and the process id in it.
bool isTemporaryName(std::string_view name, long* pid = nullptr);

// Renames a file under the data folder (used to set aside a file that cannot be read).
Status renameFile(std::string_view from, std::string_view to);
// Moves `relative` aside to `relative` + `suffix`, or, when that name is taken, to the
// first free `relative` + `suffix` + "-2", "-3", ... (up to "-99"): an earlier copy is
// never replaced. Returns the name used.
Result<std::string> moveAside(std::string_view relative, std::string_view suffix);

// Whether a read error is the file's own (its content or its permissions), so that
// reading it again would fail the same way; a busy or failing system may pass.
bool isLastingReadError(Error error);

// Tests: the next rename of writeFileAtomic fails, as if the write were cut short.
void failNextRenameForTesting();

}  // namespace paths

/*
 * Chooses, opens and keeps the program's data folder, and reads, replaces and renames files in it
 * or at outside paths. openDataFolder has to succeed first: it stores the path and an open folder
 * descriptor, and the file operations on relative names pass checkRelative and then work from that
 * descriptor. Reads go through openRegularFile, and both atomic writers end in replaceInFolder.
 * The kept paths and the descriptor have no lock, so opening, closing or changing them must not
 * overlap with their use on another thread; the temporary-name counter and the test flag are
 * atomic.
 */
#include "base/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "graph/services/message_log.h"
#include "base/startup_failure.h"
#include "base/wyhash.h"

namespace paths {

namespace {

// The kept path (at most 1,023 bytes and a NUL) and the open descriptor.
char data_folder_path[path_capacity] = {};
size_t data_folder_length = 0;
// -1 while no folder is open, which is what the functions here test before they answer
// NotInitialized.
int data_folder_fd = -1;

// The choice behind the open folder, kept so that reportDataFolder can name the usual place as
// well.
DataFolderPlace data_folder_place;

char projects_folder_path[path_capacity] = {};
// Zero means that no projects folder is set.
size_t projects_folder_length = 0;

// Used up by the next replaceInFolder that gets as far as its rename, so one call fails one save.
std::atomic<bool> fail_next_rename{false};
// Makes temporary names unique when two threads (main and a worker) write at once.
std::atomic<uint32_t> temporary_counter{0};

// `fallback` says what the caller was doing, for codes without a meaning of their own here: a full
// disk (ENOSPC) during a write becomes WriteFailed.
Error errorFromErrno(int error, Error fallback) {
    switch (error) {
        case ENOENT: return Error::FileNotFound;
        case EACCES:
        case EPERM:
        case EROFS: return Error::AccessDenied;
        case ENAMETOOLONG: return Error::NameTooLong;
        case ENOMEM: return Error::OutOfMemory;
        // A busy or exhausted system: the same call may well succeed later.
        case EAGAIN:
        case EBUSY:
        case EINTR:
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ETXTBSY: return Error::SystemResources;
        default: return fallback;
    }
}

// What to do when the data folder cannot be made or opened.
std::string homeAdvice(std::string_view folder, bool from_xdg) {
    return fmt::format("Make '{}' writable, or start the program with {} set to a folder you can write to.",
                       folder, from_xdg ? "XDG_DATA_HOME" : "HOME");
}

constexpr std::string_view folder_name = "braidwell";
constexpr std::string_view xdg_default = ".local/share";
constexpr std::string_view earlier_place = "Library/Application Support";

// Adds a slash only where one is missing: "/" and "a" give "/a", "/x/" and "a" give "/x/a".
std::string under(std::string_view parent, std::string_view relative) {
    std::string path(parent);
    if (path.empty() || path.back() != '/') path += '/';
    path += relative;
    return path;
}

// Follows links, so a link to a folder counts as one. A path that cannot be examined counts as no
// folder.
bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Both the parent part ("program") and the last component ("settings.json").
std::pair<std::string_view, std::string_view> splitParent(std::string_view relative) {
    const size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) return {{}, relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

// A NUL-terminated copy of a relative path, or NameTooLong.
Result<std::array<char, path_capacity>> terminated(std::string_view relative) {
    // Zero-filled, so the byte after the copied name is already the NUL; the size test leaves room
    // for it.
    std::array<char, path_capacity> copy{};
    if (relative.size() >= copy.size()) return std::unexpected(Error::NameTooLong);
    std::memcpy(copy.data(), relative.data(), relative.size());
    return copy;
}

// Checks that a program-made relative name stays inside the data folder.
Status checkRelative(std::string_view relative) {
    if (data_folder_fd < 0) return std::unexpected(Error::NotInitialized);
    if (relative.size() >= path_capacity) return std::unexpected(Error::NameTooLong);
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos)
        return std::unexpected(Error::InvalidName);
    size_t start = 0;
    // Compares whole components: "saves/../x" is refused at its second one, while "a..b" passes.
    // The `<=` lets a trailing slash end in one empty component, after which `start` lies past the
    // end.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        if (relative.substr(start, end - start) == "..") return std::unexpected(Error::InvalidName);
        start = end + 1;
    }
    return {};
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped; a signal
// before any byte was written just repeats the call.
Status writeAll(int fd, std::string_view contents) {
    size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errorFromErrno(errno, Error::WriteFailed));
        }
        written += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

// Creates nothing. The earlier place wins only when the usual folder does not exist and the
// earlier one does, so once the usual folder is there it is the one chosen.
Result<DataFolderPlace> chooseDataFolder(std::string_view home, std::string_view xdg_data_home) {
    // The system calls would stop at an inner NUL and use a shorter path than the one checked
    // here.
    if (home.find('\0') != std::string_view::npos || xdg_data_home.find('\0') != std::string_view::npos)
        return std::unexpected(Error::InvalidName);
    // A relative XDG_DATA_HOME is to be ignored, as if unset.
    const bool xdg = !xdg_data_home.empty() && xdg_data_home.front() == '/';
    if (!xdg && home.empty()) return std::unexpected(Error::AppDataDirUnavailable);
    DataFolderPlace place;
    place.from_xdg = xdg;
    // With home "/h" and no usable XDG_DATA_HOME this gives "/h/.local/share/braidwell"; with
    // XDG_DATA_HOME "/d" it gives "/d/braidwell".
    place.path = xdg ? under(xdg_data_home, folder_name) : under(under(home, xdg_default), folder_name);
    place.usual = place.path;
    if (!home.empty() && place.path.size() < path_capacity && !isDirectory(place.path)) {
        std::string earlier = under(under(home, earlier_place), folder_name);
        if (earlier.size() < path_capacity && isDirectory(earlier)) {
            place.path = std::move(earlier);
            place.earlier = true;
            // The earlier place lies under HOME even when XDG_DATA_HOME was set, and from_xdg
            // decides which variable the error advice names.
            place.from_xdg = false;
        }
    }
    return place;
}

// Closes the previous folder first, so after a failure no folder is open. The module's state is
// set only after the last step that can fail, and the failures from the path length onward leave a
// description for the startup message.
Status openDataFolder(std::string_view home, std::string_view xdg_data_home) {
    closeDataFolder();
    auto chosen = chooseDataFolder(home, xdg_data_home);
    if (!chosen) {
        if (chosen.error() == Error::AppDataDirUnavailable)
            startup_failure::describe(
                "HOME is not set, so there is no place for the data folder (HOME/.local/share/braidwell). "
                "Start the program with HOME set to your home folder.");
        return std::unexpected(chosen.error());
    }
    const std::string& path = chosen->path;
    // The length is checked before anything is created.
    if (path.size() >= path_capacity) {
        startup_failure::describe(fmt::format(
            "the data folder path under {} is {} bytes long, and the program takes at most {}. "
            "Start the program with {} set to a shorter path.",
            chosen->from_xdg ? "XDG_DATA_HOME" : "HOME", path.size(), path_capacity - 1,
            chosen->from_xdg ? "XDG_DATA_HOME" : "HOME"));
        return std::unexpected(Error::NameTooLong);
    }
    // When creation fails, the advice names the folder the variable points to, since the data
    // folder itself may not exist yet.
    const std::string_view base = chosen->from_xdg ? xdg_data_home : home;

    std::error_code error;
    // Makes missing parents too and reports no error for a folder that already exists.
    std::filesystem::create_directories(path, error);
    if (error) {
        startup_failure::describe(fmt::format("cannot create the data folder '{}': {}. {}", path,
                                              error.message(), homeAdvice(base, chosen->from_xdg)));
        return std::unexpected(errorFromErrno(error.value(), Error::WriteFailed));
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message may change errno.
        const int open_error = errno;
        startup_failure::describe(fmt::format("cannot open the data folder '{}': {}. {}", path,
                                              std::strerror(open_error), homeAdvice(path, chosen->from_xdg)));
        return std::unexpected(errorFromErrno(open_error, Error::ReadFailed));
    }

    // `path` refers into `chosen`, so it has to be copied before `chosen` is moved from below.
    std::memcpy(data_folder_path, path.data(), path.size());
    data_folder_path[path.size()] = '\0';
    data_folder_length = path.size();
    data_folder_fd = fd;
    data_folder_place = std::move(*chosen);
    return {};
}

// getenv gives null for an unset variable, which becomes an empty view, so unset and empty are
// treated alike.
Status openDataFolderFromEnvironment() {
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    return openDataFolder(home ? std::string_view(home) : std::string_view(),
                          xdg ? std::string_view(xdg) : std::string_view());
}

const DataFolderPlace& dataFolderPlace() { return data_folder_place; }

void reportDataFolder() {
    namespace log = graph::message_log;
    if (data_folder_place.earlier) {
        const std::string text = fmt::format(
            "data folder: {} (the earlier place, kept because it holds your files and {} does not "
            "exist; move the folder there to use the usual place)",
            dataFolder(), data_folder_place.usual);
        log::info("{}", text);
        log::log(text);
    } else {
        log::info("data folder: {}", dataFolder());
        log::log(fmt::format("data folder: {}", dataFolder()));
    }
}

// Can be called when nothing is open. It forgets the projects folder too, so that has to be read
// again after a reopen.
void closeDataFolder() {
    if (data_folder_fd >= 0) ::close(data_folder_fd);
    data_folder_fd = -1;
    data_folder_length = 0;
    data_folder_path[0] = '\0';
    projects_folder_length = 0;
    projects_folder_path[0] = '\0';
    data_folder_place = {};
}

// The view points at the kept buffer; opening or closing the folder changes the bytes under it.
std::string_view dataFolder() { return {data_folder_path, data_folder_length}; }
int dataFolderDescriptor() { return data_folder_fd; }

// Only joins the text: `relative` is not checked for ".." or a leading slash. The result lies in
// `buffer` and is NUL-terminated.
Result<std::string_view> join(std::span<char, path_capacity> buffer, std::string_view relative) {
    if (data_folder_fd < 0) return std::unexpected(Error::NotInitialized);
    // The slash is counted and the NUL is not, hence `>=` below: a 20-byte folder and "logs" make
    // 25 bytes, with the NUL at index 25.
    const size_t length = data_folder_length + 1 + relative.size();
    if (length >= buffer.size()) {
        graph::message_log::error("paths.join: buffer too small for '{}'", relative);
        return std::unexpected(Error::NameTooLong);
    }
    std::memcpy(buffer.data(), data_folder_path, data_folder_length);
    buffer[data_folder_length] = '/';
    std::memcpy(buffer.data() + data_folder_length + 1, relative.data(), relative.size());
    buffer[length] = '\0';
    return std::string_view(buffer.data(), length);
}

// Refusing a leading dot rules out "." and ".." as well as hidden names.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Each component has to be a plain file name, so a leading, doubled or trailing slash fails
// through the empty component it makes.
bool isPlainRelativePath(std::string_view path) {
    if (path.empty()) return false;
    size_t start = 0;
    while (true) {
        const size_t end = path.find('/', start);
        if (!isPlainFileName(path.substr(start, end == std::string_view::npos ? end : end - start))) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// Failures are ignored here; a folder that could not be made shows up when something is written to
// it.
void createStandardFolders() {
    for (const std::string_view folder :
         {"saves", "logs", "autosaves", "program", "samples/loops", "plugins/user", "plugins/.cache"})
        (void)makeDirectories(folder);
}

Status makeDirectories(std::string_view relative) {
    if (auto status = checkRelative(relative); !status) return status;
    auto path = terminated(relative);
    if (!path) return std::unexpected(path.error());
    // mkdirat each prefix in turn: "a", "a/b", "a/b/c".
    for (size_t i = 0; i <= relative.size(); ++i) {
        // Acts at each slash and once at the end: for "samples/loops" it makes "samples" at index
        // 7 and the whole path at 13. The byte is put back afterwards so that the next prefix is
        // complete.
        if (i < relative.size() && (*path)[i] != '/') continue;
        const char saved = (*path)[i];
        (*path)[i] = '\0';
        const int result = ::mkdirat(data_folder_fd, path->data(), 0777);
        const int error = errno;
        (*path)[i] = saved;
        // A folder that is already there is the normal case, so calling this again does no harm.
        if (result != 0 && error != EEXIST) return std::unexpected(errorFromErrno(error, Error::WriteFailed));
    }
    return {};
}

// Starts by clearing the kept path, so a file that is missing, blank, too long or names no folder
// that can be opened leaves no projects folder set. The file itself is not changed.
void readProjectsFolder() {
    projects_folder_length = 0;
    projects_folder_path[0] = '\0';
    if (data_folder_fd < 0) return;
    auto file = openRegularFile(data_folder_fd, projects_dir_file);
    if (!file) return;
    char text[path_capacity];
    const auto length = file->read(text);
    if (!length) return;
    std::string_view trimmed(text, *length);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!trimmed.empty() && blank(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && blank(trimmed.back())) trimmed.remove_suffix(1);
    // The text must leave room for a NUL and hold none inside, or the path opened would differ
    // from the one kept.
    if (trimmed.empty() || trimmed.size() >= path_capacity || trimmed.find('\0') != std::string_view::npos) return;
    char candidate[path_capacity];
    std::memcpy(candidate, trimmed.data(), trimmed.size());
    candidate[trimmed.size()] = '\0';
    // Opened only to prove that it is a folder now; the descriptor is closed at once and the path
    // is what is kept.
    const int dir = ::open(candidate, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::close(dir);
    std::memcpy(projects_folder_path, candidate, trimmed.size() + 1);
    projects_folder_length = trimmed.size();
}

std::string_view projectsFolder() { return {projects_folder_path, projects_folder_length}; }

// An empty path removes the setting. The disk is changed first and the kept path last, so after an
// error the program goes on with the old folder.
Status setProjectsPath(std::string_view path) {
    if (data_folder_fd < 0) return std::unexpected(Error::NotInitialized);
    if (path.size() >= path_capacity) return std::unexpected(Error::NameTooLong);
    // The explicit length 3 is needed: without it the view would end at the leading NUL and be
    // empty. Line breaks are refused because the setting is stored as plain text.
    if (path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
        return std::unexpected(Error::InvalidName);
    (void)makeDirectories("program");
    if (path.empty()) {
        // A file that is already gone counts as removed.
        if (::unlinkat(data_folder_fd, projects_dir_file.data(), 0) != 0 && errno != ENOENT)
            return std::unexpected(errorFromErrno(errno, Error::WriteFailed));
    } else if (auto status = writeFileAtomic(projects_dir_file, path); !status) {
        return status;
    }
    std::memcpy(projects_folder_path, path.data(), path.size());
    projects_folder_path[path.size()] = '\0';
    projects_folder_length = path.size();
    return {};
}

// The file has to fit in `max_bytes` as a whole; a longer one gives FileTooBig, not a cut result.
Result<std::string> readFile(std::string_view relative, size_t max_bytes) {
    if (auto status = checkRelative(relative); !status) return std::unexpected(status.error());
    return readRegularFile(data_folder_fd, relative, max_bytes);
}

// The source is left with -1, so one object at a time owns the descriptor and it is closed once.
ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
    // Without this test, assigning an object to itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        size_ = other.size_;
    }
    return *this;
}

ReadableFile::~ReadableFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// The caller has to close the returned descriptor; the object then holds -1, and its later reads
// fail.
int ReadableFile::release() { return std::exchange(descriptor_, -1); }

// Goes on until the buffer is full or the file ends, so a count below the buffer size means the
// end was reached. A second call continues where this one stopped.
Result<size_t> ReadableFile::read(std::span<char> buffer) {
    if (descriptor_ < 0) return std::unexpected(Error::ReadFailed);
    size_t length = 0;
    while (length < buffer.size()) {
        const ssize_t n = ::read(descriptor_, buffer.data() + length, buffer.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errorFromErrno(errno, Error::ReadFailed));
        if (n == 0) break;
        length += size_t(n);
    }
    return length;
}

// `folder` matters for relative paths only; openat ignores it for an absolute one.
Result<ReadableFile> openRegularFile(int folder, std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected(Error::InvalidName);
    const std::string name(path);
    // O_NONBLOCK: opening a FIFO for reading waits for a writer, and some devices wait
    // too; a regular file reads the same with it set.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::unexpected(errorFromErrno(errno, Error::ReadFailed));
    struct stat info {};
    // Asks about the open descriptor and not the name, so the type and size belong to the file
    // that will be read even if the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(Error::ReadFailed);
    }
    return ReadableFile(fd, uint64_t(info.st_size));
}

// AT_FDCWD makes a relative path start from the current directory, not from the data folder.
Result<ReadableFile> openRegularFile(std::string_view path) { return openRegularFile(AT_FDCWD, path); }

// Opens the file and closes it again, so a regular file that this process may not read gives
// false.
bool isRegularFile(std::string_view path) { return openRegularFile(path).has_value(); }

// The size from fstat is a first guess. The loop below settles the true length, since a file can
// grow, and some, such as those under /proc, report size 0.
Result<std::string> readRegularFile(int folder, std::string_view path, size_t max_bytes) {
    auto file = openRegularFile(folder, path);
    if (!file) return std::unexpected(file.error());
    if (file->size() > max_bytes) return std::unexpected(Error::FileTooBig);
    std::string contents;
    size_t length = 0;
    try {
        // Sized from the file, with one byte more: a full buffer means the file grew,
        // and only a read past the limit tells a file of exactly max_bytes from a longer one.
        contents.resize(size_t(file->size()) + 1);
        for (;;) {
            auto n = file->read({contents.data() + length, contents.size() - length});
            if (!n) return std::unexpected(n.error());
            length += *n;
            // With a limit of 100, a 10-byte file gets an 11-byte buffer and stops after one read
            // of 10. If 11 bytes arrive, the buffer grows to min(101, 4096) = 101, and a length of
            // 101 then means too big.
            if (length < contents.size() || length > max_bytes) break;
            // Adding one to SIZE_MAX would wrap to 0 and shrink the buffer to nothing.
            const size_t limit = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
            contents.resize(std::min(limit, std::max(contents.size() * 2, size_t(4096))));
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(Error::OutOfMemory);
    }
    if (length > max_bytes) return std::unexpected(Error::FileTooBig);
    contents.resize(length);
    return contents;
}

Result<std::string> readRegularFile(std::string_view path, size_t max_bytes) {
    return readRegularFile(AT_FDCWD, path, max_bytes);
}

namespace {

// The temporary files of a save are named ".braidwell-save-<key>-<pid>-<n>", the key
// being 16 hex digits of the target name's hash: short whatever the target's length,
// hidden, and tied to the one target they replace.
constexpr std::string_view temporary_mark = ".braidwell-save-";


// Ten digits are enough for any 32-bit counter, whose largest value is 4294967295.
bool allDigits(std::string_view text) {
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// The hash is padded to 16 digits and followed by a dash, so prefixes have one fixed length and
// none is the beginning of a different one. The same target always gives the same prefix, which
// lets a later run find what an earlier one left.
std::string temporaryPrefix(std::string_view target) {
    return fmt::format("{}{:016x}-", temporary_mark, wyhash::hash(target.data(), target.size(), 0));
}

// The pid tells whether the writer still runs, and `n` separates the saves of one process.
// isTemporaryName has to accept what this makes.
std::string temporaryName(std::string_view target, long pid, uint32_t n) {
    return fmt::format("{}{}-{}", temporaryPrefix(target), pid, n);
}

bool isTemporaryName(std::string_view name, long* pid) {
    // ".braidwell-save-<16 hex digits>-<digits>-<digits>"
    if (!name.starts_with(temporary_mark)) return false;
    const std::string_view rest = name.substr(temporary_mark.size());
    // The size test comes first because it makes index 16 valid.
    if (rest.size() < 17 || rest[16] != '-' ||
        rest.substr(0, 16).find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return false;
    const std::string_view numbers = rest.substr(17);
    const size_t dash = numbers.find('-');
    if (dash == std::string_view::npos) return false;
    // In "812-3" the pid is 812. A third dash would land in the second part and fail the digit
    // test. `pid` is written only when the whole name fits.
    const std::string_view pid_text = numbers.substr(0, dash);
    if (!allDigits(pid_text) || !allDigits(numbers.substr(dash + 1))) return false;
    if (pid) *pid = std::strtol(std::string(pid_text).c_str(), nullptr, 10);
    return true;
}

namespace {

// Removes the temporary files for `target` that processes which no longer run left in
// `folder`. Files of this process, or of one still running, may be in the middle of a save;
// anything not named as this program names them is never touched.
void removeStaleTemporaries(int folder, std::string_view prefix) {
    // A new open of "." has its own read position, which a dup of `folder` would share. fdopendir
    // takes this descriptor over and closedir closes it, while `folder` stays open for the caller.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    const long own = long(::getpid());
    while (const dirent* entry = ::readdir(dir)) {
        long pid = 0;
        const std::string_view name = entry->d_name;
        // The process's own files are left alone because another thread may be saving. Pid 0 is
        // excluded since kill would take it as the whole process group.
        if (!name.starts_with(prefix) || !isTemporaryName(name, &pid) || pid == own || pid <= 0) continue;
        // Signal 0 sends nothing and only tests for the process. An EPERM answer means that it
        // exists under another user, so only ESRCH allows the removal.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(dir);
}

// The folder a relative file lives in, opened without following a link at its name.
int openParent(std::string_view parent) {
    // A duplicate, so that the caller can close the result without closing the data folder.
    if (parent.empty()) return ::dup(data_folder_fd);
    const std::string name(parent);
    return ::openat(data_folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

namespace {

// Writes `contents` to a new temporary file in the open `folder` and renames it over
// `target` (a plain name in that folder); `mode`, when set, is given to the new file
// (the permissions of the file it replaces). The folder is flushed after the rename.
Status replaceInFolder(int folder, const std::string& target, size_t prefix_length, std::string_view contents,
                       std::optional<mode_t> mode) {
    // The order matters: write, flush, close, rename, flush the folder. Whoever opens the target
    // finds either the old contents or the complete new ones, and a failure before the rename
    // leaves the old file in place.
    const std::string prefix = temporaryPrefix(target);
    removeStaleTemporaries(folder, prefix);

    // A new file of a fresh name: O_EXCL with O_NOFOLLOW refuses anything already there,
    // a link planted at that name included.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporaryName(target, long(::getpid()), temporary_counter.fetch_add(1));
        // `prefix_length` is the length of the folder part. With the slash and a NUL the whole
        // path must fit: a 5-byte folder such as "saves" leaves at most 1,017 bytes for the name.
        if (temporary.size() + prefix_length + 1 >= path_capacity) return std::unexpected(Error::NameTooLong);
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // A name already taken gets the next counter value, up to 16 tries; another error would
        // just repeat. errno still belongs to the last openat when it is turned into an error
        // below.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return std::unexpected(errorFromErrno(errno, Error::WriteFailed));
    Status status = writeAll(fd, contents);
    // fchmod is not cut by the umask as the 0666 at creation is. Its failure is ignored: the
    // contents are saved, with the default permissions.
    if (status && mode) (void)::fchmod(fd, *mode);
    // Without this flush before the rename, a power loss could leave the target name on a file
    // whose data never reached the disk.
    if (status && ::fsync(fd) != 0) status = std::unexpected(errorFromErrno(errno, Error::WriteFailed));
    // Closed on failure too. A late write error can surface here, but it does not replace an
    // earlier one.
    if (::close(fd) != 0 && status) status = std::unexpected(errorFromErrno(errno, Error::WriteFailed));
    if (status) {
        if (fail_next_rename.exchange(false)) {
            status = std::unexpected(Error::WriteFailed);
        } else if (::renameat(folder, temporary.c_str(), folder, target.c_str()) != 0) {
            status = std::unexpected(errorFromErrno(errno, Error::WriteFailed));
        }
    }
    // A failure up to here removes the temporary file. If the folder flush fails instead, the
    // target already has the new contents although an error is returned; EINVAL is let through for
    // file systems that cannot flush a folder.
    if (!status) {
        ::unlinkat(folder, temporary.c_str(), 0);
    } else if (::fsync(folder) != 0 && errno != EINVAL) {
        // The rename is only durable once the folder is on disk too.
        status = std::unexpected(errorFromErrno(errno, Error::WriteFailed));
    }
    return status;
}

}  // namespace

Status writeFileAtomic(std::string_view relative, std::string_view contents) {
    if (auto status = checkRelative(relative); !status) return status;
    const auto [parent, name] = splitParent(relative);
    // Only the last component has to be plain: "plugins/.cache/x" is accepted, "saves/.x" is not.
    if (!isPlainFileName(name)) return std::unexpected(Error::InvalidName);
    if (!parent.empty()) {
        if (auto status = makeDirectories(parent); !status) return status;
    }
    const int folder = openParent(parent);
    if (folder < 0) return std::unexpected(errorFromErrno(errno, Error::WriteFailed));
    // No mode is passed, so the file gets 0666 less the umask, whatever permissions the old one
    // had.
    const Status status = replaceInFolder(folder, std::string(name), parent.size(), contents, std::nullopt);
    ::close(folder);
    return status;
}

// For paths outside the data folder, which need not be open. Unlike writeFileAtomic it creates no
// parent folders and keeps the permissions of the file it replaces.
Status writeFileAtomicAt(std::string_view path, std::string_view contents) {
    if (path.empty()) return std::unexpected(Error::InvalidName);
    if (path.size() >= path_capacity || path.find('\0') != std::string_view::npos)
        return std::unexpected(path.size() >= path_capacity ? Error::NameTooLong : Error::InvalidName);
    std::string target(path);
    // A link is followed to the file it names, which is the one replaced.
    struct stat link_status {};
    if (::lstat(target.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(target.c_str(), resolved)) target = resolved;
    }
    if (target.back() == '/') return std::unexpected(Error::InvalidName);
    const size_t slash = target.rfind('/');
    // "x" gives folder ".", "/x" gives "/", and "a/b" gives "a". The temporary file has to be made
    // in the target's own folder because a rename cannot cross file systems.
    const std::string folder_path = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name == "." || name == "..") return std::unexpected(Error::InvalidName);

    std::optional<mode_t> mode;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        // Refused before anything is written; a rename over a folder would fail in any case.
        if (S_ISDIR(existing.st_mode)) return std::unexpected(Error::WriteFailed);
        // Keeps the permission bits together with set-id and sticky, and drops the file type.
        mode = existing.st_mode & 07777;
    }
    const int folder = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return std::unexpected(errorFromErrno(errno, Error::WriteFailed));
    const Status status = replaceInFolder(folder, name, folder_path.size(), contents, mode);
    ::close(folder);
    return status;
}

// An existing `to` is replaced without asking, and its folder must already be there. moveAside is
// the variant that keeps what it finds.
Status renameFile(std::string_view from, std::string_view to) {
    if (auto status = checkRelative(from); !status) return status;
    if (auto status = checkRelative(to); !status) return status;
    auto a = terminated(from);
    auto b = terminated(to);
    if (!a || !b) return std::unexpected(Error::NameTooLong);
    if (::renameat(data_folder_fd, a->data(), data_folder_fd, b->data()) != 0)
        return std::unexpected(errorFromErrno(errno, Error::WriteFailed));
    return {};
}

Result<std::string> moveAside(std::string_view relative, std::string_view suffix) {
    if (auto status = checkRelative(relative); !status) return std::unexpected(status.error());
    auto from = terminated(relative);
    if (!from) return std::unexpected(from.error());
    // With the suffix ".bad" the names tried are "x.bad", "x.bad-2" and so on up to "x.bad-99";
    // the result is the name that was free.
    for (int copy = 1; copy < 100; ++copy) {
        std::string to = std::string(relative) + std::string(suffix);
        if (copy > 1) to += "-" + std::to_string(copy);
        if (to.size() >= path_capacity) return std::unexpected(Error::NameTooLong);
        // A rename that refuses to replace; where the file system has none, a hard link
        // (which never replaces either) and the removal of the old name.
        if (::renameat2(data_folder_fd, from->data(), data_folder_fd, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        // Covers files that appear between two tries as well, since the rename itself makes the
        // test.
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errorFromErrno(errno, Error::WriteFailed));
        if (::linkat(data_folder_fd, from->data(), data_folder_fd, to.c_str(), 0) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(errorFromErrno(errno, Error::WriteFailed));
        }
        ::unlinkat(data_folder_fd, from->data(), 0);
        return to;
    }
    return std::unexpected(Error::WriteFailed);
}

// Errors that the same read would meet again until someone changes the file or its permissions,
// unlike a busy system.
bool isLastingReadError(Error error) { return error == Error::FileTooBig || error == Error::AccessDenied; }

WriteCheck checkWritable() {
    WriteCheck check;
    if (data_folder_fd < 0) {
        check.unwritable = ".";
        check.error = Error::NotInitialized;
        return check;
    }
    // The data folder itself comes first, because warnIfNotWritable takes a list that starts with
    // "." to mean the whole folder.
    for (const char* folder : {".", "program", "saves", "autosaves", "logs"}) {
        // The effective ids, as a write would be checked; a read-only file system is
        // EROFS here too. Nothing is created.
        if (::faccessat(data_folder_fd, folder, W_OK | X_OK, AT_EACCESS) == 0 || errno == ENOENT) continue;
        // The list may name several folders, but the error is that of the first one.
        if (check.unwritable.empty()) check.error = errorFromErrno(errno, Error::WriteFailed);
        if (!check.unwritable.empty()) check.unwritable += ", ";
        check.unwritable += folder;
    }
    return check;
}

void warnIfNotWritable() {
    // Says nothing when every folder passed. One warning covers all that failed.
    const WriteCheck check = checkWritable();
    if (check.unwritable.empty()) return;
    const std::string reason = check.error == Error::AccessDenied ? "permission denied or a read-only disk"
                                                                 : std::string(errorName(check.error));
    std::string text;
    if (check.unwritable.starts_with(".")) {
        text = fmt::format(
            "the data folder '{}' cannot be written ({}): nothing the program writes there (settings, "
            "saves, autosaves, logs, recordings) will be kept. Make it writable, or start the program with "
            "HOME set to a folder you can write to.",
            dataFolder(), reason);
    } else {
        text = fmt::format(
            "the folders {} in the data folder '{}' cannot be written ({}): what the program writes there "
            "will not be kept. Make them writable.",
            check.unwritable, dataFolder(), reason);
    }
    namespace log = graph::message_log;
    log::warning("{}", text);
    log::log(text);
}

std::string describeFileError(std::string_view relative, Error error) {
    PathBuffer buffer;
    // When the folder is closed or the joined path is too long, the message falls back to the
    // relative name.
    const auto joined = join(buffer, relative);
    const std::string path = joined ? std::string(*joined) : std::string(relative);
    std::string_view words;
    switch (error) {
        case Error::FileNotFound: words = "no such file"; break;
        case Error::AccessDenied: words = "permission denied or a read-only disk"; break;
        case Error::FileTooBig: words = "too large"; break;
        case Error::NameTooLong: words = "the path is too long"; break;
        case Error::ReadFailed: words = "could not be read"; break;
        case Error::WriteFailed: words = "could not be written"; break;
        case Error::SystemResources: words = "the system is busy or out of resources; try again"; break;
        case Error::InvalidName: words = "not a name the program may use"; break;
        default: words = "could not be used"; break;
    }
    return fmt::format("'{}': {} ({})", path, words, errorName(error));
}

void failNextRenameForTesting() { fail_next_rename.store(true); }

}  // namespace paths

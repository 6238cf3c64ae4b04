/*
 * Keeps one data folder open as a directory descriptor and does small file work relative to it:
 * creating folders, reading whole files, replacing and renaming them. openDataFolder sets the
 * static path, length and descriptor together; until it succeeds, file operations are refused with
 * NotInitialized. Names given to those operations pass checkRelative and are copied with a NUL by
 * terminated before a system call sees them, and writeFileAtomic creates parents through
 * makeDirectories first. readProjectsFolder needs the data folder open and keeps a second path,
 * which closeDataFolder drops together with the first.
 */
#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace paths {

namespace {

// The kept path (at most 1,023 bytes and a NUL) and the open descriptor.
char data_folder_path[path_capacity] = {};
size_t data_folder_length = 0;
// -1 doubles as the sign that no folder is open; checkRelative, join and readProjectsFolder test
// it before they use the descriptor or the path.
int data_folder_fd = -1;

// No descriptor is held for this folder, so it may disappear after readProjectsFolder has checked
// it. Length 0 means none.
char projects_folder_path[path_capacity] = {};
size_t projects_folder_length = 0;

// Armed by failNextRenameForTesting and cleared by the exchange in writeFileAtomic, so one arming
// fails one rename.
std::atomic<bool> fail_next_rename{false};

// The fallback carries what the caller was doing: ENOSPC has no case here, so after a write it
// comes back as WriteFailed, while EIO after a read becomes ReadFailed.
Error errorFromErrno(int error, Error fallback) {
    switch (error) {
        case ENOENT: return Error::FileNotFound;
        case EACCES:
        case EPERM:
        case EROFS: return Error::AccessDenied;
        case ENAMETOOLONG: return Error::NameTooLong;
        case ENOMEM: return Error::OutOfMemory;
        default: return fallback;
    }
}

// Both the parent part ("program") and the last component ("settings.json").
std::pair<std::string_view, std::string_view> splitParent(std::string_view relative) {
    // Splits at the last slash: "samples/loops/a.wav" gives "samples/loops" and "a.wav", and "a/"
    // gives an empty name. Both views point into the argument's bytes.
    const size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) return {{}, relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

// A NUL-terminated copy of a relative path, or NameTooLong.
Result<std::array<char, path_capacity>> terminated(std::string_view relative) {
    // The array starts zeroed, so the byte after the copied name is already the NUL. That is why
    // 1,023 bytes fit and 1,024 do not.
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
    // Walks the components between slashes and compares each one whole: "a/.." is refused at its
    // second component, while "a..b" passes. Names starting with a dot pass too, which
    // "plugins/.cache" relies on.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        if (relative.substr(start, end - start) == "..") return std::unexpected(Error::InvalidName);
        start = end + 1;
    }
    return {};
}

// write may take fewer bytes than asked, so the loop goes on from the count so far. Empty contents
// make no call and succeed.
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

Status openDataFolder(std::string_view home) {
    // Closing first keeps a second call from leaking the old descriptor, and means that any
    // failure below leaves no folder open.
    closeDataFolder();
    if (home.empty()) return std::unexpected(Error::NoHomeDirectory);
    if (home.find('\0') != std::string_view::npos) return std::unexpected(Error::InvalidName);
    std::string path(home);
    // A home that already ends in a slash, such as "/", gets no second one.
    if (path.back() != '/') path += '/';
    path += "Library/Application Support/braidwell";
    // The length is checked before anything is created.
    if (path.size() >= path_capacity) return std::unexpected(Error::NameTooLong);

    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return std::unexpected(errorFromErrno(error.value(), Error::WriteFailed));
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errorFromErrno(errno, Error::ReadFailed));

    // The statics change only after the last step that can fail. The size check above left room
    // for the NUL.
    std::memcpy(data_folder_path, path.data(), path.size());
    data_folder_path[path.size()] = '\0';
    data_folder_length = path.size();
    data_folder_fd = fd;
    return {};
}

Status openDataFolderFromEnvironment() {
    const char* home = std::getenv("HOME");
    // getenv gives null for an unset variable, and a string_view must not be built from null. A
    // set but empty HOME is caught by openDataFolder.
    if (home == nullptr) return std::unexpected(Error::NoHomeDirectory);
    return openDataFolder(home);
}

void closeDataFolder() {
    // The guard makes a repeated call harmless, which openDataFolder depends on when nothing is
    // open yet.
    if (data_folder_fd >= 0) ::close(data_folder_fd);
    data_folder_fd = -1;
    data_folder_length = 0;
    data_folder_path[0] = '\0';
    // The projects folder was read from a file in the data folder, so it is forgotten along with
    // it.
    projects_folder_length = 0;
    projects_folder_path[0] = '\0';
}

// The view points into the static buffer; closing or reopening the folder rewrites the bytes
// beneath a view kept from before.
std::string_view dataFolder() { return {data_folder_path, data_folder_length}; }
int dataFolderDescriptor() { return data_folder_fd; }

Result<std::string_view> join(std::span<char, path_capacity> buffer, std::string_view relative) {
    if (data_folder_fd < 0) return std::unexpected(Error::NotInitialized);
    // Counts the joining slash but not the NUL: a 40-byte folder and a 13-byte name give 54 and
    // need 55 bytes. The returned view lives as long as the caller's buffer.
    const size_t length = data_folder_length + 1 + relative.size();
    if (length >= buffer.size()) return std::unexpected(Error::NameTooLong);
    std::memcpy(buffer.data(), data_folder_path, data_folder_length);
    buffer[data_folder_length] = '/';
    std::memcpy(buffer.data() + data_folder_length + 1, relative.data(), relative.size());
    buffer[length] = '\0';
    return std::string_view(buffer.data(), length);
}

bool isPlainFileName(std::string_view name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool isPlainRelativePath(std::string_view path) {
    if (path.empty()) return false;
    size_t start = 0;
    while (true) {
        const size_t end = path.find('/', start);
        // For the last component npos is passed as the count, which takes the rest of the path.
        // Empty components are not plain names, so "a//b" and "a/" are refused.
        if (!isPlainFileName(path.substr(start, end == std::string_view::npos ? end : end - start))) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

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
        // The loop runs to i == size, where the character is the terminating NUL, so the full path
        // is created as well as its prefixes.
        if (i < relative.size() && (*path)[i] != '/') continue;
        const char saved = (*path)[i];
        (*path)[i] = '\0';
        const int result = ::mkdirat(data_folder_fd, path->data(), 0777);
        // errno is saved at once, before later code can change it. EEXIST is accepted because
        // earlier prefixes usually exist already.
        const int error = errno;
        (*path)[i] = saved;
        if (result != 0 && error != EEXIST) return std::unexpected(errorFromErrno(error, Error::WriteFailed));
    }
    return {};
}

void readProjectsFolder() {
    // Cleared before anything else, so each early return below leaves no projects folder.
    projects_folder_length = 0;
    projects_folder_path[0] = '\0';
    if (data_folder_fd < 0) return;
    const int fd = ::openat(data_folder_fd, projects_dir_file.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[path_capacity];
    size_t length = 0;
    while (length < sizeof text) {
        const ssize_t n = ::read(fd, text + length, sizeof text - length);
        // An interrupted read is repeated; end of file and other errors both end the loop with
        // what has been read.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    ::close(fd);
    std::string_view trimmed(text, length);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!trimmed.empty() && blank(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && blank(trimmed.back())) trimmed.remove_suffix(1);
    if (trimmed.empty() || trimmed.size() >= path_capacity || trimmed.find('\0') != std::string_view::npos) return;
    char candidate[path_capacity];
    std::memcpy(candidate, trimmed.data(), trimmed.size());
    candidate[trimmed.size()] = '\0';
    // Plain open rather than openat, because the named folder may lie outside the data folder.
    // O_DIRECTORY makes the open itself the test that it exists and is a directory.
    const int dir = ::open(candidate, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::close(dir);
    std::memcpy(projects_folder_path, candidate, trimmed.size() + 1);
    projects_folder_length = trimmed.size();
}

std::string_view projectsFolder() { return {projects_folder_path, projects_folder_length}; }

Result<std::string> readFile(std::string_view relative, size_t max_bytes) {
    if (auto status = checkRelative(relative); !status) return std::unexpected(status.error());
    auto path = terminated(relative);
    if (!path) return std::unexpected(path.error());
    const int fd = ::openat(data_folder_fd, path->data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errorFromErrno(errno, Error::ReadFailed));
    struct stat info {};
    // Opening a directory for reading succeeds, so the type is checked here; anything but a
    // regular file is ReadFailed.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(Error::ReadFailed);
    }
    std::string contents;
    try {
        // The whole limit is allocated up front, whatever the file's size, so max_bytes should
        // stay modest.
        contents.resize(max_bytes + 1);
    } catch (const std::exception&) {
        ::close(fd);
        return std::unexpected(Error::OutOfMemory);
    }
    // One byte past the limit tells a file of exactly max_bytes from a longer one.
    size_t length = 0;
    while (length < contents.size()) {
        const ssize_t n = ::read(fd, contents.data() + length, contents.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before close, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            return std::unexpected(errorFromErrno(error, Error::ReadFailed));
        }
        if (n == 0) break;
        length += static_cast<size_t>(n);
    }
    ::close(fd);
    if (length > max_bytes) return std::unexpected(Error::FileTooBig);
    contents.resize(length);
    return contents;
}

Status writeFileAtomic(std::string_view relative, std::string_view contents) {
    if (auto status = checkRelative(relative); !status) return status;
    const auto [parent, name] = splitParent(relative);
    // Stricter than checkRelative: the last component may not be empty or start with a dot, so
    // "program/" is refused before any folder is made.
    if (!isPlainFileName(name)) return std::unexpected(Error::InvalidName);
    if (!parent.empty()) {
        if (auto status = makeDirectories(parent); !status) return status;
    }
    auto target = terminated(relative);
    if (!target) return std::unexpected(target.error());
    // "program/a.json" in process 4321 becomes "program/a.json.tmp-4321". Staying in the target's
    // folder keeps the rename within one directory, and the process id keeps two processes apart.
    std::string temporary_name(relative);
    temporary_name += ".tmp-" + std::to_string(::getpid());
    if (temporary_name.size() >= path_capacity) return std::unexpected(Error::NameTooLong);

    const int fd = ::openat(data_folder_fd, temporary_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errorFromErrno(errno, Error::WriteFailed));
    Status status = writeAll(fd, contents);
    // Flushed before the rename, so the target's name is not given to contents still waiting to
    // reach the disk.
    if (status && ::fsync(fd) != 0) status = std::unexpected(errorFromErrno(errno, Error::WriteFailed));
    // close runs even after a failure, but its own error is kept only if nothing failed earlier.
    if (::close(fd) != 0 && status) status = std::unexpected(errorFromErrno(errno, Error::WriteFailed));
    if (status) {
        // Reached only once the contents are written and closed, so an earlier failure leaves the
        // flag armed.
        if (fail_next_rename.exchange(false)) {
            status = std::unexpected(Error::WriteFailed);
        } else if (::renameat(data_folder_fd, temporary_name.c_str(), data_folder_fd, target->data()) != 0) {
            status = std::unexpected(errorFromErrno(errno, Error::WriteFailed));
        }
    }
    // Removes the temporary file after any failure past its opening, the simulated one included.
    if (!status) ::unlinkat(data_folder_fd, temporary_name.c_str(), 0);
    return status;
}

Status renameFile(std::string_view from, std::string_view to) {
    if (auto status = checkRelative(from); !status) return status;
    if (auto status = checkRelative(to); !status) return status;
    auto a = terminated(from);
    auto b = terminated(to);
    if (!a || !b) return std::unexpected(Error::NameTooLong);
    // An existing target is replaced. Parent folders of the new name are not created here, so a
    // missing one gives FileNotFound.
    if (::renameat(data_folder_fd, a->data(), data_folder_fd, b->data()) != 0)
        return std::unexpected(errorFromErrno(errno, Error::WriteFailed));
    return {};
}

void failNextRenameForTesting() { fail_next_rename.store(true); }

}  // namespace paths

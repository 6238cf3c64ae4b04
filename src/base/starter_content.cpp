/*
 * Writes embedded files into the data folder when it has no "themes" entry. The first-run check
 * hands the folder's descriptor to the unpacker, which places the files one after another and
 * counts the outcomes. An existing name or a refused path is counted and passed over, while an
 * error stops the run with a start-up failure message. The data folder must be open before the
 * first-run check.
 */
#include "base/starter_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/startup_failure.h"

namespace starter_content {

namespace {

enum class Placed { Written, Kept, Refused };

// Opens (creating when missing) a folder inside `parent`, refusing links.
int openFolder(int parent, const std::string& name) {
    // An existing entry is accepted here; the open below then fails if it is a link or not a
    // directory.
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// For "themes/ochre.json" the loop runs once and opens "themes"; the name left is "ochre.json" and
// the temporary file is ".ochre.json.unpacking".
Result<Placed> place(int root, const EmbeddedFile& file) {
    if (!paths::isPlainRelativePath(file.path) || file.path.size() >= paths::path_capacity) return Placed::Refused;

    // Walk the folders one component at a time, so no link is ever followed.
    int folder = ::dup(root);
    // A duplicate, because the walk closes each folder it leaves and the caller's root must stay
    // open.
    if (folder < 0) return std::unexpected(Error::SystemResources);
    std::string_view rest = file.path;
    for (size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
        const int next = openFolder(folder, std::string(rest.substr(0, slash)));
        ::close(folder);
        if (next < 0) return Placed::Refused;
        folder = next;
    }
    const std::string name(rest);

    // Write a temporary file, then link it to its name: the link fails when anything
    // of that name exists, so nothing is overwritten and no half-written file appears.
    const std::string temporary = "." + name + ".unpacking";
    ::unlinkat(folder, temporary.c_str(), 0);
    // O_EXCL fails on a leftover name, hence the unlink just before, which clears what an
    // interrupted run left.
    const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        ::close(folder);
        return std::unexpected(Error::WriteFailed);
    }
    size_t written = 0;
    bool ok = true;
    while (written < file.size) {
        const ssize_t n = ::write(fd, file.bytes + written, file.size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // The close stands first so that the descriptor is released even after a failed write or
    // flush.
    ok = ::close(fd) == 0 && ok;
    Result<Placed> result = Placed::Written;
    if (!ok) {
        result = std::unexpected(Error::WriteFailed);
    } else if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) {
        result = errno == EEXIST ? Result<Placed>(Placed::Kept) : std::unexpected(Error::WriteFailed);
    }
    ::unlinkat(folder, temporary.c_str(), 0);
    ::close(folder);
    return result;
}

}  // namespace

Result<UnpackReport> unpack(int directory_fd, std::span<const EmbeddedFile> files) {
    std::vector<const EmbeddedFile*> order;
    order.reserve(files.size());
    for (const auto& file : files) order.push_back(&file);
    // "themes" marks a finished first start, so it is written last.
    std::stable_partition(order.begin(), order.end(),
                          [](const EmbeddedFile* file) { return !file->path.starts_with("themes/"); });
    UnpackReport report;
    for (const EmbeddedFile* file : order) {
        auto placed = place(directory_fd, *file);
        if (!placed) {
            startup_failure::describe("cannot write the starter file " + paths::describeFileError(file->path, placed.error()) +
                                      ". Make the data folder writable and free some disk space, then start again.");
            return std::unexpected(placed.error());
        }
        switch (*placed) {
            case Placed::Written: ++report.written; break;
            case Placed::Kept: ++report.kept; break;
            case Placed::Refused: ++report.refused; break;
        }
    }
    return report;
}

Result<UnpackReport> unpackIfFirstRun() {
    const int root = paths::dataFolderDescriptor();
    if (root < 0) return std::unexpected(Error::NotInitialized);
    struct stat info {};
    // A link named "themes" counts as present even when its target is missing, since it is not
    // followed.
    if (::fstatat(root, "themes", &info, AT_SYMLINK_NOFOLLOW) == 0) return UnpackReport{};
    // Only ENOENT shows that the entry is absent; after any other failure that is unknown, so
    // nothing is unpacked.
    if (errno != ENOENT) {
        startup_failure::describe("cannot look into the data folder: " + paths::describeFileError("themes", Error::ReadFailed));
        return std::unexpected(Error::ReadFailed);
    }
    return unpack(root, embeddedFiles());
}

}  // namespace starter_content

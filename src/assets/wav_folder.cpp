/*
 * Lists the WAV files directly inside one folder, sorted by name. Matches are gathered in a local
 * table, an array of indices is sorted, and the names are copied to `out` in that order. The scan
 * stops when the table is full, so a larger folder yields the first matches in directory order,
 * sorted afterwards.
 */
#include "assets/wav_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

namespace assets {

bool isRegularFile(DIR* dir, const dirent& entry, bool follow_links) {
    if (entry.d_type == DT_REG) return true;
    const bool link = entry.d_type == DT_LNK;
    // Some file systems report no type, so those entries need a stat, as do links when they are
    // followed. Without following, a link is judged as itself and fails the regular-file test.
    if (entry.d_type != DT_UNKNOWN && !(link && follow_links)) return false;
    struct stat st {};
    return fstatat(dirfd(dir), entry.d_name, &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

namespace {

bool endsInWav(std::string_view name) {
    // Keeps the index below from wrapping on short names. Case is ignored: `KICK.WAV` matches.
    if (name.size() < 4) return false;
    constexpr std::string_view wav = ".wav";
    for (size_t i = 0; i < 4; ++i) {
        char c = name[name.size() - 4 + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != wav[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<size_t> listWavFiles(const char* folder, WavNames& out) {
    out.count = 0;
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // On success the stream owns `fd` and closedir closes it; on failure it must be closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    WavNames found;
    while (found.count < wav_names_listed) {
        const dirent* entry = ::readdir(dir);
        if (!entry) break;  // the end, or a read error
        const std::string_view name(entry->d_name);
        // Overlong names are skipped, not cut, so each listed name can be opened. The name tests
        // come first because the type test may need a system call.
        if (name.size() > wav_name_capacity || !endsInWav(name) || !isRegularFile(dir, *entry, true)) continue;
        std::copy(name.begin(), name.end(), found.names[found.count].begin());
        found.lengths[found.count] = uint8_t(name.size());
        ++found.count;
    }
    ::closedir(dir);
    // string_view compares as unsigned bytes; a name sorts before every longer one it begins.
    std::array<uint16_t, wav_names_listed> order{};
    std::iota(order.begin(), order.begin() + found.count, uint16_t(0));
    // Moves two-byte indices instead of whole names. Byte order puts `Zed.wav` before `apple.wav`.
    std::sort(order.begin(), order.begin() + found.count,
              [&](uint16_t a, uint16_t b) { return found.name(a) < found.name(b); });
    for (size_t i = 0; i < found.count; ++i) {
        out.names[i] = found.names[order[i]];
        out.lengths[i] = found.lengths[order[i]];
    }
    out.count = found.count;
    return out.count;
}

}  // namespace assets

/*
 * Turns a saved or dropped folder path into a set of loading sample slots. A dropped path is
 * reduced to its folder and written to a record by storeDroppedFolder; detail::load later reads
 * that record through folderText, lists the WAV files and starts one slot per name. Load only
 * starts the work: it leaves the loaded flags of the slots it fills false, and the header's poll
 * sets them as samples arrive. The file count is shared with the audio thread, so it is stored
 * after the slots and names are filled.
 */
#include "graph/nodes/lowercase/folder_slots.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "assets/project_folder.h"

namespace graph::nodes::lowercase::folder_slots {

std::optional<std::string_view> folderText(const char* folder, uint64_t length) {
    if (length >= unreadable_length) return std::nullopt;
    // A stored length of 700 still yields the first 512 bytes, so the buffer is not read past its
    // capacity.
    return std::string_view(folder, std::min<uint64_t>(length, folder_capacity));
}

std::string_view folderName(std::string_view folder) {
    const size_t slash = folder.find_last_of('/');
    return slash == std::string_view::npos ? folder : folder.substr(slash + 1);
}

namespace {

bool isDirectory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

std::optional<std::string> droppedFolder(std::string_view path) {
    // The zero-byte test comes before the open, since c_str() would end at that byte and a
    // different directory would be tried.
    if (path.size() < unreadable_length && path.find('\0') == std::string_view::npos &&
        isDirectory(assets::resolveProjectPath(path))) {
        std::string_view folder = path;
        while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
        return std::string(folder);
    }
    const size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // A dropped "kit/a.wav" gives "kit", while "/a.wav" gives an empty folder, for which load
    // lists nothing.
    return std::string(path.substr(0, slash));
}

void storeFolder(char* buffer, uint64_t& length, std::string_view folder) {
    // A folder of 512 bytes or more fills the buffer with no terminating zero, so readers must go
    // by the length.
    const size_t n = std::min(folder.size(), folder_capacity);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::memset(buffer, 0, folder_capacity);
    std::memcpy(buffer, folder.data(), n);
    length = n;
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

bool storeDroppedFolder(char* buffer, uint64_t& length, std::string_view path) {
    const auto folder = droppedFolder(path);
    if (!folder) return false;
    storeFolder(buffer, length, *folder);
    return true;
}

void Status::set(std::string_view parts[], size_t count) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += parts[i].size();
    // Emptied before the size test, so that a text over 128 bytes leaves an empty status. The
    // parts must not point into this object's own text.
    length = 0;
    text[0] = 0;
    if (total > status_capacity) return;
    for (size_t i = 0; i < count; ++i) {
        if (parts[i].empty()) continue;  // an empty part may have no data at all
        std::memcpy(text + length, parts[i].data(), parts[i].size());
        length += parts[i].size();
    }
    text[length] = 0;
}

namespace detail {

Scan load(assets::SampleSlot* slots, std::atomic<uint64_t>& file_count, char (*names)[name_capacity],
          uint8_t* name_lens, bool* loaded, size_t capacity, const char* folder, uint64_t folder_len) {
    Scan scan;
    const uint64_t previous = file_count.load(std::memory_order_relaxed);
    size_t n = 0;
    const auto text = folderText(folder, folder_len);
    // A folder text holding a zero byte would name another folder.
    if (text && !text->empty() && text->find('\0') == std::string_view::npos) {
        const std::string resolved = assets::resolveProjectPath(*text);
        static assets::WavNames listed;  // main thread only; too large for the stack twice over
        if (const auto found = assets::listWavFiles(resolved.c_str(), listed)) {
            scan.opened = true;
            scan.listed = *found;
            n = std::min(*found, capacity);
            for (size_t i = 0; i < n; ++i) {
                const std::string_view name = listed.name(i);
                std::memset(names[i], 0, name_capacity);
                std::memcpy(names[i], name.data(), name.size());
                name_lens[i] = uint8_t(name.size());
                loaded[i] = false;
                // The skipped file still counts in n and keeps its name. A 512-byte folder leaves
                // 97 bytes for the name.
                if (text->size() + 1 + name.size() > path_limit) {
                    slots[i].clear();  // a path that does not fit is skipped
                    continue;
                }
                std::string path(*text);
                path += '/';
                path += name;
                slots[i].load(path);
            }
        }
    }
    file_count.store(n, std::memory_order_release);
    // With 5 files before and 3 now, slots 3 and 4 are cleared; a failed listing leaves n at 0, so
    // every slot in use is cleared.
    for (size_t i = n; i < std::max<uint64_t>(previous, n) && i < capacity; ++i) {
        slots[i].clear();
        name_lens[i] = 0;
        loaded[i] = false;
    }
    scan.used = n;
    return scan;
}

}  // namespace detail

}  // namespace graph::nodes::lowercase::folder_slots

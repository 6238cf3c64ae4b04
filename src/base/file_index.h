#pragma once
// The file index: every file of a category's folder trees (samples, saves, library
// subpatches) with its folder, kind and times, and the tables the sidebar's search
// needs (names in case-folded order with one contiguous lowered text, and the name
// positions ordered by time). A background worker walks the folders and hands each
// finished index to the main thread; an index never changes once built and is shared
// by reference count. Each category's index is also kept on disk as a cache, so a
// search right after start has the previous run's files, and a later walk lists only
// the folders whose modification time changed.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace worker {
class Worker;
}

namespace file_index {

inline constexpr uint32_t none = 0xFFFFFFFF;
inline constexpr uint32_t cache_version = 1;
inline constexpr uint32_t cache_variant = 2;
inline constexpr size_t cache_limit = size_t(1) << 30;  // a larger cache file is ignored
inline constexpr size_t slot_count = 4;                 // one per sidebar category; 0 is never asked for

// The byte with ASCII capitals turned into small letters; every other byte as it is.
constexpr char foldCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// One folder. `stamp`: its modification time in ns since the epoch (0 when it does not
// fit). Subfolders are linked through `first_child` / `next_sibling` in index order.
struct DirRecord {
    int64_t stamp = 0;
    uint32_t path_offset = 0;
    uint32_t path_len = 0;
    uint32_t parent = none;
    uint32_t first_file = 0;
    uint32_t file_count = 0;
    uint32_t first_child = none;
    uint32_t next_sibling = none;
};

// One file. `created` holds the modification time as well.
struct FileRecord {
    int64_t modified = 0;
    int64_t created = 0;
    uint32_t dir = 0;
    uint32_t name_offset = 0;
    uint16_t name_len = 0;
    uint8_t kind = 0;
};

// What a file name is indexed as, or none for a name the category leaves out.
using Classifier = std::optional<uint8_t> (*)(std::string_view name);

// A finished index. Built with one reference; shared by retain / release.
//
// Name order: files by name with ASCII capitals folded, bytes compared unsigned, a
// prefix before its longer names, equal names by file number. Position p of the name
// order is file name_order[p]; its lowered name is search_text from name_offsets[p],
// followed by one 0 byte just before name_offsets[p + 1]. by_modified / by_created hold
// positions, newest first, equal times by position.
struct Index {
    std::vector<std::string> roots;
    std::vector<DirRecord> dirs;
    std::vector<FileRecord> files;
    std::string dir_paths;
    std::string names;
    std::vector<uint32_t> name_order;
    std::vector<uint32_t> name_offsets;
    std::string search_text;
    std::vector<uint32_t> by_modified;
    std::vector<uint32_t> by_created;
    std::atomic<uint32_t> ref_count{1};

    size_t fileCount() const { return files.size(); }
    std::string_view dirPath(uint32_t d) const { return {dir_paths.data() + dirs[d].path_offset, dirs[d].path_len}; }
    std::string_view fileName(uint32_t f) const {
        return {names.data() + files[f].name_offset, files[f].name_len};
    }
    // The file at position p of the name order.
    const FileRecord& atPosition(uint32_t p) const { return files[name_order[p]]; }

    // Another reference, taken by a thread that already holds one.
    void retain() { ref_count.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one frees the index.
    void release();
};

// A counted reference to an index (none when empty).
class IndexRef {
public:
    IndexRef() = default;
    explicit IndexRef(Index* adopted) : index_(adopted) {}  // takes over one reference
    IndexRef(const IndexRef& other) : index_(other.index_) {
        if (index_) index_->retain();
    }
    IndexRef(IndexRef&& other) noexcept : index_(other.index_) { other.index_ = nullptr; }
    IndexRef& operator=(IndexRef other) noexcept {
        std::swap(index_, other.index_);
        return *this;
    }
    ~IndexRef() { reset(); }
    void reset() {
        if (index_) index_->release();
        index_ = nullptr;
    }
    Index* get() const { return index_; }
    const Index* operator->() const { return index_; }
    const Index& operator*() const { return *index_; }
    explicit operator bool() const { return index_ != nullptr; }

private:
    Index* index_ = nullptr;
};

// The index under construction.
struct Builder {
    std::vector<DirRecord> dirs;
    std::vector<FileRecord> files;
    std::string dir_paths;
    std::string names;

    // A folder record (first_file = files so far, no files, no links) and its path.
    Result<uint32_t> beginDir(std::string_view path, uint32_t parent, int64_t stamp);
    // A file of folder `dir` (names longer than 65,535 bytes are cut). The caller sets
    // the folder's file_count once its files are in.
    Status addFile(uint32_t dir, std::string_view name, uint8_t kind, int64_t modified, int64_t created);
    // The index of the builder's records with its links and tables; the builder is left
    // empty. OutOfMemory leaves nothing behind.
    Result<Index*> finish(std::span<const std::string> roots);
};

// One walk: the previous index lets folders whose path and stamp are unchanged be
// copied without listing them.
struct Scan {
    Builder builder;
    const Index* previous = nullptr;
    std::unordered_map<std::string_view, uint32_t> previous_dirs;  // full path -> folder
    Classifier classify = nullptr;
    std::string path;  // the folder being walked
    uint64_t dirs_listed = 0;
    std::atomic<uint64_t>* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;

    // Maps the previous index's folders by path. OutOfMemory.
    Status setPrevious(const Index* index);
    // Walks the folder at `path` and everything below it. Canceled when the cancel flag
    // stopped it, OutOfMemory.
    Status walk(uint32_t parent);
};

// The time of a stat in ns since the epoch, 0 when it does not fit in 64 bits.
int64_t nanoseconds(int64_t seconds, int64_t nanos);

// --- Cache files --------------------------------------------------------------------

// The cache's bytes for an index.
Result<std::string> encodeCache(const Index& index, uint32_t variant);
// The index stored in `bytes`, when the file is whole, consistent and was written for
// exactly these roots and this variant; none otherwise.
std::optional<IndexRef> decodeCache(std::string_view bytes, std::span<const std::string> roots, uint32_t variant);

// --- The service --------------------------------------------------------------------

struct Request {
    std::vector<std::string> roots;
    Classifier classify = nullptr;
    std::string cache_path;    // under the data folder
    bool data_folder = false;  // the data folder is open: read and write the cache
    uint32_t variant = cache_variant;
};

class Service;

// One category: the newest request, the index built for it, the one waiting to be
// taken. `lock` guards pending, has_request, published and queued; `current` belongs
// to the running job.
struct Slot {
    Service* service = nullptr;
    Request pending;
    bool has_request = false;
    Index* published = nullptr;
    Index* current = nullptr;
    std::atomic<uint64_t> progress{0};
    std::mutex lock;
    bool queued = false;
};

// The index worker's side of every category. Walks run one at a time in the order
// asked; a request made while its category's walk runs waits, and only the newest such
// request runs after it.
class Service {
public:
    explicit Service(worker::Worker& worker);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Starts the worker. Its error when it cannot start (requests are then dropped).
    Status start();
    // Hands a request to a slot, replacing one that no walk has taken yet.
    void request(size_t slot, Request request);
    // The index published since the last take, or none.
    IndexRef take(size_t slot);
    // The files counted by the slot's walk under way.
    uint64_t progress(size_t slot) const { return slots_[slot].progress.load(std::memory_order_relaxed); }
    // Cancels the walk under way, stops the worker (queued walks are dropped) and
    // releases every slot's request and indexes. Also done by the destructor.
    void shutdown();

    const std::atomic<bool>& cancelFlag() const { return cancel_; }

private:
    friend void runSlot(Slot& slot);
    worker::Worker& worker_;
    std::array<Slot, slot_count> slots_;
    std::atomic<bool> cancel_{false};
    bool shut_ = false;
};

// The job of a slot: runs its requests until none is pending.
void runSlot(Slot& slot);

}  // namespace file_index

// The index record, the builder, the walk of a folder tree and the service that runs
// the walks on the index worker and hands their indexes to the main thread.
#include "base/file_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include "base/paths.h"
#include "base/worker.h"

namespace file_index {

namespace {

// Record numbers, counts and text offsets are stored in 32 bits, so whatever is appended is
// checked against this first.
constexpr size_t u32_limit = std::numeric_limits<uint32_t>::max();

int64_t stampOf(const struct stat& st) { return nanoseconds(int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)); }

// Capacity for one more record, growing geometrically, so the push after it cannot fail.
template <class T>
void roomForOneMore(std::vector<T>& records) {
    // Capacity goes 64, 128, 256 and so on, which keeps the number of moves small in a large tree.
    if (records.size() == records.capacity()) records.reserve(std::max<size_t>(64, records.capacity() * 2));
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_acquire); }

// The last component of a recorded folder path.
std::string_view lastComponent(std::string_view path) {
    // "/x/Loops" gives "Loops"; a path without a slash is returned whole.
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Joins both parts into one count: 2 s and 5 ns become 2000000005. Zero stands for a time that
// does not fit, and the walk leaves out a folder with that stamp.
int64_t nanoseconds(int64_t seconds, int64_t nanos) {
    int64_t scaled = 0, total = 0;
    if (__builtin_mul_overflow(seconds, int64_t(1'000'000'000), &scaled)) return 0;
    if (__builtin_add_overflow(scaled, nanos, &total)) return 0;
    return total;
}

void Index::release() {
    // The thread that drops the last reference deletes the index; acquire-release ordering makes
    // the other holders' earlier use of it complete before that.
    if (ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// --- Builder ------------------------------------------------------------------------

Result<uint32_t> Builder::beginDir(std::string_view path, uint32_t parent, int64_t stamp) {
    // The text limit is tested by subtraction, as the sum of the two sizes is what must not pass
    // the limit.
    if (dirs.size() >= u32_limit || path.size() > u32_limit - dir_paths.size()) {
        return std::unexpected(Error::OutOfMemory);
    }
    try {
        // Room for the record is made before the path is appended, so running out of memory cannot
        // leave a path without its record.
        roomForOneMore(dirs);
        dir_paths.append(path);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    DirRecord record;
    record.stamp = stamp;
    record.path_offset = uint32_t(dir_paths.size() - path.size());
    record.path_len = uint32_t(path.size());
    record.parent = parent;
    // A folder's files form one run starting here. They must therefore all be added before the
    // next folder is begun.
    record.first_file = uint32_t(files.size());
    dirs.push_back(record);
    return uint32_t(dirs.size() - 1);
}

Status Builder::addFile(uint32_t dir, std::string_view name, uint8_t kind, int64_t modified, int64_t created) {
    // The length is stored in 16 bits, so a longer name is cut to its first 65535 bytes.
    if (name.size() > 0xFFFF) name = name.substr(0, 0xFFFF);
    if (files.size() >= u32_limit || name.size() > u32_limit - names.size()) return std::unexpected(Error::OutOfMemory);
    try {
        roomForOneMore(files);
        names.append(name);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    FileRecord record;
    record.modified = modified;
    record.created = created;
    record.dir = dir;
    record.name_offset = uint32_t(names.size() - name.size());
    record.name_len = uint16_t(name.size());
    record.kind = kind;
    files.push_back(record);
    return {};
}

// Moves the collected records into a new index, links the folder tree, then derives the name
// order, the search text and the two time orders. The builder is left empty, and the caller owns
// the result and lets go of it with release.
Result<Index*> Builder::finish(std::span<const std::string> roots) {
    Index* index = new (std::nothrow) Index;
    if (!index) return std::unexpected(Error::OutOfMemory);
    try {
        index->roots.assign(roots.begin(), roots.end());
        index->dirs = std::move(dirs);
        index->files = std::move(files);
        index->dir_paths = std::move(dir_paths);
        index->names = std::move(names);
        // A moved-from container may hold anything, so each is emptied explicitly before the
        // builder can be used again.
        dirs.clear(), files.clear(), dir_paths.clear(), names.clear();

        // Subfolders linked in ascending index order.
        auto& d = index->dirs;
        for (DirRecord& r : d) r.first_child = r.next_sibling = none;
        // Going backwards and putting each folder at the head of its parent's list leaves the list
        // ascending. For children 1 and 3, folder 3 goes in first, then 1 in front of it, giving
        // 1, 3.
        for (size_t i = d.size(); i-- > 0;) {
            if (d[i].parent == none) continue;
            d[i].next_sibling = d[d[i].parent].first_child;
            d[d[i].parent].first_child = uint32_t(i);
        }

        const size_t n = index->files.size();
        // Folding replaces one byte by one byte, so the offsets and lengths of the records are
        // valid in this copy too.
        std::string lowered(index->names);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), foldCase);
        const auto loweredName = [&](uint32_t f) {
            const FileRecord& r = index->files[f];
            return std::string_view(lowered.data() + r.name_offset, r.name_len);
        };
        index->name_order.resize(n);
        for (size_t i = 0; i < n; ++i) index->name_order[i] = uint32_t(i);
        // char_traits<char> compares bytes as unsigned values.
        std::stable_sort(index->name_order.begin(), index->name_order.end(),
                         [&](uint32_t a, uint32_t b) { return loweredName(a) < loweredName(b); });

        // Holds the folded names in sorted order, each closed by a zero byte. For "kick.wav" and
        // "a.wav" the text is "a.wav", zero, "kick.wav", zero, and the offsets are 0, 6 and 15.
        index->search_text.reserve(lowered.size() + n);
        index->name_offsets.reserve(n + 1);
        for (const uint32_t f : index->name_order) {
            index->name_offsets.push_back(uint32_t(index->search_text.size()));
            index->search_text.append(loweredName(f));
            index->search_text.push_back('\0');
        }
        // The added zero bytes can push the text past 32 bits even when the names alone fit.
        // Offsets narrowed in the loop would then be wrong, so the index is dropped through the
        // handler below.
        if (index->search_text.size() > u32_limit) throw std::bad_alloc();
        // One offset more than there are names, so the end of the last name is found like that of
        // the others.
        index->name_offsets.push_back(uint32_t(index->search_text.size()));

        const auto timeOrder = [&](std::vector<uint32_t>& order, int64_t FileRecord::*time) {
            order.resize(n);
            for (size_t p = 0; p < n; ++p) order[p] = uint32_t(p);
            // Newest first; the stable sort keeps files of equal time in ascending position.
            std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
                return index->atPosition(a).*time > index->atPosition(b).*time;
            });
        };
        timeOrder(index->by_modified, &FileRecord::modified);
        timeOrder(index->by_created, &FileRecord::created);
    } catch (const std::bad_alloc&) {
        delete index;
        return std::unexpected(Error::OutOfMemory);
    }
    return index;
}

// --- Walk ---------------------------------------------------------------------------

Status Scan::setPrevious(const Index* index) {
    // Only the pointer is kept, so the index must stay alive until the walks are done.
    previous = index;
    previous_dirs.clear();
    if (!index) return {};
    try {
        previous_dirs.reserve(index->dirs.size());
        for (uint32_t d = 0; d < index->dirs.size(); ++d) previous_dirs.emplace(index->dirPath(d), d);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

// Records the folder in path, then its files, then descends into its subfolders. path is shared by
// the whole recursion and is cut back to its former length after each subfolder. A folder that
// cannot be examined is passed over as success; only cancellation and lack of memory end the walk.
Status Scan::walk(uint32_t parent) {
    if (cancelled(cancel)) return std::unexpected(Error::Canceled);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    const int64_t stamp = stampOf(st);
    if (stamp == 0) return {};
    const auto begun = builder.beginDir(path, parent, stamp);
    if (!begun) return std::unexpected(Error::OutOfMemory);
    const uint32_t dir = *begun;
    const size_t path_length = path.size();
    const auto walkBelow = [&](std::string_view name) -> Status {
        try {
            path.append("/").append(name);
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        }
        Status walked = walk(dir);
        path.resize(path_length);
        return walked;
    };

    // An unchanged folder: its files copied, its subfolders walked as recorded.
    if (previous) {
        const auto found = previous_dirs.find(std::string_view(path));
        // A folder's modification time changes when entries are added, removed or renamed, not
        // when a file's contents are rewritten. A match thus vouches for the list of names, and
        // the file times are carried over as recorded.
        if (found != previous_dirs.end() && previous->dirs[found->second].stamp == stamp) {
            const DirRecord& old = previous->dirs[found->second];
            for (uint32_t f = old.first_file; f < old.first_file + old.file_count; ++f) {
                const FileRecord& r = previous->files[f];
                if (!builder.addFile(dir, previous->fileName(f), r.kind, r.modified, r.created)) {
                    return std::unexpected(Error::OutOfMemory);
                }
            }
            builder.dirs[dir].file_count = old.file_count;
            if (progress) progress->fetch_add(old.file_count, std::memory_order_relaxed);
            // A change deeper down does not alter this folder's time, so each subfolder is still
            // visited and compared by its own stamp.
            for (uint32_t c = old.first_child; c != none; c = previous->dirs[c].next_sibling) {
                // A cache could record any text; only a plain name may extend the path.
                const std::string_view name = lastComponent(previous->dirPath(c));
                if (!paths::isPlainFileName(name)) continue;
                if (Status walked = walkBelow(name); !walked) return walked;
            }
            return {};
        }
    }

    // Counts folders that had to be read anew; runRequest takes zero as a sign that nothing
    // changed.
    ++dirs_listed;
    DIR* folder = ::opendir(path.c_str());
    if (!folder) return {};
    const int fd = ::dirfd(folder);
    // Subfolders wait until this folder is closed. Walking them at once would mix their files into
    // this folder's run and hold one open directory for each level of depth.
    std::vector<std::string> subfolders;
    Status status;
    try {
        for (;;) {
            const dirent* entry = ::readdir(folder);
            if (!entry) break;  // the end, or an error: what was read is kept
            const std::string_view name = entry->d_name;
            if (name.empty() || name.front() == '.') continue;
            // A symbolic link has a type of its own and is not descended into, so a link back to a
            // parent cannot make the walk endless.
            bool is_dir = entry->d_type == DT_DIR;
            // Some file systems do not report a type; the entry is then examined itself, without
            // following a link.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat own {};
                is_dir = ::fstatat(fd, entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(own.st_mode);
            }
            if (is_dir) {
                subfolders.emplace_back(name);
                continue;
            }
            const std::optional<uint8_t> kind = classify ? classify(name) : std::nullopt;
            if (!kind) continue;
            struct stat file {};
            // Links are followed here, so a linked file gets its target's time; a link that leads
            // nowhere gets 0. The same time serves as the creation time.
            const int64_t modified = ::fstatat(fd, entry->d_name, &file, 0) == 0 ? stampOf(file) : 0;
            status = builder.addFile(dir, name, *kind, modified, modified);
            if (!status) break;
            if (progress) progress->fetch_add(1, std::memory_order_relaxed);
        }
    } catch (const std::bad_alloc&) {
        status = std::unexpected(Error::OutOfMemory);
    }
    ::closedir(folder);
    if (!status) return std::unexpected(Error::OutOfMemory);
    // With 120 files when the folder was begun and 150 now, the count is 30.
    builder.dirs[dir].file_count = uint32_t(builder.files.size() - builder.dirs[dir].first_file);
    for (const std::string& name : subfolders) {
        if (Status walked = walkBelow(name); !walked) return walked;
    }
    return {};
}

// --- Service ------------------------------------------------------------------------

namespace {

// Hands an index to the main thread, replacing one it never took.
void publish(Slot& slot, Index* index) {
    index->retain();
    // The replaced index is released after the lock is dropped, since that may delete a large
    // index while the main thread waits in take.
    Index* untaken = nullptr;
    {
        std::lock_guard guard(slot.lock);
        untaken = slot.published;
        slot.published = index;
    }
    if (untaken) untaken->release();
}

// The cache file, read whole when it is a regular file of at most the limit.
std::optional<std::string> readCache(const std::string& relative) {
    const int folder = paths::dataFolderDescriptor();
    if (folder < 0 || !paths::isPlainRelativePath(relative)) return std::nullopt;
    auto bytes = paths::readRegularFile(folder, relative, cache_limit);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

bool sameRoots(const Index& index, std::span<const std::string> roots) {
    return std::equal(index.roots.begin(), index.roots.end(), roots.begin(), roots.end());
}

void runRequest(Slot& slot, const Request& request) {
    const std::span<const std::string> roots(request.roots);
    // The cache is tried only while the slot has no index. What it holds is published at once,
    // before the walk, and then serves as the previous index that spares unchanged folders a new
    // listing.
    if (!slot.current && request.data_folder) {
        if (const auto bytes = readCache(request.cache_path)) {
            if (auto cached = decodeCache(*bytes, roots, request.variant)) {
                slot.current = cached->get();
                // The slot keeps a reference of its own, which publish does not provide: it adds a
                // separate one for the main thread.
                slot.current->retain();
                publish(slot, slot.current);
            }
        }
    }
    Index* built = nullptr;
    bool unchanged = false;
    {
        Scan scan;
        scan.classify = request.classify;
        scan.progress = &slot.progress;
        scan.cancel = &slot.service->cancelFlag();
        if (!scan.setPrevious(slot.current)) return;
        for (const std::string& root : request.roots) {
            try {
                scan.path = root;
            } catch (const std::bad_alloc&) {
                return;
            }
            // Stopping here leaves the slot's current index, and anything already published, as
            // they were.
            if (!scan.walk(none)) return;
        }
        const auto finished = scan.builder.finish(roots);
        if (!finished) return;
        built = *finished;
        // A root that has vanished causes no listing either, so the number of folders is compared
        // as well, and so are the roots.
        unchanged = slot.current && scan.dirs_listed == 0 && built->dirs.size() == slot.current->dirs.size() &&
                    sameRoots(*slot.current, roots);
    }
    if (unchanged) {
        built->release();
        return;
    }
    if (slot.current) slot.current->release();
    slot.current = built;
    publish(slot, built);
    if (!request.data_folder) return;
    // The index is already published, so a failed write is ignored; it only means that no fresh
    // cache is stored.
    if (const auto bytes = encodeCache(*built, request.variant)) (void)paths::writeFileAtomic(request.cache_path, *bytes);
}

}  // namespace

void runSlot(Slot& slot) {
    for (;;) {
        Request request;
        {
            std::lock_guard guard(slot.lock);
            if (!slot.has_request) {
                // Cleared under the same lock that found no request. A request coming later sees
                // it false and submits a new job, so none is stranded between the check and the
                // return.
                slot.queued = false;
                return;
            }
            request = std::move(slot.pending);
            slot.pending = Request{};
            slot.has_request = false;
        }
        slot.progress.store(0, std::memory_order_relaxed);
        runRequest(slot, request);
        if (slot.service->cancelFlag().load(std::memory_order_acquire)) {
            std::lock_guard guard(slot.lock);
            slot.queued = false;
            return;
        }
    }
}

Service::Service(worker::Worker& worker) : worker_(worker) {
    for (Slot& slot : slots_) slot.service = this;
}

Service::~Service() { shutdown(); }

Status Service::start() { return worker_.start(); }

void Service::request(size_t index, Request request) {
    if (index >= slot_count || shut_) return;
    // "/x/Loops///" is the folder "/x/Loops"; "/" stays "/".
    for (std::string& root : request.roots) {
        while (root.size() > 1 && root.back() == '/') root.pop_back();
    }
    Slot& slot = slots_[index];
    std::lock_guard guard(slot.lock);
    // A request not yet started is replaced. Three requests made during a walk therefore lead to
    // one further walk, for the last of them.
    slot.pending = std::move(request);
    slot.has_request = true;
    // The job already submitted looks for a pending request before it ends, so a slot never has
    // two jobs at work on its current index.
    if (slot.queued) return;
    slot.queued = true;
    const worker::Job job{[](void* s) { runSlot(*static_cast<Slot*>(s)); }, &slot, nullptr};
    if (!worker_.submit(job)) slot.queued = false;  // the request waits for the next one
}

IndexRef Service::take(size_t index) {
    if (index >= slot_count) return {};
    Slot& slot = slots_[index];
    Index* taken = nullptr;
    {
        std::lock_guard guard(slot.lock);
        taken = slot.published;
        // The slot's reference passes to the caller with the pointer. Until something new is
        // published, later calls get an empty result.
        slot.published = nullptr;
    }
    return IndexRef(taken);
}

void Service::shutdown() {
    if (shut_) return;
    shut_ = true;
    // Raised before the worker is stopped, so a walk in progress ends at the next folder it enters
    // instead of covering the rest of the tree.
    cancel_.store(true, std::memory_order_release);
    worker_.stop();
    for (Slot& slot : slots_) {
        std::lock_guard guard(slot.lock);
        slot.pending = Request{};
        slot.has_request = false;
        slot.queued = false;
        // published and current hold separate references even when they point to the same index,
        // so both are released.
        if (slot.published) slot.published->release();
        if (slot.current) slot.current->release();
        slot.published = slot.current = nullptr;
    }
}

}  // namespace file_index

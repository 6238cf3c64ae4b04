// The cache file of an index: little-endian integers, no padding, strings without a
// terminator. Magic "BWIX", version, variant, the roots, the folders in order (parent,
// stamp, first file, file count, path), the files in order (name length, kind, both
// times, name). The links and the lookup tables are built again when it is read.
#include <cstring>
#include <limits>
#include <new>

#include "base/file_index.h"

namespace file_index {

namespace {

// Four bytes without a terminator, the same length that decodeCache takes off the front before it
// compares.
constexpr std::string_view magic = "BWIX";
// Parent 4, stamp 8, first file 4, file count 4 and path length 4. A new field in the folder
// record has to change this sum and cache_version too.
constexpr uint64_t dir_record_bytes = 24;   // without its path
// Name length 2, kind 1 and two times of 8 bytes each.
constexpr uint64_t file_record_bytes = 19;  // without its name

// Shifting the unsigned form gives the same bytes on any host, lowest first: uint32_t 0x01020304
// goes out as 04 03 02 01, and an int64_t of -1 as eight FF bytes.
template <class T>
void put(std::string& out, T value) {
    using U = std::make_unsigned_t<T>;
    const auto bits = U(value);
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(char(uint8_t(bits >> (8 * i))));
}

// Reads the bytes in order; every read is checked against what is left.
struct Reader {
    std::string_view bytes;
    size_t at = 0;

    // `at` never passes the end, so the subtraction cannot wrap.
    uint64_t left() const { return bytes.size() - at; }
    template <class T>
    bool get(T& value) {
        using U = std::make_unsigned_t<T>;
        // A failed read leaves both the position and `value` as they were.
        if (left() < sizeof(T)) return false;
        U bits = 0;
        for (size_t i = 0; i < sizeof(T); ++i) bits |= U(uint8_t(bytes[at + i])) << (8 * i);
        at += sizeof(T);
        value = T(bits);
        return true;
    }
    // The length is compared with what is left instead of being added to `at`, so a huge stored
    // length cannot overflow. `out` points into `bytes` and lives only as long as they do.
    bool text(uint64_t length, std::string_view& out) {
        if (left() < length) return false;
        out = bytes.substr(at, size_t(length));
        at += size_t(length);
        return true;
    }
};

}  // namespace

Result<std::string> encodeCache(const Index& index, uint32_t variant) {
    std::string out;
    try {
        uint64_t size = 20 + index.dir_paths.size() + index.names.size();
        for (const std::string& root : index.roots) size += 4 + root.size();
        size += index.dirs.size() * dir_record_bytes + index.files.size() * file_record_bytes;
        out.reserve(size_t(size));
        out.append(magic);
        put(out, cache_version);
        put(out, variant);
        put(out, uint32_t(index.roots.size()));
        for (const std::string& root : index.roots) {
            put(out, uint32_t(root.size()));
            out.append(root);
        }
        put(out, uint32_t(index.dirs.size()));
        for (uint32_t d = 0; d < index.dirs.size(); ++d) {
            const DirRecord& r = index.dirs[d];
            put(out, r.parent);
            put(out, r.stamp);
            put(out, r.first_file);
            put(out, r.file_count);
            put(out, r.path_len);
            out.append(index.dirPath(d));
        }
        put(out, uint32_t(index.files.size()));
        // A file's folder is not written: the folders' file counts give it back, provided the
        // files lie in folder order.
        for (uint32_t f = 0; f < index.files.size(); ++f) {
            const FileRecord& r = index.files[f];
            put(out, r.name_len);
            put(out, r.kind);
            put(out, r.modified);
            put(out, r.created);
            out.append(index.fileName(f));
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return out;
}

// Reads front to back in one pass and gives up at the first mismatch. The roots must match in
// number, order and spelling.
std::optional<IndexRef> decodeCache(std::string_view bytes, std::span<const std::string> roots, uint32_t variant) {
    Reader in{bytes};
    std::string_view head;
    uint32_t version = 0, stored_variant = 0, root_count = 0;
    if (!in.text(4, head) || head != magic || !in.get(version) || version != cache_version ||
        !in.get(stored_variant) || stored_variant != variant || !in.get(root_count) || root_count != roots.size()) {
        return std::nullopt;
    }
    for (const std::string& root : roots) {
        uint32_t length = 0;
        std::string_view stored;
        if (!in.get(length) || !in.text(length, stored) || stored != root) return std::nullopt;
    }

    Builder builder;
    uint32_t dir_count = 0;
    // Tested before the reserve, so a damaged count cannot ask for more records than the bytes
    // could hold: 1,000 folders need at least 24,000 bytes. The product is taken in 64 bits
    // because it can exceed 32.
    if (!in.get(dir_count) || uint64_t(dir_count) * dir_record_bytes > in.left()) return std::nullopt;
    uint64_t total = 0;
    try {
        builder.dirs.reserve(dir_count);
        for (uint32_t d = 0; d < dir_count; ++d) {
            uint32_t parent = 0, first_file = 0, file_count = 0, path_length = 0;
            int64_t stamp = 0;
            std::string_view path;
            if (!in.get(parent) || !in.get(stamp) || !in.get(first_file) || !in.get(file_count) ||
                !in.get(path_length) || !in.text(path_length, path)) {
                return std::nullopt;
            }
            // A parent comes before its children, which rules out cycles, and the file ranges
            // follow each other without gaps: counts 3, 0, 2 need first files 0, 3, 3.
            if ((parent != none && parent >= d) || first_file != total) return std::nullopt;
            total += file_count;
            // Keeps file numbers, and the sum of first_file and file_count below, within 32 bits.
            if (total > std::numeric_limits<uint32_t>::max()) return std::nullopt;
            if (!builder.beginDir(path, parent, stamp)) return std::nullopt;
            // beginDir takes first_file from the files added so far, which is still zero here, so
            // the stored range is put in afterwards.
            builder.dirs[d].first_file = first_file;
            builder.dirs[d].file_count = file_count;
        }
        uint32_t file_count = 0;
        // Equality with the total is what stops the folder search below from running past the last
        // folder.
        if (!in.get(file_count) || file_count != total || uint64_t(file_count) * file_record_bytes > in.left()) {
            return std::nullopt;
        }
        builder.files.reserve(file_count);
        uint32_t dir = 0;
        // With counts 3, 0, 2, files 0 to 2 go to folder 0; at file 3 the search skips the empty
        // folder 1 and stops at folder 2, whose range ends at 5.
        for (uint32_t f = 0; f < file_count; ++f) {
            uint16_t name_length = 0;
            uint8_t kind = 0;
            int64_t modified = 0, created = 0;
            std::string_view name;
            if (!in.get(name_length) || !in.get(kind) || !in.get(modified) || !in.get(created) ||
                !in.text(name_length, name)) {
                return std::nullopt;
            }
            // The next folder that still has room (the counts above add up to the total).
            while (f >= builder.dirs[dir].first_file + builder.dirs[dir].file_count) ++dir;
            if (!builder.addFile(dir, name, kind, modified, created)) return std::nullopt;
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    auto index = builder.finish(roots);
    if (!index) return std::nullopt;
    // Takes over the one reference the index was built with, so no retain is needed.
    return IndexRef(*index);
}

}  // namespace file_index

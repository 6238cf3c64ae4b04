// A file index cache read as the index worker reads it before its first walk. An index
// the cache gives must hold together (every position, offset and link inside its
// tables, as the sidebar and the search read them) and be stored again byte for byte.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "base/file_index.h"

namespace {

// The roots the cache must have been written for: fixed, so that seeds stay valid.
const std::vector<std::string> roots = {"/braidwell-fuzz/samples", "/braidwell-fuzz/samples/loops"};

void checkTables(const file_index::Index& index) {
    const size_t files = index.fileCount();
    fuzz::check(index.name_order.size() == files, "{} name positions for {} files", index.name_order.size(), files);
    fuzz::check(index.name_offsets.size() == files + 1, "{} name offsets for {} files", index.name_offsets.size(), files);
    fuzz::check(index.by_modified.size() == files && index.by_created.size() == files, "time orders of another size");
    for (uint32_t p = 0; p < files; ++p) {
        fuzz::check(index.name_order[p] < files, "position {} names file {}", p, index.name_order[p]);
        const file_index::FileRecord& file = index.atPosition(p);
        fuzz::check(file.dir < index.dirs.size(), "a file in folder {} of {}", file.dir, index.dirs.size());
        fuzz::check(uint64_t(file.name_offset) + file.name_len <= index.names.size(), "a name past the names");
        (void)index.fileName(index.name_order[p]);
        (void)index.dirPath(file.dir);
        fuzz::check(index.name_offsets[p] < index.name_offsets[p + 1] && index.name_offsets[p + 1] <= index.search_text.size(),
                    "search text of position {} outside the text", p);
        fuzz::check(index.by_modified[p] < files && index.by_created[p] < files, "a time order names no position");
    }
    for (const file_index::DirRecord& dir : index.dirs) {
        fuzz::check(uint64_t(dir.path_offset) + dir.path_len <= index.dir_paths.size(), "a folder path past the paths");
        fuzz::check(uint64_t(dir.first_file) + dir.file_count <= files, "a folder's files past the files");
        for (const uint32_t link : {dir.parent, dir.first_child, dir.next_sibling})
            fuzz::check(link == file_index::none || link < index.dirs.size(), "a folder link to {}", link);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto decoded = file_index::decodeCache(fuzz::text(data, size), roots, file_index::cache_variant);
    if (!decoded) return 0;
    checkTables(**decoded);
    const auto encoded = file_index::encodeCache(**decoded, file_index::cache_variant);
    fuzz::check(encoded.has_value(), "an index read from a cache cannot be stored");
    const auto again = file_index::decodeCache(*encoded, roots, file_index::cache_variant);
    fuzz::check(bool(again), "a cache written from a read cache does not read");
    const auto twice = file_index::encodeCache(**again, file_index::cache_variant);
    fuzz::check(twice && *twice == *encoded, "a cache changes when read and written again");
    // The next walk starts from the cached index, as the worker's does.
    file_index::Scan scan;
    fuzz::check(scan.setPrevious(decoded->get()).has_value(), "the cached index cannot start a walk");
    return 0;
}

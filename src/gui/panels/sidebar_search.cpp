// The sidebar's file search: scans of the file categories asked of the index service,
// the indexes taken over from it, and the search of a category's index.
#include <algorithm>
#include <new>

#include "gui/panels/sidebar_new.h"
#include "base/paths.h"

namespace gui::sidebar_new {

namespace {

std::optional<uint8_t> indexedSample(std::string_view name) {
    const auto kind = classifySample(name);
    return kind ? std::optional<uint8_t>(uint8_t(*kind)) : std::nullopt;
}
std::optional<uint8_t> indexedAny(std::string_view name) { return uint8_t(classifyAny(name)); }

std::string_view cacheName(SidebarCategory c) {
    switch (c) {
    case SidebarCategory::samples: return "program/file_index_samples.bin";
    case SidebarCategory::saves: return "program/file_index_saves.bin";
    default: return "program/file_index_library.bin";
    }
}

// One root per line of the extra sample folders' file: blanks trimmed, empty lines
// skipped. A line that names nothing still counts, so the roots match the file.
void addSamplePathRoots(std::vector<std::string>& roots) {
    const auto text = paths::readFile(sample_paths_file, sample_paths_limit);
    if (!text) return;
    std::string_view rest = *text;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && blank(line.back())) line.remove_suffix(1);
        // A NUL would end the path early and walk another folder than the line names.
        if (line.empty() || line.find('\0') != std::string_view::npos) continue;
        roots.emplace_back(line);
    }
}

}  // namespace

file_index::Request scanRequest(SidebarCategory c) {
    file_index::Request request;
    const auto addJoined = [&](std::string_view relative) {
        paths::PathBuffer buffer;
        if (const auto path = paths::join(buffer, relative)) request.roots.emplace_back(*path);
    };
    switch (c) {
    case SidebarCategory::samples:
        addJoined("samples");
        addSamplePathRoots(request.roots);
        request.classify = indexedSample;
        break;
    case SidebarCategory::saves:
        if (!paths::projectsFolder().empty()) request.roots.emplace_back(paths::projectsFolder());
        else addJoined("saves");
        request.classify = indexedAny;
        break;
    default:
        addJoined("subpatches");
        request.classify = indexedAny;
        break;
    }
    request.cache_path = cacheName(c);
    request.data_folder = paths::dataFolderDescriptor() >= 0;
    return request;
}

void hitEntry(FileEntry& row, const file_index::Index& index, uint32_t position, size_t path_capacity) {
    const uint32_t file = index.name_order[position];
    const file_index::FileRecord& record = index.files[file];
    row.modified = record.modified;
    row.created = record.created;
    row.name.assign(index.fileName(file));
    row.depth = 99;
    row.is_dir = false;
    row.expanded = false;
    row.kind = SidebarFileKind(std::min<uint8_t>(record.kind & 7, uint8_t(SidebarFileKind::other)));
    row.path.clear();
    const std::string_view folder = index.dirPath(record.dir);
    if (folder.size() + 1 + row.name.size() < path_capacity) row.path.append(folder).append("/").append(row.name);
}

void Sidebar::requestScan(SidebarCategory c, int64_t now_ns) {
    if (c == SidebarCategory::nodes) return;
    scan_requested[size_t(c)] = true;
    scan_request_ms[size_t(c)] = now_ns > 0 ? now_ns / 1'000'000 : 0;
    if (!index_service) return;
    try {
        index_service->request(size_t(c), scanRequest(c));
    } catch (const std::bad_alloc&) {
        // The request is dropped; the next one asks again.
    }
}

void Sidebar::requestRescans(int64_t now_ns) {
    for (const SidebarCategory c : {SidebarCategory::samples, SidebarCategory::saves, SidebarCategory::subpatches}) {
        if (scan_requested[size_t(c)]) requestScan(c, now_ns);
    }
}

void Sidebar::takeIndexes() {
    if (!index_service) return;
    for (size_t c = 0; c < category_count; ++c) {
        file_index::IndexRef taken = index_service->take(c);
        if (!taken) continue;
        indexes[c] = std::move(taken);
        if (c != size_t(category)) continue;
        runSearch();
        if (!hits.empty()) search_active = true;
    }
}

void Sidebar::runSearch() {
    hits.clear();
    const std::string_view text = searchText();
    const file_index::Index* index = indexes[size_t(category)].get();
    if (text.empty() || category == SidebarCategory::nodes || !index || index->files.empty()) return;

    std::array<char, search_capacity> needle{};
    const size_t n = std::min(text.size(), search_capacity);
    std::transform(text.begin(), text.begin() + n, needle.begin(), file_index::foldCase);
    const std::string_view lowered(needle.data(), n);
    const std::string_view names(index->search_text);
    const auto count = uint32_t(index->files.size());
    const auto& offsets = index->name_offsets;
    // Every name ends with a 0 byte and the text holds none, so no occurrence spans two
    // names; after a hit the search goes on at the next name.
    size_t offset = 0;
    uint32_t lower_bound = 0;
    for (;;) {
        const size_t at = names.find(lowered, offset);
        if (at == std::string_view::npos) break;
        uint32_t low = lower_bound, high = count;
        while (high - low >= 2) {
            const uint32_t mid = low + (high - low) / 2;
            if (at < offsets[mid]) high = mid;
            else low = mid;
        }
        try {
            hits.push_back(low);
        } catch (const std::bad_alloc&) {
            break;  // the hits found so far
        }
        lower_bound = low + 1;
        if (lower_bound >= count) break;
        offset = offsets[lower_bound];
    }

    const SidebarSortMode mode = sort_mode[size_t(category)];
    if (mode == SidebarSortMode::a_z || hits.size() < 2) return;
    std::vector<bool> marked;
    try {
        marked.assign(count, false);
    } catch (const std::bad_alloc&) {
        return;  // name order stays
    }
    for (const uint32_t p : hits) marked[p] = true;
    const auto& order = mode == SidebarSortMode::modified ? index->by_modified : index->by_created;
    size_t k = 0;
    for (const uint32_t p : order) {
        if (marked[p]) hits[k++] = p;
    }
}

}  // namespace gui::sidebar_new

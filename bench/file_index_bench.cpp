// The file index on a synthetic tree of 100,000 files (1,000 folders of 100): the first
// walk, a walk that finds nothing changed, reading the cache back, and one keystroke of
// the sidebar's search over every name on the main thread. Prints the median and the
// 90th percentile of each.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_index.h"
#include "gui/panels/sidebar_new.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fi = file_index;

// Sorts the caller's samples in place and picks by index, so `ms` must not be empty. With 5 runs
// the p90 is index 4 and with 10 runs index 9, the slowest run in both cases; with 50 runs it is
// index 45.
void report(const char* what, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-48s median %9.3f ms   p90 %9.3f ms\n", what, ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
}

// Times each call of `body` separately. There is no warm-up call, so the first run counts like the
// others, and whatever the body destroys before it returns is part of its time.
template <class F>
void time(const char* what, int runs, F&& body) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        body();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    report(what, ms);
}

// The match is case-sensitive; a name without this exact ending gets no kind.
std::optional<uint8_t> wav(std::string_view name) {
    if (name.ends_with(".wav")) return uint8_t(gui::sidebar_new::SidebarFileKind::wav);
    return std::nullopt;
}

// A null `previous` gives a walk from nothing; otherwise that index is handed over before the walk
// starts, and the caller keeps it alive throughout.
fi::IndexRef walk(const std::string& root, const fi::Index* previous) {
    fi::Scan scan;
    std::atomic<uint64_t> progress{0};
    scan.classify = wav;
    scan.progress = &progress;
    (void)scan.setPrevious(previous);
    scan.path = root;
    (void)scan.walk(fi::none);
    const std::vector<std::string> roots{root};
    return fi::IndexRef(*scan.builder.finish(roots));
}

}  // namespace

int main() {
    // A writable array, because mkdtemp replaces the X's in place; `base` then points into it.
    char folder_template[] = "/tmp/braidwell-index-bench-XXXXXX";
    const char* base = ::mkdtemp(folder_template);
    if (!base) return 1;
    const std::filesystem::path root = std::filesystem::path(base) / "samples";
    for (int d = 0; d < 1000; ++d) {
        const auto folder = root / ("kit_" + std::to_string(d));
        std::filesystem::create_directories(folder);
        for (int f = 0; f < 100; ++f) {
            // Numbers run on across folders, so no two files share a name: file 34 of kit_12 is
            // Sample_1234.wav.
            const std::string name = (folder / ("Sample_" + std::to_string(d * 100 + f) + ".wav")).string();
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    const std::string r = root.string();

    fi::IndexRef index;
    time("first walk of 100,000 files", 5, [&] { index = walk(r, nullptr); });
    std::printf("    %zu files, %zu folders\n", index->files.size(), index->dirs.size());
    // The result is dropped, so all ten runs compare against the same index.
    time("walk with nothing changed", 10, [&] { (void)walk(r, index.get()); });
    // Encoded once outside the timing, so only the decoding is measured.
    const std::string bytes = *fi::encodeCache(*index, fi::cache_variant);
    const std::vector<std::string> roots{r};
    time("cache read back (decode and tables)", 10, [&] { (void)fi::decodeCache(bytes, roots, fi::cache_variant); });

    gui::sidebar_new::Sidebar s;
    s.category = gui::sidebar_new::SidebarCategory::samples;
    s.indexes[1] = index;
    const auto search = [&](const char* text, gui::sidebar_new::SidebarSortMode mode, const char* what) {
        // Clears the text of the search before; otherwise "zzz" after "sample_4" would leave
        // "zzzple_4" in the buffer.
        s.search_text.fill('\0');
        std::copy(text, text + std::strlen(text), s.search_text.begin());
        s.sort_mode[1] = mode;
        time(what, 50, [&] { s.runSearch(); });
        std::printf("    %zu hits\n", s.hits.size());
    };
    search("sample_4", gui::sidebar_new::SidebarSortMode::a_z, "search keystroke, A-Z");
    search("sample_4", gui::sidebar_new::SidebarSortMode::modified, "search keystroke, newest first");
    search("zzz", gui::sidebar_new::SidebarSortMode::a_z, "search keystroke, no hit");

    s.indexes[1].reset();
    index.reset();
    // Removes the temporary folder itself, the parent of `root`, and the whole tree with it.
    std::filesystem::remove_all(base);
    return 0;
}

#include "graph/stores/orca_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>

#include "graph/core/engine_globals.h"
#include "graph/core/shared_field.h"
#include "graph/stores/orca_vm.h"
#include "base/starter_content.h"

namespace graph::orca_store {

static_assert(std::is_trivially_copyable_v<Patch> && std::is_standard_layout_v<Patch>);

namespace {

uint64_t clampWidth(uint64_t width) { return std::clamp(width, min_width, max_width); }
uint64_t clampHeight(uint64_t height) { return std::clamp(height, min_height, max_height); }

// A whole grid built off to the side and then stored cell by cell, so a block running
// meanwhile sees the old grid or the new one cell by cell, never a blank in between.
using Grid = std::array<char, grid_capacity>;

Grid emptyGrid() {
    Grid grid;
    grid.fill(empty_cell);
    return grid;
}

constexpr uint32_t guard_block = 1, guard_replacing = 2;

// Cells, flags and size at once; the caller holds a GridReplacement of the patch.
void publish(Patch& patch, const Grid& grid, uint64_t width, uint64_t height) {
    for (size_t i = 0; i < grid_capacity; ++i) storeRelaxed(patch.cells[i], grid[i]);
    for (size_t i = 0; i < grid_capacity; ++i) storeRelaxed(patch.flags[i], uint8_t(0));
    storeRelaxed(patch.width, width);
    storeRelaxed(patch.height, height);
}

Patch makeEmptyPatch() {
    Patch patch{};
    patch.width = default_width;
    patch.height = default_height;
    std::memset(patch.cells, empty_cell, sizeof patch.cells);
    return patch;
}

}  // namespace

std::array<Patch, patch_count> patches{};

GridReplacement::GridReplacement(Patch& patch) : patch_(patch) {
    std::atomic_ref<uint32_t> guard(patch_.grid_guard);
    uint32_t expected = 0;
    // Acquire: the cells a block wrote before it let go are seen here.
    while (!guard.compare_exchange_weak(expected, guard_replacing, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
        expected = 0;
        std::this_thread::yield();
    }
}

GridReplacement::~GridReplacement() {
    // Release: the next block sees the whole new grid.
    std::atomic_ref<uint32_t>(patch_.grid_guard).fetch_and(~guard_replacing, std::memory_order_release);
}

namespace {
// The store at start-up: every patch empty, the demo in patch 0.
[[maybe_unused]] const bool store_ready = [] {
    applySaved({});
    return true;
}();
}  // namespace

char filterGlyph(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return c;
    switch (c) {
    case '!':
    case '#':
    case '%':
    case '*':
    case '.':
    case ':':
    case ';':
    case '=':
    case '?': return c;
    default: return empty_cell;
    }
}

const Patch& emptyPatch() {
    static const Patch empty = makeEmptyPatch();
    return empty;
}

std::string_view demoText() {
    for (const starter_content::EmbeddedFile& file : starter_content::embeddedFiles()) {
        if (file.path == demo_path) return {reinterpret_cast<const char*>(file.bytes), file.size};
    }
    return {};
}

void Patch::loadText(std::string_view text) {
    // A line is the bytes up to the next line feed, without the carriage returns at its end.
    const auto lineAt = [&](size_t start, size_t* next) {
        const size_t feed = text.find('\n', start);
        const size_t end = feed == std::string_view::npos ? text.size() : feed;
        *next = feed == std::string_view::npos ? text.size() + 1 : feed + 1;
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    };
    uint64_t longest = 0, lines = 0;
    for (size_t start = 0, next = 0; start <= text.size(); start = next) {
        const std::string_view line = lineAt(start, &next);
        if (next > text.size() && line.empty()) break;  // the empty last line does not count
        longest = std::max<uint64_t>(longest, line.size());
        ++lines;
    }
    const uint64_t new_width = clampWidth(longest);
    const uint64_t new_height = clampHeight(lines);

    Grid grid = emptyGrid();
    uint64_t row = 0;
    for (size_t start = 0, next = 0; start <= text.size() && row < new_height; start = next, ++row) {
        const std::string_view line = lineAt(start, &next);
        const size_t count = std::min<size_t>(line.size(), new_width);
        for (size_t x = 0; x < count; ++x) grid[row * new_width + x] = filterGlyph(line[x]);
    }
    GridReplacement hold(*this);
    publish(*this, grid, new_width, new_height);
}

void Patch::loadDemo() {
    loadText(demoText());
    const GridSize size = loadSize();
    if (size.width != default_width || size.height != default_height) layOut(default_width, default_height);
}

void Patch::layOut(uint64_t new_width, uint64_t new_height) {
    new_width = clampWidth(new_width);
    new_height = clampHeight(new_height);
    GridReplacement hold(*this);  // the old cells read as the last block left them
    const GridSize old = loadSize();
    Grid grid = emptyGrid();
    const uint64_t rows = std::min(old.height, new_height);
    const uint64_t columns = std::min(old.width, new_width);
    for (uint64_t y = 0; y < rows; ++y) {
        for (uint64_t x = 0; x < columns; ++x) grid[y * new_width + x] = loadRelaxed(cells[y * old.width + x]);
    }
    publish(*this, grid, new_width, new_height);
}

void Patch::clearCells() {
    const Grid grid = emptyGrid();
    GridReplacement hold(*this);
    const GridSize size = loadSize();
    publish(*this, grid, size.width, size.height);
}

void Patch::restore(const char* copy, uint64_t copy_width, uint64_t copy_height) {
    const uint64_t new_width = clampWidth(copy_width), new_height = clampHeight(copy_height);
    Grid grid = emptyGrid();
    // A copy of another stride is read row by row at its own stride.
    for (uint64_t y = 0; y < std::min(copy_height, new_height); ++y) {
        for (uint64_t x = 0; x < std::min(copy_width, new_width); ++x) {
            grid[y * new_width + x] = filterGlyph(copy[y * copy_width + x]);
        }
    }
    GridReplacement hold(*this);
    publish(*this, grid, new_width, new_height);
}

GridSize Patch::loadSize() const {
    return {std::min(loadRelaxed(width), max_width), std::min(loadRelaxed(height), max_height)};
}

Result<std::string> Patch::toText() const {
    const GridSize size = loadSize();
    std::string text;
    try {
        text.reserve(size.height * (size.width + 1));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    for (uint64_t y = 0; y < size.height; ++y) {
        for (uint64_t x = 0; x < size.width; ++x) text.push_back(loadRelaxed(cells[y * size.width + x]));
        text.push_back('\n');
    }
    return text;
}

void Patch::processBlock(const uint16_t* ticks, size_t tick_count, uint64_t samples_per_frame, bool reset,
                         bool stop) {
    event_count = 0;
    if (reset || stop) {
        for (size_t i = 0; i < note_count; ++i) {
            appendEvent({.frame_offset = 0, .channel = notes[i].channel, .pitch = notes[i].pitch});
        }
        note_count = 0;
        if (reset) storeRelaxed(frame, uint64_t(0));
    }
    const uint64_t length = std::min(blockLength(), max_block_length);
    // Frames only run over a whole grid: while the editor replaces it, this block runs none.
    std::atomic_ref<uint32_t> guard(grid_guard);
    if (tick_count > 0 && (guard.fetch_or(guard_block, std::memory_order_acquire) & guard_replacing) != 0) {
        guard.fetch_and(~guard_block, std::memory_order_relaxed);
        tick_count = 0;
    }
    const GridSize size = loadSize();
    orca_vm::OrcaFrameOutput output;
    // Sample by sample, the notes count down and a tick runs a frame. Between the samples
    // where a note runs out or a tick falls, a sample only lowers every count by one, so
    // such stretches are counted off at once.
    size_t next_tick = 0;
    for (uint64_t s = 0; s < length;) {
        // A tick behind `s` (ticks out of order) is never reached, nor any after it.
        uint64_t at = next_tick < tick_count && ticks[next_tick] >= s ? ticks[next_tick] : length;
        for (size_t i = 0; i < note_count; ++i) {
            const uint64_t left = notes[i].remaining == 0 ? 0 : notes[i].remaining - 1;  // samples after s
            if (left < at - s) at = s + left;
        }
        const uint64_t passed = std::min(at, length) - s;
        for (size_t i = 0; i < note_count; ++i) notes[i].remaining -= passed;
        if (at >= length) break;
        // Sample `at`: notes whose count is 0, or reaches 0 now, end first.
        for (size_t i = 0; i < note_count;) {
            if (notes[i].remaining <= 1) {
                endNote(i, uint16_t(at));  // the note moved into slot i is looked at next
            } else {
                --notes[i].remaining;
                ++i;
            }
        }
        if (next_tick < tick_count && ticks[next_tick] == at) {
            orca_vm::runFrame(*this, size, output);
            orca_vm::applyRequests(*this, output, at, length, samples_per_frame);
            ++next_tick;
        }
        s = at + 1;
    }
    // Release: the editor's next replacement sees the cells this block wrote.
    if (tick_count > 0) guard.fetch_and(~guard_block, std::memory_order_release);
}

Result<std::vector<SerializedPatch>> collectSaved() {
    std::vector<SerializedPatch> saved;
    try {
        for (size_t index = 0; index < patch_count; ++index) {
            const Patch& patch = patches[index];
            const GridSize size = patch.loadSize();
            std::string glyphs(size.width * size.height, empty_cell);
            for (size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = loadRelaxed(patch.cells[i]);
            if (glyphs.find_first_not_of(empty_cell) == std::string::npos) continue;
            saved.push_back({.index = index, .width = size.width, .height = size.height, .glyphs = std::move(glyphs)});
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return saved;
}

void resetStore() { patches.fill(emptyPatch()); }

void applySaved(std::span<const SerializedPatch> entries) {
    resetStore();
    for (const SerializedPatch& entry : entries) {
        if (entry.index >= patch_count) continue;
        Patch& patch = patches[entry.index];
        patch = emptyPatch();
        patch.width = clampWidth(entry.width);
        patch.height = clampHeight(entry.height);
        const size_t count = std::min<uint64_t>(entry.glyphs.size(), patch.width * patch.height);
        for (size_t i = 0; i < count; ++i) patch.cells[i] = filterGlyph(entry.glyphs[i]);
    }
    if (entries.empty()) patches[0].loadDemo();
}

}  // namespace graph::orca_store

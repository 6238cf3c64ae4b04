#pragma once
// The 16 ORCA patches that run on the global clock. Each block passes them the frames
// at which the clock ticked.
#include <array>
#include <cstddef>
#include <cstdint>

namespace graph::orca_store {

inline constexpr size_t patch_count = 16;
inline constexpr size_t max_ticks_per_block = 512;

struct Patch {
    uint32_t active_note_count = 0;  // notes still sounding
    uint32_t block_event_count = 0;  // events produced in the current block

    // Runs the grid for one block: `ticks` frame offsets at which the clock ticked,
    // `interval` samples between ticks. Audio thread. Until the ORCA machine is built a
    // patch holds no grid and produces no events.
    void processBlock(const uint16_t* ticks, size_t tick_count, uint64_t interval, bool jumped, bool stopped);
};

extern std::array<Patch, patch_count> patches;

}  // namespace graph::orca_store

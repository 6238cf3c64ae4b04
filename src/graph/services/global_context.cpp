/*
 * Defines the process-wide transport values as independent atomics: a reader gets each one whole
 * without a lock, but several read together need not belong to the same moment. The setters bring
 * input into range before storing, which a direct store to an atomic skips. The three gate buffers
 * are plain heap memory sized from blockLength(), so initBuffers must succeed before they are used
 * and must run again when that length changes.
 */
#include "graph/services/global_context.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "graph/core/engine_globals.h"

namespace graph::global_context {

// The thirds are the nearest single-precision values.
const double clock_division_table[clock_division_count] = {
    4.0, 3.0, 2.0, double(4.0f / 3.0f), 1.0, 1.5, double(2.0f / 3.0f), 0.5, 0.75, double(1.0f / 3.0f), 0.25, 0.375,
    double(1.0f / 6.0f),
};
const char* const clock_division_labels[clock_division_count] = {
    "1/1", "1/2.", "1/2", "1/2T", "1/4", "1/4.", "1/4T", "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T",
};

std::atomic<float> global_bpm{120.0f};
std::atomic<uint8_t> global_root_pitch{60};
std::atomic<int32_t> global_clock_division{4};
std::atomic<float> global_swing{0.0f};
std::atomic<float> master_gain{0.8f};
std::atomic<uint8_t> transport_state{transport_play};
std::atomic<uint8_t> transport_reset_request{0};

TimelineLoop timeline_loop;
std::atomic<uint8_t> timeline_seek_request{0};
std::atomic<double> timeline_seek_target{0};

std::atomic<double> beat_position{0};
std::atomic<double> beats_per_frame{0};
std::atomic<double> beat_position_display{0};
std::atomic<uint32_t> transport_jump_count{0};
std::atomic<uint32_t> transport_stop_count{0};

uint8_t* global_clock_buffer = nullptr;
uint8_t* global_reset_buffer = nullptr;
int16_t* global_pitch_buffer = nullptr;

// The finite check comes first because std::clamp passes NaN through. A tempo of 500 is stored as
// 400; infinity leaves the old tempo.
void setTempo(float bpm) {
    if (std::isfinite(bpm)) global_bpm.store(std::clamp(bpm, 1.0f, 400.0f), std::memory_order_relaxed);
}
void setClockDivision(int32_t index) {
    global_clock_division.store(std::clamp(index, 0, clock_division_count - 1), std::memory_order_relaxed);
}
void setSwing(float swing) {
    if (std::isfinite(swing)) global_swing.store(std::clamp(swing, 0.0f, 0.5f), std::memory_order_relaxed);
}
// Clamped as int before narrowing: 300 becomes 127, where a plain cast to uint8_t would give 44.
void setRootPitch(int32_t pitch) {
    global_root_pitch.store(uint8_t(std::clamp(pitch, 0, 127)), std::memory_order_relaxed);
}

Status initBuffers() {
    deinitBuffers();
    const size_t n = size_t(blockLength());
    // At least one element is requested, since calloc may return null for a size of zero and that
    // would be taken for lack of memory.
    global_clock_buffer = static_cast<uint8_t*>(std::calloc(n ? n : 1, 1));
    global_reset_buffer = static_cast<uint8_t*>(std::calloc(n ? n : 1, 1));
    global_pitch_buffer = static_cast<int16_t*>(std::calloc(n ? n : 1, sizeof(int16_t)));
    if (!global_clock_buffer || !global_reset_buffer || !global_pitch_buffer) {
        // Frees whichever buffers were allocated, so after a failure all three pointers are null.
        deinitBuffers();
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

void deinitBuffers() {
    std::free(global_clock_buffer);
    std::free(global_reset_buffer);
    std::free(global_pitch_buffer);
    global_clock_buffer = nullptr;
    global_reset_buffer = nullptr;
    global_pitch_buffer = nullptr;
}

}  // namespace graph::global_context

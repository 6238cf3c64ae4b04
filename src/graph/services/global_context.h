#pragma once
// Process-wide transport, clock and context values. The GUI writes the settings at any
// time; a block reads each once. Values a block writes are read by node process
// functions later in the same block and by the GUI for display.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "base/error.h"

namespace graph::global_context {

inline constexpr uint8_t transport_play = 0;
inline constexpr uint8_t transport_pause = 1;
inline constexpr uint8_t transport_stop = 2;

inline constexpr int32_t clock_division_count = 13;
// The length of one global clock tick in beats, by division index ("1/1" ... "1/16T").
extern const double clock_division_table[clock_division_count];
extern const char* const clock_division_labels[clock_division_count];

// Settings (GUI, projects, Global Set nodes).
extern std::atomic<float> global_bpm;             // 1 to 400
extern std::atomic<uint8_t> global_root_pitch;    // 0 to 127
extern std::atomic<int32_t> global_clock_division;  // 0 to 12
extern std::atomic<float> global_swing;           // 0 to 0.5
extern std::atomic<float> master_gain;             // as set or saved; see masterGainUsed
extern std::atomic<uint8_t> transport_state;
extern std::atomic<uint8_t> transport_reset_request;

inline constexpr float default_master_gain = 0.8f;
// The gain the output applies for a master volume as set or saved: what the volume
// control offers (0 to 1), the default for a value that is not a number. A project keeps
// its value as written. Any thread.
inline float masterGainUsed(float volume) {
    return std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : default_master_gain;
}

// Setters that keep the values in their ranges (non-finite values are ignored).
void setTempo(float bpm);
void setClockDivision(int32_t index);
void setSwing(float swing);
void setRootPitch(int32_t pitch);

// Timeline loop and seek, set by the timeline panel.
struct TimelineLoop {
    std::atomic<uint8_t> enabled{0};
    std::atomic<double> start{0};
    std::atomic<double> end{0};
};
extern TimelineLoop timeline_loop;
extern std::atomic<uint8_t> timeline_seek_request;
extern std::atomic<double> timeline_seek_target;

// Written by each block.
extern std::atomic<double> beat_position;
extern std::atomic<double> beats_per_frame;
extern std::atomic<double> beat_position_display;
extern std::atomic<uint32_t> transport_jump_count;
extern std::atomic<uint32_t> transport_stop_count;

// The block's clock, reset and pitch gates, block length entries each.
extern uint8_t* global_clock_buffer;
extern uint8_t* global_reset_buffer;
extern int16_t* global_pitch_buffer;

// Allocates and zeroes the three buffers for the current block length (main thread).
Status initBuffers();
void deinitBuffers();

}  // namespace graph::global_context

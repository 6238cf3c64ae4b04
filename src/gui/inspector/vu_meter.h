#pragma once
// The level meters of the analysis views and the mixer strips: ballistics of a
// smoothed level, a falling peak and a held peak, all in dB on a -60..+6 scale, and
// their bars. Main thread only.
#include <cstdint>

namespace graph {
struct Probe;
}

namespace gui::inspector {

inline constexpr float meter_floor_db = -60;
inline constexpr float meter_ceiling_db = 6;
inline constexpr int32_t meter_hold_frames = 60;
inline constexpr uint64_t meter_window = 2048;  // samples per meter reading

// One channel's meter state (also kept in the mixer nodes' data, so plain).
struct MeterChannel {
    float level = meter_floor_db;  // dB
    float peak = meter_floor_db;   // dB
    float hold = meter_floor_db;   // dB
    int32_t hold_frames = 0;
};

// 20 log10 of a linear magnitude, clamped to the meter's scale (silence reads -60).
float meterDb(float magnitude);
// One frame of ballistics: the level moves towards level_db (0.4 of the way up, 0.12
// down), the peak jumps up and falls 0.3 dB a frame, the hold stays 60 frames and
// then falls 0.3 dB a frame.
void applyBallistics(MeterChannel& channel, float level_db, float peak_db);

struct VuMeter {
    MeterChannel left, right;

    // RMS and peak of the latest 2,048 samples of each ring before write_index. Gate,
    // Integer and Note signals leave the meter as it is.
    void update(const graph::Probe& probe, uint64_t write_index, uint8_t kind);
    // The 30-unit box beside a plot: both bars and the dB ticks, the newest value as
    // a number for Integer, empty for Gate and Note. Layer 3.
    void draw(uint8_t kind, const graph::Probe& probe, uint64_t write_index, float x, float y, float h) const;
    // One bar: the level filled from the bottom in three zones, the peak and hold marks.
    static void drawChannelBar(const MeterChannel& channel, uint32_t layer, float x, float y, float w, float h);
    // Two bars in a rounded box, the mixer strips' meter. Layer 4.
    static void drawStereo(const MeterChannel& left, const MeterChannel& right, float x, float y, float w, float h);
};

}  // namespace gui::inspector

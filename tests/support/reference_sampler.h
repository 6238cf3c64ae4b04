#pragma once
// The Sampler Synth's voices worked one voice at a time with every value in double, for
// the reference its vector lanes are held to (reference_render.h): eight note slots taken
// free first then oldest, each voice reading its file between frames at 2^((note - root)
// / 12) x the rates' ratio frames per frame, looping off, forward or back and forth over
// its loop with a second head fading out across the seam, shaped by a linear ADSR and its
// velocity. It keeps in single precision only what the instrument keeps there: the
// envelope's stage time and the crossfade's weight, carried frame by frame, and each
// voice's step, worked out from the single-precision root and rates (a step rounded
// otherwise walks the head a few hundredths of a frame away over a ten-second note).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace test_support {

struct ReferenceSampler {
    enum class Mode { off, forward, ping_pong };

    // The block's settings, as the node reads them from its record.
    struct Settings {
        double root = 69;
        double crossfade = 0;  // frames: XFade x 2,048
        double rate = 1;       // file frames per engine frame at the root
        double attack = 0.01, decay = 0.3, sustain = 1, release = 0.5;  // at least 1 ms
        float dt = 0;
        Mode mode = Mode::off;
    };

    struct Voice {
        double position = 0, region_start = 0, region_end = 0, loop_begin = 0, loop_end = 0;
        double crossfade_position = 0;
        double level = 0, release_level = 0;
        float time = 0;
        int stage = 0;  // 0 idle, 1 attack, 2 decay, 3 sustain, 4 release
        float crossfade_gain = 0;
        int crossfade_direction = 1;
        bool forward = true, released = false;
        // The slot.
        bool active = false, slot_released = false;
        double velocity = 0;
        uint32_t age = 0;
        uint8_t pitch = 0;
    };

    // The file: interleaved values of `channels` channels.
    std::vector<float> values;
    uint32_t channels = 1;
    Voice voices[8];
    uint32_t counter = 0;

    uint64_t frames() const { return channels ? values.size() / channels : 0; }
    // Side 0 or 1 of a frame: channel 0 of a mono file on both; 0 past the end.
    double side(uint64_t frame, uint32_t side) const;
    // Both sides at a fractional position, between frames in double.
    void read(double position, double& left, double& right) const;

    // `points`: the region's start and end and the loop's, as frames snapped by the node's
    // rule (start, end, loop start, loop end).
    void noteOn(uint8_t pitch, uint8_t velocity, const double (&points)[4]);
    void noteOff(uint8_t pitch);
    // One frame of every voice; the voices' sum on each side.
    void frame(const Settings& p, double& left, double& right);
};

}  // namespace test_support

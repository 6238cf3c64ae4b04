/*
 * Plays a sample file through a fixed set of voices, one output frame per call to frame(). noteOn
 * fills a slot and starts its attack; noteOff, or the region's end with looping off, moves it to
 * the release stage. For each active voice frame() steps the envelope, mixes the main head with
 * the fading one, then moves both on. A slot becomes free inside frame(), when its release runs
 * out.
 */
#include "support/reference_sampler.h"

#include <algorithm>
#include <cmath>

namespace test_support {

namespace {

// The envelope's step of one frame: the new level.
double stepEnvelope(ReferenceSampler::Voice& v, const ReferenceSampler::Settings& p) {
    v.time += p.dt;
    const double t = v.time;
    switch (v.stage) {
        case 1:
            if (t / p.attack < 1) return v.level = t / p.attack;
            v.time = 0;
            v.stage = 2;
            return v.level = 1;
        case 2:
            if (t / p.decay < 1) return v.level = 1 + (p.sustain - 1) * (t / p.decay);
            v.time = 0;
            v.stage = 3;
            return v.level = p.sustain;
        case 3:
            return v.level = p.sustain;
        case 4:
            // Falls from the level held when the release began, not from sustain: released at 0.8
            // with a release of 0.5 s, it stands at 0.6 after 0.125 s.
            if (t / p.release < 1) return v.level = (1 - t / p.release) * v.release_level;
            v.stage = 0;
            return v.level = 0;
        default:
            return v.level = 0;
    }
}

// Starts the fade from the current level, so a note let go during its attack doesn't jump. A
// second call on a fading voice restarts the full release time from where it is.
void release(ReferenceSampler::Voice& v) {
    if (v.stage == 0) return;
    v.release_level = v.level;
    v.stage = 4;
    v.time = 0;
}

// A back-and-forth head outside [start, end) after its reflection, folded along the path
// it would have bounced.
void fold(ReferenceSampler::Voice& v) {
    const double start = v.loop_begin, end = v.loop_end, length = end - start;
    if ((v.position >= start && v.position < end) || !(length > 0)) return;
    const double unfolded = v.forward ? v.position : 2 * end - v.position;
    // Take a loop from 100 to 200 and a step to 450: the reflection gives -50 heading back, which
    // unfolds to 450, 350 past the start. Modulo the 200-frame round trip that is 150, so the head
    // lands at 150, still heading back.
    double d = std::fmod(unfolded - start, 2 * length);
    if (d < 0) d += 2 * length;
    v.forward = d < length;
    v.position = v.forward ? start + d : end - (d - length);
}

}  // namespace

double ReferenceSampler::side(uint64_t frame, uint32_t side) const {
    if (channels == 0 || frame >= frames()) return 0;
    return values[frame * channels + (channels == 1 ? 0 : side)];
}

void ReferenceSampler::read(double position, double& left, double& right) const {
    const double i = std::floor(position);
    const double fraction = position - i;
    const uint64_t frame = uint64_t(i);
    // Position 2.25 takes 0.75 of frame 2 and 0.25 of frame 3. Past the file's end side() gives 0,
    // so the last frame slides toward silence.
    left = side(frame, 0) + (side(frame + 1, 0) - side(frame, 0)) * fraction;
    right = side(frame, 1) + (side(frame + 1, 1) - side(frame, 1)) * fraction;
}

void ReferenceSampler::noteOn(uint8_t pitch, uint8_t velocity, const double (&points)[4]) {
    size_t n = 0;
    while (n < 8 && voices[n].active) ++n;
    if (n == 8) {
        // With every slot taken, the voice with the smallest age, the earliest noteOn, is replaced
        // at once, without a release.
        n = 0;
        for (size_t k = 1; k < 8; ++k)
            if (voices[k].age < voices[n].age) n = k;
    }
    Voice& v = voices[n];
    v = Voice{};
    v.active = true;
    v.pitch = pitch;
    v.velocity = velocity / 127.0;
    v.age = ++counter;
    v.region_start = v.position = points[0];
    v.region_end = points[1];
    v.loop_begin = points[2];
    v.loop_end = points[3];
    v.stage = 1;
}

void ReferenceSampler::noteOff(uint8_t pitch) {
    Voice* held = nullptr;
    Voice* releasing = nullptr;
    for (Voice& v : voices) {
        if (!v.active || v.pitch != pitch) continue;
        // Two held voices of one pitch need two noteOffs, taken in slot order. Once none is held,
        // a further noteOff restarts the first releasing one.
        if (!v.slot_released && !held) held = &v;
        if (v.slot_released && !releasing) releasing = &v;
    }
    if (Voice* v = held ? held : releasing) {
        v->slot_released = true;
        release(*v);
        v->released = true;
    }
}

void ReferenceSampler::frame(const Settings& p, double& left, double& right) {
    left = right = 0;
    for (Voice& v : voices) {
        if (!v.active) continue;
        const double level = stepEnvelope(v, p);
        if (v.stage == 0) {
            v.active = v.slot_released = false;
            continue;
        }
        const double step = double(std::exp2((float(v.pitch) - float(p.root)) / 12.0f) * float(p.rate));
        const double loop_length = v.loop_end - v.loop_begin;
        // A fade takes at most half the loop: 2,048 frames asked of a 1,000-frame loop gives 500.
        const double fade = loop_length > 0 && p.crossfade > 0 ? std::min(p.crossfade, loop_length / 2) : 0;
        const auto inside = [&](double at) { return at >= v.region_start && at < v.region_end; };

        // Both heads, weighted by the crossfade.
        const double g = v.crossfade_gain;
        double heard_left = 0, heard_right = 0, l, r;
        if (1 - g > 0 && inside(v.position)) {
            read(v.position, l, r);
            heard_left += (1 - g) * l;
            heard_right += (1 - g) * r;
        }
        if (g > 0 && inside(v.crossfade_position)) {
            read(v.crossfade_position, l, r);
            heard_left += g * l;
            heard_right += g * r;
        }

        // The main head moves on; a seam or a bounce starts the old head fading out.
        const double was = v.position;
        const auto seam = [&](int direction) {
            if (fade <= 0) return;
            // The old head starts from the position before the step. The end of this frame then
            // advances it and lowers its weight, so it is next heard one step on at 1 - step /
            // fade.
            v.crossfade_position = was;
            v.crossfade_gain = 1;
            v.crossfade_direction = direction;
        };
        const bool looping = !v.released && loop_length > 0;
        switch (p.mode) {
            case Mode::forward:
                v.position += step;
                if (looping && v.position >= v.loop_end) {
                    seam(1);
                    // fmod brings a step longer than the loop back inside it: with a loop from 100
                    // to 200, position 450 becomes 150.
                    v.position = v.loop_begin + std::fmod(v.position - v.loop_end, loop_length);
                }
                break;
            case Mode::ping_pong:
                if (!looping) {
                    v.position += step;
                    break;
                }
                if (v.forward) {
                    v.position += step;
                    if (v.position >= v.loop_end) {
                        seam(1);
                        v.position = 2 * v.loop_end - v.position;
                        v.forward = false;
                    }
                } else {
                    v.position -= step;
                    if (v.position < v.loop_begin) {
                        seam(-1);
                        v.position = 2 * v.loop_begin - v.position;
                        v.forward = true;
                    }
                }
                fold(v);
                break;
            case Mode::off:
                v.position += step;
                if (!v.released && v.position >= v.region_end) {
                    // The flag makes this release start once, not on each later frame.
                    // slot_released stays false, so the key's own noteOff still finds this voice
                    // and restarts its release.
                    v.released = true;
                    release(v);
                }
                break;
        }

        left += level * v.velocity * heard_left;
        right += level * v.velocity * heard_right;

        if (fade <= 0) {
            v.crossfade_gain = 0;
        } else if (v.crossfade_gain > 0) {
            v.crossfade_position += step * v.crossfade_direction;
            v.crossfade_gain = std::max(v.crossfade_gain - float(step / fade), 0.0f);
        }
    }
}

}  // namespace test_support

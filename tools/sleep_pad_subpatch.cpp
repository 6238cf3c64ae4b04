// Writes the starter subpatch "Sleep Pad 432.subpatch": a patch-level counterpart of the
// Sleep Pad 432 node built only from general-purpose nodes, tuned as the node is to
// A4 = 432 Hz. A four-note chord (Fifth, Minor, Major, Sus or Open on a root and octave)
// of saws, three to a tone, detuned down, not and up and leaning left, centre and right,
// their tuning and the upper tones' levels wandering with Motion; a warmth low-pass whose
// cutoff breathes; two sines an octave below the root (down to 20 Hz) beating slowly;
// band-passed noise for air. The pad swells in over seconds once placed, and the chord
// glides to a new root or shape. The container shows nine controls: Warmth,
// Motion, Detune, Sub, Air, Level, Root (0 C to 11 B), Oct (-2 to 1) and Chord (0 Fifth,
// 1 Minor, 2 Major, 3 Sus, 4 Open); values beyond those ranges count as their ends.
//
//     build/tools/sleep_pad_subpatch "data/subpatches/Sleep Pad 432.subpatch"
//
// The patch is made and saved as subpatch_builder.h describes.
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "subpatch_builder.h"

namespace {

using graph::NodeType;
using subpatch_builder::Patch;

// A Freq value x stands for 20 Hz x 1000^x, so a cent is a step of 1 / (1200 log2 1000)
// and a shift in tuning an addition. The pitch table is tuned to A4 = 440 Hz.
const double cent = 1.0 / (1200.0 * std::log2(1000.0));
const double to_432 = 1200.0 * std::log2(432.0 / 440.0) * cent;

// Option values used.
constexpr double saw = 2;          // SIMP Osc waveform
constexpr double clip_hard = 1;    // Clipper mode
constexpr double pick_larger = 1;  // Min / Max mode

// Semitones above the root of chord tones 1 to 3, for the chords 0 to 4 (Fifth, Minor,
// Major, Sus, Open); tone 0 is the root.
constexpr int chord_tones[3][5] = {{7, 3, 4, 5, 7}, {12, 7, 7, 7, 14}, {19, 10, 11, 14, 21}};

// A modulation c moves a parameter by c times its range (a Gain's level, 0 to 1.5, by
// 1.5 c), or moves the position of a knob with a curve by c.
constexpr double gain_range = 1.5;

// The knob position of a filter's cutoff `hz` (20 Hz to 20 kHz on a curve of power 4).
double cutoffPosition(double hz) { return std::pow((hz - 20) / (20000 - 20), 0.25); }

struct Controls {
    uint16_t warmth, motion, detune, sub, air, level, root, octave, chord;
};

Controls addControls(Patch& p) {
    Controls c{};
    const auto constant = [&](float y, double value) {
        const uint16_t id = p.add(NodeType::ControlConstant, 0, y);
        p.set(id, "value", value);
        return id;
    };
    const auto integer = [&](float y, double value) {
        const uint16_t id = p.add(NodeType::Integer, 0, y);
        p.set(id, "value", value);
        return id;
    };
    c.warmth = constant(0, 0.35);
    c.motion = constant(3, 0.5);
    c.detune = constant(6, 0.35);
    c.sub = constant(9, 0.5);
    c.air = constant(12, 0.15);
    c.level = constant(15, 0.5);
    c.root = integer(18, 9);  // A
    c.octave = integer(21, -1);
    c.chord = integer(24, 0);  // Fifth
    for (const auto& [id, label] : std::initializer_list<std::pair<uint16_t, std::string_view>>{
             {c.warmth, "Warmth"}, {c.motion, "Motion"}, {c.detune, "Detune"}, {c.sub, "Sub"}, {c.air, "Air"},
             {c.level, "Level"}, {c.root, "Root"}, {c.octave, "Oct"}, {c.chord, "Chord"}}) {
        p.expose(id, label);
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sleep_pad_subpatch <file to write>\n");
        return 2;
    }
    gui::registerAllNodeGUIs();
    Patch p("sleep_pad_subpatch", "Sleep Pad 432");
    if (p.failed) return 1;
    const Controls c = addControls(p);

    const auto integer = [&](double value, float x, float y) {
        const uint16_t id = p.add(NodeType::Integer, x, y);
        p.set(id, "value", value);
        return id;
    };
    // `in` held to [low, high]; an unconnected bound counts as 0.
    const auto clamp = [&](uint16_t in, uint16_t low, uint16_t high, float x, float y) {
        const uint16_t above = p.add(NodeType::MinMax, x, y);
        p.set(above, "mode", pick_larger);
        p.cable(in, "Out", above, "A");
        if (low != 0) p.cable(low, "Out", above, "B");
        const uint16_t below = p.add(NodeType::MinMax, x + 6, y);
        p.cable(above, "Out", below, "A");
        p.cable(high, "Out", below, "B");
        return below;
    };

    // --- The notes: root note r = root + 12 octave + 48 (24 to 71), the chord's tones -----
    const uint16_t root = clamp(c.root, 0, integer(11, 8, 18), 10, 18);
    const uint16_t octave = clamp(c.octave, integer(-2, 8, 21), integer(1, 8, 23), 10, 21);
    const uint16_t chord = clamp(c.chord, 0, integer(4, 8, 25), 10, 25);
    const uint16_t octave_semitones = p.add(NodeType::Multiply, 22, 21);
    p.cable(octave, "Out", octave_semitones, "A");
    p.cable(integer(12, 16, 23), "Out", octave_semitones, "B");
    const uint16_t note = p.add(NodeType::Add, 28, 18);
    p.cable(root, "Out", note, "A");
    p.cable(octave_semitones, "Out", note, "B");
    const uint16_t root_note = p.add(NodeType::Add, 34, 18);
    p.cable(note, "Out", root_note, "A");
    p.cable(integer(48, 28, 23), "Out", root_note, "B");

    uint16_t tone_notes[4] = {root_note};
    for (int t = 1; t < 4; ++t) {
        const float y = 18 + float(t) * 3;
        const uint16_t shapes = p.add(NodeType::Pitches, 40, y);  // the tone's note in each chord
        for (int k = 0; k < 5; ++k) {
            const std::string row = std::to_string(k + 1);
            p.set(shapes, "en_" + row, 1);
            p.set(shapes, "off_" + row, chord_tones[t - 1][k]);
        }
        p.cable(root_note, "Out", shapes, "Root");
        const uint16_t pick = p.add(NodeType::ListSelect, 48, y);
        p.cable(shapes, uint8_t(0), pick, uint8_t(0));
        p.cable(chord, uint8_t(0), pick, uint8_t(1));
        tone_notes[t] = pick;
    }

    // --- Shared controls: the swell at the start, the depths that Motion and Detune set ---
    // The swell rises from 0 to 1 once the patch runs, through two lags of 2 s: 0.09 after
    // a second, 0.71 after five. The level follows its square, so the chord's glide up to
    // its notes from the lowest Freq (a lag of 0.4 s) comes within a semitone of them
    // while the pad is still 30 dB below its level.
    const uint16_t one = p.add(NodeType::ControlConstant, 0, 40);
    p.set(one, "value", 1);
    uint16_t swell = one;
    for (const float x : {10.0f, 16.0f}) {
        const uint16_t lag = p.add(NodeType::SlewLimiter, x, 40);
        p.set(lag, "knob_value", 1);
        p.cable(swell, "Out", lag, "In");
        swell = lag;
    }
    const auto scaled = [&](uint16_t in, double amount, double offset, float x, float y) {
        const uint16_t id = p.add(NodeType::Attenuverter, x, y);
        p.set(id, "amount", amount);
        p.set(id, "offset", offset);
        p.cable(in, "Out", id, "In");
        return id;
    };
    // The wander of the voices' tuning, 6 cents at Motion 1, each held for 0.15 s at a time
    // so that the saws' pitch holds over all blocks but a few; the voices' spread of 14
    // cents at Detune 1; the upper tones' level swing of 0.3 at Motion 1.
    const uint16_t hold_clock = p.add(NodeType::Clock, 62, 150);
    p.set(hold_clock, "bpm", 400);
    const uint16_t wander_depth = scaled(c.motion, 6 * cent, 0, 10, 3);
    const uint16_t swing_depth = scaled(c.motion, 0.3 / gain_range, 0, 10, 6);
    // Each voice's tuning below its tone's note from the table: to A = 432 Hz, and spread.
    const uint16_t tunings[3] = {scaled(c.detune, -14 * cent, to_432, 10, 9), scaled(c.detune, 0, to_432, 10, 12),
                                 scaled(c.detune, 14 * cent, to_432, 10, 15)};
    // Six slow sines of amount 1 move everything that wanders: held, the voices' tuning;
    // as they are, the upper tones' levels, the warmth, the sub's and the air's breath.
    constexpr int wander_count = 6;
    const double wander_hz[wander_count] = {0.031, 0.043, 0.037, 0.047, 0.034, 0.041};
    uint16_t sines[wander_count], wanders[wander_count];
    for (int k = 0; k < wander_count; ++k) {
        const float y = 150 + 5 * float(k);
        sines[k] = p.add(NodeType::LFO, 70, y);
        p.set(sines[k], "frequency", wander_hz[k]);
        p.set(sines[k], "phase_offset", std::fmod(0.137 * 3 * k, 1.0));
        const uint16_t held = p.add(NodeType::SampleAndHold, 80, y);
        p.cable(hold_clock, "Gate", held, "Trigger");
        p.cable(sines[k], "Out", held, "Signal");
        wanders[k] = p.add(NodeType::Multiply, 86, y);
        p.cable(held, "Out", wanders[k], "A");
        p.cable(wander_depth, "Out", wanders[k], "B");
    }
    // Sine `k` times `depth`.
    const auto swing = [&](int k, uint16_t depth, float x, float y) {
        const uint16_t id = p.add(NodeType::Multiply, x, y);
        p.cable(sines[k], "Out", id, "A");
        p.cable(depth, "Out", id, "B");
        return id;
    };

    // --- The chord: per tone a gliding note and three saws -------------------------------
    const double tone_level[4] = {1.0, 0.6, 0.45, 0.3};
    const uint16_t chord_mix = p.add(NodeType::MiniMixer, 130, 20);
    for (size_t t = 0; t < 4; ++t) p.setAt(chord_mix, "volumes", t, 1);
    for (int t = 0; t < 4; ++t) {
        const float y = float(t) * 24;
        const uint16_t freq = p.add(NodeType::Pitch2Frequency, 56, y);
        p.cable(tone_notes[t], p.output(tone_notes[t], t == 0 ? "Out" : ""), freq, p.input(freq, "Pitch"));
        const uint16_t glide = p.add(NodeType::SlewLimiter, 62, y);
        p.set(glide, "knob_value", std::log(400.0) / std::log(2000.0));  // 0.4 s
        p.cable(freq, "Freq", glide, "In");

        // Voice v of the tone: detuned down (v 0), not (1) or up (2) by Detune, wandering;
        // down leans left and up right (1, 0.7 and 0.35 of the chord's share).
        const uint16_t voices = p.add(NodeType::Mixer, 110, y);
        const double pans[3] = {-0.65, 0, 0.65}, shares[3] = {0.24, 0.168, 0.24};
        for (int v = 0; v < 3; ++v) {
            const float vy = y + float(v) * 7;
            // The root and its octave (tones 0 and 2) wander apart, and the voices of a tone.
            const uint16_t offset = p.add(NodeType::Add, 80, vy);
            p.cable(wanders[(3 * t + v + 3 * (t / 2)) % wander_count], "Out", offset, "A");
            p.cable(tunings[v], "Out", offset, "B");
            const uint16_t tuning = p.add(NodeType::Add, 86, vy);
            p.cable(glide, "Out", tuning, "A");
            p.cable(offset, "Out", tuning, "B");
            const uint16_t voice = p.add(NodeType::WaveformOsc, 92, vy);
            p.set(voice, "waveform", saw);
            p.cable(tuning, "Out", voice, "Freq");
            p.cable(voice, p.output(voice, "Out"), voices, uint8_t(v));
            p.setAt(voices, "volumes", size_t(v), shares[v]);
            p.setAt(voices, "pans", size_t(v), pans[v]);
        }
        if (t == 0) {
            p.cable(voices, p.output(voices, "Out"), chord_mix, uint8_t(0));
            continue;
        }
        // The upper tones' levels swing with Motion.
        const uint16_t level = p.add(NodeType::Gain, 120, y);
        p.set(level, "level", tone_level[t]);
        p.cable(voices, "Out", level, "In");
        p.cable(swing(2 * t - 1, swing_depth, 110, y + 21), "Out", level, "level mod");
        p.cable(level, p.output(level, "Out"), chord_mix, uint8_t(t));
    }

    // Warmth opens the low-pass from 150 Hz to 2.76 kHz; Motion lets it breathe, by some
    // 0.9 octave at Motion 1.
    const uint16_t warmth = p.add(NodeType::LowpassFilter, 136, 20);
    p.set(warmth, "cutoff", 150);
    p.set(warmth, "resonance", 0.7);
    p.cable(chord_mix, "Out", warmth, "In");
    const uint16_t opening = scaled(c.warmth, cutoffPosition(2760) - cutoffPosition(150), 0, 120, 100);
    const double breath_depth = cutoffPosition(600 * std::exp2(0.9)) - cutoffPosition(600);
    const uint16_t breath = swing(4, scaled(c.motion, breath_depth, 0, 110, 104), 120, 104);
    const uint16_t cutoff = p.add(NodeType::Add, 128, 100);
    p.cable(opening, "Out", cutoff, "A");
    p.cable(breath, "Out", cutoff, "B");
    p.cable(cutoff, "Out", warmth, "cutoff mod");

    // --- The sub: two sines an octave below the root, 0.07 to 0.15 Hz apart --------------
    const float s = 110;
    const uint16_t sub_note = p.add(NodeType::Add, 40, s);
    p.cable(root_note, "Out", sub_note, "A");
    p.cable(integer(-12, 34, s + 4), "Out", sub_note, "B");
    const uint16_t sub_freq = p.add(NodeType::Pitch2Frequency, 56, s);
    p.cable(sub_note, p.output(sub_note, "Out"), sub_freq, p.input(sub_freq, "Pitch"));
    const uint16_t sub_tuning = p.add(NodeType::Add, 62, s);
    p.cable(sub_freq, "Freq", sub_tuning, "A");
    p.cable(tunings[1], "Out", sub_tuning, "B");
    // The second sine 0.07 Hz above at the root A (54 Hz), 0.15 Hz at Motion 1.
    const uint16_t beat = scaled(c.motion, 1200.0 * std::log2(54.15 / 54.07) * cent,
                                 1200.0 * std::log2(54.07 / 54.0) * cent, 62, s + 10);
    const uint16_t beat_tuning = p.add(NodeType::Add, 70, s + 5);
    p.cable(sub_tuning, "Out", beat_tuning, "A");
    p.cable(beat, "Out", beat_tuning, "B");
    const uint16_t subs = p.add(NodeType::Add, 100, s);
    for (const uint16_t tuning : {sub_tuning, beat_tuning}) {
        const uint16_t sine = p.add(NodeType::WaveformOsc, 92, tuning == sub_tuning ? s : s + 5);
        p.cable(tuning, "Out", sine, "Freq");
        p.cable(sine, "Out", subs, tuning == sub_tuning ? "A" : "B");
    }
    // Level: Sub times a breath between 0.4 and 1, half of it.
    const uint16_t sub_breath = scaled(sines[0], 0.3 / gain_range / 2, 0.7 / gain_range / 2, 86, s + 10);
    const uint16_t sub_amount = p.add(NodeType::Multiply, 100, s + 10);
    p.cable(c.sub, "Out", sub_amount, "A");
    p.cable(sub_breath, "Out", sub_amount, "B");
    const uint16_t sub_level = p.add(NodeType::Gain, 120, s);
    p.set(sub_level, "level", 0);
    p.cable(subs, "Out", sub_level, "In");
    p.cable(sub_amount, "Out", sub_level, "level mod");

    // --- Air: noise in a band round 2.6 kHz ----------------------------------------------
    // White noise, at the level pink noise has there (0.32 of white's): across the band
    // the two differ by their slope alone, and white costs a sixth as much.
    const double pink_level = 0.32;
    const float a = 130;
    const uint16_t noise = p.add(NodeType::Noise, 100, a);
    const uint16_t band = p.add(NodeType::BandpassFilter, 110, a);
    p.set(band, "center_freq", 2600);
    p.set(band, "bandwidth", 0.95);  // about an octave: Q 1.5
    p.cable(noise, "Audio", band, "In");
    // Level: 0.15 Air squared, breathing between none and all of it.
    const uint16_t air_squared = p.add(NodeType::Multiply, 100, a + 10);
    p.cable(c.air, "Out", air_squared, "A");
    p.cable(c.air, "Out", air_squared, "B");
    const double air_most = 0.15 * pink_level / gain_range;
    const uint16_t air_breath = scaled(sines[2], air_most / 2, air_most / 2, 100, a + 14);
    const uint16_t air_amount = p.add(NodeType::Multiply, 110, a + 10);
    p.cable(air_squared, "Out", air_amount, "A");
    p.cable(air_breath, "Out", air_amount, "B");
    const uint16_t air_level = p.add(NodeType::Gain, 120, a);
    p.set(air_level, "level", 0);
    p.cable(band, "Out", air_level, "In");
    p.cable(air_amount, "Out", air_level, "level mod");

    // --- The way out: 1.4 (Level x swell) squared, then the soft clip of the whole range -
    const uint16_t all = p.add(NodeType::MiniMixer, 144, 20);
    p.cable(warmth, p.output(warmth, "Out"), all, uint8_t(0));
    p.cable(sub_level, p.output(sub_level, "Out"), all, uint8_t(1));
    p.cable(air_level, p.output(air_level, "Out"), all, uint8_t(2));
    for (size_t k = 0; k < 3; ++k) p.setAt(all, "volumes", k, 1);
    const uint16_t smooth = p.add(NodeType::SlewLimiter, 10, 15);
    p.set(smooth, "knob_value", std::log(50.0) / std::log(2000.0));  // 50 ms
    p.cable(c.level, "Out", smooth, "In");
    const uint16_t opened = p.add(NodeType::Multiply, 18, 15);
    p.cable(smooth, "Out", opened, "A");
    p.cable(swell, "Out", opened, "B");
    const uint16_t squared = p.add(NodeType::Multiply, 24, 15);
    p.cable(opened, "Out", squared, "A");
    p.cable(opened, "Out", squared, "B");
    // A third of the gain before the clip: its hard stage holds the signal to +-1, and its
    // soft stage, driven by 3, bends that range into full scale.
    const uint16_t gain = p.add(NodeType::Gain, 150, 20);
    p.set(gain, "level", 0);
    p.cable(all, "Out", gain, "In");
    p.cable(scaled(squared, 1.4 / 3 / gain_range, 0, 144, 26), "Out", gain, "level mod");
    const uint16_t hard = p.add(NodeType::Clipper, 156, 20);
    p.set(hard, "mode", clip_hard);
    p.cable(gain, "Out", hard, "In");
    const uint16_t soft = p.add(NodeType::Clipper, 164, 20);
    p.set(soft, "drive", 3);
    p.cable(hard, "Out", soft, "In");
    const uint16_t out = p.subpatchOutput(0, 172, 20);
    p.cable(soft, "Out", out, "In");
    return p.write(argv[1]) ? 0 : 1;
}

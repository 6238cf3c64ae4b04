// Writes the starter subpatch "Tavrin.subpatch": a patch-level counterpart of the Tavrin
// node built only from general-purpose nodes. Three wavetable voices are born and fade
// away on their own on notes of a minor pentatonic scale; Enigma lets them jump octaves
// and glide there. A click rhythm runs beside them: a Euclidean pattern on the tempo's
// sixteenths, reshaped by a rhythm mutator (sine blips, accents ringing band-passed
// noise) and two random clocks of microsound. Both layers meet in an FDN reverb. The
// container shows ten controls: Density, Chaos, Bright, Pad, Clicks, Reverb, Level,
// Trans, BPM and Enigma.
//
//     build/tools/tavrin_subpatch data/subpatches/Tavrin.subpatch
//
// The patch is made and saved as subpatch_builder.h describes.
#include <initializer_list>
#include <string_view>
#include <utility>

#include "subpatch_builder.h"

namespace {

using graph::NodeType;
using subpatch_builder::Patch;

// The modulation inputs of the wavetable voice (its own table, after "Freq").
constexpr uint8_t wavetable_position_mod = 1;
constexpr uint8_t wavetable_detune_mod = 2;

// Indices of the options used.
constexpr double scale_pentatonic_minor = 10;

struct Controls {
    uint16_t density, chaos, bright, pad, clicks, reverb, level, trans, bpm, enigma;
};

Controls addControls(Patch& p) {
    Controls c{};
    const auto constant = [&](float y, double value) {
        const uint16_t id = p.add(NodeType::ControlConstant, 0, y);
        p.set(id, "value", value);
        return id;
    };
    c.density = constant(0, 0.4);
    c.chaos = constant(3, 0.3);
    c.bright = constant(6, 0.35);
    c.pad = constant(9, 0.6);
    c.clicks = constant(12, 0.5);
    c.reverb = constant(15, 0.6);
    c.level = constant(18, 0.5);
    c.trans = p.add(NodeType::Integer, 0, 21);
    c.bpm = p.add(NodeType::Clock, 0, 24);
    p.set(c.bpm, "bpm", 72);
    c.enigma = p.add(NodeType::ToggleSwitch, 0, 28);
    for (const auto& [id, label] : std::initializer_list<std::pair<uint16_t, std::string_view>>{
             {c.density, "Density"}, {c.chaos, "Chaos"}, {c.bright, "Bright"}, {c.pad, "Pad"},
             {c.clicks, "Clicks"}, {c.reverb, "Reverb"}, {c.level, "Level"}, {c.trans, "Trans"},
             {c.bpm, "BPM"}, {c.enigma, "Enigma"}}) {
        p.expose(id, label);
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrin_subpatch <file to write>\n");
        return 2;
    }
    gui::registerAllNodeGUIs();
    Patch p("tavrin_subpatch", "Tavrin");
    if (p.failed) return 1;
    const Controls c = addControls(p);

    // --- Harmony: the scale's root is A (57) moved by Trans; Enigma's jumps ----------------
    const uint16_t root = p.add(NodeType::Integer, 8, 0);
    p.set(root, "value", 57);
    const uint16_t key = p.add(NodeType::Add, 8, 3);
    p.cable(root, "Out", key, "A");
    p.cable(c.trans, "Out", key, "B");
    const uint16_t scale = p.add(NodeType::Scale, 8, 6);
    p.set(scale, "scale_type", scale_pentatonic_minor);
    p.cable(key, "Out", scale, "Root");
    const uint16_t octave = p.add(NodeType::Integer, 8, 9);
    p.set(octave, "value", 12);
    const uint16_t jumps = p.randomClock(6, 10, 0.05, 8, 12);
    const uint16_t still = p.add(NodeType::NotGate, 8, 16);  // Enigma off holds every voice at its octave
    p.cable(c.enigma, "Output", still, "In");

    // --- Three pad voices ---------------------------------------------------------------
    const uint16_t pad_mix = p.add(NodeType::MiniMixer, 110, 4);
    for (size_t v = 0; v < 3; ++v) p.setAt(pad_mix, "volumes", v, 0.2);
    // Voice v swells over attack[v] s, fades over decay[v] s and is born again between
    // their sum and 10 s after its last birth: never while it still sounds (its envelope
    // would restart from silence with a click). The three cycles differ, so the voices
    // drift apart and the pad never breathes all at once.
    const double attack[3] = {2.0, 3.0, 2.5}, decay[3] = {4.5, 5.0, 6.5};
    const double detune_cents[3] = {-6, 0, 7};
    for (int v = 0; v < 3; ++v) {
        const float y = float(v) * 14;
        const uint16_t birth = p.randomClock(attack[v] + decay[v], 10, 0.05, 18, y);
        const uint16_t note = p.add(NodeType::RandInt, 26, y);
        p.set(note, "min", 0);
        p.set(note, "max", 22);
        p.cable(birth, "Out", note, "Trig");
        const uint16_t in_key = p.add(NodeType::Add, 34, y);
        p.cable(note, "Out", in_key, "A");
        p.cable(key, "Out", in_key, "B");
        const uint16_t quantised = p.add(NodeType::PitchQuantise, 42, y);
        p.cable(in_key, "Out", quantised, "Pitch");
        p.cable(scale, "Scale", quantised, "Scale");

        const uint16_t leap = p.add(NodeType::RandInt, 26, y + 5);
        p.set(leap, "min", 0);
        p.set(leap, "max", 2);
        p.cable(jumps, "Out", leap, "Trig");
        const uint16_t leap_semitones = p.add(NodeType::Multiply, 34, y + 5);
        p.cable(leap, "Out", leap_semitones, "A");
        p.cable(octave, "Out", leap_semitones, "B");
        const uint16_t leap_gate = p.add(NodeType::Mute, 42, y + 5);
        p.cable(leap_semitones, "Out", leap_gate, "In");
        p.cable(still, "Out", leap_gate, "state mod");
        const uint16_t pitch = p.add(NodeType::Add, 50, y + 2);
        p.cable(quantised, "Out", pitch, "A");
        p.cable(leap_gate, "Out", pitch, "B");

        const uint16_t freq = p.add(NodeType::Pitch2Frequency, 58, y);
        p.cable(pitch, "Out", freq, "Pitch");
        const uint16_t glide = p.add(NodeType::SlewLimiter, 64, y);
        p.set(glide, "knob_value", 0.85);  // some 0.6 s from octave to octave
        p.cable(freq, "Freq", glide, "In");
        const uint16_t spread = p.add(NodeType::Detune, 70, y);
        p.set(spread, "cents", detune_cents[v]);
        p.cable(glide, "Out", spread, "In");

        const uint16_t wander = p.add(NodeType::PerlinNoise, 58, y + 6);
        p.set(wander, "speed", 0.03 + 0.01 * v);
        p.set(wander, "amplitude", 0.25);
        const uint16_t colour = p.add(NodeType::Add, 66, y + 6);
        p.cable(c.bright, "Out", colour, "A");
        p.cable(wander, "X", colour, "B");

        const uint16_t voice = p.add(NodeType::WavetableMorphOsc, 76, y);
        p.set(voice, "unison", 3);
        p.set(voice, "detune", 12);
        p.set(voice, "wt_position", 0);
        p.cable(spread, p.output(spread, "Out"), voice, p.input(voice, "Freq"));
        p.cable(colour, p.output(colour, "Out"), voice, wavetable_position_mod);

        const uint16_t swell = p.add(NodeType::AD, 86, y + 6);
        p.set(swell, "attack_time", attack[v]);
        p.set(swell, "decay_time", decay[v]);
        p.cable(birth, "Out", swell, "Trig");
        const uint16_t vca = p.add(NodeType::Gain, 92, y);
        p.set(vca, "level", 0);
        p.cable(voice, "Out", vca, "In");
        p.cable(swell, "Env", vca, "level mod");
        const uint16_t sway = p.add(NodeType::LFO, 92, y + 6);
        p.set(sway, "frequency", 0.02 + 0.013 * v);
        p.set(sway, "amplitude", 0.6);
        const uint16_t place = p.add(NodeType::Panner, 100, y);
        p.cable(vca, "Out", place, "In");
        p.cable(sway, "Out", place, "pan mod");
        p.cable(place, p.output(place, "Out"), pad_mix, uint8_t(v));
    }
    (void)wavetable_detune_mod;

    // The pad's tone: a low-pass that Bright opens, breathing slowly; Pad sets its level.
    const uint16_t breath = p.add(NodeType::LFO, 110, 12);
    p.set(breath, "frequency", 0.05);
    p.set(breath, "amplitude", 0.08);
    const uint16_t opening = p.add(NodeType::Add, 118, 12);
    p.cable(c.bright, "Out", opening, "A");
    p.cable(breath, "Out", opening, "B");
    const uint16_t pad_tone = p.add(NodeType::LowpassFilter, 118, 4);
    p.set(pad_tone, "cutoff", 180);
    p.set(pad_tone, "resonance", 0.8);
    p.cable(pad_mix, "Out", pad_tone, "In");
    p.cable(opening, "Out", pad_tone, "cutoff mod");
    const uint16_t pad_level = p.add(NodeType::Gain, 126, 4);
    p.set(pad_level, "level", 0);
    p.cable(pad_tone, "Out", pad_level, "In");
    p.cable(c.pad, "Out", pad_level, "level mod");

    // --- The click rhythm -----------------------------------------------------------------
    const float r = 44;  // its rows start below the voices
    const uint16_t sixteenths = p.add(NodeType::ClockMultiplier, 18, r);
    p.set(sixteenths, "multiplier", 4);
    p.cable(c.bpm, "Gate", sixteenths, "Clock In");
    const uint16_t pattern = p.add(NodeType::Euclidean, 26, r);
    p.set(pattern, "steps", 16);
    p.set(pattern, "hits", 3);
    p.cable(sixteenths, "Clock Out", pattern, "Clk");
    const uint16_t bar = p.add(NodeType::ClockDivider, 26, r + 6);
    p.set(bar, "division", 16);
    p.cable(sixteenths, "Clock Out", bar, "Clock In");
    const uint16_t turn = p.add(NodeType::RandInt, 34, r + 6);  // each bar may turn the pattern
    p.set(turn, "min", 0);
    p.set(turn, "max", 1);
    p.cable(bar, "Divided Clock", turn, "Trig");
    const uint16_t turn_range = p.add(NodeType::ControlToInteger, 34, r + 10);
    p.set(turn_range, "range", 14);
    p.cable(c.chaos, "Out", turn_range, "In");
    p.cable(turn_range, "Out", turn, "max mod");
    p.cable(turn, "Out", pattern, "rotation mod");
    const uint16_t fill = p.add(NodeType::ControlToInteger, 34, r - 4);
    p.set(fill, "range", 8);
    p.cable(c.density, "Out", fill, "In");
    p.cable(fill, "Out", pattern, "hits mod");
    const uint16_t mutator = p.add(NodeType::RhythmMutator, 42, r);
    p.set(mutator, "density", 0);
    p.set(mutator, "chaos", 0);
    p.cable(pattern, "Out", mutator, "Trigger In");
    p.cable(sixteenths, "Clock Out", mutator, "Clock In");
    p.cable(c.density, "Out", mutator, "density mod");
    p.cable(c.chaos, "Out", mutator, "chaos mod");

    const uint16_t noise = p.add(NodeType::Noise, 42, r + 10);
    // A click of the noise: a Gain opened for `decay` s by an envelope on each gate of
    // `source`'s output `port`.
    const auto noiseClick = [&](uint16_t source, std::string_view port, double decay, float x, float y) {
        const uint16_t env = p.add(NodeType::AD, x, y);
        p.set(env, "attack_time", 0.001);
        p.set(env, "decay_time", decay);
        p.cable(source, port, env, "Trig");
        const uint16_t vca = p.add(NodeType::Gain, x + 8, y);
        p.set(vca, "level", 0);
        p.cable(noise, "Audio", vca, "In");
        p.cable(env, "Env", vca, "level mod");
        return vca;
    };
    const uint16_t click_mix = p.add(NodeType::MiniMixer, 90, r + 4);
    const double click_volumes[] = {0.5, 0.6, 0.2, 0.3};  // blips, accents, ticks, comb pings
    for (size_t k = 0; k < 4; ++k) p.setAt(click_mix, "volumes", k, click_volumes[k]);

    // Sine blips on every hit, at a pitch and place drawn anew each time.
    const uint16_t draw = p.add(NodeType::SampleAndHold, 50, r);
    p.cable(mutator, "Out", draw, "Trigger");
    p.cable(noise, "Ctrl", draw, "Signal");
    const uint16_t blip_pitch = p.add(NodeType::Attenuverter, 58, r);
    p.set(blip_pitch, "amount", 0.09);
    p.set(blip_pitch, "offset", 0.6);
    p.cable(draw, "Out", blip_pitch, "In");
    const uint16_t blip = p.add(NodeType::WaveformOsc, 66, r);
    p.cable(blip_pitch, "Out", blip, "Freq");
    const uint16_t blip_env = p.add(NodeType::AD, 66, r + 5);
    p.set(blip_env, "attack_time", 0.001);
    p.set(blip_env, "decay_time", 0.006);
    p.cable(mutator, "Out", blip_env, "Trig");
    const uint16_t blip_vca = p.add(NodeType::Gain, 74, r);
    p.set(blip_vca, "level", 0);
    p.cable(blip, "Out", blip_vca, "In");
    p.cable(blip_env, "Env", blip_vca, "level mod");
    const uint16_t blip_place = p.add(NodeType::Panner, 82, r);
    p.cable(blip_vca, "Out", blip_place, "In");
    p.cable(draw, "Out", blip_place, "pan mod");
    p.cable(blip_place, p.output(blip_place, "Out"), click_mix, uint8_t(0));

    // Accents ring band-passed noise that Bright tunes.
    const uint16_t ping_burst = noiseClick(mutator, "Accent", 0.004, 50, r + 10);
    const uint16_t ping = p.add(NodeType::BandpassFilter, 66, r + 10);
    p.set(ping, "center_freq", 1500);
    p.set(ping, "bandwidth", 0.1);
    p.cable(ping_burst, "Out", ping, "In");
    const uint16_t ping_tuning = p.add(NodeType::Attenuverter, 58, r + 14);  // Bright moves it over 0.6 of its range
    p.set(ping_tuning, "amount", 0.6);
    p.cable(c.bright, "Out", ping_tuning, "In");
    p.cable(ping_tuning, "Out", ping, "center_freq mod");
    p.cable(ping, p.output(ping, "Out"), click_mix, uint8_t(1));

    // Two random clocks of microsound: air ticks, and short comb pings.
    const uint16_t ticks = p.randomClock(0.05, 0.9, 0.002, 42, r + 16);
    const uint16_t tick_vca = noiseClick(ticks, "Out", 0.003, 58, r + 16);
    const uint16_t tick_air = p.add(NodeType::HighpassFilter, 74, r + 16);
    p.set(tick_air, "cutoff", 5000);
    p.cable(tick_vca, "Out", tick_air, "In");
    p.cable(tick_air, p.output(tick_air, "Out"), click_mix, uint8_t(2));

    const uint16_t pings = p.randomClock(0.2, 2.5, 0.002, 42, r + 22);
    const uint16_t comb_vca = noiseClick(pings, "Out", 0.002, 58, r + 22);
    const uint16_t comb = p.add(NodeType::CombFilter, 74, r + 22);
    p.set(comb, "delay_ms", 0.45);
    p.set(comb, "feedback", 0.93);
    p.cable(comb_vca, "Out", comb, "In");
    p.cable(comb, p.output(comb, "Out"), click_mix, uint8_t(3));

    const uint16_t click_low_cut = p.add(NodeType::HighpassFilter, 98, r + 4);
    p.set(click_low_cut, "cutoff", 200);
    p.cable(click_mix, "Out", click_low_cut, "In");
    const uint16_t click_level = p.add(NodeType::Gain, 106, r + 4);
    p.set(click_level, "level", 0);
    p.cable(click_low_cut, "Out", click_level, "In");
    p.cable(c.clicks, "Out", click_level, "level mod");
    const uint16_t click_width = p.add(NodeType::StereoWidener, 114, r + 4);
    p.cable(click_level, "Out", click_width, "In");

    // --- The shared reverb and the way out -------------------------------------------------
    const uint16_t both = p.add(NodeType::MiniMixer, 134, 20);
    p.set(both, "master_volume", 0.5);
    p.cable(pad_level, p.output(pad_level, "Out"), both, uint8_t(0));
    p.cable(click_width, p.output(click_width, "Out"), both, uint8_t(1));
    const uint16_t mud = p.add(NodeType::HighpassFilter, 142, 20);
    p.set(mud, "cutoff", 40);
    p.cable(both, "Out", mud, "In");
    const uint16_t reverb = p.add(NodeType::FDNReverb, 150, 20);
    p.set(reverb, "dry_wet", 0);  // Reverb sets the wet share; the tail stays long at every setting
    p.set(reverb, "decay", 0.8);
    p.cable(mud, "Out", reverb, "In");
    p.cable(c.reverb, "Out", reverb, "dry_wet mod");
    const uint16_t level = p.add(NodeType::Gain, 158, 20);
    p.set(level, "level", 0);
    p.cable(reverb, "Out", level, "In");
    p.cable(c.level, "Out", level, "level mod");
    const uint16_t clip = p.add(NodeType::Clipper, 166, 20);  // soft: the output stays within full scale
    p.cable(level, "Out", clip, "In");
    const uint16_t out = p.subpatchOutput(0, 174, 20);
    p.cable(clip, "Out", out, "In");
    return p.write(argv[1]) ? 0 : 1;
}

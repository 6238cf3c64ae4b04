// The Sampler Synth's voices in vector lanes against the double-precision formula, over
// ten seconds of overlapping, stolen and released notes with every setting swept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "graph/nodes/samplers/poly_sampler.h"
#include "graph/nodes/samplers/sampler_rig.h"
#include "graph/signals/note.h"
#include "support/reference_render.h"
#include "support/reference_sampler.h"
#include "support/wav_fixture.h"

namespace graph::nodes::samplers::poly_sampler {
namespace {

// Checks the node's playback once per lane variant of its process function. The first test feeds
// the same notes and settings to the node and to a double-precision reference, block by block, and
// bounds the largest and the RMS difference between their outputs. The second needs no reference:
// it follows the head of voice 0 around a back-and-forth loop and checks that it keeps within the
// loop's ends. In both, the notes of a block are pushed before the run and cleared before the
// next.
constexpr float engine_rate = 48000.0f;
constexpr uint32_t file_rate = 44100;

struct PolySamplerReference : test_support::StoreFixture {
    // 1.5 s of the references' file: every seam, bounce and interpolation shows.
    std::vector<float> fileValues(uint32_t channels) const {
        return test_support::swellingPartials(1.5, channels, file_rate);
    }
};

// One note-on or note-off at a frame within its block. The node and the reference are both fed
// from the same list of these, so they can't be given different notes.
struct Event {
    uint16_t frame;
    bool on;
    uint8_t pitch, velocity;
};

TEST_F(PolySamplerReference, TenSweptSecondsStayWithTheDoublePrecisionFormula) {
    using test_support::sweep;
    for (const uint32_t channels : {1u, 2u}) {
        const std::vector<float> values = fileValues(channels);
        const std::string file = path("file" + std::to_string(channels) + ".wav");
        test_support::writeWavFloat(file, channels, file_rate, values);
        // Every variant gets a fresh rig and a fresh reference, so no voice carries over from one
        // to the next; only the file is shared.
        for (const auto& variant : laneVariants()) {
            SCOPED_TRACE(std::string(variant.name) + (channels == 1 ? ", mono" : ", stereo"));
            test_support::SamplerRig rig(init, engine_rate);
            rig.node.process = variant.process;
            NoteBuffer& notes = rig.pool().note(rig.cable(input_notes, SignalKind::Note));
            State& s = rig.state<State>();
            Data& d = s.data;
            rig.drop(file);

            test_support::ReferenceSampler reference;
            reference.values = values;
            reference.channels = channels;
            const uint64_t block = blockLength();
            const uint64_t blocks = uint64_t(10 * engine_rate) / block;
            test_support::Deviation difference;
            double peak = 0;
            // Note-offs still to come, each with the number of the block it is due in. They
            // outlive the block loop's body because a note ends 84 blocks after it starts; those
            // due after the last block are never sent.
            std::vector<std::pair<uint64_t, Event>> offs;
            size_t note = 0;
            for (uint64_t b = 0; b < blocks; ++b) {
                const double t = double(b * block) / engine_rate;
                // The knobs, each turned at its own speed across its range (the times on
                // the knobs' curve), and the mode changed every 1.7 s.
                d.root_note.value = float(sweep(t, 7.0, 45, 80));
                d.loop_crossfade.value = float(sweep(t, 3.1, 0, 1));
                d.amp_attack.value = float(sweep(t, 4.3, 0.001, 10, 4, 0.1));
                d.amp_decay.value = float(sweep(t, 3.7, 0.001, 10, 4, 0.3));
                d.amp_sustain.value = float(sweep(t, 2.9, 0, 1, 1, 0.6));
                d.amp_release.value = float(sweep(t, 5.3, 0.001, 10, 4, 0.2));
                d.master_vol.value = float(sweep(t, 6.1, 0.3, 1));
                // Start stays at or below 0.3 and End at or above 0.55, so the played region never
                // becomes empty, while the two loop points below may cross.
                d.start_point.value = float(sweep(t, 2.3, 0, 0.3));
                d.end_point.value = float(sweep(t, 3.3, 0.55, 1));
                d.loop_start.value = float(sweep(t, 1.9, 0.05, 0.5));
                d.loop_end.value = float(sweep(t, 2.7, 0.2, 0.95, 1, 0.5));  // now and then before the start
                // Ten seconds hold six stretches of 1.7 s, the last cut short, so each of the
                // three modes comes up twice.
                d.loop_mode = LoopMode(uint32_t(t / 1.7) % 3);

                // A note about every 0.1 s at a frame inside the block, held 0.45 s, so
                // that slots are stolen while others release; some pitches repeat.
                std::vector<Event> events;
                if (b % 19 == 2) {
                    // Pitches run from 36 to 85 and come round again after 50 notes. Velocities
                    // run from 40 to 127, so a note-on never has velocity 0.
                    const uint8_t pitch = uint8_t(36 + (note * 7) % 50);
                    const Event on{uint16_t((b * 37) % block), true, pitch, uint8_t(40 + (note * 13) % 88)};
                    events.push_back(on);
                    // The remainder keeps the frame inside the block: in blocks of 256, a note-on
                    // at frame 200 gets its note-off at frame 45. The pitch is the note-on's,
                    // since a note-off finds its note by pitch.
                    offs.push_back({b + 84, Event{uint16_t((on.frame + 101) % block), false, pitch, 0}});
                    ++note;
                }
                // erase returns the next element, so the iterator is advanced only when nothing
                // was removed.
                for (auto it = offs.begin(); it != offs.end();) {
                    if (it->first == b) {
                        events.push_back(it->second);
                        it = offs.erase(it);
                    } else {
                        ++it;
                    }
                }
                // The reference loop below stops at the first event later than the current frame,
                // so an event out of order would reach it late. The stable sort keeps a note-on
                // ahead of a note-off on the same frame.
                std::stable_sort(events.begin(), events.end(),
                                 [](const Event& x, const Event& y) { return x.frame < y.frame; });
                notes.count = 0;
                for (const Event& e : events)
                    notes.push(NoteEvent{.frame = e.frame,
                                         .kind = e.on ? note_on : note_off,
                                         .pitch = e.pitch,
                                         .velocity = e.velocity,
                                         .channel = 1});
                rig.run();
                ASSERT_NE(s.playing_sample, nullptr);
                const assets::Sample& sample = *s.playing_sample;

                // The block's settings as the record holds them.
                test_support::ReferenceSampler::Settings p;
                p.root = d.root_note.value;
                // Clamped first, then scaled to frames: a knob at 0.25 gives 512, and 2,048 is the
                // most.
                p.crossfade = double(std::clamp(d.loop_crossfade.value, 0.0f, 1.0f)) * 2048;
                p.rate = double(file_rate) / engine_rate;
                p.attack = std::max(d.amp_attack.value, 0.001f);
                p.decay = std::max(d.amp_decay.value, 0.001f);
                p.sustain = d.amp_sustain.value;
                p.release = std::max(d.amp_release.value, 0.001f);
                p.dt = 1.0f / engine_rate;
                // The mode is carried over by number, so the reference's Mode has to keep the same
                // order as LoopMode.
                p.mode = test_support::ReferenceSampler::Mode(uint32_t(d.loop_mode));
                const double volume = d.master_vol.value;
                const uint64_t frames = sample.frameCount();
                // The product is taken in float and only then widened. The snap is the players'
                // shared function, so this test compares playback from the points, not the choice
                // of the points.
                const auto snapped = [&](float fraction) {
                    return snapToZeroCrossing(sample, frames, double(fraction * float(frames)));
                };
                // Order matters: region start, region end, loop start, loop end. The points go in
                // with noteOn only, while the other settings are passed for every frame.
                const double points[4] = {snapped(d.start_point.value), snapped(d.end_point.value),
                                          snapped(d.loop_start.value), snapped(d.loop_end.value)};

                size_t next = 0;
                for (uint64_t f = 0; f < block; ++f) {
                    // Events are applied before their own frame is rendered, so a note at frame 74
                    // is already part of the reference's frame 74.
                    for (; next < events.size() && events[next].frame <= f; ++next) {
                        if (events[next].on) {
                            reference.noteOn(events[next].pitch, events[next].velocity, points);
                        } else {
                            reference.noteOff(events[next].pitch);
                        }
                    }
                    double left, right;
                    reference.frame(p, left, right);
                    difference.add(rig.out().left[f], volume * left);
                    difference.add(rig.out().right[f], volume * right);
                    // The peak is the reference's, not the node's. Without the check on it below,
                    // two silent renders would pass as a perfect match.
                    peak = std::max({peak, std::abs(volume * left), std::abs(volume * right)});
                }
            }
            std::printf("Sampler Synth %s, %s, 10 s swept (peak %.2f): largest difference %.3g, RMS %.3g\n",
                        variant.name, channels == 1 ? "mono" : "stereo", peak, difference.largest, difference.rms());
            EXPECT_GT(peak, 0.2) << "the render is heard";
            EXPECT_LT(difference.largest, test_support::reference_largest) << difference.describe();
            EXPECT_LT(difference.rms(), test_support::reference_rms) << difference.describe();
        }
    }
}

// Whole-frame steps land a head exactly on its loop's ends: a back-and-forth head that
// reaches the loop start exactly turns there on its next step, however long the lanes run
// between boundary tests. A steady file (no zero crossing), so the loop is frames
// 1,000..2,000 exactly.
TEST_F(PolySamplerReference, AHeadLandingExactlyOnTheLoopStartTurnsThere) {
    const std::string file = path("steady.wav");
    test_support::writeWavFloat(file, 1, file_rate, std::vector<float>(8000, 0.5f));
    for (const auto& variant : laneVariants()) {
        SCOPED_TRACE(variant.name);
        // The engine runs at the file's rate and the note is the default root, 69, so the head
        // moves exactly one frame per step and can land on the loop's ends.
        test_support::SamplerRig rig(init, float(file_rate));
        rig.node.process = variant.process;
        NoteBuffer& notes = rig.pool().note(rig.cable(input_notes, SignalKind::Note));
        State& s = rig.state<State>();
        rig.drop(file);
        // Both fractions are exact in binary: 0.125 and 0.25 of 8,000 frames are 1,000 and 2,000
        // with no rounding.
        storeRelaxed(s.data.loop_start.value, 0.125f);
        storeRelaxed(s.data.loop_end.value, 0.25f);
        storeRelaxed(s.data.loop_mode, LoopMode::PingPong);
        // Pushed once and cleared after the first run. No note-off follows, so the voice goes on
        // looping.
        notes.push(NoteEvent{.frame = 0, .kind = note_on, .pitch = 69, .velocity = 127, .channel = 1});
        double lowest = 1e9, highest = -1e9;
        for (int b = 0; b < 40; ++b) {  // 10,240 frames: five turns at each end
            rig.run();
            notes.count = 0;
            // The first position looked at follows nine blocks, or 2,304 frames: the head has
            // turned at 2,000 and is at 1,696 on its way back.
            if (b < 8) continue;  // still on its way into the loop
            lowest = std::min(lowest, s.voices[0].position);
            highest = std::max(highest, s.voices[0].position);
            ASSERT_GE(s.voices[0].position, 1000.0) << "block " << b;
        }
        EXPECT_LE(highest, 2000.0);
        // Positions are seen only every 256 frames. The head spends 512 frames in a row within 256
        // of the loop start, going down and coming back, so a block end must fall there: after
        // 2,816 frames it is at 1,184.
        EXPECT_LT(lowest, 1256.0) << "the head moved back and forth";
    }
}

}  // namespace
}  // namespace graph::nodes::samplers::poly_sampler

#include "peer_workloads.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "graph/nodes/audio_effects_general/gain.h"
#include "graph/nodes/envelopes/lfo.h"
#include "graph/nodes/filters/filter_common.h"
#include "graph/nodes/filters/lowpass.h"
#include "graph/nodes/mixers/mixer.h"
#include "graph/nodes/oscillators/multi_waveform_osc.h"
#include "workloads.h"

namespace bench::peer {

namespace {

using graph::NodeType;
using test_support::PatchRenderer;
namespace mixer = graph::nodes::mixers::mixer;
namespace osc = graph::nodes::oscillators::multi_waveform_osc;

// The Freq control value of `hz`: the oscillators play 20 x 1000^x Hz.
float freqControl(double hz) { return float(std::log(hz / 20.0) / std::log(1000.0)); }

// An oscillator of `waveform` at `hz`, its Freq held by a constant control; 0 on failure.
uint16_t addOscillator(PatchRenderer& renderer, double hz, graph::nodes::oscillators::OscWaveform waveform) {
    const uint16_t control = addConstantControl(renderer, freqControl(hz));
    const uint16_t node = renderer.add(NodeType::WaveformOsc);
    if (control == 0 || node == 0 || !renderer.connect(control, 0, node, osc::input_freq)) return 0;
    renderer.node(node).data<osc::Data>().waveform = waveform;
    return node;
}

// Sums output 0 of `sources` through a tree of Mixers, eight inputs to a Mixer, the
// channels of level k at `levels[k]` (the last level repeats); returns the node carrying
// the total (0 on failure).
uint16_t mixDown(PatchRenderer& renderer, std::vector<uint16_t> sources, std::vector<float> levels) {
    for (size_t level = 0; sources.size() > 1; ++level) {
        const float volume = levels[std::min(level, levels.size() - 1)];
        std::vector<uint16_t> next;
        for (size_t first = 0; first < sources.size(); first += mixer::mixer_channels) {
            const uint16_t mix = renderer.add(NodeType::Mixer);
            if (mix == 0) return 0;
            auto& data = renderer.node(mix).data<mixer::Data>();
            const size_t count = std::min(mixer::mixer_channels, sources.size() - first);
            for (size_t i = 0; i < count; ++i) {
                data.volumes[i].value = volume;
                if (!renderer.connect(sources[first + i], 0, mix, uint8_t(i))) return 0;
            }
            next.push_back(mix);
        }
        sources = std::move(next);
    }
    return sources.empty() ? 0 : sources[0];
}

bool toAudioOut(PatchRenderer& renderer, uint16_t source) {
    const uint16_t out = renderer.add(NodeType::AudioOutput);
    return source != 0 && out != 0 && renderer.connect(source, 0, out, 0);
}

// The 440 Hz sine at amplitude 1: an unconnected Freq plays 440 Hz, at 0.5, and a Mixer
// takes it on two channels at full volume. Returns the Mixer (0 on failure).
uint16_t addFullSine(PatchRenderer& renderer) {
    const uint16_t sine = renderer.add(NodeType::WaveformOsc);
    const uint16_t mix = renderer.add(NodeType::Mixer);
    if (sine == 0 || mix == 0 || !renderer.connect(sine, 0, mix, 0) || !renderer.connect(sine, 0, mix, 1)) return 0;
    return mix;
}

// The count of "<base>/<n>" (`plain` for "<base>" alone); 0 when the name is neither.
uint32_t countIn(std::string_view name, std::string_view base, uint32_t plain) {
    if (name == base) return plain;
    if (!name.starts_with(base) || name.size() <= base.size() + 1 || name[base.size()] != '/') return 0;
    name.remove_prefix(base.size() + 1);
    uint32_t n = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), n);
    return error == std::errc{} && end == name.data() + name.size() && n <= 60000 ? n : 0;
}

}  // namespace

CutoffSweep cutoffSweep() {
    // The Cutoff knob (20 to 20,000 Hz, skew 4) moves along (position)^4, and so does its
    // modulation: the sweep's ends are the fourth roots of 400 and 2,000 Hz on that curve.
    const graph::ModParam cutoff = graph::nodes::filters::filter_common::cutoffParam();
    const double range = double(cutoff.max) - cutoff.min;
    const double low = std::pow((400.0 - cutoff.min) / range, 0.25);
    const double high = std::pow((2000.0 - cutoff.min) / range, 0.25);
    const double centre = (low + high) / 2;
    return {.value = float(cutoff.min + range * std::pow(centre, 4.0)), .amount = float((high - low) / 2)};
}

bool buildSine(PatchRenderer& renderer) { return toAudioOut(renderer, addFullSine(renderer)); }

bool buildSines(PatchRenderer& renderer, uint32_t count) {
    std::vector<uint16_t> sines;
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t sine =
            addOscillator(renderer, 55.0 * std::exp2(double(i) / 32.0), graph::nodes::oscillators::OscWaveform::Sine);
        if (sine == 0) return false;
        sines.push_back(sine);
    }
    // 256 -> 32 -> 4 -> 1 Mixers: 1/8 x 1/8 x 1/2 of sines at 0.5 is 1/256 of each.
    return toAudioOut(renderer, mixDown(renderer, std::move(sines), {0.125f, 0.125f, 0.5f}));
}

bool buildFilteredSaws(PatchRenderer& renderer, uint32_t voices) {
    namespace lfo = graph::nodes::envelopes::lfo;
    namespace lowpass = graph::nodes::filters::lowpass;
    namespace filters = graph::nodes::filters::filter_common;
    const CutoffSweep sweep = cutoffSweep();
    std::vector<uint16_t> filtered;
    for (uint32_t j = 0; j < voices; ++j) {
        const uint16_t saw =
            addOscillator(renderer, 55.0 * std::exp2(double(j) / 16.0), graph::nodes::oscillators::OscWaveform::Saw);
        const uint16_t filter = renderer.add(NodeType::LowpassFilter);
        const uint16_t mover = renderer.add(NodeType::LFO);
        if (saw == 0 || filter == 0 || mover == 0) return false;
        auto& f = renderer.node(filter).data<lowpass::Data>();
        f.cutoff.value = sweep.value;
        f.resonance.value = 4.0f;
        auto& l = renderer.node(mover).data<lfo::Data>();
        l.frequency.value = float(0.1 + 0.05 * j);
        l.amplitude.value = sweep.amount;
        if (!renderer.connect(saw, 0, filter, filters::input_in) ||
            !renderer.connect(mover, lfo::output_out, filter, filters::input_first_mod)) {
            return false;
        }
        filtered.push_back(filter);
    }
    // 64 -> 8 -> 1 Mixers: 1/8 x 1/4 of saws at 0.5 is 1/64 of each.
    if (voices == 1) return toAudioOut(renderer, filtered[0]);
    return toAudioOut(renderer, mixDown(renderer, std::move(filtered), {0.125f, 0.25f}));
}

bool buildSawsIntoReverb(PatchRenderer& renderer) {
    // Saws at 0.5, each channel at 1/4: each side is 1/8 of the unit saws, wet only.
    return bench::buildSawsIntoReverb(renderer, 1.0f, 0.25f);
}

bool buildGainChain(PatchRenderer& renderer, uint32_t gains, uint32_t pan_after) {
    uint16_t previous = addFullSine(renderer);
    if (previous == 0) return false;
    for (uint32_t i = 0; i < gains; ++i) {
        if (pan_after != 0 && i == pan_after) {
            // A Mixer with its one channel's balance at 0.5: the left at half, the right whole.
            const uint16_t pan = renderer.add(NodeType::Mixer);
            if (pan == 0 || !renderer.connect(previous, 0, pan, 0)) return false;
            renderer.node(pan).data<mixer::Data>().pans[0].value = 0.5f;
            previous = pan;
        }
        const uint16_t gain = renderer.add(NodeType::Gain);
        if (gain == 0 || !renderer.connect(previous, 0, gain, graph::nodes::audio_effects_general::gain::input_in)) {
            return false;
        }
        previous = gain;
    }
    return toAudioOut(renderer, previous);
}

graph::GraphConfig configFor(std::string_view name) {
    graph::GraphConfig config = test_support::RenderSettings::defaultRenderConfig();
    // The chain and a few more nodes; buffers for their outputs and the 17 mixer buses.
    const uint32_t chain = countIn(name, "W4", 1000);
    config.max_nodes = std::max(config.max_nodes, chain + 16);
    config.max_audio_buffers = std::max(config.max_audio_buffers, chain + 64);
    return config;
}

bool build(std::string_view name, PatchRenderer& renderer) {
    if (name == "W0") return buildSine(renderer);
    if (name == "W1") return buildSines(renderer);
    if (const uint32_t n = countIn(name, "W2", 64); n > 0) return buildFilteredSaws(renderer, n);
    if (name == "W3") return buildSawsIntoReverb(renderer);
    if (const uint32_t n = countIn(name, "W4", 1000); n > 0) return buildGainChain(renderer, n);
    if (name == "W4pan") return buildGainChain(renderer, 1000, 900);
    return false;
}

}  // namespace bench::peer

/*
 * Builds a 16-voice patch out of plain nodes. buildPlainVoices asks addVoice for one complete
 * voice at a time, connects the returned Lowpass to a channel of a Mixer, and sums the Mixers in a
 * last one that feeds the Audio Out. Gate rate and pitch come from the voice number, so no two
 * voices run alike. A node id of 0 or a refused cable ends the build with false, and what was
 * added by then stays in the renderer.
 */
#include "voice_workloads.h"

#include <cmath>
#include <vector>

#include "graph/nodes/envelopes/lfo.h"
#include "graph/nodes/envelopes/vca_adsr.h"
#include "graph/nodes/filters/filter_common.h"
#include "graph/nodes/filters/lowpass.h"
#include "graph/nodes/mixers/mixer.h"
#include "graph/nodes/oscillators/multi_waveform_osc.h"
#include "workloads.h"

namespace bench::voices {

namespace {

using graph::NodeType;
using test_support::PatchRenderer;
namespace filters = graph::nodes::filters::filter_common;
namespace lfo = graph::nodes::envelopes::lfo;
namespace lowpass = graph::nodes::filters::lowpass;
namespace mixer = graph::nodes::mixers::mixer;
namespace osc = graph::nodes::oscillators::multi_waveform_osc;
namespace vca = graph::nodes::envelopes::vca_adsr;

// One voice; returns its Lowpass (0 on failure).
uint16_t addVoice(PatchRenderer& renderer, uint32_t v) {
    const uint16_t gate_lfo = renderer.add(NodeType::LFO);
    const uint16_t to_gate = renderer.add(NodeType::ControlToGate);
    // Turns a frequency into the knob position on a logarithmic curve from 20 Hz to 20 kHz, the
    // inverse of 20 x 1000^knob. Voice 0 at 110 Hz gives ln 5.5 / ln 1000, about 0.247.
    const uint16_t pitch = addConstantControl(renderer, float(std::log(sawFrequency(v) / 20.0) / std::log(1000.0)));
    const uint16_t saw = renderer.add(NodeType::WaveformOsc);
    const uint16_t vel = addConstantControl(renderer, velocity);
    const uint16_t amp = renderer.add(NodeType::VCAADSR);
    const uint16_t filter = renderer.add(NodeType::LowpassFilter);
    // All seven ids are checked together, and before any of them is used to reach a node's data.
    if (gate_lfo == 0 || to_gate == 0 || pitch == 0 || saw == 0 || vel == 0 || amp == 0 || filter == 0) return 0;
    auto& l = renderer.node(gate_lfo).data<lfo::Data>();
    l.waveform = graph::nodes::oscillators::OscWaveform::Square;
    // The square wave opens and closes the gate once a period. Voice 10 runs at 2.5 Hz, so its
    // gate cycle lasts 0.4 s.
    l.frequency.value = float(gateRate(v));
    renderer.node(saw).data<osc::Data>().waveform = graph::nodes::oscillators::OscWaveform::Saw;
    auto& f = renderer.node(filter).data<lowpass::Data>();
    f.cutoff.value = rest_cutoff_hz;
    f.resonance.value = resonance;
    // The chain stops at the first refused cable. The VCA feeds the filter twice, its sound to the
    // audio input and its envelope to the first modulation input.
    const bool wired = renderer.connect(gate_lfo, lfo::output_out, to_gate, 0) &&
                       renderer.connect(to_gate, 0, amp, vca::input_gate) &&
                       renderer.connect(pitch, 0, saw, osc::input_freq) &&
                       renderer.connect(saw, osc::output_out, amp, vca::input_in) &&
                       renderer.connect(vel, 0, amp, vca::input_vel) &&
                       renderer.connect(amp, vca::output_out, filter, filters::input_in) &&
                       renderer.connect(amp, vca::output_env, filter, filters::input_first_mod);
    return wired ? filter : 0;
}

}  // namespace

double gateRate(uint32_t v) { return 1.5 + 0.1 * double(v); }
// Sixteenths of an octave: voice 0 is at 110 Hz, voice 8 at about 155.6 Hz, and voice 16 would be
// the octave at 220 Hz.
double sawFrequency(uint32_t v) { return 110.0 * std::exp2(double(v) / 16.0); }

bool buildPlainVoices(PatchRenderer& renderer) {
    std::vector<uint16_t> halves;
    // One Mixer per group of channels: with eight channels the groups start at voices 0 and 8. The
    // second bound in the inner loop lets a last group be smaller.
    for (uint32_t first = 0; first < voice_count; first += mixer::mixer_channels) {
        const uint16_t mix = renderer.add(NodeType::Mixer);
        if (mix == 0) return false;
        for (uint32_t k = 0; k < mixer::mixer_channels && first + k < voice_count; ++k) {
            const uint16_t voice = addVoice(renderer, first + k);
            if (voice == 0 || !renderer.connect(voice, filters::output_out, mix, uint8_t(k))) return false;
            renderer.node(mix).data<mixer::Data>().volumes[k].value = 0.25f;
        }
        halves.push_back(mix);
    }
    const uint16_t sum = renderer.add(NodeType::Mixer);
    const uint16_t out = renderer.add(NodeType::AudioOutput);
    if (sum == 0 || out == 0) return false;
    // Each group's Mixer takes one channel of the sum, so there may be no more groups than a Mixer
    // has channels; here there are two.
    for (size_t k = 0; k < halves.size(); ++k) {
        renderer.node(sum).data<mixer::Data>().volumes[k].value = 1.0f;
        if (!renderer.connect(halves[k], 0, sum, uint8_t(k))) return false;
    }
    return renderer.connect(sum, 0, out, 0);
}

}  // namespace bench::voices

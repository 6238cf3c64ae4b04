#include "graph/nodes/samplers/spectral_freeze.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "graph/core/engine_globals.h"
#include "graph/core/sample_drop.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/nodes/samplers/sample_playback.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::samplers::spectral_freeze {

namespace {

constexpr PortDef ports[] = {
    outputPort("Out", 3.5f, SignalKind::Audio),
};

// In the order of their modulation inputs 0, 1 and 2.
constexpr ParamDef params[] = {
    modulatedKnob("position", "Pos"),
    modulatedKnob("brightness", "Bright"),
    modulatedKnob("shimmer", "Shimmer"),
};

constexpr json::FieldDesc data_fields[] = {
    JSON_TEXT(Data, sample_path, sample_path_len),
    JSON_TEXT(Data, display_name, display_name_len),
    NODE_PARAM(Data, position),
    NODE_PARAM(Data, brightness),
    NODE_PARAM(Data, shimmer),
};

constexpr NodeDef definition{
    .name = "Spectral Freeze",
    .description = "Freezes the spectrum at a scrub position and resynthesizes as a sustained texture",
    .flags = node_flags::Audio | node_flags::Sampler,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 6,
};

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr float two_pi_f = float(two_pi);
constexpr uint64_t ring_mask = ring_size - 1;
static_assert((ring_size & ring_mask) == 0);

// The transform's constant tables: the bit-reversed index of every point and
// e^(i 2 pi m / fft_size) for m below fft_size / 2 (a stage of length L uses every
// (fft_size / L)-th entry).
struct Tables {
    uint16_t reversed[fft_size];
    float cos[fft_size / 2];
    float sin[fft_size / 2];
    Tables() {
        constexpr unsigned bits = std::countr_zero(fft_size);
        for (size_t i = 0; i < fft_size; ++i) {
            unsigned r = 0;
            for (unsigned b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
            reversed[i] = uint16_t(r);
        }
        for (size_t m = 0; m < fft_size / 2; ++m) {
            cos[m] = float(std::cos(two_pi * double(m) / double(fft_size)));
            sin[m] = float(std::sin(two_pi * double(m) / double(fft_size)));
        }
    }
};
const Tables fft_tables;

void bindParameters(Data& data) {
    bindModInput(data.position, input_position_mod);
    bindModInput(data.brightness, input_brightness_mod);
    bindModInput(data.shimmer, input_shimmer_mod);
}

void resetView(State& s) {
    s.waveform_view = assets::WaveformView{};
    s.waveform_view.markers[0] = &s.data.position.value;
    s.waveform_view.markers[1] = &s.region_end;
    s.waveform_view.name = s.data.display_name;
    s.waveform_view.name_len = &s.data.display_name_len;
    s.waveform_view.single_marker = 1;
}

// The periodic Hann window.
void fillWindow(float* w) {
    for (size_t i = 0; i < fft_size; ++i) w[i] = float(0.5 - 0.5 * std::cos(two_pi * double(i) / double(fft_size)));
}

// A new sample: empty rings, fresh random phases, nothing analysed.
void restart(State& s) {
    s.analysed_position = -1;
    s.analysed = false;
    std::memset(s.ring[0], 0, ring_size * sizeof(float));
    std::memset(s.ring[1], 0, ring_size * sizeof(float));
    s.read_index = 0;
    s.write_index = 0;
    for (size_t k = 0; k < bin_count; ++k) {
        s.phase[0][k] = two_pi_f * random::drawUnit();
        s.phase[1][k] = two_pi_f * random::drawUnit();
    }
}

// Channel `channel` of `sample` at a fractional frame position, between its frames; 0
// before frame 0 and from frame `frames` on.
float valueAt(const assets::Sample& sample, uint64_t frames, double position, uint32_t channel) {
    const double floor = std::floor(position);
    const int64_t i = int64_t(floor);
    const auto frame = [&](int64_t f) {
        return f >= 0 && uint64_t(f) < frames ? sample.value(uint64_t(f), channel) : 0.0f;
    };
    const float a = frame(i), b = frame(i + 1);
    return a + (b - a) * float(position - floor);
}

// The magnitudes of channel `channel` of `sample` around frame `centre` into `out`. The
// frame is read `step` file frames apart (the file's rate over the engine's), so its bins
// are those the synthesis plays at the engine rate: a file of another rate keeps its
// pitch, and its frames still add up in phase.
void analyseChannel(State& s, const assets::Sample& sample, uint64_t frames, double centre, double step,
                    uint32_t channel, float* out) {
    Complex* x = s.work[0];
    for (size_t k = 0; k < fft_size; ++k) {
        const double position = centre + (double(k) - double(fft_size / 2)) * step;
        x[k] = {valueAt(sample, frames, position, channel) * s.window[k], 0.0f};
    }
    transform(x, false);
    for (size_t k = 0; k < fft_size; ++k) out[k] = std::hypot(x[k].re, x[k].im);
}

void analyse(State& s, const assets::Sample& sample, float p, float engine_rate) {
    const uint64_t frames = sample.frameCount();
    const double centre = double(uint64_t(double(p) * double(frames)));
    const double step = engine_rate > 0 && sample.rate() > 0 ? double(sample.rate()) / double(engine_rate) : 1.0;
    analyseChannel(s, sample, frames, centre, step, 0, s.magnitude[0]);
    if (sample.channels >= 2) analyseChannel(s, sample, frames, centre, step, 1, s.magnitude[1]);
    else std::memcpy(s.magnitude[1], s.magnitude[0], fft_size * sizeof(float));
}

// The tilt: 12 x b dB across the bins, linear in the bin index, 0 dB at the middle.
void updateGains(State& s, float b) {
    if (s.gains_valid && s.gains_brightness == b) return;
    for (size_t k = 0; k <= bin_count; ++k) {
        s.gains[k] = std::fabs(b) > 0.001f
                         ? std::pow(10.0f, 12.0f * b * (float(k) / float(bin_count) - 0.5f) / 20.0f)
                         : 1.0f;
    }
    s.gains_brightness = b;
    s.gains_valid = true;
}

// One 2,048-sample frame per channel, overlap-added into the rings at the write index.
void synthesise(State& s, float shimmer) {
    // Phase advance of bin k per hop: its frequency times the hop. The spectrum was taken
    // at the engine rate, so each frame takes up every bin where the last one left it.
    const double advance = two_pi * double(hop) / double(fft_size);
    for (int ch = 0; ch < 2; ++ch) {
        Complex* x = s.work[ch];
        const float* magnitude = s.magnitude[ch];
        float* phase = s.phase[ch];
        x[0] = {magnitude[0], 0.0f};
        x[bin_count] = {magnitude[bin_count], 0.0f};
        for (size_t k = 1; k < bin_count; ++k) {
            const float u = random::drawUnit();
            float ph = phase[k] + (float(advance * double(k)) + (2.0f * shimmer * u - shimmer));
            // Kept within a turn: a phase that only grows loses its precision within
            // minutes, and the texture drifts into noise.
            ph = std::remainder(ph, two_pi_f);
            phase[k] = ph;
            const float m = magnitude[k] * s.gains[k];
            const float re = m * std::cos(ph), im = m * std::sin(ph);
            x[k] = {re, im};
            x[fft_size - k] = {re, -im};
        }
        transform(x, true);
        float* ring = s.ring[ch];
        for (size_t i = 0; i < fft_size; ++i) ring[(s.write_index + i) & ring_mask] += x[i].re * s.window[i];
    }
    s.write_index += hop;
}

}  // namespace

void transform(Complex* x, bool inverse) {
    for (size_t i = 0; i < fft_size; ++i) {
        const size_t j = fft_tables.reversed[i];
        if (i < j) std::swap(x[i], x[j]);
    }
    const float sign = inverse ? 1.0f : -1.0f;
    for (size_t length = 2; length <= fft_size; length <<= 1) {
        const size_t half = length / 2;
        const size_t stride = fft_size / length;
        for (size_t j = 0; j < half; ++j) {
            const float c = fft_tables.cos[j * stride];
            const float sn = sign * fft_tables.sin[j * stride];
            for (size_t start = 0; start < fft_size; start += length) {
                Complex& a = x[start + j];
                Complex& b = x[start + j + half];
                const float tr = b.re * c - b.im * sn;
                const float ti = b.re * sn + b.im * c;
                b = {a.re - tr, a.im - ti};
                a = {a.re + tr, a.im + ti};
            }
        }
    }
    if (inverse) {
        constexpr float scale = 1.0f / float(fft_size);
        for (size_t i = 0; i < fft_size; ++i) x[i] = {x[i].re * scale, x[i].im * scale};
    }
}

// --- Processing -------------------------------------------------------------------

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    const LongBuffer buffer = pool.takeLongBuffer(long_buffer_length);
    if (buffer.empty()) return std::unexpected(Error::OutOfBuffers);
    auto state = allocateState<State>(arena);
    if (!state) {
        pool.freeLongBuffer(buffer);
        return std::unexpected(state.error());
    }
    State& s = **state;
    s.data = defaultRecord<Data>();
    bindParameters(s.data);
    float* p = buffer.samples;
    s.long_buffer = p;
    s.window = p;
    p += fft_size;
    for (float*& m : s.magnitude) {
        m = p;
        p += fft_size;
    }
    for (float*& ph : s.phase) {
        ph = p;
        p += bin_count;
    }
    for (float*& r : s.ring) {
        r = p;
        p += ring_size;
    }
    fillWindow(s.window);
    resetView(s);
    node.state = &s;
    node.process = process;
    node.deinit = deinit;
    node.refreshGUI = refreshGUI;
    node.onDeserialize = onDeserialize;
    node.onSampleDrop = onSampleDrop;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::SpectralFreeze);
    node.flags = 0;
    return node;
}

void deinit(Node& node) {
    State& s = node.data<State>();
    s.sample_slot.deinit(node.pool->onAudioThread());
    s.shown_sample = nullptr;
    node.pool->freeLongBuffer(LongBuffer{s.long_buffer, long_buffer_length});
    s.long_buffer = nullptr;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    d.position.check(node);
    d.brightness.check(node);
    d.shimmer.check(node);
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);

    const assets::Sample* sample = s.sample_slot.take();
    if (sample != s.playing_sample) {
        s.playing_sample = sample;
        restart(s);
    }
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    std::memset(out.left, 0, frames * sizeof(float));
    std::memset(out.right, 0, frames * sizeof(float));
    if (!sample || frames == 0) return;

    float p;
    bool reanalyse = true;
    if (d.position.modulated) {
        p = std::clamp(d.position.block(), 0.0f, 1.0f);
    } else {
        p = bounded(d.position.setValue(), 0.0f, 1.0f, d.position.default_value);
        reanalyse = !(s.analysed && std::fabs(p - s.analysed_position) <= reanalyse_distance);
    }
    const float engine_rate = sampleRate();
    // The spectrum is taken for the engine rate: a new rate takes it again.
    if (s.analysed && s.analysed_rate != engine_rate) reanalyse = true;
    if (reanalyse) {
        s.analysed_position = p;
        if (sample->frameCount() > 0) {
            analyse(s, *sample, p, engine_rate);
            s.analysed_rate = engine_rate;
            s.analysed = true;
        }
    }
    if (!s.analysed) return;

    const float brightness = d.brightness.modulated ? d.brightness.block()
                                                    : bounded(d.brightness.setValue(), -1.0f, 1.0f, 0.0f);
    const float shimmer = d.shimmer.modulated ? d.shimmer.block()
                                              : bounded(d.shimmer.setValue(), d.shimmer.min, d.shimmer.max,
                                                        d.shimmer.default_value);
    updateGains(s, brightness);

    for (uint64_t f = 0; f < frames; ++f) {
        if (s.read_index >= s.write_index) synthesise(s, shimmer);
        const uint64_t slot = s.read_index & ring_mask;
        out.left[f] = s.ring[0][slot];
        out.right[f] = s.ring[1][slot];
        s.ring[0][slot] = 0.0f;
        s.ring[1][slot] = 0.0f;
        ++s.read_index;
    }
}

// --- Main thread ------------------------------------------------------------------

SampleFile sampleFile(State& s) { return SampleFile::of(s.data, s.waveform_view, s.sample_slot); }

void setSamplePath(State& s, std::string_view path) {
    if (setSampleFile(sampleFile(s), path)) s.shown_sample = nullptr;
}

void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo&) { setSamplePath(node.data<State>(), path); }

void onDeserialize(Node& node) {
    State& s = node.data<State>();
    resetView(s);
    s.shown_sample = nullptr;
    reloadSampleFile(sampleFile(s));
    nameEmptyAsNoSample(sampleFile(s));
}

void refreshGUI(gui::GUINode&, Node& node) {
    State& s = node.data<State>();
    if (const assets::Sample* sample = s.sample_slot.poll()) {
        assets::overviewFromPeaks(sample->peaks, s.waveform_view.peaks);
        s.waveform_view.peak_count = assets::overview_peaks;
        s.shown_sample = sample;
    }
    s.waveform_view.load_failed = s.sample_slot.failed;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::SpectralFreeze, definition, init);
    registerNodeData<Data>(tables, NodeType::SpectralFreeze, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::samplers::spectral_freeze

#include "device/audio_engine.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include <fmt/core.h>

#include "graph/core/engine_globals.h"
#include "graph/services/global_context.h"
#include "graph/services/thread_ids.h"
#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"
#include "graph/core/subnormals.h"
#include "graph/services/message_log.h"
#include "graph/nodes/audio/audio_io.h"
#include "graph/registry/node_registry.h"
#include "device/sample_preview.h"

namespace audio_engine {

namespace gc = graph::global_context;

std::atomic<graph::Graph*> engine_graph{nullptr};
float current_output_channels[channels][max_block] = {};
AudioLoadStats load_stats;

namespace {

// Everything below is touched by the audio thread only (or while no stream exists).
uint64_t block_cursor = 0;
float stop_fade_gain = 1.0f;
float paused_left_buf[max_block];
float paused_right_buf[max_block];

// Device input waits here until a block takes it, so input that arrives while a
// callback only hands out frames of an already rendered block is kept. Input frame t
// reaches the block whose output the device plays at t + input_delay: the least delay
// at which every block finds its input already delivered (block length - gcd(device
// buffer, block length); none when the buffer is a multiple of the block). Set when the
// queue is primed, raised once if the device later delivers in other sizes.
constexpr uint64_t fifo_capacity = 16384;  // frames per channel
float input_fifo[channels][fifo_capacity];
uint64_t fifo_read = 0;
uint64_t fifo_write = 0;
uint64_t fifo_skip = 0;  // device frames still to drop before the queue starts
bool fifo_primed = false;
uint32_t fifo_channels = 0;  // how many channels the device has delivered
uint32_t primed_input_channels = 0;
uint64_t input_delay = 0;
bool channel_cleared[channels] = {};

uint64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// A sample as the device gets it: within -1..1, and 0 in place of a NaN or an infinity,
// which then sets `bad` (a NaN would pass a plain clamp). The mask form keeps the output
// loops vectorised.
inline float deviceSample(float x, int32_t& bad) {
    const int32_t finite = std::fabs(x) <= std::numeric_limits<float>::max() ? -1 : 0;
    bad |= ~finite;
    const float clamped = std::max(std::min(x, 1.0f), -1.0f);
    return finite ? clamped : 0.0f;
}

// Said once per run: the first callback that had to silence a sample that was not a number.
bool non_finite_reported = false;
void reportNonFinite(int32_t bad) {
    if (bad == 0 || non_finite_reported) return;
    non_finite_reported = true;
    graph::message_log::audioWarning("the audio output held samples that are not numbers; they are played as silence");
}

// Lines the queue up with the output: the callback's first `pending` frames come from a
// block already rendered (or from the start-up block of silence), so the first block
// rendered now is played from device frame `pending` of this callback on.
void primeInput(uint64_t block_length, uint32_t frames, uint32_t device_inputs) {
    const uint64_t pending = block_cursor < block_length ? block_length - block_cursor : 0;
    input_delay = block_length - std::gcd(uint64_t(frames), block_length);
    fifo_read = 0;
    // Input older than the first rendered block has no block to go into; a shorter
    // history is made up with silence.
    fifo_skip = pending > input_delay ? pending - input_delay : 0;
    fifo_write = pending < input_delay ? input_delay - pending : 0;
    for (uint32_t c = 0; c < channels; ++c) std::memset(input_fifo[c], 0, fifo_write * sizeof(float));
    fifo_channels = 0;
    primed_input_channels = device_inputs;
    for (bool& cleared : channel_cleared) cleared = false;
    fifo_primed = true;
}

// Copies device input into the queue channel by channel, in at most two runs (the
// queue wraps once). Frames that do not fit are dropped.
void appendInput(const float* in, uint32_t device_channels, uint32_t frames) {
    const uint32_t ci = std::min(device_channels, channels);
    if (!in || ci == 0) return;  // no input: blocks read silence
    const uint64_t skipped = std::min<uint64_t>(fifo_skip, frames);
    fifo_skip -= skipped;
    in += skipped * device_channels;
    frames -= uint32_t(skipped);
    const uint64_t room = fifo_capacity - (fifo_write - fifo_read);
    const uint64_t take = std::min<uint64_t>(frames, room);
    const uint64_t start = fifo_write % fifo_capacity;
    const uint64_t first = std::min(take, fifo_capacity - start);
    for (uint32_t c = 0; c < ci; ++c) {
        float* dst = input_fifo[c];
        const float* src = in + c;
        for (uint64_t i = 0; i < first; ++i) dst[start + i] = src[i * device_channels];
        for (uint64_t i = first; i < take; ++i) dst[i - first] = src[i * device_channels];
    }
    fifo_write += take;
    fifo_channels = std::max(fifo_channels, ci);
}

// Moves one block of queued input into the Audio In buffers. When the queue holds less
// than a block (the device changed its buffer size), the missing frames go in front as
// silence and the delay grows by as much, so no input is lost or reordered. Channels the
// device does not deliver are cleared once.
void takeInputBlock(uint64_t block_length) {
    const uint64_t available = fifo_write - fifo_read;
    if (fifo_channels > 0 && available < block_length) {
        const uint64_t missing = block_length - available;
        fifo_read -= missing;  // slots already read: free to hold the silence
        for (uint64_t i = 0; i < missing; ++i) {
            for (uint32_t c = 0; c < fifo_channels; ++c) input_fifo[c][(fifo_read + i) % fifo_capacity] = 0.0f;
        }
        input_delay += missing;
    }
    const uint64_t k = std::min(block_length, fifo_write - fifo_read);
    const uint64_t start = fifo_read % fifo_capacity;
    const uint64_t first = std::min(k, fifo_capacity - start);
    for (uint32_t c = 0; c < channels; ++c) {
        float* dst = graph::nodes::audio::input_buffers[c];
        if (c >= fifo_channels) {
            if (!channel_cleared[c]) std::memset(dst, 0, sizeof graph::nodes::audio::input_buffers[c]);
            channel_cleared[c] = true;
            continue;
        }
        channel_cleared[c] = false;
        std::memcpy(dst, input_fifo[c] + start, first * sizeof(float));
        std::memcpy(dst + first, input_fifo[c], (k - first) * sizeof(float));
        std::memset(dst + k, 0, (block_length - k) * sizeof(float));
    }
    fifo_read += k;
}

// Channels written since they were last cleared: one that no Audio Out feeds stays silent
// without being cleared again every block.
bool output_written[channels] = {};

void mixAudioOutputs(graph::Graph& g, uint64_t n) {
    using graph::nodes::audio::OutputState;
    for (uint32_t c = 0; c < channels; ++c) {
        if (!output_written[c]) continue;
        std::memset(current_output_channels[c], 0, n * sizeof(float));
        output_written[c] = false;
    }
    for (const uint16_t id : g.audioOutputNodes()) {
        graph::Node& node = g.slot(id);
        OutputState& state = node.data<OutputState>();
        const int32_t k = std::atomic_ref(state.options.channel).load(std::memory_order_relaxed);
        const graph::AudioBuffer buffer = g.pool().audio(state.private_buffer);
        if (k >= 0 && k <= 7) {
            float* l = current_output_channels[2 * k];
            float* r = current_output_channels[2 * k + 1];
            output_written[2 * k] = output_written[2 * k + 1] = true;
            for (uint64_t f = 0; f < n; ++f) {
                l[f] += buffer.left[f];
                r[f] += buffer.right[f];
            }
        } else if (k >= 8 && k <= 23) {
            float* m = current_output_channels[k - 8];
            output_written[k - 8] = true;
            for (uint64_t f = 0; f < n; ++f) m[f] += (buffer.left[f] + buffer.right[f]) * 0.5f;
        }
    }
}

void applyStopFade(uint64_t n) {
    const float target = gc::transport_state.load(std::memory_order_relaxed) == gc::transport_stop ? 0.0f : 1.0f;
    const float rate = graph::sampleRate();
    const float step = rate > 0 ? 1.0f / (rate * 0.005f) : 1.0f;
    if (stop_fade_gain == target && target == 1.0f) return;
    for (uint64_t f = 0; f < n; ++f) {
        if (stop_fade_gain < target) stop_fade_gain = std::min(target, stop_fade_gain + step);
        if (stop_fade_gain > target) stop_fade_gain = std::max(target, stop_fade_gain - step);
        for (uint32_t c = 0; c < channels; ++c) current_output_channels[c][f] *= stop_fade_gain;
    }
}

uint64_t renderBlock(graph::Graph& g, uint64_t block_length) {
    takeInputBlock(block_length);
    const uint64_t t1 = nowNs();
    g.process();
    const uint64_t t2 = nowNs();
    mixAudioOutputs(g, block_length);
    applyStopFade(block_length);
    sample_preview::mixIntoOutputChannels(current_output_channels[0], current_output_channels[1], block_length);
    output_written[0] = output_written[1] = true;  // the preview may have played into them
    block_cursor = 0;
    return t2 - t1;
}

void previewOnly(float* out, uint32_t device_channels, uint32_t frames, uint64_t block_length) {
    const float g = gc::masterGainUsed(gc::master_gain.load(std::memory_order_relaxed));
    int32_t bad = 0;
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t chunk = uint32_t(std::min<uint64_t>(block_length, frames - done));
        std::memset(paused_left_buf, 0, chunk * sizeof(float));
        std::memset(paused_right_buf, 0, chunk * sizeof(float));
        sample_preview::mixIntoOutputChannels(paused_left_buf, paused_right_buf, chunk);
        for (uint32_t i = 0; i < chunk && device_channels > 0; ++i) {
            float* frame = out + size_t(done + i) * device_channels;
            if (device_channels == 1) {
                frame[0] = deviceSample(g * (paused_left_buf[i] + paused_right_buf[i]) * 0.5f, bad);
                continue;
            }
            frame[0] = deviceSample(g * paused_left_buf[i], bad);
            frame[1] = deviceSample(g * paused_right_buf[i], bad);
            for (uint32_t c = 2; c < device_channels; ++c) frame[c] = 0.0f;
        }
        done += chunk;
    }
    reportNonFinite(bad);
}

// Whether the next rendering callback counts each node's cycles: only after one that
// took a quarter of its time budget or more. A counter read per node costs as much as the
// cheapest nodes take, so light callbacks, which no node can make a spike of, go
// without; a loaded session, where a spike from node work comes, is counted throughout.
bool time_node_costs = false;
constexpr double node_costs_from_load = 0.25;

// Audio thread, graph lock held (the cost array is the Graph's).
void recordLoad(graph::Graph& g, uint64_t t0, uint64_t process_ns, uint32_t frames) {
    const uint64_t t_end = nowNs();
    load_stats.last_process_ns.store(process_ns, std::memory_order_release);
    load_stats.last_callback_ns.store(t_end - t0, std::memory_order_release);
    const float rate_now = graph::sampleRate();
    time_node_costs = frames > 0 && rate_now > 0 &&
                      double(t_end - t0) >= node_costs_from_load * double(frames) / double(rate_now) * 1e9;
    if (load_stats.load_warmup_callbacks > 0) {
        --load_stats.load_warmup_callbacks;
        return;
    }
    const float rate = graph::sampleRate();
    if (frames == 0 || !(rate > 0)) return;
    const double budget_ns = double(frames) / double(rate) * 1e9;
    const double load = double(t_end - t0) / budget_ns;
    const uint32_t percent = uint32_t(std::max(load, 0.0) * 100.0);
    // Ties count too: a session whose every callback stays under 1% still names its worst.
    const uint32_t peak = load_stats.peak_load.load(std::memory_order_relaxed);
    if (percent > peak ||
        (percent == peak && t_end - t0 > load_stats.worst_callback_ns.load(std::memory_order_relaxed))) {
        load_stats.peak_load.store(percent, std::memory_order_relaxed);
        load_stats.worst_callback_ns.store(t_end - t0, std::memory_order_relaxed);
        load_stats.worst_process_ns.store(process_ns, std::memory_order_relaxed);
        graph::Graph::HeavyNode heaviest[AudioLoadStats::heaviest_count];
        g.heaviestNodes(heaviest);
        for (size_t i = 0; i < AudioLoadStats::heaviest_count; ++i) {
            load_stats.heaviest_node_ids[i].store(heaviest[i].id, std::memory_order_relaxed);
            load_stats.heaviest_node_types[i].store(heaviest[i].type, std::memory_order_relaxed);
            load_stats.heaviest_node_cycles[i].store(heaviest[i].cycles, std::memory_order_relaxed);
        }
    }
    if (load > 0.5) {
        load_stats.spike.store(1, std::memory_order_relaxed);
        load_stats.spike_count.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

LoadReport formatLoadReport(const AudioLoadStats& stats) {
    LoadReport report;
    // Nothing is measured during the warm-up; zeros would read as a measurement.
    if (stats.load_warmup_callbacks > 0) {
        report.first_line =
            "\n[SPIKE REPORT] Too short to measure: the session ended before the audio warm-up was over, so no "
            "callback load was measured.\n";
        return report;
    }
    const uint32_t peak = stats.peak_load.load(std::memory_order_relaxed);
    if (stats.spike.load(std::memory_order_relaxed)) {
        report.first_line = fmt::format(
            "\n[SPIKE REPORT] SPIKED: {} callback(s) exceeded 50% of the audio budget. Peak load: {}%.\n",
            stats.spike_count.load(std::memory_order_relaxed), peak);
    } else {
        report.first_line =
            fmt::format("\n[SPIKE REPORT] Clean: audio callback never exceeded 50% of budget. Peak load: {}%.\n", peak);
    }
    const int64_t worst = int64_t(stats.worst_callback_ns.load(std::memory_order_relaxed));
    const int64_t process = int64_t(stats.worst_process_ns.load(std::memory_order_relaxed));
    const int64_t dsp = worst > 0 ? process * 100 / worst : 0;
    report.worst_line = fmt::format(
        "  Worst callback: {}us total, {}us in graph.process ({}% DSP). High DSP% => node work; low DSP% => "
        "callback overhead / OS preemption / driver.\n",
        worst / 1000, process / 1000, dsp);
    if (stats.heaviest_node_cycles[0].load(std::memory_order_relaxed) == 0) return report;
    report.heaviest_heading = "  Heaviest nodes on that callback (rdtsc cycles):\n";
    for (size_t i = 0; i < AudioLoadStats::heaviest_count; ++i) {
        const uint64_t cycles = stats.heaviest_node_cycles[i].load(std::memory_order_relaxed);
        if (cycles == 0) continue;
        const uint16_t type = stats.heaviest_node_types[i].load(std::memory_order_relaxed);
        const std::string_view tag = type < graph::node_type_count ? graph::nodeTypeTagName(graph::NodeType(type))
                                                                   : std::string_view("Unknown");
        report.node_lines.push_back(fmt::format("    {}. {} (id {}): {} cycles\n", i + 1, tag,
                                                stats.heaviest_node_ids[i].load(std::memory_order_relaxed), cycles));
    }
    return report;
}

void setChannelCounts(uint32_t output_channels, uint32_t input_channels) {
    graph::engine_output_channels.store(output_channels, std::memory_order_relaxed);
    graph::engine_input_channels.store(input_channels, std::memory_order_relaxed);
}

void resetAudioBlock() {
    block_cursor = max_block;
    fifo_primed = false;
}

void resetForTesting() {
    block_cursor = 0;
    stop_fade_gain = 1.0f;
    fifo_primed = false;
    for (auto& channel : current_output_channels) std::memset(channel, 0, sizeof channel);
    for (bool& written : output_written) written = false;
    non_finite_reported = false;
    time_node_costs = false;
    load_stats.load_warmup_callbacks = 1500;
}

uint64_t inputDelayFrames() { return input_delay; }

void audioCallback(float* out, uint32_t output_samples, const float* in, uint32_t input_samples, uint32_t frames) {
    const graph::FlushSubnormals flush_subnormals;  // the whole callback: nodes, mix and preview
    const uint64_t self = graph::thread_ids::current();  // the id plugins' thread checks compare
    auto& audio_thread_id = graph::thread_ids::audio_thread_id;
    if (audio_thread_id.load(std::memory_order_relaxed) != self) audio_thread_id.store(self, std::memory_order_relaxed);
    const uint64_t t0 = nowNs();
    // The device layer counts the samples from the configuration in force, so these are
    // its channel counts, and no write or read below goes past what it handed over.
    const uint32_t device_out = out && frames ? output_samples / frames : 0;
    const uint32_t device_in = in && frames ? input_samples / frames : 0;
    const uint64_t block_length = std::min<uint64_t>(graph::blockLength(), max_block);

    // The Graph is read only under the lock: opening a project swaps it under the lock and
    // frees the old one once the lock is released.
    const bool locked = graph::tryAudioLock();
    graph::Graph* g = locked ? engine_graph.load(std::memory_order_acquire) : nullptr;
    const bool paused = !g || g->paused.load(std::memory_order_acquire) != 0;
    if (!locked || paused || !g) {
        if (locked && g) g->process();  // drains commands and acknowledges the pause
        if (locked) graph::releaseAudioLock();
        if (out) previewOnly(out, device_out, frames, block_length);
        return;
    }
    if (!out || frames == 0) {
        graph::releaseAudioLock();
        return;
    }
    g->beginCostWindow(time_node_costs);
    // A device opened again with other input channels starts its queue afresh.
    if (!fifo_primed || device_in != primed_input_channels) primeInput(block_length, frames, device_in);
    appendInput(in, device_in, frames);

    const uint32_t co = std::min(device_out, channels);
    const float gain = gc::masterGainUsed(gc::master_gain.load(std::memory_order_relaxed));
    int32_t bad = 0;
    uint64_t process_ns = 0;
    uint32_t done = 0;
    while (done < frames) {
        if (block_cursor >= block_length) process_ns += renderBlock(*g, block_length);
        const uint32_t m = uint32_t(std::min<uint64_t>(block_length - block_cursor, frames - done));
        if (device_out == 2 && co == 2) {
            // The common stereo device, both channels in one pass the compiler vectorises.
            const float* left = current_output_channels[0] + block_cursor;
            const float* right = current_output_channels[1] + block_cursor;
            float* dst = out + size_t(done) * 2;
            for (uint32_t i = 0; i < m; ++i) {
                dst[2 * size_t(i)] = deviceSample(gain * left[i], bad);
                dst[2 * size_t(i) + 1] = deviceSample(gain * right[i], bad);
            }
            block_cursor += m;
            done += m;
            continue;
        }
        for (uint32_t c = 0; c < co; ++c) {
            const float* src = current_output_channels[c] + block_cursor;
            float* dst = out + size_t(done) * device_out + c;
            for (uint32_t i = 0; i < m; ++i) dst[size_t(i) * device_out] = deviceSample(gain * src[i], bad);
        }
        block_cursor += m;
        done += m;
    }
    g->endCostWindow();
    recordLoad(*g, t0, process_ns, frames);
    graph::releaseAudioLock();
    reportNonFinite(bad);
}

}  // namespace audio_engine

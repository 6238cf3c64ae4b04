#pragma once
// The engine's side of the device callback: fixed engine blocks served to any device
// buffer size, device input captured for the Audio In nodes, the Audio Out nodes mixed
// into 16 output channels, the stop fade, the sample preview, master gain and clamp.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace graph {
class Graph;
}

namespace audio_engine {

inline constexpr uint32_t channels = 16;
inline constexpr uint64_t max_block = 1024;

// The Graph the callback renders (set by start-up; swapped only inside an edit scope).
extern std::atomic<graph::Graph*> engine_graph;
// The mix of the current block, channel c going to device output channel c.
extern float current_output_channels[channels][max_block];

// Load statistics for the report at shutdown (written by the audio thread).
struct AudioLoadStats {
    std::atomic<uint64_t> last_process_ns{0};
    std::atomic<uint64_t> last_callback_ns{0};
    uint32_t load_warmup_callbacks = 1500;
    std::atomic<uint32_t> peak_load{0};
    std::atomic<uint64_t> worst_callback_ns{0};
    std::atomic<uint64_t> worst_process_ns{0};
    std::atomic<uint8_t> spike{0};
    std::atomic<uint64_t> spike_count{0};
    // The nodes that took the most processor cycles in the worst callback, most first
    // (cycles 0: no entry), with their types as they were then.
    static constexpr size_t heaviest_count = 3;
    std::atomic<uint16_t> heaviest_node_ids[heaviest_count] = {};
    std::atomic<uint16_t> heaviest_node_types[heaviest_count] = {};
    std::atomic<uint64_t> heaviest_node_cycles[heaviest_count] = {};
};
extern AudioLoadStats load_stats;

// The audio-load report printed at shutdown ("[SPIKE REPORT] ..."), one text per
// group of lines, from the statistics as they stand (read after the stream stopped).
// A session that ended within the warm-up gets one line saying so and no worst line.
struct LoadReport {
    std::string first_line;
    std::string worst_line;
    std::string heaviest_heading;         // empty when no node was measured
    std::vector<std::string> node_lines;  // one per heaviest node
};
LoadReport formatLoadReport(const AudioLoadStats& stats);

// The device callback's engine half (audio thread). The channel counts are those of the
// audio configuration in force, as the device layer's sample counts carry them (samples
// / frames), so every write and read stays within what the device handed over, whatever
// configuration a reopen put in force.
void audioCallback(float* output, uint32_t output_samples, const float* input, uint32_t input_samples,
                   uint32_t frames);
// The channel counts the Audio Out and Audio In nodes offer (main thread, after the
// device is opened or reopened).
void setChannelCounts(uint32_t output_channels, uint32_t input_channels);
// How many frames after it arrives device input is played again by an Audio In cabled
// straight to an Audio Out (the engine's share of the round trip). Audio thread, or
// while no stream runs.
uint64_t inputDelayFrames();
// Discards the rest of the current block: the next callback renders a fresh one.
void resetAudioBlock();
// Forgets every partial block, the input queue, the fade and the statistics (tests).
void resetForTesting();

}  // namespace audio_engine

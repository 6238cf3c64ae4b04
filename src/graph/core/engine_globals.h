#pragma once
// Process-wide engine values every node's process reads.
#include <atomic>
#include <cstdint>

namespace graph {

inline constexpr uint64_t max_block_length = 1024;

// Frames per engine block (default 256, at most 1024). Written by start-up and the
// block-size change; read by every block and every callback.
inline std::atomic<uint64_t> engine_block_length{256};
// Frames per second (default 44,100).
inline std::atomic<float> engine_sample_rate{44100.0f};

// Channel counts of the audio configuration in force (written when the device opens).
inline std::atomic<uint32_t> engine_output_channels{2};
inline std::atomic<uint32_t> engine_input_channels{2};
inline constexpr uint32_t max_device_channels = 16;

// The user-plugin registry index of the plugin node about to be created: written by its
// creator immediately before the node's init, which is its only reader (one thread).
inline std::atomic<uint16_t> pending_plugin_index{0};
// The VST3 catalogue index of the VST3 node about to be made, the same way (main thread).
inline std::atomic<uint16_t> pending_vst3_index{0};

inline uint64_t blockLength() { return engine_block_length.load(std::memory_order_relaxed); }
inline float sampleRate() { return engine_sample_rate.load(std::memory_order_relaxed); }

}  // namespace graph

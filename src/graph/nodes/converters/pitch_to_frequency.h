#pragma once
// Pitch to frequency: MIDI pitches on an integer signal to the normalised "Freq"
// control convention (x stands for 20 Hz x 1000^x), through one constant table. The
// engine inserts it where an integer output is cabled to a control input.
#include <array>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::converters::pitch_to_frequency {

namespace detail {
// Entry p: f = 440 x 2^((p - 69) / 12) Hz as a Freq value, ln(f / 20) / ln(1000), below
// 20 Hz 0. Every step is rounded to single precision in turn, so the table is the same
// on every machine (the compiler folds the functions with correct rounding).
constexpr std::array<float, 128> buildPitchTable() {
    std::array<float, 128> table{};
    const float ln_1000 = __builtin_logf(1000.0f);
    for (int p = 0; p < 128; ++p) {
        const float exponent = float(p - 69) / 12.0f;
        const float ratio = __builtin_exp2f(exponent);
        const float hz = 440.0f * ratio;
        const float over_20 = hz / 20.0f;
        const float entry = __builtin_logf(over_20) / ln_1000;
        table[p] = entry < 0.0f ? 0.0f : entry;
    }
    return table;
}
}  // namespace detail

inline constexpr std::array<float, 128> pitch_to_freq_table = detail::buildPitchTable();

// The table entry of a pitch, clamped to 0..127.
inline float freqOfPitch(int32_t pitch) { return pitch_to_freq_table[pitch < 0 ? 0 : pitch > 127 ? 127 : pitch]; }

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::converters::pitch_to_frequency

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

// Entry p: f = 440 x 2^((p - 69) / 12) Hz as a Freq value, ln(f / 20) / ln(1000), below
// 20 Hz 0, every step rounded to single precision in turn, so the table is the same on
// every machine. Written out because only GCC folds the functions in a constant
// expression (with correct rounding); there the formula is checked against it.
inline constexpr std::array<float, 128> pitch_to_freq_table = {
    0x0p+0f, 0x0p+0f, 0x0p+0f, 0x0p+0f,
    0x0p+0f, 0x0p+0f, 0x0p+0f, 0x0p+0f,
    0x0p+0f, 0x0p+0f, 0x0p+0f, 0x0p+0f,
    0x0p+0f, 0x0p+0f, 0x0p+0f, 0x0p+0f,
    0x1.193a66p-8f, 0x1.9e9e02p-7f, 0x1.584f98p-6f, 0x1.e1502ap-6f,
    0x1.35284ap-5f, 0x1.79a898p-5f, 0x1.be28d2p-5f, 0x1.015494p-4f,
    0x1.2394b2p-4f, 0x1.45d4d2p-4f, 0x1.6814fcp-4f, 0x1.8a551ap-4f,
    0x1.ac953ap-4f, 0x1.ced56p-4f, 0x1.f1158p-4f, 0x1.09aadp-3f,
    0x1.1acae4p-3f, 0x1.2beaf4p-3f, 0x1.3d0b04p-3f, 0x1.4e2b1ap-3f,
    0x1.5f4b26p-3f, 0x1.706b38p-3f, 0x1.818b4ap-3f, 0x1.92ab5ap-3f,
    0x1.a3cb6ap-3f, 0x1.b4eb7ep-3f, 0x1.c60b9p-3f, 0x1.d72b9ep-3f,
    0x1.e84bb2p-3f, 0x1.f96bcp-3f, 0x1.0545eap-2f, 0x1.0dd5f2p-2f,
    0x1.1665fap-2f, 0x1.1ef604p-2f, 0x1.27860cp-2f, 0x1.301614p-2f,
    0x1.38a61cp-2f, 0x1.413626p-2f, 0x1.49c62ep-2f, 0x1.525638p-2f,
    0x1.5ae63ep-2f, 0x1.637648p-2f, 0x1.6c065p-2f, 0x1.74965ap-2f,
    0x1.7d266p-2f, 0x1.85b66ap-2f, 0x1.8e4672p-2f, 0x1.96d67cp-2f,
    0x1.9f6684p-2f, 0x1.a7f68cp-2f, 0x1.b08694p-2f, 0x1.b9169ep-2f,
    0x1.c1a6a6p-2f, 0x1.ca36bp-2f, 0x1.d2c6b6p-2f, 0x1.db56cp-2f,
    0x1.e3e6c8p-2f, 0x1.ec76d2p-2f, 0x1.f506d8p-2f, 0x1.fd96e2p-2f,
    0x1.031376p-1f, 0x1.075b7ap-1f, 0x1.0ba37ep-1f, 0x1.0feb82p-1f,
    0x1.143386p-1f, 0x1.187b8cp-1f, 0x1.1cc38ep-1f, 0x1.210b94p-1f,
    0x1.255398p-1f, 0x1.299b9cp-1f, 0x1.2de3ap-1f, 0x1.322ba4p-1f,
    0x1.3673aap-1f, 0x1.3abbaep-1f, 0x1.3f03b2p-1f, 0x1.434bb8p-1f,
    0x1.4793bap-1f, 0x1.4bdbbep-1f, 0x1.5023c2p-1f, 0x1.546bc8p-1f,
    0x1.58b3ccp-1f, 0x1.5cfbdp-1f, 0x1.6143d4p-1f, 0x1.658bd8p-1f,
    0x1.69d3dap-1f, 0x1.6e1bep-1f, 0x1.7263e4p-1f, 0x1.76abe8p-1f,
    0x1.7af3eep-1f, 0x1.7f3bf2p-1f, 0x1.8383f6p-1f, 0x1.87cbfcp-1f,
    0x1.8c14p-1f, 0x1.905c04p-1f, 0x1.94a406p-1f, 0x1.98ec0ap-1f,
    0x1.9d340ep-1f, 0x1.a17c14p-1f, 0x1.a5c418p-1f, 0x1.aa0c1cp-1f,
    0x1.ae5422p-1f, 0x1.b29c26p-1f, 0x1.b6e42cp-1f, 0x1.bb2c2cp-1f,
    0x1.bf7432p-1f, 0x1.c3bc36p-1f, 0x1.c8043ap-1f, 0x1.cc4c3ep-1f,
    0x1.d09444p-1f, 0x1.d4dc48p-1f, 0x1.d9244cp-1f, 0x1.dd6c52p-1f};

#if !defined(__clang__)
namespace detail {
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
static_assert(pitch_to_freq_table == detail::buildPitchTable());
#endif

// The table entry of a pitch, clamped to 0..127.
inline float freqOfPitch(int32_t pitch) { return pitch_to_freq_table[pitch < 0 ? 0 : pitch > 127 ? 127 : pitch]; }

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::converters::pitch_to_frequency

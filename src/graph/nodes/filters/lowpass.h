#pragma once
// Lowpass: a stereo trapezoidal state-variable lowpass with cutoff and resonance.
// Lowpass Poly: the same filter once per voice of an audio list, each voice with its
// own state, written to one of the node's own 16 buffers.
#include <cmath>
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/filters/filter_common.h"
#include "graph/signals/list.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::filters::lowpass {

inline constexpr size_t voice_count = ListBuffer::max_elements;

struct SvfCoefficients {
    float a1 = 0, a2 = 0, a3 = 0;
    float k = 0;  // the damping 1 / Q, which the band and high outputs need
};

// One channel's two integrator states.
struct SvfState {
    float ic1 = 0, ic2 = 0;
};

// The least resonance of the Lowpass: a Q below it counts as it.
inline constexpr double lowpass_least_resonance = 0.1;

// A non-finite cutoff reads as 1000 Hz, else it is kept within 5 Hz and 0.49 of the
// rate; a non-finite resonance reads as Q 0.707, and Q below `least_resonance` as
// that.
SvfCoefficients designCoefficients(float cutoff, float resonance, float sample_rate,
                                   double least_resonance = lowpass_least_resonance);

// designCoefficients for every frame of a block, into a1, a2 and a3: the same rule, with
// the tangents taken over the whole block by the vector math library (within 2 ulp of
// the per-frame rule). At most max_block_length frames. Audio thread.
void designCoefficientsBlock(const float* cutoff, const float* resonance, float sample_rate, float* a1, float* a2,
                             float* a3, uint64_t frames, double least_resonance = lowpass_least_resonance);

// The modulated filter's coefficients for every frame of a block, in single precision
// (its cutoff and rate are single): the cutoff held as designCoefficients holds it, then
// g = tan(pi x cutoff / rate) by the vector math library's single-precision tangent, and
// a1 = 1 / (1 + g (g + k)), a2 = g a1, a3 = g a2 with k = 1 / Q. At most max_block_length
// frames; the outputs may be the inputs. Audio thread.
void designCoefficientsBlockSingle(const float* cutoff, const float* resonance, float sample_rate, float* a1,
                                   float* a2, float* a3, uint64_t frames);

// The tangents of the lanes' arguments, in place, as the batch lanes take them: the vector
// math library's single-precision tangent, with its bits (on AVX2, arguments in the first
// octant, where every cutoff below a quarter of the rate lies, take a shorter path of the
// library's own steps). Audio thread.
void laneTangents(float* x, uint64_t count);

// One frame of the filter before any guard: the band and low outputs and the states
// that follow them.
struct SvfFrame {
    float band, low, ic1, ic2;
};
inline SvfFrame svfFrame(const SvfCoefficients& c, const SvfState& s, float x) {
    const float d = x - s.ic2;
    const float band = c.a1 * s.ic1 + c.a2 * d;
    const float low = s.ic2 + c.a2 * s.ic1 + c.a3 * d;
    return {band, low, 2.0f * band - s.ic1, 2.0f * low - s.ic2};
}

// One frame of one channel. A non-finite result clears the channel's states and
// gives 0, so a NaN or Inf cannot stay in the filter. Audio thread.
inline float svfStep(const SvfCoefficients& c, SvfState& s, float x) {
    const SvfFrame r = svfFrame(c, s, x);
    if (!std::isfinite(r.low) || !std::isfinite(r.ic1) || !std::isfinite(r.ic2)) {
        s = {};
        return 0.0f;
    }
    s.ic1 = r.ic1;
    s.ic2 = r.ic2;
    return r.low;
}

struct Data {
    ModParam cutoff = filter_common::cutoffParam();
    ModParam resonance = filter_common::resonanceParam();
    SvfState left, right;
};

struct VoiceState {
    SvfState left, right;
};

struct PolyData {
    ModParam cutoff = filter_common::cutoffParam();
    ModParam resonance = filter_common::resonanceParam();
    uint64_t voice_buffers[voice_count] = {};  // audio pool indices, owned from init to deinit
    VoiceState voices[voice_count] = {};
};

static_assert(sizeof(PolyData) <= node_arena_size);

struct Mono {
    static Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
    static void process(Node& node);  // audio thread
    static void processBatch(Node* const* nodes, uint16_t count);  // audio thread
};

struct Poly {
    struct Params {
        // The value of `param` for `voice` at `frame` when its modulation input is the
        // control list `list` (null: no cable). One element drives every voice; with
        // more, a voice beyond the last element keeps the set value, as does every voice
        // when the list is absent or empty. Audio thread.
        static float modulated(const ModParam& param, const pools::SignalDataPool& pool, const ListBuffer* list,
                               uint64_t voice, uint64_t frame);
    };

    // Takes 16 audio buffers from the pool; gives them all back when it fails.
    static Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
    static void process(Node& node);  // audio thread
    // Returns the voice buffers to the pool.
    static void deinit(Node& node);
    static Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);
};

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::filters::lowpass

#include "graph/nodes/filters/short_delay.h"

#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/filters/filter_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::filters::short_delay {

namespace {

// Stores what a frame keeps and moves to the next slot. A frame whose result is not
// finite clears the ring instead, so it cannot circulate for good.
inline void store(Ring& ring, float stored, bool finite) {
    if (!finite) {
        std::memset(ring.slots, 0, sizeof(ring.slots));
        stored = 0.0f;
    }
    const uint64_t w = ring.write_position;
    ring.slots[w] = stored;
    ring.write_position = w + 1 == ring.used_length ? 0 : w + 1;
}

// One channel for one frame with a delay of `delay` samples (already within the ring),
// stored in `ring` and in every ring of `followers` (rings that hold what `ring` holds).
template <Mode mode, typename... Followers>
inline float step(Ring& ring, uint64_t delay, float gain, float x, Followers&... followers) {
    const uint64_t length = ring.used_length;
    const uint64_t w = ring.write_position;
    // A delay of 0 reads the slot about to be written: the value written `length` frames ago.
    const uint64_t read = w >= delay ? w - delay : w + length - delay;
    float y, stored;
    if constexpr (mode == Mode::Comb) {
        y = x + gain * ring.slots[read];
        stored = y;
    } else {
        const float u = ring.slots[read];
        y = u - gain * x + gain * u;  // the ring holds the dry input only
        stored = x;
    }
    const bool finite = std::isfinite(y);
    store(ring, stored, finite);
    (store(followers, stored, finite), ...);
    return finite ? y : 0.0f;
}

// With `one_channel` (the input's channels and the two rings the same) the left channel
// alone is computed and written, and the right ring stores what the left one does.
template <Mode mode, bool one_channel>
void run(Data& data, const AudioBuffer& in, const AudioBuffer& out, uint64_t frames) {
    const float fs = sampleRate();
    // Both rings have the same length; the delay is limited to it less one.
    const float longest = float(data.left.used_length - 1);
    double gain_s = data.smoothed_amount;
    double delay_s = data.smoothed_delay_ms;
    for (uint64_t f = 0; f < frames; ++f) {
        const float g = effect_common::paramAt(data.amount, f);
        const float d = effect_common::paramAt(data.delay_ms, f);
        gain_s = 0.01 * g + 0.99 * gain_s;
        delay_s = 0.001 * d + 0.999 * delay_s;
        const float samples = 0.001f * float(delay_s) * fs;
        const uint64_t delay = samples < longest ? uint64_t(samples) : uint64_t(longest);
        const float gain = float(gain_s);
        if constexpr (one_channel) {
            out.left[f] = step<mode>(data.left, delay, gain, in.left[f], data.right);
        } else {
            out.left[f] = step<mode>(data.left, delay, gain, in.left[f]);
            out.right[f] = step<mode>(data.right, delay, gain, in.right[f]);
        }
    }
    data.smoothed_amount = gain_s;
    data.smoothed_delay_ms = delay_s;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type,
                  std::span<const ParamDef> params, const Data& initial) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, filter_common::stereo_ports, params); !built) {
        return std::unexpected(built.error());
    }
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    **data = initial;
    bindModInput((*data)->delay_ms, input_delay_mod);
    bindModInput((*data)->amount, input_amount_mod);
    node.state = *data;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

void process(Node& node, Mode mode) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    filter_common::refreshParams(node, data.delay_ms, data.amount);
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const bool one =
        effect_common::markOneChannelKept(pool, out_index, SignalDataPool::isOneChannel(in), data.rings_same);
    const AudioBuffer out = pool.audio(out_index);
    if (mode == Mode::Comb) {
        one ? run<Mode::Comb, true>(data, in, out, frames) : run<Mode::Comb, false>(data, in, out, frames);
    } else {
        one ? run<Mode::Allpass, true>(data, in, out, frames) : run<Mode::Allpass, false>(data, in, out, frames);
    }
}

}  // namespace graph::nodes::filters::short_delay

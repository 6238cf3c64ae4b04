#pragma once
// Modulatable parameters kept inside a node's state. Only `value` is saved, merged and
// randomised; a cable on the parameter's modulation input moves the value the node
// uses without changing the set value. Evaluated on the audio thread.
//
// The GUI writes `value` while the audio thread reads it, and reads `modulated`,
// `display` and `effective_value` while the audio thread writes them: those accesses
// are relaxed atomics (loadRelaxed / storeRelaxed), the value loaded once per block
// where a block form exists.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "graph/core/block_math.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/core/shared_field.h"

namespace graph {

// The modulation check every parameter form makes once per block: the parameter is
// modulated while its modulation input exists and has a cable. Returns the result.
template <typename P>
bool checkModulation(P& param, const Node& node) {
    // The GUI's set-up binds the port again while blocks run (bindModInput).
    const uint8_t port = loadRelaxed(param.mod_port);
    const bool connected = loadRelaxed(param.has_mod_port) && port < node.inputs.size() &&
                           node.inputs[port].connection_count > 0;
    // Stored only on a change, so a parameter left alone leaves its node's state clean
    // in the cache from block to block.
    const uint8_t modulated = connected ? 1 : 0;
    if (param.modulated != modulated) storeRelaxed(param.modulated, modulated);
    if (connected) {
        param.pool = node.pool;
        param.mod_buffer = node.inputs[port].buffer_index;
    }
    return connected;
}

struct ModParam {
    pools::SignalDataPool* pool = nullptr;  // while modulated
    uint64_t mod_buffer = 0;                // while modulated
    float value = 0;
    float min = 0, max = 1, default_value = 0, skew = 1;
    float display = std::numeric_limits<float>::quiet_NaN();  // effective value at frame 0 while modulated
    uint8_t wrap = 0;
    uint8_t mod_port = 0;
    uint8_t has_mod_port = 0;
    uint8_t modulated = 0;

    static constexpr ModParam make(float value, float min, float max, float skew = 1) {
        ModParam p;
        p.value = value;
        p.min = min;
        p.max = max;
        p.default_value = value;
        p.skew = skew;
        return p;
    }

    // Once per block, at the start of the node's process.
    void check(const Node& node) {
        if (!checkModulation(*this, node) && !std::isnan(display))
            storeRelaxed(display, std::numeric_limits<float>::quiet_NaN());
    }

    // The control buffer moving the parameter (valid while modulated).
    const float* modulation() const { return pool->control(mod_buffer); }

    // The set value, as the GUI last wrote it. Audio thread: once per block where it can.
    float setValue() const { return loadRelaxed(value); }

    // The set value as a 0..1 knob position before the curve is undone; 0 for an empty
    // range. Clamped, so a stored value outside the range cannot make a NaN (nor can a
    // NaN value: it sits at the bottom).
    float position() const { return positionOf(setValue()); }
    float positionOf(float v) const {
        const float range = max - min;
        const float n = range != 0 ? (v - min) / range : 0.0f;
        return n == n ? std::clamp(n, 0.0f, 1.0f) : 0.0f;
    }

    // The effective value for control sample `c`: always finite (with a finite range).
    // A NaN modulation reads as no modulation; an infinite one reaches either end.
    float effective(float c) const { return effectiveAt(position(), c); }
    // effective(c) for a position `n` already worked out for the block.
    float effectiveAt(float n, float c) const {
        if (c != c) c = 0.0f;
        const float range = max - min;
        float e;
        if (skew == 1.0f) {
            e = std::clamp(n + c, 0.0f, 1.0f);
        } else {
            e = std::pow(std::clamp(std::pow(n, 1.0f / skew) + c, 0.0f, 1.0f), skew);
        }
        return min + range * e;
    }

    // Effective value at `frame` (per-frame readers store frame 0 as display).
    float at(uint64_t frame) const { return modulated ? effective(modulation()[frame]) : setValue(); }

    // effective(control[f]) for the frames [0, frames), into `out`: the set value's
    // position and its power 1/skew are worked out once for the block, and the frames'
    // powers over the whole array by the vector math library (within 2 ulp of the
    // per-frame rule; bit for bit when skew is 1). At most max_block_length frames; `out`
    // may be `control`. Audio thread.
    void effectiveBlock(const float* control, float* out, uint64_t frames) const;
    // at(f) for the frames [0, frames), as effectiveBlock computes it. Audio thread.
    void values(float* out, uint64_t frames) const;
    // effectiveBlock's value for one control sample: the bits that frame of a block gets.
    float blockValue(float c) const {
        float out;
        effectiveBlock(&c, &out, 1);
        return out;
    }
    // t[i] = t[i]^skew for t in [0, 1], as effectiveBlock raises each frame: a whole power
    // of 2 to 4 (the skews knobs use) is the product worked out in double, exact before
    // its rounding to single precision; any other comes from the vector math library.
    // Either is within 1 ulp of std::pow. Audio thread.
    static void raiseBlock(float* t, float skew, uint64_t count);

    // dst[f] = level * src[f] for the frames [first, end): the set value when `control` is
    // null, otherwise effective(control[f]). The same bits as the per-frame form.
    void applyLevel(const float* control, const float* src, float* dst, uint64_t first, uint64_t end) const {
        if (first >= end) return;
        const float v = setValue();
        if (!control) {
            block_math::scale(src + first, dst + first, v, end - first);
        } else if (skew == 1.0f) {
            block_math::scaleByOffsetLevel(src + first, control + first, dst + first, positionOf(v), min, max - min,
                                           end - first);
        } else {
            const float n = positionOf(v);
            for (uint64_t f = first; f < end; ++f) dst[f] = effectiveAt(n, control[f]) * src[f];
        }
    }
    // Effective value for the block, read at frame 0; sets the display.
    float block() {
        if (!modulated) return setValue();
        const float e = effective(modulation()[0]);
        storeRelaxed(display, e);
        return e;
    }
};

struct ModIntParam {
    pools::SignalDataPool* pool = nullptr;
    uint64_t mod_buffer = 0;
    int32_t value = 0;
    int32_t min = 0, max = 1, default_value = 0;
    float skew = 1;
    float display = std::numeric_limits<float>::quiet_NaN();
    uint8_t wrap = 0;
    uint8_t mod_port = 0;
    uint8_t has_mod_port = 0;
    uint8_t modulated = 0;

    static constexpr ModIntParam make(int32_t value, int32_t min, int32_t max, bool wrap = false) {
        ModIntParam p;
        p.value = value;
        p.min = min;
        p.max = max;
        p.default_value = value;
        p.wrap = wrap;
        return p;
    }

    void check(const Node& node) {
        if (!checkModulation(*this, node)) storeRelaxed(display, std::numeric_limits<float>::quiet_NaN());
    }

    // Effective value, once per block.
    int32_t block() {
        const int32_t set = loadRelaxed(value);
        if (!modulated) return set;
        int64_t v = int64_t(set) + pool->integer(mod_buffer)[0];
        if (wrap) {
            const int64_t span = int64_t(max) - min + 1;
            if (span > 0) {
                int64_t r = (v - min) % span;
                if (r < 0) r += span;
                v = min + r;
            }
        } else {
            v = std::clamp<int64_t>(v, min, max);
        }
        storeRelaxed(display, float(v));
        return int32_t(v);
    }
};

struct ModToggle {
    pools::SignalDataPool* pool = nullptr;
    uint64_t mod_buffer = 0;
    float unused_one = 1.0f;
    float unused_nan = std::numeric_limits<float>::quiet_NaN();
    uint8_t value = 0;
    uint8_t default_value = 0;
    uint8_t unused_flag = 1;
    uint8_t mod_port = 0;
    uint8_t has_mod_port = 0;
    uint8_t effective_value = 0;  // the gate's frame-0 byte while modulated
    uint8_t modulated = 0;

    static constexpr ModToggle make(bool on) {
        ModToggle t;
        t.value = on;
        t.default_value = on;
        return t;
    }

    void check(const Node& node) {
        if (checkModulation(*this, node)) storeRelaxed(effective_value, uint8_t(pool->gate(mod_buffer)[0]));
    }

    bool at(uint64_t frame) const { return modulated ? (pool->gate(mod_buffer)[frame] & 1) : (loadRelaxed(value) & 1); }
    bool block() const { return at(0); }
};

// Binds a parameter to the modulation input appended at `input_index` (also from the
// GUI's set-up of a running node, hence the relaxed stores).
template <typename P>
void bindModInput(P& param, size_t input_index) {
    storeRelaxed(param.mod_port, uint8_t(input_index));
    storeRelaxed(param.has_mod_port, uint8_t(1));
}

}  // namespace graph

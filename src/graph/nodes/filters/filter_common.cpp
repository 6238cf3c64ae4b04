#include "graph/nodes/filters/filter_common.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "graph/core/block_math.h"
#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"

namespace graph::nodes::filters::filter_common {

namespace {

// One channel of a block whose coefficients change at every frame: run in the
// state-variable form, with the direct-form history kept alongside so either form can
// take over. Audio thread.
struct FramedChannel {
    BiquadHistory history;
    SvfSectionState svf;
    bool svf_current = false;  // svf goes on from the history

    FramedChannel(const BiquadHistory& h, const SvfSectionState& s, bool current)
        : history(h), svf(s), svf_current(current) {}

    // `previous`: the coefficients of the frame before; `section` the form of `c`.
    float step(const BiquadCoefficients& previous, const BiquadCoefficients& c, const SvfSection& section, float x) {
        if (!section.usable) {
            svf_current = false;
            return effect_common::biquadStepGuarded(c, history, x);
        }
        if (!svf_current) {
            svf = svfStateFromHistory(svfSectionOf(previous), previous, history);
            svf_current = true;
        }
        const SvfSectionFrame r = svfSectionFrame(section, svf, x);
        if (!std::isfinite(r.y) || !std::isfinite(r.next.band) || !std::isfinite(r.next.low)) {
            svf = {};
            history = {};
            return 0.0f;
        }
        svf = r.next;
        history = {.x1 = x, .x2 = history.x1, .y1 = r.y, .y2 = history.y1};
        return r.y;
    }
};

// Solves [[a, b], [c, d]] (u, v) = (e, f); false when the matrix is close to singular.
bool solve2(double a, double b, double c, double d, double e, double f, double& u, double& v) {
    const double det = a * d - b * c;
    const double scale = std::abs(a * d) + std::abs(b * c);
    if (!(scale > 0.0) || !(std::abs(det) > 1e-9 * scale)) return false;
    u = (e * d - b * f) / det;
    v = (a * f - e * c) / det;
    return std::isfinite(u) && std::isfinite(v);
}

}  // namespace

SvfSection svfSection(double g, double k, float m0, float m1, float m2) {
    // The trapezoidal rule on band' = w (x - k band - low), low' = w band, with g = w T / 2.
    const double e = 1.0 / (1.0 + g * (g + k));
    // A low weight that is only the rounding of a zero (a section made from a biquad)
    // counts as none.
    if (std::abs(m2) <= 1e-6f * std::max({1.0f, std::abs(m0), std::abs(m1)})) m2 = 0.0f;
    // The input's weight and the low state's divisor (see the header).
    const double input_gain = std::max({double(std::abs(m1)), double(std::abs(m2)), 1e-30});
    const double low_scale = m2 == 0.0f ? std::max(k, 1.0) : 1.0;
    SvfSection s{.bb = float((1.0 - g * k - g * g) * e),
                 .lb = float(2.0 * g * e * low_scale),
                 .bl = float(2.0 * g * e / low_scale),
                 .ll = float((1.0 + g * k - g * g) * e),
                 .bs = float(g * e * input_gain),
                 .ls = float(g * g * e * input_gain / low_scale),
                 .m0 = m0,
                 .m1 = float(m1 / input_gain),
                 .m2 = float(m2 * low_scale / input_gain),
                 .usable = true};
    s.usable = std::isfinite(s.bb) && std::isfinite(s.lb) && std::isfinite(s.bl) && std::isfinite(s.ll) &&
               std::isfinite(s.bs) && std::isfinite(s.ls) && std::isfinite(s.m0) && std::isfinite(s.m1) &&
               std::isfinite(s.m2);
    return s;
}

SvfSection svfSectionOf(const BiquadCoefficients& c) {
    // The biquad's denominator over D = 1 + g k + g^2 gives g and k back, its numerator
    // c0, c1 and c2; then low = 1 / den, band = s / den and x - k band - low = s^2 / den.
    const double a1 = c.a1, a2 = c.a2;
    const double p = 1.0 + a1 + a2;  // 4 g^2 / D
    const double q = 1.0 - a1 + a2;  // 4 / D
    const double r = 1.0 - a2;       // 2 k g / D
    if (!(p > 0.0 && q > 0.0 && r > 0.0)) return {};
    const double g = std::sqrt(p / q);
    const double d = 4.0 / q;
    const double k = r * d / (2.0 * g);
    const double c2 = d * (double(c.b0) - c.b1 + c.b2) / 4.0;
    const double c1 = d * (double(c.b0) - c.b2) / (2.0 * g);
    const double c0 = d * (double(c.b0) + c.b1 + c.b2) / (4.0 * g * g);
    return svfSection(g, k, float(c2), float(c1 - c2 * k), float(c0 - c2));
}

SvfSectionState svfStateFromHistory(const SvfSection& s, const BiquadCoefficients& c, const BiquadHistory& h) {
    if (!s.usable) return {};
    // The direct form's free response is carried by its transposed-form states: with no
    // further input the next output is z1 and the one after it z2 - a1 z1. The section's
    // are m . u and m . F u, u its state after a silent frame and F its update.
    const double z1 = double(c.b1) * h.x1 + double(c.b2) * h.x2 - double(c.a1) * h.y1 - double(c.a2) * h.y2;
    const double z2 = double(c.b2) * h.x1 - double(c.a2) * h.y1;
    const double mb = s.m1, ml = s.m2;
    const double fb = mb * s.bb + ml * s.bl;   // m . F, band part
    const double fl = -mb * s.lb + ml * s.ll;  // m . F, low part
    double ub = 0, ul = 0;
    if (!solve2(mb, ml, fb, fl, z1, z2 - double(c.a1) * z1, ub, ul)) return {};
    // u = F v + (bs, ls) x1, for the state v before the silent frame.
    const double rb = ub - double(s.bs) * h.x1, rl = ul - double(s.ls) * h.x1;
    double vb = rb, vl = rl;
    if (!solve2(s.bb, -double(s.lb), s.bl, s.ll, rb, rl, vb, vl)) {
        vb = rb;
        vl = rl;
    }
    return {float(vb), float(vl), h.x1};
}

void refreshParams(const Node& node, ModParam& first, ModParam& second) {
    first.check(node);
    second.check(node);
    if (first.modulated) storeRelaxed(first.display, first.at(0));
    if (second.modulated) storeRelaxed(second.display, second.at(0));
}

bool processBiquadNode(Node& node, const BiquadState& state, BiquadDesign design) {
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    refreshParams(node, state.first, state.second);

    const uint64_t out_index = node.outputs[output_out].buffer_index;
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return false;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const float fs = sampleRate();
    // Both channels would compute the same samples: one is computed, the other history follows.
    const bool one = pool.markOneChannel(
        out_index, SignalDataPool::isOneChannel(in) && block_math::sameBits(state.left, state.right));
    const AudioBuffer out = pool.audio(out_index);

    if (!state.first.modulated && !state.second.modulated) {
        const BiquadCoefficients c = design(loadRelaxed(state.first.value), loadRelaxed(state.second.value), fs);
        state.coefficients = c;
        effect_common::runBiquad(c, state.left, in.left, out.left, frames);
        if (one) {
            state.right = state.left;
        } else {
            effect_common::runBiquad(c, state.right, in.right, out.right, frames);
        }
        state.framed.current = 0;
        return true;
    }
    // The parameters of the whole block first, each by the block rule.
    const uint64_t n = std::min(frames, max_block_length);
    float first[max_block_length], second[max_block_length];
    state.first.values(first, n);
    state.second.values(second, n);
    const bool current = state.framed.current != 0;
    FramedChannel left(state.left, state.framed.left, current), right(state.right, state.framed.right, current);
    BiquadCoefficients c = state.coefficients;  // those the history was made with
    for (uint64_t f = 0; f < n; ++f) {
        const BiquadCoefficients next = design(first[f], second[f], fs);
        const SvfSection section = svfSectionOf(next);
        out.left[f] = left.step(c, next, section, in.left[f]);
        if (!one) out.right[f] = right.step(c, next, section, in.right[f]);
        c = next;
    }
    state.coefficients = c;
    state.left = left.history;
    state.right = one ? left.history : right.history;
    state.framed.left = left.svf;
    state.framed.right = one ? left.svf : right.svf;
    state.framed.current = left.svf_current && (one || right.svf_current) ? 1 : 0;
    return true;
}

ExactCoefficients cookbookExact(SectionShape shape, double freq, double q, double sample_rate) {
    const double highest = double(max_cutoff_ratio) * sample_rate;
    const double f = freq >= 1.0 ? (freq <= highest ? freq : highest) : 1.0;  // NaN too
    const double w0 = 2.0 * std::numbers::pi * f / sample_rate;
    const double cos_w0 = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double a1 = -2.0 * cos_w0 / a0;
    const double a2 = (1.0 - alpha) / a0;
    double b0 = 0, b1 = 0, b2 = 0;
    switch (shape) {
        case SectionShape::Lowpass:
            b0 = (1.0 - cos_w0) / (2.0 * a0);
            b1 = (1.0 - cos_w0) / a0;
            b2 = b0;
            break;
        case SectionShape::Highpass:
            b0 = (1.0 + cos_w0) / (2.0 * a0);
            b1 = -(1.0 + cos_w0) / a0;
            b2 = b0;
            break;
        case SectionShape::Bandpass:  // unity gain at the centre
            b0 = alpha / a0;
            b1 = 0;
            b2 = -alpha / a0;
            break;
        case SectionShape::Allpass:
            b0 = a2;
            b1 = a1;
            b2 = 1;
            break;
    }
    return {.a1 = a1, .a2 = a2, .b0 = b0, .b1 = b1, .b2 = b2};
}

BiquadCoefficients cookbookSection(SectionShape shape, double freq, double q, double sample_rate) {
    const ExactCoefficients c = cookbookExact(shape, freq, q, sample_rate);
    return {.a1 = float(c.a1), .a2 = float(c.a2), .b0 = float(c.b0), .b1 = float(c.b1), .b2 = float(c.b2)};
}

}  // namespace graph::nodes::filters::filter_common

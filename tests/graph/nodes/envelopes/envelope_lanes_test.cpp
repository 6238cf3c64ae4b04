// The envelopes side by side in lanes: every type's batch against its frame rule written
// out in double precision, and against each node processed alone (bit for bit).
#include "graph/nodes/envelopes/envelope_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "graph/nodes/envelopes/ad.h"
#include "graph/nodes/envelopes/ad2.h"
#include "graph/nodes/envelopes/adsr.h"
#include "graph/nodes/envelopes/adsr2.h"
#include "graph/nodes/envelopes/ar.h"
#include "graph/nodes/envelopes/vca_adsr.h"
#include "graph/nodes/envelopes/vca_adsr_poly.h"
#include "graph/registry/node_tables.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::envelopes {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

constexpr double rate = 44100.0;

// Negative input gives 0, and so does NaN, because the comparison with 0 fails for it.
double clamp01(double x) { return x > 0 ? std::min(x, 1.0) : 0.0; }
// The exponent is 3^-c: at p = 0.5, c = 1 gives 0.5^(1/3) = 0.794 and c = -1 gives 0.5^3 = 0.125.
// Curves within 0.01 of zero are taken as a straight line.
double shape(double p, double c) { return std::abs(c) < 0.01 ? clamp01(p) : std::pow(clamp01(p), std::pow(3.0, -c)); }
// A stage of zero length counts as complete, which also avoids the division by zero. The result
// can pass 1, so callers clamp it or compare it with 1.
double fraction(double t, double duration) { return duration > 0 ? t / duration : 1.0; }
// Weight of the stage's curve against the level the stage began at. With a blend of 0.05 s (2205
// frames), frame 441 gives 0.2; a blend of 0 gives 1 at once, so there is no glide.
double glide(double t, double blend) { return blend > 0 ? std::min(t / blend, 1.0) : 1.0; }

// The frame rules as the node types' descriptions give them, in double precision, with
// the stage time as the frames counted times the period. `frame(gate)` takes the gate
// level (-1: no gate input) and returns the frame's level.
enum Stage { idle = 0, attack = 1, decay = 2, sustain = 3, release = 4, hold = 5 };

// State shared by the frame rules. `level` is the last frame's result and `start` the level a
// stage glides from. `frames` is raised before it is read, so the first frame of a newly begun
// stage has t = 1 / rate, not 0.
struct Reference {
    double level = 0, start = 0;
    int stage = idle;
    uint64_t frames = 0;
    bool was_high = false;

    // Members own their reference through a pointer to this base, so deleting it needs a virtual
    // destructor.
    virtual ~Reference() = default;
    virtual double frame(int gate) = 0;
    // Takes `start` from the level of the frame before and leaves `level` alone, so a caller can
    // copy it before or after this call.
    void begin(int next) {
        start = level;
        stage = next;
        frames = 0;
    }
};

// ADSR, ADSR 2 and VCA ADSR.
struct CurvedAdsrReference : Reference {
    // Picks how the gate drives the stages. The timing and level arithmetic after the gate
    // handling is common to all three rules.
    enum Rule { level_rule, adsr2_rule, vca_rule } rule = level_rule;
    double a = 0, d = 0, s = 0, r = 0, ca = 0, cd = 0, cr = 0, blend = 0, velocity = 1;
    bool trigger = false;
    // `release_start` is the level the release falls from. `scale` multiplies the attack, decay
    // and sustain targets but not the release, whose starting level already contains it.
    double release_start = 0, scale = 1;

    // Works in a fixed order: gate changes, frame count, end of stage, level. A gate change
    // therefore takes effect in the same frame, and a stage's end is judged with the new frame
    // already counted.
    double frame(int gate) override {
        const bool high = gate > 0;
        if (rule == vca_rule) {
            // A rise restarts the attack from any stage and takes over the velocity. Without a
            // gate cable (-1) `high` is false, so this rule sees a low gate.
            if (high && !was_high) {
                scale = velocity;
                begin(attack);
            } else if (!high && was_high && !trigger && (stage == attack || stage == decay || stage == sustain)) {
                // Reached in gate mode only. In trigger mode a falling gate changes nothing, and
                // the decay's end leads to the release.
                release_start = level;
                begin(release);
            }
            was_high = high;
        } else if (gate >= 0) {
            // Outside trigger mode this rule follows the gate's level, not its edges: a high gate
            // during release or idle starts the attack, and a low gate in any other stage starts
            // the release. A gate of -1 skips the whole block.
            const bool resting = stage == idle || stage == release;
            if (rule == adsr2_rule && trigger) {
                if (high && !was_high) {
                    begin(attack);
                    // Velocity belongs to the VCA rule, so here every attack runs at full scale.
                    scale = 1;
                }
            } else if (high && resting) {
                begin(attack);
                scale = 1;
            } else if (!high && !resting) {
                release_start = level;
                begin(release);
            }
            was_high = high;
        }
        ++frames;
        double t = double(frames) / rate;
        const double duration = stage == attack ? a : stage == decay ? d : r;
        // `level` still holds the previous frame here, so the next stage glides from there. An
        // attack of 88.3 frames ends at its frame 89. That frame already belongs to the decay with
        // t = 0: with a blend it repeats the previous level, and without one it is exactly
        // `scale`.
        if ((stage == attack || stage == decay || stage == release) && t >= duration) {
            start = level;
            if (stage == attack) {
                stage = decay;
            } else if (stage == decay) {
                // In trigger mode the sustain is skipped, and the release falls from the level the
                // decay had reached.
                stage = trigger ? release : sustain;
                if (trigger) release_start = level;
            } else {
                // Idle still glides. With a release of 0.01 s and a blend of 0.05 s the weight
                // reaches only 0.2, so about 80 % of the level is left when the release ends, and
                // idle brings it down to 0.
                stage = idle;
            }
            frames = 0;
            t = 0;
        }
        double target = 0;
        if (stage == attack) target = scale * shape(fraction(t, a), ca);
        // Falls from 1 at the start of the stage to s at its end: s = 0.3 at the middle of a
        // straight decay gives 0.65.
        if (stage == decay) target = scale * ((s - 1) * shape(fraction(t, d), cd) + 1);
        if (stage == sustain) target = s * scale;
        if (stage == release) target = release_start * (1 - shape(fraction(t, r), cr));
        level = start + (target - start) * glide(t, blend);
        return level;
    }
};

// AD 2 and AR.
struct TwoStageReference : Reference {
    // `ar` selects the AR rule with its release and hold; otherwise this is AD 2, which goes from
    // attack straight to decay.
    bool ar = false, trigger = false;
    // `f` and `cf` are the time and curve of the falling stage: the decay for AD 2, the release
    // for AR.
    double a = 0, f = 0, ca = 0, cf = 0;
    double fall_start = 1;

    // Gate changes come first, as in the curved ADSR rule, but each stage then returns its own
    // level.
    double frame(int gate) override {
        const bool high = gate > 0;
        if (gate >= 0) {
            if (ar && !trigger) {
                const bool resting = stage == idle || stage == release;
                // `resting` was taken before this line can change the stage, and the two
                // conditions need opposite gates, so one frame never starts both stages.
                if (high && resting) begin(attack);
                if (!high && !resting) {
                    fall_start = level;
                    begin(release);
                }
            } else if (high && !was_high) {
                // AD 2 in either mode and AR in trigger mode come here: a rise restarts the attack
                // from any stage, gliding from the current level and not from 0.
                begin(attack);
            } else if (!ar && !high && !trigger && was_high && stage == attack) {
                // In gate mode AD 2 cuts the attack short when the gate falls, and the decay
                // scales from the level reached so far. A gate falling during the decay has no
                // effect.
                fall_start = level;
                begin(decay);
            }
            was_high = high;
        }
        ++frames;
        const double t = double(frames) / rate;
        const int fall = ar ? release : decay;
        if (stage == idle) return level = 0;
        if (stage == attack) {
            // The frame on which the attack ends repeats the previous level, since begin() copies
            // it to `start`. A straight 4410-frame attack from 0 thus gives 4409/4410 twice, and a
            // fall that follows scales from that value, not from 1.
            if (t >= a) {
                const int next = !ar || trigger ? fall : hold;
                if (next == fall) fall_start = level;
                begin(next);
                return level = start;
            }
            // The glide lasts a fixed 50 ms whatever the attack time. An attack of 20 ms from 0
            // ends at weight 0.4, so its level is near 0.4 when the next stage takes over; this is
            // why the fall needs `fall_start`.
            return level = start + glide(t, 0.05) * (shape(fraction(t, a), ca) - start);
        }
        if (stage == hold) return level = 1;
        // The end of the fall goes to 0 at once, even when a fall shorter than the glide still had
        // some level left.
        if (t >= f) {
            stage = idle;
            frames = 0;
            return level = 0;
        }
        return level = start + glide(t, 0.05) * (fall_start * (1 - shape(fraction(t, f), cf)) - start);
    }
};

// Straight ramps with no glide and no carried level: a rise in any stage starts again from 0. The
// ramps depend only on `frames`, so `level` is not updated.
struct AdReference : Reference {
    double a = 0, d = 0;
    double frame(int gate) override {
        if (gate > 0 && !was_high) {
            stage = attack;
            frames = 0;
        }
        was_high = gate > 0;
        ++frames;
        const double t = double(frames) / rate;
        if (stage == attack) {
            // The frame that completes the attack gives exactly 1, and the decay counts from the
            // next frame.
            if (fraction(t, a) >= 1) {
                stage = decay;
                frames = 0;
                return 1;
            }
            return fraction(t, a);
        }
        if (stage == decay) {
            if (fraction(t, d) >= 1) {
                stage = idle;
                return 0;
            }
            return 1 - fraction(t, d);
        }
        return 0;
    }
};

// One voice, driven by the gate's level. Unlike the rules above, it computes the level first and
// tests for the stage's end afterwards, so the last frame of a stage gives that stage's end level.
struct PolyVoiceReference : Reference {
    double a = 0, d = 0, s = 0, r = 0;
    double attack_start = 0, release_start = 0;
    double frame(int gate) override {
        const bool high = gate > 0;
        if (high && (stage == idle || stage == release)) {
            stage = attack;
            frames = 0;
            // The new attack climbs in a straight line from the current level: starting at 0.4, it
            // is at 0.7 halfway.
            attack_start = level;
        } else if (!high && stage != idle && stage != release) {
            stage = release;
            frames = 0;
            release_start = level;
        }
        ++frames;
        const double t = double(frames) / rate;
        if (stage == attack) {
            level = attack_start + std::min(fraction(t, a), 1.0) * (1 - attack_start);
            if (t >= a) {
                stage = decay;
                frames = 0;
            }
        } else if (stage == decay) {
            level = 1 + (s - 1) * std::min(fraction(t, d), 1.0);
            if (t >= d) {
                stage = sustain;
                frames = 0;
                // Sets s itself, because 1 + (s - 1) can differ from s by rounding.
                level = s;
            }
        } else if (stage == sustain) {
            level = s;
        } else if (stage == release) {
            level = (1 - std::min(fraction(t, r), 1.0)) * release_start;
            if (t >= r) {
                stage = idle;
                level = 0;
                frames = 0;
            }
        } else {
            level = 0;
        }
        return level;
    }
};

// Gates of runs of random length: a few frames (shorter than any attack), hundreds,
// thousands.
std::vector<uint8_t> gatePattern(std::mt19937& rng, uint64_t frames) {
    std::vector<uint8_t> gate(frames);
    bool high = rng() % 2 == 0;
    for (uint64_t f = 0; f < frames;) {
        const uint32_t kind = rng() % 3;
        // The three kinds give 1 to 30, 100 to 3099 and 5000 to 19999 frames. The last run is cut
        // where the pattern ends.
        const uint64_t run = kind == 0 ? 1 + rng() % 30 : kind == 1 ? 100 + rng() % 3000 : 5000 + rng() % 15000;
        for (uint64_t k = 0; k < run && f < frames; ++k) gate[f++] = high;
        high = !high;
    }
    return gate;
}

// Takes one draw from `rng`. An initializer_list has no operator[], hence the step through
// begin().
float pick(std::mt19937& rng, std::initializer_list<float> values) { return values.begin()[rng() % values.size()]; }
// A time off the frame grid, so that no stage ends within rounding of a frame's time.
float time(std::mt19937& rng, float low, float high) {
    // The added 1.37e-6 s is about 0.06 of a frame: 0.01 s, exactly 441 frames, becomes 441.06, so
    // float and double both end the stage on frame 442.
    return low + (high - low) * float(rng() % 10000) / 10000.0f + 1.37e-6f;
}

// One envelope node of a batch, its gate pattern and its reference.
struct Member {
    // A `gate_src` of 0 means no gate cable, and the loops below test it as a flag.
    uint16_t id = 0, gate_src = 0;
    std::vector<uint8_t> gate;
    std::unique_ptr<Reference> reference;
};

// Sets up node `id` of `type` from `rng` and gives its reference. Each harness gets the
// same settings from the same seed.
using Configure = std::function<std::unique_ptr<Reference>(AudioNodeHarness&, uint16_t id, std::mt19937& rng)>;

// The reference reads its settings back from the node's float fields, so both sides start from the
// same rounded values. Its rule, curves and trigger flag keep their defaults: level-driven gate,
// straight stages, a sustain.
std::unique_ptr<Reference> configureAdsr(AudioNodeHarness& h, uint16_t id, std::mt19937& rng) {
    auto& d = h.node(id).data<adsr::Data>();
    auto ref = std::make_unique<CurvedAdsrReference>();
    d.attack_time.value = time(rng, 0.002f, 0.06f);
    d.decay_time.value = time(rng, 0.01f, 0.3f);
    d.sustain_level.value = pick(rng, {0.001f, 0.3f, 0.8f, 1.0f});
    d.release_time.value = time(rng, 0.01f, 0.3f);
    d.interpolation_time = pick(rng, {0.0f, 0.005f, 0.05f});
    ref->a = d.attack_time.value, ref->d = d.decay_time.value, ref->s = d.sustain_level.value;
    ref->r = d.release_time.value, ref->blend = d.interpolation_time;
    return ref;
}

// Shared by ADSR 2 and VCA ADSR, whose records have the same field names. The order of the draws
// fixes the settings a seed gives, and also the gate pattern drawn after them.
template <typename Data>
void curvedSettings(Data& d, CurvedAdsrReference& ref, std::mt19937& rng) {
    d.attack_time.value = time(rng, 0.002f, 0.06f);
    d.decay_time.value = time(rng, 0.01f, 0.3f);
    d.sustain_level.value = pick(rng, {0.001f, 0.3f, 0.8f, 1.0f});
    d.release_time.value = time(rng, 0.01f, 0.3f);
    // 0.005 lies inside the band that shape() treats as straight, while 0.4 and the whole numbers
    // take the power curve.
    d.attack_curve.value = pick(rng, {0.0f, 1.0f, -1.0f, 0.4f, 0.005f});
    d.decay_curve.value = pick(rng, {0.0f, 1.0f, -0.7f});
    d.release_curve.value = pick(rng, {0.0f, -1.0f, 0.5f});
    d.interpolation_time = pick(rng, {0.0f, 0.005f, 0.02f, 0.05f});
    d.trigger_mode = rng() % 3 == 0 ? trigger_mode::trig : trigger_mode::gate;
    ref.a = d.attack_time.value, ref.d = d.decay_time.value, ref.s = d.sustain_level.value;
    ref.r = d.release_time.value, ref.ca = d.attack_curve.value, ref.cd = d.decay_curve.value;
    ref.cr = d.release_curve.value, ref.blend = d.interpolation_time;
    ref.trigger = d.trigger_mode == trigger_mode::trig;
}

std::unique_ptr<Reference> configureAdsr2(AudioNodeHarness& h, uint16_t id, std::mt19937& rng) {
    auto ref = std::make_unique<CurvedAdsrReference>();
    ref->rule = CurvedAdsrReference::adsr2_rule;
    curvedSettings(h.node(id).data<adsr2::Data>(), *ref, rng);
    return ref;
}

std::unique_ptr<Reference> configureVcaAdsr(AudioNodeHarness& h, uint16_t id, std::mt19937& rng) {
    auto ref = std::make_unique<CurvedAdsrReference>();
    ref->rule = CurvedAdsrReference::vca_rule;
    // It does not reach the reference's level: idle aims at 0, and the first rise replaces it
    // before an attack uses it.
    ref->scale = -1;  // the velocity before the first gate rise
    curvedSettings(h.node(id).data<vca_adsr::Data>(), *ref, rng);
    const float vel = pick(rng, {0.3f, 1.0f, 100.0f});
    // Velocities above 1 are on the 0 to 127 scale, so 100 becomes 0.787, while 1.0 stays at full
    // level.
    ref->velocity = vel > 1 ? vel / 127.0 : vel;
    const uint16_t src = h.source(K::Control);
    h.connect(src, 0, id, vca_adsr::input_vel);
    h.fill(h.controlOut(src), vel);
    const uint16_t in = h.source(K::Audio);
    h.connect(in, 0, id, vca_adsr::input_in);
    // The audio input is connected, but the tests compare only the envelope output, so these
    // values are not part of the expected result.
    h.fill(h.audioOut(in), 0.5f, -0.25f);
    return ref;
}

template <typename Data>
std::unique_ptr<Reference> configureTwoStage(AudioNodeHarness& h, uint16_t id, std::mt19937& rng, bool ar) {
    Data& d = h.node(id).data<Data>();
    auto ref = std::make_unique<TwoStageReference>();
    ref->ar = ar;
    d.attack_time.value = time(rng, 0.002f, 0.1f);
    d.attack_curve.value = pick(rng, {0.0f, 1.0f, -1.0f, 0.3f});
    ref->a = d.attack_time.value, ref->ca = d.attack_curve.value;
    d.trigger_mode = rng() % 2 == 0 ? trigger_mode::trig : trigger_mode::gate;
    ref->trigger = d.trigger_mode == trigger_mode::trig;
    // The two records name their falling stage differently, so the branch not taken must be
    // discarded at compile time. The parameter `ar` does not hide the namespace here, because a
    // name before :: is looked up only among namespaces and types.
    if constexpr (std::is_same_v<Data, ar::Data>) {
        d.release_time.value = time(rng, 0.01f, 0.3f);
        d.release_curve.value = pick(rng, {0.0f, -1.0f, 0.6f});
        ref->f = d.release_time.value, ref->cf = d.release_curve.value;
    } else {
        d.decay_time.value = time(rng, 0.01f, 0.3f);
        d.decay_curve.value = pick(rng, {0.0f, -1.0f, 0.6f});
        ref->f = d.decay_time.value, ref->cf = d.decay_curve.value;
    }
    return ref;
}

// AD has neither curves nor a trigger mode to set. Its shortest attack, 0.001 s, is about 44
// frames, still longer than the shortest kind of gate run.
std::unique_ptr<Reference> configureAd(AudioNodeHarness& h, uint16_t id, std::mt19937& rng) {
    auto& d = h.node(id).data<ad::Data>();
    auto ref = std::make_unique<AdReference>();
    d.attack_time.value = time(rng, 0.001f, 0.05f);
    d.decay_time.value = time(rng, 0.01f, 0.3f);
    ref->a = d.attack_time.value, ref->d = d.decay_time.value;
    return ref;
}

struct TypeCase {
    const char* name;
    NodeType type;
    uint8_t gate_input, env_output;
    Configure configure;
};

// The test with moving times finds its entry here by type and uses the result directly, so a type
// listed there needs an entry in this table.
const TypeCase type_cases[] = {
    {"ADSR", NodeType::ADSR, adsr::input_gate, adsr::output_env, configureAdsr},
    {"ADSR 2", NodeType::ADSR2, adsr2::input_gate, adsr2::output_env, configureAdsr2},
    {"VCA ADSR", NodeType::VCAADSR, vca_adsr::input_gate, vca_adsr::output_env, configureVcaAdsr},
    {"AD 2", NodeType::AD2, ad2::input_trig, ad2::output_env,
     [](AudioNodeHarness& h, uint16_t id, std::mt19937& rng) { return configureTwoStage<ad2::Data>(h, id, rng, false); }},
    {"AR", NodeType::AR, ar::input_gate, ar::output_env,
     [](AudioNodeHarness& h, uint16_t id, std::mt19937& rng) { return configureTwoStage<ar::Data>(h, id, rng, true); }},
    {"AD", NodeType::AD, ad::input_trig, ad::output_env, configureAd},
};

// `count` nodes of the case's type with their gates, settings and references.
std::vector<Member> makeMembers(AudioNodeHarness& h, const TypeCase& c, int count, uint64_t frames) {
    std::vector<Member> members(count);
    for (int k = 0; k < count; ++k) {
        // Each node has its own generator seeded by its index, so node k gets the same settings
        // and gates in every harness, whatever the number of nodes.
        std::mt19937 rng(1000 + k);
        Member& m = members[k];
        m.id = h.addReal(c.type);
        // Must run before the gate pattern is drawn, since both use the same generator; the other
        // order would change both.
        m.reference = c.configure(h, m.id, rng);
        m.gate = gatePattern(rng, frames);
        // Every seventh node has no gate cable (the stage machine runs on, or holds).
        if (k % 7 != 6) {
            // With 20 nodes, numbers 6 and 13 go without a cable; their `gate_src` stays 0.
            m.gate_src = h.source(K::Gate);
            h.connect(m.gate_src, 0, m.id, c.gate_input);
        }
    }
    return members;
}

// Copies the stretch [first, first + n) of each pattern to its source's buffer, one byte per
// frame. The patterns must reach that far, which holds because they are made for blocks * block
// frames.
void fillGates(AudioNodeHarness& h, std::vector<Member>& members, uint64_t first, uint64_t n) {
    for (Member& m : members) {
        if (!m.gate_src) continue;
        std::memcpy(h.graph.pool().gate(h.node(m.gate_src).outputs[0].buffer_index), m.gate.data() + first, n);
    }
}

// The batch and the single nodes run the same settings and gates block by block. Their outputs
// must agree in every bit, and the batch's output is then checked against the reference, so one
// comparison covers both.
TEST(EnvelopeLanes, EveryTypeInABatchFollowsItsFrameRuleInDoubleAndMatchesEachNodeAlone) {
    constexpr int count = 20;  // a group of 16 lanes and one of 4
    const uint64_t saved = engine_block_length.load();
    engine_sample_rate.store(float(rate));
    for (uint64_t block : {256u, 100u}) {
        engine_block_length.store(block);
        // About three seconds in whole blocks: 516 blocks of 256 frames, or 1323 of 100.
        const uint64_t blocks = 3 * 44100 / block;
        const uint64_t frames = blocks * block;
        for (const TypeCase& c : type_cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << block);
            AudioNodeHarness batched(4 * count + 8, 400), alone(4 * count + 8, 400);
            std::vector<Member> in_batch = makeMembers(batched, c, count, frames);
            std::vector<Member> by_itself = makeMembers(alone, c, count, frames);
            std::vector<Node*> nodes;
            for (const Member& m : in_batch) nodes.push_back(&batched.node(m.id));
            const ProcessBatchFn batch = nodeTables().process_batch[toIndex(c.type)];
            ASSERT_NE(batch, nullptr);
            double worst = 0;
            for (uint64_t b = 0; b < blocks; ++b) {
                fillGates(batched, in_batch, b * block, block);
                fillGates(alone, by_itself, b * block, block);
                {
                    // The guard covers the batch call only; the double references run after its
                    // scope has ended.
                    const FlushSubnormals flush;
                    batch(nodes.data(), uint16_t(nodes.size()));
                }
                for (const Member& m : by_itself) alone.process(m.id);
                for (int k = 0; k < count; ++k) {
                    const float* x = batched.controlOut(in_batch[k].id, c.env_output);
                    const float* y = alone.controlOut(by_itself[k].id, c.env_output);
                    // Comparing bytes is stricter than comparing values: 0 and -0 would count as
                    // different.
                    ASSERT_EQ(std::memcmp(x, y, block * sizeof(float)), 0) << "node " << k << ", block " << b;
                    for (uint64_t f = 0; f < block; ++f) {
                        const int gate = in_batch[k].gate_src ? in_batch[k].gate[b * block + f] : -1;
                        // The reference carries its state from frame to frame, so it has to be
                        // called exactly once per frame and in order, across blocks too.
                        const double expected = in_batch[k].reference->frame(gate);
                        const double error = std::abs(double(x[f]) - expected);
                        worst = std::max(worst, error);
                        // Just below 1 neighbouring floats lie about 6e-8 apart, so the limit
                        // allows some 33 steps there.
                        ASSERT_LT(error, 2e-6) << "node " << k << ", frame " << b * block + f << ": " << x[f]
                                               << ", expected " << expected;
                    }
                }
            }
            std::printf("%s, blocks of %llu: largest difference from the double reference %.3g\n", c.name,
                        (unsigned long long)block, worst);
        }
    }
    engine_block_length.store(saved);
}

// A parameter's effective value for control sample c, as the modulation rule gives it,
// in double precision.
double effective(const ModParam& p, double c) {
    const double range = double(p.max) - p.min;
    // Position of the set value in its range, from 0 to 1, before the skew.
    const double n = clamp01((double(p.value) - p.min) / range);
    // The cable is added to the skewed position, and the sum is clamped before it is turned back.
    // With a range of 0 to 1, skew 2 and value 0.25, c = 0.1 gives 0.5 + 0.1 = 0.6, and so 0.36.
    return p.min + range * std::pow(clamp01(std::pow(n, 1.0 / p.skew) + c), double(p.skew));
}

TEST(EnvelopeLanes, AnEnvelopeWhoseTimesACableMovesTakesItsFrameRuleAtEveryFrame) {
    // Beside two nodes whose settings hold still, one whose A and D Mod inputs (and S Mod
    // where there is one) follow slow sines; it is stepped frame by frame.
    struct Moved {
        const char* name;
        NodeType type;
        uint8_t gate_input, env_output, attack_mod, decay_mod, sustain_mod;  // 0: none
    };
    const Moved cases[] = {
        {"ADSR", NodeType::ADSR, adsr::input_gate, adsr::output_env, adsr::input_attack_mod, adsr::input_decay_mod,
         adsr::input_sustain_mod},
        {"ADSR 2", NodeType::ADSR2, adsr2::input_gate, adsr2::output_env, adsr2::input_attack_mod,
         adsr2::input_decay_mod, adsr2::input_sustain_mod},
        {"VCA ADSR", NodeType::VCAADSR, vca_adsr::input_gate, vca_adsr::output_env, vca_adsr::input_attack_mod,
         vca_adsr::input_decay_mod, vca_adsr::input_sustain_mod},
        {"AD 2", NodeType::AD2, ad2::input_trig, ad2::output_env, ad2::input_attack_mod, ad2::input_decay_mod, 0},
        {"AR", NodeType::AR, ar::input_gate, ar::output_env, ar::input_attack_mod, ar::input_release_mod, 0},
        {"AD", NodeType::AD, ad::input_trig, ad::output_env, ad::input_attack_mod, ad::input_decay_mod, 0},
    };
    engine_sample_rate.store(float(rate));
    const uint64_t block = blockLength();
    const uint64_t blocks = 2 * 44100 / block;
    for (const Moved& c : cases) {
        SCOPED_TRACE(c.name);
        const TypeCase& type_case = *std::find_if(std::begin(type_cases), std::end(type_cases),
                                                   [&](const TypeCase& t) { return t.type == c.type; });
        AudioNodeHarness h(40, 200);
        // Three members all get gate cables, since the first node without one would be number 6.
        // The middle one is moved, so it has a steady neighbour on either side.
        std::vector<Member> members = makeMembers(h, type_case, 3, blocks * block);
        Member& moved = members[1];
        const uint8_t mods[3] = {c.attack_mod, c.decay_mod, c.sustain_mod};
        uint16_t sources[3] = {};
        for (int k = 0; k < 3; ++k) {
            if (mods[k] == 0) continue;
            sources[k] = h.source(K::Control);
            h.connect(sources[k], 0, moved.id, mods[k]);
        }
        Node& node = h.node(moved.id);
        std::vector<Node*> nodes;
        for (const Member& m : members) nodes.push_back(&h.node(m.id));
        // Every record starts with the parameters those inputs move, in that order.
        const ModParam* params = static_cast<const ModParam*>(node.state);
        for (int k = 0; k < 3; ++k) {
            if (mods[k]) {
                // The expected values below take params[k] for the cable on mods[k]; in another
                // order they would be worked out from the wrong parameter's range and skew.
                ASSERT_EQ(params[k].mod_port, mods[k]) << k;
            }
        }
        double worst = 0;
        for (uint64_t b = 0; b < blocks; ++b) {
            fillGates(h, members, b * block, block);
            std::vector<std::vector<double>> moving(3, std::vector<double>(block));
            for (int k = 0; k < 3; ++k) {
                if (!sources[k]) continue;
                float* cable = h.controlOut(sources[k]);
                for (uint64_t f = 0; f < block; ++f) {
                    const double t = double(b * block + f) / rate;
                    // The sines run at 0.7, 1.7 and 2.7 Hz with an amplitude of 0.3. Their time
                    // counts from the first block, so they continue smoothly over block borders.
                    cable[f] = float(0.3 * std::sin(2 * M_PI * (0.7 + k) * t));
                    // Uses the float stored in the cable, not the double sine, so the reference
                    // sees the same input as the node.
                    moving[k][f] = effective(params[k], cable[f]);
                }
            }
            {
                const FlushSubnormals flush;
                nodeTables().process_batch[toIndex(c.type)](nodes.data(), uint16_t(nodes.size()));
            }
            const float* env = h.controlOut(moved.id, c.env_output);
            for (uint64_t f = 0; f < block; ++f) {
                Reference& ref = *moved.reference;
                if (auto* curved = dynamic_cast<CurvedAdsrReference*>(&ref)) {
                    // The frame's own times must be set before frame() is called, because it tests
                    // the stage's end against them. The release time has no cable here and keeps
                    // its setting.
                    curved->a = moving[0][f], curved->d = moving[1][f];
                    if (sources[2]) curved->s = moving[2][f];
                } else if (auto* two = dynamic_cast<TwoStageReference*>(&ref)) {
                    // For AR the second cable is the release input, which is `f` in this
                    // reference, just as the decay is for AD 2.
                    two->a = moving[0][f], two->f = moving[1][f];
                } else if (auto* plain = dynamic_cast<AdReference*>(&ref)) {
                    plain->a = moving[0][f], plain->d = moving[1][f];
                }
                const int gate = moved.gate_src ? moved.gate[b * block + f] : -1;
                const double expected = ref.frame(gate);
                const double error = std::abs(double(env[f]) - expected);
                worst = std::max(worst, error);
                ASSERT_LT(error, 2e-6) << "frame " << b * block + f << ": " << env[f] << ", expected " << expected;
            }
        }
        std::printf("%s with moving times: largest difference from the double reference %.3g\n", c.name, worst);
    }
}

// Each voice has its own reference. The audio inputs are constant, so the output shows the
// envelope directly, and a second harness runs the same nodes one at a time for the bit
// comparison.
TEST(EnvelopeLanes, PolyVoicesSideBySideFollowTheirFrameRuleInDouble) {
    // Two VCA ADSR Poly nodes in one batch: 12 voices on a gate list of 12 that changes its
    // rows within blocks, and 3 voices on a one-element gate (every voice follows it).
    namespace poly = vca_adsr_poly;
    engine_sample_rate.store(float(rate));
    const uint64_t block = blockLength();
    const uint64_t blocks = 3 * 44100 / block;
    struct PolyNode {
        uint16_t id = 0, audio = 0, gates = 0;
        int voices = 0, gate_elements = 0;
        std::vector<std::vector<uint8_t>> patterns;  // one per gate element
        std::vector<uint64_t> gate_buffers[2];       // the elements of row 0 and of row 1
        std::vector<PolyVoiceReference> references;
    };
    AudioNodeHarness h(20, 400), lone(20, 400);
    // The same seed gives the same times and patterns in either harness. The times are drawn first
    // and the patterns after them, so that order has to stay.
    auto build = [&](AudioNodeHarness& at, int voices, int gate_elements, uint32_t seed) {
        PolyNode p;
        p.voices = voices;
        p.gate_elements = gate_elements;
        p.id = at.addReal(NodeType::VcaAdsrPoly);
        std::mt19937 rng(seed);
        poly::Data& d = at.node(p.id).data<poly::Data>();
        d.attack_time.value = time(rng, 0.002f, 0.05f);
        d.decay_time.value = time(rng, 0.01f, 0.2f);
        d.sustain_level.value = 0.6f;
        d.release_time.value = time(rng, 0.01f, 0.2f);
        p.audio = at.source(K::AudioList);
        ListBuffer& in = at.graph.pool().list(at.node(p.audio).outputs[0].buffer_index);
        in.reset();
        for (int v = 0; v < voices; ++v) {
            const uint64_t index = *at.graph.pool().allocateBuffer(K::Audio);
            // With 1.0 on the left, the left output is the envelope itself; the right output must
            // then be -0.5 times it.
            at.fill(at.graph.pool().audio(index), 1.0f, -0.5f);
            in.rows[0].elements[v] = uint16_t(index);
        }
        in.element_count = uint8_t(voices);
        at.connect(p.audio, 0, p.id, poly::input_in);
        p.gates = at.source(K::GateList);
        for (auto& row : p.gate_buffers) {
            // Each gate element gets two buffers, one per row, so that both rows can hold
            // different bytes for the same frame.
            for (int e = 0; e < gate_elements; ++e) row.push_back(*at.graph.pool().allocateBuffer(K::Gate));
        }
        at.connect(p.gates, 0, p.id, poly::input_gate);
        for (int e = 0; e < gate_elements; ++e) p.patterns.push_back(gatePattern(rng, blocks * block));
        for (int v = 0; v < voices; ++v) {
            PolyVoiceReference r;
            r.a = d.attack_time.value, r.d = d.decay_time.value, r.s = d.sustain_level.value, r.r = d.release_time.value;
            p.references.push_back(r);
        }
        return p;
    };
    std::vector<PolyNode> in_batch = {build(h, 12, 12, 7), build(h, 3, 1, 8)};
    std::vector<PolyNode> alone = {build(lone, 12, 12, 7), build(lone, 3, 1, 8)};
    // The gate list holds two rows, the second from frame 37 on: each element's bytes
    // are split between the buffers of the two rows.
    auto fillLists = [&](AudioNodeHarness& at, std::vector<PolyNode>& nodes, uint64_t b) {
        for (PolyNode& p : nodes) {
            ListBuffer& g = at.graph.pool().list(at.node(p.gates).outputs[0].buffer_index);
            g.reset();
            g.element_count = uint8_t(p.gate_elements);
            g.rows_in_use = 2;
            g.rows[1].start_frame = 37;
            for (int e = 0; e < p.gate_elements; ++e) {
                g.rows[0].elements[e] = uint16_t(p.gate_buffers[0][e]);
                g.rows[1].elements[e] = uint16_t(p.gate_buffers[1][e]);
                for (int row = 0; row < 2; ++row) {
                    uint8_t* bytes = at.graph.pool().gate(p.gate_buffers[row][e]);
                    for (uint64_t f = 0; f < block; ++f) {
                        // True for row 0 on frames 0 to 36 and for row 1 from frame 37: at frame
                        // 40 only row 1 matches.
                        const bool in_row = (f >= 37) == (row == 1);
                        // The noise flips on every frame, so reading a row outside its frames
                        // would start and stop stages and pull the envelope away from its
                        // reference.
                        bytes[f] = in_row ? p.patterns[e][b * block + f] : uint8_t(f % 2);  // the other row's frames: noise
                    }
                }
            }
        }
    };
    std::vector<Node*> nodes = {&h.node(in_batch[0].id), &h.node(in_batch[1].id)};
    double worst = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
        fillLists(h, in_batch, b);
        fillLists(lone, alone, b);
        {
            const FlushSubnormals flush;
            nodeTables().process_batch[toIndex(NodeType::VcaAdsrPoly)](nodes.data(), 2);
        }
        for (PolyNode& p : alone) lone.process(p.id);
        for (size_t n = 0; n < in_batch.size(); ++n) {
            PolyNode& p = in_batch[n];
            const ListBuffer& out = h.graph.pool().list(h.node(p.id).outputs[0].buffer_index);
            const ListBuffer& out_alone = lone.graph.pool().list(lone.node(alone[n].id).outputs[0].buffer_index);
            // The voice count follows the audio list: the node with a single gate element must
            // still give three voices.
            ASSERT_EQ(out.element_count, p.voices);
            for (int v = 0; v < p.voices; ++v) {
                const AudioBuffer x = h.graph.pool().audio(out.rows[0].elements[v]);
                const AudioBuffer y = lone.graph.pool().audio(out_alone.rows[0].elements[v]);
                ASSERT_EQ(std::memcmp(x.left, y.left, block * sizeof(float)), 0) << "node " << n << ", voice " << v;
                for (uint64_t f = 0; f < block; ++f) {
                    // A one-element gate drives every voice; otherwise voice v follows element v.
                    const int element = p.gate_elements == 1 ? 0 : v;
                    const double expected = p.references[v].frame(p.patterns[element][b * block + f]);
                    worst = std::max(worst, std::abs(double(x.left[f]) - expected));
                    ASSERT_LT(std::abs(double(x.left[f]) - expected), 2e-6)
                        << "node " << n << ", voice " << v << ", frame " << b * block + f;
                    // Exact equality is possible because halving a float and changing its sign
                    // bring no rounding at these levels.
                    ASSERT_EQ(x.right[f], -0.5f * x.left[f]);
                }
            }
        }
    }
    std::printf("VCA ADSR Poly: largest difference from the double reference %.3g\n", worst);
}

}  // namespace
}  // namespace graph::nodes::envelopes

/*
 * Gives the numeric parameters of a node's data record new random values. The walk starts at the
 * record inside the live node's state, follows its field table through nested records and arrays,
 * and hands each parameter to the draw for its type, which writes the value in place. Randomness
 * comes from the generator passed down, and each draw advances its state, so the same seed and
 * table give the same values. That generator has to be seeded before the first draw.
 */
#include "graph/saved/randomize.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>

#include "graph/saved/node_data.h"

namespace graph {

// Starts with four zero words, a state that next64 maps to itself while returning 0, so
// seedFromClockOnce or seed has to run before anything draws from it.
RandomizePrng randomize_prng;

uint64_t splitMix64(uint64_t& state) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// `seed` is a by-value copy that each step advances. SplitMix64 gives different outputs for
// different states, so at most one of the four words can be zero, even from seed 0.
void RandomizePrng::seed(uint64_t seed) {
    for (uint64_t& word : state) word = splitMix64(seed);
    seeded = true;
}

uint64_t RandomizePrng::next64() {
    // The result and `t` are taken from the old state. The xors below feed on each other's new
    // values, so their order is part of the generator.
    const uint64_t result = std::rotl(state[0] + state[3], 23) + state[0];
    const uint64_t t = state[1] << 17;
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = std::rotl(state[3], 45);
    return result;
}

void RandomizePrng::fill(std::span<std::byte> bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        uint64_t word = next64();
        for (size_t k = 0; k < 8 && i < bytes.size(); ++k, ++i) {
            bytes[i] = static_cast<std::byte>(word & 0xFF);
            word >>= 8;
        }
    }
}

uint8_t RandomizePrng::drawBelow(uint8_t n) {
    if (n == 0) return 0;
    // For n = 6 the threshold is 250 % 6 = 4. Byte 43 gives 258, whose low byte 2 is refused; byte
    // 100 gives 600, low byte 88, and returns 2. That leaves 252 usable bytes, 42 for each result.
    const unsigned threshold = (256u - n) % n;
    for (;;) {
        const unsigned product = n * unsigned(next64() & 0xFF);
        if ((product & 0xFF) >= threshold) return uint8_t(product >> 8);
    }
}

void seedFromClockOnce(RandomizePrng& prng) {
    if (prng.seeded) return;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    prng.seed(ms > 0 ? static_cast<uint64_t>(ms) : 0);
}

float drawUnitFloat(RandomizePrng& prng) {
    const uint64_t x = prng.next64();
    int z = std::countl_zero(x);
    // The mantissa uses the low 23 bits, leaving 41 above them. Once those are all zero, counting
    // on would tie the exponent to the mantissa, so a fresh draw continues the count.
    if (z >= 41) {
        const uint64_t y = prng.next64();
        z = 41 + std::countl_zero(y);
        // The 0x7FF caps this last count at 21, so z ends at 126 at most and the exponent below
        // cannot go negative.
        if (y == 0) z = 105 + std::countl_zero(prng.next32() | 0x7FFu);
    }
    // With no leading zero the exponent field is 126, which covers [0.5, 1). Each further zero is
    // half as likely and halves the interval: z = 1 with an empty mantissa gives 0.25.
    const uint32_t bits = (static_cast<uint32_t>(126 - z) << 23) | static_cast<uint32_t>(x & 0x7FFFFF);
    return std::bit_cast<float>(bits);
}

void randomizeParam(ModParam& param, RandomizePrng& prng) {
    const float min = param.min;
    const float max = param.max;
    if (!(max > min)) return;
    float u = drawUnitFloat(prng);
    // A skew above 1 favours the low end: over 0 to 10, u = 0.5 with skew 2 gives 2.5 instead of
    // 5.
    if (param.skew != 1.0f) u = std::pow(u, param.skew);
    const float value = min + (max - min) * u;
    // Rounding, a skew of 0 or below, or a NaN skew could leave the range.
    param.value = std::isnan(value) ? min : std::clamp(value, min, max);
}

uint32_t drawBelow(RandomizePrng& prng, uint32_t n) {
    uint64_t m = static_cast<uint64_t>(prng.next32()) * n;
    uint32_t l = static_cast<uint32_t>(m);
    if (l < n) {  // (2^32 - n) mod n is below n: only then can a draw be rejected
        uint32_t t = 0u - n;  // 2^32 - n
        // One subtraction often replaces the costly remainder when n is large. For n = 6, t ends
        // at 4, so the low halves 0 to 3 are refused.
        if (t >= n) t -= n;
        if (t >= n) t %= n;
        while (l < t) {
            m = static_cast<uint64_t>(prng.next32()) * n;
            l = static_cast<uint32_t>(m);
        }
    }
    return static_cast<uint32_t>(m >> 32);
}

void randomizeIntParam(ModIntParam& param, RandomizePrng& prng) {
    if (param.max <= param.min) return;
    // Unsigned arithmetic keeps a wide range from overflowing. For -5 to 5, d is 10, and r = 3
    // gives -2. Over the full int32 range d + 1 would wrap to 0, so a raw draw is used.
    const uint32_t d = static_cast<uint32_t>(param.max) - static_cast<uint32_t>(param.min);
    const uint32_t r = d == 0xFFFFFFFFu ? prng.next32() : drawBelow(prng, d + 1);
    param.value = static_cast<int32_t>(static_cast<uint32_t>(param.min) + r);
}

namespace {

void randomizeElement(const json::FieldDesc& field, char* element, RandomizePrng& prng) {
    if (field.role == param_role::float_param) randomizeParam(*reinterpret_cast<ModParam*>(element), prng);
    else if (field.role == param_role::int_param) randomizeIntParam(*reinterpret_cast<ModIntParam*>(element), prng);
}

}  // namespace

void randomizeParameters(std::span<const json::FieldDesc> fields, void* record, RandomizePrng& prng) {
    char* base = static_cast<char*>(record);
    for (const json::FieldDesc& field : fields) {
        // Offsets in a nested table count from the start of that nested record, so `at` becomes
        // the base of the recursive call.
        char* at = base + field.offset;
        switch (field.kind) {
            case json::FieldKind::Param: randomizeElement(field, at, prng); break;
            case json::FieldKind::Record: randomizeParameters(field.fields, at, prng); break;
            case json::FieldKind::Array:
                for (size_t i = 0; i < field.count; ++i) {
                    if (field.storage == json::FieldKind::Param) randomizeElement(field, at + i * field.stride, prng);
                    else if (field.storage == json::FieldKind::Record)
                        randomizeParameters(field.fields, at + i * field.stride, prng);
                }
                break;
            default: break;
        }
    }
}

void randomizeParameters(Node& node, RandomizePrng& prng) {
    const NodeDataDesc& desc = nodeDataDesc(node.nodeType());
    if (desc.size == 0 || !node.state) return;
    randomizeParameters({desc.fields, desc.field_count}, static_cast<char*>(node.state) + desc.record_offset, prng);
}

namespace {

// A type that is not listed counts as having a randomizer, so a new type without one has to be
// added here and the count below raised.
constexpr NodeType types_without_randomizer[] = {
    NodeType::AudioOutput,        NodeType::AudioInput,         NodeType::StereoMerge,
    NodeType::ClockQuantize,      NodeType::RectifierFW,        NodeType::AudioToControl,
    NodeType::ControlToAudio,     NodeType::OrGate,             NodeType::AndGate,
    NodeType::XorGate,            NodeType::NorGate,            NodeType::NotGate,
    NodeType::NandGate,           NodeType::FlipFlop,           NodeType::Add,
    NodeType::Subtract,           NodeType::Multiply,           NodeType::Divide,
    NodeType::Noise,              NodeType::WaveformOsc,        NodeType::PortalIn,
    NodeType::PortalOut,          NodeType::SubpatchInput,      NodeType::SubpatchOutput,
    NodeType::SubpatchContainer,  NodeType::ToggleSwitch,       NodeType::Trigger,
    NodeType::TwoIntoOneABswitch, NodeType::OneIntoTwoABswitch, NodeType::SampleAndHold,
    NodeType::GlobalClock,        NodeType::GlobalClockReset,   NodeType::GlobalPitch,
    NodeType::Mute,               NodeType::Pack4,              NodeType::Unpack4,
    NodeType::ListSelect,         NodeType::ListReverse,        NodeType::ListRotate,
    NodeType::ListMerge,          NodeType::ListRepeat,         NodeType::ListShuffle,
    NodeType::ListSeqSwitch,      NodeType::ListSplit,          NodeType::ListZip,
    NodeType::ListNth,            NodeType::ListSwap,           NodeType::ListSwap2,
    NodeType::ListCount,          NodeType::MonoVoice,          NodeType::PhaseScope,
    NodeType::TextNote,           NodeType::NoteMaker,          NodeType::PolyNoteMaker,
    NodeType::VoiceLeading,       NodeType::NegativeHarmony,    NodeType::ChangeDetect,
    NodeType::MarkovChain,        NodeType::GateToControl,      NodeType::ControlToGate,
    NodeType::NotesToPitches,     NodeType::Derivative,         NodeType::DrumRackGatePack,
    NodeType::GlobalContext,      NodeType::NotesToGates,       NodeType::StereoSplit,
    NodeType::MSEncode,           NodeType::MSDecode,           NodeType::OneIntoTwoGate,
    NodeType::TwoIntoOneGate,     NodeType::ChordBuilder,       NodeType::StepSequencer,
    NodeType::Sustain,            NodeType::Modulus,            NodeType::NoteMerge,
    NodeType::Light,              NodeType::ListSum,            NodeType::PitchesToNotes,
    NodeType::MidiTrack,          NodeType::AudioTrack,         NodeType::AutomationTrack,
    NodeType::DiscreteRandom,     NodeType::Pitch2Frequency,    NodeType::PolyOsc,
    NodeType::OSCIn,              NodeType::VST3Node,           NodeType::Pitch2FrequencyPoly,
    NodeType::VuMeter,            NodeType::PluginNode,         NodeType::CLAPNode,
};
static_assert(std::size(types_without_randomizer) == 90);

}  // namespace

bool hasRandomizer(NodeType type) {
    const uint16_t index = toIndex(type);
    // Has to come before the search: a number past the last type is not in the list and would
    // otherwise be reported as having a randomizer.
    if (index == 0 || index >= node_type_count) return false;
    return std::find(std::begin(types_without_randomizer), std::end(types_without_randomizer), type) ==
           std::end(types_without_randomizer);
}

}  // namespace graph

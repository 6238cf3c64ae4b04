/*
 * Holds the lengths of the long buffers that certain node types need and returns the table for a
 * given type. The tables are compile-time constants with static storage, so the returned span
 * stays valid for the whole run and nothing is allocated or freed. Position in a table matters:
 * SignalDataPool fills an id's slot in the order of the lengths it is given and hands the buffers
 * out from the front.
 */
#include "graph/core/long_buffer_sizes.h"

namespace graph {

namespace {
// An entry must be at least as long as what the init asks for. A request for 960000 samples or
// fewer gets this buffer, but a longer one is refused it, and on the audio thread the node is then
// left with an empty buffer.
constexpr uint64_t delay[] = {960000, 960000};
constexpr uint64_t chorus[] = {19200, 19200};
constexpr uint64_t fdn_reverb[] = {305152};
constexpr uint64_t delay_line[] = {384000, 384000};
constexpr uint64_t mverb[] = {1440000};
constexpr uint64_t wavetable_morph[] = {16384};
constexpr uint64_t stutter[] = {192000, 192000};
constexpr uint64_t buffer_scrambler[] = {384000, 384000, 384000, 384000};
constexpr uint64_t granular[] = {1536000, 1536000};
constexpr uint64_t spectral_freeze[] = {24576};
constexpr uint64_t karplus[] = {9600, 9600};
constexpr uint64_t poly_karplus[] = {307200};
constexpr uint64_t organic_delay[] = {864016, 864016};
constexpr uint64_t cybernet[] = {92192};
constexpr uint64_t phase_garden[] = {1536016};
constexpr uint64_t tape_nagra[] = {9616, 9616};
constexpr uint64_t sampler_reservoir[] = {1152016, 1152016};
constexpr uint64_t tavrin[] = {112068};
constexpr uint64_t tape_rewind[] = {1536016, 1536016};
constexpr uint64_t schall[] = {768016};
}  // namespace

std::span<const uint64_t> longBufferSizes(NodeType type) {
    switch (type) {
        case NodeType::Delay:
        // Both types share one table, so a changed length here affects the two alike.
        case NodeType::DelaySynced: return delay;
        case NodeType::Chorus: return chorus;
        case NodeType::FDNReverb: return fdn_reverb;
        case NodeType::DelayLine: return delay_line;
        case NodeType::MVerb: return mverb;
        case NodeType::WavetableMorphOsc: return wavetable_morph;
        case NodeType::Stutter: return stutter;
        case NodeType::BufferScrambler: return buffer_scrambler;
        case NodeType::Granular: return granular;
        case NodeType::SpectralFreeze: return spectral_freeze;
        case NodeType::KarplusString: return karplus;
        case NodeType::PolyKarplusString: return poly_karplus;
        case NodeType::OrganicDelay: return organic_delay;
        case NodeType::Cybernet: return cybernet;
        case NodeType::PhaseGarden: return phase_garden;
        case NodeType::TapeNagra: return tape_nagra;
        case NodeType::SamplerReservoir: return sampler_reservoir;
        case NodeType::Tavrin: return tavrin;
        case NodeType::TapeRewind: return tape_rewind;
        case NodeType::Schall: return schall;
        // A type not listed gets an empty span, which reserves nothing.
        default: return {};
    }
}

}  // namespace graph

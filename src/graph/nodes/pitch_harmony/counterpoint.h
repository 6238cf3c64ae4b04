#pragma once
// Counterpoint: one to four voices above and below a melody pitch. Each voice takes the
// scale tone within `range` of the melody that scores best under fixed contrapuntal
// rules (consonance with the melody and the voices placed before it, motion against the
// melody, step size, closeness to an ideal spacing), or one drawn among the near-best
// when `variety` is up. A voice whose clock input has a cable walks to its new pitch one
// scale tone per pulse; the others move at once. Targets change only when the melody
// does.
//
// The voice choice is shared with Note Counterpoint.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/registry/node_def.h"
#include "graph/saved/randomize.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::counterpoint {

inline constexpr uint8_t input_melody = 0;  // 60 while unplugged
inline constexpr uint8_t input_scale = 1;
inline constexpr uint8_t input_clock_1 = 2;  // "Clk 1" .. "Clk 4": voice v's clock is input 2 + v
inline constexpr uint8_t input_range_mod = 6;    // integer
inline constexpr uint8_t input_variety_mod = 7;  // control
inline constexpr uint8_t output_voices = 0;

inline constexpr size_t max_voices = 4;
inline constexpr size_t max_path = 24;
inline constexpr size_t max_scale = 12;

enum class Voicing : uint32_t { OneUp, OneDown, TwoUp, TwoDown, OneUpOneDown, ThreeUp, TwoUpOneDown, TwoUpTwoDown };
// Saved names, in voicing order.
inline constexpr std::string_view voicing_tags[] = {"OneUp",   "OneDown",       "TwoUp",        "TwoDown",
                                                    "OneUpOneDown", "ThreeUp", "TwoUpOneDown", "TwoUpTwoDown"};
// Selector names, in voicing order.
inline constexpr std::string_view voicing_names[] = {"1 Up", "1 Down", "2 Up", "2 Down",
                                                     "1+1",  "3 Up",   "2+1",  "2+2"};

// The parameters both counterpoint types show: the voicing selector, "Range" and "Var"
// with their modulation inputs (integer, control).
inline constexpr ParamDef voicing_param{.key = "voicing",
                                       .kind = ParamDefKind::Select,
                                       .payload = {.options = voicing_names, .default_index = 0},
                                       .placed = true,
                                       .label = "",
                                       .rect = ParamRect{0, 2.75f, 5, 1}};
inline constexpr ParamDef range_param{.key = "range",
                                      .kind = ParamDefKind::IntKnob,
                                      .placed = true,
                                      .label = "Range",
                                      .rect = ParamRect{0.5f, 0, 2, 2.5f},
                                      .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}};
inline constexpr ParamDef variety_param{.key = "variety",
                                        .kind = ParamDefKind::Knob,
                                        .placed = true,
                                        .label = "Var",
                                        .rect = ParamRect{2.5f, 0, 2, 2.5f},
                                        .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}};

// The voices of a voicing in output order: each goes up or down, as voice `index` of the
// `group` voices that go its way.
struct VoiceSlot {
    bool up;
    uint8_t index;
    uint8_t group;
};
struct VoicingShape {
    uint8_t count;
    std::array<VoiceSlot, max_voices> voices;
};
inline constexpr VoicingShape voicing_table[8] = {
    {1, {{{true, 0, 1}}}},
    {1, {{{false, 0, 1}}}},
    {2, {{{true, 0, 2}, {true, 1, 2}}}},
    {2, {{{false, 0, 2}, {false, 1, 2}}}},
    {2, {{{true, 0, 1}, {false, 0, 1}}}},
    {3, {{{true, 0, 3}, {true, 1, 3}, {true, 2, 3}}}},
    {3, {{{true, 0, 2}, {true, 1, 2}, {false, 0, 1}}}},
    {4, {{{true, 0, 2}, {true, 1, 2}, {false, 0, 2}, {false, 1, 2}}}},
};

// Score of an interval class (semitones mod 12) from the melody or another voice up to
// a candidate.
inline constexpr std::array<int8_t, 12> consonance = {5, -10, -10, 10, 10, 2, -10, 5, 10, 10, -10, -10};

// Where a voice would sit with no rules at all: range x (index + 1) / (group + 1) away
// from the melody, the quotient truncated, below it for a downward voice.
int32_t idealOffset(const VoiceSlot& slot, int32_t range);

// The generator's state in every new or reloaded node: any fixed non-zero state.
inline constexpr std::array<uint64_t, 4> generator_start = {0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull,
                                                            0x94D049BB133111EBull, 0x2545F4914F6CDD1Dull};
constexpr RandomizePrng startingGenerator() { return RandomizePrng{.state = generator_start, .seeded = true}; }

// Where each voice stands: its current pitch and its interval to the melody at its last
// move (current pitch minus that melody).
struct VoicePlaces {
    int16_t pitch[max_voices] = {};
    int16_t interval[max_voices] = {};
};

// The scale the voices choose from, as up to 12 distinct pitch classes in first-seen order.
struct StoredScale {
    uint16_t classes[max_scale] = {};
    uint8_t count = 0;

    // Bit c set for each class c held.
    uint16_t mask() const;
};

// A list with at least one element on `input` replaces the stored scale by the distinct
// classes of its first 12 elements; an empty or unplugged list leaves it. Audio thread.
void takeScale(const Node& node, uint8_t input, StoredScale& scale);

// One pass of the voice choice against a melody pitch.
struct VoiceChoice {
    int32_t melody;           // M
    int32_t previous_melody;  // P, when has_previous
    bool has_previous;        // the motion rules apply only then
    int32_t range;            // R, 7 to 24
    float variety;            // V, 0 to 1
    const VoicingShape* shape;
    uint16_t scale_mask;      // pitch classes the candidates may take
};

// The new pitch of voice `v` of `choice.shape`, given the new pitches of voices 0 .. v-1
// (`placed`) and where every voice stands now. Draws from `generator` only when variety
// is above 0.001. Audio thread.
int16_t chooseVoice(const VoiceChoice& choice, uint8_t v, std::span<const int16_t> placed, const VoicePlaces& places,
                    RandomizePrng& generator);

// Places every voice of the voicing in order: after each choice `move(v, pitch)` lets
// voice v move (or start towards `pitch`) before the next voice is scored, so later
// voices read where it stands then. Audio thread.
template <typename Move>
void placeVoices(const VoiceChoice& choice, const VoicePlaces& places, RandomizePrng& generator, Move&& move) {
    int16_t placed[max_voices];
    for (uint8_t v = 0; v < choice.shape->count; ++v) {
        placed[v] = chooseVoice(choice, v, std::span<const int16_t>(placed, v), places, generator);
        move(v, placed[v]);
    }
}

// A voice on its own clock: the pitches it will step through, one per pulse.
struct Walk {
    uint64_t length = 0;
    uint64_t position = 0;
    int16_t target = 0;
    int16_t path[max_path] = {};
    uint8_t previous_clock = 0;
};

struct Data {
    ModIntParam range = ModIntParam::make(14, 7, 24);     // semitones from the melody
    ModParam variety = ModParam::make(0.0f, 0.0f, 1.0f);  // 0: always the best candidate
    Voicing voicing = Voicing::OneUp;
    VoicePlaces places;
    Walk walks[max_voices];
    uint64_t element_buffers[max_voices] = {};  // integer pool; element v is voice v
    RandomizePrng generator = startingGenerator();
    int16_t previous_melody = 0;
    uint8_t has_previous = 0;
    StoredScale scale;
};

// The scale tones from `from` (not included) towards `to`, one semitone at a time, into
// `walk`: it ends on reaching `to`, beyond 24 semitones from `from`, or with 24 pitches.
void planWalk(int16_t from, int16_t to, uint16_t scale_mask, Walk& walk);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::counterpoint

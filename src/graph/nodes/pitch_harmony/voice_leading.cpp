/*
 * Reorders incoming chords so that voices move by small steps. Each block, process reads the
 * chord, and if it differs from the last voicing has leadVoices arrange it, stores the result in
 * Data and publishes it. That stored voicing is both the output and the starting point for the
 * next chord, so an empty chord leaves it alone.
 */
#include "graph/nodes/pitch_harmony/voice_leading.h"

#include <algorithm>
#include <cstdlib>

#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::voice_leading {

namespace {

constexpr PortDef ports[] = {
    inputPort("Chord", 1.0f, SignalKind::IntegerList, 3),
    outputPort("Voiced", 1.0f, SignalKind::IntegerList, 3),
};

constexpr NodeDef definition{
    .name = "Voice Leading",
    .description = "Optimizes voice leading between chords",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .width = 3.5f,
    .height = 1,
};

}  // namespace

// Both counts must be at most max_list_pitches, and voicing must not overlap the inputs. Pairing
// is greedy, not a search for the smallest total movement. From 60, 64, 67 to 65, 69, 60, the
// pairs are 60-60, then 64-65, then 67-69, so the voicing is 60, 65, 69.
void leadVoices(const int16_t* previous, uint8_t p, const int16_t* notes, uint8_t n, int16_t* voicing) {
    if (p == 0) {
        std::copy_n(notes, n, voicing);
        return;
    }
    constexpr int8_t none = -1;
    int8_t note_of_voice[max_list_pitches];
    bool taken[max_list_pitches] = {};
    std::fill_n(note_of_voice, p, none);
    // The closest free pair each time; the first found wins a tie (voices, then notes,
    // in order).
    for (uint8_t round = 0, pairs = std::min(p, n); round < pairs; ++round) {
        int32_t best = INT32_MAX;
        uint8_t best_voice = 0, best_note = 0;
        for (uint8_t j = 0; j < p; ++j) {
            if (note_of_voice[j] != none) continue;
            for (uint8_t k = 0; k < n; ++k) {
                if (taken[k]) continue;
                const int32_t d = std::abs(int32_t(previous[j]) - int32_t(notes[k]));
                if (d < best) {
                    best = d;
                    best_voice = j;
                    best_note = k;
                }
            }
        }
        note_of_voice[best_voice] = int8_t(best_note);
        taken[best_note] = true;
    }
    // When the new chord has fewer notes than voices, the voices left without a note are skipped
    // and later ones close the gap.
    uint8_t out = 0;
    for (uint8_t j = 0; j < p; ++j) {
        if (note_of_voice[j] != none) voicing[out++] = notes[note_of_voice[j]];
    }
    for (uint8_t k = 0; k < n; ++k) {
        if (!taken[k]) voicing[out++] = notes[k];
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initPitchNode<Data>(id, arena, pool, NodeType::VoiceLeading, ports, {}, process);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    int16_t notes[max_list_pitches];
    const uint8_t n = beginReshape(node, input_chord, output_voiced, notes);
    if (n == 0) return;  // the voicing waits for the next chord
    const uint8_t p = std::min<uint8_t>(data.previous_count, max_list_pitches);
    const bool same = n == p && std::equal(notes, notes + n, data.previous_voicing);
    if (!same) {
        // The result goes to a separate array because leadVoices still reads the previous voicing
        // while it writes.
        int16_t voicing[max_list_pitches];
        leadVoices(data.previous_voicing, p, notes, n, voicing);
        std::copy_n(voicing, n, data.previous_voicing);
        data.previous_count = n;
    }
    publishPitches<Data>(node, output_voiced, std::span<const int16_t>(data.previous_voicing, n));
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::VoiceLeading, definition, init); }

}  // namespace graph::nodes::pitch_harmony::voice_leading

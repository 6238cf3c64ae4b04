#pragma once
// The Markov chain store: the 16 named chains of the project in one fixed table. A chain
// is a small directed graph drawn in the editor plane: up to 64 states, each at a point
// with up to 8 pitches and a velocity range, and up to 256 weighted edges between them.
// Markov Chain nodes find a chain by name every block and walk it on the audio thread
// without a lock; the editor and the inspector change it in place on the main thread
// (fields the walk reads are written and read as relaxed atomics, so a block may see one
// edit half done, never a torn value); project load and new project run with the engine
// paused. Slots are never compacted: state and edge numbers stay while a chain is edited.
//
// Project file section "markov_chains_data": one object per active chain, in slot order:
//   {"name": text, "temporal": bool, "beat_snap": bool, "states": [state...],
//    "edges": [edge...]}
// state: {"x": n, "y": n, "pitches": [p...], "pitch_count": c, "vel_min": v, "vel_max": v}
// edge: {"from": i, "to": i, "weight": w}
// States are numbered by their place in "states" (the used states in slot order); edges
// name states by those numbers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace json {
class Reader;
class Writer;
}  // namespace json

namespace graph::markov_chains {

inline constexpr size_t chain_count = 16;
inline constexpr size_t max_states = 64;
inline constexpr size_t max_edges = 256;
inline constexpr size_t max_pitches = 8;
inline constexpr size_t max_name_length = 32;
inline constexpr std::string_view section_key = "markov_chains_data";
inline constexpr std::string_view first_chain_name = "Chain 1";

struct ChainState {
    float x = 0, y = 0;  // editor grid units
    uint16_t pitches[max_pitches] = {60, 60, 60, 60, 60, 60, 60, 60};
    bool used = false;
    uint8_t pitch_count = 1;  // as stored; read through soundingCount()
    uint8_t vel_min = 80;
    uint8_t vel_max = 120;

    // The pitches that sound: at most 8, whatever a file said.
    uint8_t soundingCount() const;
};

struct ChainEdge {
    float weight = 1;  // relative probability
    bool used = false;
    uint8_t from = 0;  // state slots, as stored; an edge counts only between used states
    uint8_t to = 0;
};

struct Chain {
    uint64_t name_len = 0;
    ChainState states[max_states];
    ChainEdge edges[max_edges];
    char name[max_name_length + 1] = {};
    bool active = false;
    bool temporal = true;   // step lengths follow the distance between states
    bool beat_snap = true;  // step lengths are whole clock ticks

    // Compares the name byte by byte (relaxed loads: the inspector may rename meanwhile).
    bool nameEquals(std::string_view text) const;
    // Copies at most 32 bytes of `text`, cut back to a whole UTF-8 character. Main thread.
    void setName(std::string_view text);
    // The name as stored (main thread).
    std::string_view nameView() const;

    // The lowest used state; none when no state is used. Any thread.
    std::optional<uint8_t> getFirstState() const;
    // Whether `state` names a used state slot. Any thread.
    bool isUsedState(uint8_t state) const;
    // Whether edge slot `e` is one a walker may take: used, both ends used states.
    bool isUsableEdge(size_t e) const;

    // Editing, main thread. A new state takes the lowest free slot: at (x, y), pitches
    // all 60, one of them sounding, velocities 80 to 120; none when all 64 are used.
    std::optional<uint8_t> addState(float x, float y);
    // A new edge from `from` to `to` with weight 1 in the lowest free slot; none when
    // that edge exists or all 256 are used.
    std::optional<uint16_t> addEdge(uint8_t from, uint8_t to);
    // A state goes with every edge that starts or ends at it.
    void removeState(uint8_t state);
    void removeEdge(uint16_t edge);
};

extern std::array<Chain, chain_count> chains;

// The first active chain (slots 0 to 15) whose name is exactly `name`. Any thread.
std::optional<size_t> findChainByName(std::string_view name);

// A new empty chain (temporal, beat snap) named `name` in the lowest slot that is not
// active; none when all 16 are. Written field by field while blocks may run: the slot
// turns active last. Main thread.
std::optional<size_t> createChain(std::string_view name);

// Every slot back to the empty chain (main thread, engine paused).
void clearStore();
// A new project: the store cleared and slot 0 the active chain "Chain 1".
void newProjectStore();
// A loaded project: the store cleared, then each chain into the lowest free slot;
// chains beyond 16 are dropped (main thread, engine paused).
void applyLoadedChains(std::span<const Chain> loaded);

// Writes the section's value (the array of active chains) where the writer stands.
void writeSection(json::Writer& writer);
// Reads one chain object (the reader stands before it) as an active chain, cut to the
// table's limits; a missing required key is MissingField, a repeated key
// DuplicateField, a wrong type UnexpectedToken, an integer outside its field Overflow,
// a number that is not finite InvalidNumber.
Status readSavedChain(json::Reader& reader, Chain& chain);

}  // namespace graph::markov_chains

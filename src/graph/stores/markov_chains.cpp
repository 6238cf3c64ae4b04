/*
 * Holds a fixed table of weighted state graphs, edited in place through relaxed atomic stores
 * while other threads may look things up in it without a lock, and converts it to and from JSON.
 * An addition fills the fields of a free slot and sets its flag last; a removal only clears flags,
 * so the numbers of other states and edges do not move. Saving leaves out unused slots and
 * renumbers the states. Loading reads each chain into a record of its own, and applyLoadedChains
 * then replaces the table with plain assignments, which is why that step needs the engine paused.
 */
#include "graph/stores/markov_chains.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "graph/core/shared_field.h"
#include "json/fields.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph::markov_chains {

namespace {

std::array<Chain, chain_count> initialStore() {
    std::array<Chain, chain_count> store{};
    store[0].setName(first_chain_name);
    store[0].active = true;
    return store;
}

// The name as a short text of at most 32 bytes (the buffer keeps a zero after them).
constexpr json::FieldDesc nameField() {
    json::FieldDesc desc = JSON_STRING(Chain, name, name_len);
    desc.count = max_name_length;
    return desc;
}
// A number the file must give as a finite one ("nan" and "inf" refused).
constexpr json::FieldDesc finite(json::FieldDesc desc) { return desc.range(-FLT_MAX, FLT_MAX); }

// The scalar keys of a chain, a state and an edge, read straight into the records.
constexpr json::FieldDesc chain_fields[] = {
    nameField().mandatory(),
    JSON_FIELD(Chain, temporal),
    JSON_FIELD(Chain, beat_snap),
};
// writeState picks entries of this table by index, so a reordering here must be followed there.
constexpr json::FieldDesc state_fields[] = {
    finite(JSON_FIELD(ChainState, x)).mandatory(),
    finite(JSON_FIELD(ChainState, y)).mandatory(),
    JSON_FIELD(ChainState, pitch_count).mandatory(),
    JSON_FIELD(ChainState, vel_min),
    JSON_FIELD(ChainState, vel_max),
};
// writeChain uses entry 2, the weight, by index; the two ends are written by hand because they are
// renumbered.
constexpr json::FieldDesc edge_fields[] = {
    JSON_FIELD(ChainEdge, from).mandatory(),
    JSON_FIELD(ChainEdge, to).mandatory(),
    finite(JSON_FIELD(ChainEdge, weight)).mandatory(),
};
// One pitch of a state's list, a signed 16-bit integer.
constexpr json::FieldDesc pitch_field = json::field<int16_t>("", 0);

// A record's keys: the table's scalars, and the keys `other` reads itself (true when
// it took the key); anything else is skipped. MissingField unless every mandatory
// scalar and every key of `needed` was there.
template <typename Other>
Status readKeys(json::Reader& reader, std::span<const json::FieldDesc> fields, void* record,
                std::initializer_list<std::string_view> needed, Other&& other) {
    // One bit for each table field and one for each name in `needed`, so both lists must stay
    // shorter than 32.
    uint32_t seen = 0, needed_seen = 0;
    Status status = json::readObject(reader, [&](std::string_view key) -> Status {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != key) continue;
            seen |= 1u << i;
            return json::readFieldValue(reader, fields[i], record);
        }
        size_t k = 0;
        for (std::string_view name : needed) {
            // Only notes that the key was there; its value is still unread, and `other` has to
            // consume it.
            if (name == key) needed_seen |= 1u << k;
            ++k;
        }
        bool taken = false;
        // Each key's value must be consumed exactly once: by the table, by `other` when it sets
        // `taken`, or by the skip below. An error ends the object at once.
        if (auto read = other(key, taken); !read || taken) return read;
        return reader.skipValue();
    });
    if (!status) return status;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !(seen & (1u << i))) return std::unexpected(Error::MissingField);
    }
    // Two needed names give the mask (1 << 2) - 1 = 3, so both bits must be set; an empty list
    // gives 0 and passes.
    if (needed_seen != (1u << needed.size()) - 1) return std::unexpected(Error::MissingField);
    return {};
}

Status readState(json::Reader& reader, ChainState& state) {
    // The caller reuses one record for all states, so the defaults must come back first, or
    // optional keys left out would keep the previous state's values.
    state = ChainState{};
    state.used = true;
    // Counts all pitches in the file, also those past the eighth, which are read but not kept. The
    // comparison with pitch_count waits until the object ends, since the two keys may come in
    // either order: a count of 5 with 3 pitches listed becomes 3.
    size_t listed = 0;
    Status status = readKeys(reader, state_fields, &state, {"pitches"}, [&](std::string_view key, bool& taken) {
        if (key != "pitches") return Status{};
        taken = true;
        listed = 0;
        return json::readArray(reader, [&]() -> Status {
            int16_t pitch = 0;
            if (auto read = json::readFieldValue(reader, pitch_field, &pitch); !read) return read;
            // The cast keeps the bits and writeState casts back: -1 is held as 65535 and saved as
            // -1 again.
            if (listed < max_pitches) state.pitches[listed] = uint16_t(pitch);
            ++listed;
            return {};
        });
    });
    if (!status) return status;
    // A count beyond the pitches the file lists counts only those.
    state.pitch_count = uint8_t(std::min<size_t>(state.pitch_count, listed));
    return {};
}

void writeState(json::Writer& writer, const ChainState& state) {
    writer.beginObject();
    json::writeField(writer, state_fields[0], &state);
    json::writeField(writer, state_fields[1], &state);
    // The capped count is written both as the list's length and as pitch_count, so the two agree
    // in the file.
    const uint8_t count = state.soundingCount();
    writer.key("pitches");
    writer.beginArray();
    for (uint8_t k = 0; k < count; ++k) writer.integer(int16_t(state.pitches[k]));
    writer.endArray();
    writer.key("pitch_count");
    writer.unsignedInteger(count);
    json::writeField(writer, state_fields[3], &state);
    json::writeField(writer, state_fields[4], &state);
    writer.endObject();
}

void writeChain(json::Writer& writer, const Chain& chain) {
    writer.beginObject();
    for (const json::FieldDesc& field : chain_fields) json::writeField(writer, field, &chain);
    // Used states are numbered densely; edges name them by those numbers.
    uint8_t number[max_states] = {};
    // With states 0, 3 and 5 in use the numbers are 0, 1 and 2, and an edge from 3 to 5 is saved
    // as 1 to 2. A load fills the slots from 0 up, so these numbers are then the slot numbers.
    uint8_t next = 0;
    writer.key("states");
    writer.beginArray();
    for (size_t s = 0; s < max_states; ++s) {
        if (!chain.states[s].used) continue;
        number[s] = next++;
        writeState(writer, chain.states[s]);
    }
    writer.endArray();
    writer.key("edges");
    writer.beginArray();
    for (size_t e = 0; e < max_edges; ++e) {
        if (!chain.isUsableEdge(e)) continue;  // an edge to no state is left out
        const ChainEdge& edge = chain.edges[e];
        writer.beginObject();
        writer.key("from");
        writer.unsignedInteger(number[edge.from]);
        writer.key("to");
        writer.unsignedInteger(number[edge.to]);
        json::writeField(writer, edge_fields[2], &edge);
        writer.endObject();
    }
    writer.endArray();
    writer.endObject();
}

}  // namespace

std::array<Chain, chain_count> chains = initialStore();

uint8_t ChainState::soundingCount() const {
    return uint8_t(std::min<size_t>(loadRelaxed(pitch_count), max_pitches));
}

bool Chain::nameEquals(std::string_view text) const {
    const uint64_t length = loadRelaxed(name_len);
    // The bound on the length keeps the loop inside the buffer.
    if (length != text.size() || length > max_name_length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (loadRelaxed(name[i]) != text[i]) return false;
    }
    return true;
}

void Chain::setName(std::string_view text) {
    // If the cut at 32 falls inside a character it moves back: with a two-byte character at bytes
    // 31 and 32, byte 32 is a continuation byte and the length becomes 31.
    size_t length = std::min(text.size(), max_name_length);
    // Never end inside a multi-byte character.
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    // Writes the whole buffer, so nothing of a longer old name stays behind and the last byte is
    // zero.
    for (size_t i = 0; i < sizeof name; ++i) storeRelaxed(name[i], i < length ? text[i] : '\0');
    storeRelaxed(name_len, uint64_t(length));
}

std::string_view Chain::nameView() const { return {name, size_t(std::min<uint64_t>(name_len, max_name_length))}; }

std::optional<uint8_t> Chain::getFirstState() const {
    for (size_t s = 0; s < max_states; ++s) {
        if (loadRelaxed(states[s].used)) return uint8_t(s);
    }
    return std::nullopt;
}

bool Chain::isUsedState(uint8_t state) const { return state < max_states && loadRelaxed(states[state].used); }

bool Chain::isUsableEdge(size_t e) const {
    const ChainEdge& edge = edges[e];
    // A loaded edge may hold any end from 0 to 255; isUsedState checks the range before it
    // indexes. `e` itself is not checked and must be below max_edges.
    return loadRelaxed(edge.used) && isUsedState(loadRelaxed(edge.from)) && isUsedState(loadRelaxed(edge.to));
}

std::optional<uint8_t> Chain::addState(float x, float y) {
    for (size_t s = 0; s < max_states; ++s) {
        ChainState& state = states[s];
        if (state.used) continue;
        storeRelaxed(state.x, x);
        storeRelaxed(state.y, y);
        // A freed slot still holds its old state's values, so all eight pitches are set, not just
        // the one that sounds.
        for (uint16_t& pitch : state.pitches) storeRelaxed(pitch, uint16_t(60));
        storeRelaxed(state.pitch_count, uint8_t(1));
        storeRelaxed(state.vel_min, uint8_t(80));
        storeRelaxed(state.vel_max, uint8_t(120));
        storeRelaxed(state.used, true);
        return uint8_t(s);
    }
    return std::nullopt;
}

// Direction matters, so 2 to 5 and 5 to 2 are two edges, and an edge from a state to itself is
// accepted. The ends are not checked: isUsableEdge rejects the edge as long as either state is
// unused.
std::optional<uint16_t> Chain::addEdge(uint8_t from, uint8_t to) {
    for (const ChainEdge& edge : edges) {
        if (edge.used && edge.from == from && edge.to == to) return std::nullopt;
    }
    // A second pass, because the same edge may sit behind the first free slot.
    for (size_t e = 0; e < max_edges; ++e) {
        ChainEdge& edge = edges[e];
        if (edge.used) continue;
        storeRelaxed(edge.from, from);
        storeRelaxed(edge.to, to);
        storeRelaxed(edge.weight, 1.0f);
        storeRelaxed(edge.used, true);
        return uint16_t(e);
    }
    return std::nullopt;
}

void Chain::removeState(uint8_t state) {
    if (state >= max_states) return;
    storeRelaxed(states[state].used, false);
    // The edges must go too: addState reuses the slot, and edges left in place would attach
    // themselves to the new state.
    for (ChainEdge& edge : edges) {
        if (edge.used && (edge.from == state || edge.to == state)) storeRelaxed(edge.used, false);
    }
}

void Chain::removeEdge(uint16_t edge) {
    if (edge < max_edges) storeRelaxed(edges[edge].used, false);
}

std::optional<size_t> findChainByName(std::string_view name) {
    for (size_t slot = 0; slot < chain_count; ++slot) {
        const Chain& chain = chains[slot];
        if (loadRelaxed(chain.active) && chain.nameEquals(name)) return slot;
    }
    return std::nullopt;
}

// Does not look for an existing chain of the same name; with two of them, findChainByName returns
// the lower slot.
std::optional<size_t> createChain(std::string_view name) {
    for (size_t slot = 0; slot < chain_count; ++slot) {
        Chain& chain = chains[slot];
        if (loadRelaxed(chain.active)) continue;
        // Clearing the flags is enough, since addState and addEdge set the other fields when they
        // claim a slot.
        for (ChainState& state : chain.states) storeRelaxed(state.used, false);
        for (ChainEdge& edge : chain.edges) storeRelaxed(edge.used, false);
        storeRelaxed(chain.temporal, true);
        storeRelaxed(chain.beat_snap, true);
        chain.setName(name);
        storeRelaxed(chain.active, true);
        return slot;
    }
    return std::nullopt;
}

void clearStore() { chains.fill(Chain{}); }

void newProjectStore() { chains = initialStore(); }

void applyLoadedChains(std::span<const Chain> loaded) {
    clearStore();
    // Chains are packed from slot 0 in the order given, so chains saved from slots 0 and 2 come
    // back in 0 and 1.
    for (size_t i = 0; i < loaded.size() && i < chain_count; ++i) {
        chains[i] = loaded[i];
        chains[i].active = true;
    }
}

void writeSection(json::Writer& writer) {
    writer.beginArray();
    for (const Chain& chain : chains) {
        if (chain.active) writeChain(writer, chain);
    }
    writer.endArray();
}

Status readSavedChain(json::Reader& reader, Chain& chain) {
    chain = Chain{};
    chain.active = true;
    ChainState state;
    ChainEdge edge;
    size_t state_count = 0, edge_count = 0;
    return readKeys(reader, chain_fields, &chain, {"states", "edges"}, [&](std::string_view key, bool& taken) {
        if (key == "states") {
            taken = true;
            return json::readArray(reader, [&]() -> Status {
                if (auto read = readState(reader, state); !read) return read;
                // The first 64 states keep their file numbers, so no edge changes its meaning; an
                // edge to state 70 is still stored, but isUsableEdge refuses it.
                if (state_count < max_states) chain.states[state_count++] = state;  // the rest is dropped
                return {};
            });
        }
        if (key == "edges") {
            taken = true;
            return json::readArray(reader, [&]() -> Status {
                edge = ChainEdge{};
                edge.used = true;
                // An edge has no keys beyond the table, so the callback takes none and unknown
                // ones are skipped.
                if (auto read = readKeys(reader, edge_fields, &edge, {}, [](std::string_view, bool&) { return Status{}; });
                    !read)
                    return read;
                // The ends cannot be checked here, because "edges" may come before "states" in the
                // file.
                if (edge_count < max_edges) chain.edges[edge_count++] = edge;
                return {};
            });
        }
        // Success with `taken` still false tells readKeys to skip the value.
        return Status{};
    });
}

}  // namespace graph::markov_chains

#include "graph/nodes/pitch_harmony/markov_chain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graph/core/pools.h"
#include "graph/core/shared_field.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph::nodes::pitch_harmony::markov_chain {

namespace {

namespace store = graph::markov_chains;
using notes::noteOff;
using notes::noteOn;

constexpr PortDef ports[] = {
    inputPort("Clock", 1, SignalKind::Gate, 6, true, true),
    inputPort("Reset", 2, SignalKind::Gate),
    outputPort("Out", 1.5f, SignalKind::Note),
};

// The name keeps at most 32 bytes and is saved as its text alone.
constexpr json::FieldDesc nameField() {
    json::FieldDesc desc = JSON_STRING(Data, chain_name, chain_name_len);
    desc.count = store::max_name_length;
    return desc;
}
// The walker count takes any integer, clamped to 1 .. 8: a count from a file beyond what
// a byte holds (256, -1, 1e30) still loads the node.
constexpr json::FieldDesc data_fields[] = {nameField(), JSON_FIELD(Data, walker_count).bounded(1, max_walkers)};

// What a record missing its keys reads as: no chain, one walker.
Data savedDefaults() {
    Data data;
    data.chain_name_len = 0;
    std::fill(std::begin(data.chain_name), std::end(data.chain_name), '\0');
    return data;
}
const Data saved_defaults = savedDefaults();

constexpr NodeDef definition{
    .name = "Markov Chain",
    .description = "Probabilistic state machine for generative harmony",
    .flags = node_flags::Note | node_flags::Pitch | node_flags::Harmony | node_flags::Clock,
    .ports = ports,
    .width = 7,
    .height = 2,
};

// One walk of a block: the chain it follows and where its events go.
struct Walk {
    Data& data;
    const store::Chain& chain;
    NoteBuffer& out;

    // xorshift64, then the low 24 bits as a fraction in [0, 1).
    double draw() {
        uint64_t x = data.rng;
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        data.rng = x;
        return double(x & 0xFFFFFF) / double(1u << 24);
    }

    void endNotes(Walker& w, uint64_t frame) {
        for (uint8_t k = 0; k < std::min<uint8_t>(w.sounding_count, store::max_pitches); ++k) {
            out.push(noteOff(frame, w.sounding[k]));
        }
        w.sounding_count = 0;
    }

    // Sounds state `s` as one chord with one velocity; pitches above 127 sound nothing.
    void enter(Walker& w, uint8_t s, uint64_t frame) {
        const store::ChainState& state = chain.states[s % store::max_states];
        const uint8_t vel_min = loadRelaxed(state.vel_min), vel_max = loadRelaxed(state.vel_max);
        uint32_t v = vel_min;
        if (vel_min < vel_max) {
            const uint32_t range = (uint32_t(vel_max) - vel_min + 1) % 256;
            v = (vel_min + uint32_t(draw() * double(range))) % 256;
        }
        const uint8_t velocity = uint8_t(std::clamp<uint32_t>(v, 1, 127));
        const uint8_t count = state.soundingCount();
        for (uint8_t k = 0; k < count; ++k) {
            const uint16_t pitch = loadRelaxed(state.pitches[k]);
            if (pitch > 127) continue;
            out.push(noteOn(frame, uint8_t(pitch), velocity));
            if (w.sounding_count < store::max_pitches) w.sounding[w.sounding_count++] = uint8_t(pitch);
        }
    }

    // Sends `w` to the chain's first state `first` at `frame`; no next state yet.
    void restart(Walker& w, uint8_t first, uint64_t frame) {
        endNotes(w, frame);
        w.state = first;
        w.has_next = false;
        w.started = true;
        w.countdown = 0;
        enter(w, first, frame);
    }

    // Picks the next state of `w` among the edges leaving its state, by weight. Nothing
    // is chosen without an edge of positive total weight. `carry`: the countdown left
    // over from the arrival just made is added, so fractional lengths average out.
    void chooseNext(Walker& w, bool carry) {
        uint8_t candidates[store::max_edges];
        size_t count = 0;
        double total = 0;
        for (size_t e = 0; e < store::max_edges; ++e) {
            // The cheap test first: most edges start elsewhere.
            if (loadRelaxed(chain.edges[e].from) != w.state || !chain.isUsableEdge(e)) continue;
            candidates[count++] = uint8_t(e);
            total += double(loadRelaxed(chain.edges[e].weight));
        }
        if (count == 0 || !(total > 0)) return;
        double r = total * draw();
        size_t chosen = count - 1;
        for (size_t c = 0; c < count; ++c) {
            r -= double(loadRelaxed(chain.edges[candidates[c]].weight));
            if (r <= 0) {
                chosen = c;
                break;
            }
        }
        const uint8_t next = loadRelaxed(chain.edges[candidates[chosen]].to);
        double length = 1;
        if (loadRelaxed(chain.temporal)) {
            const store::ChainState& a = chain.states[w.state];
            const store::ChainState& b = chain.states[next];
            const double dx = double(loadRelaxed(b.x)) - double(loadRelaxed(a.x));
            const double dy = double(loadRelaxed(b.y)) - double(loadRelaxed(a.y));
            const double d = std::sqrt(dx * dx + dy * dy);
            length = loadRelaxed(chain.beat_snap) ? std::max(std::round(d), 1.0) : std::max(d, 0.25);
        }
        w.next_state = next;
        w.step_length = float(length);
        w.has_next = true;
        w.countdown = carry ? float(double(w.countdown) + length) : float(length);
    }

    // One tick for walker `w`: a restart when it has no state of the chain, an arrival
    // when its countdown runs out, a choice when it has no next state.
    void tick(Walker& w, uint64_t frame) {
        if (!w.started || !chain.isUsedState(w.state)) {
            const auto first = chain.getFirstState();
            if (!first) return;
            restart(w, *first, frame);
        }
        if (!w.has_next) {
            chooseNext(w, false);
            return;
        }
        w.countdown -= 1;
        if (w.countdown > 0) return;
        endNotes(w, frame);
        w.state = w.next_state;
        w.has_next = false;
        // A state deleted while the walker was on its way sounds nothing: the walker
        // starts over from the first state, or waits for one.
        if (!chain.isUsedState(w.state)) {
            const auto first = chain.getFirstState();
            if (!first) return;
            restart(w, *first, frame);
            chooseNext(w, false);
            return;
        }
        enter(w, w.state, frame);
        chooseNext(w, true);
    }

    // A walker whose state was deleted ends its chord at the block's start, without
    // waiting for a tick (the clock may be stopped, or no state may be left to go to).
    void endNotesOfDeletedStates() {
        for (uint8_t i = 0; i < std::min(data.active_walkers, max_walkers); ++i) {
            Walker& w = data.walkers[i];
            if (w.sounding_count != 0 && !chain.isUsedState(w.state)) endNotes(w, 0);
        }
    }

    // The walkers in use follow the count asked for: new ones enter the first state at
    // frame 0, removed ones end their notes there.
    void applyWalkerCount() {
        if (!data.walkers[0].started && data.walker_count != data.active_walkers) {
            storeRelaxed(data.requested_walkers, data.walker_count);  // a loaded count
        }
        const uint8_t target = std::clamp<uint8_t>(loadRelaxed(data.requested_walkers), 1, max_walkers);
        const uint8_t active = std::min(data.active_walkers, max_walkers);
        const auto first = chain.getFirstState();
        for (uint8_t i = active; i < target; ++i) {
            Walker& w = data.walkers[i];
            w = Walker{.active = true};
            if (first) restart(w, *first, 0);
        }
        for (uint8_t i = target; i < active; ++i) {
            Walker& w = data.walkers[i];
            endNotes(w, 0);
            w.active = false;
            w.started = false;
        }
        data.active_walkers = target;
        storeRelaxed(data.walker_count, target);
    }
};

void publishDisplay(Data& data) {
    for (uint8_t i = 0; i < max_walkers; ++i) {
        const Walker& w = data.walkers[i];
        WalkerDisplay& shown = data.walker_display[i];
        storeRelaxed(shown.countdown, w.countdown);
        storeRelaxed(shown.step_length, w.step_length);
        storeRelaxed(shown.active, w.active && i < data.active_walkers);
        storeRelaxed(shown.state, w.state);
        storeRelaxed(shown.next_state, w.next_state);
        storeRelaxed(shown.has_next, w.has_next);
    }
    storeRelaxed(data.shown_walkers, data.active_walkers);
}

}  // namespace

std::string_view Data::chainName() const {
    return {chain_name, size_t(std::min<uint64_t>(chain_name_len, store::max_name_length))};
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return notes::makeNoteNode<Data>(id, arena, pool, NodeType::MarkovChain, ports, {}, process, onPause);
}

void onPause(Node& node) {
    Data& data = node.data<Data>();
    for (Walker& w : data.walkers) {
        w.sounding_count = 0;
        w.has_next = false;
        w.started = false;
    }
    data.last_clock = 0;
    data.last_reset = 0;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    NoteBuffer& out = node.pool->note(node.outputs[output_notes].buffer_index);
    out.clear();
    const std::string_view name = data.chainName();
    const auto slot = name.empty() ? std::nullopt : store::findChainByName(name);
    if (!slot) {
        // No chain: what sounds ends now, once, and the walkers keep their places.
        for (Walker& w : data.walkers) {
            for (uint8_t k = 0; k < std::min<uint8_t>(w.sounding_count, store::max_pitches); ++k) {
                out.push(noteOff(0, w.sounding[k]));
            }
            w.sounding_count = 0;
        }
        return;
    }
    Walk walk{data, store::chains[*slot], out};
    walk.applyWalkerCount();
    walk.endNotesOfDeletedStates();

    const uint8_t* clock = clock::clockInput(node, input_clock);
    const Port& reset_port = node.inputs[input_reset];
    const uint8_t* reset = reset_port.connection_count > 0 ? node.pool->gate(reset_port.buffer_index) : nullptr;
    const uint64_t frames = node.pool->blockLength();
    const uint8_t active = data.active_walkers;
    for (uint64_t f = 0; f < frames; ++f) {
        if (reset) {
            if (clock::isRising(reset[f], data.last_reset)) {
                if (const auto first = walk.chain.getFirstState()) {
                    for (uint8_t i = 0; i < active; ++i) {
                        if (data.walkers[i].active) walk.restart(data.walkers[i], *first, f);
                    }
                }
            }
            data.last_reset = reset[f];
        }
        if (clock::isRising(clock[f], data.last_clock)) {
            for (uint8_t i = 0; i < active; ++i) {
                if (data.walkers[i].active) walk.tick(data.walkers[i], f);
            }
        }
        data.last_clock = clock[f];
    }
    publishDisplay(data);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::MarkovChain, definition, init);
    registerNodeData<Data>(tables, NodeType::MarkovChain, data_fields, 0, &saved_defaults);
}

}  // namespace graph::nodes::pitch_harmony::markov_chain

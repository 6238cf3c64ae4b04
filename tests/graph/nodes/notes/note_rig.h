#pragma once
// A note node in a small Graph: note sources the test fills block by block, gate
// sources whose frames a function of the absolute frame gives, and every note output
// recorded with absolute frames. 44,100 Hz, 256-frame blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/nodes/clock/clock_rig.h"
#include "graph/services/global_context.h"
#include "support/audio_node_harness.h"

namespace test_support {

// A note event as tests compare it (a note-off's velocity byte holds nothing and is 0).
struct Note {
    uint64_t frame = 0;  // within its block when sent; absolute when recorded
    uint8_t kind = graph::note_on;
    uint8_t pitch = 0;
    uint8_t velocity = 0;
    uint8_t channel = 0;
    bool operator==(const Note&) const = default;
};
inline Note on(uint8_t pitch, uint8_t velocity = 100, uint64_t frame = 0, uint8_t channel = 0) {
    return {frame, graph::note_on, pitch, velocity, channel};
}
inline Note off(uint8_t pitch, uint64_t frame = 0, uint8_t channel = 0) {
    return {frame, graph::note_off, pitch, 0, channel};
}
inline void PrintTo(const Note& n, std::ostream* os) {
    *os << (n.kind == graph::note_on ? "on(" : "off(") << int(n.pitch);
    if (n.kind == graph::note_on) *os << " v" << int(n.velocity);
    *os << " ch" << int(n.channel) << " @" << n.frame << ")";
}
using Notes = std::vector<Note>;

// Pitches of the note-ons, in order.
inline std::vector<int> pitchesOn(const Notes& notes) {
    std::vector<int> pitches;
    for (const Note& n : notes) {
        if (n.kind == graph::note_on) pitches.push_back(n.pitch);
    }
    return pitches;
}
inline std::vector<uint64_t> framesOn(const Notes& notes) {
    std::vector<uint64_t> frames;
    for (const Note& n : notes) {
        if (n.kind == graph::note_on) frames.push_back(n.frame);
    }
    return frames;
}

// The notes a stream leaves sounding, as a voice allocator counts them: each note-on
// opens one note of its pitch and channel and each note-off ends the oldest one open.
// The note-ons still open, in the order they were sent.
inline Notes openNotes(const Notes& notes) {
    Notes open;
    for (const Note& n : notes) {
        if (n.kind == graph::note_on) {
            open.push_back(n);
            continue;
        }
        const auto match = std::find_if(open.begin(), open.end(), [&](const Note& o) {
            return o.pitch == n.pitch && o.channel == n.channel;
        });
        if (match != open.end()) open.erase(match);
    }
    return open;
}

struct NoteRig {
    static constexpr uint64_t block = 256;

    AudioNodeHarness h{32, 64};
    uint16_t id;
    uint64_t frame = 0;                  // absolute frame of the next block's first frame
    std::map<uint8_t, Notes> recorded;   // per listened note output, every event so far
    std::map<uint8_t, Notes> last;       // per listened note output, the last block's events

    explicit NoteRig(graph::NodeType type) : id(h.addReal(type)) { graph::engine_sample_rate.store(44100.0f); }
    ~NoteRig() { graph::global_context::beats_per_frame.store(0); }

    // The transport plays at `bpm` from beat 0: each block gets the beat position of its
    // first frame, as the engine's block would give it; a jump is counted first.
    void play(double bpm) {
        namespace gc = graph::global_context;
        gc::beats_per_frame.store(bpm / (60.0 * 44100.0));
        gc::transport_jump_count.fetch_add(1);
        beat = 0;
        playing = true;
    }
    void stop() {
        graph::global_context::transport_stop_count.fetch_add(1);
        playing = false;
    }

    graph::Node& node() { return h.node(id); }
    template <typename D>
    D& data() { return h.node(id).data<D>(); }

    // A note source on input `input`.
    void plugNotes(uint8_t input) {
        const uint16_t src = h.source(graph::SignalKind::Note);
        h.connect(src, 0, id, input);
        note_sources[input] = src;
    }
    // A gate source on input `input` whose frames `fn` gives.
    void plugGate(uint8_t input, FrameFn fn) {
        const uint16_t src = h.source(graph::SignalKind::Gate);
        h.connect(src, 0, id, input);
        gate_sources[input] = {src, std::move(fn)};
    }
    void unplug(uint8_t input) {
        uint16_t src = 0;
        if (auto n = note_sources.find(input); n != note_sources.end()) {
            src = n->second;
            note_sources.erase(n);
        } else if (auto g = gate_sources.find(input); g != gate_sources.end()) {
            src = g->second.src;
            gate_sources.erase(g);
        }
        ASSERT_NE(src, 0) << "nothing on input " << int(input);
        ASSERT_TRUE(h.graph.disconnectPorts(src, 0, id, input).has_value());
    }
    // Connects a sink to note output `output` and records it.
    void listen(uint8_t output) {
        const uint16_t sink = h.add({graph::SignalKind::Note}, {});
        h.connect(id, output, sink, 0);
        sinks[output] = sink;
        recorded[output];
    }
    // Takes the sink off note output `output`; nothing is recorded from it until it is
    // listened to again.
    void unlisten(uint8_t output) {
        auto sink = sinks.find(output);
        ASSERT_NE(sink, sinks.end()) << "output " << int(output) << " is not listened to";
        ASSERT_TRUE(h.graph.disconnectPorts(id, output, sink->second, 0).has_value());
        sinks.erase(sink);
        last.erase(output);
    }
    // Queues events (frames within the block) for input `input` in the next block.
    void send(uint8_t input, const Notes& notes) {
        Notes& queue = queued[input];
        queue.insert(queue.end(), notes.begin(), notes.end());
    }

    // Runs `blocks` blocks; what was sent goes out in the first.
    void run(uint64_t blocks = 1) {
        graph::SignalDataPool& pool = h.graph.pool();
        for (uint64_t b = 0; b < blocks; ++b) {
            for (const auto& [input, src] : note_sources) {
                graph::NoteBuffer& buffer = pool.note(h.node(src).outputs[0].buffer_index);
                buffer.clear();
                for (const Note& n : queued[input]) {
                    buffer.push({.frame = uint16_t(n.frame), .kind = n.kind, .pitch = n.pitch,
                                 .velocity = n.velocity, .channel = n.channel});
                }
            }
            queued.clear();
            for (const auto& [input, feed] : gate_sources) {
                uint8_t* gate = pool.gate(h.node(feed.src).outputs[0].buffer_index);
                for (uint64_t i = 0; i < block; ++i) gate[i] = uint8_t(feed.fn(frame + i));
            }
            namespace gc = graph::global_context;
            gc::beat_position.store(beat);
            h.process(id);
            if (playing) beat += gc::beats_per_frame.load() * double(block);
            for (auto& [output, events] : recorded) {
                if (!sinks.contains(output)) continue;
                const graph::NoteBuffer& buffer = pool.note(h.node(id).outputs[output].buffer_index);
                Notes& shown = last[output];
                shown.clear();
                for (uint16_t e = 0; e < buffer.count; ++e) {
                    const graph::NoteEvent& ev = buffer.events[e];
                    const bool is_on = ev.kind == graph::note_on;
                    shown.push_back({ev.frame, ev.kind, ev.pitch, is_on ? ev.velocity : uint8_t(0), ev.channel});
                    events.push_back({frame + ev.frame, ev.kind, ev.pitch, is_on ? ev.velocity : uint8_t(0), ev.channel});
                }
            }
            frame += block;
        }
    }
    // One block with `notes` on input 0; the events of output 0 in it.
    Notes block0(const Notes& notes = {}) {
        send(0, notes);
        run();
        return last[0];
    }

private:
    struct GateFeed {
        uint16_t src;
        FrameFn fn;
    };
    std::map<uint8_t, uint16_t> note_sources;
    std::map<uint8_t, uint16_t> sinks;  // per listened note output
    std::map<uint8_t, GateFeed> gate_sources;
    std::map<uint8_t, Notes> queued;
    double beat = 0;
    bool playing = false;
};

}  // namespace test_support

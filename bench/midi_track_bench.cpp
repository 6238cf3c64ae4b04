// 32 MIDI Track nodes, each looping a 4,096-note clip, at 48 kHz and 256 frames a block:
// ns per block of the node's per-block pick beside the literal per-frame scan.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "base/allocators.h"
#include "graph/core/engine_globals.h"
#include "graph/nodes/timeline/midi_track.h"
#include "graph/stores/arrangement.h"
#include "graph/services/global_context.h"
#include "graph/stores/piano_roll_clips.h"
#include "support/graph_fixture.h"

namespace {

namespace gc = graph::global_context;
namespace arr = graph::arrangement;
namespace prc = graph::piano_roll_clips;
namespace mt = graph::nodes::timeline::midi_track;

// Each track takes two nodes in the fixture, the MIDI Track and a note sink, hence the `2 * tracks
// + 4` there.
constexpr int tracks = 32;

// Starts again from beat 0 on each call and divides the elapsed time by `blocks`, so runs of
// different lengths stay comparable. The time covers all the nodes in `ids` plus the small cost of
// the loop itself.
double nsPerBlock(test_support::GraphFixture& fx, const std::vector<uint16_t>& ids, bool literal, int blocks) {
    double beat = 0;
    const double bpf = gc::beats_per_frame.load();
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b) {
        gc::beat_position.store(beat);
        for (uint16_t id : ids) {
            graph::Node& node = fx.node(id);
            literal ? mt::processLiteral(node) : mt::process(node);
        }
        // At 1/24,000 beat a frame a block is about 0.0107 beat: 4,000 blocks cover some 42.7
        // beats, 40 blocks only 0.43.
        beat += bpf * 256;
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / blocks;
}

}  // namespace

int main() {
    graph::engine_sample_rate.store(48000);
    graph::engine_block_length.store(256);
    gc::global_bpm.store(120);
    // Has to agree with the tempo and sample rate stored above, because nsPerBlock moves the beat
    // by this value and not by the tempo.
    gc::beats_per_frame.store(120.0 / (60.0 * 48000));
    gc::transport_state.store(gc::transport_play);
    prc::initArena(allocators::general_memory_source);
    prc::resetTable();
    arr::resetTracks();
    const size_t clip = *prc::createClip();
    prc::clips[clip].length_bars = 16;
    for (int n = 0; n < 4096; ++n) {
        // Starts lie 1/64 apart and each note lasts 0.05, so three or four overlap; the pitch
        // repeats only after 48 notes, so overlapping notes differ in pitch.
        if (!prc::clips[clip].addNote({float(n) / 64.0f, 0.05f, uint8_t(36 + n % 48), 100})) return 1;
    }
    test_support::GraphFixture fx(2 * tracks + 4, 4 * tracks + 16);
    std::vector<uint16_t> ids;
    for (int t = 0; t < tracks; ++t) {
        arr::Track& track = arr::tracks[size_t(t)];
        track.used = 1;
        track.id = uint32_t(t + 1);
        track.kind = arr::TrackKind::midi;
        if (!track.addPlacement(uint16_t(clip), 0, 4096)) return 1;
        const uint16_t id = fx.addReal(graph::NodeType::MidiTrack);
        // The same `t + 1` as the track's id above: this ties the node to its track.
        fx.node(id).data<mt::State>().data.track_id = uint32_t(t + 1);
        const uint16_t sink = fx.add({graph::SignalKind::Note}, {});
        if (!fx.graph.connectPortsImpl(id, mt::output_notes, sink, 0, false)) return 1;
        ids.push_back(id);
    }
    nsPerBlock(fx, ids, false, 200);  // warm-up
    const double pick = nsPerBlock(fx, ids, false, 4000);
    const double scan = nsPerBlock(fx, ids, true, 40);  // slow: a few blocks
    std::printf("32 MIDI tracks, 4,096-note clips, 48 kHz, 256 frames: %.0f ns per block (per-frame scan: %.0f ns)\n",
                pick, scan);
    // Torn down in reverse: the tracks that place the clip, then the clip table, then its arena.
    arr::resetTracks();
    prc::resetTable();
    prc::deinitArena();
    return 0;
}

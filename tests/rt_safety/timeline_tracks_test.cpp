// The three timeline track nodes bound to tracks with placements, one audio placement
// playing a ready stretch render and one track capturing a take, run through the audio
// callback under the real-time guard while the transport plays, jumps and pauses.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/allocators.h"
#include "assets/chunked_buffer.h"
#include "assets/sample.h"
#include "graph/nodes/timeline/audio_track.h"
#include "graph/nodes/timeline/midi_track.h"
#include "graph/nodes/timeline/track_nodes.h"
#include "graph/registry/node_type.h"
#include "graph/stores/arrangement.h"
#include "graph/stores/audio_clips.h"
#include "graph/stores/automation_clips.h"
#include "graph/services/global_context.h"
#include "graph/stores/piano_roll_clips.h"
#include "graph/stores/stretch_cache.h"
#include "support/realtime_guard.h"
#include "support/render.h"

namespace {

using graph::NodeType;
namespace gc = graph::global_context;
namespace arr = graph::arrangement;
namespace prc = graph::piano_roll_clips;
namespace ac = graph::audio_clips;
namespace acl = graph::automation_clips;
namespace tn = graph::nodes::timeline;

TEST(RealtimeSafety, TimelineTrackNodesPlayAndCaptureWithoutHeapOrLocks) {
    test_support::PatchRenderer r;
    ASSERT_TRUE(r.ready());
    // The piano roll arena has to exist before createClip below. It is released at the end of the
    // test, after the clip table is reset.
    prc::initArena(allocators::general_memory_source);
    prc::resetTable();
    arr::resetTracks();
    acl::resetTable();

    // Fills a slot of the global track table directly and returns a reference to it, so placements
    // can be added. Nodes bind by the id given here, not by the slot: id 2 sits in slot 1.
    auto track = [](size_t slot, uint32_t id, arr::TrackKind kind) -> arr::Track& {
        arr::Track& t = arr::tracks[slot];
        t.used = 1;
        t.id = id;
        t.kind = kind;
        t.armed = 1;
        return t;
    };
    arr::Track& midi = track(0, 1, arr::TrackKind::midi);
    arr::Track& audio = track(1, 2, arr::TrackKind::audio);
    arr::Track& automation = track(2, 3, arr::TrackKind::automation);

    const size_t clip = *prc::createClip();
    prc::clips[clip].length_bars = 1;
    // The values cycle with different periods, so notes pile up on the same first value: n = 0,
    // 16, 32 and so on all give 0. The third value runs from 40 to 87.
    for (int n = 0; n < 200; ++n) {
        ASSERT_TRUE(prc::clips[clip].addNote({float(n % 16) * 0.25f, float(n % 5) * 0.4f, uint8_t(40 + n % 48), 100}));
    }
    // Both placements refer to one clip and overlap, so the track has to play the same notes from
    // two placements at once.
    ASSERT_TRUE(midi.addPlacement(uint16_t(clip), 0, 8));
    ASSERT_TRUE(midi.addPlacement(uint16_t(clip), 2, 5));

    std::vector<float> values(44100 * 2);
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(std::sin(double(i) * 0.05));
    assets::Sample raw;
    raw.data = values.data();
    raw.value_count = values.size();
    raw.channels = 2;
    raw.frames.store(44100);
    raw.sample_rate.store(44100);
    // Shares the sine values with the raw sample but declares 48000 Hz instead of 44100. Neither
    // sample owns the data, so the vector must outlive all rendering.
    assets::Sample render;
    render.data = values.data();
    render.value_count = values.size();
    render.channels = 2;
    render.frames.store(44100);
    render.sample_rate.store(48000);
    ac::clips[0].used = 1;
    ac::clips[0].sample = &raw;
    const auto plain = audio.addPlacement(0, 0, 16);
    const auto stretched = audio.addPlacement(0, 1, 16);
    ASSERT_TRUE(plain && stretched);
    // The placement is read out as a copy, changed and written back. The cache key below is
    // computed from this same changed copy; a later change to the stretch settings would leave the
    // entry under a key that no longer fits.
    arr::SerializedPlacement p = audio.placements[*stretched].read();
    p.stretch = 2;
    p.stretch_algo = uint8_t(arr::StretchAlgorithm::stretch);
    audio.placements[*stretched].write(p);
    graph::stretch_cache::StretchCacheEntry& entry = graph::stretch_cache::entries[0];
    const graph::stretch_cache::Key key = *graph::stretch_cache::keyFor(0, p);
    entry.stretch_key = key.stretch_key;
    entry.semitone_key = key.semitone_key;
    entry.clip_slot = key.clip_slot;
    entry.algorithm = key.algorithm;
    entry.render = &render;
    // Stored last, once the key fields and the render pointer are in place, so a reader that sees
    // the flag set can also find the rest filled in.
    std::atomic_ref(entry.ready).store(1);

    const size_t curve = *acl::createClip();
    acl::clips[curve].addPoint(0, 0.1f);
    acl::clips[curve].addPoint(3, 0.9f);
    ASSERT_TRUE(automation.addPlacement(uint16_t(curve), 0, 32));

    auto add = [&](NodeType type, uint32_t track_id) {
        const uint16_t id = r.add(type);
        // EXPECT rather than ASSERT, because this lambda returns a value and a fatal assertion
        // needs a void function.
        EXPECT_NE(id, 0);
        graph::storeRelaxed(tn::bindingOf(r.node(id)).track_id, track_id);
        return id;
    };
    const uint16_t midi_node = add(NodeType::MidiTrack, 1);
    const uint16_t audio_node = add(NodeType::AudioTrack, 2);
    const uint16_t automation_node = add(NodeType::AutomationTrack, 3);
    const uint16_t osc = r.add(NodeType::WaveformOsc);
    const uint16_t mixer = r.add(NodeType::BusSend);
    // The oscillator feeds the audio track's input, which gives the take a signal, and the track's
    // output fans out to two nodes.
    ASSERT_TRUE(r.connect(osc, 0, audio_node, 0));
    ASSERT_TRUE(r.connect(audio_node, 0, mixer, 0));
    const uint16_t out = r.add(NodeType::AudioOutput);
    ASSERT_TRUE(r.connect(audio_node, 0, out, 0));
    (void)automation_node;

    // A take on the audio track: chunks come from the test, one spare at a time.
    std::vector<std::vector<float>> chunks(8, std::vector<float>(assets::chunk_values));
    // The chunk table starts with null pointers only. The sample memory is the eight vectors
    // above, allocated in advance so that no chunk has to be created while a block renders.
    std::vector<float*> table(assets::max_chunks, nullptr);
    assets::ChunkedBuffer buffer;
    buffer.chunks = table.data();
    size_t given = 0;
    auto& audio_state = r.node(audio_node).data<tn::audio_track::State>();
    tn::audio_track::startRecording(audio_state, &buffer);
    auto& midi_state = r.node(midi_node).data<tn::midi_track::State>();
    tn::midi_track::setRecording(midi_state, true);

    gc::transport_state.store(gc::transport_play);
    std::vector<float> device(r.blockLength() * 2);
    r.renderBlock(device.data());  // the plan is built here, outside the guard
    test_support::RealtimeCounts counts;
    for (int block = 0; block < 1500; ++block) {
        // Transport changes land between blocks: a jump before block 500, a pause covering blocks
        // 700 to 799, then play again to the end.
        if (block == 500) gc::transport_jump_count.fetch_add(1);
        if (block == 700) gc::transport_state.store(gc::transport_pause);
        if (block == 800) gc::transport_state.store(gc::transport_play);
        // Refills the spare only after it has been taken, and at most eight times; after that the
        // take gets no further chunks.
        if (!buffer.spare.load() && given < chunks.size()) buffer.spare.store(chunks[given++].data());
        {
            // The scope holds just the render call, so the refill above and the assertions below,
            // which may allocate, stay out of the counts.
            test_support::RealtimeGuard guard;
            r.renderBlock(device.data());
            counts += guard.stop();
        }
        for (float v : device) ASSERT_TRUE(std::isfinite(v)) << block;
    }
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    // Shows that the take really captured something, so the zero counts don't come from an idle
    // recorder.
    EXPECT_GT(tn::audio_track::recordedFrames(audio_state), 0u);
    // Recording must end while the buffer and its chunks still exist; being declared after the
    // renderer, they are destroyed before it.
    tn::audio_track::stopRecording(audio_state);
    tn::midi_track::setRecording(midi_state, false);
    // The cache entry and the clip slot are global but point at samples local to this test, so
    // they are cleared before those go out of scope.
    entry = graph::stretch_cache::StretchCacheEntry{};
    ac::clips[0] = ac::AudioClip{};
    arr::resetTracks();
    acl::resetTable();
    prc::resetTable();
    prc::deinitArena();
}

}  // namespace

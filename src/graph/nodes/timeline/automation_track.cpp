/*
 * Fills a block of control values from the automation placements of the bound track. For each
 * placement that overlaps the block, the frames inside it are turned into clip beats and looked up
 * in the clip's points. The transport state is not consulted, so a standing position still yields
 * its value.
 */
#include "graph/nodes/timeline/automation_track.h"

#include <algorithm>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/stores/automation_clips.h"
#include "graph/services/global_context.h"

namespace graph::nodes::timeline::automation_track {

namespace {

namespace gc = graph::global_context;
namespace arr = graph::arrangement;
namespace acl = graph::automation_clips;

// The clip's value at clip beat t.
float valueAt(const acl::AutomationClip& clip, float t) {
    const uint32_t n = clip.pointCount();
    if (n == 0) return 0.0f;
    const acl::AutomationPoint first = clip.point(0);
    if (n == 1 || t <= first.beat) return first.value;
    const acl::AutomationPoint last = clip.point(n - 1);
    if (t >= last.beat) return last.value;
    // Needs points sorted by beat. The search keeps point lo at or before t and point hi after it
    // until they are neighbours: with beats 0, 1, 2, 4 and t = 1.5 it ends on the points at 1 and
    // 2.
    uint32_t lo = 0, hi = n - 1;
    while (lo + 1 < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (clip.point(mid).beat > t) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    const acl::AutomationPoint a = clip.point(lo), b = clip.point(hi);
    const float span = b.beat - a.beat;
    if (!(span > 0)) return b.value;
    return a.value + (b.value - a.value) * ((t - a.beat) / span);
}

}  // namespace

void process(Node& node) {
    State& s = node.data<State>();
    const Port& port = node.outputs[output_out];
    if (port.connection_count == 0) return;
    const uint64_t frames = std::min(node.pool->blockLength(), max_block_length);
    float* out = node.pool->control(port.buffer_index);
    // Cleared before the early returns, so a missing track gives zeros. Gaps between placements
    // stay 0 on a bipolar track too, which is where v = 0.5 lands.
    std::memset(out, 0, frames * sizeof(float));
    const arr::Track* track = arr::findTrack(boundTrack(s.data));
    const double w = gc::beats_per_frame.load(std::memory_order_relaxed);
    if (!track || !(w > 0) || frames == 0) return;
    const bool bipolar = loadRelaxed(track->bipolar) != 0;
    const double pos0 = gc::beat_position.load(std::memory_order_relaxed);
    const double block_end = pos0 + w * double(frames);
    for (size_t slot = 0; slot < arr::placement_count; ++slot) {
        const arr::Placement& p = track->placements[slot];
        if (!p.isUsed()) continue;
        const arr::SerializedPlacement f = p.read();
        const double end = f.start_beat + f.length_beats;
        if (!(f.start_beat < block_end) || !(end > pos0)) continue;
        if (f.clip_index >= acl::clip_count) continue;
        const acl::AutomationClip& clip = acl::clips[f.clip_index];
        if (!clip.isUsed()) continue;
        for (uint64_t i = 0; i < frames; ++i) {
            const double pos = pos0 + w * double(i);
            if (!(f.start_beat <= pos && pos < end)) continue;
            // Clips do not loop here: beyond the last point its value holds.
            const float v = valueAt(clip, float(pos - f.start_beat + f.clip_offset_beats));
            // Assigned, not summed, so where placements overlap the higher slot wins.
            out[i] = bipolar ? 2.0f * v - 1.0f : v;
        }
    }
}

}  // namespace graph::nodes::timeline::automation_track

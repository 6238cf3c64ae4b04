/*
 * Decides which reverse, pitch and stretch renders audio placements need, makes them on the global
 * worker and hands the finished samples to playback. Requester and player both turn a placement
 * into the same key with keyFor. requestForPlacement claims a free entry under that key and queues
 * a job, renderTask runs render and publishes the result, and findRender looks it up. An entry
 * counts as free while its ready and pending flags are both 0. A shared generation counter ties
 * the jobs to reset and deinit: it must move on before either deals with the worker, and the
 * worker must be done before entries are freed.
 */
#include "graph/stores/stretch_cache.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <utility>

#include "base/allocators.h"
#include "assets/asset_manager.h"
#include "graph/stores/audio_clips.h"
#include "base/worker.h"

namespace graph::stretch_cache {

std::array<StretchCacheEntry, entry_count> entries{};

namespace {

// Bumped by reset: a render that sees it move on stops at its next hop.
std::atomic<uint64_t> generation{0};
std::atomic<uint64_t> hops_made{0};

allocators::MemorySource& memory() { return allocators::general_memory_source; }

// x rounded half away from zero, when the result fits between `low` and `high`.
std::optional<int64_t> roundedKey(double x, double low, double high) {
    // The finite test and the bounds come before the cast because converting an out-of-range
    // double to an integer is undefined. The 9.2e18 that keyFor passes lies just under the int64_t
    // limit of about 9.223e18.
    if (!std::isfinite(x)) return std::nullopt;
    const double r = std::round(x);  // std::round rounds halves away from zero
    if (r < low || r > high) return std::nullopt;
    return int64_t(r);
}

// One queued render. The settings are copied from the placement, so later edits to it do not reach
// a running job. The source sample is only borrowed and has to outlive the job; the entry is the
// slot the job publishes into.
struct StretchJob {
    const assets::Sample* source = nullptr;
    StretchCacheEntry* entry = nullptr;
    double stretch = 1.0;
    float semitones = 0;
    uint8_t algorithm = 0;
    uint8_t reverse = 0;
    uint64_t generation = 0;
};

void clearPending(StretchCacheEntry& entry) {
    std::atomic_ref<uint8_t>(entry.pending).store(0, std::memory_order_release);
}

// Ends a job whether it ran or not: renderTask calls it last, and the worker holds it as the
// release callback. The entry must not be touched once pending is cleared, since without a ready
// render it may be claimed again at once. The job was built with placement new, so it is destroyed
// by hand and its storage goes back to the same memory source.
void releaseJob(void* argument) {
    auto* job = static_cast<StretchJob*>(argument);
    if (!job) return;
    clearPending(*job->entry);
    job->~StretchJob();
    memory().free(job);
}

// Only the stretch algorithm changes the duration; any other gives 1. The clamp applies to the
// render and not to the key, so stretches of 12 and 15 get separate entries with equal renders.
double timeFactor(const RenderSettings& s) {
    const double f = s.algorithm == uint8_t(arrangement::StretchAlgorithm::stretch) ? s.stretch : 1.0;
    return std::clamp(f, min_time_factor, max_time_factor);
}

// Buffer sizes of a render, or none when they would pass max_render_bytes.
struct Plan {
    uint64_t frames_out = 0;   // M
    uint64_t work_length = 0;  // L (overlap-add only)
    double factor = 1;         // F
    double pitch = 1;          // P
    bool plain = true;
};

// Sizes everything before anything is allocated; requestForPlacement also uses it to refuse a
// render before claiming an entry. Example: 48,000 mono frames at stretch 1.5 and +12 semitones
// give F = 1.5, P = 2, M = 72,000 and L = 144,000. Reading the work buffer at twice the speed then
// raises the pitch an octave and still yields 72,000 frames.
std::optional<Plan> plan(uint64_t frames, uint32_t channels, const RenderSettings& s) {
    Plan p;
    p.factor = timeFactor(s);
    p.pitch = std::exp2(double(s.semitones) / 12.0);
    if (!std::isfinite(p.factor) || !std::isfinite(p.pitch) || p.pitch <= 0) return std::nullopt;
    p.frames_out = frames == 0 ? 0 : std::max<uint64_t>(1, uint64_t(p.factor * double(frames)));
    // Overlap-add needs one full window of source, so a source under 2,048 frames takes the plain
    // path whatever its settings, and render can subtract window_length from the frame count
    // without wrapping.
    p.plain = (s.algorithm == uint8_t(arrangement::StretchAlgorithm::repitch) && s.semitones == 0) ||
              frames < window_length;
    double bytes = double(p.frames_out) * channels * sizeof(float);
    if (s.reverse) bytes += double(frames) * channels * sizeof(float);
    if (!p.plain) {
        // The work buffer covers every position the output reads (i x P up to M x P):
        // it follows F x P exactly as the analysis hop does, so no render ends in silence.
        const double length = std::trunc(p.factor * p.pitch * double(frames));
        // Written as a negated less-than so that NaN and infinity are refused too, before the cast
        // to an integer.
        if (!(length < double(max_render_bytes))) return std::nullopt;
        p.work_length = uint64_t(length);
        bytes += double(std::max<uint64_t>(p.work_length, window_length)) * sizeof(float) +
                 double(frames + 2) * sizeof(float);  // one channel of the source
    }
    if (bytes > double(max_render_bytes)) return std::nullopt;
    return p;
}

// Without a generation pointer a render cannot be stopped, which is the default for direct
// callers. Relaxed order is enough because no other data is read on the strength of the counter.
bool stopped(const RenderControl& control) {
    return control.generation && control.generation->load(std::memory_order_relaxed) != control.started_generation;
}

// Linear interpolation of `values` (length n) at `position`; 0 where floor is past the
// end, the last value alone where floor + 1 is.
inline float interpolate(const float* values, uint64_t n, double position) {
    const double floor_position = std::floor(position);
    if (floor_position >= double(n)) return 0.0f;
    const auto i = uint64_t(floor_position);
    if (i + 1 >= n) return values[i];
    const float t = float(position - floor_position);
    return values[i] + (values[i + 1] - values[i]) * t;
}

// The score of candidate k: sum over j = 0, 2, ..., 1,022 of template(j) x source(k + j),
// with the template's even samples packed in `packed` and the source's even- and
// odd-indexed samples in two halves, so the products run over contiguous memory.
inline float score(const float* packed, const float* evens, const float* odds, uint64_t k) {
    // Samples k, k + 2, k + 4... share one parity, so they lie side by side in one half. For k = 7
    // they are source samples 7, 9, 11..., which start at odds[3].
    const float* s = (k % 2 == 0) ? evens + k / 2 : odds + k / 2;
    // Eight separate sums can be kept in vector registers; a single running float sum would force
    // the additions to be done one after another.
    float lanes[8] = {};
    for (size_t j = 0; j < search_radius; j += 8) {
        for (size_t l = 0; l < 8; ++l) lanes[l] += packed[j + l] * s[j + l];
    }
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

const std::array<float, window_length>& hann() {
    static const std::array<float, window_length> window = [] {
        std::array<float, window_length> w{};
        // Dividing by window_length rather than window_length - 1 makes w[n] + w[n + 1,024] equal
        // 1, so overlapped windows keep the level steady.
        for (size_t n = 0; n < window_length; ++n)
            w[n] = float(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * double(n) / double(window_length))));
        return w;
    }();
    return window;
}

// Frees its buffers however the render ends.
struct Buffers {
    float* reversed = nullptr;
    float* work = nullptr;
    float* channel = nullptr;  // one channel of the source, evens then odds
    float* out = nullptr;
    ~Buffers() {
        for (float* b : {reversed, work, channel, out}) memory().free(b);
    }
};

}  // namespace

std::optional<Key> keyFor(uint16_t clip_slot, const arrangement::SerializedPlacement& placement) {
    const bool stretching = placement.stretch_algo == uint8_t(arrangement::StretchAlgorithm::stretch);
    if (!std::isfinite(placement.stretch) || !std::isfinite(placement.semitones)) return std::nullopt;
    const bool needs = placement.reverse != 0 || placement.semitones != 0 ||
                       (stretching && std::fabs(placement.stretch - 1.0) >= unity_tolerance);
    if (!needs) return std::nullopt;
    const auto stretch_key = stretching ? roundedKey(placement.stretch * 1000.0, -9.2e18, 9.2e18) : int64_t(0);
    const auto semitone_key = roundedKey(double(placement.semitones) * 100.0, INT32_MIN, INT32_MAX);
    if (!stretch_key || !semitone_key) return std::nullopt;
    return Key{.stretch_key = *stretch_key,
               .semitone_key = int32_t(*semitone_key),
               .clip_slot = clip_slot,
               .algorithm = placement.stretch_algo,
               .reverse = uint8_t(placement.reverse ? 1 : 0)};
}

Key StretchCacheEntry::key() const {
    return {.stretch_key = stretch_key, .semitone_key = semitone_key, .clip_slot = clip_slot,
            .algorithm = algorithm, .reverse = reverse};
}

bool StretchCacheEntry::isReady() const {
    // atomic_ref needs a non-const object, hence the cast; the flag is only loaded. Acquire pairs
    // with the release store in renderTask, so the key and render written earlier are visible once
    // this returns true.
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(ready)).load(std::memory_order_acquire) != 0;
}

bool StretchCacheEntry::isPending() const {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(pending)).load(std::memory_order_acquire) != 0;
}

void requestForPlacement(uint16_t clip_index, const arrangement::SerializedPlacement& placement) {
    const auto key = keyFor(clip_index, placement);
    if (!key) return;
    for (const StretchCacheEntry& entry : entries) {
        if ((entry.isReady() || entry.isPending()) && entry.key() == *key) return;
    }
    if (clip_index >= audio_clips::clip_count) return;
    const audio_clips::AudioClip& clip = audio_clips::clips[clip_index];
    const assets::Sample* source = clip.isUsed() ? clip.loadSample() : nullptr;
    if (!source) return;
    const RenderSettings settings{.stretch = placement.stretch, .semitones = placement.semitones,
                                  .algorithm = placement.stretch_algo, .reverse = placement.reverse != 0};
    // Tested before an entry is claimed: entries are not evicted, so a render that cannot be made
    // must not take one.
    if (!plan(source->frameCount(), std::max<uint32_t>(source->channels, 1), settings)) return;

    auto free_entry = std::find_if(entries.begin(), entries.end(),
                                   [](const StretchCacheEntry& e) { return !e.isReady() && !e.isPending(); });
    if (free_entry == entries.end()) return;  // no eviction: the placement keeps its raw sample
    // Allocated before the entry is written, so a failure here leaves the entry free.
    void* storage = memory().allocate(sizeof(StretchJob), alignof(StretchJob));
    if (!storage) return;
    StretchCacheEntry& entry = *free_entry;
    entry.stretch_key = key->stretch_key;
    entry.semitone_key = key->semitone_key;
    entry.clip_slot = key->clip_slot;
    entry.algorithm = key->algorithm;
    entry.reverse = key->reverse;
    std::atomic_ref<assets::Sample*>(entry.render).store(nullptr, std::memory_order_release);
    std::atomic_ref<uint8_t>(entry.ready).store(0, std::memory_order_release);
    // Published after the key fields, so a thread that sees pending set also sees the whole key.
    std::atomic_ref<uint8_t>(entry.pending).store(1, std::memory_order_release);
    auto* job = new (storage) StretchJob{.source = source,
                                         .entry = &entry,
                                         .stretch = placement.stretch,
                                         .semitones = placement.semitones,
                                         .algorithm = placement.stretch_algo,
                                         .reverse = placement.reverse,
                                         .generation = generation.load(std::memory_order_relaxed)};
    // A job that cannot be queued is released, which frees the entry again.
    worker::submitStartingIfNeeded(worker::global_worker, {.run = renderTask, .argument = job, .release = releaseJob});
}

// The key is compared only after ready has been loaded as set. The returned sample still belongs
// to the table and is valid until reset or deinit frees it.
const assets::Sample* findRender(const Key& key) {
    for (const StretchCacheEntry& entry : entries) {
        if (!entry.isReady() || entry.key() != key) continue;
        return std::atomic_ref<assets::Sample*>(const_cast<assets::Sample*&>(entry.render)).load(std::memory_order_acquire);
    }
    return nullptr;
}

Result<assets::Sample*> render(const assets::Sample& source, const RenderSettings& settings,
                               const RenderControl& control) {
    const uint64_t n = source.frameCount();
    const uint32_t channels = std::max<uint32_t>(source.channels, 1);
    const auto p = plan(n, channels, settings);
    if (!p) return std::unexpected(Error::OutOfMemory);
    const uint64_t m = p->frames_out;
    Buffers buffers;

    // The source as flat frames, reversed when asked.
    auto read = [&](uint64_t frame, uint32_t c) { return source.value(frame, c); };
    if (settings.reverse && n > 0) {
        buffers.reversed = memory().allocateArray<float>(n * channels);
        if (!buffers.reversed) return std::unexpected(Error::OutOfMemory);
        for (uint64_t i = 0; i < n; ++i) {
            for (uint32_t c = 0; c < channels; ++c) buffers.reversed[i * channels + c] = source.value(n - 1 - i, c);
        }
    }
    auto sourceValue = [&](uint64_t frame, uint32_t c) {
        return buffers.reversed ? buffers.reversed[frame * channels + c] : read(frame, c);
    };

    // At least one float is requested even for an empty source, so a null result always means that
    // the allocation failed.
    buffers.out = memory().allocateArray<float>(std::max<uint64_t>(m * channels, 1));
    if (!buffers.out) return std::unexpected(Error::OutOfMemory);

    if (p->plain) {
        for (uint64_t i = 0; i < m; ++i) {
            // With factor 2, output frame 3 reads position 1.5, halfway between source frames 1
            // and 2. With factor 1 the fraction is 0 and frames are copied exactly. Past the last
            // frame the source counts as silence, so a stretched ending fades towards 0.
            const double position = double(i) / p->factor;
            const double floor_position = std::floor(position);
            const auto f = uint64_t(floor_position);
            const float t = float(position - floor_position);
            for (uint32_t c = 0; c < channels; ++c) {
                const float a = f < n ? sourceValue(f, c) : 0.0f;
                const float b = f + 1 < n ? sourceValue(f + 1, c) : 0.0f;
                buffers.out[i * channels + c] = a + (b - a) * t;
            }
        }
    } else {
        const uint64_t work_size = std::max<uint64_t>(p->work_length, window_length);
        buffers.work = memory().allocateArray<float>(work_size);
        buffers.channel = memory().allocateArray<float>(n + 2);
        if (!buffers.work || !buffers.channel) return std::unexpected(Error::OutOfMemory);
        const auto& window = hann();
        // The source advances by this much for each 1,024 frames written. With F = 1.5 and P = 2
        // it is about 341.3, kept as a double so that the fraction does not drift away over many
        // hops.
        const double analysis_hop = double(synthesis_hop) / (p->factor * p->pitch);
        const uint64_t last = n - window_length;
        float* evens = buffers.channel;
        // The even half takes the extra sample of an odd length: for n = 5, evens holds samples 0,
        // 2 and 4, and odds starts at index 3 with samples 1 and 3.
        float* odds = buffers.channel + (n + 1) / 2;
        std::array<float, search_radius> packed{};
        for (uint32_t c = 0; c < channels; ++c) {
            std::fill_n(buffers.work, work_size, 0.0f);
            for (uint64_t i = 0; i < n; ++i) (i % 2 == 0 ? evens[i / 2] : odds[i / 2]) = sourceValue(i, c);
            auto at = [&](uint64_t i) { return i % 2 == 0 ? evens[i / 2] : odds[i / 2]; };
            double a = 0;
            uint64_t y = 0, q = 0;
            // The first window is written even when L is shorter than a window, which is why
            // work_size is never below window_length. For L = 5,000 windows start at 0, 1,024 and
            // 2,048; one at 3,072 would end at 5,120.
            for (bool first = true; first || y + window_length <= p->work_length; first = false) {
                if (stopped(control)) return std::unexpected(Error::Unavailable);
                const auto k0 = uint64_t(std::min(a, double(last)));
                uint64_t chosen = k0;
                if (!first) {
                    // The template is what naturally followed the previously chosen window in the
                    // source. The candidate most like it joins the overlap with its waveform in
                    // step. Capping at last keeps template and window reads inside the source.
                    const uint64_t t0 = std::min(q + synthesis_hop, last);
                    for (size_t j = 0; j < search_radius; ++j) packed[j] = at(t0 + 2 * j);
                    const uint64_t low = k0 > search_radius ? k0 - search_radius : 0;
                    const uint64_t high = std::min(k0 + search_radius, last);
                    float best = -INFINITY;
                    for (uint64_t k = low; k <= high; k += 2) {
                        const float s = score(packed.data(), evens, odds, k);
                        if (s > best) {  // the earliest wins a tie; a NaN score never wins
                            best = s;
                            chosen = k;
                        }
                    }
                }
                float* out = buffers.work + y;
                for (size_t i = 0; i < window_length; ++i) out[i] += at(chosen + i) * window[i];
                y += synthesis_hop;
                // The nominal position advances from itself and not from the chosen candidate, so
                // search offsets do not add up and change the duration.
                a += analysis_hop;
                q = chosen;
                hops_made.fetch_add(1, std::memory_order_relaxed);
                if (control.hops) control.hops->fetch_add(1, std::memory_order_relaxed);
            }
            for (uint64_t i = 0; i < m; ++i) {
                buffers.out[i * channels + c] = p->pitch == 1.0 ? (i < work_size ? buffers.work[i] : 0.0f)
                                                                : interpolate(buffers.work, work_size, double(i) * p->pitch);
            }
        }
    }
    // The exchange clears the pointer before the call, so Buffers does not free memory that has
    // been handed over, even when adoption fails.
    assets::Sample* made = assets::adoptFlatSample(std::exchange(buffers.out, nullptr), m, channels, source.rate());
    if (!made) return std::unexpected(Error::OutOfMemory);
    return made;
}

void renderTask(void* argument) {
    auto* job = static_cast<StretchJob*>(argument);
    const RenderSettings settings{.stretch = job->stretch, .semitones = job->semitones, .algorithm = job->algorithm,
                                  .reverse = job->reverse != 0};
    const RenderControl control{.generation = &generation, .started_generation = job->generation};
    // A plain render has no hops and does not look at the counter, so this is its only chance to
    // be skipped. One that finishes after the counter has moved is still published, and reset
    // frees it after waiting.
    if (!stopped(control)) {
        if (auto made = render(*job->source, settings, control)) {
            StretchCacheEntry& entry = *job->entry;
            std::atomic_ref<assets::Sample*>(entry.render).store(*made, std::memory_order_release);
            std::atomic_ref<uint8_t>(entry.ready).store(1, std::memory_order_release);
        }
    }
    // A failed or stopped render leaves ready at 0, so clearing pending here makes the entry free
    // for a later request.
    releaseJob(job);
}

uint64_t hopCount() { return hops_made.load(std::memory_order_relaxed); }

namespace {

// Requires that the worker is finished and the audio thread is not reading: samples are freed at
// once and the entries are then overwritten with ordinary, non-atomic writes.
void freeEntries() {
    for (StretchCacheEntry& entry : entries) {
        std::atomic_ref<uint8_t>(entry.ready).store(0, std::memory_order_release);
        assets::freeSample(std::atomic_ref<assets::Sample*>(entry.render).exchange(nullptr, std::memory_order_acq_rel));
        clearPending(entry);
        entry = StretchCacheEntry{};
    }
}

}  // namespace

void reset() {
    // Moving the counter first lets a running overlap-add render stop early, and dropping the
    // queue keeps waitIdle from working through it. Freeing comes last because a running job still
    // writes to its entry.
    generation.fetch_add(1, std::memory_order_relaxed);
    worker::global_worker.dropQueued(renderTask);
    worker::global_worker.waitIdle();
    freeEntries();
}

void deinit() {
    generation.fetch_add(1, std::memory_order_relaxed);
    worker::global_worker.stop();
    freeEntries();
}

}  // namespace graph::stretch_cache

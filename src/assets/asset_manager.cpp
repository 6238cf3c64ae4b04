/*
 * Keeps samples in a table by id and reference count, and passes file work to one worker thread
 * through a job queue. A load first makes a Loading entry, then queues a job whose result the
 * worker puts into that entry; a direct load goes through atomic slots instead. A recording starts
 * as an entry over a chunked buffer, is fed spare chunks while it grows, and is finalized and
 * written by a save job. The entries lock guards the table, the jobs lock the queue, and a
 * lock-free ring brings the audio thread's requests to collectDeferredReleases. Jobs are refused
 * until init has run.
 */
#include "assets/asset_manager.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>

#include "base/allocators.h"
#include "assets/wav_file.h"
#include "base/paths.h"

namespace assets {

AssetManager asset_manager;

namespace {

allocators::MemorySource& memory() { return allocators::general_memory_source; }

// The record is built with placement new in memory from the source, so it must end as in
// freeSample, with an explicit destructor call and a free to the same source, never with delete.
Sample* newSample() {
    void* record = memory().allocate(sizeof(Sample), alignof(Sample));
    return record ? new (record) Sample{} : nullptr;
}

}  // namespace

Sample* adoptFlatSample(float* data, uint64_t frames, uint32_t channels, uint32_t sample_rate) {
    Sample* sample = newSample();
    if (!sample) {
        memory().free(data);
        return nullptr;
    }
    sample->data = data;
    sample->value_count = frames * channels;
    // Without channels value_count is 0, so the frame count must be 0 too, or readers would expect
    // values that do not exist.
    sample->frames.store(channels == 0 ? 0 : frames, std::memory_order_relaxed);
    sample->channels = channels;
    sample->sample_rate.store(sample_rate, std::memory_order_relaxed);
    computePeaksInto(data, sample->value_count, channels, sample->peaks, peak_bins);
    return sample;
}

void freeSample(Sample* sample) {
    if (!sample) return;
    // The chunked flag decides which field owns the audio, buffer or data; it has to be set
    // together with the matching pointer.
    if (sample->chunked) {
        ChunkedBuffer::deinit(sample->buffer, memory());
    } else if (sample->data) {
        memory().free(sample->data);
    }
    sample->~Sample();
    memory().free(sample);
}

void freeOverview(float* overview) {
    if (overview) memory().free(overview);
}

// --- Set-up and tear-down --------------------------------------------------------

Status AssetManager::init() {
    // A second call succeeds without starting another thread.
    if (worker_started_) return {};
    pool_.allocator = &memory();
    pool_.reserve_target = 3;
    // Set before the thread starts, because workerLoop leaves at once when it reads false. The
    // catch below takes it back if no thread could be made.
    running_.store(true, std::memory_order_release);
    try {
        worker_ = std::thread([this] { workerLoop(); });
    } catch (const std::system_error& e) {
        running_.store(false, std::memory_order_release);
        return std::unexpected(e.code() == std::errc::resource_unavailable_try_again ? Error::SystemResources
                                                                                     : Error::Unexpected);
    }
    worker_started_ = true;
    return {};
}

Status AssetManager::prepareRecordingsFolder() {
    if (auto made = paths::makeDirectories(recordings_folder_relative); !made) return made;
    paths::PathBuffer buffer;
    auto joined = paths::join(buffer, recordings_folder_relative);
    if (!joined) return std::unexpected(joined.error());
    try {
        // The joined path is copied because it may point into the local buffer, which ends with
        // this call.
        recordings_folder_.assign(*joined);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

void AssetManager::stopWorker() {
    running_.store(false, std::memory_order_release);
    {
        // The worker checks running_ and begins to wait under this same lock. Taking it here means
        // the worker either waits already and gets the wake-up, or will still read false; without
        // it the notice could fall between check and wait, and join would hang.
        std::lock_guard guard(jobs_lock_);
        jobs_condition_.notify_all();
    }
    if (worker_started_) {
        // A job already under way is finished first; jobs still in the queue are not run.
        worker_.join();
        worker_started_ = false;
    }
}

// Only the worker: the rest of deinit frees through memory sources that, at the end of the
// program, may already be gone.
AssetManager::~AssetManager() { stopWorker(); }

void AssetManager::deinit() {
    stopWorker();
    {
        std::lock_guard guard(jobs_lock_);
        for (Job& job : jobs_) {
            if (job.kind == JobKind::Load && job.direct) {
                job.target.overview->store(nullptr, std::memory_order_release);
                job.target.sample->store(nullptr, std::memory_order_release);
            }
        }
        jobs_.clear();
        // Wakes a thread in waitIdle, whose condition now holds.
        idle_condition_.notify_all();
    }
    recordings_folder_.clear();
    // Runs while the entries still exist. The worker has stopped, so queue refuses a collected
    // save and requestSave gives its reference back.
    collectDeferredReleases();
    {
        std::lock_guard guard(entries_lock_);
        // Entries go whatever their count is, so ids and sample pointers held elsewhere are dead
        // after this.
        for (auto& [id, entry] : entries_) freeEntryStorage(entry);
        entries_.clear();
    }
    pool_.freeAll();
    provisioning_.clear();
    provisioning_.shrink_to_fit();
}

// --- Worker ----------------------------------------------------------------------

bool AssetManager::queue(Job&& job) {
    {
        std::lock_guard guard(jobs_lock_);
        // A stopped store has no worker to take the job. On false the caller must undo its own
        // preparation: requestSave releases its reference, acquirePath removes its entry.
        if (!running_.load(std::memory_order_acquire)) return false;
        try {
            jobs_.push_back(std::move(job));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    jobs_condition_.notify_one();
    return true;
}

void AssetManager::workerLoop() {
    std::unique_lock lock(jobs_lock_);
    while (running_.load(std::memory_order_acquire)) {
        // The wait has no condition of its own; going back to the loop head checks both running_
        // and the queue again, so a wake-up without cause does no harm.
        if (jobs_.empty()) {
            idle_condition_.notify_all();
            jobs_condition_.wait(lock);
            continue;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Set under the same lock as the pop, so waitIdle cannot see an empty queue and take the
        // store for idle while this job is about to run.
        job_running_ = true;
        // Jobs run without the lock, so that other threads can queue more during a long decode and
        // the job itself may take the entries lock.
        lock.unlock();
        if (job.kind == JobKind::Load) runLoad(job);
        else runSave(job);
        lock.lock();
        job_running_ = false;
    }
    idle_condition_.notify_all();
}

void AssetManager::waitIdle() {
    std::unique_lock lock(jobs_lock_);
    idle_condition_.wait(lock, [this] {
        // A stopped worker also ends the wait, since nobody would empty the queue any more; the
        // return alone therefore does not prove that the jobs ran.
        return (jobs_.empty() && !job_running_) || !running_.load(std::memory_order_acquire);
    });
}

// The file decoded into a new flat sample with its peak table; why not when it cannot be
// read or decoded (only regular files are opened, so a FIFO never blocks the caller).
static Result<Sample*> decodeFile(const std::string& path) {
    // A path with a zero byte inside would name another file to the system.
    if (path.find('\0') != std::string::npos) return std::unexpected(Error::InvalidName);
    // The decoder writes straight into store-owned memory: one copy of the audio.
    auto decoded = wav_file::readAll(path.c_str(), memory());
    if (!decoded) return std::unexpected(decoded.error());
    // Until the record exists nothing owns the decoded values, so a failure here has to free them
    // by hand. From the assignment to data on, freeSample covers both.
    Sample* sample = newSample();
    if (!sample) {
        memory().free(decoded->samples);
        return std::unexpected(Error::OutOfMemory);
    }
    sample->chunked = 0;
    sample->data = decoded->samples;
    sample->value_count = decoded->frames * decoded->channels;
    sample->frames.store(decoded->channels == 0 ? 0 : decoded->frames, std::memory_order_relaxed);
    sample->channels = decoded->channels;
    sample->sample_rate.store(decoded->sample_rate, std::memory_order_relaxed);
    computePeaksInto(sample->data, sample->value_count, sample->channels, sample->peaks, peak_bins);
    return sample;
}

void AssetManager::runLoad(Job& job) {
    auto fail = [&](Error failure) {
        if (job.direct) {
            // The slots may still hold an earlier result nobody took: it is freed here.
            freeOverview(job.target.overview->exchange(nullptr, std::memory_order_acq_rel));
            freeSample(job.target.sample->exchange(nullptr, std::memory_order_acq_rel));
            if (job.target.loading) job.target.loading->store(0, std::memory_order_release);
        } else {
            setFailed(job.id, failure);
        }
    };

    auto decoded = decodeFile(job.path);
    if (!decoded) {
        fail(decoded.error());
        return;
    }
    Sample* sample = *decoded;

    if (job.direct) {
        // A failed allocation does not fail the load: the sample is still published, with a null
        // overview, so readers must accept that pair.
        auto* overview = static_cast<float*>(memory().allocate(overview_peaks * sizeof(float), 64, true));
        if (overview) overviewFromPeaks(sample->peaks, overview);
        // The release half makes the peak values visible with the pointer, and the acquire half
        // lets this thread free what it swapped out. With the overview going first, a reader that
        // acquires the new sample finds its overview slot already updated.
        freeOverview(job.target.overview->exchange(overview, std::memory_order_acq_rel));
        freeSample(job.target.sample->exchange(sample, std::memory_order_acq_rel));
        return;
    }

    std::unique_lock lock(entries_lock_);
    auto found = entries_.find(job.id);
    if (found != entries_.end()) {
        // Sample and state change under one lock, so whoever sees Ready from state() can fetch the
        // sample.
        found->second.sample = sample;
        found->second.state = AssetState::Ready;
        return;
    }
    // Freeing needs no entry, so the lock is dropped before it.
    lock.unlock();
    freeSample(sample);  // every holder let go while it was loading
}

void AssetManager::runSave(const Job& job) {
    // The job holds a reference since it was queued: a recording released meanwhile is
    // still saved.
    struct Reference {
        // The destructor gives the job's reference back on every return path below. It may be the
        // last one, so the sample must not be touched after this function.
        AssetManager& store;
        uint32_t id;
        ~Reference() { store.release(id); }
    } reference{*this, job.id};
    Sample* sample = nullptr;
    {
        std::lock_guard guard(entries_lock_);
        auto found = entries_.find(job.id);
        if (found == entries_.end() || !found->second.sample) return;
        // The pointer stays valid after the lock is dropped because of the job's reference.
        sample = found->second.sample;
    }

    // Comes before the file work, so the recording gets its length and peaks even when there is no
    // folder or the write fails.
    finalizeRecording(job.id, job.frames);
    if (recordings_folder_.empty()) return;

    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) now.tv_sec = 0;
    std::tm utc{};
    const time_t seconds = now.tv_sec;
    gmtime_r(&seconds, &utc);
    char path[save_path_capacity];
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets. The id keeps two recordings
    // saved in the same second apart.
    const int length = std::snprintf(path, sizeof path, "%.*s/rec_%04d%02d%02d-%02d%02d%02d_%u.wav",
                                     int(recordings_folder_.size()), recordings_folder_.data(), utc.tm_year + 1900,
                                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, job.id);
    // snprintf returns the length the full text would need, so a value of the capacity or more
    // means the name was cut.
    if (length < 0 || size_t(length) >= sizeof path) return;

    // Written beside the target and renamed over it once complete, so a failed write
    // never leaves a cut-short recording under the final name.
    char partial[save_path_capacity + 8];
    std::snprintf(partial, sizeof partial, "%s.part", path);

    const uint64_t frames = std::min<uint64_t>(job.frames, sample->frameCount());
    wav_file::Writer writer;
    // Chunks hold interleaved stereo, matching the 2 that beginRecording sets and the factor 2 in
    // the chunk offset below.
    const uint32_t channels = sample->chunked ? 2 : sample->channels;
    if (!writer.open(partial, channels, sample->rate())) return;
    bool written = true;
    if (!sample->chunked) {
        written = writer.write(sample->data, frames).has_value();
    } else {
        for (uint64_t f = 0; f < frames && written;) {
            const float* chunk = sample->buffer->chunk(f / chunk_frames);
            if (!chunk) break;  // absent or unused chunk: the recording ends here
            // Stops at the end of the chunk or of the recording, whichever is nearer. Two and a
            // half chunks of frames are written as one full chunk, another, then half a chunk.
            const uint64_t count = std::min(chunk_frames - f % chunk_frames, frames - f);
            written = writer.write(chunk + (f % chunk_frames) * 2, count).has_value();
            f += count;
        }
    }
    // close is called first, even after a failed write, so the file is shut before it is renamed
    // or removed.
    if (!writer.close() || !written || std::rename(partial, path) != 0) {
        std::remove(partial);
        return;
    }
    // From here on acquirePath finds this recording by its file name and shares the entry instead
    // of decoding the file.
    attachPath(job.id, std::string_view(path, size_t(length)));
}

// --- Entries ---------------------------------------------------------------------

void AssetManager::freeEntryStorage(AssetEntry& entry) {
    freeSample(entry.sample);
    entry.sample = nullptr;
    // Swapping with a temporary gives the string's memory back at once, which clear() need not do.
    // The entry itself stays in the table for the caller to erase.
    std::string().swap(entry.path);
}

// Null means no such entry or one without a sample, as while loading. The pointer is good only as
// long as the caller holds a reference, since the lock ends with the call.
Sample* AssetManager::getSample(uint32_t id) {
    if (id == 0) return nullptr;
    std::lock_guard guard(entries_lock_);
    auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : found->second.sample;
}

bool AssetManager::deferLater(Deferred request) {
    if (request.id == 0) return true;
    const uint64_t write = deferred_write_.load(std::memory_order_relaxed);
    // Both counters only grow and are reduced to a slot by the remainder. With write at 1030 and
    // read at 6 the difference is 1024, so the ring is full; once read reaches 7, slot 1030 % 1024
    // = 6 may be reused.
    if (write - deferred_read_.load(std::memory_order_acquire) >= deferred_release_capacity) return false;
    deferred_releases_[write % deferred_release_capacity] = request;
    // The release store comes after the slot is filled, so a consumer that sees the new counter
    // also sees the whole request.
    deferred_write_.store(write + 1, std::memory_order_release);
    return true;
}

bool AssetManager::releaseLater(uint32_t id) { return deferLater({.id = id, .kind = DeferredKind::Release}); }

bool AssetManager::setRecordingSampleRateLater(uint32_t id, uint32_t rate) {
    return deferLater({.id = id, .value = rate, .kind = DeferredKind::SetRate});
}

bool AssetManager::requestSaveLater(uint32_t id, uint32_t frames) {
    return deferLater({.id = id, .value = frames, .kind = DeferredKind::Save});
}

void AssetManager::collectDeferredReleases() {
    uint64_t read = deferred_read_.load(std::memory_order_relaxed);
    while (read != deferred_write_.load(std::memory_order_acquire)) {
        // Copied out before the read counter moves, because the producer may overwrite the slot
        // right after that. The order of requests is kept: a save queued before a release takes
        // its own reference first, so the recording outlives that release.
        const Deferred request = deferred_releases_[read % deferred_release_capacity];
        deferred_read_.store(++read, std::memory_order_release);
        switch (request.kind) {
            case DeferredKind::SetRate: setRecordingSampleRate(request.id, request.value); break;
            case DeferredKind::Save: requestSave(request.id, request.value); break;
            default: release(request.id); break;
        }
    }
}

bool AssetManager::retain(uint32_t id) {
    if (id == 0) return false;
    std::lock_guard guard(entries_lock_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    ++found->second.refcount;
    return true;
}

// Takes the entries lock itself, and the mutex is not recursive: calling this with the lock held
// would deadlock. The last reference frees the sample and erases the entry in the same locked
// step.
void AssetManager::release(uint32_t id) {
    if (id == 0) return;
    std::lock_guard guard(entries_lock_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    if (--found->second.refcount > 0) return;
    freeEntryStorage(found->second);
    entries_.erase(found);
}

// The bytes are not zero-terminated and a longer path is cut, so callers must use the returned
// count.
size_t AssetManager::copyPath(uint32_t id, std::span<char, copy_path_capacity> destination) {
    if (id == 0) return 0;
    std::lock_guard guard(entries_lock_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return 0;
    const size_t n = std::min(found->second.path.size(), destination.size());
    std::memcpy(destination.data(), found->second.path.data(), n);
    return n;
}

void AssetManager::attachPath(uint32_t id, std::string_view path) {
    // The copy is made before the lock, so running out of memory leaves the entry as it was. After
    // the swap it holds the old path, which is freed once the guard is gone.
    std::string copy;
    try {
        copy.assign(path);
    } catch (const std::bad_alloc&) {
        return;
    }
    std::lock_guard guard(entries_lock_);
    auto found = entries_.find(id);
    if (found != entries_.end()) found->second.path.swap(copy);
}

void AssetManager::setFailed(uint32_t id, Error failure) {
    std::lock_guard guard(entries_lock_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    found->second.state = AssetState::Failed;
    found->second.failure = failure;
}

std::optional<Error> AssetManager::failure(uint32_t id) {
    std::lock_guard guard(entries_lock_);
    auto found = entries_.find(id);
    if (found == entries_.end() || found->second.state != AssetState::Failed) return std::nullopt;
    return found->second.failure;
}

std::string_view loadFailureReason(Error error) {
    switch (error) {
        case Error::FileNotFound: return "the file is missing";
        case Error::AccessDenied: return "it may not be read";
        case Error::FileTooBig: return "it is larger than 2 GiB";
        case Error::UnsupportedType: return "it is not a WAV file the program can read";
        case Error::OutOfMemory:
        case Error::Overflow: return "there is not enough memory for it";
        case Error::InvalidName: return "its name holds a zero byte";
        case Error::NoAudio: return "it holds no audio";
        default: return "it could not be read";
    }
}

void AssetManager::setRecordingSampleRate(uint32_t id, uint32_t rate) {
    std::lock_guard guard(entries_lock_);
    auto found = entries_.find(id);
    if (found != entries_.end() && found->second.sample) {
        found->second.sample->sample_rate.store(rate, std::memory_order_relaxed);
    }
}

void AssetManager::requestSave(uint32_t id, uint32_t frames) {
    if (id == 0) return;
    {
        // The job's reference is taken before queueing; otherwise a release on another thread
        // could remove the recording before the worker reaches it.
        std::lock_guard guard(entries_lock_);
        auto found = entries_.find(id);
        if (found == entries_.end()) return;
        ++found->second.refcount;  // the job's, given back when it has run
    }
    Job job;
    job.kind = JobKind::Save;
    job.id = id;
    job.frames = frames;
    if (!queue(std::move(job))) release(id);  // a save that cannot be queued is dropped
}

void AssetManager::finalizeRecording(uint32_t id, uint64_t frames) {
    if (id == 0) return;
    Sample* sample;
    {
        std::lock_guard guard(entries_lock_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.sample) return;
        sample = found->second.sample;
        ++found->second.refcount;  // keeps the sample alive while the lock is not held
    }
    // The peaks are worked out into a local table without the lock, since reading a long recording
    // would hold up everyone else who needs the entries.
    float table[peak_bins] = {};
    computePeaksFromSampleInto(*sample, frames, table, peak_bins);
    {
        std::lock_guard guard(entries_lock_);
        // Looked up again because an insertion made while the lock was free may have rehashed the
        // table and invalidated the iterator.
        auto found = entries_.find(id);
        if (found != entries_.end()) {
            if (found->second.sample) {
                found->second.sample->frames.store(frames, std::memory_order_relaxed);
                std::memcpy(found->second.sample->peaks, table, sizeof table);
            }
            found->second.state = AssetState::Ready;
        }
    }
    release(id);
}

Result<Recording> AssetManager::beginRecording(uint32_t sample_rate) {
    ChunkedBuffer* buffer = ChunkedBuffer::create(pool_, memory());
    if (!buffer) return std::unexpected(Error::OutOfMemory);
    Sample* sample = newSample();
    if (!sample) {
        // The sample does not own the buffer yet, so it is freed separately here; after the
        // assignment below freeSample takes care of both.
        ChunkedBuffer::deinit(buffer, memory());
        return std::unexpected(Error::OutOfMemory);
    }
    sample->chunked = 1;
    sample->buffer = buffer;
    sample->channels = 2;
    sample->sample_rate.store(sample_rate, std::memory_order_relaxed);
    const uint32_t id = newId();
    {
        std::lock_guard guard(entries_lock_);
        try {
            // The single reference belongs to the caller, who must release it. The entry stays in
            // Recording until finalizeRecording makes it Ready.
            entries_.emplace(id, AssetEntry{.path = {}, .sample = sample, .refcount = 1, .state = AssetState::Recording});
            return Recording{buffer, id};
        } catch (const std::bad_alloc&) {
        }
    }
    // Reached only when the entry could not be inserted; the lock is already released.
    freeSample(sample);
    return std::unexpected(Error::OutOfMemory);
}

// Works in two passes: the first picks buffers under the entries lock and takes a reference to
// each, the second fills them without that lock. The second has to run unlocked because release
// takes the lock itself.
void AssetManager::provisionChunks() {
    provisioning_.clear();
    {
        std::lock_guard guard(entries_lock_);
        for (auto& [id, entry] : entries_) {
            Sample* sample = entry.sample;
            if (!sample || !sample->chunked || !sample->buffer) continue;
            ChunkedBuffer* buffer = sample->buffer;
            if (buffer->spare.load(std::memory_order_acquire) != nullptr) continue;
            if (buffer->used.load(std::memory_order_acquire) >= max_chunks) continue;
            try {
                // Stored before the count goes up, so a failed push leaves no reference that
                // nobody would give back.
                provisioning_.push_back({id, buffer});
            } catch (const std::bad_alloc&) {
                continue;  // this buffer waits for the next frame
            }
            ++entry.refcount;  // the buffer stays alive until its spare is filled
        }
    }
    for (const Provisioned& item : provisioning_) {
        // With no chunk to be had the buffer simply keeps an empty spare and is picked again on
        // the next call; its reference is released either way.
        float* chunk = pool_.take();
        if (chunk) {
            float* previous = item.buffer->spare.exchange(chunk, std::memory_order_acq_rel);
            pool_.giveBack(previous);  // never expected: only this pass fills spares
        }
        release(item.id);
    }
    provisioning_.clear();
    pool_.topUp(2);
}

uint32_t AssetManager::acquirePath(std::string_view path) {
    {
        std::lock_guard guard(entries_lock_);
        // The table is keyed by id, so finding a path means walking all entries. A Failed entry
        // matches too, so the file is not tried again while someone holds it.
        for (auto& [id, entry] : entries_) {
            if (entry.path == path) {
                ++entry.refcount;
                return id;
            }
        }
    }
    if (!running_.load(std::memory_order_acquire)) return 0;
    const uint32_t id = newId();
    Job job;
    try {
        job.path.assign(path);
        std::string entry_path(path);
        std::lock_guard guard(entries_lock_);
        // The entry must exist before the job is queued: a worker that finds no entry for the id
        // frees the decoded sample. The guard ends with this block, so queue never takes the jobs
        // lock while the entries lock is held, which keeps the lock order.
        entries_.emplace(id, AssetEntry{.path = std::move(entry_path), .sample = nullptr, .refcount = 1,
                                        .state = AssetState::Loading});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    job.kind = JobKind::Load;
    job.id = id;
    if (!queue(std::move(job))) {
        std::lock_guard guard(entries_lock_);
        auto found = entries_.find(id);
        if (found != entries_.end()) {
            freeEntryStorage(found->second);
            entries_.erase(found);
        }
        return 0;
    }
    return id;
}

uint32_t AssetManager::acquirePathNow(std::string_view path) {
    uint32_t shared = 0;
    {
        std::lock_guard guard(entries_lock_);
        for (auto& [id, entry] : entries_) {
            if (entry.path == path) {
                ++entry.refcount;
                shared = id;
                break;
            }
        }
    }
    if (shared != 0) {
        // Another load of the file is under way: wait for it, never with the lock held.
        for (int poll = 0; poll < 1000 && state(shared) == AssetState::Loading; ++poll)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return shared;
    }
    std::string entry_path;
    try {
        entry_path.assign(path);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Decoding runs without the lock. A file that cannot be decoded still gets an entry and a
    // nonzero id, so that failure() can tell why; the caller has to release it as well.
    auto decoded = decodeFile(entry_path);
    Sample* sample = decoded ? *decoded : nullptr;
    const uint32_t id = newId();
    try {
        std::lock_guard guard(entries_lock_);
        entries_.emplace(id, AssetEntry{.path = std::move(entry_path), .sample = sample, .refcount = 1,
                                        .state = sample ? AssetState::Ready : AssetState::Failed,
                                        .failure = decoded ? Error::ReadFailed : decoded.error()});
    } catch (const std::bad_alloc&) {
        freeSample(sample);
        return 0;
    }
    return id;
}

bool AssetManager::requestDirectLoad(std::string_view path, DirectLoadTarget target) {
    // The loading flag is optional, the other two slots are not. All of them must outlive the job,
    // because the worker, or deinit for a job never run, writes through these pointers after this
    // call has returned.
    if (!target.sample || !target.overview) return false;
    Job job;
    try {
        job.path.assign(path);
    } catch (const std::bad_alloc&) {
        return false;
    }
    job.kind = JobKind::Load;
    job.direct = true;
    job.target = target;
    return queue(std::move(job));
}

std::optional<AssetState> AssetManager::state(uint32_t id) {
    std::lock_guard guard(entries_lock_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return std::nullopt;
    return found->second.state;
}

size_t AssetManager::entryCount() {
    std::lock_guard guard(entries_lock_);
    return entries_.size();
}

uint32_t AssetManager::refcount(uint32_t id) {
    std::lock_guard guard(entries_lock_);
    auto found = entries_.find(id);
    // Zero can only mean an unknown id, since release erases an entry when its count reaches 0.
    return found == entries_.end() ? 0 : found->second.refcount;
}

}  // namespace assets

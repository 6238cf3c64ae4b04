#pragma once
// The one sample store of the program: decoded WAV files and live recordings by
// asset id, shared by reference count. One worker thread decodes files, builds their
// peak tables and writes recordings to "samples/loops"; the main thread queues jobs
// and looks entries up; the audio thread never waits for file work.
//
// Locks, when more than one is held, are taken in the order jobs lock, entries lock,
// chunk pool lock.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "assets/chunked_buffer.h"
#include "assets/sample.h"
#include "base/error.h"

namespace assets {

enum class AssetState : uint8_t { Loading = 0, Ready = 1, Failed = 2, Recording = 3 };

inline constexpr std::string_view recordings_folder_relative = "samples/loops";
inline constexpr size_t copy_path_capacity = 512;
inline constexpr size_t save_path_capacity = 1024;

struct AssetEntry {
    std::string path;  // empty for a recording not saved yet
    Sample* sample = nullptr;
    uint32_t refcount = 0;
    AssetState state = AssetState::Loading;
    Error failure = Error::ReadFailed;  // why a Failed entry failed
};

// Why a file did not load, in words for the user ("it is not a WAV file ...").
std::string_view loadFailureReason(Error error);

// Where a direct load (one that makes no entry) hands its result. The caller owns
// the Sample and the 64-value overview afterwards and frees them with freeSample and
// freeOverview. Both are published with release order, the overview first; a result
// an earlier load left in the slots is freed. A failed load empties both and clears
// `loading` when given.
struct DirectLoadTarget {
    std::atomic<Sample*>* sample = nullptr;
    std::atomic<float*>* overview = nullptr;
    std::atomic<uint8_t>* loading = nullptr;
};

struct Recording {
    ChunkedBuffer* buffer = nullptr;
    uint32_t id = 0;
};

class AssetManager {
public:
    AssetManager() = default;
    // Stops the worker if deinit did not: a program that ends without deinit (the
    // store is a global) exits instead of waiting forever on the worker's condition.
    ~AssetManager();
    AssetManager(const AssetManager&) = delete;
    AssetManager& operator=(const AssetManager&) = delete;

    // Starts the worker. SystemResources or Unexpected when the thread cannot start.
    Status init();
    // Creates "samples/loops" below the data folder and remembers its absolute path.
    // Without it, saves write nothing.
    Status prepareRecordingsFolder();
    // Stops the worker, frees queued jobs, every entry and every pooled chunk.
    void deinit();
    bool running() const { return running_.load(std::memory_order_acquire); }

    // Main thread (and workers where noted in the operation's comment).
    Sample* getSample(uint32_t id);
    // One more reference to an entry that exists (a job that reads its sample elsewhere);
    // false for an unknown id. Main thread and workers.
    bool retain(uint32_t id);
    void release(uint32_t id);
    // Copies up to 512 bytes of the entry's path; returns the count (0: none).
    size_t copyPath(uint32_t id, std::span<char, copy_path_capacity> destination);
    void attachPath(uint32_t id, std::string_view path);
    void setFailed(uint32_t id, Error failure = Error::ReadFailed);
    // Why a Failed entry failed; none for an entry in another state or an unknown id.
    std::optional<Error> failure(uint32_t id);
    // Main thread; the audio thread queues these through the ...Later forms below.
    void setRecordingSampleRate(uint32_t id, uint32_t rate);
    // Queues a save of the first `frames` frames; the job keeps the recording alive
    // until it has run.
    void requestSave(uint32_t id, uint32_t frames);
    void finalizeRecording(uint32_t id, uint64_t frames);
    Result<Recording> beginRecording(uint32_t sample_rate);
    // Main loop, once per frame: gives every growing recording a spare chunk and tops
    // the chunk pool up.
    void provisionChunks();
    // Audio thread (a node removed through the command ring): queues the release of one
    // reference for the main thread, without a lock or a free. False when the queue is
    // full: the reference then stays held until the store is torn down.
    bool releaseLater(uint32_t id);
    // Audio thread (a looper starting or ending a take): setRecordingSampleRate and
    // requestSave queued the same way, carried out in order with the releases. False when
    // the queue is full (the request is dropped).
    bool setRecordingSampleRateLater(uint32_t id, uint32_t rate);
    bool requestSaveLater(uint32_t id, uint32_t frames);
    // Main loop, once per frame, and deinit: carries out the queued requests.
    void collectDeferredReleases();

    // A reference to the entry for `path`: an existing entry is shared (whatever its
    // state), otherwise a new loading entry is made and a load job queued. 0 when
    // memory runs out or the worker is not running.
    uint32_t acquirePath(std::string_view path);
    // The same, loading on the calling thread: a new entry is decoded at once (Ready, or
    // Failed without a sample); an entry still loading elsewhere is waited for (1 ms
    // polls, at most 1,000, never with a lock held). 0 when memory runs out.
    uint32_t acquirePathNow(std::string_view path);
    // Queues a load whose result goes to `target`, not to an entry. False when it
    // could not be queued (the target is left as it was).
    bool requestDirectLoad(std::string_view path, DirectLoadTarget target);
    // The state of an entry, or none for an unknown id.
    std::optional<AssetState> state(uint32_t id);

    // Tests and diagnostics.
    size_t entryCount();
    uint32_t refcount(uint32_t id);
    // Waits until no job is queued or running (main thread).
    void waitIdle();
    ChunkPool& chunkPool() { return pool_; }
    std::string_view recordingsFolder() const { return recordings_folder_; }

private:
    enum class JobKind : uint8_t { Load, Save };
    struct Job {
        JobKind kind = JobKind::Load;
        std::string path;  // load: the file
        uint32_t id = 0;
        uint32_t frames = 0;  // save
        bool direct = false;
        DirectLoadTarget target{};
    };

    void workerLoop();
    // Tells the worker to stop and waits for it.
    void stopWorker();
    void runLoad(Job& job);
    void runSave(const Job& job);
    bool queue(Job&& job);
    uint32_t newId() { return next_id_.fetch_add(1, std::memory_order_relaxed); }
    // Frees a sample's storage and record (entries lock held or entry gone).
    void freeEntryStorage(AssetEntry& entry);

    std::unordered_map<uint32_t, AssetEntry> entries_;
    std::deque<Job> jobs_;
    std::thread worker_;
    bool worker_started_ = false;
    std::string recordings_folder_;
    ChunkPool pool_;
    struct Provisioned {
        uint32_t id;
        ChunkedBuffer* buffer;
    };
    std::vector<Provisioned> provisioning_;  // each holds a store reference during the pass
    std::mutex entries_lock_;
    std::atomic<uint32_t> next_id_{1};
    std::mutex jobs_lock_;
    std::condition_variable jobs_condition_;
    std::condition_variable idle_condition_;
    bool job_running_ = false;  // under the jobs lock
    std::atomic<bool> running_{false};
    // Requests queued by the audio thread: one producer (the thread that runs the blocks
    // and the command drain), one consumer (the main thread).
    enum class DeferredKind : uint8_t { Release, SetRate, Save };
    struct Deferred {
        uint32_t id = 0;
        uint32_t value = 0;  // the rate or the frames
        DeferredKind kind = DeferredKind::Release;
    };
    bool deferLater(Deferred request);
    static constexpr uint64_t deferred_release_capacity = 1024;
    std::array<Deferred, deferred_release_capacity> deferred_releases_{};
    std::atomic<uint64_t> deferred_write_{0};
    std::atomic<uint64_t> deferred_read_{0};
};

// The program's store.
extern AssetManager asset_manager;

// Frees a Sample made by the store (a direct load's result), its values or recording
// buffer included. Null is ignored.
void freeSample(Sample* sample);
// A flat sample over `data` (frames x channels interleaved values from the general
// memory source), with its peak table; it owns `data` from here on, and on failure
// (null) `data` is freed.
Sample* adoptFlatSample(float* data, uint64_t frames, uint32_t channels, uint32_t sample_rate);
void freeOverview(float* overview);

}  // namespace assets

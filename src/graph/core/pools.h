#pragma once
// The signal pool: per-kind pools of one-block buffers addressed by index, the
// per-node pre-allocated long buffers and the deferred-free ring through which long
// buffers leave the audio thread.
//
// Indices 0 to 19 of every family are reserved: index 0 is what unconnected inputs
// read (silence, an empty note stream, an empty list); 1 to 19 are never handed out.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "graph/core/graph_config.h"
#include "graph/core/signal_kind.h"
#include "graph/signals/list.h"
#include "graph/signals/note.h"

namespace allocators {
class MemorySource;
}

namespace graph {

inline constexpr uint64_t reserved_buffer_count = 20;

struct AudioBuffer {
    float* left;
    float* right;
};

struct LongBuffer {
    float* samples = nullptr;
    uint64_t length = 0;  // in samples
    bool empty() const { return samples == nullptr || length == 0; }
};

// A recording of the sample store begun on the main thread for a node id before its node
// is made (the Audio Looper's), so that an init on the audio thread takes it without a
// lock or an allocation.
struct ReservedRecording {
    void* buffer = nullptr;  // the assets::ChunkedBuffer
    uint32_t asset_id = 0;   // 0: none
};

struct LongBufferSlots {
    static constexpr uint8_t capacity = 8;
    LongBuffer buffers[capacity];
    uint8_t count = 0;  // pre-allocated for the node id
    uint8_t taken = 0;  // taken by the node's init
    ReservedRecording recording;  // untaken while its asset id is set
};

// The six buffer families; the five list kinds share the list family.
enum class BufferFamily : uint8_t { Audio, Control, Gate, Integer, Note, List };
inline constexpr size_t buffer_family_count = 6;

// The family that holds buffers of `kind`, or none for Empty, Generic and codes above 11.
std::optional<BufferFamily> familyOf(SignalKind kind);

namespace pools {

class SignalDataPool {
public:
    // The deferred-free ring holds at least this many entries, and always more than
    // every long buffer the pool's nodes can hold at once (see init), so a release on
    // the audio thread never finds it full.
    static constexpr size_t free_ring_size = 1024;

    SignalDataPool() = default;
    SignalDataPool(const SignalDataPool&) = delete;
    SignalDataPool& operator=(const SignalDataPool&) = delete;

    // Builds every table with the capacities of `config` and the current block length.
    // Short-buffer storage comes from `graph_source`, long buffers from `long_source`.
    // Main thread. On failure nothing stays allocated.
    Status init(const GraphConfig& config, uint64_t block_length, allocators::MemorySource& graph_source,
                allocators::MemorySource& long_source);
    // Frees waiting long buffers and every table. Long buffers still in slots are freed too.
    void deinit();
    // Gives every audio, control, gate and integer buffer a new length. All new storage
    // is taken first; on failure nothing changes (OutOfMemory). Contents start at zero.
    Status resizeBlockLength(uint64_t block_length);
    bool initialised() const { return audio_buffers_ != nullptr; }

    // Takes a one-block buffer of `kind_byte` (low four bits read). Kind Generic gives
    // index 0 and takes nothing. Fails with OutOfBuffers or UnsupportedType.
    Result<uint64_t> allocateBuffer(uint8_t kind_byte);
    Result<uint64_t> allocateBuffer(SignalKind kind) { return allocateBuffer(kindByte(kind)); }
    // Takes one cleared buffer of `kind` for every entry of `indices` (a node's private
    // voice buffers), or none: on failure what was taken goes back and the entries are 0.
    Status allocateBuffers(SignalKind kind, std::span<uint64_t> indices);
    // Returns every buffer of `indices` and sets the entries to 0.
    void freeBuffers(SignalKind kind, std::span<uint64_t> indices);
    // Returns a buffer to its family. Reserved indices and kinds without a family are ignored.
    void freeBuffer(uint8_t kind_byte, uint64_t index);
    void freeBuffer(SignalKind kind, uint64_t index) { freeBuffer(kindByte(kind), index); }

    // Long buffers. takeLongBuffer is for node inits: it hands out the current node id's
    // pre-allocated buffers in order (zeroed, their pages already touched). When none is
    // left or the reserved one is shorter than asked, it allocates on the main thread and
    // gives nothing on the audio thread (the init then fails with OutOfBuffers). Returns
    // an empty buffer on failure.
    LongBuffer takeLongBuffer(uint64_t length);
    // Hands a long buffer back through the deferred-free ring. When the ring is full it
    // is freed at once on the main thread; the audio thread never frees (the ring is
    // sized so that it cannot be full there). Empty buffers are ignored. Called by the
    // thread that runs deinits.
    void freeLongBuffer(LongBuffer buffer);
    // Whether node inits and deinits run on the audio thread (the command drain): then
    // the pool neither allocates nor frees long buffers. Set by the thread that owns the
    // Graph around the drain.
    void setOnAudioThread(bool on_audio_thread) { on_audio_thread_ = on_audio_thread; }
    bool onAudioThread() const { return on_audio_thread_; }
    // Frees every long buffer waiting in the ring. Main thread.
    void drainLongBufferFrees();
    // Pre-allocates long buffers of the given lengths into the slot of `node_id`
    // (main thread, when the id is reserved). Lengths beyond the slot's capacity are ignored.
    // Returns how many were allocated.
    uint8_t preallocateLongBuffers(uint16_t node_id, const uint64_t* lengths, size_t count);
    // Frees long buffers pre-allocated for `node_id` that its init never took, and
    // releases a recording reserved for it and not taken.
    void releaseUntakenLongBuffers(uint16_t node_id);
    // Keeps `recording` for `node_id` until its init takes it (main thread, when the id is
    // reserved); one kept before is released. Released at once when the id has no slot.
    void reserveRecording(uint16_t node_id, ReservedRecording recording);
    // For node inits: the recording reserved for the current node id, now the node's; an
    // empty one when none was.
    ReservedRecording takeRecording();
    size_t pendingLongBufferFrees() const;

    void setCurrentNodeId(uint16_t id) { current_node_id_ = id; }
    uint16_t currentNodeId() const { return current_node_id_; }

    // Buffer access for node process functions.
    AudioBuffer audio(uint64_t index) const { return audio_buffers_[index]; }
    float* control(uint64_t index) const { return control_buffers_[index]; }
    uint8_t* gate(uint64_t index) const { return gate_buffers_[index]; }
    int16_t* integer(uint64_t index) const { return integer_buffers_[index]; }
    NoteBuffer& note(uint64_t index) const { return note_buffers_[index]; }
    ListBuffer& list(uint64_t index) const { return list_buffers_[index]; }

    // One-channel signals (see "One-channel signals" in docs/architecture.md). A writer
    // whose output's two channels would carry the same samples may mark it one-channel:
    // audio(index).right then is audio(index).left, so it writes the left channel alone,
    // and whoever reads the right channel reads the same samples. A writer that can mark
    // an output calls this every block before writing it, with whether the block's two
    // channels are the same; the mark is cleared whenever the index changes hands or
    // storage. Returns whether the mark is set: never while the one-channel path is off
    // or for a reserved index, and the writer then writes both channels.
    bool markOneChannel(uint64_t index, bool one) {
        AudioBuffer& b = audio_buffers_[index];
        const bool set = one && one_channel_enabled_ && index >= reserved_buffer_count;
        b.right = set ? b.left : b.left + block_length_;
        return set;
    }
    // Whether the buffer's right channel is its left: a reader may then read one channel.
    static bool isOneChannel(const AudioBuffer& buffer) { return buffer.right == buffer.left; }
    // The one-channel path on (the default) or off: off, no output is marked and every
    // node computes both channels, as a reference the path must match bit for bit.
    // Clears every mark. Call between blocks.
    void setOneChannelEnabled(bool enabled);
    bool oneChannelEnabled() const { return one_channel_enabled_; }

    // One-value control blocks, the same kind of mark for a control buffer: a writer that
    // fills its output with one value over the block (a constant) may say so, and a reader
    // that would otherwise look at every frame to learn it (an oscillator's Freq) takes the
    // mark instead. The writer calls this every block it writes, with whether the block
    // holds one value; the mark is cleared when the index changes hands, when the block
    // length changes and while the one-channel path is off. Returns whether it is set.
    bool markOneValue(uint64_t index, bool one) {
        const bool set = one && one_channel_enabled_ && index >= reserved_buffer_count;
        control_one_value_[index] = set ? 1 : 0;
        return set;
    }
    bool holdsOneValue(uint64_t index) const { return control_one_value_[index] != 0; }

    // Storage sharing within a block (see graph/audio_sharing.h): audio(index) can be
    // pointed at the storage of `host` and back. audioTableLength() bounds the indices.
    void shareAudioStorage(uint64_t index, uint64_t host) {
        audio_buffers_[index] = AudioBuffer{ownAudio(host), ownAudio(host) + block_length_};
    }
    void restoreAudioStorage(uint64_t index) {
        audio_buffers_[index] = AudioBuffer{ownAudio(index), ownAudio(index) + block_length_};
    }
    // Zeroes the buffer's own storage, wherever audio(index) points.
    void clearAudioStorage(uint64_t index);
    uint64_t audioTableLength() const { return audio_table_length_; }
    // Every audio index handed out so far is below this.
    uint64_t audioIndicesInUse() const { return families_[size_t(BufferFamily::Audio)].next_unused; }

    uint64_t blockLength() const { return block_length_; }
    uint64_t capacity(BufferFamily family) const { return families_[size_t(family)].capacity; }
    // Buffers that can still be taken: never used plus returned.
    uint64_t freeCount(BufferFamily family) const;
    uint64_t longBufferSlotCount() const { return long_slot_count_; }
    const LongBufferSlots& longBufferSlots(uint16_t node_id) const { return long_slots_[node_id]; }

private:
    void releaseRecording(ReservedRecording& recording);
    // The two counts are written only by the thread that owns the pool at the time (the
    // audio thread, or the main thread inside an edit scope); atomics so that the GUI can
    // show how full the pool is without the lock (relaxed: a figure, never an index).
    struct Family {
        uint64_t capacity = 0;
        std::atomic<uint64_t> next_unused{reserved_buffer_count};
        uint64_t* free_stack = nullptr;
        std::atomic<uint64_t> free_top{0};
    };

    void clearBuffer(BufferFamily family, uint64_t index);
    float* ownAudio(uint64_t index) const { return audio_samples_ + index * 2 * block_length_; }

    allocators::MemorySource* graph_source_ = nullptr;
    allocators::MemorySource* long_source_ = nullptr;
    uint64_t block_length_ = 0;

    AudioBuffer* audio_buffers_ = nullptr;
    uint64_t audio_table_length_ = 0;
    float** control_buffers_ = nullptr;
    uint8_t* control_one_value_ = nullptr;  // markOneValue, by control index
    uint64_t control_table_length_ = 0;
    uint8_t** gate_buffers_ = nullptr;
    int16_t** integer_buffers_ = nullptr;
    NoteBuffer* note_buffers_ = nullptr;
    ListBuffer* list_buffers_ = nullptr;

    float* audio_samples_ = nullptr;
    float* control_samples_ = nullptr;
    uint8_t* gate_samples_ = nullptr;
    int16_t* integer_samples_ = nullptr;

    std::array<Family, buffer_family_count> families_{};

    LongBufferSlots* long_slots_ = nullptr;
    uint64_t long_slot_count_ = 0;
    uint16_t current_node_id_ = 0;

    LongBuffer* free_ring_ = nullptr;
    uint64_t free_ring_capacity_ = 0;
    std::atomic<uint64_t> free_write_{0};
    std::atomic<uint64_t> free_read_{0};
    bool on_audio_thread_ = false;
    bool one_channel_enabled_ = true;
};

}  // namespace pools

using pools::SignalDataPool;

}  // namespace graph

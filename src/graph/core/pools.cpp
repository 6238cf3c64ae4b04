/*
 * Hands out signal buffers by index, one pool per family, and long sample buffers by node id.
 * Signal indices come from a stack of returned ones first, then from a counter of never-used ones,
 * and pointer tables lead from index to samples. Long buffers are reserved in an id's slot, taken
 * by the node being made, and come back through a ring that lets the audio thread give memory up
 * without freeing it; drainLongBufferFrees does the freeing. init must precede other use, and the
 * current node id must be set before a node takes its reservations.
 */
#include "graph/core/pools.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/allocators.h"
#include "assets/asset_manager.h"
#include "graph/services/message_log.h"

namespace graph {

// The five list kinds share one family, so they draw on the same indices. Generic and unlisted
// kinds have no family, which callers must handle.
std::optional<BufferFamily> familyOf(SignalKind kind) {
    switch (kind) {
        case SignalKind::Audio: return BufferFamily::Audio;
        case SignalKind::Control: return BufferFamily::Control;
        case SignalKind::Gate: return BufferFamily::Gate;
        case SignalKind::Integer: return BufferFamily::Integer;
        case SignalKind::Note: return BufferFamily::Note;
        case SignalKind::AudioList:
        case SignalKind::ControlList:
        case SignalKind::GateList:
        case SignalKind::IntegerList:
        case SignalKind::NoteList: return BufferFamily::List;
        default: return std::nullopt;
    }
}

namespace signals::note {

// Reports the drops once per clear and resets their count, so a cycle without overflow logs
// nothing.
void NoteBuffer::clear() {
    if (dropped != 0) {
        message_log::ringWritef("warning: NoteBuffer overflow: dropped {} events this buffer cycle", dropped);
        dropped = 0;
    }
    count = 0;
}

}  // namespace signals::note

namespace pools {

namespace {

// capacity x per_buffer elements; SIZE_MAX on overflow, which no allocation can meet.
size_t product(uint64_t capacity, uint64_t per_buffer) {
    // Tests by division, because the multiplication itself could wrap. A SIZE_MAX from an inner
    // call stays SIZE_MAX through a further non-zero factor, so nested calls still end in a failed
    // allocation.
    if (per_buffer != 0 && capacity > SIZE_MAX / per_buffer) return SIZE_MAX;
    return size_t(capacity * per_buffer);
}

}  // namespace

Status SignalDataPool::init(const GraphConfig& config, uint64_t block_length, allocators::MemorySource& graph_source,
                            allocators::MemorySource& long_source) {
    // Gives back earlier storage through the sources it came from, before the pointers to them are
    // overwritten. This is what allows init to be called again.
    deinit();
    graph_source_ = &graph_source;
    long_source_ = &long_source;
    block_length_ = block_length;

    // The order must be that of BufferFamily, since families_ is filled by position here and
    // indexed by the enum elsewhere.
    const std::array<uint64_t, buffer_family_count> capacities = {
        config.max_audio_buffers,   config.max_control_buffers, config.max_gate_buffers,
        config.max_integer_buffers, config.max_note_buffers,    config.max_list_buffers,
    };
    bool ok = true;
    // After the first failure the remaining requests are skipped, so one check of `ok` at the end
    // covers them all.
    auto take = [&]<typename T>(T*& out, uint64_t count) {
        if (!ok) return;
        // Tables of zero length still get a valid (one-element) block so index 0 reads.
        const size_t n = count == 0 ? 1 : size_t(count);
        out = graph_source.allocateArray<T>(n);
        if (!out) ok = false;
    };

    // Every family holds at least the reserved indices, so index 0 can always be read.
    std::array<uint64_t, buffer_family_count> table_lengths{};
    for (size_t f = 0; f < buffer_family_count; ++f) {
        table_lengths[f] = capacities[f] < reserved_buffer_count ? reserved_buffer_count : capacities[f];
    }

    take(audio_samples_, product(product(table_lengths[0], 2), block_length));
    take(control_samples_, product(table_lengths[1], block_length));
    take(gate_samples_, product(table_lengths[2], block_length));
    take(integer_samples_, product(table_lengths[3], block_length));
    take(audio_buffers_, table_lengths[0]);
    take(control_buffers_, table_lengths[1]);
    take(control_one_value_, table_lengths[1]);
    take(gate_buffers_, table_lengths[2]);
    take(integer_buffers_, table_lengths[3]);
    take(note_buffers_, table_lengths[4]);
    take(list_buffers_, table_lengths[5]);
    // Sized by capacity: an index is on the stack at most once, so the stack cannot need more
    // entries than there are buffers.
    for (size_t f = 0; f < buffer_family_count; ++f) take(families_[f].free_stack, capacities[f]);
    long_slot_count_ = config.max_nodes;
    take(long_slots_, long_slot_count_);
    // Every long buffer a node holds came from its id's slot (at most a slot's capacity;
    // ids are never reused), so the ring can take all of them at once.
    free_ring_capacity_ =
        std::max<uint64_t>(free_ring_size, uint64_t(config.max_nodes) * LongBufferSlots::capacity + 1);
    // The extra entry in the capacity is needed because the ring counts as full one short of its
    // length; equal read and write positions have to mean empty.
    take(free_ring_, free_ring_capacity_);
    if (!ok) {
        deinit();
        return std::unexpected(Error::OutOfMemory);
    }

    // The tables written below, or later by the audio thread (free stacks, the free ring,
    // long-buffer slots), are made present in one request each. The sample arrays stay
    // untouched until buffers are taken.
    allocators::populate(audio_buffers_, table_lengths[0] * sizeof(AudioBuffer));
    allocators::populate(control_buffers_, table_lengths[1] * sizeof(float*));
    std::memset(control_one_value_, 0, table_lengths[1]);
    control_table_length_ = table_lengths[1];
    allocators::populate(gate_buffers_, table_lengths[2] * sizeof(uint8_t*));
    allocators::populate(integer_buffers_, table_lengths[3] * sizeof(int16_t*));
    allocators::populate(list_buffers_, table_lengths[5] * sizeof(ListBuffer));
    for (size_t f = 0; f < buffer_family_count; ++f) {
        allocators::populate(families_[f].free_stack, capacities[f] * sizeof(uint64_t));
    }
    allocators::populate(long_slots_, long_slot_count_ * sizeof(LongBufferSlots));
    allocators::populate(free_ring_, free_ring_capacity_ * sizeof(*free_ring_));

    audio_table_length_ = table_lengths[0];
    for (uint64_t k = 0; k < table_lengths[0]; ++k) {
        // Left and right lie back to back. With a block length of 256, buffer 3 has its left
        // channel at sample 1536 and its right at 1792. Clearing both channels with one memset
        // relies on this layout.
        audio_buffers_[k].left = audio_samples_ + k * 2 * block_length;
        audio_buffers_[k].right = audio_buffers_[k].left + block_length;
    }
    for (uint64_t k = 0; k < table_lengths[1]; ++k) control_buffers_[k] = control_samples_ + k * block_length;
    for (uint64_t k = 0; k < table_lengths[2]; ++k) gate_buffers_[k] = gate_samples_ + k * block_length;
    for (uint64_t k = 0; k < table_lengths[3]; ++k) integer_buffers_[k] = integer_samples_ + k * block_length;
    for (uint64_t k = 0; k < table_lengths[5]; ++k) list_buffers_[k].reset();
    for (size_t f = 0; f < buffer_family_count; ++f) {
        families_[f].capacity = capacities[f];
        // Starting past the reserved indices keeps them from being handed out; freeBuffer ignores
        // them in turn.
        families_[f].next_unused.store(reserved_buffer_count, std::memory_order_relaxed);
        families_[f].free_top.store(0, std::memory_order_relaxed);
    }
    current_node_id_ = 0;
    free_write_.store(0, std::memory_order_relaxed);
    free_read_.store(0, std::memory_order_relaxed);
    return {};
}

// Tears down in dependency order: the ring and the slots are emptied first, because they live in
// arrays that are freed further down. No other thread may be using the pool, as its tables
// disappear here.
void SignalDataPool::deinit() {
    if (long_source_) {
        drainLongBufferFrees();
        for (uint64_t id = 0; long_slots_ && id < long_slot_count_; ++id) releaseUntakenLongBuffers(uint16_t(id));
    }
    // Runs outside the check on long_source_, since recordings belong to the asset store. Those
    // already released above have asset_id 0 and are passed over.
    for (uint64_t id = 0; long_slots_ && id < long_slot_count_; ++id) releaseRecording(long_slots_[id].recording);
    if (graph_source_) {
        allocators::MemorySource& source = *graph_source_;
        for (void* p : {(void*)audio_samples_, (void*)control_samples_, (void*)gate_samples_, (void*)integer_samples_,
                        (void*)audio_buffers_, (void*)control_buffers_, (void*)control_one_value_, (void*)gate_buffers_,
                        (void*)integer_buffers_, (void*)note_buffers_, (void*)list_buffers_, (void*)long_slots_,
                        (void*)free_ring_}) {
            source.free(p);
        }
        for (Family& family : families_) source.free(family.free_stack);
    }
    // Everything goes back to null or zero, so a second deinit, or the one at the start of init,
    // finds nothing to release.
    audio_samples_ = control_samples_ = nullptr;
    gate_samples_ = nullptr;
    integer_samples_ = nullptr;
    audio_buffers_ = nullptr;
    audio_table_length_ = 0;
    control_buffers_ = nullptr;
    control_one_value_ = nullptr;
    control_table_length_ = 0;
    gate_buffers_ = nullptr;
    integer_buffers_ = nullptr;
    note_buffers_ = nullptr;
    list_buffers_ = nullptr;
    long_slots_ = nullptr;
    long_slot_count_ = 0;
    free_ring_ = nullptr;
    free_ring_capacity_ = 0;
    free_write_.store(0, std::memory_order_relaxed);
    free_read_.store(0, std::memory_order_relaxed);
    on_audio_thread_ = false;
    for (Family& f : families_) {
        f.capacity = 0;
        f.next_unused.store(reserved_buffer_count, std::memory_order_relaxed);
        f.free_stack = nullptr;
        f.free_top.store(0, std::memory_order_relaxed);
    }
    graph_source_ = nullptr;
    long_source_ = nullptr;
}

// Replaces the sample storage while keeping indices and free stacks, so nodes keep their buffers.
// Sample pointers fetched earlier become invalid, and the old signal contents are not carried
// over. A pool without init, or a length of 0, is refused.
Status SignalDataPool::resizeBlockLength(uint64_t block_length) {
    if (!graph_source_ || block_length == 0) return std::unexpected(Error::OutOfMemory);
    allocators::MemorySource& source = *graph_source_;
    // Repeats the lower bound init used, so the new arrays match the existing pointer tables entry
    // for entry.
    auto length = [](uint64_t capacity) { return capacity < reserved_buffer_count ? reserved_buffer_count : capacity; };
    const uint64_t audio_n = length(families_[size_t(BufferFamily::Audio)].capacity);
    const uint64_t control_n = length(families_[size_t(BufferFamily::Control)].capacity);
    const uint64_t gate_n = length(families_[size_t(BufferFamily::Gate)].capacity);
    const uint64_t integer_n = length(families_[size_t(BufferFamily::Integer)].capacity);
    float* audio = source.allocateArray<float>(product(product(audio_n, 2), block_length));
    float* control = source.allocateArray<float>(product(control_n, block_length));
    uint8_t* gate = source.allocateArray<uint8_t>(product(gate_n, block_length));
    int16_t* integer = source.allocateArray<int16_t>(product(integer_n, block_length));
    // The old arrays are untouched until all four new ones exist, so a failure leaves the pool as
    // it was. The price is that old and new storage are held together for a moment.
    if (!audio || !control || !gate || !integer) {
        for (void* p : {(void*)audio, (void*)control, (void*)gate, (void*)integer}) source.free(p);
        return std::unexpected(Error::OutOfMemory);
    }
    for (void* p : {(void*)audio_samples_, (void*)control_samples_, (void*)gate_samples_, (void*)integer_samples_}) {
        source.free(p);
    }
    audio_samples_ = audio;
    control_samples_ = control;
    gate_samples_ = gate;
    integer_samples_ = integer;
    block_length_ = block_length;
    for (uint64_t k = 0; k < audio_n; ++k) {
        // Points each entry at its own storage again, which also ends sharing between buffers and
        // the one-channel mark (right equal to left).
        audio_buffers_[k].left = audio_samples_ + k * 2 * block_length;
        audio_buffers_[k].right = audio_buffers_[k].left + block_length;
    }
    for (uint64_t k = 0; k < control_n; ++k) control_buffers_[k] = control_samples_ + k * block_length;
    std::memset(control_one_value_, 0, control_table_length_);  // the new storage is zero, not the marked values
    for (uint64_t k = 0; k < gate_n; ++k) gate_buffers_[k] = gate_samples_ + k * block_length;
    for (uint64_t k = 0; k < integer_n; ++k) integer_buffers_[k] = integer_samples_ + k * block_length;
    return {};
}

// Equal left and right pointers mark a buffer as one-channel. The loop gives such buffers a
// separate right channel whichever way the switch goes; the control marks are dropped only when it
// is turned off.
void SignalDataPool::setOneChannelEnabled(bool enabled) {
    one_channel_enabled_ = enabled;
    if (!enabled) std::memset(control_one_value_, 0, control_table_length_);
    for (uint64_t k = 0; k < audio_table_length_; ++k) {
        AudioBuffer& b = audio_buffers_[k];
        if (b.right != b.left) continue;
        // Its right channel holds what the left did, for a reader before the writer's next block.
        b.right = b.left + block_length_;
        std::memcpy(b.right, b.left, block_length_ * sizeof(float));
    }
}

// Goes through ownAudio and not the table's left pointer, which may point at another buffer's
// storage. An index beyond the table does nothing.
void SignalDataPool::clearAudioStorage(uint64_t index) {
    if (index < audio_table_length_) std::memset(ownAudio(index), 0, 2 * block_length_ * sizeof(float));
}

// Does no range check, so `index` must lie within the family's table.
void SignalDataPool::clearBuffer(BufferFamily family, uint64_t index) {
    const uint64_t n = block_length_;
    switch (family) {
        case BufferFamily::Audio:
            audio_buffers_[index].right = audio_buffers_[index].left + n;  // no one-channel mark
            std::memset(audio_buffers_[index].left, 0, 2 * n * sizeof(float));
            break;
        case BufferFamily::Control:
            control_one_value_[index] = 0;
            std::memset(control_buffers_[index], 0, n * sizeof(float));
            break;
        case BufferFamily::Gate: std::memset(gate_buffers_[index], 0, n); break;
        case BufferFamily::Integer: std::memset(integer_buffers_[index], 0, n * sizeof(int16_t)); break;
        case BufferFamily::Note:
            // Sets the fields directly and does not call clear(), so a previous owner's drops are
            // not logged when the buffer changes hands.
            note_buffers_[index].count = 0;
            note_buffers_[index].dropped = 0;
            break;
        case BufferFamily::List: list_buffers_[index].reset(); break;
    }
}

// A generic kind succeeds with index 0 and takes nothing. The counters are loaded and stored in
// separate steps, so calls that allocate or free must not overlap: two at once could be given the
// same index.
Result<uint64_t> SignalDataPool::allocateBuffer(uint8_t kind_byte) {
    const SignalKind kind = kindFromByte(kind_byte);
    if (kind == SignalKind::Generic) return 0;
    const auto family = familyOf(kind);
    if (!family) return std::unexpected(Error::UnsupportedType);
    Family& f = families_[size_t(*family)];
    uint64_t index;
    bool fresh = false;
    const uint64_t top = f.free_top.load(std::memory_order_relaxed);
    const uint64_t unused = f.next_unused.load(std::memory_order_relaxed);
    // Returned buffers go first, latest first: after 5 and then 6 are freed, the next call gives
    // 6. Reuse also leaves untouched pages alone for longer.
    if (top > 0) {
        index = f.free_stack[top - 1];
        f.free_top.store(top - 1, std::memory_order_relaxed);
    } else if (unused < f.capacity) {
        index = unused;
        f.next_unused.store(unused + 1, std::memory_order_relaxed);
        fresh = true;
    } else {
        return std::unexpected(Error::OutOfBuffers);
    }
    // The samples of a buffer never handed out are as their storage was made, zero (new
    // storage always starts at zero), and their pages stay untouched until a node writes
    // them: outputs that share storage within a block never do.
    const bool samples = *family != BufferFamily::Note && *family != BufferFamily::List;
    // A reused buffer still holds its last owner's samples. Note and list buffers are reset even
    // when fresh.
    if (!fresh || !samples) clearBuffer(*family, index);
    return index;
}

Status SignalDataPool::allocateBuffers(SignalKind kind, std::span<uint64_t> indices) {
    // Zeroing first makes the rollback work: if the third of three fails, the span reads for
    // example {7, 8, 0}, and freeBuffers returns 7 and 8 and ignores the 0. Indices already in the
    // span are overwritten, so it must not hold live buffers.
    for (uint64_t& index : indices) index = 0;
    for (uint64_t& index : indices) {
        auto taken = allocateBuffer(kind);
        if (!taken) {
            freeBuffers(kind, indices);
            return std::unexpected(taken.error());
        }
        index = *taken;
    }
    return {};
}

void SignalDataPool::freeBuffers(SignalKind kind, std::span<uint64_t> indices) {
    for (uint64_t& index : indices) {
        freeBuffer(kind, index);  // reserved index 0 is ignored
        // Clearing the caller's copy makes a second call on the same span do nothing.
        index = 0;
    }
}

// The kind must belong to the family the buffer was taken from, because the same index exists in
// several families and the kind alone selects the stack.
void SignalDataPool::freeBuffer(uint8_t kind_byte, uint64_t index) {
    if (index < reserved_buffer_count) return;
    const auto family = familyOf(kindFromByte(kind_byte));
    if (!family) return;
    Family& f = families_[size_t(*family)];
    // Every caller returns an index at most once; the guard keeps a faulty double
    // return from overrunning the stack.
    const uint64_t top = f.free_top.load(std::memory_order_relaxed);
    if (index >= f.capacity || top >= f.capacity) return;
    // A buffer sharing another's storage gets its own back before it is handed out again.
    if (*family == BufferFamily::Audio) restoreAudioStorage(index);
    f.free_stack[top] = index;
    f.free_top.store(top + 1, std::memory_order_relaxed);
}

uint64_t SignalDataPool::freeCount(BufferFamily family) const {
    const Family& f = families_[size_t(family)];
    const uint64_t next = f.next_unused.load(std::memory_order_relaxed);
    // The comparison stops the subtraction from wrapping when capacity is below the reserved
    // count, as it is after deinit. With capacity 64, next 10 and 3 on the stack, the result is 54
    // + 3 = 57.
    const uint64_t unused = f.capacity > next ? f.capacity - next : 0;
    return unused + f.free_top.load(std::memory_order_relaxed);
}

namespace {
// Long buffers are written once on the main thread, so that the audio thread never takes
// the first-touch page faults of fresh memory.
float* allocateTouched(allocators::MemorySource& source, uint64_t length) {
    // Refuses a zero length, and one whose size in bytes would overflow; callers see both as a
    // failed allocation.
    if (length == 0 || length > SIZE_MAX / sizeof(float)) return nullptr;
    auto* samples = static_cast<float*>(source.allocate(length * sizeof(float), 64, false));
    if (samples) std::memset(samples, 0, length * sizeof(float));
    return samples;
}
}  // namespace

// Successive calls walk through the current id's slot, so an init must ask in the order the
// lengths were reserved. The result may be empty, and the caller has to check for that.
LongBuffer SignalDataPool::takeLongBuffer(uint64_t length) {
    if (long_slots_ && current_node_id_ < long_slot_count_) {
        LongBufferSlots& slot = long_slots_[current_node_id_];
        if (slot.taken < slot.count) {
            LongBuffer reserved = slot.buffers[slot.taken];
            // Ownership passes to the caller, so the slot forgets the buffer and later releases
            // cannot free it a second time.
            slot.buffers[slot.taken] = LongBuffer{};
            ++slot.taken;
            // A reserved buffer shorter than asked is handed back, not handed out.
            if (reserved.length >= length) return reserved;
            // The position is used up even so. If 9600 samples were reserved and 19200 asked for,
            // the short buffer goes to the ring and a new one is allocated below, except on the
            // audio thread, which gets an empty result.
            freeLongBuffer(reserved);
        }
    }
    if (on_audio_thread_ || !long_source_) return {};  // never allocate on the audio thread
    float* samples = allocateTouched(*long_source_, length);
    if (!samples) return {};
    return LongBuffer{samples, length};
}

void SignalDataPool::freeLongBuffer(LongBuffer buffer) {
    if (buffer.empty() || free_ring_capacity_ == 0) return;
    const uint64_t write = free_write_.load(std::memory_order_relaxed);
    // Wraps at the end: with a capacity of 8, position 7 is followed by 0. If that next position
    // is the reader's, the ring is full.
    const uint64_t next = (write + 1) % free_ring_capacity_;
    if (next == free_read_.load(std::memory_order_acquire)) {
        if (on_audio_thread_) {
            // Cannot happen while each node holds at most a slot's worth (see init); the
            // buffer is kept rather than freed here.
            message_log::ringWrite("warning: long buffer not released: the deferred-free ring is full");
            return;
        }
        // Off the audio thread a full ring is no obstacle, as the memory can be freed directly.
        if (long_source_) long_source_->free(buffer.samples);
        return;
    }
    free_ring_[write] = buffer;
    // Published after the entry is written; the release pairs with the acquire in
    // drainLongBufferFrees, so the reader never sees a position whose buffer is not there yet.
    free_write_.store(next, std::memory_order_release);
}

// Frees memory, so it belongs off the audio thread, with one caller at a time because it alone
// moves the read position during normal running.
void SignalDataPool::drainLongBufferFrees() {
    if (free_ring_capacity_ == 0) return;
    uint64_t read = free_read_.load(std::memory_order_relaxed);
    while (read != free_write_.load(std::memory_order_acquire)) {
        // Copied out before the read position moves on, since from then the writer may reuse the
        // entry.
        const LongBuffer buffer = free_ring_[read];
        read = (read + 1) % free_ring_capacity_;
        free_read_.store(read, std::memory_order_release);
        if (long_source_) long_source_->free(buffer.samples);
    }
}

size_t SignalDataPool::pendingLongBufferFrees() const {
    if (free_ring_capacity_ == 0) return 0;
    const uint64_t write = free_write_.load(std::memory_order_acquire);
    const uint64_t read = free_read_.load(std::memory_order_acquire);
    // Adding the capacity keeps the unsigned difference from wrapping: capacity 8, write 1 and
    // read 6 give (1 + 8 - 6) % 8 = 3.
    return (write + free_ring_capacity_ - read) % free_ring_capacity_;
}

uint8_t SignalDataPool::preallocateLongBuffers(uint16_t node_id, const uint64_t* lengths, size_t count) {
    if (!long_slots_ || node_id >= long_slot_count_ || !long_source_) return 0;
    // Must come before the slot is reset, or buffers still in it would be lost. It also releases a
    // recording reserved for this id, so reserveRecording has to follow this call, not precede it.
    releaseUntakenLongBuffers(node_id);
    LongBufferSlots& slot = long_slots_[node_id];
    slot = LongBufferSlots{};
    // Stops at the first failure instead of skipping it, so buffer i always matches lengths[i].
    // Lengths beyond the slot's capacity are not reserved, and the returned count tells how many
    // were.
    for (size_t i = 0; i < count && slot.count < LongBufferSlots::capacity; ++i) {
        float* samples = allocateTouched(*long_source_, lengths[i]);
        if (!samples) break;  // an init on the main thread allocates what is missing
        slot.buffers[slot.count++] = LongBuffer{samples, lengths[i]};
    }
    return slot.count;
}

void SignalDataPool::releaseRecording(ReservedRecording& recording) {
    if (recording.asset_id == 0) return;
    // The store's lock stays off the audio thread.
    if (on_audio_thread_) assets::asset_manager.releaseLater(recording.asset_id);
    else assets::asset_manager.release(recording.asset_id);
    // Resetting the record makes a repeated release harmless, because asset_id 0 means there is
    // none.
    recording = {};
}

// The pool takes over the recording whatever happens: with an invalid id it is released at once,
// and one already waiting in the slot is released before being replaced.
void SignalDataPool::reserveRecording(uint16_t node_id, ReservedRecording recording) {
    if (!long_slots_ || node_id >= long_slot_count_) {
        releaseRecording(recording);
        return;
    }
    releaseRecording(long_slots_[node_id].recording);
    long_slots_[node_id].recording = recording;
}

ReservedRecording SignalDataPool::takeRecording() {
    if (!long_slots_ || current_node_id_ >= long_slot_count_) return {};
    // Moves the recording out, so the caller must now release it and a second call gets an empty
    // one.
    return std::exchange(long_slots_[current_node_id_].recording, ReservedRecording{});
}

void SignalDataPool::releaseUntakenLongBuffers(uint16_t node_id) {
    if (!long_slots_ || node_id >= long_slot_count_) return;
    LongBufferSlots& slot = long_slots_[node_id];
    releaseRecording(slot.recording);
    // Entries before `taken` belong to the node and are left alone. With 4 reserved and 1 taken,
    // entries 1 to 3 are freed here directly, not through the ring, so this is not for the audio
    // thread.
    for (uint8_t i = slot.taken; i < slot.count; ++i) {
        if (long_source_) long_source_->free(slot.buffers[i].samples);
        slot.buffers[i] = LongBuffer{};
    }
    // Makes the slot look used up, so a later takeLongBuffer does not hand out the entries just
    // freed.
    slot.count = slot.taken;
}

}  // namespace pools
}  // namespace graph

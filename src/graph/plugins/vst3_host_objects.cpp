/*
 * Implements the objects a VST3 plugin receives from its host: the application context, memory
 * streams, parameter changes, event lists, messages and attribute lists. Messages and attribute
 * lists come from fixed static pools: an atomic `used` flag claims a record, an atomic count
 * tracks its references, and the last release clears the record and then gives it back. A message
 * attaches its attribute list on first request and holds one reference to it until it is released
 * itself. The other queryInterface methods here hand out the object without counting. Log lines go
 * through hostLog, which picks the route by thread.
 */
#include "graph/plugins/vst3_host_objects.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "graph/plugins/bundle_error.h"
#include "graph/services/message_log.h"
#include "graph/plugins/vst3_abi.h"

namespace graph::vst3_host_objects {

namespace {

using sb::kInvalidArgument;
using sb::kNoInterface;
using sb::kResultFalse;
using sb::kResultOk;

bool same(const sb::TUID a, const sb::TUID b) { return sb::FUnknownPrivate::iidEqual(a, b); }

std::string hexOf(const sb::TUID id) {
    return vst3_abi::tuidToHex(std::span<const uint8_t, 16>(reinterpret_cast<const uint8_t*>(id), 16));
}

// Hands `self` out when `iid` is FUnknown or `own`; none and kNoInterface otherwise.
template <typename T>
sb::tresult answer(T* self, const sb::TUID iid, const sb::TUID own, void** obj) {
    if (!obj) return kInvalidArgument;
    // No reference is added here; Message and AttributeList add theirs after kResultOk.
    if (same(iid, sb::FUnknown_iid) || same(iid, own)) {
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// Until markMainThread runs this holds the id of no thread, so hostLog sends every line to the
// ring.
std::atomic<std::thread::id> main_thread{};

Message message_pool[message_pool_size];
AttributeList attr_list_pool[attr_list_pool_size];

// Claims the first unused record of a pool; none when all are used.
template <typename T, size_t N>
T* claim(T (&pool)[N]) {
    for (T& record : pool) {
        bool expected = false;
        // The plain load skips busy records cheaply; the exchange decides between threads that
        // want the same one. Its acquire pairs with the release store that clears `used`, so the
        // new owner sees the cleanup of the old one finished.
        if (!record.used.load(std::memory_order_relaxed) &&
            record.used.compare_exchange_strong(expected, true, std::memory_order_acquire))
            return &record;
    }
    return nullptr;
}

class HostApplication final : public sv::IHostApplication {
public:
    sb::tresult PLUGIN_API queryInterface(const sb::TUID iid, void** obj) override {
        const sb::tresult r = answer(this, iid, sv::IHostApplication_iid, obj);
        if (r == kNoInterface) hostLog(fmt::format("info: vst3 host: context queried for unsupported iid {}", hexOf(iid)));
        return r;
    }
    sb::uint32 PLUGIN_API addRef() override { return noopAddRef(); }
    sb::uint32 PLUGIN_API release() override { return noopAddRef(); }
    sb::tresult PLUGIN_API getName(sv::String128 name) override {
        if (!name) return kInvalidArgument;
        // Widens each character to one UTF-16 unit, which is right for ASCII only. String128 holds
        // 128 units, so host_name may have at most 127 characters.
        for (size_t i = 0; i < host_name.size(); ++i) name[i] = sv::TChar(host_name[i]);
        name[host_name.size()] = 0;
        return kResultOk;
    }
    sb::tresult PLUGIN_API createInstance(sb::TUID cid, sb::TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!cid || !iid) return kNoInterface;
        if (same(cid, sv::IMessage_iid)) {
            Message* m = claim(message_pool);
            if (!m) {
                hostLog("warning: vst3 host: message pool full");
                return kNoInterface;
            }
            // A reused record still carries its former state, so it is reset before anyone sees
            // it. The count starts at 0 because the queryInterface below adds the caller's
            // reference, making it 1.
            m->refs.store(0, std::memory_order_relaxed);
            m->attributes.store(nullptr, std::memory_order_relaxed);
            m->id[0] = 0;
            if (m->queryInterface(iid, obj) != kResultOk) {
                // No reference was handed out, so release will never run for this record; it goes
                // back to the pool by hand.
                m->used.store(false, std::memory_order_release);
                return kNoInterface;
            }
            return kResultOk;
        }
        if (same(cid, sv::IAttributeList_iid)) {
            AttributeList* list = allocAttributeList();
            if (!list) return kNoInterface;
            // allocAttributeList gives one reference; the caller's comes from queryInterface.
            list->refs.store(0, std::memory_order_relaxed);
            if (list->queryInterface(iid, obj) != kResultOk) {
                list->used.store(false, std::memory_order_release);
                return kNoInterface;
            }
            return kResultOk;
        }
        hostLog(fmt::format("info: vst3 host: createInstance for unsupported cid {}", hexOf(cid)));
        return kNoInterface;
    }
};

HostApplication host_app;

// A UTF-16 text up to its terminating zero unit.
size_t unitsOf(const sv::TChar* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

}  // namespace

// For objects whose lifetime is not counted. HostApplication's release returns this too, so a
// plugin never sees a count of 0 for the static context.
sb::uint32 noopAddRef() { return 1; }

void markMainThread() { main_thread.store(std::this_thread::get_id(), std::memory_order_relaxed); }

// Lines from other threads go to the ring, so catalogueLog is called here on the marked main
// thread only.
void hostLog(std::string_view line) {
    if (std::this_thread::get_id() == main_thread.load(std::memory_order_relaxed)) return catalogueLog(line);
    message_log::ringWrite(line);
}

sv::IHostApplication* hostApplication() { return &host_app; }

std::span<Message, message_pool_size> messages() { return message_pool; }
std::span<AttributeList, attr_list_pool_size> attrLists() { return attr_list_pool; }

// Returns an empty list with one reference that belongs to the caller, or null after a warning
// when the pool is used up.
AttributeList* allocAttributeList() {
    AttributeList* list = claim(attr_list_pool);
    if (!list) {
        hostLog("warning: vst3 host: attribute list pool full");
        return nullptr;
    }
    for (Attribute& a : list->entries) a = Attribute{};
    list->refs.store(1, std::memory_order_relaxed);
    return list;
}

// --- Memory stream ----------------------------------------------------------------------

MemoryStream::MemoryStream(std::span<const uint8_t> bytes)
    : data_(const_cast<uint8_t*>(bytes.data())), length_(bytes.size()), capacity_(bytes.size()), writable_(false) {}

MemoryStream::~MemoryStream() {
    // A stream over given bytes only borrows them, so they must outlive it; a writable stream owns
    // its malloc buffer. The constructor's const_cast does no harm because write refuses a stream
    // that is not writable.
    if (writable_) std::free(data_);
}

sb::tresult MemoryStream::queryInterface(const sb::TUID iid, void** obj) { return answer(this, iid, sb::IBStream_iid, obj); }

sb::tresult MemoryStream::read(void* buffer, sb::int32 count, sb::int32* read_count) {
    if (!buffer || count < 0) return kInvalidArgument;
    // seek may leave the position past the end, where the subtraction would wrap; such a read
    // yields 0 bytes. A short read is still kResultOk: with length 10, position 8 and count 4, it
    // copies 2 bytes and reports 2.
    const uint64_t available = position_ < length_ ? length_ - position_ : 0;
    const uint64_t n = std::min<uint64_t>(uint64_t(count), available);
    if (n > 0) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    if (read_count) *read_count = sb::int32(n);
    return kResultOk;
}

bool MemoryStream::grow(uint64_t needed) {
    if (needed <= capacity_) return true;
    if (needed > max_stream_bytes) return false;
    // Doubles the capacity, but takes at least `needed`, at least 256 and at most
    // max_stream_bytes. An empty stream that needs 10 bytes gets 256; one of 256 that needs 300
    // gets 512, and one that needs 2000 gets 2000.
    const uint64_t wanted = std::clamp<uint64_t>(capacity_ * 2, std::max<uint64_t>(needed, 256), max_stream_bytes);
    auto* grown = static_cast<uint8_t*>(std::realloc(data_, wanted));
    // A failed realloc leaves the old block valid, so data_ and capacity_ stay as they were and
    // the stream remains usable.
    if (!grown) return false;
    data_ = grown;
    capacity_ = wanted;
    return true;
}

sb::tresult MemoryStream::write(void* buffer, sb::int32 count, sb::int32* written_count) {
    if (!writable_) return kResultFalse;
    if (!buffer || count < 0) return kInvalidArgument;
    // Positions past the largest stream are refused before any sum can overflow.
    if (position_ > max_stream_bytes || uint64_t(count) > max_stream_bytes - position_) return kResultFalse;
    const uint64_t end = position_ + uint64_t(count);
    if (!grow(std::max(end, length_))) return kResultFalse;
    // Fills the gap left by a seek past the end, so no uninitialised memory can be read back: with
    // length 10, position 20 and count 5, bytes 10 to 19 become zero and the length becomes 25.
    if (position_ > length_) std::memset(data_ + length_, 0, position_ - length_);
    if (count > 0) std::memcpy(data_ + position_, buffer, size_t(count));
    // Overwriting in the middle must not shorten the stream, hence the maximum.
    length_ = std::max(length_, end);
    position_ = end;
    if (written_count) *written_count = count;
    return kResultOk;
}

// Moves the position without touching the data, and may go past the end: read then finds nothing
// and write fills the gap. With length 100, an offset of -10 from the end gives 90. A refused seek
// leaves the position unchanged.
sb::tresult MemoryStream::seek(sb::int64 offset, sb::int32 mode, sb::int64* new_position) {
    sb::int64 base = 0;
    switch (mode) {
        case sb::IBStream::kIBSeekSet: base = 0; break;
        case sb::IBStream::kIBSeekCur: base = sb::int64(position_); break;
        case sb::IBStream::kIBSeekEnd: base = sb::int64(length_); break;
        default: return kInvalidArgument;
    }
    sb::int64 target = 0;
    if (__builtin_add_overflow(base, offset, &target)) return kResultFalse;
    if (target < 0) return kInvalidArgument;
    position_ = uint64_t(target);
    if (new_position) *new_position = target;
    return kResultOk;
}

sb::tresult MemoryStream::tell(sb::int64* position) {
    if (position) *position = sb::int64(std::min<uint64_t>(position_, uint64_t(std::numeric_limits<sb::int64>::max())));
    return kResultOk;
}

// --- Parameter changes ------------------------------------------------------------------

sb::tresult ParamQueue::queryInterface(const sb::TUID iid, void** obj) {
    return answer(this, iid, sv::IParamValueQueue_iid, obj);
}

sb::tresult ParamQueue::getPoint(sb::int32 index, sb::int32& sample_offset, sv::ParamValue& value) {
    if (index < 0 || uint32_t(index) >= point_count) return kInvalidArgument;
    sample_offset = offsets[index];
    value = values[index];
    return kResultOk;
}

sb::tresult ParamQueue::addPoint(sb::int32 sample_offset, sv::ParamValue value, sb::int32& index) {
    // A full queue overwrites its last point, so the newest value survives and `index` names the
    // slot really used. Points stay in the order they were added; they are not sorted by offset.
    const uint32_t at = point_count < max_queue_points ? point_count++ : uint32_t(max_queue_points - 1);
    offsets[at] = sample_offset;
    values[at] = value;
    index = sb::int32(at);
    return kResultOk;
}

// Only the counts are reset; old ids, offsets and values stay in memory but lie beyond the counts
// that the getters check.
void ParamChanges::init() {
    count = 0;
    for (ParamQueue& q : queues) q.point_count = 0;
}

sb::tresult ParamChanges::queryInterface(const sb::TUID iid, void** obj) {
    return answer(this, iid, sv::IParameterChanges_iid, obj);
}

sv::IParamValueQueue* ParamChanges::getParameterData(sb::int32 index) {
    return index >= 0 && uint32_t(index) < count ? &queues[index] : nullptr;
}

sv::IParamValueQueue* ParamChanges::addParameterData(const sv::ParamID& id, sb::int32& index) {
    // One queue per parameter: asking for the same id again returns the queue already there, with
    // its points.
    for (uint32_t i = 0; i < count; ++i) {
        if (queues[i].id == id) {
            index = sb::int32(i);
            return &queues[i];
        }
    }
    if (count >= max_param_queues) return nullptr;
    ParamQueue& q = queues[count];
    q.id = id;
    q.point_count = 0;
    index = sb::int32(count++);
    return &q;
}

// --- Event list -------------------------------------------------------------------------

sb::tresult EventList::queryInterface(const sb::TUID iid, void** obj) { return answer(this, iid, sv::IEventList_iid, obj); }

sb::tresult EventList::getEvent(sb::int32 index, sv::Event& event) {
    // The sign is tested first, since a negative index would turn into a large number in the
    // unsigned comparison.
    if (index < 0 || uint32_t(index) >= count) return kInvalidArgument;
    event = events[index];
    return kResultOk;
}

sb::tresult EventList::addEvent(sv::Event& event) {
    if (count < max_events) events[count++] = event;
    return kResultOk;
}

// --- Attribute lists --------------------------------------------------------------------

namespace {

std::string_view keyOf(sv::IAttributeList::AttrID id) {
    return id ? std::string_view(id) : std::string_view();
}

}  // namespace

sb::tresult AttributeList::queryInterface(const sb::TUID iid, void** obj) {
    const sb::tresult r = answer(this, iid, sv::IAttributeList_iid, obj);
    if (r == kResultOk) addRef();
    return r;
}

sb::uint32 AttributeList::addRef() { return sb::uint32(refs.fetch_add(1, std::memory_order_relaxed) + 1); }

sb::uint32 AttributeList::release() {
    // Acquire and release ordering makes writes done by other threads under their references
    // visible to the thread that drops the last one, before it frees the entries.
    const int32_t left = refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left > 0) return sb::uint32(left);
    freeEntries();
    refs.store(0, std::memory_order_relaxed);
    // Must come last: once `used` is false another thread may claim the record.
    used.store(false, std::memory_order_release);
    return 0;
}

void AttributeList::freeEntries() {
    for (Attribute& a : entries) {
        // Strings and binaries own their block; for the other kinds `owned` is null, which free
        // accepts.
        std::free(a.owned);
        a = Attribute{};
    }
}

Attribute* AttributeList::find(std::string_view key) {
    for (Attribute& a : entries) {
        // A key length of 0 marks a free entry, so an empty key matches nothing. Lengths are
        // compared first, so "gain" does not match "gain2".
        if (a.key_length != 0 && a.key_length == key.size() && std::memcmp(a.key, key.data(), key.size()) == 0) return &a;
    }
    return nullptr;
}

// Returns an entry ready for a new value. An existing key keeps its slot but loses its old value,
// block included, so a setter can change the kind of an attribute, say from string to integer.
Attribute* AttributeList::findOrAdd(std::string_view key) {
    if (Attribute* a = find(key)) {
        std::free(a->owned);
        a->owned = nullptr;
        a->integer = 0;
        a->number = 0;
        a->length = 0;
        a->kind = AttrKind::None;
        return a;
    }
    // An empty key could never be found again: it is refused like a full list.
    for (Attribute& a : entries) {
        if (a.key_length != 0 || key.empty()) continue;
        const size_t n = std::min(key.size(), max_attribute_key);
        std::memcpy(a.key, key.data(), n);
        a.key_length = uint8_t(n);
        return &a;
    }
    hostLog(fmt::format("warning: vst3 host: attribute list full (id '{}')", key));
    return nullptr;
}

sb::tresult AttributeList::setInt(sv::IAttributeList::AttrID id, sb::int64 value) {
    Attribute* a = findOrAdd(keyOf(id));
    if (!a) return kResultFalse;
    a->kind = AttrKind::Integer;
    a->integer = value;
    return kResultOk;
}

// The kind must match exactly: nothing is converted, and `value` stays untouched on failure.
sb::tresult AttributeList::getInt(sv::IAttributeList::AttrID id, sb::int64& value) {
    const Attribute* a = find(keyOf(id));
    if (!a || a->kind != AttrKind::Integer) return kResultFalse;
    value = a->integer;
    return kResultOk;
}

sb::tresult AttributeList::setFloat(sv::IAttributeList::AttrID id, double value) {
    Attribute* a = findOrAdd(keyOf(id));
    if (!a) return kResultFalse;
    a->kind = AttrKind::Float;
    a->number = value;
    return kResultOk;
}

sb::tresult AttributeList::getFloat(sv::IAttributeList::AttrID id, double& value) {
    const Attribute* a = find(keyOf(id));
    if (!a || a->kind != AttrKind::Float) return kResultFalse;
    value = a->number;
    return kResultOk;
}

sb::tresult AttributeList::setString(sv::IAttributeList::AttrID id, const sv::TChar* text) {
    // No text is stored as an empty one.
    const size_t units = text ? unitsOf(text) : 0;
    // Keeps the size in bytes, terminating zero included, within 32 bits, so the unit count also
    // fits `length`.
    if (units > std::numeric_limits<uint32_t>::max() / sizeof(sv::TChar) - 1) return kResultFalse;
    auto* copy = static_cast<sv::TChar*>(std::malloc((units + 1) * sizeof(sv::TChar)));
    if (!copy) return kResultFalse;
    if (units) std::memcpy(copy, text, units * sizeof(sv::TChar));
    copy[units] = 0;
    // Looked up only after the copy exists: findOrAdd frees the old value, which must survive a
    // failed allocation and may even be the source of the copy.
    Attribute* a = findOrAdd(keyOf(id));
    if (!a) {
        std::free(copy);
        return kResultFalse;
    }
    a->kind = AttrKind::String;
    a->owned = copy;
    a->length = uint32_t(units);
    return kResultOk;
}

sb::tresult AttributeList::getString(sv::IAttributeList::AttrID id, sv::TChar* buffer, sb::uint32 size) {
    const Attribute* a = find(keyOf(id));
    if (!a || a->kind != AttrKind::String || !buffer || size < 2) return kResultFalse;
    // `size` counts bytes and one unit is kept for the terminating zero: a buffer of 8 bytes takes
    // 3 units and the zero. Longer text is cut and still returns kResultOk.
    const size_t n = std::min<size_t>(a->length, size / 2 - 1);
    if (n) std::memcpy(buffer, a->owned, n * sizeof(sv::TChar));
    buffer[n] = 0;
    return kResultOk;
}

sb::tresult AttributeList::setBinary(sv::IAttributeList::AttrID id, const void* data, sb::uint32 size) {
    if (!data) return kResultFalse;
    // malloc(0) may return null, which would look like a failure, so empty data gets a block of
    // one byte.
    void* copy = std::malloc(std::max<size_t>(size, 1));
    if (!copy) return kResultFalse;
    std::memcpy(copy, data, size);
    Attribute* a = findOrAdd(keyOf(id));
    if (!a) {
        std::free(copy);
        return kResultFalse;
    }
    a->kind = AttrKind::Binary;
    a->owned = copy;
    a->length = size;
    return kResultOk;
}

sb::tresult AttributeList::getBinary(sv::IAttributeList::AttrID id, const void*& data, sb::uint32& size) {
    const Attribute* a = find(keyOf(id));
    if (!a || a->kind != AttrKind::Binary) return kResultFalse;
    // Hands out the list's own block, not a copy: it is valid until the key is set again or the
    // list's last reference goes.
    data = a->owned;
    size = a->length;
    return kResultOk;
}

// --- Messages ---------------------------------------------------------------------------

sb::tresult Message::queryInterface(const sb::TUID iid, void** obj) {
    const sb::tresult r = answer(this, iid, sv::IMessage_iid, obj);
    if (r == kResultOk) addRef();
    return r;
}

sb::uint32 Message::addRef() { return sb::uint32(refs.fetch_add(1, std::memory_order_relaxed) + 1); }

sb::uint32 Message::release() {
    const int32_t left = refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left > 0) return sb::uint32(left);
    // Drops only the message's own reference. A plugin that added one to the list keeps it alive
    // after the message has gone back to the pool.
    if (AttributeList* list = attributes.exchange(nullptr, std::memory_order_acq_rel)) list->release();
    refs.store(0, std::memory_order_relaxed);
    used.store(false, std::memory_order_release);
    return 0;
}

void Message::setMessageID(sb::FIDString text) {
    // Null gives an empty id and a longer text is cut to max_message_id characters, so `id` needs
    // room for one more, the zero.
    const size_t n = text ? ::strnlen(text, max_message_id) : 0;
    if (n) std::memcpy(id, text, n);
    id[n] = 0;
}

// The pointer comes without a reference for the caller: it lasts as long as the message unless the
// caller adds one. Null means the attribute list pool is used up.
sv::IAttributeList* Message::getAttributes() {
    if (AttributeList* list = attributes.load(std::memory_order_acquire)) return list;
    AttributeList* fresh = allocAttributeList();
    if (!fresh) return nullptr;
    AttributeList* expected = nullptr;
    // Two threads may both find no list and allocate one; the exchange lets a single one attach.
    // The loser returns its list to the pool and uses the winner's, which the failed exchange left
    // in `expected`.
    if (!attributes.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
        fresh->release();  // another thread attached one first
        return expected;
    }
    return fresh;
}

}  // namespace graph::vst3_host_objects

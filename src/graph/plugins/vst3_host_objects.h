#pragma once
// The objects a VST3 plugin calls back into: the host application, the memory stream of a
// state exchange, the parameter-change lists and event lists handed to each process call,
// and the pooled messages and attribute lists plugins create through the host.
//
// Streams, change lists, queues and event lists are owned by whoever made them and are not
// reference counted (addRef and release answer 1 and change nothing). Messages and
// attribute lists come from fixed pools: a record is claimed with compare-and-swap and its
// reference count is atomic, because plugins use them from threads of their own.
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace graph::vst3_host_objects {

namespace sb = Steinberg;
namespace sv = Steinberg::Vst;

inline constexpr std::string_view host_name = "Zudadad";
inline constexpr size_t max_param_queues = 64;
inline constexpr size_t max_queue_points = 4;
inline constexpr size_t max_events = 128;
inline constexpr size_t message_pool_size = 32;
inline constexpr size_t attr_list_pool_size = 64;
inline constexpr size_t max_attributes = 16;
inline constexpr size_t max_message_id = 128;
inline constexpr size_t max_attribute_key = 64;
// A writable stream never grows past the largest state a project file holds: 1.5 GiB,
// whose base64 text is the 2 GiB a project may be (graph::serialization::documentLimit).
inline constexpr uint64_t max_stream_bytes = uint64_t(3) << 29;

// addRef and release of the objects without reference counting.
sb::uint32 noopAddRef();

// A log line from host code that a plugin may call on any thread: written at once on the
// main thread; from any other thread it goes through the lock-free audio log ring, which
// the main loop drains every frame.
void hostLog(std::string_view line);
// The thread host code treats as the main thread; set by each VST3 node's creation.
void markMainThread();

// The one host application object (name, message and attribute-list creation).
sv::IHostApplication* hostApplication();

class MemoryStream final : public sb::IBStream {
public:
    // A writable stream that owns its growing buffer.
    MemoryStream() = default;
    // A read-only view over bytes the caller keeps alive.
    explicit MemoryStream(std::span<const uint8_t> bytes);
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    sb::tresult PLUGIN_API queryInterface(const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override { return noopAddRef(); }
    sb::uint32 PLUGIN_API release() override { return noopAddRef(); }
    sb::tresult PLUGIN_API read(void* buffer, sb::int32 count, sb::int32* read_count) override;
    sb::tresult PLUGIN_API write(void* buffer, sb::int32 count, sb::int32* written_count) override;
    sb::tresult PLUGIN_API seek(sb::int64 offset, sb::int32 mode, sb::int64* new_position) override;
    sb::tresult PLUGIN_API tell(sb::int64* position) override;

    std::span<const uint8_t> bytes() const { return {data_, length_}; }
    uint64_t position() const { return position_; }

private:
    bool grow(uint64_t needed);

    uint8_t* data_ = nullptr;  // owned when writable
    uint64_t length_ = 0;
    uint64_t capacity_ = 0;
    uint64_t position_ = 0;
    bool writable_ = true;
};

class ParamQueue final : public sv::IParamValueQueue {
public:
    sb::tresult PLUGIN_API queryInterface(const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override { return noopAddRef(); }
    sb::uint32 PLUGIN_API release() override { return noopAddRef(); }
    sv::ParamID PLUGIN_API getParameterId() override { return id; }
    sb::int32 PLUGIN_API getPointCount() override { return sb::int32(point_count); }
    sb::tresult PLUGIN_API getPoint(sb::int32 index, sb::int32& sample_offset, sv::ParamValue& value) override;
    sb::tresult PLUGIN_API addPoint(sb::int32 sample_offset, sv::ParamValue value, sb::int32& index) override;

    double values[max_queue_points] = {};
    uint32_t id = 0;
    uint32_t point_count = 0;
    sb::int32 offsets[max_queue_points] = {};
};

class ParamChanges final : public sv::IParameterChanges {
public:
    ParamChanges() { init(); }
    void init();
    void clear() { count = 0; }

    sb::tresult PLUGIN_API queryInterface(const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override { return noopAddRef(); }
    sb::uint32 PLUGIN_API release() override { return noopAddRef(); }
    sb::int32 PLUGIN_API getParameterCount() override { return sb::int32(count); }
    sv::IParamValueQueue* PLUGIN_API getParameterData(sb::int32 index) override;
    sv::IParamValueQueue* PLUGIN_API addParameterData(const sv::ParamID& id, sb::int32& index) override;

    ParamQueue queues[max_param_queues];
    uint32_t count = 0;
};

class EventList final : public sv::IEventList {
public:
    void clear() { count = 0; }

    sb::tresult PLUGIN_API queryInterface(const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override { return noopAddRef(); }
    sb::uint32 PLUGIN_API release() override { return noopAddRef(); }
    sb::int32 PLUGIN_API getEventCount() override { return sb::int32(count); }
    sb::tresult PLUGIN_API getEvent(sb::int32 index, sv::Event& event) override;
    sb::tresult PLUGIN_API addEvent(sv::Event& event) override;

    sv::Event events[max_events] = {};
    uint32_t count = 0;
};

enum class AttrKind : uint8_t { None = 0, Integer = 1, Float = 2, String = 3, Binary = 4 };

struct Attribute {
    uint8_t key_length = 0;  // 0: a free entry
    AttrKind kind = AttrKind::None;
    int64_t integer = 0;
    double number = 0;
    void* owned = nullptr;  // a string's UTF-16 units or binary bytes, on the general heap
    uint32_t length = 0;    // code units of a string, bytes of binary data
    char key[max_attribute_key] = {};
};

class AttributeList final : public sv::IAttributeList {
public:
    sb::tresult PLUGIN_API queryInterface(const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override;
    sb::uint32 PLUGIN_API release() override;
    sb::tresult PLUGIN_API setInt(sv::IAttributeList::AttrID id, sb::int64 value) override;
    sb::tresult PLUGIN_API getInt(sv::IAttributeList::AttrID id, sb::int64& value) override;
    sb::tresult PLUGIN_API setFloat(sv::IAttributeList::AttrID id, double value) override;
    sb::tresult PLUGIN_API getFloat(sv::IAttributeList::AttrID id, double& value) override;
    sb::tresult PLUGIN_API setString(sv::IAttributeList::AttrID id, const sv::TChar* text) override;
    sb::tresult PLUGIN_API getString(sv::IAttributeList::AttrID id, sv::TChar* buffer, sb::uint32 size) override;
    sb::tresult PLUGIN_API setBinary(sv::IAttributeList::AttrID id, const void* data, sb::uint32 size) override;
    sb::tresult PLUGIN_API getBinary(sv::IAttributeList::AttrID id, const void*& data, sb::uint32& size) override;

    Attribute* find(std::string_view key);
    Attribute* findOrAdd(std::string_view key);
    void freeEntries();

    Attribute entries[max_attributes];
    std::atomic<int32_t> refs{0};
    std::atomic<bool> used{false};
};

class Message final : public sv::IMessage {
public:
    sb::tresult PLUGIN_API queryInterface(const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override;
    sb::uint32 PLUGIN_API release() override;
    sb::FIDString PLUGIN_API getMessageID() override { return id; }
    void PLUGIN_API setMessageID(sb::FIDString text) override;
    sv::IAttributeList* PLUGIN_API getAttributes() override;

    std::atomic<AttributeList*> attributes{nullptr};
    std::atomic<int32_t> refs{0};
    std::atomic<bool> used{false};
    char id[max_message_id + 1] = {};
};

// The pools (static; records are never freed to the heap).
std::span<Message, message_pool_size> messages();
std::span<AttributeList, attr_list_pool_size> attrLists();
// The first unused list, with one reference and every entry free; none when all are used.
AttributeList* allocAttributeList();

}  // namespace graph::vst3_host_objects

// The objects VST3 plugins call back into: the memory stream, parameter changes and
// queues, event lists, the host application, the message and attribute-list pools, and
// the component handler.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "graph/plugins/bundle_error.h"
#include "graph/services/message_log.h"
#include "graph/plugins/vst3_host_objects.h"
#include "graph/plugins/vst3_instances.h"
#include "support/user_plugins.h"

namespace {

namespace host = graph::vst3_host_objects;
namespace sb = Steinberg;
namespace sv = Steinberg::Vst;

// Calls the host's objects through the interfaces a plugin sees and checks the results, the state
// left behind and the logged text. The fixture marks the constructing thread as the main one and
// installs a sink that appends every line it is given to a shared list, so lines.back() is the
// latest message. Lines logged on another thread do not reach that list; they are read from the
// log ring. The message and attribute-list pools are shared between tests, so a test that claims
// records releases them before it ends.
std::vector<std::string> lines;
void keepLine(std::string_view line) { lines.emplace_back(line); }

class Vst3HostObjects : public testing::Test {
protected:
    Vst3HostObjects() {
        lines.clear();
        host::markMainThread();
        graph::setCatalogueLogSink(keepLine);
    }
    // The sink is a plain function that writes to a global list, so it is taken out again when the
    // test ends.
    ~Vst3HostObjects() override { graph::setCatalogueLogSink(nullptr); }
};

// Each row runs on a fresh stream, so its position starts at 0. Modes 0, 1 and 2 count from the
// start, the position and the end: -1 from the end of three bytes gives 3 - 1 = 2.
TEST_F(Vst3HostObjects, MemoryStreamTable) {
    struct Case {
        const char* what;
        std::vector<uint8_t> start;  // empty: a writable stream
        int64_t seek_to;
        int32_t mode;
        sb::tresult seek_result;
        uint64_t position_after;
    };
    const Case cases[] = {
        {"from the start", {}, 3, 0, sb::kResultOk, 3},
        {"from the position", {}, 0, 1, sb::kResultOk, 0},
        {"from the end", {1, 2, 3}, -1, 2, sb::kResultOk, 2},
        {"mode 3", {1, 2, 3}, 1, 3, sb::kInvalidArgument, 0},
        {"to -1", {1, 2, 3}, -1, 0, sb::kInvalidArgument, 0},
        {"past the end", {1, 2, 3}, 100, 0, sb::kResultOk, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::MemoryStream stream(c.start);
        // A value no seek can return: a refused seek must leave the caller's variable as it was,
        // besides leaving the position alone.
        sb::int64 at = -7;
        EXPECT_EQ(stream.seek(c.seek_to, c.mode, &at), c.seek_result);
        EXPECT_EQ(stream.position(), c.position_after);
        if (c.seek_result != sb::kResultOk) {
            EXPECT_EQ(at, -7);
        }
    }

    host::MemoryStream stream;
    uint8_t data[3] = {7, 8, 9};
    // Seeking beyond the end changes no bytes. The write then fills the gap with zeros: 10 of them
    // and 3 data bytes make 13.
    ASSERT_EQ(stream.seek(10, 0, nullptr), sb::kResultOk);
    sb::int32 written = 0;
    ASSERT_EQ(stream.write(data, 3, &written), sb::kResultOk);
    EXPECT_EQ(written, 3);
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9};
    EXPECT_EQ(std::vector<uint8_t>(stream.bytes().begin(), stream.bytes().end()), expected);
    // Overwrite then append.
    ASSERT_EQ(stream.seek(-2, 2, nullptr), sb::kResultOk);
    // The position is 13 - 2 = 11, so the three bytes land on 11 to 13: two replace old ones and
    // the third grows the stream to 14. The position ends at 14, which is why the next read finds
    // nothing.
    ASSERT_EQ(stream.write(data, 3, nullptr), sb::kResultOk);
    EXPECT_EQ(stream.bytes().size(), 14u);
    EXPECT_EQ(stream.bytes()[11], 7);

    // Reading at the end: ok and nothing.
    uint8_t out[4] = {};
    sb::int32 got = -1;
    EXPECT_EQ(stream.read(out, 4, &got), sb::kResultOk);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(stream.read(nullptr, 4, &got), sb::kInvalidArgument);
    EXPECT_EQ(stream.write(data, -1, nullptr), sb::kInvalidArgument);

    // A huge position is never a huge allocation.
    EXPECT_EQ(stream.seek(sb::int64(1) << 62, 0, nullptr), sb::kResultOk);
    // The seek to 2^62 is accepted and the write there is refused. Adding INT64_MAX to that
    // position would overflow, so that seek fails too, with kResultFalse and not kInvalidArgument.
    // Neither changes the 14 bytes.
    EXPECT_EQ(stream.write(data, 3, nullptr), sb::kResultFalse);
    EXPECT_EQ(stream.seek(INT64_MAX, 1, nullptr), sb::kResultFalse);
    EXPECT_EQ(stream.bytes().size(), 14u);

    // A read-only view refuses writes.
    host::MemoryStream view(expected);
    // The refused write must not move the position: the read after it starts at 0, takes 4 bytes
    // and ends at 4.
    EXPECT_EQ(view.write(data, 1, nullptr), sb::kResultFalse);
    EXPECT_EQ(view.read(out, 4, &got), sb::kResultOk);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(view.position(), 4u);
}

TEST_F(Vst3HostObjects, ParamChangesAndEventListsDropWhatDoesNotFit) {
    host::ParamChanges changes;
    sb::int32 index = -1;
    sv::IParamValueQueue* q = changes.addParameterData(42, index);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(index, 0);
    // Asking again for an id that is already present returns its existing queue and does not use
    // up a second one.
    EXPECT_EQ(changes.addParameterData(42, index), q);
    // A queue holds four points. Points 0 to 3 get their own index; the fifth is accepted as well,
    // but reports index 3 because it overwrites the last one.
    for (int i = 0; i < 5; ++i) {
        sb::int32 at = -1;
        EXPECT_EQ(q->addPoint(i, i / 10.0, at), sb::kResultOk);
        EXPECT_EQ(at, std::min(i, 3));
    }
    EXPECT_EQ(q->getPointCount(), 4);
    sb::int32 offset = 0;
    double value = 0;
    ASSERT_EQ(q->getPoint(3, offset, value), sb::kResultOk);
    EXPECT_EQ(offset, 4);  // the fifth replaced the fourth
    EXPECT_DOUBLE_EQ(value, 0.4);
    EXPECT_EQ(q->getPoint(4, offset, value), sb::kInvalidArgument);

    // 63 new ids join parameter 42 and fill all 64 places. The index is then set to 99 to show
    // that a refused parameter leaves it untouched.
    for (uint32_t id = 100; id < 163; ++id) ASSERT_NE(changes.addParameterData(id, index), nullptr);
    index = 99;
    EXPECT_EQ(changes.addParameterData(1000, index), nullptr);  // a 65th parameter
    EXPECT_EQ(index, 99);
    EXPECT_EQ(changes.getParameterCount(), 64);
    EXPECT_EQ(changes.getParameterData(64), nullptr);
    EXPECT_EQ(changes.getParameterData(-1), nullptr);

    host::EventList events;
    sv::Event e{};
    // A full event list works the other way from a full queue: the 129th event is dropped, though
    // addEvent still answers ok, and the last one kept is number 128, with offset 127.
    for (int i = 0; i < 129; ++i) {
        e.sampleOffset = i;
        EXPECT_EQ(events.addEvent(e), sb::kResultOk);
    }
    EXPECT_EQ(events.getEventCount(), 128);
    sv::Event out{};
    ASSERT_EQ(events.getEvent(127, out), sb::kResultOk);
    EXPECT_EQ(out.sampleOffset, 127);
    EXPECT_EQ(events.getEvent(128, out), sb::kInvalidArgument);
}

TEST_F(Vst3HostObjects, HostApplicationNamesItselfAndMakesPooledObjects) {
    sv::IHostApplication* app = host::hostApplication();
    sv::String128 name;
    // Filled with a non-zero letter first, so that the zero at index 7 can only have been written
    // by getName.
    for (auto& unit : name) unit = u'x';
    ASSERT_EQ(app->getName(name), sb::kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"Zudadad");
    EXPECT_EQ(name[7], 0);

    void* obj = nullptr;
    sb::TUID cid{};
    std::memcpy(cid, sv::IMessage_iid, sizeof cid);
    sb::TUID iid{};
    std::memcpy(iid, sb::IBStream_iid, sizeof iid);
    EXPECT_EQ(app->createInstance(cid, iid, &obj), sb::kNoInterface);  // the message refuses IBStream
    EXPECT_EQ(obj, nullptr);
    // The failed query must give back the record claimed for it; otherwise each refused request
    // would shrink the pool by one.
    for (const host::Message& m : host::messages()) EXPECT_FALSE(m.used.load());

    std::memcpy(iid, sv::IMessage_iid, sizeof iid);
    std::vector<sv::IMessage*> held;
    for (size_t i = 0; i < host::message_pool_size; ++i) {
        ASSERT_EQ(app->createInstance(cid, iid, &obj), sb::kResultOk);
        held.push_back(static_cast<sv::IMessage*>(obj));
    }
    // obj still points to the last message made, so the null below shows that a failed call clears
    // it.
    EXPECT_EQ(app->createInstance(cid, iid, &obj), sb::kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(lines.back(), "warning: vst3 host: message pool full");

    // A message with attributes returns both records when released once.
    sv::IMessage* m = held.front();
    m->setMessageID("hello");
    EXPECT_STREQ(m->getMessageID(), "hello");
    sv::IAttributeList* list = m->getAttributes();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(m->getAttributes(), list);
    ASSERT_EQ(list->setInt("n", 5), sb::kResultOk);
    size_t lists_used = 0;
    for (const host::AttributeList& l : host::attrLists()) lists_used += l.used.load();
    // Every message of the pool is held, yet one list is in use: a list is claimed at the first
    // getAttributes, not along with its message.
    EXPECT_EQ(lists_used, 1u);
    EXPECT_EQ(m->release(), 0u);
    lists_used = 0;
    for (const host::AttributeList& l : host::attrLists()) lists_used += l.used.load();
    EXPECT_EQ(lists_used, 0u);
    // Starts at 1 because held[0] was released above and its record is already back in the pool.
    for (size_t i = 1; i < held.size(); ++i) held[i]->release();
    for (const host::Message& msg : host::messages()) EXPECT_FALSE(msg.used.load());

    // Unsupported queries and classes are named by their id.
    std::memset(cid, 0xab, sizeof cid);
    EXPECT_EQ(app->createInstance(cid, iid, &obj), sb::kNoInterface);
    std::string hex;
    for (int i = 0; i < 16; ++i) hex += "ab";
    EXPECT_EQ(lines.back(), "info: vst3 host: createInstance for unsupported cid " + hex);
    EXPECT_EQ(app->queryInterface(cid, &obj), sb::kNoInterface);
    EXPECT_EQ(lines.back(), "info: vst3 host: context queried for unsupported iid " + hex);
}

TEST_F(Vst3HostObjects, AttributeListsKeepSixteenKeys) {
    host::AttributeList* list = host::allocAttributeList();
    ASSERT_NE(list, nullptr);
    // Keys k0 to k15 take all sixteen places, so k16 is refused. Setting k3 again still works,
    // since it reuses its own place.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(list->setInt(("k" + std::to_string(i)).c_str(), i), sb::kResultOk);
    EXPECT_EQ(list->setFloat("k16", 1.0), sb::kResultFalse);
    EXPECT_EQ(lines.back(), "warning: vst3 host: attribute list full (id 'k16')");
    // An existing key of another kind is replaced.
    ASSERT_EQ(list->setFloat("k3", 2.5), sb::kResultOk);
    double f = 0;
    sb::int64 n = 0;
    EXPECT_EQ(list->getFloat("k3", f), sb::kResultOk);
    EXPECT_EQ(f, 2.5);
    EXPECT_EQ(list->getInt("k3", n), sb::kResultFalse);

    const char16_t hello[] = u"hello";
    ASSERT_EQ(list->setString("k0", reinterpret_cast<const sv::TChar*>(hello)), sb::kResultOk);
    sv::TChar buffer[8];
    // The size is in bytes, not characters: 6 bytes are three UTF-16 units, two letters and the
    // terminator. One byte cannot hold even the terminator, so the second call fails.
    ASSERT_EQ(list->getString("k0", buffer, 6), sb::kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"he");
    EXPECT_EQ(list->getString("k0", buffer, 1), sb::kResultFalse);

    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(list->setBinary("k1", nullptr, 3), sb::kResultFalse);
    ASSERT_EQ(list->setBinary("k1", bytes, 3), sb::kResultOk);
    const void* data = nullptr;
    sb::uint32 size = 0;
    ASSERT_EQ(list->getBinary("k1", data, size), sb::kResultOk);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::memcmp(data, bytes, 3), 0);
    EXPECT_EQ(list->release(), 0u);
    EXPECT_FALSE(list->used.load());
}

TEST_F(Vst3HostObjects, ComponentHandlerSendsEditsToItsSinkAndCollectsRestarts) {
    graph::vst3_registry::ComponentHandler handler;
    EXPECT_EQ(handler.performEdit(3, 0.5), sb::kResultFalse);  // no sink
    // Static, so that the sink below can reach it without a capture. It outlives the test, hence
    // the clear.
    static std::vector<std::pair<uint32_t, double>> edits;
    edits.clear();
    int context = 0;
    handler.setSink(&context, [](void* c, uint32_t id, double v) {
        EXPECT_NE(c, nullptr);
        edits.emplace_back(id, v);
    });
    EXPECT_EQ(handler.performEdit(3, 0.5), sb::kResultOk);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].first, 3u);

    // The log prints a negative value as a sign and its magnitude, while the flags are kept as 32
    // bits.
    EXPECT_EQ(handler.restartComponent(-5), sb::kResultOk);
    EXPECT_EQ(lines.back(), "info: vst3 host: restartComponent(flags=0x-5)");
    EXPECT_EQ(handler.restartComponent(0x14), sb::kResultOk);
    EXPECT_EQ(lines.back(), "info: vst3 host: restartComponent(flags=0x14)");
    // Flags of several restarts are combined with OR: 0xFFFFFFFB | 0x14 is 0xFFFFFFFF. Taking them
    // also clears them, so the second call gives 0.
    EXPECT_EQ(handler.takeRestartFlags(), uint32_t(-5) | 0x14u);
    EXPECT_EQ(handler.takeRestartFlags(), 0u);

    // Off the main thread the host's lines go through the audio log ring.
    test_support::ConsoleCapture console;
    // Emptied beforehand, so that the count of 2 further down covers just the lines of the plugin
    // thread.
    graph::message_log::drainRing();
    sb::TUID unknown;
    std::memset(unknown, 0xcd, sizeof unknown);
    std::thread plugin([&] {
        handler.restartComponent(4);
        void* obj = nullptr;
        host::hostApplication()->queryInterface(unknown, &obj);
    });
    plugin.join();
    // The newest line in the sink is still the one from before the thread ran.
    EXPECT_EQ(lines.back(), "info: vst3 host: restartComponent(flags=0x14)");
    EXPECT_EQ(graph::message_log::drainRing(), 2u);
    EXPECT_EQ(console.matching("[audio] info: vst3 host: restartComponent(flags=0x4)").size(), 1u);
    std::string hex;
    for (int i = 0; i < 16; ++i) hex += "cd";
    EXPECT_EQ(console.matching("[audio] info: vst3 host: context queried for unsupported iid " + hex).size(), 1u);
    EXPECT_EQ(handler.takeRestartFlags(), 4u);
}

// Plugins make and drop messages with attributes on threads of their own: no record is
// handed out twice, and every one is back in its pool afterwards.
TEST_F(Vst3HostObjects, MessagesMadeOnSeveralThreadsAreEachClaimedOnceAndAllReturn) {
    sb::TUID message_id;
    std::memcpy(message_id, sv::IMessage_iid, sizeof message_id);
    // Each thread holds one message at a time, so at most four are claimed together. The
    // assertions inside return from this lambda alone, not from the test.
    const auto plugin_thread = [&message_id] {
        for (int i = 0; i < 2000; ++i) {
            void* obj = nullptr;
            ASSERT_EQ(host::hostApplication()->createInstance(message_id, message_id, &obj), sb::kResultOk);
            auto* message = static_cast<sv::IMessage*>(obj);
            EXPECT_EQ(message->addRef(), 2u);  // a record claimed twice would count more
            message->release();
            sv::IAttributeList* list = message->getAttributes();
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->setInt("n", i), sb::kResultOk);
            // The last reference gives back the message and its list together; neither pointer may
            // be used after this.
            EXPECT_EQ(message->release(), 0u);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(plugin_thread);
    for (std::thread& t : threads) t.join();
    // Read after the joins, when no thread can still hold a record.
    for (const host::Message& m : host::messages()) EXPECT_FALSE(m.used.load());
    for (const host::AttributeList& l : host::attrLists()) EXPECT_FALSE(l.used.load());
}

}  // namespace

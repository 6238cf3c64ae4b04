// The file index: its tables, walks of a folder tree with controlled folder times, the
// service's scheduling and teardown, and the cache file.
#include "base/file_index.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/temp_data_folder.h"
#include "support/temp_dir.h"
#include "base/worker.h"

namespace {

namespace fs = std::filesystem;
namespace fi = file_index;

// Tests the index in layers: Builder makes sorted tables from folders and files, Scan walks real
// folders with the help of a previous index, Service runs such walks on a worker and hands out
// results through take, and the cache functions turn an index into bytes and back. A folder whose
// time is unchanged is not listed again, so tests set folder times by hand, after the last change
// to the folder. The service tests hold a walk inside its classifier with gate_open, learn from
// waiting that it got there, and count classified names in calls.
void setTime(const fs::path& path, int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}
// Makes the missing folders on the way. Creating a file also moves its folder's time, so a chosen
// time must be set after this call.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    std::fclose(f);
}

// Everything but dot names, as kind 1.
std::optional<uint8_t> anyFile(std::string_view) { return uint8_t(1); }
// Only names ending exactly in ".wav", as kind 2.
std::optional<uint8_t> wavOnly(std::string_view name) {
    if (name.ends_with(".wav")) return uint8_t(2);
    return std::nullopt;
}

// Makes an index of one folder whose files are numbered in the order given. Each time serves as
// both the modified and the created time.
fi::IndexRef build(const std::vector<std::pair<std::string, int64_t>>& files) {
    fi::Builder b;
    const uint32_t dir = *b.beginDir("/r", fi::none, 1);
    for (const auto& [name, time] : files) EXPECT_TRUE(b.addFile(dir, name, 1, time, time));
    // The folder's file count is filled in by hand once its files are added, before finish builds
    // the tables.
    b.dirs[dir].file_count = uint32_t(files.size());
    const std::vector<std::string> roots{"/r"};
    auto index = b.finish(roots);
    EXPECT_TRUE(index);
    return fi::IndexRef(*index);
}

// name_order holds file numbers, which are turned into names here so that a test can state the
// order in readable form.
std::vector<std::string> nameOrder(const fi::Index& index) {
    std::vector<std::string> out;
    for (const uint32_t f : index.name_order) out.emplace_back(index.fileName(f));
    return out;
}

// "dir/name" of every file, for comparing walks.
std::set<std::string> listing(const fi::Index& index) {
    std::set<std::string> out;
    for (uint32_t f = 0; f < index.files.size(); ++f) {
        out.insert(std::string(index.dirPath(index.files[f].dir)) + "/" + std::string(index.fileName(f)));
    }
    return out;
}

TEST(FileIndexTables, NameOrderFoldsCapitalsKeepsFileOrderAndPutsPrefixesFirst) {
    // The files are numbered 0 to 4 as written, and the name order is 1, 3, 0, 2, 4. Kick.wav and
    // kick.wav are equal once folded, so they keep file order, and the longer kick.wav.bak follows
    // its prefix. The name starting with byte C3 comes last, so bytes compare as unsigned.
    const auto index = build({{"kick.wav.bak", 5}, {"Kick.wav", 1}, {"snare.wav", 3}, {"kick.wav", 3}, {"\xC3\x9C.wav", 2}});
    EXPECT_EQ(nameOrder(*index),
              (std::vector<std::string>{"Kick.wav", "kick.wav", "kick.wav.bak", "snare.wav", "\xC3\x9C.wav"}));
    // Five names need six offsets: the last one marks the end of the text, so each name's end is
    // the next one's start.
    ASSERT_EQ(index->name_offsets.size(), 6u);
    for (uint32_t p = 0; p < 5; ++p) {
        const uint32_t end = index->name_offsets[p + 1];
        // Each name is closed by a zero byte, which lies inside its range but is not part of the
        // name.
        EXPECT_EQ(index->search_text[end - 1], '\0');
        const std::string_view lowered(index->search_text.data() + index->name_offsets[p],
                                       end - 1 - index->name_offsets[p]);
        // Folding must keep the length in bytes, so that a position in the folded text is the same
        // position in the real name.
        EXPECT_EQ(lowered.size(), index->fileName(index->name_order[p]).size());
        EXPECT_EQ(lowered.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string_view::npos) << lowered;
    }
    EXPECT_EQ(index->name_offsets.back(), index->search_text.size());
    // Newest first; the two files of time 3 in name order (kick.wav at 1, snare.wav at 3).
    EXPECT_EQ(index->by_modified, (std::vector<uint32_t>{2, 1, 3, 4, 0}));
    // The entries are positions in name_order, not file numbers: the first, 2, is kick.wav.bak
    // with time 5, and the last, 0, is Kick.wav with time 1. build gives both times the same
    // value, so both orders agree.
    EXPECT_EQ(index->by_created, index->by_modified);

    const auto empty = build({});
    EXPECT_TRUE(empty->name_order.empty() && empty->search_text.empty() && empty->by_modified.empty());
    EXPECT_EQ(empty->name_offsets, std::vector<uint32_t>{0});
}

TEST(FileIndexTables, SubfoldersLinkInIndexOrder) {
    fi::Builder b;
    const uint32_t root = *b.beginDir("/r", fi::none, 1);
    const uint32_t a = *b.beginDir("/r/a", root, 1);
    (void)*b.beginDir("/r/a/x", a, 1);
    const uint32_t c = *b.beginDir("/r/c", root, 1);
    const std::vector<std::string> roots{"/r"};
    const fi::IndexRef index(*b.finish(roots));
    // Folders are numbered as they are begun: /r is 0, /r/a is 1, /r/a/x is 2 and /r/c is 3. The
    // sibling link of 1 therefore skips its own child 2 and leads to 3.
    EXPECT_EQ(index->dirs[root].first_child, a);
    EXPECT_EQ(index->dirs[a].next_sibling, c);
    EXPECT_EQ(index->dirs[c].next_sibling, fi::none);
    EXPECT_EQ(index->dirs[a].first_child, 2u);
    EXPECT_EQ(index->dirs[2].first_child, fi::none);
}

// A walk of one root over a previous index, as the service runs it.
struct Walked {
    fi::IndexRef index;
    uint64_t dirs_listed = 0;
};
// With a null previous index every folder that is entered gets listed. Otherwise the previous
// index must stay alive until the walk has ended.
Walked walk(const std::string& root, const fi::Index* previous, fi::Classifier classify = anyFile) {
    fi::Scan scan;
    std::atomic<uint64_t> progress{0};
    scan.classify = classify;
    scan.progress = &progress;
    EXPECT_TRUE(scan.setPrevious(previous));
    scan.path = root;
    EXPECT_TRUE(scan.walk(fi::none).has_value());
    const std::vector<std::string> roots{root};
    auto index = scan.builder.finish(roots);
    // Progress counts files taken over from the previous index as well as newly listed ones, so it
    // equals the file total even when no folder was listed.
    EXPECT_EQ(progress.load(), index ? (*index)->files.size() : 0);
    return {fi::IndexRef(*index), scan.dirs_listed};
}

class FileIndexWalk : public ::testing::Test {
protected:
    FileIndexWalk() {
        touch(root() / "top.wav");
        touch(root() / "a" / "one.wav");
        touch(root() / "b" / "two.wav");
        touch(root() / ".hidden.wav");
        touch(root() / ".dot" / "inside.wav");
        // Stamped last, because every file made above moved the time of its folder.
        stampAll(100);
    }
    fs::path root() const { return dir.path() / "Loops"; }
    void stampAll(int64_t t) {
        for (const char* d : {"a", "b", ".dot"}) setTime(root() / d, t);
        setTime(root(), t);
    }
    test_support::TempDir dir;
};

TEST_F(FileIndexWalk, AChangedSubfolderIsTheOnlyOneListedAgain) {
    const Walked first = walk(root().string(), nullptr);
    // The three are the root, a and b. The hidden file in the root is left out too, as the listing
    // below shows.
    EXPECT_EQ(first.dirs_listed, 3u) << "the dot folder is not entered";
    const std::string r = root().string();
    EXPECT_EQ(listing(*first.index), (std::set<std::string>{r + "/top.wav", r + "/a/one.wav", r + "/b/two.wav"}));

    const Walked same = walk(r, first.index.get());
    // All folder times still match the previous index, so its files are carried over without
    // listing anything.
    EXPECT_EQ(same.dirs_listed, 0u);
    EXPECT_EQ(listing(*same.index), listing(*first.index));

    touch(root() / "a" / "new.wav");
    // A fixed time other than 100 makes the change certain. The root keeps its 100, because a new
    // file in a changes only the time of a.
    setTime(root() / "a", 200);
    const Walked changed = walk(r, same.index.get());
    EXPECT_EQ(changed.dirs_listed, 1u);
    EXPECT_TRUE(listing(*changed.index).contains(r + "/a/new.wav"));
    EXPECT_EQ(listing(*changed.index).size(), 4u);
}

TEST_F(FileIndexWalk, AFolderOfTimeZeroIsLeftOutWithEverythingBelowIt) {
    touch(root() / "a" / "deep" / "d.wav");
    // The deeper folder gets an ordinary time, so its file can be missing only because of the zero
    // on the folder above it.
    setTime(root() / "a" / "deep", 100);
    setTime(root() / "a", 0);
    const Walked w = walk(root().string(), nullptr);
    const std::string r = root().string();
    EXPECT_EQ(listing(*w.index), (std::set<std::string>{r + "/top.wav", r + "/b/two.wav"}));
}

TEST_F(FileIndexWalk, ARaisedCancelFlagStopsTheWalkWithCanceled) {
    fi::Scan scan;
    // The flag is up before the walk starts, so not even the root may be listed.
    const std::atomic<bool> cancel{true};
    scan.classify = anyFile;
    scan.cancel = &cancel;
    scan.path = root().string();
    const Status walked = scan.walk(fi::none);
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error(), Error::Canceled);
    EXPECT_EQ(scan.dirs_listed, 0u);
}

TEST_F(FileIndexWalk, LinksToFoldersAreFilesButALinkedRootIsWalked) {
    // The link has a name that wavOnly accepts, so it is recorded as a file although it leads to a
    // folder.
    fs::create_directory_symlink(root() / "a", root() / "link.wav");
    fs::create_directory_symlink(root(), dir.path() / "rootlink");
    setTime(root(), 100);
    const Walked w = walk((dir.path() / "rootlink").string(), nullptr, wavOnly);
    // Paths keep the spelling of the root that was asked for and do not switch to the folder the
    // link leads to.
    const std::string r = (dir.path() / "rootlink").string();
    EXPECT_EQ(listing(*w.index),
              (std::set<std::string>{r + "/top.wav", r + "/a/one.wav", r + "/b/two.wav", r + "/link.wav"}));
    EXPECT_EQ(w.index->dirs.size(), 3u) << "the linked folder is not entered";
}

// --- The service ----------------------------------------------------------------------

std::atomic<bool> gate_open{true};
std::atomic<bool> waiting{false};
// One counter for each instance of counting, so a test can tell which request's classifier ran and
// how often.
std::array<std::atomic<int>, 4> calls{};
// Only instance 0 stops at the gate. It raises waiting before it sleeps, which tells the test that
// the walk is under way on the worker thread and held there.
template <int N>
std::optional<uint8_t> counting(std::string_view) {
    if (N == 0 && !gate_open.load()) {
        waiting = true;
        while (!gate_open.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    calls[N].fetch_add(1);
    return uint8_t(1);
}

class FileIndexService : public ::testing::Test {
protected:
    FileIndexService() {
        // These globals outlive each test, so they are reset before the service starts.
        for (auto& c : calls) c = 0;
        gate_open = true;
        waiting = false;
        EXPECT_TRUE(service.start());
        // Three folders with one file each, so a full walk of the tree classifies three names.
        for (int i = 0; i < 3; ++i) touch(tree() / ("d" + std::to_string(i)) / "f.wav");
    }
    // Runs before the members are destroyed. If a test ended early with the gate shut, the worker
    // would still be held in the classifier while it and the service are torn down.
    ~FileIndexService() override { gate_open = true; }
    fs::path tree() const { return dir.path() / "tree"; }
    // An empty root stands for the tree. All requests name the same cache file, so a later service
    // finds what an earlier one wrote.
    fi::Request request(fi::Classifier classify, std::string root = {}) {
        fi::Request r;
        r.roots = {root.empty() ? tree().string() : root};
        r.classify = classify;
        r.cache_path = "program/file_index_samples.bin";
        r.data_folder = true;
        return r;
    }
    // Gives up after 5000 sleeps of a millisecond, so a walk that never reaches the gate fails the
    // test instead of hanging it.
    void waitFor(const std::atomic<bool>& flag) {
        for (int i = 0; i < 5000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(flag.load());
    }
    test_support::TempDataFolder folder;
    test_support::TempDir dir;
    worker::Worker w;
    // Members are destroyed in reverse order, so the service goes before its worker, and both go
    // before the folders they use.
    fi::Service service{w};
};

TEST_F(FileIndexService, RequestsDuringAWalkRunOneMoreWalkWithTheLast) {
    for (const char* other : {"x1", "x2", "x3"}) touch(dir.path() / other / "f.wav");
    gate_open = false;
    service.request(1, request(counting<0>));
    waitFor(waiting);
    // These three arrive while the first walk is held at the gate. Each replaces the one before it
    // as the walk to run next.
    service.request(1, request(counting<1>, (dir.path() / "x1").string()));
    service.request(1, request(counting<2>, (dir.path() / "x2").string()));
    service.request(1, request(counting<3>, (dir.path() / "x3").string() + "///"));
    gate_open = true;
    w.waitIdle();
    // The first walk is not cut short and classifies all three files of the tree. Requests 1 and 2
    // never run, and the last one finds the single file in x3.
    EXPECT_EQ(calls[0], 3);
    EXPECT_EQ(calls[1] + calls[2], 0);
    EXPECT_EQ(calls[3], 1);
    const fi::IndexRef index = service.take(1);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->roots, std::vector<std::string>{(dir.path() / "x3").string()}) << "trailing slashes dropped";
    EXPECT_EQ(index->dirPath(0), (dir.path() / "x3").string());
    EXPECT_FALSE(service.take(1)) << "taken once";
}

TEST_F(FileIndexService, AnUnchangedWalkPublishesNothingAndLeavesTheCacheAlone) {
    for (int i = 0; i < 3; ++i) setTime(tree() / ("d" + std::to_string(i)), 100);
    setTime(tree(), 100);
    service.request(2, request(anyFile));
    w.waitIdle();
    ASSERT_TRUE(service.take(2));
    const fs::path cache = folder.data() / "program" / "file_index_samples.bin";
    ASSERT_TRUE(fs::exists(cache));
    // An old time serves as a mark: any rewrite of the cache would move it away from 50.
    setTime(cache, 50);
    service.request(2, request(anyFile));
    w.waitIdle();
    EXPECT_FALSE(service.take(2));
    struct stat st {};
    ASSERT_EQ(::stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 50);
}

TEST_F(FileIndexService, TheCacheIsPublishedBeforeTheFirstWalkAndOtherRootsIgnoreIt) {
    service.request(1, request(anyFile));
    w.waitIdle();
    const fi::IndexRef built = service.take(1);
    ASSERT_TRUE(built);
    ASSERT_EQ(built->files.size(), 3u);

    // A new program run: the cache comes first, then the walk's index (a new file).
    touch(tree() / "d0" / "g.wav");
    // Makes the time of d0 differ from the one in the cache, so that this folder has to be listed
    // again.
    setTime(tree() / "d0", 999);
    // A second worker and service over the same data folder stand in for the next program run.
    worker::Worker w2;
    fi::Service second{w2};
    ASSERT_TRUE(second.start());
    // With the walk held at the gate, the index taken below can only come from the cache.
    gate_open = false;
    second.request(1, request(counting<0>));
    waitFor(waiting);
    const fi::IndexRef cached = second.take(1);
    ASSERT_TRUE(cached);
    EXPECT_EQ(listing(*cached), listing(*built));
    gate_open = true;
    w2.waitIdle();
    // The two calls are for f.wav and g.wav in d0. The files of d1 and d2 come from the cached
    // index, which makes four in all.
    EXPECT_EQ(calls[0], 2) << "d0 only was listed again";
    EXPECT_EQ(second.take(1)->files.size(), 4u);

    // Other roots (the projects folder changed): the cache is not used and is rewritten.
    const fs::path other = dir.path() / "other";
    touch(other / "x.wav");
    worker::Worker w3;
    fi::Service third{w3};
    ASSERT_TRUE(third.start());
    third.request(1, request(anyFile, other.string()));
    w3.waitIdle();
    const fi::IndexRef fresh = third.take(1);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->files.size(), 1u);
    EXPECT_FALSE(third.take(1)) << "nothing from the old cache was published";
    const std::string bytes = folder.read("program/file_index_samples.bin");
    const std::vector<std::string> roots{other.string()};
    // Decoding succeeds only for the roots the file was written for, so this proves that the cache
    // now belongs to the other folder.
    EXPECT_TRUE(fi::decodeCache(bytes, roots, fi::cache_variant));
}

TEST_F(FileIndexService, TeardownDuringAWalkReturnsAtTheNextFolder) {
    // With 300 folders, a walk that ignored the cancel flag would go far past the limit checked
    // below.
    for (int i = 3; i < 300; ++i) touch(tree() / ("d" + std::to_string(i)) / "f.wav");
    gate_open = false;
    service.request(1, request(counting<0>));
    waitFor(waiting);
    // shutdown needs a thread of its own: the walk is held at the gate, and this thread must stay
    // free to open it.
    std::thread closer([&] { service.shutdown(); });
    while (!service.cancelFlag().load()) std::this_thread::yield();
    // Opened only after the cancel flag is seen, so the walk cannot run on before the teardown has
    // reached it.
    gate_open = true;
    closer.join();
    EXPECT_LE(calls[0], 2) << "the walk stopped at the next folder";
    // A canceled walk neither publishes an index nor writes a cache.
    EXPECT_FALSE(service.take(1));
    EXPECT_FALSE(folder.exists("program/file_index_samples.bin"));
}

// --- The cache file -------------------------------------------------------------------

class FileIndexCache : public ::testing::Test {
protected:
    // Builds a small index by hand with the awkward cases in it: a folder without files, a
    // negative time and the two extreme 64-bit times.
    FileIndexCache() {
        fi::Builder b;
        const uint32_t root = *b.beginDir("/r", fi::none, 7);
        EXPECT_TRUE(b.addFile(root, "B.wav", 2, 30, -4));
        b.dirs[root].file_count = 1;
        (void)*b.beginDir("/r/empty", root, 8);
        const uint32_t sub = *b.beginDir("/r/sub", root, 9);
        EXPECT_TRUE(b.addFile(sub, "a.wav", 3, 10, 11));
        EXPECT_TRUE(b.addFile(sub, "c.sf2", 6, INT64_MIN, INT64_MAX));
        b.dirs[sub].file_count = 2;
        index = fi::IndexRef(*b.finish(roots));
        bytes = *fi::encodeCache(*index, fi::cache_variant);
    }
    static void same(const fi::Index& a, const fi::Index& b) {
        EXPECT_EQ(a.roots, b.roots);
        EXPECT_EQ(a.dir_paths, b.dir_paths);
        EXPECT_EQ(a.names, b.names);
        // Sizes are asserted before the loops, which index both sides by the count of the first.
        ASSERT_EQ(a.dirs.size(), b.dirs.size());
        for (size_t d = 0; d < a.dirs.size(); ++d) {
            const fi::DirRecord &x = a.dirs[d], &y = b.dirs[d];
            EXPECT_EQ(std::tie(x.stamp, x.parent, x.first_file, x.file_count, x.first_child, x.next_sibling),
                      std::tie(y.stamp, y.parent, y.first_file, y.file_count, y.first_child, y.next_sibling))
                << d;
        }
        ASSERT_EQ(a.files.size(), b.files.size());
        for (size_t f = 0; f < a.files.size(); ++f) {
            EXPECT_EQ(a.files[f].modified, b.files[f].modified);
            EXPECT_EQ(a.files[f].created, b.files[f].created);
            EXPECT_EQ(a.files[f].dir, b.files[f].dir);
            EXPECT_EQ(a.files[f].kind, b.files[f].kind);
        }
        EXPECT_EQ(a.name_order, b.name_order);
        EXPECT_EQ(a.search_text, b.search_text);
        EXPECT_EQ(a.by_created, b.by_created);
    }
    const std::vector<std::string> roots{"/r"};
    fi::IndexRef index;
    std::string bytes;
};

TEST_F(FileIndexCache, ReadBackGivesTheSameIndexAndExtraBytesAreIgnored) {
    const auto back = fi::decodeCache(bytes, roots, fi::cache_variant);
    ASSERT_TRUE(back);
    same(*index, **back);
    const auto longer = fi::decodeCache(bytes + "tail", roots, fi::cache_variant);
    ASSERT_TRUE(longer);
    same(*index, **longer);
}

TEST_F(FileIndexCache, ACutOrForeignFileIsIgnoredWhole) {
    // Tries every shorter length, from nothing to one byte missing. A cut at any point must refuse
    // the whole file instead of giving part of an index.
    for (size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_FALSE(fi::decodeCache(std::string_view(bytes).substr(0, n), roots, fi::cache_variant)) << n;
    }
    std::string version2 = bytes;
    version2[4] = 2;
    // The roots must match as a whole list: a different root is refused, and so is the right one
    // followed by another.
    const std::vector<std::string> other{"/s"}, two{"/r", "/s"};
    EXPECT_FALSE(fi::decodeCache(version2, roots, fi::cache_variant));
    EXPECT_FALSE(fi::decodeCache(bytes, roots, 1));
    EXPECT_FALSE(fi::decodeCache(bytes, other, fi::cache_variant));
    EXPECT_FALSE(fi::decodeCache(bytes, two, fi::cache_variant));
}

TEST_F(FileIndexCache, CountsAreCheckedBeforeAnythingIsMadeOfThem) {
    // Header with one root "/r" (18 bytes), then a folder count of 2^32 - 1: 30 bytes in all.
    std::string huge = bytes.substr(0, 22) + std::string("\xFF\xFF\xFF\xFF", 4);
    // The count ends at byte 26, so only four bytes follow a claim of over four billion folders.
    // It has to be refused by comparing it with the bytes left, before memory is reserved for it.
    huge.resize(30, '\0');
    EXPECT_FALSE(fi::decodeCache(huge, roots, fi::cache_variant));

    // Changes one 32-bit value in a copy, low byte first, so 2 is stored as 2, 0, 0, 0. Each check
    // starts again from the valid bytes and differs in that one field.
    const auto patched = [&](size_t at, uint32_t value) {
        std::string b = bytes;
        for (int i = 0; i < 4; ++i) b[at + i] = char(value >> (8 * i));
        return b;
    };
    // A folder record takes 24 bytes followed by its path, which puts the three records at 26, 52
    // and 84. The parent is at the start of a record, the first file at 12 and the file count at
    // 16.
    const size_t first_dir = 22 + 4;              // after the header and the folder count
    const size_t second_dir = first_dir + 24 + 2;  // "/r"
    const size_t third_dir = second_dir + 24 + 8;  // "/r/empty"
    EXPECT_FALSE(fi::decodeCache(patched(second_dir, 2), roots, fi::cache_variant)) << "a later parent";
    EXPECT_FALSE(fi::decodeCache(patched(third_dir, 2), roots, fi::cache_variant)) << "its own parent";
    // B.wav is file 0 and /r/empty has none, so the files of /r/sub must start at 1. A start of 0
    // would overlap the root's file.
    EXPECT_FALSE(fi::decodeCache(patched(third_dir + 12, 0), roots, fi::cache_variant)) << "first file off";
    // In 32 bits, 1 + 0xFFFFFFFF wraps to 0 and would look like a range that fits, so the sum has
    // to be checked without wrapping.
    EXPECT_FALSE(fi::decodeCache(patched(third_dir + 16, 0xFFFFFFFF), roots, fi::cache_variant)) << "32-bit sum";
    // Parent 1 is /r/empty, although the path says /r/sub. Decoding asks only that a parent comes
    // earlier, not that the paths agree.
    EXPECT_TRUE(fi::decodeCache(patched(third_dir, 1), roots, fi::cache_variant)) << "an earlier parent is fine";
}

}  // namespace

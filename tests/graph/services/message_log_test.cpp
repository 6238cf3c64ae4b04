/*
 * Tests the message log through its status message, its session file and its console sink. The
 * fixture hands the log a temporary folder and two fake clocks, so file names and time stamps are
 * predictable. Texts given to log and logf show at once, while audioLog, ringWrite and ringWritef
 * queue messages that reach the status only through drainRing. Tests that read the file close it
 * first.
 */
#include "graph/services/message_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace graph::message_log {
namespace {

using test_support::readFile;
using test_support::TempDir;

double gui_seconds = 0;
double fakeGuiClock() { return gui_seconds; }
// The fraction is cut, not rounded: 1700000000.75 shows as 1700000000 in the file name and header.
double fakeWallClock() { return 1700000000.75; }

class MessageLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetForTesting();
        setDataFolder(folder.path());
        setClocks(fakeGuiClock, fakeWallClock);
        gui_seconds = 0;
    }
    void TearDown() override {
        // The log's state outlives the fixture object, so it is reset here, before the temporary
        // folder is destroyed.
        resetForTesting();
        setClocks(nullptr, nullptr);
        setDataFolder({});
    }
    TempDir folder;
};

TEST_F(MessageLogTest, SessionLogHasHeaderBracketedTimesAndClosingLine) {
    gui_seconds = 12.34;
    log("Restored last session");
    // Stamps are rounded to two decimals and padded to eight characters, so 123.456 becomes "
    // 123.46".
    gui_seconds = 123.456;
    logf("Loaded preset '{}'", "Warm");
    closeLogFile();
    log("after the close");  // shown, not written

    EXPECT_EQ(sessionLogPath(), folder.path() / "logs" / "session_1700000000.log");
    EXPECT_EQ(readFile(sessionLogPath()),
              "=== Session started (epoch 1700000000) ===\n"
              "[   12.34] Restored last session\n"
              "[  123.46] Loaded preset 'Warm'\n"
              "=== Session ended ===\n");
    EXPECT_EQ(statusMessage().view(), "after the close");
}

TEST_F(MessageLogTest, RunsStartingInTheSameSecondKeepSeparateLogs) {
    log("first run");
    const auto first = sessionLogPath();
    closeLogFile();
    // Stands in for a new run of the program. The fake wall clock has not moved, so both runs
    // would pick the same file name if it came from the second alone.
    resetForTesting();
    log("second run");
    const auto second = sessionLogPath();
    closeLogFile();
    EXPECT_NE(first, second);
    EXPECT_NE(readFile(first).find("first run"), std::string::npos);
    EXPECT_NE(readFile(second).find("second run"), std::string::npos);
}

TEST_F(MessageLogTest, LongTextsAreCutToTheStatusCapacity) {
    const std::string long_text(250, 'x');
    log(long_text);
    EXPECT_EQ(statusMessage().length, 192);
    EXPECT_EQ(statusMessage().view(), long_text.substr(0, 192));
}

TEST_F(MessageLogTest, RingMessagesDrainInOrderBehindAudioPrefix) {
    audioLog(3, 1);
    audioLog(4, 3);
    audioLog(5, 178);
    gui_seconds = 1;
    EXPECT_EQ(drainRing(), 3u);
    // The status holds just the last message drained, so the two earlier ones are looked up in the
    // file.
    EXPECT_EQ(statusMessage().view(), "[audio] Added node 5 of type key_trigger.");
    closeLogFile();
    const std::string content = readFile(sessionLogPath());
    const auto first = content.find("[audio] Added node 3 of type AudioOutput.");
    const auto second = content.find("[audio] Added node 4 of type Gain.");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

std::vector<std::string> console_lines;
void recordConsole(std::string_view line) { console_lines.emplace_back(line); }

TEST_F(MessageLogTest, AudioPrefixIsShownOnlyWhenTheWholeFitsButAlwaysEchoed) {
    setConsoleSink(recordConsole);
    // The prefix takes 8 characters: 184 + 8 = 192 just fills the status, 185 would need 193, and
    // 192 fills it without any prefix.
    for (const size_t length : {184u, 185u, 192u}) {
        console_lines.clear();
        const std::string text(length, 'm');
        ringWrite(text);
        EXPECT_EQ(drainRing(), 1u);
        const std::string expected = length <= 184 ? "[audio] " + text : text;
        EXPECT_EQ(statusMessage().view(), expected) << length;
        ASSERT_EQ(console_lines.size(), 1u);
        EXPECT_NE(console_lines[0].find("[audio] " + text), std::string::npos) << length;
    }
    setConsoleSink(nullptr);
}

TEST_F(MessageLogTest, FullRingDropsTheNewestAndReportsTheCount) {
    for (int i = 0; i < 70; ++i) ringWritef("message {}", i);
    EXPECT_EQ(ringDropped(), 7u);  // 63 fit
    // The report of the 7 lost messages is added after the 63 drained ones, is not counted in the
    // result, and sets the drop count back to 0.
    EXPECT_EQ(drainRing(), 63u);
    EXPECT_EQ(statusMessage().view(), "[audio] 7 message(s) dropped: log ring full");
    EXPECT_EQ(ringDropped(), 0u);
}

TEST_F(MessageLogTest, WriterAndReaderThreadsNeverSeeTornMessages) {
    setDataFolder({});  // no file: this test is about the ring
    std::atomic<bool> done{false};
    constexpr int messages = 20000;
    std::thread writer([&] {
        for (int i = 0; i < messages; ++i) {
            // Every message is a run of one letter, so a torn slot shows as mixed letters.
            char text[100];
            const char letter = char('a' + i % 26);
            const size_t length = 20 + i % 80;
            std::memset(text, letter, length);
            ringWrite(std::string_view(text, length));
        }
        done.store(true);
    });
    size_t drained = 0;
    bool torn = false;
    // A drain that reports drops also clears ringDropped, so this sum may never reach the total;
    // the break on an empty drain after the writer is done ends the loop then.
    while (!done.load() || drained + ringDropped() < messages) {
        const size_t n = drainRing();
        if (n > 0) {
            const std::string_view text = statusMessage().view();
            // The drop report carries the same prefix but has mixed letters by nature, so it must
            // not be taken for a torn message.
            if (text.starts_with("[audio] ") && text.find("dropped") == std::string_view::npos) {
                const std::string_view body = text.substr(8);
                for (char c : body) torn |= c != body[0];
            }
        }
        drained += n;
        if (done.load() && n == 0) break;
    }
    writer.join();
    drained += drainRing();
    EXPECT_FALSE(torn);
    std::printf("drained %zu of %d messages\n", drained, messages);
    EXPECT_GT(drained, 0u);
}

}  // namespace
}  // namespace graph::message_log

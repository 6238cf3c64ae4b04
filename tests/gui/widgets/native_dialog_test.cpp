// The native dialog layer against a fake dialog program put first on PATH: it
// records its arguments, waits while a "hold" file exists, prints the "answer" file
// and exits with the status in the "status" file.
#include "gui/widgets/native_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cairnlib/dialogs.h"
#include "graph/services/message_log.h"
#include "gui/gui.h"
#include "gui/support/gui_harness.h"
#include "support/temp_dir.h"

namespace {

namespace dialog = gui::native_dialog;
using test_support::readFile;
using test_support::TempDir;

// A shell script named zenity stands in for the real dialog program, and files in its folder steer
// what it does and show how it was called. Tests start a dialog with request, let it run in the
// background, and poll collect until the answer arrives; until then busy stays true and further
// requests are refused. Log lines go into g_console under its mutex, so tests can check which
// outcomes are reported. The fixture changes PATH, DISPLAY and the console sink for the whole
// process and puts them back afterwards.
std::mutex g_console_mutex;
std::vector<std::string> g_console;
// The lock allows lines to arrive from a thread other than the test's. The line is copied into a
// string, since the view need not stay valid after the call.
void captureConsole(std::string_view line) {
    const std::lock_guard lock(g_console_mutex);
    g_console.emplace_back(line);
}

// The arguments are written before the wait on "hold", so the existence of "argv" shows that the
// program is running. The file is emptied at each start and therefore describes the latest dialog.
// Without a "status" file the exit status is 0.
constexpr const char* fake_program = R"sh(#!/bin/sh
dir=$(dirname "$0")
: > "$dir/argv"
for a in "$@"; do printf '%s\n' "$a" >> "$dir/argv"; done
while [ -e "$dir/hold" ]; do sleep 0.02; done
[ -e "$dir/stderr" ] && cat "$dir/stderr" >&2
[ -e "$dir/answer" ] && cat "$dir/answer"
exit "$(cat "$dir/status" 2>/dev/null || echo 0)"
)sh";

class NativeDialogTest : public ::testing::Test {
protected:
    TempDir bin;
    std::string saved_path, saved_display;
    bool had_display = false;

    void SetUp() override {
        write("zenity", fake_program);
        // A file written through a stream is not executable, and the script must be to be started
        // as a program.
        std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
        saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The old PATH stays behind the new folder because the script itself needs dirname, cat
        // and sleep.
        setenv("PATH", (bin.path().string() + ":" + saved_path).c_str(), 1);
        had_display = std::getenv("DISPLAY") != nullptr;
        if (had_display) saved_display = std::getenv("DISPLAY");
        // No display server has to exist under this name, as the script never opens a display.
        setenv("DISPLAY", ":99", 1);
        // Comes after both variables are set, so that availability is worked out again from the
        // new values.
        dialog::resetAvailability();
        g_console.clear();
        graph::message_log::setConsoleSink(captureConsole);
    }
    void TearDown() override {
        // A dialog left running is ended so that no thread outlives the fixture.
        std::filesystem::remove(bin / "hold");
        waitForAnswer();
        // Taken away after the wait, so that a message from a dialog still ending is captured as
        // well.
        graph::message_log::setConsoleSink(nullptr);
        setenv("PATH", saved_path.c_str(), 1);
        if (had_display) {
            setenv("DISPLAY", saved_display.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
        dialog::resetAvailability();
    }

    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // dialog starts. An existing file is replaced, which lets a test change "status" between two
    // dialogs.
    void write(const std::string& name, std::string_view text) { std::ofstream(bin / name) << text; }
    std::vector<std::string> recordedArguments() {
        std::vector<std::string> lines;
        std::ifstream in(bin / "argv");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Polls as the GUI update would, for at most 10 s.
    std::optional<dialog::Answer> waitForAnswer() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (dialog::busy() && std::chrono::steady_clock::now() < until) {
            if (auto answer = dialog::collect()) return answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Reached when nothing is running or the time is up; the result is then empty unless an
        // answer came in at the last moment.
        return dialog::collect();
    }
    std::vector<std::string> console() {
        // Returns a copy made under the lock, so callers can look through it while lines still
        // arrive.
        const std::lock_guard lock(g_console_mutex);
        return g_console;
    }
};

TEST(NativeDialogAnswer, PrintedPathsBecomeAnswers) {
    struct Case {
        std::string printed;
        std::optional<std::string> answer;
    };
    // Line ends and trailing separators are removed, but a root such as "/" or "C:\" keeps its
    // own. A zero byte ends the path, which is why that case passes an explicit length. The
    // longest path accepted is 4096 bytes: "/" with 4095 more passes, and one more byte gives no
    // answer.
    const Case cases[] = {
        {"/home/u/dir/\n", "/home/u/dir"},
        {"/\n", "/"},
        {"///", "/"},
        {"/a/b.patch\r\n", "/a/b.patch"},
        {"C:\\", "C:\\"},
        {"C:\\music\\", "C:\\music"},
        {std::string("/a\0/b", 5), "/a"},
        {"\n", std::nullopt},
        {"", std::nullopt},
        {"/" + std::string(4095, 'x'), "/" + std::string(4095, 'x')},
        {"/" + std::string(4096, 'x'), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = dialog::cleanAnswer(c.printed);
        EXPECT_EQ(got.has_value(), c.answer.has_value()) << c.printed.substr(0, 20);
        // Both are tested before reading, because a mismatch above does not stop the test.
        if (got && c.answer) {
            EXPECT_EQ(*got, *c.answer);
        }
    }
}

TEST_F(NativeDialogTest, EachKindShowsItsDialogWithItsTitleAndFilter) {
    const std::string projects = "--file-filter=Braidwell projects (*.patch) | *.patch";
    const std::string orca = "--file-filter=ORCA patches (*.orca) | *.orca";
    struct Case {
        dialog::DialogKind kind;
        const char* title;
        std::vector<std::string> arguments;
    };
    // The last case uses a value outside the named kinds and gets a save dialog without a filter.
    // Its title "-x" stays in the same argument as "--title=", so it cannot be read as an option.
    const Case cases[] = {
        {dialog::DialogKind::open_project, "Open Project", {"--file-selection", "--title=Open Project", projects}},
        {dialog::DialogKind::save_project_as,
         "Save Project As",
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Save Project As", projects}},
        {dialog::DialogKind::projects_folder,
         "Choose Projects Folder",
         {"--file-selection", "--directory", "--title=Choose Projects Folder"}},
        {dialog::DialogKind::sample_folder,
         "Add Sample Folder",
         {"--file-selection", "--directory", "--title=Add Sample Folder"}},
        {dialog::DialogKind::load_orca, "Load ORCA patch", {"--file-selection", "--title=Load ORCA patch", orca}},
        {dialog::DialogKind::save_orca,
         "Save ORCA patch",
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Save ORCA patch", orca}},
        {dialog::DialogKind(7), "-x", {"--file-selection", "--save", "--confirm-overwrite", "--title=-x"}},
    };
    write("answer", "/somewhere/chosen\n");
    for (const Case& c : cases) {
        ASSERT_TRUE(dialog::request(c.kind, c.title)) << c.title;
        EXPECT_TRUE(dialog::busy());
        // The answer has to be collected before the next case, or its request would be refused.
        const auto answer = waitForAnswer();
        ASSERT_TRUE(answer) << c.title;
        EXPECT_EQ(answer->kind, c.kind);
        EXPECT_TRUE(answer->valid);
        EXPECT_EQ(answer->path, "/somewhere/chosen");
        EXPECT_EQ(recordedArguments(), c.arguments) << c.title;
    }
    EXPECT_TRUE(console().empty());
}

TEST_F(NativeDialogTest, OneDialogAtATimeAndItsAnswerStillArrives) {
    write("hold", "");
    write("answer", "/music/dir/\n");
    ASSERT_TRUE(dialog::request(dialog::DialogKind::sample_folder, "Add Sample Folder"));
    EXPECT_FALSE(dialog::request(dialog::DialogKind::open_project, "Open Project")) << "one is running";
    // Lets the script finish. The loop after it watches status instead of calling collect, so that
    // the answer is ready but not yet taken.
    std::filesystem::remove(bin / "hold");
    while (dialog::status.load() != dialog::finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(dialog::request(dialog::DialogKind::open_project, "Open Project")) << "its answer waits";
    const auto answer = waitForAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, dialog::DialogKind::sample_folder);
    EXPECT_EQ(answer->path, "/music/dir");
    EXPECT_FALSE(dialog::busy());
    EXPECT_TRUE(dialog::request(dialog::DialogKind::open_project, "Open Project")) << "collected: free again";
    // Takes the second answer too, so that no dialog is left over.
    waitForAnswer();
}

TEST_F(NativeDialogTest, AStartingPathIsCutTo4095Bytes) {
    const std::string start = "/" + std::string(4999, 'p');
    ASSERT_TRUE(dialog::request(dialog::DialogKind::open_project, "Open Project", start));
    // The array is read as a zero-terminated string, so 4095 bytes is the length without the
    // terminator. The path given has 5000.
    EXPECT_EQ(std::string_view(dialog::req_default).size(), 4095u);
    waitForAnswer();
    const auto arguments = recordedArguments();
    // The starting path comes third, after the title and before the file filter.
    ASSERT_EQ(arguments.size(), 4u);
    EXPECT_EQ(arguments[2], "--filename=" + start.substr(0, 4095));
}

TEST_F(NativeDialogTest, ACancelIsNoAnswerAndAFailureIsReported) {
    // Status 1 with nothing printed is how a cancel looks. An answer is still delivered, with
    // valid false, so the caller learns that the dialog has ended.
    write("status", "1");
    ASSERT_TRUE(dialog::request(dialog::DialogKind::open_project, "Open Project"));
    auto answer = waitForAnswer();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->valid);
    EXPECT_TRUE(console().empty()) << "a cancel is not an error";

    write("status", "5");
    write("stderr", "Gtk-WARNING: something\ncannot open display\n");
    ASSERT_TRUE(dialog::request(dialog::DialogKind::open_project, "Open Project"));
    answer = waitForAnswer();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->valid);
    // Asserted first, since the next check reads element 0. The message quotes the last line of
    // the error output and leaves out the warning before it.
    ASSERT_EQ(console().size(), 1u);
    EXPECT_EQ(console()[0], "error: File dialog failed: " + (bin / "zenity").string() +
                                " exited with status 5: cannot open display");
}

TEST_F(NativeDialogTest, ShutdownClosesADialogStillOnScreen) {
    // This file is never removed in the test, so the script would wait on; abandon is what ends
    // it.
    write("hold", "");
    ASSERT_TRUE(dialog::request(dialog::DialogKind::open_project, "Open Project"));
    // Wait until the program runs, then abandon it as the shutdown does.
    for (int i = 0; i < 1000 && !std::filesystem::exists(bin / "argv"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    dialog::abandon();
    const auto answer = waitForAnswer();
    ASSERT_TRUE(answer) << "the dialog thread ends";
    EXPECT_FALSE(answer->valid);
}

TEST_F(NativeDialogTest, TheGuiIsInertUnderAVeilUntilTheAnswerIsCollected) {
    test_support::GuiHarness h;
    static std::optional<dialog::Answer> delivered;
    // The callback captures nothing and so needs a static, which would keep an answer from an
    // earlier run.
    delivered.reset();
    h.gui().dialog_answer = [](gui::GUI&, const dialog::Answer& a) { delivered = a; };
    write("hold", "");
    write("answer", "/a/song.orca\n");
    ASSERT_TRUE(dialog::request(dialog::DialogKind::load_orca, "Open ORCA File"));
    h.moveTo(800, 600);
    h.buttons.insert(0);
    h.frame();
    EXPECT_EQ(h.gui().left_pressed, 0) << "every press is taken";
    EXPECT_EQ(h.recorder.texts("Waiting for file dialog...").size(), 1u);
    h.buttons.erase(0);
    std::filesystem::remove(bin / "hold");
    for (int i = 0; i < 2000 && !delivered; ++i) {
        // Each frame lets the GUI update look for the answer and pass it to dialog_answer; the
        // test never calls collect itself.
        h.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->path, "/a/song.orca");
    // One more frame is drawn before the check, as the frame that delivered the answer may still
    // have shown the veil.
    h.frame();
    EXPECT_TRUE(h.recorder.texts("Waiting for file dialog...").empty());
}

TEST_F(NativeDialogTest, WithoutTheProgramOrADisplayDialogsAreUnavailable) {
    setenv("PATH", "/nonexistent", 1);
    // Needed after each change of the environment, or the earlier finding would still be used.
    dialog::resetAvailability();
    EXPECT_FALSE(dialog::isAvailable());
    EXPECT_FALSE(dialog::request(dialog::DialogKind::open_project, "Open Project"));
    EXPECT_FALSE(dialog::busy());

    setenv("PATH", (bin.path().string() + ":" + saved_path).c_str(), 1);
    unsetenv("DISPLAY");
    dialog::resetAvailability();
    EXPECT_FALSE(dialog::isAvailable());
    setenv("DISPLAY", ":99", 1);
    dialog::resetAvailability();
    EXPECT_TRUE(dialog::isAvailable());
    // An empty PATH entry is never taken for the working folder.
    setenv("PATH", (":" + saved_path).c_str(), 1);
    const auto working = std::filesystem::current_path();
    // The working folder now holds the fake program, and PATH starts with an empty entry, which by
    // Unix convention means the working folder. A zenity installed elsewhere may still be found,
    // so the check is just that the result does not lie in this folder.
    std::filesystem::current_path(bin.path());
    const auto found = cairnlib::dialogs::findDialogProgram();
    // Put back before the check and before the temporary folder is deleted.
    std::filesystem::current_path(working);
    EXPECT_EQ(found.value_or("").find(bin.path().string()), std::string::npos);
}

}  // namespace

// The console lines of failed frame operations, exactly as written.
#include "gui/nodes/console_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graph/services/message_log.h"

namespace {

// Kept outside the test so that the sink, a lambda that captures nothing, can reach it.
std::vector<std::string> lines;

TEST(ConsoleMessages, EachFailureWritesItsOwnLine) {
    namespace c = gui::console;
    // The line is copied into a string, because the view need not outlive the call to the sink.
    graph::message_log::setConsoleSink([](std::string_view line) { lines.emplace_back(line); });
    // Each row pairs one call with the full line it must write. An error code is written as its
    // name after "error.", so Error::OutOfMemory ends the line as error.OutOfMemory.
    const struct {
        std::function<void()> write;
        const char* line;
    } cases[] = {
        {[] { c::addToSelectionFailed(Error::OutOfMemory); },
         "error: Failed to add node to selection: error.OutOfMemory"},
        {[] { c::converterRecordFailed(42); }, "error: Failed to create GUI node for converter 42"},
        {[] { c::converterStoreFailed(7); }, "error: Failed to add converter node 7 to GUI nodes"},
        {[] { c::loadPresetFailed("Warm Pad", Error::FileNotFound); },
         "error: Failed to load preset 'Warm Pad': error.FileNotFound"},
        {[] { c::savePresetFailed("Warm", Error::AccessDenied); },
         "error: Failed to save preset 'Warm': error.AccessDenied"},
        {[] { c::disconnectFailed(Error::OutOfMemory); }, "error: Failed to disconnect ports: error.OutOfMemory"},
        {[] { c::copyPasteFailed(Error::TooManyNodes); }, "error: Copy/paste error: error.TooManyNodes"},
        {[] { c::nodeSelectionFailed(Error::OutOfMemory); },
         "error: Error handling node selection: error.OutOfMemory"},
        {[] { c::createSubpatchFailed(Error::OutOfMemory); }, "error: Failed to create subpatch: error.OutOfMemory"},
        {[] { c::saveSubpatchFailed(Error::AccessDenied); }, "error: Failed to save subpatch: error.AccessDenied"},
        {[] { c::autosaveFailed(Error::WriteFailed); }, "error: Autosave failed: error.WriteFailed"},
        {[] { c::sessionRestoreFailed(Error::FileNotFound); }, "error: Session restore failed: error.FileNotFound"},
    };
    for (const auto& one : cases) {
        // Emptied before each call, so the count below covers that call alone.
        lines.clear();
        one.write();
        // Exactly one line: this catches a message written twice, and stops before lines[0] is
        // read from an empty list.
        ASSERT_EQ(lines.size(), 1u) << one.line;
        EXPECT_EQ(lines[0], one.line);
    }
    // The sink writes into this file's list, so it is taken out again before other tests log
    // anything.
    graph::message_log::setConsoleSink(nullptr);
}

}  // namespace

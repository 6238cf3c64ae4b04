// The session restore on the first frame and the autosave timing of every frame.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cairnlib/input.h"
#include "graph/services/message_log.h"
#include "gui/project/project_state.h"
#include "gui/project/save_load.h"
#include "gui/widgets/native_dialog.h"
#include "json/reader.h"
#include "base/paths.h"

namespace gui::save_load {

namespace log = graph::message_log;

namespace {

// Cap passed to readFile for both names of the session record: 64 * 1024 = 65536 bytes.
constexpr size_t session_record_limit = 64 * 1024;

// Looks the name up relative to the data folder's descriptor, so the working directory plays no
// part. Any failure of fstatat, not only a missing file, counts as absent.
bool dataFileExists(std::string_view relative) {
    const int data = paths::dataFolderDescriptor();
    if (data < 0) return false;
    struct stat status {};
    return ::fstatat(data, std::string(relative).c_str(), &status, 0) == 0;
}

// The result is ignored, so a file that is already gone is no error and restoreSession can delete
// without checking first.
void deleteDataFile(std::string_view relative) {
    const int data = paths::dataFolderDescriptor();
    if (data >= 0) ::unlinkat(data, std::string(relative).c_str(), 0);
}

// A key that is absent and a key that is null both leave the field empty; restoreSession treats
// them alike.
struct SessionRecord {
    std::optional<std::string> file;
    std::optional<std::string> project_path;
};

// {"file": text or null, "project_path": text or null}; other keys skipped.
std::optional<SessionRecord> parseSession(std::string_view text) {
    json::Reader reader(text);
    auto begin = reader.next();
    if (!begin || begin->kind != json::TokenKind::ObjectBegin) return std::nullopt;
    SessionRecord record;
    while (true) {
        auto key = reader.next();
        if (!key) return std::nullopt;
        if (key->kind == json::TokenKind::ObjectEnd) break;
        // Copied before the reader moves on to the value, because the name is compared again
        // afterwards to pick the slot.
        const std::string name(key->text);
        if (name != "file" && name != "project_path") {
            if (!reader.skipValue()) return std::nullopt;
            continue;
        }
        auto value = reader.next();
        if (!value) return std::nullopt;
        // A repeated key overwrites the earlier one: a text followed by null for "file" ends as no
        // file.
        std::optional<std::string>& slot = name == "file" ? record.file : record.project_path;
        if (value->kind == json::TokenKind::String) slot = std::string(value->text);
        else if (value->kind == json::TokenKind::Null) slot.reset();
        else return std::nullopt;
    }
    // Anything after the closing brace rejects the whole record.
    if (auto end = reader.next(); !end || end->kind != json::TokenKind::End) return std::nullopt;
    return record;
}

// Takes the path as it stands, not relative to the data folder as dataFileExists does.
bool fileExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

// Each exit passes through finish. The lock file is written just before the load and deleted when
// the load fails or the guard ends; a process that dies in between leaves it behind, which tells
// the next launch not to try again.
void restoreSession(ProjectState& gui, double now) {
    SaveLoad& record = gui.save_load;
    // Set before any step that can end early, so restoreOrAutosave does not come here twice.
    record.restore_checked = true;
    removeStaleSnapshotTemporaries();
    // Without a restore the start-up patch is the baseline: an untouched project is not
    // snapshotted, nor marked unsaved, by the first autosave after a click.
    const auto finish = [&] {
        record.last_autosave_time = now;
        if (record.restore_countdown == 0) record.autosave_suppressed = true;
    };
    if (!gui.settings.autosave_restore) return finish();
    if (dataFileExists(restore_lock_file)) {
        // Deleted now, so that one launch is skipped and the one after may restore again.
        deleteDataFile(restore_lock_file);
        log::log("Skipped session restore: it didn't finish last launch");
        return finish();
    }
    auto text = paths::readFile(session_file, session_record_limit);
    if (!text) text = paths::readFile(old_session_file, session_record_limit);
    if (!text) return finish();
    deleteDataFile(old_session_file);
    const auto session = parseSession(*text);
    if (!session || !session->file || session->file->size() > session_path_limit) return finish();
    const std::string& file = *session->file;
    if (!fileExists(file)) return finish();

    (void)paths::writeFileAtomic(restore_lock_file, file);
    // A view into `session`, which outlives the load.
    const auto project_file = session->project_path ? std::optional<std::string_view>(*session->project_path)
                                                    : std::nullopt;
    std::string reason;
    LeftOut left_out;
    if (auto loaded = loadGraphState(gui, file, project_file, &reason, &left_out); !loaded) {
        log::error("Session restore failed: error.{}", errorName(loaded.error()));
        // Said where the user looks, with the reason, as an open from the menu says it.
        log::logf("Could not restore {}: {}", fileNameOf(file), reason);
        deleteDataFile(restore_lock_file);
        return finish();
    }
    // The load succeeded, but the lock file stays until autosaveStep has counted these frames down
    // or endRestoreGuard ends the wait.
    record.restore_countdown = restore_guard_frames;
    record.autosave_suppressed = true;
    gui.project_path = session->project_path.value_or(std::string());
    // Clean only when the restored file is the project file itself; a different project path, or
    // none, marks the project unsaved.
    gui.unsaved_changes = session->project_path && *session->project_path == file ? 0 : 1;
    if (left_out.empty()) log::log("Restored last session");
    else reportLeftOut("Restored last session", fileNameOf(file), left_out);
    finish();
}

// Ends the guard early. With no countdown running the lock file is left untouched.
void endRestoreGuard(ProjectState& gui) {
    SaveLoad& record = gui.save_load;
    if (record.restore_countdown == 0) return;
    record.restore_countdown = 0;
    deleteDataFile(restore_lock_file);
}

void autosaveStep(ProjectState& gui, double now, bool activity, bool button_held) {
    SaveLoad& record = gui.save_load;
    // Runs before the autosave setting is checked, so the guard also ends with autosave off. A
    // countdown of 1 drops to 0 and deletes the lock; 0 is not lowered further.
    if (record.restore_countdown != 0 && --record.restore_countdown == 0) deleteDataFile(restore_lock_file);
    if (!gui.settings.autosave_enabled) {
        gui.autosave_pending = 0;
        return;
    }
    followPluginValues(gui);
    // One pass only: the present state becomes the baseline and nothing is written.
    if (record.autosave_suppressed) {
        record.autosave_suppressed = false;
        record.last_autosave_time = now;
        if (auto text = serializeGraphState(gui)) takeBaseline(gui, *text);
        return;
    }
    // The first activity fixes when the wait began; each later one moves only the quiet time.
    if (activity) {
        if (!gui.autosave_pending) {
            gui.autosave_pending = 1;
            gui.autosave_pending_since = now;
        }
        record.last_activity_time = now;
    }
    // Activity is already recorded above, so a save held back by a button comes due after the
    // release.
    if (button_held) return;
    // Each activity restarts the quiet wait, so the longest wait, measured from the first one,
    // bounds the delay.
    const bool due = gui.autosave_pending
                         ? now - record.last_activity_time >= autosave_quiet_seconds ||
                               now - gui.autosave_pending_since >= autosave_longest_wait
                         : now - record.last_autosave_time >= autosave_idle_interval;
    if (!due) return;
    // Read before the flag is cleared. A failed save also clears it, so the next try waits for new
    // activity or the idle interval.
    const bool had_activity = gui.autosave_pending != 0;
    gui.autosave_pending = 0;
    record.last_autosave_time = now;
    ++record.autosave_runs;
    if (auto status = autosaveNow(gui, had_activity); !status)
        log::error("{}error.{}", autosave_failed_text, errorName(status.error()));
}

// The first call only restores; autosave timing starts with the second.
void restoreOrAutosave(ProjectState& gui) {
    const double now = gui.clock.timer ? gui.clock.timer() : 0.0;
    if (!gui.save_load.restore_checked) {
        restoreSession(gui, now);
        return;
    }
    const auto& input = cairnlib::input::g_input;
    bool held = false;
    for (const uint8_t b : input.buttons) held = held || b != 0;
    autosaveStep(gui, now, input.activity != 0, held);
}

}  // namespace gui::save_load

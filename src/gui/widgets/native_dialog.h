#pragma once
// Open, save and folder dialogs of the desktop, one at a time, each on a short-lived
// thread of its own so the frame loop keeps drawing while the user chooses. A request
// names the dialog's purpose, a title and an optional starting path; the answer is a
// path that the GUI update collects on a later frame. One atomic status byte orders
// everything: the main thread writes the request only after moving it from idle to
// running and reads the answer only after seeing it finished; the dialog thread
// writes the answer before it publishes finished. No lock, no waiting on the main
// thread. While a dialog runs or its answer waits, the GUI takes every press and
// draws a veil with "Waiting for file dialog...".
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gui::native_dialog {

enum class DialogKind : uint8_t {
    open_project = 0,
    save_project_as = 1,
    projects_folder = 2,
    sample_folder = 3,
    load_orca = 4,
    save_orca = 5,
    plain_save = 6,  // 7 too
};

enum Status : uint8_t { idle = 0, running = 1, finished = 2 };

inline constexpr size_t path_capacity = 4'096;  // starting path: at most 4,095 bytes and a NUL
inline constexpr size_t title_capacity = 256;

// Module state, one per process. Written by the main thread before the dialog thread
// starts and by the dialog thread before it finishes, ordered by status.
extern std::atomic<uint8_t> status;
extern uint8_t req_kind;
extern char req_title[title_capacity];
extern char req_default[path_capacity];
extern uint8_t req_has_default;
extern char res_buf[path_capacity];
extern size_t res_len;
extern uint8_t res_valid;

// Whether dialogs can be shown here: decided on first use (the dialog program on
// PATH and a display) and kept. Callers with an in-app fallback test it first.
bool isAvailable();

// Starts a dialog; true when its thread was started. False, changing nothing, when
// dialogs are unavailable, another dialog is running or its answer waits to be
// collected, or no thread could be made. Only the kind's low 3 bits count; a
// starting path is cut to 4,095 bytes. Main thread only.
bool request(DialogKind kind, std::string_view title, std::string_view start_path = {});

// The dialog thread's body: reads the request, shows the dialog, writes the answer.
void dialogThread();

struct Answer {
    DialogKind kind = DialogKind::open_project;
    bool valid = false;  // false after a cancel, a failure or an unusable answer
    std::string path;
};
// The finished dialog's answer, once: the status goes back to idle. None while no
// answer waits. Main thread, every frame.
std::optional<Answer> collect();

// A dialog is running or its answer waits: the GUI is inert.
bool busy();

// Draws the veil over the window while busy: black at alpha 80 on layer 29 and
// "Waiting for file dialog..." centred at size 14 in fg on layer 30.
void drawVeil();

// The chosen path as the dialog program printed it, made into the answer: bytes up
// to a NUL, trailing line ends dropped, then trailing "/" and "\" dropped (keeping at
// least one byte and a drive root such as "C:\"). None when nothing is left after the
// line ends or more than 4,096 bytes are.
std::optional<std::string_view> cleanAnswer(std::string_view printed);

// Shutdown: closes a dialog still on screen (its thread ends on its own).
void abandon();

// Tests: decide availability again on next use.
void resetAvailability();

}  // namespace gui::native_dialog

namespace gui {

// The part of a path after its last "/" (trailing "/" ignored).
std::string_view fileNameOf(std::string_view path);
// What a dialog of the kind was for, as the status line names it.
std::string_view dialogPurpose(native_dialog::DialogKind kind);

}  // namespace gui

/*
 * Runs an external file dialog program on a detached thread, so that the GUI goes on drawing while
 * the user chooses, and hands the answer back by polling. The atomic status passes the shared req_
 * and res_ fields along: request takes it from idle to running and fills them, dialogThread writes
 * the result and stores finished, and collect copies it out and returns to idle. One dialog at a
 * time follows from this. Until collect has run, drawVeil dims the window. The helpers at the end
 * give the last part of a path and a phrase for a dialog's purpose.
 */
#include "gui/widgets/native_dialog.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "cairnlib/dialogs.h"
#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "graph/services/message_log.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"

namespace gui::native_dialog {

std::atomic<uint8_t> status{idle};
// The fields from here to res_valid are not atomic; status decides who may touch them. The
// requester fills them before the thread starts, the dialog thread has them while running, and
// collect reads them once finished.
uint8_t req_kind = 0;
char req_title[title_capacity] = {};
char req_default[path_capacity] = {};
uint8_t req_has_default = 0;
char res_buf[path_capacity] = {};
size_t res_len = 0;
uint8_t res_valid = 0;

namespace {

namespace dialogs = cairnlib::dialogs;

constexpr size_t thread_stack_size = size_t(16) << 20;
constexpr size_t thread_guard_size = size_t(16) << 10;
constexpr uint32_t veil_layer = 29;
constexpr uint32_t veil_text_layer = 30;
constexpr std::string_view waiting_text = "Waiting for file dialog...";

struct Availability {
    bool checked = false;
    bool available = false;
    std::string program;  // written before any dialog thread starts
};
Availability g_availability;

// The program the running dialog uses: copied with the request.
std::string g_request_program;
// The running dialog program, for abandon() at shutdown.
std::atomic<pid_t> g_child{0};

struct KindInfo {
    dialogs::FileDialogKind dialog;
    std::string_view pattern;
    std::string_view description;
};

KindInfo kindInfo(uint8_t kind) {
    constexpr std::string_view projects = "Braidwell projects (*.patch)";
    constexpr std::string_view orca = "ORCA patches (*.orca)";
    // The mask is the one request applies. Codes 6 and 7 reach the default, a save dialog without
    // a filter.
    switch (kind & 7) {
    case 0: return {dialogs::FileDialogKind::open, "*.patch", projects};
    case 1: return {dialogs::FileDialogKind::save, "*.patch", projects};
    case 2:
    case 3: return {dialogs::FileDialogKind::folder, {}, {}};
    case 4: return {dialogs::FileDialogKind::open, "*.orca", orca};
    case 5: return {dialogs::FileDialogKind::save, "*.orca", orca};
    default: return {dialogs::FileDialogKind::save, {}, {}};
    }
}

void* threadEntry(void*) {
    dialogThread();
    return nullptr;
}

// Copies at most capacity - 1 bytes and a NUL.
void copyTerminated(char* target, size_t capacity, std::string_view text) {
    // capacity must be at least 1, or the subtraction wraps. Longer text is cut without notice.
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(target, text.data(), n);
    target[n] = 0;
}

bool startThread() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    // A failed step only clears ok, so the attributes are destroyed on every path after their
    // init. The thread is detached because nothing joins it; its end shows in status.
    bool ok = pthread_attr_setstacksize(&attributes, thread_stack_size) == 0 &&
              pthread_attr_setguardsize(&attributes, thread_guard_size) == 0 &&
              pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
    pthread_t thread;
    if (ok) ok = pthread_create(&thread, &attributes, threadEntry, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return ok;
}

}  // namespace

bool isAvailable() {
    // A search that found nothing is remembered too, so a program that turns up later is noticed
    // only after resetAvailability.
    if (!g_availability.checked) {
        const auto program = dialogs::findDialogProgram();
        g_availability.checked = true;
        g_availability.available = program.has_value();
        g_availability.program = program.value_or(std::string());
    }
    return g_availability.available;
}

void resetAvailability() { g_availability = Availability{}; }

bool request(DialogKind kind, std::string_view title, std::string_view start_path) {
    if (!isAvailable()) return false;
    uint8_t expected = idle;
    // Fails while a dialog runs and also while a finished answer waits for collect, so an answer
    // cannot be overwritten unread.
    if (!status.compare_exchange_strong(expected, running, std::memory_order_acq_rel)) return false;
    req_kind = uint8_t(kind) & 7;
    copyTerminated(req_title, title_capacity, title);
    // The flag, not the text, says whether there is a start path; req_default may still hold an
    // earlier one.
    req_has_default = 0;
    if (!start_path.empty()) {
        copyTerminated(req_default, path_capacity, start_path);
        req_has_default = 1;
    }
    res_len = 0;
    res_valid = 0;
    // The thread reads this copy, so resetAvailability can replace the cached name while a dialog
    // runs.
    g_request_program = g_availability.program;
    // Every request field has to be written before this point, since the new thread reads them
    // without a lock.
    if (!startThread()) {
        // Without this, status would stay at running: no later request could start and the veil
        // would remain.
        status.store(idle, std::memory_order_release);
        return false;
    }
    return true;
}

// The result is a view into printed and lives no longer than that text. "/home/a/\n" becomes
// "/home/a", while "/" stays because the last character is kept.
std::optional<std::string_view> cleanAnswer(std::string_view printed) {
    if (const size_t nul = printed.find('\0'); nul != std::string_view::npos) printed = printed.substr(0, nul);
    while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.remove_suffix(1);
    if (printed.empty()) return std::nullopt;
    while (printed.size() > 1 && (printed.back() == '/' || printed.back() == '\\')) {
        if (printed.size() == 3 && printed[1] == ':') break;  // a drive root
        printed.remove_suffix(1);
    }
    // A path of exactly path_capacity bytes passes, because res_buf is read by length and needs no
    // NUL.
    if (printed.size() > path_capacity) return std::nullopt;
    return printed;
}

// dialog thread
void dialogThread() {
    const KindInfo info = kindInfo(req_kind);
    const dialogs::FileDialogRequest dialog{
        .kind = info.dialog,
        .title = req_title,
        .start_path = req_has_default ? std::string_view(req_default) : std::string_view(),
        .filter_pattern = info.pattern,
        .filter_description = info.description,
    };
    const dialogs::Outcome outcome =
        dialogs::run(g_request_program, dialogs::fileDialogArguments(dialog), &g_child);
    if (outcome.status == dialogs::Outcome::Status::failed) {
        graph::message_log::error("File dialog failed: {}", outcome.detail);
    } else if (outcome.status == dialogs::Outcome::Status::answered && !outcome.output_cut) {
        if (const auto path = cleanAnswer(outcome.output)) {
            std::memcpy(res_buf, path->data(), path->size());
            res_len = path->size();
            res_valid = 1;
        }
    }
    // Comes last and on every outcome: the release store publishes the result fields to the
    // acquire load in collect, and skipping it would leave the dialog running for good.
    status.store(finished, std::memory_order_release);
}

std::optional<Answer> collect() {
    if (status.load(std::memory_order_acquire) != finished) return std::nullopt;
    Answer answer;
    answer.kind = DialogKind(req_kind & 7);
    // An answer without a path is still returned, so the caller learns that a dialog of this kind
    // has ended.
    answer.valid = res_valid != 0;
    if (answer.valid) answer.path.assign(res_buf, std::min(res_len, path_capacity));
    // Only after the copying, because from here on a new request may overwrite the fields.
    status.store(idle, std::memory_order_release);
    return answer;
}

// A finished dialog whose answer is not yet collected counts as busy.
bool busy() { return status.load(std::memory_order_acquire) != idle; }

void drawVeil() {
    if (!busy()) return;
    const auto& view = cairnlib::renderer::g_view;
    // Viewport sizes are divided by the scale to get UI units, 1600 at scale 2 being 800; a scale
    // of zero or less counts as 1.
    const float ui = view.ui_scale > 0 ? view.ui_scale : 1.0f;
    const float w = float(view.viewport_width) / ui, h = float(view.viewport_height) / ui;
    fillRectFixed(cairnlib::Color{0, 0, 0, 80}, veil_layer, 0, 0, w, h);
    const TextExtent e = measureTextFixed(waiting_text, 14);
    cairnlib::drawTextFixed(waiting_text, theme::fg, veil_text_layer, (w - e.width) / 2, (h - e.height) / 2, 14);
}

void abandon() { cairnlib::dialogs::endChild(g_child); }

}  // namespace gui::native_dialog

namespace gui {

// "/a/b/" gives "b", and a path of slashes alone gives an empty view. The result points into path.
std::string_view fileNameOf(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view dialogPurpose(native_dialog::DialogKind kind) {
    switch (kind) {
    case native_dialog::DialogKind::open_project: return "Opening a project";
    case native_dialog::DialogKind::save_project_as: return "Saving a project";
    case native_dialog::DialogKind::projects_folder: return "Choosing the projects folder";
    case native_dialog::DialogKind::sample_folder: return "Adding a sample folder";
    case native_dialog::DialogKind::load_orca: return "Opening an ORCA file";
    case native_dialog::DialogKind::save_orca: return "Saving an ORCA file";
    default: return "This file dialog";
    }
}

}  // namespace gui

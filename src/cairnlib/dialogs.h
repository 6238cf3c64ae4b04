#pragma once
// The desktop's own dialogs, shown by the dialog program (zenity) run as a child
// process with an argument vector: never through a shell, so no title, path or
// message can change what runs. Each call blocks the calling thread until the user
// answers; callers that must not block run it on a thread of their own.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace cairnlib::dialogs {

// The dialog program found on PATH (the first executable regular file named
// "zenity" in a non-empty PATH entry), as an absolute or PATH-relative file name;
// none when there is none or no display (neither DISPLAY nor WAYLAND_DISPLAY set).
// Looked up afresh on every call.
std::optional<std::string> findDialogProgram();

enum class FileDialogKind : uint8_t { open, save, folder };

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::open;
    std::string_view title;
    std::string_view start_path;          // empty: the program's default
    std::string_view filter_pattern;      // "*.patch"; empty: no filter
    std::string_view filter_description;  // "Braidwell projects (*.patch)"
};

// The arguments after the program name: a file selection, "--save" with overwrite
// confirmation or "--directory", the title, the starting path and the filter, each
// value joined to its option in one argument so a value starting with "-" stays a
// value.
std::vector<std::string> fileDialogArguments(const FileDialogRequest& request);

struct Outcome {
    enum class Status : uint8_t { answered, cancelled, failed };
    Status status = Status::failed;
    std::string output;  // what the program printed (answered), at most max_output bytes
    bool output_cut = false;  // the program printed more than max_output bytes
    std::string detail;  // why it failed, for the console
};
inline constexpr size_t max_output = 65'536;

// Runs program with the arguments, its standard input from /dev/null and its output
// and error stream captured; no descriptor of ours reaches it. Exit status 0 is an
// answer, 1 a cancel; anything else (another status, a signal, a failed start) fails.
// While it runs, *child holds its process id (0 before and after), so another thread
// can end it with endChild.
Outcome run(const std::string& program, const std::vector<std::string>& arguments,
            std::atomic<pid_t>* child = nullptr);

// Asks a child recorded by run to end (SIGTERM). Safe against the child being
// reaped at the same moment: a process id is never signalled after it was reaped.
void endChild(std::atomic<pid_t>& child);

// The modal error box of a fatal start-up failure; returns when it is closed, at
// once when no dialog program can run.
void showErrorBox(std::string_view title, std::string_view text);

}  // namespace cairnlib::dialogs

/*
 * Keeps one process-wide failure text, which a failing start-up step sets before returning its
 * error, and combines it with the error's name for the printed line and the message box.
 */
#include "base/startup_failure.h"

#include <utility>

namespace startup_failure {

namespace {
std::string failure_text;
}

void describe(std::string text) { failure_text = std::move(text); }
// The view points into failure_text, so the next describe or clear invalidates it.
std::string_view description() { return failure_text; }
void clear() { failure_text.clear(); }

std::string line(Error error) {
    std::string text = "error: ";
    text += errorName(error);
    if (!failure_text.empty()) {
        text += ": ";
        text += failure_text;
    }
    return text;
}

std::string boxText(Error error) {
    if (!failure_text.empty()) return failure_text;
    return "Braidwell could not start (" + std::string(errorName(error)) + ").";
}

}  // namespace startup_failure

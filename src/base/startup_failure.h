#pragma once
// What ends start-up, in words. The step that fails records what failed and what the
// user can do about it; the program prints that after the error's name, as one line,
// and shows it in the start-up message box. Main thread.
#include <string>
#include <string_view>

#include "base/error.h"

namespace startup_failure {

// Replaces the description of the failure about to be returned.
void describe(std::string text);
std::string_view description();
void clear();

// "error: " + the error's name, then ": " + the description when there is one.
std::string line(Error error);
// The text of the start-up message box: the description, or the error's name.
std::string boxText(Error error);

}  // namespace startup_failure

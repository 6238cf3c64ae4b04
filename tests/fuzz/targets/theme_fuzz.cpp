// A theme file loaded as start-up and the theme menu load it. A theme that loads must
// load to the same colours from the file the theme editor writes of it.
#include <string>

#include "fuzz_support.h"
#include "gui/widgets/theme.h"

namespace theme = gui::theme;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startProgram();
    fuzz::putDataFile(theme::themeFile("fuzzed"), fuzz::text(data, size));
    theme::resetToBuiltIn();
    if (!theme::loadThemeFromFile("fuzzed")) return 0;
    const std::string written = theme::formatThemeFile();
    fuzz::putDataFile(theme::themeFile("written"), written);
    fuzz::check(theme::loadThemeFromFile("written").has_value(), "the theme written of a loaded theme does not load");
    fuzz::check(theme::formatThemeFile() == written, "a theme changes when written and loaded again: {}", written);
    return 0;
}

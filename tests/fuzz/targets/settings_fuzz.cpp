// The settings file read as start-up reads it (tolerantly, and for the theme name) and
// as the settings dialog reads it (strictly). Start-up must never write the file; a
// record the strict read gives must read back the same from its own text, and a save
// (which keeps the file's other keys) must leave a file that reads to that record.
#include <string>

#include "fuzz_support.h"
#include "base/paths.h"
#include "gui/settings/settings.h"

namespace settings = gui::settings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startProgram();
    const std::string_view bytes = fuzz::text(data, size);
    fuzz::putDataFile(settings::settings_file, bytes);
    (void)settings::loadForStartup();
    (void)settings::loadThemeName();
    const auto kept = paths::readFile(settings::settings_file, size + 1);
    fuzz::check(kept && *kept == bytes, "start-up changed the settings file");

    const auto strict = settings::Settings::loadFromFile();
    if (!strict) return 0;
    const std::string record = strict->toJson();
    const auto parsed = settings::Settings::parse(record);
    fuzz::check(parsed && parsed->toJson() == record, "a settings record reads otherwise from its own text: {}", record);
    if (!strict->saveToFile()) return 0;  // a merged file over the size limit is refused
    const auto saved = settings::Settings::loadFromFile();
    fuzz::check(saved && saved->toJson() == record, "the saved settings file reads otherwise than the record saved");
    return 0;
}

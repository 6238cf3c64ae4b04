// A scan child's answer read as the rescan reads it, for either kind of bundle. An
// answer that reads must read the same when the child's own encoding writes it again.
#include <string>

#include "fuzz_support.h"
#include "graph/plugins/plugin_scan.h"

namespace {

namespace scan = graph::plugin_scan;

std::string encode(const scan::Answer& answer) {
    std::string text;
    for (const std::string& line : answer.log_lines) text += scan::encodeLog(line);
    for (const scan::Listed& plugin : answer.plugins) text += scan::encodeListed(plugin);
    if (answer.error) text += scan::encodeError(*answer.error);
    text += scan::done_line;
    return text;
}

bool same(const scan::Answer& a, const scan::Answer& b) {
    if (a.log_lines != b.log_lines || a.error != b.error || a.plugins.size() != b.plugins.size()) return false;
    for (size_t i = 0; i < a.plugins.size(); ++i) {
        if (a.plugins[i].id != b.plugins[i].id || a.plugins[i].name != b.plugins[i].name ||
            a.plugins[i].sub_categories != b.plugins[i].sub_categories)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const scan::Format format : {scan::Format::clap, scan::Format::vst3}) {
        const auto answer = scan::parseAnswer(format, fuzz::text(data, size));
        if (!answer) continue;
        const std::string written = encode(*answer);
        const auto again = scan::parseAnswer(format, written);
        fuzz::check(again && same(*answer, *again), "a {} answer reads otherwise when written again: {}",
                    scan::formatName(format), written);
    }
    return 0;
}

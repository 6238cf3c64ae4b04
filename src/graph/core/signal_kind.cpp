/*
 * Looks up a signal kind's display text in a table indexed by its byte.
 */
#include "graph/core/signal_kind.h"

#include <array>

namespace graph {

std::string_view signalKindName(SignalKind kind) {
    // Order must follow the enum's values: 7 gives "Audio List".
    static constexpr std::array<std::string_view, signal_kind_count> names = {
        "Empty",     "Generic",      "Audio",     "Control",      "Gate",      "Integer",
        "Note",      "Audio List",   "Control List", "Gate List", "Integer List", "Note List",
    };
    // kindFromByte can yield 12 to 15, which would index past the table.
    const uint8_t code = kindByte(kind);
    return code < names.size() ? names[code] : std::string_view("Unknown");
}

}  // namespace graph

// A project file opened as the Open menu opens it: read, checked, then put in place of the
// current project (the one the previous input left). A file refused before anything
// changes must leave that project as it was; an accepted project must play finite
// samples and come back the same when it is saved and opened again (the second save
// equal to the first).
#include <string>

#include "fuzz_support.h"
#include "graph/core/graph.h"
#include "graph/saved/deserialization.h"
#include "gui/gui.h"
#include "gui/project/save_load.h"

namespace save_load = gui::save_load;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gui::GUI& root = fuzz::startEditor();
    const fuzz::FrameEnd frame_end;
    const std::string path = fuzz::putScratchFile("opened.patch", fuzz::text(data, size));
    const graph::Graph* before = root.graph;
    const auto current = save_load::serializeGraphState(root);
    fuzz::check(current.has_value(), "the current project cannot be saved");
    if (!save_load::loadGraphState(root, path)) {
        if (root.graph != before) return 0;  // refused part-way: the project is then untitled
        const auto after = save_load::serializeGraphState(root);
        fuzz::check(after && *after == *current, "a refused file changed the project at {}",
                    fuzz::firstDifference(*current, after ? *after : ""));
        return 0;
    }

    const auto read = graph::serialization::deserializeGraphState(fuzz::text(data, size));
    fuzz::check(read.has_value(), "the project opened but its document does not read");
    std::string where;
    fuzz::check(fuzz::playBlocks(4, &where), "the opened project plays a non-finite sample at {}", where);
    fuzz::checkSavedAndReopened(root, "the opened project");
    return 0;
}

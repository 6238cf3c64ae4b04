// A saved subpatch placed from the library as the sidebar places it, into a new project.
// What it places must play finite samples, and the project holding it must come back
// the same when saved and opened again.
#include <string>

#include "fuzz_support.h"
#include "graph/saved/deserialization.h"
#include "gui/gui.h"
#include "gui/panels/sidebar_new.h"
#include "gui/project/save_load.h"
#include "gui/project/subpatch_library.h"

namespace save_load = gui::save_load;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gui::GUI& root = fuzz::startEditor();
    const fuzz::FrameEnd frame_end;
    fuzz::check(save_load::newProject(root).has_value(), "a new project cannot be made");
    gui::sidebar_new::FileEntry row;
    row.name = "placed.subpatch";
    row.path = fuzz::putScratchFile(row.name, fuzz::text(data, size));
    row.kind = gui::sidebar_new::SidebarFileKind::library_subpatch;
    if (!root.sidebar.loadSubpatch(root, row)) return 0;

    const auto read = graph::serialization::deserializeGraphState(fuzz::text(data, size));
    fuzz::check(read.has_value(), "the subpatch was placed but its document does not read");
    std::string where;
    fuzz::check(fuzz::playBlocks(2, &where), "the placed subpatch plays a non-finite sample at {}", where);
    fuzz::checkSavedAndReopened(root, "the project holding the subpatch");
    return 0;
}

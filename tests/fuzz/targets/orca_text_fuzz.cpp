// An ".orca" file loaded into a patch as the Orca tab loads it (at most the bytes it
// reads), then run for a few frames as the engine runs it. The grid must stay in its
// bounds, and the text the tab saves of it must load to the same grid.
#include <algorithm>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "graph/stores/orca_store.h"
#include "graph/stores/orca_vm.h"
#include "gui/inspector/orca_tab.h"

namespace orca = graph::orca_store;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto patch = std::make_unique<orca::Patch>();
    static const auto again = std::make_unique<orca::Patch>();
    static const auto output = std::make_unique<graph::orca_vm::OrcaFrameOutput>();
    const std::string_view file = fuzz::text(data, std::min(size, gui::inspector::orca_file_read_limit));
    *patch = orca::emptyPatch();
    patch->loadText(file);
    const orca::GridSize grid = patch->loadSize();
    fuzz::check(grid.width >= orca::min_width && grid.width <= orca::max_width && grid.height >= orca::min_height &&
                    grid.height <= orca::max_height,
                "a loaded grid of {} x {}", grid.width, grid.height);
    const auto text = patch->toText();
    fuzz::check(text.has_value(), "a loaded grid cannot be saved");
    *again = orca::emptyPatch();
    again->loadText(*text);
    const auto twice = again->toText();
    fuzz::check(twice && *twice == *text, "a grid changes when saved and loaded again");
    for (int frame = 0; frame < 4; ++frame) graph::orca_vm::runFrame(*patch, grid, *output);
    fuzz::check(output->note_request_count <= graph::orca_vm::max_requests &&
                    output->control_request_count <= graph::orca_vm::max_requests,
                "a frame asks for more than it can hold");
    return 0;
}

// The session record read as the first frame reads it to restore the last session. The
// record's project paths are tried as the program tries them; the seeds name
// "session.patch", the default patch as the program saves it, which this target keeps in
// its working folder.
#include <unistd.h>

#include <string>

#include "fuzz_support.h"
#include "gui/gui.h"
#include "gui/project/save_load.h"

namespace save_load = gui::save_load;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gui::GUI& root = fuzz::startEditor();
    const fuzz::FrameEnd frame_end;
    static const bool in_place = [] {
        const auto text = save_load::serializeGraphState(fuzz::startEditor());
        if (!text) return false;
        const std::string project = fuzz::putScratchFile("session.patch", *text);
        return ::chdir(project.substr(0, project.rfind('/')).c_str()) == 0;
    }();
    fuzz::check(in_place, "cannot enter the scratch folder");
    fuzz::removeDataFile(save_load::restore_lock_file);
    fuzz::removeDataFile(save_load::old_session_file);
    fuzz::putDataFile(save_load::session_file, fuzz::text(data, size));
    root.save_load.restore_checked = false;
    root.save_load.restore_countdown = 0;
    save_load::restoreSession(root, 1.0);
    std::string where;
    fuzz::check(fuzz::playBlocks(2, &where), "the restored session plays a non-finite sample at {}", where);
    return 0;
}

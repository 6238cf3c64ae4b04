/*
 * Tracks a sample being dragged with the mouse: start() copies the path and name and arms the
 * drag, update() makes it active once the pointer has moved far enough, and cancel() resets it.
 */
#include "gui/sample_drag.h"

#include <algorithm>

#include "graph/message_log.h"

namespace gui::sample_drag {

Status SampleDrag::start(std::string_view file_path, std::string_view display_name, std::array<float, 2> press_at) {
    cancel();
    if (file_path.size() > path_capacity) {
        graph::message_log::logf("{} ({} bytes, at most {})", path_too_long_text, file_path.size(), path_capacity);
        return std::unexpected(Error::NoSpaceLeft);
    }
    std::copy(file_path.begin(), file_path.end(), path.begin());
    path_len = file_path.size();
    // An over-long name is cut, while an over-long path is refused above, as a cut path would name
    // another file.
    const size_t n = std::min(display_name.size(), name_capacity);
    std::copy_n(display_name.begin(), n, name.begin());
    name_len = n;
    press = press_at;
    pending = true;
    return {};
}

void SampleDrag::update(std::array<float, 2> mouse, bool held, bool released) {
    if (!pending && !active) return;
    // A release drops only a drag still pending; update() leaves an active one set.
    if (released && !active) {
        cancel();
        return;
    }
    if (pending && held) {
        const float dx = mouse[0] - press[0], dy = mouse[1] - press[1];
        if (dx * dx + dy * dy > start_distance_squared) {
            pending = false;
            active = true;
        }
    }
}

void SampleDrag::cancel() {
    path_len = name_len = 0;
    pending = active = false;
}

}  // namespace gui::sample_drag

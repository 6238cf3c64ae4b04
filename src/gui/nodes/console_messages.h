#pragma once
// The console lines that report a failed user operation of the frame, one function per
// message. Each writes "error: " and its fixed text with the arguments; an error is
// written as "error." and its name, a node id in decimal. Main thread.
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace gui::console {

// A node could not join the selection (rubber band, select-all); the others are still tried.
void addToSelectionFailed(Error error);
// The preset chosen in a node's preset menu, or a deferred preset load, failed.
void loadPresetFailed(std::string_view preset_name, Error error);
// Saving the Save Preset box's name failed.
void savePresetFailed(std::string_view preset_name, Error error);
// A right click on a port could not take one of its cables away.
void disconnectFailed(Error error);
// The canvas copy, cut or paste handling failed.
void copyPasteFailed(Error error);
// The press handler that starts canvas gestures failed.
void nodeSelectionFailed(Error error);
// Making a subpatch from the selection failed.
void createSubpatchFailed(Error error);
// Saving the shown subpatch failed.
void saveSubpatchFailed(Error error);
// A periodic or the final autosave failed.
void autosaveFailed(Error error);
// Reloading the previous session's project failed.
void sessionRestoreFailed(Error error);
// The engine inserted a converter whose canvas record could not be made, or not stored.
void converterRecordFailed(uint16_t converter_id);
void converterStoreFailed(uint16_t converter_id);

}  // namespace gui::console

/*
 * Formats each failure into a single line and passes it to graph::message_log at error level. The
 * functions return nothing and keep no state, so recovering from the failure stays with the
 * caller.
 */
#include "gui/nodes/console_messages.h"

#include "graph/services/message_log.h"

namespace gui::console {

namespace log = graph::message_log;

void addToSelectionFailed(Error error) { log::error("Failed to add node to selection: error.{}", errorName(error)); }

void loadPresetFailed(std::string_view preset_name, Error error) {
    // The quotes mark where the name starts and ends, so an empty name or one ending in a space
    // can still be told apart in the line.
    log::error("Failed to load preset '{}': error.{}", preset_name, errorName(error));
}

void savePresetFailed(std::string_view preset_name, Error error) {
    log::error("Failed to save preset '{}': error.{}", preset_name, errorName(error));
}

void disconnectFailed(Error error) { log::error("Failed to disconnect ports: error.{}", errorName(error)); }

void copyPasteFailed(Error error) { log::error("Copy/paste error: error.{}", errorName(error)); }

void nodeSelectionFailed(Error error) { log::error("Error handling node selection: error.{}", errorName(error)); }

void createSubpatchFailed(Error error) { log::error("Failed to create subpatch: error.{}", errorName(error)); }

void saveSubpatchFailed(Error error) { log::error("Failed to save subpatch: error.{}", errorName(error)); }

void autosaveFailed(Error error) { log::error("Autosave failed: error.{}", errorName(error)); }

void sessionRestoreFailed(Error error) { log::error("Session restore failed: error.{}", errorName(error)); }

void converterRecordFailed(uint16_t converter_id) {
    // No Error is passed in, so the id is the only detail: converter 12 ends the line with 12.
    log::error("Failed to create GUI node for converter {}", converter_id);
}

void converterStoreFailed(uint16_t converter_id) {
    log::error("Failed to add converter node {} to GUI nodes", converter_id);
}

}  // namespace gui::console

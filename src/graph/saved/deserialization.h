#pragma once
// Reading a project or library-subpatch document back (the text encodeDocument writes).
//
// The reader is strict about the document's frame and tolerant about its content: text
// that is not JSON, or whose fixed parts do not fit the format, is refused as a whole
// with one error line; nodes, step sequences and ORCA patches are read one by one, so a
// node of a type this build does not know, or whose data no longer fits its type, is
// dropped with a log line while the rest loads, and the cables that lose an end go with
// it. Clips and tracks are read strictly: one that does not read rejects the document.
// Version-0 documents (library subpatches, old projects) are migrated on the way in:
// "Mixer3" becomes "Mixer" and MonoToStereo nodes are dropped.
//
// After reading, one validation pass bounds everything the loader would use as a count
// or an index: node ids outside 1..65534 and repeated ids are dropped (first one wins),
// exposed-control counts and label lengths are clamped to their tables, subpatch
// entries with an unknown or cyclic parent are moved to the top level.
//
// Touches neither the engine nor the GUI: the loader applies the result. Main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "graph/saved/serialization.h"
#include "graph/stores/arrangement.h"
#include "graph/stores/audio_clips.h"
#include "graph/stores/automation_clips.h"
#include "graph/stores/orca_store.h"
#include "graph/stores/markov_chains.h"
#include "graph/stores/piano_roll_clips.h"
#include "graph/stores/step_sequences.h"

namespace graph::serialization {

struct LoadedGraphState {
    std::vector<SerializedNode> nodes;              // read and kept, in document order
    std::vector<SerializedConnection> connections;  // both ends among the kept nodes
    uint64_t node_count = 0;                        // nodes.size()
    uint64_t connection_count = 0;                  // connections.size()
    std::vector<SerializedLayout> layout;           // as read
    std::vector<SerializedSubpatchEntry> subpatch_entries;
    std::vector<piano_roll_clips::SavedClip> piano_roll_clips;  // at most 1,024, in slot order
    std::vector<audio_clips::SavedClip> audio_clips;            // slots below 256
    std::vector<automation_clips::SavedClip> automation_clips;  // slots below 64
    std::vector<arrangement::SavedTrack> arrangement_tracks;    // at most 32, in slot order
    std::vector<step_sequences::Sequence> step_sequences;  // the ones that read
    std::vector<orca_store::SerializedPatch> orca_patches;  // the entries that read, in order
    std::vector<markov_chains::Chain> markov_chains;       // every one (a bad one fails the document)
    float bpm = 120;
    float master_volume = 0.8f;
    int32_t clock_division = 4;
    uint8_t root_pitch = 60;
    // What the document held that is not among the kept nodes and cables, each named in
    // words for the session log (the type, the id and why): a node of an unknown type,
    // one whose record does not read, one with an id outside the range or used by an
    // earlier node; a cable that lost an end with them. The loader adds what the engine
    // then refuses. Deliberate migrations (MonoToStereo) are not counted.
    std::vector<std::string> dropped_nodes;
    std::vector<std::string> dropped_cables;
};

// The version a document says it has: its top-level integer "version", else 0.
uint32_t peekVersion(std::string_view text);

// Reads a document. A Markov chain that does not read fails the whole document. Errors:
// the document parse's (UnexpectedToken, InvalidNumber,
// InvalidEnumTag, DuplicateField, MissingField, LengthMismatch, SyntaxError,
// UnexpectedEndOfInput, InvalidCharacter, Overflow) or OutOfMemory. When the document
// itself is refused, `failed_at` (if given) gets the byte offset where reading stopped.
Result<LoadedGraphState> deserializeGraphState(std::string_view text, std::optional<size_t>* failed_at = nullptr);

// The validation pass on its own (deserializeGraphState runs it).
void validateLoadedState(LoadedGraphState& state);

}  // namespace graph::serialization

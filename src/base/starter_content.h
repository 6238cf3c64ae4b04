#pragma once
// The starter content: themes, an ORCA demo and (as their node types arrive) factory
// presets and subpatches, embedded into the program from data/ at build time and
// unpacked into the data folder on the first start.
#include <cstddef>
#include <span>
#include <string_view>

#include "base/error.h"

namespace starter_content {

struct EmbeddedFile {
    std::string_view path;  // relative to the data folder ("themes/ochre.json")
    const unsigned char* bytes;
    size_t size;
};

// Every embedded file, sorted by path.
std::span<const EmbeddedFile> embeddedFiles();

struct UnpackReport {
    size_t written = 0;  // files created
    size_t kept = 0;     // files left alone because something of that name existed
    size_t refused = 0;  // paths that are not plain or lead through a link
};

// Unpacks the embedded files when the data folder has no "themes" entry (of any
// kind); otherwise does nothing. Never overwrites an existing file, never creates a
// link, never follows one, never writes outside the data folder. The themes are
// written last, so an interrupted first start is completed by the next one.
// A failure to write a file stops the unpacking with WriteFailed.
Result<UnpackReport> unpackIfFirstRun();

// The same over any directory and file set, without the "themes" test (tests).
Result<UnpackReport> unpack(int directory_fd, std::span<const EmbeddedFile> files);

}  // namespace starter_content

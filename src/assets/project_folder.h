#pragma once
// The folder of the open project. A file path saved in a project may be relative: it
// names a file beside the project and is read against this folder wherever a file is
// opened, so a project folder moved as a whole keeps its samples. The saved text keeps
// the path as it was written.
#include <string>
#include <string_view>

namespace assets {

// Main thread: the folder relative paths are read against (absolute; empty for an
// untitled project, when relative paths are read against the working folder).
void setProjectFolder(std::string_view folder);
const std::string& projectFolder();

// Main thread: `path` as a file to open. A relative path is joined to the project
// folder; an absolute or empty path, or any path while there is no folder, stands.
std::string resolveProjectPath(std::string_view path);

}  // namespace assets

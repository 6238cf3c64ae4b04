/*
 * Holds one folder string, without a lock, and joins relative paths to it as plain text; `..` and
 * links are left as written.
 */
#include "assets/project_folder.h"

#include <new>

namespace assets {
namespace {

std::string folder_;  // main thread only

}  // namespace

void setProjectFolder(std::string_view folder) {
    try {
        folder_.assign(folder);
    } catch (const std::bad_alloc&) {
        folder_.clear();  // relative paths are read against the working folder
    }
}

const std::string& projectFolder() { return folder_; }

std::string resolveProjectPath(std::string_view path) {
    try {
        if (path.empty() || path.front() == '/' || folder_.empty()) return std::string(path);
        std::string joined = folder_;
        if (joined.back() != '/') joined.push_back('/');
        joined.append(path);
        return joined;
    } catch (const std::bad_alloc&) {
        // An empty result means either an empty `path` or no memory for the joined text.
        return {};
    }
}

}  // namespace assets

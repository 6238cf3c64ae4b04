/*
 * Gives a test its own home folder for as long as the object lives, with the program's data folder
 * opened inside it. The constructor reports failures to the running test without stopping it, and
 * the destructor closes the data folder before deleting the tree.
 */
#include "support/temp_data_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "base/paths.h"

namespace test_support {

TempDataFolder::TempDataFolder() {
    // mkdtemp replaces the six X in place, so the string must be writable and holds the real path
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "braidwell-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    home_ = pattern;
    auto status = paths::openDataFolder(home_.string());
    if (!status) ADD_FAILURE() << "openDataFolder: " << errorName(status.error());
}

TempDataFolder::~TempDataFolder() {
    paths::closeDataFolder();
    std::error_code ignored;
    // Removing entries needs write access to their folder, which a test may have taken away.
    std::filesystem::permissions(data(), std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(home_, ignored);
}

void TempDataFolder::write(std::string_view relative, std::string_view contents) const {
    const auto path = data() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

std::string TempDataFolder::read(std::string_view relative) const {
    std::ifstream file(data() / relative, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool TempDataFolder::exists(std::string_view relative) const {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(data() / relative, ignored));
}

}  // namespace test_support

#pragma once
// A temporary HOME with the data folder opened under it (HOME/.local/share/braidwell);
// removed again at the end.
#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

class TempDataFolder {
public:
    TempDataFolder();
    ~TempDataFolder();
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path data() const { return home_ / ".local" / "share" / "braidwell"; }

    // Plain file access under the data folder, for arranging and checking.
    void write(std::string_view relative, std::string_view contents) const;
    std::string read(std::string_view relative) const;
    bool exists(std::string_view relative) const;

private:
    std::filesystem::path home_;
};

}  // namespace test_support

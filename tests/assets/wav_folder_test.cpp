// The WAV listing of a folder: which entries count, the byte order, and the entries
// that must never be handed to the decoder.
#include "assets/wav_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace assets {
namespace {

// Fills throwaway folders with real files, links, a FIFO and subfolders, and compares what
// listWavFiles and isRegularFile make of them with the entries that should count. The one-byte
// files are enough because the listing goes by name and entry type, not by content. A refused
// folder is turned into a one-element marker list, so a refusal and a listing are checked by the
// same comparison.
void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

std::vector<std::string> listed(const std::filesystem::path& folder) {
    // The table is shared by all calls, so the names are copied out before the next listing reuses
    // it.
    static WavNames names;
    std::vector<std::string> out;
    if (!listWavFiles(folder.c_str(), names)) return {"<unreadable>"};
    for (size_t i = 0; i < names.count; ++i) out.emplace_back(names.name(i));
    return out;
}

TEST(WavFolder, KeepsWavFilesAndLinksToThemInByteOrder) {
    test_support::TempDir dir;
    // The extension matches in either case and a bare ".wav" counts, while "wav" without the dot
    // does not.
    for (const char* name : {"b.wav", "B.wav", "a.wav", "x.WAV", "y.wave", "z.aif", ".wav", "noext", "wav"}) {
        touch(dir / name);
    }
    touch(dir / std::string(93, 'n').append(".wav"));  // 97 bytes: too long
    touch(dir / std::string(92, 'm').append(".wav"));  // 96 bytes: kept
    std::filesystem::create_directory(dir / "folder.wav");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // A link is judged by its target: link.wav stays, and the links to the FIFO, the folder and
    // nothing are dropped.
    std::filesystem::create_symlink(dir / "a.wav", dir / "link.wav");
    std::filesystem::create_symlink(dir / "pipe", dir / "pipe.wav");
    std::filesystem::create_symlink(dir / "folder.wav", dir / "dirlink.wav");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling.wav");
    // Capitals sort before small letters in byte order, so B.wav comes before a.wav.
    const std::vector<std::string> expected = {".wav", "B.wav", "a.wav", "b.wav", "link.wav",
                                               std::string(92, 'm').append(".wav"), "x.WAV"};
    EXPECT_EQ(listed(dir.path()), expected);
}

TEST(WavFolder, StopsAt256NamesAndRefusesWhatIsNotAFolder) {
    test_support::TempDir dir;
    for (int i = 0; i < 300; ++i) touch(dir / (std::to_string(1000 + i) + ".wav"));
    EXPECT_EQ(listed(dir.path()).size(), wav_names_listed);
    EXPECT_EQ(listed(dir / "missing"), std::vector<std::string>{"<unreadable>"});
    EXPECT_EQ(listed(dir / "1000.wav"), std::vector<std::string>{"<unreadable>"});
}

TEST(WavFolder, DirectoryEntriesFollowLinksOnlyWhenAsked) {
    test_support::TempDir dir;
    touch(dir / "file");
    std::filesystem::create_symlink(dir / "file", dir / "link");
    DIR* d = ::opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    int seen = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "file") {
            EXPECT_TRUE(isRegularFile(d, *e));
            ++seen;
        } else if (name == "link") {
            EXPECT_FALSE(isRegularFile(d, *e, false));
            EXPECT_TRUE(isRegularFile(d, *e, true));
            ++seen;
        }
    }
    ::closedir(d);
    // Without this count the test would pass even if the loop had met neither name.
    EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace assets

#include "platform/files/files.h"

#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace platform;
using testsupport::TempDir;

TEST(Files, ResolvesEitherSeparatorAndAnyCase) {
    TempDir dir;
    dir.Write("Data/Sounds/Music/Theme.OGG", "x");
    std::string expected = dir.Path() + "/Data/Sounds/Music/Theme.OGG";
    EXPECT_EQ(ResolvePath(dir.Path() + "\\data\\sounds\\music\\theme.ogg"), expected);
    EXPECT_EQ(ResolvePath(dir.Path() + "/DATA/Sounds/music/THEME.ogg"), expected);
    EXPECT_TRUE(FileExists(dir.Path() + "/data/SOUNDS/music/theme.ogg"));
    EXPECT_TRUE(DirectoryExists(dir.Path() + "\\DATA\\SOUNDS"));
    // Missing components keep their spelling so that new files can be created there.
    EXPECT_EQ(ResolvePath(dir.Path() + "/data/sounds/New/File.txt"), dir.Path() + "/Data/Sounds/New/File.txt");
}

TEST(Files, ReadWholeFileReportsMissing) {
    TempDir dir;
    dir.Write("a.bin", std::string("\0\1\2", 3));
    auto data = ReadWholeFile(dir.File("A.BIN"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 3u);
    EXPECT_EQ((*data)[2], 2);
    EXPECT_FALSE(ReadWholeFile(dir.File("missing.bin")));
}

TEST(Files, AtomicWriteReplacesAndFailedWriteKeepsOldFile) {
    TempDir dir;
    std::string path = dir.File("settings.dat");
    ASSERT_TRUE(WriteFileAtomic(path, "old", 3));
    ASSERT_TRUE(WriteFileAtomic(path, "newer", 5));
    EXPECT_EQ(FileSize(path).value_or(0), 5u);
    // A folder in the place of the temporary file makes the write fail; the file stays.
    std::filesystem::create_directory(path + ".tmp~");
    EXPECT_FALSE(WriteFileAtomic(path, "broken!", 7));
    auto data = ReadWholeFile(path);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "newer");
}

TEST(Files, ReadWholeFileRefusesAFolder) {
    testsupport::TempDir dir;
    EXPECT_FALSE(ReadWholeFile(dir.Path()));
}

TEST(Files, WildcardsMatchWithoutCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "anything", true},
        {"shot*.wav", "SHOT12.WAV", true},
        {"shot*.wav", "shot.wav", true},
        {"shot?.wav", "shot.wav", false},
        {"shot?.wav", "shot1.wav", true},
        {"*.mesh", "a.mesh.bak", false},
        {"a*b*c", "aXbYbZc", true},
        {"", "", true},
        {"?", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(Files, FindFilesListsMatchesSortedWithFolders) {
    TempDir dir;
    dir.Write("Sounds/shot2.wav", "");
    dir.Write("Sounds/Shot1.wav", "");
    dir.Write("Sounds/other.wav", "");
    dir.Write("Sounds/shotgun/x.wav", "");
    auto found = FindFiles(dir.Path() + "\\sounds\\shot*");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].name, "Shot1.wav");
    EXPECT_EQ(found[1].name, "shot2.wav");
    EXPECT_EQ(found[2].name, "shotgun");
    EXPECT_TRUE(found[2].isDirectory);
    auto all = FindFiles(dir.Path() + "/sounds/*");
    EXPECT_EQ(all[0].name, ".");
    EXPECT_EQ(all[1].name, "..");
}

TEST(Files, SafeJoinNeverLeavesTheFolder) {
    EXPECT_EQ(SafeJoin("data", "ui\\main.bin").value_or(""), "data/ui/main.bin");
    EXPECT_EQ(SafeJoin("data/", "./a.txt").value_or(""), "data/a.txt");
    for (const char* bad : {"../x", "a/../../x", "/etc/passwd", "\\etc", "C:\\x", "c:x", "", "a\\..\\b"})
        EXPECT_FALSE(SafeJoin("data", bad)) << bad;
}

TEST(Files, ExecutableFolderIsReal) {
    std::string folder = ExecutableFolder();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

/*
 * Exercises path resolution, whole, limited and atomic file access, kept copies, wildcard search
 * and folder-bound joins on a real file system. Most cases build a small tree in a temporary
 * folder, act on it, then compare contents, folder entries or permission bits through the shared
 * helpers. Listing the folder after an atomic write is what reveals a leftover temporary file.
 * Failures are injected for one step at a time and are used up by the next operation that reaches
 * that step, so the cases arm them just before the call under test.
 */
#include "platform/files/files.h"

#include "tests/support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace platform;
using testsupport::TempDir;

TEST(Files, ResolvesEitherSeparatorAndAnyCase) {
    TempDir dir;
    dir.Write("Data/Sounds/Music/Theme.OGG", "x");
    // The expected path carries the stored spelling; both lookups must return it rather than the
    // spelling they were given.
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
    // The explicit length is needed because the leading zero byte would otherwise end the literal
    // and give an empty file.
    dir.Write("a.bin", std::string("\0\1\2", 3));
    auto data = ReadWholeFile(dir.File("A.BIN"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 3u);
    EXPECT_EQ((*data)[2], 2);
    EXPECT_FALSE(ReadWholeFile(dir.File("missing.bin")));
}

namespace {

// Returns a marker for a file that cannot be read, so that a failed read does not pass for an
// empty file in a comparison.
std::string Contents(const std::string& path) {
    auto data = ReadWholeFile(path);
    return data ? std::string(data->begin(), data->end()) : std::string("<unreadable>");
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Yields the permission bits, or ~0u when stat fails; that value lies outside 07777 and so cannot
// equal a real mode.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

} // namespace

TEST(Files, AtomicWriteReplacesTheFile) {
    TempDir dir;
    std::string path = dir.File("settings.dat");
    ASSERT_TRUE(WriteFileAtomic(path, "old", 3));
    ASSERT_TRUE(WriteFileAtomic(path, "newer", 5));
    EXPECT_EQ(Contents(path), "newer");
    // Zero bytes is a valid write: the file must end up present and empty, not be refused or left
    // with its former contents.
    ASSERT_TRUE(WriteFileAtomic(path, "", 0));
    EXPECT_EQ(Contents(path), "");
    // The target must be the sole entry after three writes, which shows that no temporary file was
    // left behind.
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"settings.dat"});
}

TEST(Files, AtomicWriteFailingAtAnyStepKeepsTheOldFileAndNoTemporary) {
    // Each step is tried both over an existing file and with none there, because cleaning up must
    // restore a different state: the old file alone, or an empty folder.
    for (FileStep step : {FileStep::Open, FileStep::Write, FileStep::Sync, FileStep::Rename}) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(std::string(FileStepName(step)) + (existing ? ", replacing" : ", new file"));
            TempDir dir;
            std::string path = dir.File("save.bin");
            if (existing) {
                ASSERT_TRUE(WriteFileAtomic(path, "old", 3));
            }
            FailNextFileStep(step);
            FileFailure failure;
            EXPECT_FALSE(WriteFileAtomic(path, "new contents", 12, &failure));
            EXPECT_EQ(failure.step, step);
            // An injected failure is reported with EIO, whichever step it was armed for.
            EXPECT_EQ(failure.error, EIO);
            if (existing) {
                EXPECT_EQ(Contents(path), "old");
            }
            EXPECT_EQ(Entries(dir.Path()),
                      existing ? std::vector<std::string>{"save.bin"} : std::vector<std::string>{});
            // The failure was for one write only.
            EXPECT_TRUE(WriteFileAtomic(path, "again", 5));
            EXPECT_EQ(Contents(path), "again");
        }
    }
    // A real failure: the target is a folder, which the rename cannot replace.
    TempDir dir;
    // Opening, writing and syncing the temporary file can still succeed here, so the failure comes
    // last, at the rename, and the temporary has to be removed then.
    std::filesystem::create_directory(dir.File("save.bin"));
    FileFailure failure;
    EXPECT_FALSE(WriteFileAtomic(dir.File("save.bin"), "x", 1, &failure));
    EXPECT_EQ(failure.step, FileStep::Rename);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"save.bin"});
    // With no parent folder the temporary file cannot be created either, so this one stops at the
    // first step.
    EXPECT_FALSE(WriteFileAtomic(dir.File("no/such/folder/save.bin"), "x", 1, &failure));
    EXPECT_EQ(failure.step, FileStep::Open);
}

TEST(Files, AtomicWriteNeverFollowsPlantedLinks) {
    TempDir dir;
    TempDir elsewhere;
    // The links planted below lead to this file in another folder, so a writer that opened one of
    // those names would change its text.
    std::string victim = elsewhere.Write("victim.txt", "precious");
    std::string path = dir.File("settings.dat");
    ASSERT_TRUE(WriteFileAtomic(path, "old", 3));
    // Every name a writer might choose by rule: the old fixed one and its usual cousins.
    const std::vector<std::string> planted = {"settings.dat.tmp~", "settings.dat.tmp", "settings.dat~",
                                              ".settings.dat.tmp", "settings.dat.new", "settings.dat.bak"};
    for (const std::string& name : planted)
        std::filesystem::create_symlink(victim, dir.File(name));
    ASSERT_TRUE(WriteFileAtomic(path, "new", 3));
    EXPECT_EQ(Contents(victim), "precious");
    EXPECT_EQ(Contents(path), "new");
    // The path must be a plain file of its own, not one of the planted links renamed into place.
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    for (const std::string& name : planted) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::filesystem::is_symlink(dir.File(name)));
        EXPECT_EQ(std::filesystem::read_symlink(dir.File(name)), victim);
    }
    // Six links and the settings file make seven entries; a further one would be a leftover
    // temporary.
    EXPECT_EQ(Entries(dir.Path()).size(), planted.size() + 1);

    // A link in the file's own place is replaced by the file, not written through.
    std::filesystem::remove(path);
    std::filesystem::create_symlink(victim, path);
    ASSERT_TRUE(WriteFileAtomic(path, "mine", 4));
    EXPECT_EQ(Contents(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(Contents(path), "mine");
}

TEST(Files, AtomicWritersAtTheSameTimeNeverMeet) {
    TempDir dir;
    std::string path = dir.File("registry.txt");
    constexpr int kWriters = 4, kWrites = 20;
    std::vector<std::string> payloads;
    // The payloads differ in letter and length, 1000 times 'a' up to 1300 times 'd', so a mixed or
    // cut-off file equals none of them.
    for (int w = 0; w < kWriters; ++w)
        payloads.push_back(std::string(1000 + 100 * static_cast<std::size_t>(w), static_cast<char>('a' + w)));
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    // The index is captured by value because the loop changes it while the threads run; the rest
    // is captured by reference and outlives them, since they are joined below.
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kWrites; ++i)
                if (!WriteFileAtomic(path, payloads[static_cast<std::size_t>(w)].data(),
                                     payloads[static_cast<std::size_t>(w)].size()))
                    ++failures;
        });
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Which writer finishes last is open, so any one complete payload is accepted.
    EXPECT_NE(std::find(payloads.begin(), payloads.end(), Contents(path)), payloads.end());
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"registry.txt"});
}

TEST(Files, AtomicWriteKeepsTheModeOfTheFileItReplaces) {
    TempDir dir;
    std::string path = dir.File("settings.dat");
    // The replacement takes over the old mode, with read permission for the owner added where it
    // was missing: 0640 stays 0640, while 0000 becomes 0400.
    struct Case {
        unsigned before, after;
    } cases[] = {{0600, 0600}, {0640, 0640}, {0444, 0444}, {0755, 0755}, {0000, 0400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        // From the second case on, this replaces a file that still has the mode of the case
        // before, 0444 among them. That works because a rename needs write permission on the
        // folder, not on the file.
        ASSERT_TRUE(WriteFileAtomic(path, "x", 1));
        chmod(path.c_str(), c.before);
        ASSERT_TRUE(WriteFileAtomic(path, "y", 1));
        EXPECT_EQ(ModeOf(path), c.after);
    }
    // A new file: 0644 less the umask.
    for (mode_t mask : {022u, 077u}) {
        std::filesystem::remove(path);
        // The umask belongs to the whole process, so it is put back before the assertion, which
        // could leave the test early.
        mode_t previous = umask(mask);
        bool ok = WriteFileAtomic(path, "z", 1);
        umask(previous);
        ASSERT_TRUE(ok);
        // 0644 stays 0644 under a mask of 022 and becomes 0600 under 077.
        EXPECT_EQ(ModeOf(path), 0644u & ~mask);
    }
}

TEST(Files, LimitedReadChecksTheSizeBeforeReading) {
    TempDir dir;
    std::string small = dir.Write("small.bin", "12345");
    // The limit is inclusive: five bytes pass a limit of 5 and are refused at 4.
    LimitedRead read = ReadFileLimited(small, 5);
    EXPECT_EQ(read.status, ReadStatus::Ok);
    EXPECT_EQ(std::string(read.data.begin(), read.data.end()), "12345");
    read = ReadFileLimited(small, 4);
    EXPECT_EQ(read.status, ReadStatus::TooLarge);
    // The real size is reported even though no data is returned, so a caller can say how large the
    // file was.
    EXPECT_EQ(read.size, 5u);
    EXPECT_TRUE(read.data.empty());

    // A sparse gigabyte: refused from its size alone (reading it would take a gigabyte).
    std::string huge = dir.File("huge.bin");
    // Extending an empty file this way sets its length to 1,073,741,824 bytes without writing
    // them.
    std::filesystem::resize_file(dir.Write("huge.bin", ""), 1ull << 30);
    read = ReadFileLimited(huge, 1760);
    EXPECT_EQ(read.status, ReadStatus::TooLarge);
    EXPECT_EQ(read.size, 1ull << 30);
    EXPECT_TRUE(read.data.empty());

    EXPECT_EQ(ReadFileLimited(dir.File("missing.bin"), 10).status, ReadStatus::Missing);
    // A path that goes on below a regular file counts as missing, not as a failed read.
    EXPECT_EQ(ReadFileLimited(dir.File("small.bin/below"), 10).status, ReadStatus::Missing);
    EXPECT_EQ(ReadFileLimited(dir.Path(), 10).status, ReadStatus::NotRegularFile);
    // A pipe has no size and must not hang the reader.
    std::string pipe = dir.File("pipe");
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here;
    // the reader has to recognise the type without waiting.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(ReadFileLimited(pipe, 10).status, ReadStatus::NotRegularFile);

    // Armed for one read: the next call reports it as Failed with its step, and the call after
    // that succeeds.
    FailNextFileStep(FileStep::Read);
    read = ReadFileLimited(small, 10);
    EXPECT_EQ(read.status, ReadStatus::Failed);
    EXPECT_EQ(read.failure.step, FileStep::Read);
    EXPECT_EQ(ReadFileLimited(small, 10).status, ReadStatus::Ok);
}

TEST(Files, KeepFileCopyGivesASecondNameAndNeverReplaces) {
    TempDir dir;
    std::string original = dir.Write("settings.dat", "first");
    // A mode other than the usual 0644 shows that the kept copy carries the permissions of the
    // original.
    chmod(original.c_str(), 0640);
    ASSERT_TRUE(KeepFileCopy(original, dir.File("settings.dat.bak")));
    EXPECT_EQ(Contents(dir.File("settings.dat.bak")), "first");
    EXPECT_EQ(ModeOf(dir.File("settings.dat.bak")), 0640u);
    // Replacing the original (as the atomic write does) leaves the kept one as it was.
    ASSERT_TRUE(WriteFileAtomic(original, "second", 6));
    // The atomic write puts a new file in the original's place instead of changing the old one, so
    // the second name still leads to the first contents.
    EXPECT_EQ(Contents(dir.File("settings.dat.bak")), "first");

    FileFailure failure;
    // An occupied target is refused with EEXIST, even though the original now holds something
    // else.
    EXPECT_FALSE(KeepFileCopy(original, dir.File("settings.dat.bak"), &failure));
    EXPECT_EQ(failure.error, EEXIST);
    EXPECT_EQ(Contents(dir.File("settings.dat.bak")), "first");
    EXPECT_FALSE(KeepFileCopy(dir.File("missing"), dir.File("other"), &failure));
    EXPECT_EQ(failure.error, ENOENT);
}

TEST(Files, ReadWholeFileRefusesAFolder) {
    testsupport::TempDir dir;
    EXPECT_FALSE(ReadWholeFile(dir.Path()));
}

TEST(Files, WildcardsMatchWithoutCase) {
    // A pattern has to cover the whole name, so "*.mesh" rejects "a.mesh.bak". A star may stand
    // for nothing, as in "shot.wav", whereas a question mark needs exactly one character.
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
        {"overviewmap*.*", "overviewmap0.ini", true},
        {"overviewmap*.*", "OverviewMap1", true}, // ".*" also matches no extension
        {"*.*", "README", true},
        {"*.*", ".hidden", true},
        {"map*.*", "mop1", false},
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
    // The folder "shotgun" matches by its own name; the file inside it is not listed, because the
    // search does not descend.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].name, "Shot1.wav");
    EXPECT_EQ(found[1].name, "shot2.wav");
    EXPECT_EQ(found[2].name, "shotgun");
    EXPECT_TRUE(found[2].isDirectory);
    auto all = FindFiles(dir.Path() + "/sounds/*");
    // A bare star also yields the two dot entries, sorted ahead of the names, so callers that walk
    // folders have to skip them.
    EXPECT_EQ(all[0].name, ".");
    EXPECT_EQ(all[1].name, "..");
}

TEST(Files, SafeJoinNeverLeavesTheFolder) {
    // Backslashes become slashes, a leading "./" is dropped and a trailing slash on the folder is
    // not doubled.
    EXPECT_EQ(SafeJoin("data", "ui\\main.bin").value_or(""), "data/ui/main.bin");
    EXPECT_EQ(SafeJoin("data/", "./a.txt").value_or(""), "data/a.txt");
    // Absolute paths, drive prefixes and the empty name are refused, and so is a ".." component
    // wherever it stands: "a\..\b" is rejected although it would stay inside the folder.
    for (const char* bad : {"../x", "a/../../x", "/etc/passwd", "\\etc", "C:\\x", "c:x", "", "a\\..\\b"})
        EXPECT_FALSE(SafeJoin("data", bad)) << bad;
}

TEST(Files, ExecutableFolderIsReal) {
    std::string folder = ExecutableFolder();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

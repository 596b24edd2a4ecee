/*
 * Exercises the settings file from its byte layout to its use by the application. A derived
 * settings class replaces the timing loop and the memory query with chosen values, and a fixture
 * gives each test its own folder and log capture. Loading either takes a valid file as it is or
 * falls back to defaults, writes them and keeps the unusable file as a backup. Further tests cover
 * saving under injected failures, the swapping of key bindings, the choice of detail levels and
 * the hand-over to the input manager and the frame.
 */
#include "engine/core/app_frame.h"
#include "engine/core/byte_io.h"
#include "engine/core/input_man.h"
#include "engine/core/settings.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/input/keys.h"
#include "platform/window/window.h"
#include "tests/support/temp_dir.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// A head of 96 bytes and 50 actions with six 4-byte codes each: 96 + 50 * 24 = 1296 bytes.
constexpr std::size_t kBaseFileSize = CSettings::kHeadSize + 50 * 24;

// Settings whose timing runs and memory size a test chooses.
class ScriptedSettings : public CSettings {
public:
    std::vector<std::uint32_t> runs = std::vector<std::uint32_t>(11, 0); // the first is not counted
    std::uint64_t memory = 1ull << 30;
    // Index of the next timed run, and so also the number of runs taken while the list lasts.
    std::size_t nextRun = 0;

protected:
    // Replaces the real measurement, so the result doesn't depend on the machine. Past the end of
    // the list a run takes 0 ms.
    std::uint32_t TimeLoop() override { return nextRun < runs.size() ? runs[nextRun++] : 0; }
    std::uint64_t PhysicalMemory() override { return memory; }
};

// A missing or unreadable file comes back as an empty vector, so the size checks in the tests
// catch it.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    return platform::ReadWholeFile(path).value_or(std::vector<std::uint8_t>{});
}

// Puts raw bytes in place without going through Save, which lets a test create files that
// CSettings would not write itself.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives each test an empty temporary folder and a log capture. The paths name the settings file
// and the backup that loading may leave next to it.
class Settings : public ::testing::Test {
protected:
    std::string Path() const { return dir.File("settings.dat"); }
    std::string BackupPath() const { return dir.File("settings.dat.bak"); }
    void Prepare(ScriptedSettings& s) const { s.SetFolder(dir.Path()); }
    // An application whose settings live in the test's folder.
    AppDefinition AppInFolder() const {
        AppDefinition app;
        // The folder is captured by value, so the factory doesn't depend on the fixture's string
        // when the frame calls it later.
        app.createSettings = [folder = dir.Path()] {
            auto* s = new ScriptedSettings;
            s->SetFolder(folder);
            return s;
        };
        return app;
    }

    testsupport::TempDir dir;
    platform::DebugCapture capture;
};

TEST_F(Settings, MissingFileGivesDefaultsAndWritesThem) {
    ScriptedSettings s;
    Prepare(s);
    s.Load();
    EXPECT_TRUE(capture.Contains("Error Loading File: 'settings.dat' - Check Path and File Exists!\n"));
    EXPECT_TRUE(capture.Contains("Current Working Directory: "));
    EXPECT_EQ(s.version, 28u);
    EXPECT_EQ(s.RowCount(), 50u);
    EXPECT_EQ(s.display.fullScreen, 1);
    EXPECT_EQ(s.display.width, 800);
    EXPECT_EQ(s.display.bitsPerPixel, 32);
    EXPECT_FLOAT_EQ(s.options.musicVolume, 0.6f);
    EXPECT_EQ(s.options.networkRate, 100000u);

    std::vector<std::uint8_t> file = ReadFile(Path());
    ASSERT_EQ(file.size(), kBaseFileSize);
    ByteReader in(file.data(), file.size());
    // The version sits at offset 0 and the display block starts at 4, with the full-screen flag 33
    // bytes into it. The row count is at 92 and the rows follow from 96.
    EXPECT_EQ(in.U32(), 28u);
    in.Seek(4 + 33);
    EXPECT_EQ(in.U8(), 1); // full screen
    in.Seek(92);
    EXPECT_EQ(in.U32(), 50u);
    // Row 42 (Enter, left button, first joystick button), six codes per row.
    in.Seek(96 + 42 * 24);
    // Row 42 starts at 96 + 42 * 24 = 1104. Its codes are ordered by device, 0 to 5, so the key is
    // second, the mouse button fourth and the joystick button fifth.
    EXPECT_EQ(in.U32(), 0u);
    EXPECT_EQ(in.U32(), 0x0Du);
    EXPECT_EQ(in.U32(), 0u);
    EXPECT_EQ(in.U32(), 1u);
    EXPECT_EQ(in.U32(), 1u);
    EXPECT_EQ(in.U32(), 0u);
}

TEST_F(Settings, DefaultBindingTable) {
    ScriptedSettings s;
    s.SetDefaults();
    struct Row {
        std::int32_t action;
        std::uint32_t key, mouse, joystick;
    } rows[] = {
        {1, 0x1B, 0, 0},   {4, 0x23, 0, 0},  {12, 0x6B, 0, 0},  {15, 0x22, 0, 0}, {16, 0x21, 0, 0},  {17, 0x61, 3, 0},
        {19, 0x26, 0, 39}, {27, 'S', 9, 35}, {29, 0x25, 6, 33}, {31, 0x20, 2, 4}, {32, 0x11, 0, 10}, {33, 0x10, 0, 1},
        {43, 0xDD, 0, 0},  {44, 0xDB, 0, 0}, {48, '4', 0, 5},   {0, 0, 0, 0},     {8, 0, 0, 0},      {49, 0, 0, 0},
    };
    // Device 1 is the keyboard, 3 the mouse and 4 the joystick; 2 and 5 have no default codes in
    // these rows. The rows of zeros are actions that start unbound.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.action);
        EXPECT_EQ(s.GetBinding(1, r.action), r.key);
        EXPECT_EQ(s.GetBinding(2, r.action), 0u);
        EXPECT_EQ(s.GetBinding(3, r.action), r.mouse);
        EXPECT_EQ(s.GetBinding(4, r.action), r.joystick);
        EXPECT_EQ(s.GetBinding(5, r.action), 0u);
    }
    // Outside the table: nothing bound, nothing written.
    EXPECT_EQ(s.GetBinding(1, 50), 0u);
    // Valid devices run from 0 to 5 and valid actions from 0 to 49, so 6 and -1 fall just outside
    // at either end.
    EXPECT_EQ(s.GetBinding(6, 1), 0u);
    EXPECT_EQ(s.GetBinding(-1, 1), 0u);
    s.SetBinding(1, 50, 'Q', true);
    s.SetBinding(7, 1, 'Q', true);
    // Action 1 still has Escape, so the two calls out of range did not spill into a neighbouring
    // entry.
    EXPECT_EQ(s.GetBinding(1, 1), 0x1Bu);
}

TEST_F(Settings, SetBindingSwapsTheCodesPreviousOwner) {
    ScriptedSettings s;
    s.SetDefaults();
    // With the swap on, the code's previous owner receives what the new owner gave up: action 3
    // gets P and action 2 gets O, so neither is left without a key.
    s.SetBinding(1, 3, 'P', true); // P was action 2's; action 3 had O
    EXPECT_EQ(s.GetBinding(1, 3), static_cast<std::uint32_t>('P'));
    EXPECT_EQ(s.GetBinding(1, 2), static_cast<std::uint32_t>('O'));
    // Without the swap the other owner is left alone, and two actions may share one code.
    s.SetBinding(1, 2, 'P', false);
    EXPECT_EQ(s.GetBinding(1, 2), static_cast<std::uint32_t>('P'));
    EXPECT_EQ(s.GetBinding(1, 3), static_cast<std::uint32_t>('P'));
    // Unbinding with the swap must not hand the old code to every unbound action.
    s.SetBinding(1, 3, 0, true);
    int boundToP = 0;
    // Code 0 means unbound and is shared by many actions. If the swap treated it like a real code,
    // each of those would receive P; the count must stay at one, which is action 2.
    for (std::uint32_t action = 0; action < s.GetActionCount(); ++action)
        boundToP += s.GetBinding(1, static_cast<std::int32_t>(action)) == 'P';
    EXPECT_EQ(boundToP, 1);
    EXPECT_EQ(s.GetBinding(1, 3), 0u);
}

TEST_F(Settings, BindingsAndValuesRoundTripThroughTheFile) {
    ScriptedSettings s;
    Prepare(s);
    s.Load();
    // The changes touch the bindings, the display block and the options, so a mistake in the order
    // of reading or writing any of these would surface in the second object.
    s.SetBinding(4, 10, 31, false);
    s.SetBinding(3, 5, 4, true);
    s.display.gamma = 1.7f;
    s.display.fullScreen = 0;
    s.options.mouseSensitivity = 0.5f;
    ASSERT_TRUE(s.Save());
    std::vector<std::uint8_t> saved = ReadFile(Path());

    ScriptedSettings t;
    Prepare(t);
    capture.Clear();
    t.Load();
    EXPECT_EQ(capture.Text(), ""); // read as it is, not rebuilt
    EXPECT_EQ(t.GetBinding(4, 10), 31u);
    EXPECT_EQ(t.GetBinding(3, 5), 4u);
    EXPECT_FLOAT_EQ(t.display.gamma, 1.7f);
    EXPECT_EQ(t.display.fullScreen, 0);
    EXPECT_FLOAT_EQ(t.options.mouseSensitivity, 0.5f);
    ASSERT_TRUE(t.Save());
    // Saving what was loaded must reproduce the same bytes, so nothing is lost or reordered on the
    // way through memory.
    EXPECT_EQ(ReadFile(Path()), saved);
}

TEST_F(Settings, UnusableFilesGiveDefaultsAndTheFirstIsKept) {
    ScriptedSettings good;
    Prepare(good);
    good.Load();
    // Differs from the default of 1.0, so the check of gamma below can tell whether a value from a
    // rejected file slipped through.
    good.display.gamma = 2.5f;
    ByteWriter w;
    good.Serialize(w);
    const std::vector<std::uint8_t> valid = w.Buffer();
    // Returns a copy of the valid file with four bytes replaced: offset 0 changes the version,
    // offset 92 the row count.
    auto withU32 = [&](std::size_t at, std::uint32_t v) {
        std::vector<std::uint8_t> b = valid;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(valid.begin(), valid.begin() + n); };
    std::vector<std::uint8_t> oversized = valid;
    oversized.push_back(0);
    // One row of 24 bytes less gives 1272 bytes. With the count set to 49 the file agrees with
    // itself, yet it must be refused because 50 rows are required.
    std::vector<std::uint8_t> fewerRows = cut(valid.size() - 24);
    std::memcpy(fewerRows.data() + 92, "\x31\0\0\0", 4); // 49 rows, and the size fits them

    // Each row spoils one property and names the log line it should cause. The huge row count
    // keeps the right size of 1296 bytes, so it is refused as damaged and not for its length. The
    // empty file is the one row without a backup, as it has no contents to keep.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* line;
        bool kept = true;
        std::uint64_t sparseSize = 0; // grown to this size without writing
        bool failRead = false;
    } cases[] = {
        {"other version", withU32(0, 27), "'settings.dat' is of version 27, not 28; using defaults.\n"},
        {"newer version", withU32(0, 29), "'settings.dat' is of version 29, not 28; using defaults.\n"},
        {"game version", withU32(0, 4028), "'settings.dat' is of version 4028, not 28; using defaults.\n"},
        {"empty", {}, "'settings.dat' is too short to hold a version; using defaults.\n", false},
        {"shorter than a version", cut(3), "'settings.dat' is too short to hold a version; using defaults.\n"},
        {"only the head", cut(CSettings::kHeadSize), "'settings.dat' has 96 bytes instead of 1296; using defaults.\n"},
        {"one byte short", cut(valid.size() - 1), "'settings.dat' has 1295 bytes instead of 1296; using defaults.\n"},
        {"one byte long", oversized, "'settings.dat' has 1297 bytes instead of 1296; using defaults.\n"},
        {"another row count", fewerRows, "'settings.dat' has 1272 bytes instead of 1296; using defaults.\n"},
        {"a huge row count", withU32(92, 0xFFFFFFFFu), "'settings.dat' is damaged; using defaults.\n"},
        {"a sparse gigabyte", valid, "'settings.dat' has 1073741824 bytes instead of 1296; using defaults.\n", true,
         1ull << 30},
        {"unreadable", valid, "'settings.dat' could not be read (Input/output error); using defaults.\n", true, 0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An existing backup is not replaced, so one left by the previous row would keep this
        // row's file from being kept.
        std::filesystem::remove(Path() + ".bak");
        WriteFile(Path(), c.bytes);
        // Growing the file writes no data, so a length of 1073741824 bytes costs hardly any disk
        // space. Loading has to refuse it by its length.
        if (c.sparseSize)
            std::filesystem::resize_file(Path(), c.sparseSize);
        // An unusual mode, so the checks below can tell that the new file and the backup both
        // carry the permissions of the original.
        chmod(Path().c_str(), 0640);
        struct stat damaged {};
        ASSERT_EQ(stat(Path().c_str(), &damaged), 0);
        // Armed just before Load, so the failure hits the read of the settings file.
        if (c.failRead)
            platform::FailNextFileStep(platform::FileStep::Read);
        capture.Clear();
        ScriptedSettings s;
        Prepare(s);
        s.Load();
        EXPECT_TRUE(capture.Contains(c.line)) << capture.Text();
        EXPECT_EQ(s.version, 28u);
        EXPECT_EQ(s.RowCount(), 50u);
        EXPECT_FLOAT_EQ(s.display.gamma, 1.0f); // nothing of the damaged file was taken
        EXPECT_EQ(s.GetBinding(1, 42), 0x0Du);
        std::vector<std::uint8_t> replaced = ReadFile(Path());
        ASSERT_EQ(replaced.size(), kBaseFileSize);
        ByteReader in(replaced.data(), replaced.size());
        EXPECT_EQ(in.U32(), 28u);
        struct stat now {};
        ASSERT_EQ(stat(Path().c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 0777, 0640u);

        // The player's file is still there, as it was.
        struct stat backup {};
        // The backup's existence is tested by stat, which also supplies the inode, mode and size
        // compared below.
        bool kept = stat(BackupPath().c_str(), &backup) == 0;
        EXPECT_EQ(kept, c.kept);
        if (kept) {
            EXPECT_TRUE(capture.Contains("CSettings: the unusable 'settings.dat' is kept as 'settings.dat.bak'.\n"));
            // The same inode means the file itself was kept under the new name and not copied,
            // which also spares copying the gigabyte.
            EXPECT_EQ(backup.st_ino, damaged.st_ino);
            EXPECT_EQ(backup.st_mode & 0777, 0640u);
            EXPECT_EQ(static_cast<std::uint64_t>(backup.st_size), c.sparseSize ? c.sparseSize : c.bytes.size());
            // The sparse file is compared by size alone, because reading it back would bring a
            // gigabyte into memory.
            if (!c.sparseSize) {
                EXPECT_EQ(ReadFile(BackupPath()), c.bytes);
            }
        }
    }
}

TEST_F(Settings, AnEarlierKeptFileIsNeverPushedOut) {
    // Five bytes are enough to hold a version, but not the right one, so this file is kept as the
    // backup.
    WriteFile(Path(), {1, 2, 3, 4, 5});
    ScriptedSettings first;
    Prepare(first);
    first.Load();
    ASSERT_EQ(ReadFile(BackupPath()), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));

    // The second unusable file differs in length and contents from the first, so the backup shows
    // which of the two it holds. This one is given up and defaults take its place.
    WriteFile(Path(), {9, 9, 9, 9, 9, 9});
    capture.Clear();
    ScriptedSettings second;
    Prepare(second);
    second.Load();
    EXPECT_TRUE(capture.Contains(
        "CSettings: 'settings.dat.bak' already holds an earlier file; the unusable 'settings.dat' is not kept.\n"));
    EXPECT_EQ(ReadFile(BackupPath()), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ReadFile(Path()).size(), kBaseFileSize);
}

TEST_F(Settings, AStartWithAValidFileDoesNotRewriteIt) {
    {
        ScriptedSettings s;
        Prepare(s);
        s.Load();
        s.display.gamma = 1.5f;
        ASSERT_TRUE(s.Save());
    }
    // Inode and modification time together reveal both ways of rewriting: replacing the file
    // changes the inode, writing in place changes the time.
    struct stat before {};
    ASSERT_EQ(stat(Path().c_str(), &before), 0);
    auto window = platform::CreateMainWindow(platform::WindowConfig{}, platform::WindowBackend::Headless);
    AppDefinition app = AppInFolder();
    CAppFrame frame(app, window.get());
    // InitApp creates the settings through the app's factory and loads them, so this is the path
    // of a normal start.
    frame.InitApp();
    EXPECT_FLOAT_EQ(frame.Settings()->display.gamma, 1.5f);
    // Saving what the file already holds leaves it alone too.
    ASSERT_TRUE(frame.Settings()->Save());
    struct stat after {};
    ASSERT_EQ(stat(Path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // A changed value makes Save write again. The new inode shows that the old file is replaced as
    // a whole and not overwritten in place.
    frame.Settings()->display.gamma = 1.6f;
    ASSERT_TRUE(frame.Settings()->Save());
    ASSERT_EQ(stat(Path().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
}

TEST_F(Settings, FailedSaveKeepsThePreviousFileAndSaysWhere) {
    ScriptedSettings s;
    Prepare(s);
    s.Load();
    std::vector<std::uint8_t> before = ReadFile(Path());
    ASSERT_EQ(before.size(), kBaseFileSize);
    // The change is needed for the failures to occur, since a save with nothing new leaves the
    // file alone and would not reach the failing step.
    s.display.gamma = 3.0f;
    struct Case {
        platform::FileStep step;
        const char* line;
    } cases[] = {
        {platform::FileStep::Open, "writing 'settings.dat' failed at the open step (Input/output error)"},
        {platform::FileStep::Write, "writing 'settings.dat' failed at the write step (Input/output error)"},
        {platform::FileStep::Sync, "writing 'settings.dat' failed at the sync step (Input/output error)"},
        {platform::FileStep::Rename, "writing 'settings.dat' failed at the rename step (Input/output error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // One step fails per case, in the order a save passes through them. The injected failure
        // is used up by that attempt, so the last Save after the loop can succeed.
        platform::FailNextFileStep(c.step);
        capture.Clear();
        EXPECT_FALSE(s.Save());
        EXPECT_TRUE(capture.Contains("Error Creating File: 'settings.dat' - Check Path and File Attributes!\n"));
        EXPECT_TRUE(capture.Contains(c.line)) << capture.Text();
        EXPECT_EQ(ReadFile(Path()), before);
        // One entry in the folder means that a failed attempt leaves no temporary file beside the
        // settings.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
        EXPECT_FLOAT_EQ(s.display.gamma, 3.0f); // the settings in memory stay as they are
    }
    EXPECT_TRUE(s.Save());

    // Here the error is a real one. Loading finds no file, falls back to the defaults and then
    // fails to write them because the folder doesn't exist.
    ScriptedSettings nowhere;
    nowhere.SetFolder(dir.File("no/such/folder"));
    capture.Clear();
    nowhere.Load();
    EXPECT_TRUE(capture.Contains("writing 'settings.dat' failed at the open step (No such file or directory)"));
}

TEST_F(Settings, PerformanceTestChoosesDetailFromScoreAndMemory) {
    enum Level { Slow, Medium, Fast };
    // Ten timed runs after the warm-up: eight that add up to the score, and two slow ones
    // (at 3 and 9) that are dropped.
    auto scoring = [](std::uint32_t score, std::uint32_t slow1 = 90, std::uint32_t slow2 = 90) {
        // Builds the eleven times for a wanted score. The score is spread over eight runs with the
        // remainder on the first ones: 21 gives five runs of 3 and three of 2.
        std::vector<std::uint32_t> r(11, 0);
        r[0] = 500; // the warm-up run is never counted
        // Skips 0, the warm-up, and 3 and 9, the slow runs. Setting these apart from each other
        // checks that the slowest runs are dropped by value and not by position.
        const std::size_t counted[] = {1, 2, 4, 5, 6, 7, 8, 10};
        for (std::size_t i = 0; i < 8; ++i)
            r[counted[i]] = score / 8 + (i < score % 8 ? 1 : 0);
        r[3] = slow1;
        r[9] = slow2;
        return r;
    };
    // The rows sit on both sides of the limits. Fast needs a score up to 5 and at least 150000000
    // bytes of memory, Medium a score up to 20 and at least 70000000 bytes; everything else is
    // Slow. Score and memory must both qualify, so a score of 0 with 69999999 bytes is still Slow.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> runs;
        std::uint32_t score;
        std::uint64_t memory;
        Level level;
    } cases[] = {
        {"fast machine", scoring(0), 0, 1ull << 31, Fast},
        {"two slow runs never count", scoring(0, 400, 300), 0, 1ull << 31, Fast},
        {"score 5 is still fast", scoring(5), 5, 150000000, Fast},
        {"score 6 is medium", scoring(6), 6, 1ull << 31, Medium},
        {"memory just below fast", scoring(0), 0, 149999999, Medium},
        {"score 16 is medium", scoring(16), 16, 1ull << 31, Medium},
        {"score 20 is still medium", scoring(20), 20, 1ull << 31, Medium},
        {"score 21 is slow", scoring(21), 21, 1ull << 31, Slow},
        {"little memory is slow whatever the score", scoring(0), 0, 69999999, Slow},
        {"just enough memory for medium", scoring(0), 0, 70000000, Medium},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSettings s;
        s.runs = c.runs;
        s.memory = c.memory;
        capture.Clear();
        s.RunPerformanceTest();
        // The whole log is compared, so the printed score must leave out the warm-up of 500 ms and
        // the two slow runs.
        EXPECT_EQ(capture.Text(), std::to_string(c.score) + " ms for performance test.  \n");
        // The test takes the warm-up and ten timed runs, no more and no fewer, even when the
        // memory alone already decides the level.
        EXPECT_EQ(s.nextRun, 11u);
        EXPECT_EQ(s.display.width, 800);
        EXPECT_EQ(s.display.height, 600);
        EXPECT_EQ(s.display.bitsPerPixel, 32);
        // The resolution is the same at every level; detail and the low three flag bits differ.
        // Fast sets all three bits, Medium just the lowest, and Slow none. Slow also turns sound
        // and music off.
        switch (c.level) {
            case Fast:
                EXPECT_FLOAT_EQ(s.display.sceneryDetail, 1.0f);
                EXPECT_FLOAT_EQ(s.display.textureDetail, 0.5f);
                EXPECT_EQ(s.display.flags & 7u, 7u);
                break;
            case Medium:
                EXPECT_FLOAT_EQ(s.display.sceneryDetail, 0.5f);
                EXPECT_FLOAT_EQ(s.display.shadowDetail, 1.0f);
                EXPECT_EQ(s.display.flags & 7u, 1u);
                break;
            case Slow:
                EXPECT_FLOAT_EQ(s.display.sceneryDetail, 0.0f);
                EXPECT_FLOAT_EQ(s.display.textureDetail, 0.0f);
                EXPECT_FLOAT_EQ(s.display.detail1, 1.0f);
                EXPECT_EQ(s.display.flags & 7u, 0u);
                EXPECT_FLOAT_EQ(s.options.soundVolume, 0.0f);
                EXPECT_FLOAT_EQ(s.options.musicVolume, 0.0f);
                break;
        }
    }
}

TEST_F(Settings, ApplyInputBindingsBuildsRecordsInTableOrder) {
    ScriptedSettings s;
    s.SetDefaults();
    s.options.mouseSensitivity = 0.75f;
    s.options.negateVerticalMouse = 1;
    CInputMan input;
    s.ApplyInputBindings(&input);
    std::vector<InputBinding> records = input.Bindings();
    // Counts the codes that are bound over all 50 actions and six devices. Unbound entries must
    // not become records, so the two numbers have to match.
    std::size_t nonzero = 0;
    for (std::int32_t action = 0; action < 50; ++action)
        for (std::int32_t device = 0; device < 6; ++device)
            nonzero += s.GetBinding(device, action) ? 1 : 0;
    ASSERT_EQ(records.size(), nonzero);
    EXPECT_EQ(records[0].action, 1); // Escape on the keyboard
    EXPECT_EQ(records[0].device, 1);
    EXPECT_EQ(records[0].code, 0x1B);
    // Action * 6 + device is the position in the table. Escape, action 1 on device 1, has position
    // 7, and the positions may not decrease from one record to the next.
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_LE(records[i - 1].action * 6 + records[i - 1].device, records[i].action * 6 + records[i].device);
    EXPECT_FLOAT_EQ(input.HorizontalSensitivity(), 0.75f);
    // Both axes use the same sensitivity; negating the vertical mouse shows up as the sign, so
    // 0.75 becomes -0.75.
    EXPECT_FLOAT_EQ(input.VerticalSensitivity(), -0.75f);
}

TEST_F(Settings, F12HeldAtStartFlipsFullScreenAndSaves) {
    auto window = platform::CreateMainWindow(platform::WindowConfig{}, platform::WindowBackend::Headless);
    AppDefinition app = AppInFolder();
    // The key has to be down before InitApp, which is where the start-up check happens.
    platform::GlobalKeyState().OnKeyHeldAtStart(platform::vk::F12);
    {
        CAppFrame frame(app, window.get());
        frame.InitApp();
        // The key state is global, so the key is released at once to keep F12 from being held in
        // later tests.
        platform::GlobalKeyState().ReleaseAll();
        EXPECT_EQ(frame.Settings()->display.fullScreen, 0); // the defaults ask for full screen
        EXPECT_FALSE(window->IsFullScreen());
    }
    EXPECT_TRUE(capture.Contains("Switching to Windowed Mode!\n"));
    // The flip must reach the disk as well. Offset 4 + 33 is the full-screen flag, which the
    // defaults would have written as 1.
    std::vector<std::uint8_t> file = ReadFile(Path());
    ASSERT_EQ(file.size(), kBaseFileSize);
    EXPECT_EQ(file[4 + 33], 0);
}

} // namespace

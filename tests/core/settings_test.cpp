#include "engine/core/app_frame.h"
#include "engine/core/byte_io.h"
#include "engine/core/input_man.h"
#include "engine/core/settings.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/input/keys.h"
#include "platform/window/window.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr std::size_t kBaseFileSize = CSettings::kHeadSize + 50 * 24;

// Settings whose timing runs and memory size a test chooses.
class ScriptedSettings : public CSettings {
public:
    std::vector<std::uint32_t> runs = std::vector<std::uint32_t>(11, 0); // the first is not counted
    std::uint64_t memory = 1ull << 30;
    std::size_t nextRun = 0;

protected:
    std::uint32_t TimeLoop() override { return nextRun < runs.size() ? runs[nextRun++] : 0; }
    std::uint64_t PhysicalMemory() override { return memory; }
};

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    return platform::ReadWholeFile(path).value_or(std::vector<std::uint8_t>{});
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class Settings : public ::testing::Test {
protected:
    std::string Path() const { return dir.File("settings.dat"); }
    void Prepare(ScriptedSettings& s) const { s.SetFolder(dir.Path()); }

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
    EXPECT_EQ(in.U32(), 28u);
    in.Seek(4 + 33);
    EXPECT_EQ(in.U8(), 1); // full screen
    in.Seek(92);
    EXPECT_EQ(in.U32(), 50u);
    // Row 42 (Enter, left button, first joystick button), six codes per row.
    in.Seek(96 + 42 * 24);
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
    EXPECT_EQ(s.GetBinding(6, 1), 0u);
    EXPECT_EQ(s.GetBinding(-1, 1), 0u);
    s.SetBinding(1, 50, 'Q', true);
    s.SetBinding(7, 1, 'Q', true);
    EXPECT_EQ(s.GetBinding(1, 1), 0x1Bu);
}

TEST_F(Settings, SetBindingSwapsTheCodesPreviousOwner) {
    ScriptedSettings s;
    s.SetDefaults();
    s.SetBinding(1, 3, 'P', true); // P was action 2's; action 3 had O
    EXPECT_EQ(s.GetBinding(1, 3), static_cast<std::uint32_t>('P'));
    EXPECT_EQ(s.GetBinding(1, 2), static_cast<std::uint32_t>('O'));
    s.SetBinding(1, 2, 'P', false);
    EXPECT_EQ(s.GetBinding(1, 2), static_cast<std::uint32_t>('P'));
    EXPECT_EQ(s.GetBinding(1, 3), static_cast<std::uint32_t>('P'));
    // Unbinding with the swap must not hand the old code to every unbound action.
    s.SetBinding(1, 3, 0, true);
    int boundToP = 0;
    for (std::uint32_t action = 0; action < s.GetActionCount(); ++action)
        boundToP += s.GetBinding(1, static_cast<std::int32_t>(action)) == 'P';
    EXPECT_EQ(boundToP, 1);
    EXPECT_EQ(s.GetBinding(1, 3), 0u);
}

TEST_F(Settings, BindingsAndValuesRoundTripThroughTheFile) {
    ScriptedSettings s;
    Prepare(s);
    s.Load();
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
    EXPECT_EQ(ReadFile(Path()), saved);
}

TEST_F(Settings, UnusableFilesGiveDefaultsAndAreReplaced) {
    ScriptedSettings good;
    Prepare(good);
    good.Load();
    good.display.gamma = 2.5f;
    ByteWriter w;
    good.Serialize(w);
    const std::vector<std::uint8_t> valid = w.Buffer();
    auto withU32 = [&](std::size_t at, std::uint32_t v) {
        std::vector<std::uint8_t> b = valid;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(valid.begin(), valid.begin() + n); };
    std::vector<std::uint8_t> oversized = valid;
    oversized.push_back(0);
    std::vector<std::uint8_t> fewerRows = cut(valid.size() - 24);
    std::memcpy(fewerRows.data() + 92, "\x31\0\0\0", 4); // 49 rows, and the size fits them

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"other version", withU32(0, 27)},
        {"game version", withU32(0, 4028)},
        {"empty", {}},
        {"shorter than a version", cut(3)},
        {"only the head", cut(CSettings::kHeadSize)},
        {"one byte short", cut(valid.size() - 1)},
        {"one byte long", oversized},
        {"another row count", fewerRows},
        {"a huge row count", withU32(92, 0xFFFFFFFFu)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path(), c.bytes);
        ScriptedSettings s;
        Prepare(s);
        s.Load();
        EXPECT_EQ(s.version, 28u);
        EXPECT_EQ(s.RowCount(), 50u);
        EXPECT_FLOAT_EQ(s.display.gamma, 1.0f); // nothing of the damaged file was taken
        EXPECT_EQ(s.GetBinding(1, 42), 0x0Du);
        std::vector<std::uint8_t> replaced = ReadFile(Path());
        ASSERT_EQ(replaced.size(), kBaseFileSize);
        ByteReader in(replaced.data(), replaced.size());
        EXPECT_EQ(in.U32(), 28u);
    }
}

TEST_F(Settings, FailedSaveKeepsThePreviousFileAndSaysSo) {
    ScriptedSettings s;
    Prepare(s);
    s.Load();
    std::vector<std::uint8_t> before = ReadFile(Path());
    ASSERT_EQ(before.size(), kBaseFileSize);
    // The new contents go to a temporary file beside the old one; a folder in its place
    // makes the write fail.
    std::filesystem::create_directories(Path() + ".tmp~/blocker");
    s.display.gamma = 3.0f;
    capture.Clear();
    EXPECT_FALSE(s.Save());
    EXPECT_TRUE(capture.Contains("Error Creating File: 'settings.dat' - Check Path and File Attributes!\n"));
    EXPECT_EQ(ReadFile(Path()), before);
    EXPECT_FLOAT_EQ(s.display.gamma, 3.0f); // the settings in memory stay as they are

    ScriptedSettings nowhere;
    nowhere.SetFolder(dir.File("no/such/folder"));
    nowhere.SetDefaults();
    EXPECT_FALSE(nowhere.Save());
}

TEST_F(Settings, PerformanceTestChoosesDetailFromScoreAndMemory) {
    enum Level { Slow, Medium, Fast };
    auto runs = [](std::uint32_t each, std::uint32_t slow1 = 0, std::uint32_t slow2 = 0) {
        std::vector<std::uint32_t> r(11, each);
        r[0] = 500; // the warm-up run is never counted
        r[3] = std::max(each, slow1);
        r[9] = std::max(each, slow2);
        return r;
    };
    struct Case {
        const char* name;
        std::vector<std::uint32_t> runs;
        std::uint64_t memory;
        Level level;
    } cases[] = {
        {"fast machine", runs(0), 1ull << 31, Fast},
        {"two slow runs never count", runs(0, 400, 300), 1ull << 31, Fast},
        {"score 5 is still fast", runs(0, 0, 0), 150000000, Fast},
        {"memory just below fast", runs(0), 149999999, Medium},
        {"score 8 is medium", runs(1, 90, 90), 1ull << 31, Medium},
        {"score 16 is medium", runs(2), 1ull << 31, Medium},
        {"score 24 is slow", runs(3), 1ull << 31, Slow},
        {"little memory is slow whatever the score", runs(0), 69999999, Slow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSettings s;
        s.runs = c.runs;
        s.memory = c.memory;
        s.RunPerformanceTest();
        EXPECT_EQ(s.nextRun, 11u);
        EXPECT_EQ(s.display.width, 800);
        EXPECT_EQ(s.display.height, 600);
        EXPECT_EQ(s.display.bitsPerPixel, 32);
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
    std::size_t nonzero = 0;
    for (std::int32_t action = 0; action < 50; ++action)
        for (std::int32_t device = 0; device < 6; ++device)
            nonzero += s.GetBinding(device, action) ? 1 : 0;
    ASSERT_EQ(records.size(), nonzero);
    EXPECT_EQ(records[0].action, 1); // Escape on the keyboard
    EXPECT_EQ(records[0].device, 1);
    EXPECT_EQ(records[0].code, 0x1B);
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_LE(records[i - 1].action * 6 + records[i - 1].device, records[i].action * 6 + records[i].device);
    EXPECT_FLOAT_EQ(input.HorizontalSensitivity(), 0.75f);
    EXPECT_FLOAT_EQ(input.VerticalSensitivity(), -0.75f);
}

TEST_F(Settings, F12HeldAtStartFlipsFullScreenAndSaves) {
    auto window = platform::CreateMainWindow(platform::WindowConfig{}, platform::WindowBackend::Headless);
    AppDefinition app;
    std::string folder = dir.Path();
    app.createSettings = [folder] {
        auto* s = new ScriptedSettings;
        s->SetFolder(folder);
        return s;
    };
    platform::GlobalKeyState().OnKeyHeldAtStart(platform::vk::F12);
    {
        CAppFrame frame(app, window.get());
        frame.InitApp();
        platform::GlobalKeyState().ReleaseAll();
        EXPECT_EQ(frame.Settings()->display.fullScreen, 0); // the defaults ask for full screen
        EXPECT_FALSE(window->IsFullScreen());
    }
    EXPECT_TRUE(capture.Contains("Switching to Windowed Mode!\n"));
    std::vector<std::uint8_t> file = ReadFile(Path());
    ASSERT_EQ(file.size(), kBaseFileSize);
    EXPECT_EQ(file[4 + 33], 0);
}

} // namespace

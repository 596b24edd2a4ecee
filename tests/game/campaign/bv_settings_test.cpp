/*
 * Checks the settings file on disk as well as the loaded object. Loading from an empty folder
 * writes a 1760-byte default file, and saved values come back in a second object. A file with
 * another version or length is replaced by the defaults, with the first one kept as a backup.
 */
#include "engine/core/byte_io.h"
#include "game/campaign/bv_settings.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/support/temp_dir.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    // A missing file reads as empty, so the size checks fail before any offset is used.
    return platform::ReadWholeFile(path).value_or(std::vector<std::uint8_t>{});
}

class GameSettings : public ::testing::Test {
protected:
    std::string Path() const { return dir.File("settings.dat"); }
    testsupport::TempDir dir;
    platform::DebugCapture capture;
};

TEST_F(GameSettings, MissingFileGivesTheGamesDefaultFile) {
    CBVSettings s;
    s.SetFolder(dir.Path());
    s.Load();
    std::vector<std::uint8_t> file = ReadFile(Path());
    ASSERT_EQ(file.size(), 1760u);
    ByteReader in(file.data(), file.size());
    EXPECT_EQ(in.U32(), 4028u);
    in.Seek(92);
    EXPECT_EQ(in.U32(), 68u);
    // Rows are 24 bytes from offset 96: 68 of them end at 96 + 1632 = 1728, where the 32-byte name
    // starts.
    in.Seek(96 + 67 * 24 + 4);
    EXPECT_EQ(in.U32(), 0x0Du); // action 67: Enter
    in.Seek(1728);
    EXPECT_EQ(in.FixedString(32), "Joe");
    EXPECT_EQ(s.GetBinding(3, 54), 27u);
    EXPECT_EQ(s.GetBinding(1, 63), 0xBEu);
    EXPECT_EQ(s.GetBinding(3, 50), 1u);
    EXPECT_EQ(s.GetBinding(1, 42), 0x0Du); // the engine's rows are there too
}

TEST_F(GameSettings, NameRoundTripsAndForeignOrDamagedFilesAreReplaced) {
    CBVSettings s;
    s.SetFolder(dir.Path());
    s.Load();
    std::strcpy(s.playerName, "General Lee");
    s.display.gamma = 2.0f;
    ASSERT_TRUE(s.Save());
    std::vector<std::uint8_t> valid = ReadFile(Path());
    {
        CBVSettings t;
        t.SetFolder(dir.Path());
        t.Load();
        EXPECT_STREQ(t.playerName, "General Lee");
        EXPECT_FLOAT_EQ(t.display.gamma, 2.0f);
    }
    std::vector<std::uint8_t> baseVersion = valid;
    // With the low byte first, 4028 is BC 0F 00 00, so this makes it 28 and leaves the length
    // alone.
    baseVersion[0] = 28;
    baseVersion[1] = 0;
    std::vector<std::uint8_t> noName(valid.begin(), valid.end() - 32);
    std::vector<std::uint8_t> halfName(valid.begin(), valid.end() - 16);
    std::vector<std::uint8_t> longer = valid;
    // One extra row's worth of zeros, giving 1784 bytes.
    longer.resize(valid.size() + 24);
    for (const auto& bytes : {baseVersion, noName, halfName, longer}) {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before Load reads them.
        std::ofstream(Path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        CBVSettings t;
        t.SetFolder(dir.Path());
        t.Load();
        EXPECT_STREQ(t.playerName, "Joe");
        EXPECT_FLOAT_EQ(t.display.gamma, 1.0f);
        EXPECT_EQ(t.version, 4028u);
        EXPECT_EQ(ReadFile(Path()).size(), 1760u);
    }
    // The first of them, with the player's name in it, is kept; the later ones are not.
    std::vector<std::uint8_t> kept = ReadFile(Path() + ".bak");
    EXPECT_EQ(kept, baseVersion);
    ASSERT_EQ(kept.size(), 1760u);
    ByteReader name(kept.data() + 1728, 32);
    EXPECT_EQ(name.FixedString(32), "General Lee");
}

TEST_F(GameSettings, AnUnterminatedNameIsCutToFit) {
    CBVSettings s;
    s.SetFolder(dir.Path());
    s.Load();
    std::vector<std::uint8_t> file = ReadFile(Path());
    // Overwrites the whole field, leaving no terminator; 31 characters must survive.
    std::memset(file.data() + 1728, 'x', 32);
    ByteReader in(file.data(), file.size());
    CBVSettings t;
    ASSERT_TRUE(t.Deserialize(in));
    EXPECT_EQ(std::strlen(t.playerName), 31u);
}

} // namespace

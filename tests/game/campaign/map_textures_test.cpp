// Map textures in a temporary program folder: Targa images converted once into texture files and
// then reused, the ".tga" of any case, missing files; the sprite frame lists read from their
// folders; and the generated demo art (icon sets, flags, map textures, the map screen's layouts).
#include "engine/core/resource_registry.h"
#include "engine/render/texture.h"
#include "engine/render/texture_pixels.h"
#include "engine/render/texture_resources.h"
#include "engine/ui/art_set.h"
#include "game/campaign/app_world.h"
#include "game/campaign/map_sprite.h"
#include "game/campaign/map_textures.h"
#include "game/campaign/turn_state.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/gfx/device.h"
#include "platform/profile/profile.h"
#include "tests/game/generated_data.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Lines of debug output, less the texture database's notices.
int CountLines(const std::string& text) {
    std::istringstream in(text);
    int n = 0;
    // rfind with start position 0 can match only at the very beginning, so it works as a prefix
    // test. A line that merely mentions "CTexture:" further on is still counted.
    for (std::string line; std::getline(in, line);)
        n += line.rfind("CTexture:", 0) != 0;
    return n;
}

std::string ReadAll(const std::string& path) {
    // A file that can't be opened gives an empty string and no error. Callers therefore check that
    // the text isn't empty before they compare it with anything.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A size x size 32-bit Targa of one colour.
void WriteTarga(const std::string& path, std::uint32_t size, std::uint32_t argb) {
    // The folder is everything before the last slash, so the path has to contain one.
    platform::CreateDirectories(path.substr(0, path.rfind('/')));
    std::vector<std::uint8_t> pixels(std::size_t(size) * size * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        std::memcpy(&pixels[i], &argb, 4);
    // A fatal assertion needs a function that returns void, and it leaves only this helper: the
    // calling test is marked as failed but runs on.
    ASSERT_TRUE(WriteTargaFile(path.c_str(), pixels.data(), size, size, 4, false));
}

// Writes a small grey texture file directly, for tests that need frames already in texture form.
// The content doesn't matter to them, only the file's name and that it loads.
void WriteTexture(const std::string& path, std::uint32_t size) {
    platform::CreateDirectories(path.substr(0, path.rfind('/')));
    std::vector<std::uint8_t> pixels(std::size_t(size) * size * 4, 0x80);
    CTexture texture;
    ASSERT_TRUE(texture.CreateFromPixels(pixels.data(), 4, size, size, 0xFF0000, 0xFF00, 0xFF, 0xFF000000,
                                         loadopt::kRegistryTarga, "frame"));
    ASSERT_TRUE(texture.SaveToFile(path.c_str(), TextureWriteMode::Lzo));
}

// A temporary program folder as the working folder, with the texture loaders installed.
class MapTextures : public ::testing::Test {
protected:
    // The loaders are installed before anything is asked of the registry, which needs them to turn
    // a texture file into a CTexture. The temporary folder becomes the working folder because the
    // code under test is given relative paths such as "data/textures/fort.tga".
    void SetUp() override {
        InstallTextureResourceLoaders();
        oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(dir.Path()));
    }
    void TearDown() override { platform::SetWorkingDirectory(oldFolder); }

    // The cast is unchecked, so the index must be that of a texture. The result can be null, which
    // the tests check before they use it.
    CTexture* TextureAt(std::int32_t index) { return static_cast<CTexture*>(resources.Get(index)); }

    testsupport::TempDir dir;
    std::string oldFolder;
    ResourceRegistry resources;
};

TEST(MapTexturePath, FirstTgaOfAnyCaseBecomesTex) {
    // Only the first ".tga" is replaced, wherever it stands: "x.tga.tga" becomes "x.tex.tga" and
    // "x.tgax" becomes "x.texx". The rest of the path keeps its case, and a path without a ".tga",
    // even one shorter than the extension, comes back as it was.
    const std::pair<const char*, const char*> cases[] = {
        {"data/textures/fort.tga", "data/textures/fort.tex"},
        {"DATA/Textures/Fort.TGA", "DATA/Textures/Fort.tex"},
        {"a/b.TgA", "a/b.tex"},
        {"x.tga.tga", "x.tex.tga"},
        {"x.tgax", "x.texx"},
        {"data/textures/fort.tex", "data/textures/fort.tex"},
        {"fort.png", "fort.png"},
        {"tga", "tga"},
        {".tg", ".tg"},
        {"", ""},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(MapTexturePath(given), expected) << given;
}

// The first load writes fort.tex beside the image and registers that name. From then on the
// texture file decides what is shown, and a changed image has no effect while the texture file
// exists.
TEST_F(MapTextures, TargaIsConvertedOnceThenTheTextureFileIsUsedAsItIs) {
    WriteTarga(dir.File("data/textures/fort.tga"), 32, 0xFF2040C0);
    const std::int32_t index = LoadMapTexture(resources, "data/textures/fort.tga", nullptr);
    ASSERT_GE(index, 0);
    EXPECT_STREQ(resources.GetName(index), "data/textures/fort.tex");
    EXPECT_TRUE(resources.IsKept(index));
    EXPECT_TRUE(resources.IsLoaded(index));
    ASSERT_NE(TextureAt(index), nullptr);
    ASSERT_NE(TextureAt(index)->bitmap, nullptr);
    EXPECT_EQ(TextureAt(index)->bitmap->width, 32u);
    // The bytes are kept so that the second part can tell whether the file was written again.
    const std::string converted = ReadAll(dir.File("data/textures/fort.tex"));
    ASSERT_FALSE(converted.empty());

    // Kept through a flush; asked again, the same record.
    resources.Mininuke();
    EXPECT_TRUE(resources.IsLoaded(index));
    EXPECT_EQ(LoadMapTexture(resources, "data/textures/fort.tga", nullptr), index);

    // A later run with a newer, different image still uses the texture file unchanged.
    WriteTarga(dir.File("data/textures/fort.tga"), 64, 0xFFFFFFFF);
    // A fresh registry stands for a new run. The first one would simply answer with the record it
    // already holds and never look at the disk.
    ResourceRegistry later;
    platform::DebugCapture capture;
    const std::int32_t again = LoadMapTexture(later, "data/textures/fort.tga", nullptr);
    ASSERT_GE(again, 0);
    EXPECT_EQ(ReadAll(dir.File("data/textures/fort.tex")), converted);
    auto* texture = static_cast<CTexture*>(later.Get(again));
    ASSERT_TRUE(texture && texture->bitmap);
    // The image is 64 wide by now, so a width of 32 proves that the pixels came from the older
    // texture file.
    EXPECT_EQ(texture->bitmap->width, 32u);
    EXPECT_EQ(CountLines(capture.Text()), 0) << "an existing texture file loads quietly";
}

// Map textures are read as the registry reads Targa images: square, a power of two, with mip levels.
TEST_F(MapTextures, ConvertedTargaIsSquarePowerOfTwoWithMipLevels) {
    // 24 is not a power of two, so the conversion has to resize. The test leaves open whether it
    // goes up or down and checks only the properties of the result.
    WriteTarga(dir.File("data/textures/rail_a.tga"), 24, 0xFF204060);
    const std::int32_t index = LoadMapTexture(resources, "data/textures/rail_a.tga", nullptr);
    ASSERT_GE(index, 0);
    CTexture* texture = TextureAt(index);
    ASSERT_TRUE(texture && texture->bitmap);
    EXPECT_EQ(texture->bitmap->width, texture->bitmap->height);
    EXPECT_TRUE(std::has_single_bit(texture->bitmap->width)) << texture->bitmap->width;
    EXPECT_GT(texture->bitmap->mipCount, 1u);
}

TEST_F(MapTextures, CapitalExtensionGetsALowerCaseTex) {
    // Only the extension changes to lower case; "Textures" and "City" keep their capitals. This
    // matters on file systems that tell case apart, where the name registered must be exactly the
    // name of the file written.
    WriteTarga(dir.File("data/Textures/City.TGA"), 16, 0xFF808080);
    const std::int32_t index = LoadMapTexture(resources, "data/Textures/City.TGA", nullptr);
    ASSERT_GE(index, 0);
    EXPECT_STREQ(resources.GetName(index), "data/Textures/City.tex");
    EXPECT_TRUE(platform::FileExists("data/Textures/City.tex"));
}

TEST_F(MapTextures, PathWithoutTgaIsRegisteredUnchanged) {
    // There is no image beside this file, so the load can succeed only by using the texture file
    // itself.
    WriteTexture(dir.File("data/MapSprites/x/Idle_00.tex"), 16);
    const std::int32_t index = LoadMapTexture(resources, "data/MapSprites/x/Idle_00.tex", nullptr);
    ASSERT_GE(index, 0);
    EXPECT_STREQ(resources.GetName(index), "data/MapSprites/x/Idle_00.tex");
    EXPECT_TRUE(resources.IsKept(index));
}

TEST_F(MapTextures, MissingOrRefusedFilesGiveOneDebugLineAndMinusOne) {
    // A valid image is written first, which also makes the folder, and is then cut off and
    // replaced by text. The file exists but can't be read as a Targa, which is a different failure
    // from a missing one.
    WriteTarga(dir.File("data/textures/bad.tga"), 16, 0);
    { std::ofstream(dir.File("data/textures/bad.tga"), std::ios::binary | std::ios::trunc) << "not a targa"; }
    // The list mixes missing files of both extensions with paths that climb out of the folder,
    // start at the root or are empty. They all have to end the same way, with -1 and a single
    // line.
    const char* paths[] = {"data/textures/none.tga", "data/textures/none.tex", "../up.tga", "/abs/x.tga", ""};
    for (const char* path : paths) {
        // Each path has its own capture, so the count of one line holds for every path and not
        // just for their sum.
        platform::DebugCapture capture;
        EXPECT_EQ(LoadMapTexture(resources, path, nullptr), -1) << path;
        EXPECT_EQ(CountLines(capture.Text()), 1) << path << ": " << capture.Text();
    }
    {
        platform::DebugCapture capture;
        EXPECT_EQ(LoadMapTexture(resources, "data/textures/bad.tga", nullptr), -1);
        EXPECT_TRUE(capture.Contains("Map texture could not be read: data/textures/bad.tga")) << capture.Text();
    }
    EXPECT_FALSE(platform::FileExists("data/textures/none.tex"));
    // A failed conversion must not leave a texture file behind: a later load would take it as it
    // is and never go back to the image.
    EXPECT_FALSE(platform::FileExists("data/textures/bad.tex"));
    CMapTextures none; // no registry: nothing loads
    EXPECT_EQ(none.Load("data/textures/none.tga"), -1);
}

// Builds folders with known gaps and checks the lists, the log and a sprite that uses them. A list
// takes files by the animation's name and ".tex", so a stray file in the right folder stays out.
TEST_F(MapTextures, FrameListsComeFromTheFoldersSortedWithoutCase) {
    // General 0 has frames; general 1's folder is missing; general 2's name would leave the folder.
    for (const char* name : {"Idle_b.tex", "Idle_C.tex", "Idle_a.tex", "notes.txt"})
        WriteTexture(dir.File(std::string("data/MapSprites/Generals/Lee/Idle/") + name), 8);
    WriteTexture(dir.File("data/MapSprites/Generals/Lee/Ready/Ready_0.tex"), 8);
    WriteTexture(dir.File("data/MapSprites/Generals/Lee/Accept/Accept_0.tex"), 8);
    WriteTexture(dir.File("data/MapSprites/Generals/Lee/Engage/Engage_0.tex"), 8);
    // An Idle frame lies in the Engage folder. The Engage list must still hold Engage_0.tex alone.
    WriteTexture(dir.File("data/MapSprites/Generals/Lee/Engage/Idle_9.tex"), 8);
    for (const char* name : {"North_flag_01.tex", "North_flag_00.tex", "North_flag_02.tex"})
        WriteTexture(dir.File(std::string("data/MapSprites/Flags/North_Flag/") + name), 8);

    // Pool positions become the general indices of the lists, so pool[0] is general 0 and so on.
    std::vector<GeneralRecord> pool(3);
    std::strcpy(pool[0].iconSpriteName, "Lee");
    std::strcpy(pool[1].iconSpriteName, "Nobody");
    std::strcpy(pool[2].iconSpriteName, "../Lee");
    CMapTextures textures(&resources);
    platform::DebugCapture capture;
    textures.LoadGeneralFrames(pool);
    textures.LoadFlagFrames();

    // Turns a list of registry indices into bare file names. The order stays that of the list,
    // because the order of the frames is part of what is tested.
    auto names = [&](const std::vector<std::int32_t>* list) {
        std::vector<std::string> out;
        for (std::int32_t i : *list)
            out.push_back(std::filesystem::path(resources.GetName(i)).filename().string());
        return out;
    };
    ASSERT_EQ(textures.GeneralCount(), 3);
    // Sorted by plain bytes, Idle_C.tex would come first, since capitals precede small letters.
    // Without regard to case it comes last.
    EXPECT_EQ(names(textures.GeneralFrames(0, GENERAL_ANIM_IDLE)),
              (std::vector<std::string>{"Idle_a.tex", "Idle_b.tex", "Idle_C.tex"}));
    // The still animation has no folder of its own: it is the first frame of the sorted Idle list.
    // The flags do the same with the first frame of their waving list.
    EXPECT_EQ(names(textures.GeneralFrames(0, GENERAL_ANIM_STILL)), std::vector<std::string>{"Idle_a.tex"});
    EXPECT_EQ(names(textures.GeneralFrames(0, GENERAL_ANIM_ENGAGE)), std::vector<std::string>{"Engage_0.tex"});
    for (int a = 0; a < CMapTextures::kGeneralAnimations; ++a) {
        // A general whose folder is missing or whose name is refused still has all five lists,
        // only empty ones. The pointers are therefore valid and can be followed without a null
        // check here.
        EXPECT_TRUE(textures.GeneralFrames(1, a)->empty());
        EXPECT_TRUE(textures.GeneralFrames(2, a)->empty());
    }
    EXPECT_EQ(names(textures.FlagFrames(FLAG_SET_NORTH, FLAG_ANIM_WAVE)),
              (std::vector<std::string>{"North_flag_00.tex", "North_flag_01.tex", "North_flag_02.tex"}));
    EXPECT_EQ(names(textures.FlagFrames(FLAG_SET_NORTH, FLAG_ANIM_STILL)),
              std::vector<std::string>{"North_flag_00.tex"});
    EXPECT_TRUE(textures.FlagFrames(FLAG_SET_SOUTH, FLAG_ANIM_WAVE)->empty());
    EXPECT_TRUE(textures.FlagFrames(FLAG_SET_SOUTH, FLAG_ANIM_STILL)->empty());

    // One line for each list without files (general 1's four, the South flags) and one for the
    // refused name.
    const std::string log = capture.Text();
    // Four lines for general 1, one for the South flags and one for "../Lee" make six. The still
    // lists add none, and neither does general 0, which has files for all four of its folders.
    EXPECT_EQ(CountLines(log), 6) << log;
    EXPECT_NE(log.find("Generals/Nobody/Idle/Idle*.tex"), std::string::npos) << log;
    EXPECT_NE(log.find("South_Flag/South_flag_*.tex"), std::string::npos) << log;
    EXPECT_NE(log.find("'../Lee'"), std::string::npos) << log;

    // Every frame is kept and loaded.
    for (std::int32_t i : *textures.GeneralFrames(0, GENERAL_ANIM_IDLE)) {
        EXPECT_TRUE(resources.IsKept(i));
        EXPECT_TRUE(resources.IsLoaded(i));
    }

    // A sprite of general 1 (no frames) or of the South flags ends at once and shows nothing.
    MapSprite s;
    s.Init(&textures, MAP_SPRITE_GENERAL);
    s.visible = 1;
    s.setIndex = 1;
    s.animation = GENERAL_ANIM_ACCEPT;
    s.Animate(0.05f);
    EXPECT_EQ(s.finished, 1);
    EXPECT_EQ(s.CurrentTexture(), -1);
}

// Only the first and the last of the nine pictures exist. The missing ones must keep their places
// as -1, so that an index still names the same part of the background.
TEST_F(MapTextures, BackgroundsFillBothListsCentreFirst) {
    WriteTarga(dir.File("data/map3/north/background_center.tga"), 16, 0xFF000000);
    WriteTarga(dir.File("data/map3/north/background_r4.tga"), 16, 0xFF000000);
    CMapTextures textures(&resources);
    platform::DebugCapture capture;
    textures.LoadBackgrounds(3);
    ASSERT_EQ(textures.backgroundsA.size(), 9u);
    // Both lists hold the same registry indices, so every picture is loaded once and shared.
    EXPECT_EQ(textures.backgroundsA, textures.backgroundsB);
    EXPECT_STREQ(resources.GetName(textures.backgroundsA[0]), "data/map3/north/background_center.tex");
    EXPECT_STREQ(resources.GetName(textures.backgroundsA[8]), "data/map3/north/background_r4.tex");
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(textures.backgroundsA[std::size_t(i)], -1);
    // Each of the seven missing files gives a line, and so does each of the two images that is
    // converted while there is no device: 7 + 2 = 9.
    EXPECT_EQ(CountLines(capture.Text()), 7 + 2) << "seven missing, two stored without a device: " << capture.Text();
}

// The fixture adds nothing, but its name becomes the name of the test suite, so the test that
// needs a graphics device can be selected or left out by a filter.
class GlMapTextures : public MapTextures {};

TEST_F(GlMapTextures, ConversionWithADeviceStoresDxt3) {
    using namespace platform::gfx;
    Ref<System> sys = System::Create({});
    PresentParameters pp;
    pp.backBufferWidth = 16;
    pp.backBufferHeight = 16;
    Ref<Device> device;
    // The device is made without a window and with a small back buffer of 16 x 16, as nothing is
    // drawn: it is only handed to the conversion.
    ASSERT_EQ(sys->CreateDevice(0, nullptr, create::HardwareVertexProcessing, pp, device.Out()), Result::Ok);
    WriteTarga(dir.File("data/textures/city.tga"), 64, 0xFF806040);
    const std::int32_t index = LoadMapTexture(resources, "data/textures/city.tga", device.Get());
    ASSERT_GE(index, 0);
    CTexture* texture = TextureAt(index);
    ASSERT_TRUE(texture && texture->bitmap);
    // With a device at hand the converted texture is marked as DXT3. The width of 64 below shows
    // that the compression doesn't change its size.
    EXPECT_NE(texture->bitmap->propertyFlags & bmpflag::kDxt3, 0u);
    EXPECT_EQ(texture->bitmap->width, 64u);
}

// The demo data: every general of the rules and the two extras has frames in each animation,
// both flag sets wave, the map textures convert, and the three map screen layouts hold their
// plates and buttons at their scales.
class GeneratedMapArt : public testsupport::GeneratedDataTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(generatedOk);
        InstallTextureResourceLoaders();
        oldFolder = platform::WorkingDirectory();
        // The tests work in the generated set itself and not in a copy, so one that changes a file
        // there has to see to it that the old content comes back.
        ASSERT_TRUE(platform::SetWorkingDirectory(generated->Path()));
    }
    void TearDown() override { platform::SetWorkingDirectory(oldFolder); }
    std::string oldFolder;
};

TEST_F(GeneratedMapArt, IconSetsAndFlagsLoadWithFramesInEveryList) {
    const std::string rules = "data/ini/Generals.ini";
    const int n = platform::GetProfileInt("global", "numTotalGenerals", 0, rules);
    // The number is asserted because the code below relies on it: the extras go to places 6 and 7,
    // and the loop over the generals runs to 8.
    ASSERT_EQ(n, 6);
    std::vector<GeneralRecord> pool(std::size_t(n) + 2);
    // The rules keep each general in a section named by its number, so "0" to "5" are read here. A
    // missing entry gives an empty name and would then show up as a general without frames.
    for (int i = 0; i < n; ++i)
        GeneralRecord::CopyName(pool[std::size_t(i)].iconSpriteName,
                                platform::GetProfileString(std::to_string(i), "IconSpriteName", "", rules).c_str(),
                                "IconSpriteName");
    GeneralRecord::CopyName(pool[6].iconSpriteName, CAppWorld::kExtraGeneralIcons[0], "IconSpriteName");
    GeneralRecord::CopyName(pool[7].iconSpriteName, CAppWorld::kExtraGeneralIcons[1], "IconSpriteName");

    // The registry is declared before the textures, which keep a pointer to it, and is therefore
    // destroyed after them.
    ResourceRegistry resources;
    CMapTextures textures(&resources);
    platform::DebugCapture capture;
    textures.LoadGeneralFrames(pool);
    textures.LoadFlagFrames();
    // An empty log is the strongest check here: a list without files or a refused name would each
    // have left a line.
    EXPECT_EQ(CountLines(capture.Text()), 0) << capture.Text();
    for (int g = 0; g < 8; ++g)
        for (int a = 0; a < CMapTextures::kGeneralAnimations; ++a) {
            SCOPED_TRACE(testing::Message() << pool[std::size_t(g)].iconSpriteName << " animation " << a);
            const std::vector<std::int32_t>& list = *textures.GeneralFrames(g, a);
            // The still list needs just its one frame; the moving animations need three or more.
            EXPECT_GE(list.size(), a == GENERAL_ANIM_STILL ? 1u : 3u);
            for (std::int32_t i : list) {
                auto* t = static_cast<CTexture*>(resources.Get(i));
                ASSERT_TRUE(t && t->bitmap);
                EXPECT_EQ(t->bitmap->width, 64u);
            }
        }
    for (int set = 0; set < CMapTextures::kFlagSets; ++set) {
        EXPECT_GE(textures.FlagFrames(set, FLAG_ANIM_WAVE)->size(), 4u);
        EXPECT_EQ(textures.FlagFrames(set, FLAG_ANIM_STILL)->size(), 1u);
    }
    const std::vector<std::int32_t> fixed = textures.LoadFixedTextures();
    ASSERT_EQ(fixed.size(), 8u);
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        ASSERT_GE(fixed[i], 0) << CMapTextures::kFixedTextures[i];
        auto* t = static_cast<CTexture*>(resources.Get(fixed[i]));
        ASSERT_TRUE(t && t->bitmap);
        // Only the first two entries have a fixed size here; of the others it is enough that they
        // load.
        if (i < 2) {
            EXPECT_EQ(t->bitmap->width, 64u) << "fort and city";
        }
    }
}

// The generator runs in every build: sprite frames it would write again unchanged stay the files
// they are, and one that differs is replaced whole.
TEST_F(GeneratedMapArt, RegeneratingLeavesUnchangedFramesInPlaceAndReplacesChangedOnes) {
    const std::string kept = "data/MapSprites/Flags/North_Flag/North_flag_00.tex";
    const std::string changed = "data/MapSprites/Flags/South_Flag/South_flag_03.tex";
    const std::string original = ReadAll(changed);
    ASSERT_FALSE(original.empty());
    { std::ofstream(changed, std::ios::binary | std::ios::trunc) << "stale"; }
    struct stat before {};
    ASSERT_EQ(::stat(kept.c_str(), &before), 0);

    ASSERT_TRUE(testsupport::GenerateDemoData(generated->Path()));
    struct stat after {};
    ASSERT_EQ(::stat(kept.c_str(), &after), 0);
    // The inode and the time catch different things: a file replaced by a renamed new one gets
    // another inode, while one rewritten in place keeps its inode but gets a new time.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ReadAll(changed), original);
    // No temporary file is left beside them.
    for (const auto& entry : std::filesystem::directory_iterator("data/MapSprites/Flags/South_Flag"))
        EXPECT_EQ(entry.path().extension(), ".tex") << entry.path();
}

// The layouts are the same screen for three widths, with sizes scaled from the 1024 one. The test
// works out the expected sizes from the width and checks the plates exactly and the buttons more
// loosely.
TEST_F(GeneratedMapArt, MapScreenLayoutsHoldPlatesAndSixStateButtonsAtTheirScales) {
    struct Layout {
        const char* path;
        int width;
        double scale;
    };
    // The scale is the width divided by 1024: 800 / 1024 = 0.78125 and 640 / 1024 = 0.625.
    const Layout layouts[] = {{"data/ui/mapscreen/mapscreen.bin", 1024, 1.0},
                              {"data/ui/mapscreen/mapscreen800.bin", 800, 0.78125},
                              {"data/ui/mapscreen/mapscreen640.bin", 640, 0.625}};
    const char* buttons[] = {"button_recruit", "button_nextloc", "button_split",
                             "button_endturn", "button_zoomout", "button_zoomin"};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.path);
        CArtset art;
        ASSERT_TRUE(art.Load(l.path));
        CArtsetSprite* left = art.CreateSprite("LeftPlate");
        ASSERT_NE(left, nullptr);
        EXPECT_EQ(left->GetFrameCount(), 4);
        // The factor is 152 / 1024, and the product is cut down to a whole number: 152 for 1024,
        // 118 (from 118.75) for 800 and 95 for 640. The height follows the 4:3 screen: 768, 600
        // and 480.
        EXPECT_EQ(left->GetWidth(), int(l.width * 0.1484375));
        EXPECT_EQ(left->GetHeight(), l.width * 3 / 4);
        CArtsetSprite* bottom = art.CreateSprite("bottomplate");
        ASSERT_NE(bottom, nullptr);
        // The bottom plate takes exactly the width the left plate leaves: 872, 682 and 545. Using
        // the same truncated value on both sides means that the two add up to the screen with no
        // gap or overlap.
        EXPECT_EQ(bottom->GetWidth(), l.width - int(l.width * 0.1484375));
        // The zoom-in button, the lowest, sits on the plate.
        const int zoomInBottom = int(62 * l.scale) + int(std::lround(26 * l.scale));
        EXPECT_LE(zoomInBottom, bottom->GetHeight());
        for (const char* name : buttons) {
            CArtsetSprite* button = art.CreateSprite(name);
            ASSERT_NE(button, nullptr) << name;
            EXPECT_EQ(button->GetFrameCount(), 6) << name;
            // Each button needs all six frames in every layout, as well as a hit rectangle of its
            // own. The lower bound on the width only rules out an empty or shrunken picture.
            ImageRect hit{};
            EXPECT_TRUE(button->GetHitRect(&hit)) << name;
            EXPECT_GT(button->GetWidth(), 10) << name;
        }
    }
}

} // namespace

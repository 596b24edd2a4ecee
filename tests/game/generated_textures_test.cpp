// Every texture the demo data generator writes loads through the game's own paths (the resource
// registry for texture files and Targa images, packed entries for a mesh's material bundle and
// the light-map page) and binds through the texture cache on an offscreen device.
#include "engine/core/packed_file.h"
#include "engine/core/resource_registry.h"
#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"
#include "engine/render/texture_resources.h"
#include "platform/files/files.h"
#include "platform/gfx/device.h"
#include "tests/game/generated_data.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace platform::gfx;

namespace {

class GlGeneratedTextures : public testsupport::GeneratedDataTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(generatedOk);
        // Registered names are relative to the program folder.
        oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(generated->Path()));
        InstallTextureResourceLoaders();
        sys = System::Create({});
        PresentParameters pp;
        pp.backBufferWidth = 64;
        pp.backBufferHeight = 64;
        ASSERT_EQ(sys->CreateDevice(0, nullptr, create::HardwareVertexProcessing, pp, dev.Out()), Result::Ok);
        cache.Init(sys.Get(), dev.Get(), 0, 40, {0, 0, 4, 4, 4, 4, 4, 4, 4}, {});
    }
    void TearDown() override {
        cache.FlushAll();
        platform::SetWorkingDirectory(oldFolder);
    }

    // Loaded, with pixels or a device copy, square, and bound to a device texture.
    void ExpectUsable(CTexture* texture, const std::string& what) {
        SCOPED_TRACE(what);
        ASSERT_NE(texture, nullptr);
        ASSERT_NE(texture->bitmap, nullptr);
        EXPECT_EQ(texture->bitmap->width, texture->bitmap->height);
        EXPECT_GE(texture->bitmap->width, 4u);
        EXPECT_NE(cache.BindTexture(texture), nullptr);
    }

    std::string oldFolder;
    Ref<System> sys;
    Ref<Device> dev;
    CFixedTextureCache cache;
};

} // namespace

TEST_F(GlGeneratedTextures, EveryGeneratedTextureLoadsAndBinds) {
    ResourceRegistry registry;
    // The stored encoding of each texture file, and whether each picture has alpha.
    const std::map<std::string, std::uint16_t> files = {
        {"data/textures/banner.tex", texcodec::kPalette}, {"data/textures/fence.tex", texcodec::kJpegAlpha},
        {"data/textures/planks.tex", texcodec::kRaw},     {"data/textures/stone.tex", texcodec::kLzo},
        {"data/textures/water.tex", texcodec::kLzo},
    };
    std::vector<std::string> found = FindFiles("data/textures", "*.tex", false);
    ASSERT_EQ(found.size(), files.size());
    for (const std::string& path : found) {
        const std::int32_t index = registry.AddPath(path);
        auto* texture = static_cast<CTexture*>(registry.Get(index));
        ExpectUsable(texture, path);
        ASSERT_TRUE(files.count(path)) << path;
        if (texture) {
            EXPECT_EQ(texture->bitmap->compression, files.at(path)) << path;
        }
    }
    auto* water = static_cast<CTexture*>(registry.RegisterAndGet("data/textures/water.tex"));
    ASSERT_NE(water, nullptr);
    ASSERT_NE(water->animation, nullptr);
    EXPECT_EQ(water->animation->scalarKeys.size(), 2u);

    // With the map screen's textures, whose shapes stand on clear ground.
    const std::map<std::string, bool> targas = {
        {"data/textures/flag.tga", true},   {"data/textures/grass.tga", false},  {"data/textures/fort.tga", true},
        {"data/textures/city.tga", true},   {"data/textures/station.tga", true}, {"data/textures/rail_a.tga", true},
        {"data/textures/rail_b.tga", true}, {"data/textures/rail_bb.tga", true}, {"data/textures/rail_c.tga", true},
        {"data/textures/rail_d.tga", true},
    };
    found = FindFiles("data/textures", "*.tga", false);
    ASSERT_EQ(found.size(), targas.size());
    for (const std::string& path : found) {
        auto* texture = static_cast<CTexture*>(registry.RegisterAndGet(path));
        ExpectUsable(texture, path);
        if (texture) {
            EXPECT_EQ(texture->HasAlpha(), targas.at(path)) << path;
        }
    }

    // The farmhouse's material bundle: "Texture%d.map" entries in LZO.
    for (std::uint32_t i = 0; i < 3; ++i) {
        PackedFileSource source;
        source.Set("data/scenery/farmhouse_materials.mob", i);
        CTexture texture;
        ASSERT_TRUE(texture.Load(&source, true)) << i;
        EXPECT_EQ(std::string(texture.name), "Texture" + std::to_string(i) + ".map");
        EXPECT_EQ(texture.bitmap->compression, texcodec::kLzo);
        ExpectUsable(&texture, texture.name);
        cache.FlushAll();
    }

    // The light-map page: 256 x 256 raw 32-bit pixels without alpha.
    PackedFileSource page;
    page.Set("data/terrain/farmland_LtMap_00.lit", PackedFileSource::kWholeFile);
    CTexture lightMap;
    ASSERT_TRUE(lightMap.Load(&page, true));
    EXPECT_EQ(std::string(lightMap.name), "LightMap");
    EXPECT_EQ(lightMap.bitmap->width, 256u);
    EXPECT_EQ(lightMap.bitmap->compression, texcodec::kRaw);
    EXPECT_EQ(lightMap.bitmap->alphaMask, 0u);
    ExpectUsable(&lightMap, "light map");
    cache.FlushAll();
    registry.Clear();
}

// The campaign map drawn on the offscreen device, checked by properties of the pixels: regions in
// their owner's tint at their screen points, the selection pink, icons and sprites where they
// stand, the moving marker moving, and the plates over the map.

#include "engine/core/resource_registry.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/texture.h"
#include "engine/render/texture_resources.h"
#include "engine/scene/scene_renderer.h"
#include "game/campaign/overview_map.h"
#include "tests/game/campaign/map_screen_world.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

namespace {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// The screen box of the pixels that differ between two frames; empty when none do.
struct Box {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
    bool Empty() const { return right < left; }
    bool Holds(float x, float y, float margin = 0.0f) const {
        return x >= float(left) - margin && x <= float(right) + margin && y >= float(top) - margin &&
               y <= float(bottom) + margin;
    }
};

class GlMapDrawing : public testsupport::MapScreenWorldTest {
protected:
    static constexpr int kWidth = 640, kHeight = 480;
    // The demo's sprites are painted 64 texels wide.
    static constexpr float kArtWidth = 64.0f;

    void SetUp() override {
        MapScreenWorldTest::SetUp();
        if (HasFatalFailure())
            return;
        InstallTextureResourceLoaders();
        OpenWorld(kWidth, kHeight);
        StartCampaign();
        PushScreen();
        Step();
        DisplaySettings display;
        display.width = kWidth;
        display.height = kHeight;
        display.bitsPerPixel = 32;
        display.fullScreen = 0;
        device = std::make_unique<CD3DRasterizer>();
        ASSERT_TRUE(device->Init(window.get(), &display, false));
        scene.AttachRasterizer(device.get(), 0, 0);
        // Sprites are switched on by the tests that look at them.
        for (MapSprite& s : screen->generalSprites)
            s.visible = 0;
        for (MapSprite& m : screen->armyMarkers)
            m.visible = 0;
    }
    void TearDown() override {
        scene.ReplaceRasterizer(nullptr);
        device.reset();
        MapScreenWorldTest::TearDown();
    }

    // One frame of the screen, read back from the colour buffer.
    std::vector<Rgb> Frame() {
        PixelBufferDesc* locked = nullptr;
        screen->Render(&scene, &locked);
        PixelBufferDesc* desc = device->LockColorBuffer();
        std::vector<Rgb> pixels(std::size_t(kWidth) * kHeight);
        EXPECT_TRUE(desc && desc->bits && desc->width == kWidth && desc->height == kHeight);
        if (!desc || !desc->bits)
            return pixels;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::uint8_t* p = desc->bits + std::ptrdiff_t(y) * desc->pitch + x * int(desc->bytesPerPixel);
                std::uint32_t word = 0;
                for (std::uint32_t k = 0; k < desc->bytesPerPixel; ++k)
                    word |= std::uint32_t(p[k]) << (8 * k);
                pixels[std::size_t(y) * kWidth + x] = {ExtractChannel8(word, desc->redMask),
                                                       ExtractChannel8(word, desc->greenMask),
                                                       ExtractChannel8(word, desc->blueMask)};
            }
        device->UnlockColorBuffer();
        return pixels;
    }
    static Rgb Pixel(const std::vector<Rgb>& frame, float x, float y) {
        const int px = std::clamp(int(x), 0, kWidth - 1), py = std::clamp(int(y), 0, kHeight - 1);
        return frame[std::size_t(py) * kWidth + px];
    }
    Rgb AtMap(const std::vector<Rgb>& frame, float mapX, float mapY) const {
        float p[2];
        screen->MapToScreen(p, mapX, mapY);
        return Pixel(frame, p[0], p[1]);
    }
    static Box Changed(const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
        Box box;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const Rgb& p = a[std::size_t(y) * kWidth + x];
                const Rgb& q = b[std::size_t(y) * kWidth + x];
                if (p.r != q.r || p.g != q.g || p.b != q.b) {
                    box.left = std::min(box.left, x);
                    box.right = std::max(box.right, x);
                    box.top = std::min(box.top, y);
                    box.bottom = std::max(box.bottom, y);
                }
            }
        return box;
    }
    Box ScreenSquare(float x, float y, float size) const {
        float a[2], b[2];
        screen->MapToScreen(a, x, y);
        screen->MapToScreen(b, x + size, y + size);
        return {int(std::floor(a[0])), int(std::floor(a[1])), int(std::ceil(b[0])), int(std::ceil(b[1]))};
    }
    static bool Inside(const Box& inner, const Box& outer) {
        return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
               inner.bottom <= outer.bottom;
    }

    // A map point deep inside a location's region (a 9 x 9 block of its own), away from the
    // fixed icons; false when the region has none.
    bool InteriorPoint(int location, float* mapX, float* mapY) const {
        const MapRegion& region = world->GetMap()->locations[std::size_t(location)].region;
        for (int y = region.bounds.top + 4; y <= region.bounds.bottom - 4; y += 3)
            for (int x = region.bounds.left + 4; x <= region.bounds.right - 4; x += 3) {
                bool ok = !NearIcon(float(x), float(y));
                for (int dy = -4; ok && dy <= 4; ++dy)
                    for (int dx = -4; ok && dx <= 4; ++dx)
                        ok = region.HitTest(float(x + dx), float(y + dy));
                if (ok) {
                    *mapX = float(x);
                    *mapY = float(y);
                    return true;
                }
            }
        return false;
    }
    static bool NearIcon(float x, float y) {
        // Icons are 64 map units wide; a fort's corner or a city's centre within reach.
        const float forts[][2] = {{51, 177}, {588, 343}, {354, 445}, {685, 829}};
        const float cities[][2] = {{259, 211}, {176, 379}, {385, 362}, {270, 502}, {503, 286}, {533, 377},
                                   {611, 467}, {182, 715}, {368, 684}, {592, 675}, {650, 747}, {683, 232},
                                   {716, 338}, {809, 266}, {921, 312}, {831, 508}, {744, 589}, {452, 545}};
        for (const auto& f : forts)
            if (x >= f[0] - 4 && x <= f[0] + 68 && y >= f[1] - 4 && y <= f[1] + 68)
                return true;
        for (const auto& c : cities)
            if (std::fabs(x - c[0]) <= 36 && std::fabs(y - c[1]) <= 36)
                return true;
        return false;
    }

    std::unique_ptr<CD3DRasterizer> device;
    CSceneRenderer scene;
};

// The owner tints of the demo map: blue for the North, grey for the South, tan for nobody; the
// land around them is green. The margins are far below the tints' differences and far above
// the shading and the texture compression.
bool IsBlue(const Rgb& c) {
    return c.b > c.r + 30 && c.b > c.g + 20;
}
bool IsGrey(const Rgb& c) {
    return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) < 25 && c.r > 40;
}
bool IsTan(const Rgb& c) {
    return c.r > c.b + 35 && c.r >= c.g;
}

} // namespace

TEST_F(GlMapDrawing, RegionsShowTheirOwnersTintAndTheSelectionIsPink) {
    const std::vector<Rgb> frame = Frame();
    int checked[3] = {};
    for (int i = 0; i < Map().GetLocationCount(); ++i) {
        float x = 0, y = 0;
        if (!InteriorPoint(i, &x, &y))
            continue;
        const Rgb c = AtMap(frame, x, y);
        const int side = At(i).GetOwnerSide();
        SCOPED_TRACE(testing::Message() << At(i).uniqueName << " side " << side << " at " << x << "," << y << ": "
                                        << c.r << " " << c.g << " " << c.b);
        if (side == 0)
            EXPECT_TRUE(IsBlue(c));
        else if (side == 1)
            EXPECT_TRUE(IsGrey(c));
        else
            EXPECT_TRUE(IsTan(c));
        ++checked[side == 0 ? 0 : side == 1 ? 1 : 2];
    }
    EXPECT_GT(checked[0], 0);
    EXPECT_GT(checked[1], 0);
    EXPECT_GT(checked[2], 0);

    // The selection multiplies green and blue by 0x7F / 255 and keeps red: within 4 of that,
    // the rounding of the colour modulation and of an 8-bit buffer.
    int selected = -1;
    float x = 0, y = 0;
    for (int i = 0; i < Map().GetLocationCount() && selected < 0; ++i)
        if (At(i).GetOwnerSide() == 0 && InteriorPoint(i, &x, &y))
            selected = i;
    ASSERT_GE(selected, 0);
    const Rgb plain = AtMap(frame, x, y);
    screen->selectedLocation = selected;
    screen->hoveredLocation = selected;
    const Rgb pink = AtMap(Frame(), x, y);
    EXPECT_NEAR(pink.r, plain.r, 4);
    EXPECT_NEAR(pink.g, plain.g * 127 / 255, 4);
    EXPECT_NEAR(pink.b, plain.b * 127 / 255, 4);
}

TEST_F(GlMapDrawing, IconsAndSpritesSitAtTheirPoints) {
    const std::vector<Rgb> base = Frame();

    // The forts and cities: without their files the squares lose exactly those pixels.
    ResourceRegistry& registry = *world->GetResourceRegistry();
    namespace fs = std::filesystem;
    for (const char* name : {"data/textures/fort.tex", "data/textures/city.tex"}) {
        const std::int32_t index = registry.Register(name);
        ASSERT_GE(index, 0);
        registry.Unload(index);
        fs::rename(name, std::string(name) + ".away");
    }
    const std::vector<Rgb> bare = Frame();
    for (const char* name : {"data/textures/fort.tex", "data/textures/city.tex"})
        fs::rename(std::string(name) + ".away", name);
    const float cities[][2] = {{259, 211}, {176, 379}, {385, 362}, {270, 502}, {503, 286}, {533, 377},
                               {611, 467}, {182, 715}, {368, 684}, {592, 675}, {650, 747}, {683, 232},
                               {716, 338}, {809, 266}, {921, 312}, {831, 508}, {744, 589}, {452, 545}};
    const float forts[][2] = {{51, 177}, {588, 343}, {354, 445}, {685, 829}};
    std::vector<Box> squares;
    for (const auto& c : cities)
        squares.push_back(ScreenSquare(c[0] - 32, c[1] - 32, 64));
    for (const auto& f : forts)
        squares.push_back(ScreenSquare(f[0], f[1], 64));
    // Every icon square has pixels of its own, and nothing changed outside them all (one pixel
    // of margin for the edge the rasterization rule gives either side).
    std::vector<int> changedIn(squares.size());
    int stray = 0;
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            const Rgb& p = base[std::size_t(py) * kWidth + px];
            const Rgb& q = bare[std::size_t(py) * kWidth + px];
            if (p.r == q.r && p.g == q.g && p.b == q.b)
                continue;
            bool inside = false;
            for (std::size_t k = 0; k < squares.size(); ++k)
                if (squares[k].Holds(float(px), float(py), 1.0f)) {
                    ++changedIn[k];
                    inside = true;
                }
            stray += !inside;
        }
    EXPECT_EQ(stray, 0);
    for (std::size_t k = 0; k < squares.size(); ++k)
        EXPECT_GT(changedIn[k], 0) << "icon " << k;

    // A general's sprite: the pixels it changes lie in its square, centred on its point.
    MapSprite& general = screen->generalSprites.at(0);
    general.visible = 1;
    general.x = 300.0f;
    general.y = 600.0f;
    general.scale = MapSprite::kMapScale;
    const Box sprite = Changed(base, Frame());
    ASSERT_FALSE(sprite.Empty());
    CTexture* frame = screen->MapTextureAt(general.CurrentTexture());
    ASSERT_TRUE(frame && frame->bitmap);
    const float side = kArtWidth * general.scale;
    EXPECT_TRUE(Inside(sprite, ScreenSquare(general.x - side / 2, general.y - side / 2, side)));
    float centre[2];
    screen->MapToScreen(centre, general.x, general.y);
    EXPECT_TRUE(sprite.Holds(centre[0], centre[1]));
}

TEST_F(GlMapDrawing, TheMovingMarkerMovesBetweenFrames) {
    int source = -1;
    for (int i = 0; i < Map().GetLocationCount() && source < 0; ++i)
        if (!At(i).adjacent.empty())
            source = i;
    ASSERT_GE(source, 0);
    const int destination = At(source).adjacent[0];
    screen->SetMode(MAP_MODE_MOVING);
    screen->moveIsGeneral = 0;
    screen->sourceKeepsUnits = 0;
    screen->moveSource = source;
    screen->moveDestination = destination;
    screen->moveProgress = 0.0f;
    screen->movingMarker = screen->armyMarkers[std::size_t(source)];
    screen->movingMarker.visible = 1;
    const float duration = screen->GetMoveDuration();
    ASSERT_GT(duration, 0.0f);

    screen->AdvanceMoveAnimation(duration / 2);
    const float startX = screen->movingMarker.x, startY = screen->movingMarker.y;
    const std::vector<Rgb> first = Frame();
    screen->AdvanceMoveAnimation(0.0f);
    const float midX = screen->movingMarker.x, midY = screen->movingMarker.y;
    EXPECT_TRUE(midX != startX || midY != startY);
    const Box moved = Changed(first, Frame());
    ASSERT_FALSE(moved.Empty());
    float a[2], b[2];
    screen->MapToScreen(a, startX, startY);
    screen->MapToScreen(b, midX, midY);
    EXPECT_TRUE(moved.Holds(a[0], a[1], 1.0f));
    EXPECT_TRUE(moved.Holds(b[0], b[1], 1.0f));
}

TEST_F(GlMapDrawing, ThePlatesLieOverTheMap) {
    screen->Hide();
    const std::vector<Rgb> mapOnly = Frame();
    screen->Show();
    const std::vector<Rgb> full = Frame();
    // The left plate covers the map's left tiles; the middle of the map area is map alone.
    const Rgb plateOver = Pixel(full, kWidth * 0.05f, kHeight * 0.4f);
    const Rgb plateUnder = Pixel(mapOnly, kWidth * 0.05f, kHeight * 0.4f);
    EXPECT_TRUE(plateOver.r != plateUnder.r || plateOver.g != plateUnder.g || plateOver.b != plateUnder.b);
    const Rgb under = Pixel(mapOnly, kWidth * 0.57f, kHeight * 0.45f);
    EXPECT_GT(under.r + under.g + under.b, 0) << "the map is drawn there";
    const Rgb middle = Pixel(full, kWidth * 0.57f, kHeight * 0.45f);
    EXPECT_EQ(middle.r, under.r);
    EXPECT_EQ(middle.g, under.g);
    EXPECT_EQ(middle.b, under.b);
}

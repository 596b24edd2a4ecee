// The campaign map's drawing on map 0 of the demo set, seen through a rasterizer that keeps every
// 2D image it is handed: what is drawn, where, in which colour and in which order.

#include "engine/core/resource_registry.h"
#include "engine/core/settings.h"
#include "engine/render/texture.h"
#include "engine/render/texture_resources.h"
#include "engine/render/tl_vertex.h"
#include "engine/scene/scene_renderer.h"
#include "game/campaign/overview_map.h"
#include "platform/clock/clock.h"
#include "tests/game/campaign/map_screen_world.h"

#include <cmath>
#include <vector>

namespace {

// Keeps the 2D images and the pass calls; its colour buffer never locks.
class ImageRecorder : public CRasterizerInterface {
public:
    // One recorded draw call. The vertices and indices are copies, so a test can still read them
    // after Render has returned; the texture is a borrowed pointer, used for comparing identity.
    struct Image {
        std::vector<TLVertex> vertices;
        std::vector<std::uint16_t> indices;
        CTexture* texture = nullptr;
    };

    PixelBufferDesc* GetColorBufferDesc() override { return &desc; }
    PixelBufferDesc* LockColorBuffer() override { return nullptr; }
    PixelBufferDesc* LockSecondaryBuffer() override { return nullptr; }
    // The call is counted before it is answered, so a refused frame still shows up as one attempt.
    bool BeginFrame() override {
        ++beginFrames;
        return frameBegins;
    }
    void EndFrame() override { ++endFrames; }
    // Only a clear of depth and colour together to opaque black counts; any other clear passes
    // without a trace.
    void Clear(bool depth, bool colour, std::uint32_t argb) override {
        if (depth && colour && argb == 0xFF000000)
            ++blackClears;
    }
    // Keeps just the latest state. It starts as true, so reading false after a frame proves that
    // something switched the test off.
    void EnableDepthTest(bool on, std::uint32_t) override { depthTestOn = on; }
    bool MakeTextureResident(CTexture* texture) override {
        resident.push_back(texture);
        return false;
    }
    // The second texture and the last argument are dropped, so no test here can check them.
    void DrawImage2D(const void* vertices, std::uint32_t vertexCount, const std::uint16_t* indices,
                     std::uint32_t triangleCount, CTexture* texture, CTexture*, std::uint32_t) override {
        Image image;
        const auto* v = static_cast<const TLVertex*>(vertices);
        image.vertices.assign(v, v + vertexCount);
        // The caller passes a triangle count, not an index count: a square of 2 triangles has 2 x
        // 3 = 6 indices.
        image.indices.assign(indices, indices + triangleCount * 3);
        image.texture = texture;
        images.push_back(std::move(image));
    }
    // Clears what was recorded but leaves depthTestOn and frameBegins alone. A test can therefore
    // set frameBegins to false and then call Draw, which resets first.
    void Reset() {
        images.clear();
        resident.clear();
        beginFrames = endFrames = blackClears = 0;
    }

    PixelBufferDesc desc;
    std::vector<Image> images;
    std::vector<CTexture*> resident;
    int beginFrames = 0, endFrames = 0, blackClears = 0;
    bool depthTestOn = true;
    // The answer BeginFrame gives; a test sets it to false to play a device that cannot start a
    // frame.
    bool frameBegins = true;
};

// Shared setup for the drawing tests: a started campaign with its map screen pushed and stepped
// once, rendering into the recorder. Draw makes a frame, and the helpers below it look up what
// that frame left in recorder.images.
class MapDrawing : public testsupport::MapScreenWorldTest {
protected:
    void SetUp() override {
        MapScreenWorldTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the failure has
        // to be checked here before the world is used.
        if (HasFatalFailure())
            return;
        InstallTextureResourceLoaders();
        OpenWorld();
        StartCampaign();
        PushScreen();
        Step();
        scene.AttachRasterizer(&recorder, 0, 0);
        // Drops whatever attaching may have recorded, so that a test starts from empty lists and
        // zero counts.
        recorder.Reset();
    }
    void TearDown() override {
        // Detaches the recorder from the renderer before the base class takes the world down.
        scene.ReplaceRasterizer(nullptr);
        MapScreenWorldTest::TearDown();
    }

    void Draw() {
        // Starting from an empty record makes every count and image index below refer to this one
        // frame.
        recorder.Reset();
        PixelBufferDesc* locked = nullptr;
        screen->Render(&scene, &locked);
    }
    // The drawn images of a texture whose first corner lies at the screen point of a map point.
    std::vector<const ImageRecorder::Image*> ImagesAt(CTexture* texture, float mapX, float mapY) const {
        float p[2];
        screen->MapToScreen(p, mapX, mapY);
        // The results point into recorder.images, so they are valid only until the next Draw or
        // Reset clears that list.
        std::vector<const ImageRecorder::Image*> found;
        // Position is tested as well as texture, because several squares can share one texture, as
        // the city icons do. The first vertex is the top-left corner, and the small tolerance
        // absorbs float rounding.
        for (const ImageRecorder::Image& image : recorder.images)
            if (image.texture == texture && image.vertices.size() == 4 &&
                std::fabs(image.vertices[0].x - p[0]) < 1e-3f && std::fabs(image.vertices[0].y - p[1]) < 1e-3f)
                found.push_back(&image);
        return found;
    }
    CTexture* RegionTexture(int location) {
        const Location& l = At(location);
        // The texture depends on who owns the location now, so look it up again after a change of
        // owner. It can be null, which DrawnLocations uses as its filter.
        return screen->MapTextureAt(l.region.GetOwnerTexture(l.GetOwnerSide()));
    }
    // The colour a location's square was drawn in; 0 when it was not drawn once.
    std::uint32_t LocationColour(int location) {
        const Location& l = At(location);
        auto found = ImagesAt(RegionTexture(location), float(l.region.bounds.left), float(l.region.bounds.top));
        // Zero cannot be mistaken for a colour the tests expect, since those all have a non-zero
        // alpha. Two squares at the same place also give 0, so a double draw fails the check.
        return found.size() == 1 ? found[0]->vertices[0].diffuse : 0;
    }
    // Locations with a region texture.
    std::vector<int> DrawnLocations() {
        // Keeps the order of the location list, which lets the frame test match entry k with image
        // 9 + k.
        std::vector<int> out;
        for (int i = 0; i < Map().GetLocationCount(); ++i)
            if (RegionTexture(i))
                out.push_back(i);
        return out;
    }

    // The demo's sprites are painted 64 texels wide.
    static constexpr float kArtWidth = 64.0f;

    // Declared before the scene, so it is destroyed after it and outlives the renderer that points
    // to it.
    ImageRecorder recorder;
    CSceneRenderer scene;
};

} // namespace

// Brightness below zero and NaN must both act as zero: converting such a product straight to an
// unsigned byte would be undefined in C++. The alpha of 0x80 has to come through unchanged at
// either brightness.
TEST(MapColours, BrightnessScalesEachColourByteAndKeepsAlpha) {
    struct Case {
        std::uint32_t colour;
        float brightness;
        std::uint32_t expected;
    } cases[] = {
        {0x80C8C8C8, 1.4f, 0x80FFFFFF}, // 200 x 1.4 = 280: held at 255
        {0x80C8C8C8, 0.5f, 0x80646464}, // 200 x 0.5 = 100
        {0xFFFF7F7F, 0.5f, 0xFF7F3F3F}, // 127.5 and 63.5 truncate
        {0xFF102030, 1.0f, 0xFF102030},  {0xFF102030, 0.0f, 0xFF000000},
        {0xFF102030, -2.0f, 0xFF000000}, {0xFF102030, std::nanf(""), 0xFF000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMapScreen::ScaleColour(c.colour, c.brightness), c.expected)
            << std::hex << c.colour << " x " << c.brightness;
}

// Integer division holds each value for 4 ms, so 0 and 3 agree, and a full cycle lasts 4 x 255 =
// 1020 ms. Both 127 and 128 give 255, the turning point. The largest tick gives 1073741823, which
// is 63 modulo 255, so its alpha is 191.
TEST(MapColours, ThePulseRunsBetween128And255) {
    // v = (ms / 4) mod 255: alpha v + 128 up to 127, then 383 - v.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 128},
        {3, 128},
        {4 * 127, 255},
        {4 * 128, 255},
        {4 * 200, 183},
        {4 * 254, 129},
        {4 * 255, 128},
        {0xFFFFFFFFu, (0xFFFFFFFFu / 4) % 255 <= 127 ? (0xFFFFFFFFu / 4) % 255 + 128 : 383 - (0xFFFFFFFFu / 4) % 255},
    };
    for (auto [ms, alpha] : cases)
        EXPECT_EQ(CMapScreen::PulseAlpha(ms), alpha) << ms;
}

TEST_F(MapDrawing, AFrameIsOnePassOfBackgroundsRegionsIconsAndSpritesWithoutDepthTest) {
    Draw();
    EXPECT_EQ(recorder.beginFrames, 1);
    EXPECT_EQ(recorder.endFrames, 1);
    EXPECT_EQ(recorder.blackClears, 1);
    EXPECT_FALSE(recorder.depthTestOn);

    // Backgrounds: left tiles, right tiles, then the centre, every one white with clamped axes.
    const std::vector<std::int32_t>& bg = screen->textures.backgroundsA;
    ASSERT_EQ(bg.size(), 9u);
    // The array is in drawing order, and entry is the index into the background list, so list
    // entry 0, the centre, is drawn last. That order matters because the squares overlap: the left
    // tiles reach x = -144 + 256 = 112 and the right ones start at 912, while the centre spans 0
    // to 1024 and covers both strips.
    struct Tile {
        std::size_t entry;
        float x, y, size;
    } tiles[] = {{1, -144, 0, 256},  {2, -144, 256, 256}, {3, -144, 512, 256}, {4, -144, 768, 256}, {5, 912, 0, 256},
                 {6, 912, 256, 256}, {7, 912, 512, 256},  {8, 912, 768, 256},  {0, 0, 0, 1024}};
    // Fatal, because the loop below indexes the first nine images without a further check.
    ASSERT_GE(recorder.images.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const ImageRecorder::Image& image = recorder.images[i];
        CTexture* texture = screen->MapTextureAt(bg[tiles[i].entry]);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(image.texture, texture);
        // Clamping keeps texture filtering at a tile's border from blending in texels of the
        // opposite edge, which would show as a seam.
        EXPECT_EQ(texture->flags & (texflag::kClampU | texflag::kClampV), texflag::kClampU | texflag::kClampV);
        ASSERT_EQ(image.vertices.size(), 4u);
        EXPECT_EQ(image.indices.size(), 6u);
        // Corners clockwise from the top left, v running up the square.
        const float corners[4][4] = {{tiles[i].x, tiles[i].y, 0, 1},
                                     {tiles[i].x + tiles[i].size, tiles[i].y, 1, 1},
                                     {tiles[i].x + tiles[i].size, tiles[i].y + tiles[i].size, 1, 0},
                                     {tiles[i].x, tiles[i].y + tiles[i].size, 0, 0}};
        for (int c = 0; c < 4; ++c) {
            float p[2];
            screen->MapToScreen(p, corners[c][0], corners[c][1]);
            EXPECT_NEAR(image.vertices[std::size_t(c)].x, p[0], 1e-3f) << c;
            EXPECT_NEAR(image.vertices[std::size_t(c)].y, p[1], 1e-3f) << c;
            // Texture coordinates are compared exactly, as 0 and 1 have exact float values; the
            // positions above went through a transform and need a tolerance.
            EXPECT_EQ(image.vertices[std::size_t(c)].u0, corners[c][2]);
            EXPECT_EQ(image.vertices[std::size_t(c)].v0, corners[c][3]);
            EXPECT_EQ(image.vertices[std::size_t(c)].diffuse, 0xFFFFFFFFu);
        }
    }

    // Then every region in list order, then the 4 forts and the 18 cities.
    const std::vector<int> drawn = DrawnLocations();
    ASSERT_FALSE(drawn.empty());
    // A lower bound only, since visible sprites may follow the 9 backgrounds, the regions and the
    // 22 icons.
    ASSERT_GE(recorder.images.size(), 9 + drawn.size() + 22);
    for (std::size_t k = 0; k < drawn.size(); ++k)
        EXPECT_EQ(recorder.images[9 + k].texture, RegionTexture(drawn[k])) << drawn[k];
    // Textures are compared by pointer, so these must come from the same registry the map reads
    // from.
    CTexture* fort = static_cast<CTexture*>(world->GetResourceRegistry()->RegisterAndGet("data/textures/fort.tex"));
    CTexture* city = static_cast<CTexture*>(world->GetResourceRegistry()->RegisterAndGet("data/textures/city.tex"));
    ASSERT_TRUE(fort && city);
    const std::size_t icons = 9 + drawn.size();
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(recorder.images[icons + k].texture, fort);
    for (std::size_t k = 4; k < 22; ++k)
        EXPECT_EQ(recorder.images[icons + k].texture, city);
    EXPECT_EQ(ImagesAt(fort, 685, 829).size(), 1u) << "a fort by its top-left corner";
    // Icons are 64 units wide, so a city centred on 452, 545 has its corner at 420, 513.
    EXPECT_EQ(ImagesAt(city, 452 - 32, 545 - 32).size(), 1u) << "a city by its centre";
}

TEST_F(MapDrawing, SelectionIsPinkOverHoverAndReachableLocationsPulseGreen) {
    const std::vector<int> drawn = DrawnLocations();
    ASSERT_GE(drawn.size(), 4u);
    // A fixed time makes the pulse predictable: 800 / 4 = 200, and 383 - 200 = 183, which is the
    // alpha 0xB7 expected below.
    platform::TestClock clock(4 * 200);
    // The current clock is global and now points to a local object, so the old one must be put
    // back before the test ends. Keep the checks in between non-fatal: a failing ASSERT would
    // return early and leave a dangling pointer.
    platform::Clock* old = platform::SetCurrentClock(&clock);
    const int both = drawn[0], hovered = drawn[1], reachable = drawn[2], plain = drawn[3];
    screen->selectedLocation = both;
    screen->hoveredLocation = both;
    // This location is selected, hovered and highlighted at once, so its colour shows that
    // selection beats both of the others.
    At(both).highlighted = 1;
    At(reachable).highlighted = 1;
    Draw();
    EXPECT_EQ(LocationColour(both), 0xFFFF7F7Fu) << "selected and hovered";
    EXPECT_EQ(LocationColour(plain), 0xFFFFFFFFu);
    EXPECT_EQ(LocationColour(reachable), 0xB700FF00u) << "alpha 383 - 200";

    screen->hoveredLocation = hovered;
    At(hovered).highlighted = 1;
    Draw();
    EXPECT_EQ(LocationColour(hovered), 0xFFFFFF7Fu) << "hover wins over the pulse";

    // The brightness scales every map quad, the selection's too.
    screen->brightness = 0.5f;
    Draw();
    // Half of 0xFF is 127.5 and half of 0x7F is 63.5; both truncate, giving 0x7F and 0x3F.
    EXPECT_EQ(LocationColour(both), 0xFF7F3F3Fu);
    EXPECT_EQ(LocationColour(plain), 0xFF7F7F7Fu);
    screen->brightness = 1.4f;
    Draw();
    // 127 x 1.4 = 177.8 truncates to 177, or 0xB1, while red is held at 255. For the pulsing
    // square below, green is held at 255, zero stays zero and alpha is not scaled.
    EXPECT_EQ(LocationColour(both), 0xFFFFB1B1u);
    EXPECT_EQ(LocationColour(reachable), 0xB700FF00u);
    platform::SetCurrentClock(old);
}

TEST_F(MapDrawing, ASpriteShowsAFrameInsideItsListAndNothingForAnEmptyList) {
    ASSERT_FALSE(screen->generalSprites.empty());
    // With every other sprite hidden, the one under test accounts for any image beyond the fixed
    // count.
    for (MapSprite& s : screen->generalSprites)
        s.visible = 0;
    for (MapSprite& m : screen->armyMarkers)
        m.visible = 0;
    MapSprite& sprite = screen->generalSprites[0];
    sprite.visible = 1;
    sprite.setIndex = 0;
    sprite.x = 300.0f;
    sprite.y = 400.0f;
    sprite.scale = MapSprite::kMapScale;
    // A copy, because the last case clears the list that this pointer leads to.
    const std::vector<std::int32_t> frames = *screen->textures.GeneralFrames(0, GENERAL_ANIM_IDLE);
    ASSERT_GE(frames.size(), 2u);

    struct Case {
        const char* what;
        float time;
        std::int32_t set;
        bool emptyList;
        std::int32_t frame; // -1: nothing drawn
    } cases[] = {
        {"first frame", 0.0f, 0, false, frames.front()},
        {"second frame", 0.07f, 0, false, frames[1]},
        {"a time past the end shows the last frame", 1000.0f, 0, false, frames.back()},
        {"a general outside the pool draws nothing", 0.0f, 99, false, -1},
        {"an empty list draws nothing", 0.0f, 0, true, -1},
    };
    // The images of a frame without sprites: 9 backgrounds, the regions, and 4 + 18 icons.
    const std::size_t before = 9 + DrawnLocations().size() + 22;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sprite.animation = GENERAL_ANIM_IDLE;
        sprite.time = c.time;
        sprite.setIndex = c.set;
        // Nothing refills the list afterwards, so this case has to stay last.
        if (c.emptyList)
            screen->textures.generalFrames[0].clear();
        Draw();
        if (c.frame < 0) {
            EXPECT_EQ(recorder.images.size(), before);
            continue;
        }
        // Sprites come after the icons, so the one extra image is the last in the record.
        ASSERT_EQ(recorder.images.size(), before + 1);
        const ImageRecorder::Image& image = recorder.images.back();
        CTexture* texture = screen->MapTextureAt(c.frame);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(image.texture, texture);
        // A square of the texture's width times the scale, centred on the sprite's point.
        const float side = kArtWidth * sprite.scale;
        float centre[2], corner[2];
        screen->MapToScreen(centre, sprite.x, sprite.y);
        screen->MapToScreen(corner, sprite.x - side / 2, sprite.y - side / 2);
        EXPECT_NEAR((image.vertices[0].x + image.vertices[2].x) / 2, centre[0], 1e-3f);
        EXPECT_NEAR((image.vertices[0].y + image.vertices[2].y) / 2, centre[1], 1e-3f);
        EXPECT_NEAR(image.vertices[0].x, corner[0], 1e-3f);
        EXPECT_EQ(image.vertices[0].diffuse, 0xFFFFFFFFu);
    }
}

// A texture read at reduced detail loses its largest mip level; the sprite keeps its art's size.
TEST_F(MapDrawing, ASpriteKeepsItsSizeAtEveryTextureDetail) {
    CSettings* settings = GetSettings();
    ASSERT_NE(settings, nullptr);
    // The settings object is shared, so the value is kept here and put back at the end.
    const float detail = settings->display.textureDetail;
    for (MapSprite& s : screen->generalSprites)
        s.visible = 0;
    for (MapSprite& m : screen->armyMarkers)
        m.visible = 0;
    MapSprite& flag = screen->armyMarkers.at(0);
    flag.visible = 1;
    flag.setIndex = FLAG_SET_NORTH;
    flag.x = 259.0f;
    flag.y = 211.0f;
    const std::int32_t frame = flag.CurrentTexture();
    ASSERT_GE(frame, 0);
    ResourceRegistry& registry = *world->GetResourceRegistry();
    const std::size_t before = 9 + DrawnLocations().size() + 22;
    // The last step changes the detail without reading the texture again: it keeps what it was
    // read at.
    const struct {
        float level;
        std::uint32_t loaded;
        bool reread;
    } steps[] = {{1.0f, 64u, true}, {0.5f, 32u, true}, {0.0f, 32u, true}, {1.0f, 32u, false}};
    // Detail 1 loads all 64 texels, while 0.5 and 0 both load 32, so no more than one level is
    // lost. The final step skips the unload and still finds 32 although the detail is back at 1.
    for (auto [level, loaded, reread] : steps) {
        SCOPED_TRACE(level);
        settings->display.textureDetail = level;
        // Unloading forces MapTextureAt to read the file again at the detail just set.
        if (reread)
            registry.Unload(frame);
        CTexture* texture = screen->MapTextureAt(frame);
        ASSERT_TRUE(texture && texture->bitmap);
        EXPECT_EQ(texture->bitmap->width, loaded);
        Draw();
        ASSERT_EQ(recorder.images.size(), before + 1);
        const ImageRecorder::Image& image = recorder.images.back();
        // The expected side comes from the painted width of 64, not from the loaded bitmap; a size
        // taken from a 32-texel bitmap would come out half as large.
        const float side = kArtWidth * flag.scale;
        float a[2], b[2];
        screen->MapToScreen(a, flag.x - side / 2, flag.y - side / 2);
        screen->MapToScreen(b, flag.x + side / 2, flag.y + side / 2);
        EXPECT_NEAR(image.vertices[0].x, a[0], 1e-3f);
        EXPECT_NEAR(image.vertices[0].y, a[1], 1e-3f);
        EXPECT_NEAR(image.vertices[2].x, b[0], 1e-3f);
        EXPECT_NEAR(image.vertices[2].y, b[1], 1e-3f);
    }
    settings->display.textureDetail = detail;
    // Done after the detail is restored, so that the next use reads the texture at the original
    // setting.
    registry.Unload(frame);
}

TEST_F(MapDrawing, TheMovingMarkerIsDrawnOnlyWhileAUnitsMoveIsUnderWay) {
    for (MapSprite& s : screen->generalSprites)
        s.visible = 0;
    for (MapSprite& m : screen->armyMarkers)
        m.visible = 0;
    int source = -1;
    // Takes the first location that has a neighbour, since a move needs a destination.
    for (int i = 0; i < Map().GetLocationCount() && source < 0; ++i)
        if (!At(i).adjacent.empty())
            source = i;
    ASSERT_GE(source, 0);
    screen->moveSource = source;
    screen->moveDestination = At(source).adjacent[0];
    screen->movingMarker = screen->armyMarkers[std::size_t(source)];
    screen->movingMarker.visible = 1;
    screen->movingMarker.setIndex = FLAG_SET_NORTH;
    const float duration = screen->GetMoveDuration();
    ASSERT_GT(duration, 0.0f);
    const std::size_t base = 9 + DrawnLocations().size() + 22;

    // The marker shows for progress from 0 up to but not including the duration, so the end itself
    // and a negative value draw nothing. A general's move does not use this marker, even at a
    // progress that would show it.
    struct Case {
        std::uint8_t isGeneral;
        float progress;
        bool drawn;
    } cases[] = {
        {0, 0.0f, true}, {0, duration * 0.5f, true}, {0, duration, false}, {0, -1.0f, false}, {1, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.isGeneral) << " " << c.progress);
        screen->moveIsGeneral = c.isGeneral;
        screen->moveProgress = c.progress;
        Draw();
        EXPECT_EQ(recorder.images.size(), base + (c.drawn ? 1 : 0));
    }
}

TEST_F(MapDrawing, NothingIsDrawnBeforeTheFirstUpdateNorDuringABattleNorWithoutTheSceneRenderer) {
    screen->updatedOnce = 0;
    Draw();
    EXPECT_EQ(recorder.beginFrames, 0);
    EXPECT_TRUE(recorder.images.empty());
    screen->updatedOnce = 1;
    screen->mode = MAP_MODE_BATTLE_RUNNING;
    Draw();
    EXPECT_EQ(recorder.beginFrames, 0);
    EXPECT_TRUE(recorder.images.empty());

    // A renderer that is not the scene renderer draws no map: its area is only cleared.
    screen->mode = MAP_MODE_IDLE;
    CSceneRendererInterface plain;
    // The recorder is only lent to this renderer; the pointer is taken back below, before the
    // local object goes out of scope.
    plain.rasterizer = &recorder;
    PixelBufferDesc* locked = nullptr;
    screen->Render(&plain, &locked);
    EXPECT_TRUE(recorder.images.empty());
    // Render was called directly, without the reset in Draw, so this count also takes in the
    // battle frame before it, which must not have added a clear.
    EXPECT_EQ(recorder.blackClears, 1);
    plain.rasterizer = nullptr;
}

TEST_F(MapDrawing, AFrameThatCannotBeginDrawsNoMap) {
    // A refused begin must not be followed by a clear, an image or an EndFrame, so begin and end
    // stay paired only for frames that really started.
    recorder.frameBegins = false;
    Draw();
    EXPECT_EQ(recorder.beginFrames, 1);
    EXPECT_EQ(recorder.blackClears, 0);
    EXPECT_TRUE(recorder.images.empty());
    EXPECT_EQ(recorder.endFrames, 0);
}

TEST_F(MapDrawing, TheSideTwoBackgroundsComeFromListB) {
    // Both lists hold the same nine textures, so a second list made of the centre alone shows
    // which one is read.
    screen->textures.backgroundsB.assign(1, screen->textures.backgroundsA[0]);
    // Player 1 is the second side, for which the map should read list B.
    world->GetTurnState()->SetCurrentPlayer(1);
    Draw();
    ASSERT_FALSE(recorder.images.empty());
    EXPECT_EQ(recorder.images[0].texture, screen->MapTextureAt(screen->textures.backgroundsA[0]));
    EXPECT_EQ(ImagesAt(recorder.images[0].texture, 0, 0).size(), 1u);
    // One background instead of nine: the eight entries missing from the shortened list are
    // skipped, while regions and icons are drawn as usual.
    EXPECT_EQ(recorder.images.size(), 1 + DrawnLocations().size() + 22);
}

// The campaign map's drawing: the map-to-screen transform, the textured squares everything on the
// map is made of, the fixed icons, the sprites, and the order in which the screen draws a frame.

#include "engine/core/game_world.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/resource_registry.h"
#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"
#include "engine/scene/scene_renderer.h"
#include "game/campaign/app_world.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/map_sprite.h"
#include "game/campaign/overview_map.h"
#include "game/campaign/turn_state.h"
#include "platform/clock/clock.h"

#include <cmath>

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kSelectedColour = 0xFFFF7F7F;
constexpr std::uint32_t kHoveredColour = 0xFFFFFF7F;
constexpr std::uint32_t kReachableColour = 0x0000FF00; // alpha from the pulse

// The forts' top-left corners and the cities' centres: the same on every map.
constexpr float kFortCorners[][2] = {{51, 177}, {588, 343}, {354, 445}, {685, 829}};
constexpr float kCityCentres[][2] = {{259, 211}, {176, 379}, {385, 362}, {270, 502}, {503, 286}, {533, 377},
                                     {611, 467}, {182, 715}, {368, 684}, {592, 675}, {650, 747}, {683, 232},
                                     {716, 338}, {809, 266}, {921, 312}, {831, 508}, {744, 589}, {452, 545}};
// In map units, not pixels, so the icons grow and shrink with the zoom like the map under them.
constexpr float kIconSize = 64.0f;

// The side tiles, four down each edge of the centre picture.
constexpr float kTileSize = 256.0f;
// The left tiles span -144 to 112 and the right ones 912 to 1168, so both reach 112 units under
// the centre picture, which spans 0 to 1024. The centre has to be drawn after them to cover the
// overlap.
constexpr float kLeftTileX = -144.0f, kRightTileX = 912.0f;
constexpr float kCentreSize = 1024.0f;

std::uint8_t ScaleByte(std::uint32_t byte, float brightness) {
    const float v = static_cast<float>(byte) * brightness;
    // Written as a negation so that a NaN also ends up as 0 and never reaches the cast.
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(v);
}

// The width the art was made at, so that a sprite keeps its size at every texture detail.
float ArtWidth(const CTextureBitmap& bitmap) {
    // Each dropped level halves the bitmap, and the shift undoes that: 64 pixels with two levels
    // dropped count as 256.
    return static_cast<float>(bitmap.width << bitmap.levelsDropped);
}

} // namespace

// The scale is in map units per pixel, so a larger value draws things smaller. With a tilt it
// changes with the distance from the camera's row: at tilt 0.5, a point half a screen height below
// the camera gets 1.25 times the zoom, one the same distance above it 0.75 times.
float CMapScreen::GetScaleAtY(float, float y) const {
    if (tilt == 0.0f)
        return zoom;
    CGameWorld* world = CGameWorld::GetInstance();
    const float h = world ? static_cast<float>(world->GetScreenHeight()) : 0.0f;
    if (h == 0.0f)
        return zoom;
    return ((y - cameraY) / h * tilt + 1.0f) * zoom;
}

void CMapScreen::MapToScreen(float out[2], float x, float y) const {
    CGameWorld* world = CGameWorld::GetInstance();
    const float w = world ? static_cast<float>(world->GetScreenWidth()) : 0.0f;
    const float h = world ? static_cast<float>(world->GetScreenHeight()) : 0.0f;
    float s = GetScaleAtY(x, y);
    // A scale of 0 (a zoom nobody set, or the tilt's horizon) would put the point at infinity.
    if (s == 0.0f)
        s = 1.0f;
    // The camera's point lands in the middle of the map area, right of the left plate, and other
    // points are offset from it by their distance divided by the scale: at scale 2, 100 map units
    // cover 50 pixels.
    out[0] = w * kLeftPlateWidth + w * 0.42578125f + (x - cameraX) / s;
    out[1] = h * kMapCentreY + (y - cameraY) / s;
}

// Alpha is left alone, so dimming does not make anything more transparent. At brightness 0.5,
// 0xFFFF7F7F becomes 0xFF7F3F3F, as the halves are cut off. Values above 1 brighten until a
// channel stops at 255.
std::uint32_t CMapScreen::ScaleColour(std::uint32_t colour, float brightness) {
    if (brightness == 1.0f)
        return colour;
    const std::uint32_t r = ScaleByte((colour >> 16) & 0xFF, brightness);
    const std::uint32_t g = ScaleByte((colour >> 8) & 0xFF, brightness);
    const std::uint32_t b = ScaleByte(colour & 0xFF, brightness);
    return (colour & 0xFF000000) | (r << 16) | (g << 8) | b;
}

std::uint32_t CMapScreen::PulseAlpha(std::uint32_t milliseconds) {
    // One cycle takes 255 * 4 = 1020 milliseconds. The alpha climbs from 128 to 255 at v = 127,
    // stays there for v = 128 and falls to 129 at v = 254, so it joins the next cycle without a
    // jump.
    const std::uint32_t v = (milliseconds / 4) % 255;
    return v <= 127 ? v + 128 : 383 - v;
}

CTexture* CMapScreen::MapTextureAt(std::int32_t index) const {
    ResourceRegistry* resources = textures.GetResources();
    if (!resources || index < 0)
        return nullptr;
    const std::int32_t type = resources->GetType(index);
    // The cast below is only valid for these two resource types, so an index of another kind
    // counts as no texture.
    if (type != kResourceTexture && type != kResourceTarga)
        return nullptr;
    return static_cast<CTexture*>(resources->Get(index));
}

void CMapScreen::DrawMapQuad(CSceneRenderer* renderer, CTexture* texture, float x, float y, float size,
                             std::uint32_t colour) const {
    if (!renderer)
        return;
    // Clamping keeps filtering at the border from mixing in texels of the opposite edge, which
    // would show as seams between neighbouring squares. The flags stay set on the texture after
    // the draw.
    if (texture)
        texture->flags |= texflag::kClampU | texflag::kClampV;
    // The screen's brightness is applied here, so everything drawn through this method fades
    // together when a battle starts.
    colour = ScaleColour(colour, brightness);
    // The textures' rows are stored bottom first: v runs up the square.
    const float corners[4][4] = {
        {x, y, 0.0f, 1.0f}, {x + size, y, 1.0f, 1.0f}, {x + size, y + size, 1.0f, 0.0f}, {x, y + size, 0.0f, 0.0f}};
    ScreenVertex vertices[4];
    // Each corner is transformed on its own: under a tilt the upper and lower edges get different
    // scales and the square becomes a trapezoid.
    for (int i = 0; i < 4; ++i) {
        float point[2];
        MapToScreen(point, corners[i][0], corners[i][1]);
        vertices[i].x = point[0];
        vertices[i].y = point[1];
        vertices[i].u = corners[i][2];
        vertices[i].v = corners[i][3];
        vertices[i].colour = colour;
    }
    renderer->AddScreenPolygon(vertices, texture, 4);
}

void CMapScreen::DrawFixedIcons(CSceneRenderer* renderer) const {
    ResourceRegistry* resources = textures.GetResources();
    if (!renderer || !resources)
        return;
    if (CTexture* fort = MapTextureAt(resources->Register("data/textures/fort.tex")))
        for (const auto& corner : kFortCorners)
            DrawMapQuad(renderer, fort, corner[0], corner[1], kIconSize, kWhite);
    // Cities are listed by centre, so half an icon is taken off: the one at 259, 211 is drawn from
    // 227, 179.
    if (CTexture* city = MapTextureAt(resources->Register("data/textures/city.tex")))
        for (const auto& centre : kCityCentres)
            DrawMapQuad(renderer, city, centre[0] - kIconSize / 2, centre[1] - kIconSize / 2, kIconSize, kWhite);
}

void MapSprite::Draw(CSceneRenderer* renderer, const CMapScreen& screen) const {
    if (!renderer || !visible || !owner)
        return;
    // An empty frame list (a folder without matching files) shows nothing.
    CTexture* texture = screen.MapTextureAt(CurrentTexture());
    if (!texture || !texture->bitmap)
        return;
    if (!texture->bitmap->deviceCopy)
        if (CRasterizerInterface* raster = renderer->GetRasterizer())
            raster->MakeTextureResident(texture);
    // The side comes from the width alone, so a sprite is always drawn square, centred on its
    // position.
    const float side = ArtWidth(*texture->bitmap) * scale;
    screen.DrawMapQuad(renderer, texture, x - side / 2, y - side / 2, side, kWhite);
    // Flushing after each sprite keeps them in the order in which Render calls them.
    renderer->FlushQueue(std::uint32_t{0});
}

void CMapScreen::Render(CSceneRendererInterface* renderer, PixelBufferDesc** locked) {
    // Nothing is drawn until the first Update has run and set this flag.
    if (!updatedOnce)
        return;
    CFixedTextureCache* cache = GetTextureCache();
    if (cache)
        cache->timeShift = 9;
    // During a battle the map draws neither itself nor its HUD, and the cache keeps the larger
    // shift set above. On the map the smaller one replaces it.
    if (mode == MAP_MODE_BATTLE_RUNNING)
        return;
    if (cache)
        cache->timeShift = 4;
    CRasterizerInterface* raster = renderer ? renderer->GetRasterizer() : nullptr;
    // The scene renderer draws through the device, so a colour buffer the caller still holds
    // locked is released first. The caller's pointer is cleared because it is no longer valid
    // after the unlock.
    if (raster && locked && *locked) {
        *locked = nullptr;
        raster->UnlockColorBuffer();
    }
    // Only this kind of renderer can draw the map's polygons. With another one the screen is
    // cleared to black and just the HUD layer is drawn.
    auto* scene = dynamic_cast<CSceneRenderer*>(renderer);
    if (!scene) {
        if (raster)
            raster->Clear(true, true, 0xFF000000);
        CUIActionLayer::Render(renderer, locked);
        return;
    }

    if (!scene->BeginRender(nullptr, nullptr, true)) {
        // No frame to draw into (a lost device): the map waits for the next frame.
        CUIActionLayer::Render(renderer, locked);
        return;
    }
    scene->Clear(true, true, 0xFF000000);
    // Without the depth test whatever is drawn later covers what came before, so the order of the
    // calls below is the order of the map's layers.
    if (CRasterizerInterface* current = scene->GetRasterizer())
        current->EnableDepthTest(false, 0);

    CAppWorld* world = World();
    const TurnState* turn = world ? world->GetTurnState() : nullptr;
    const std::vector<std::int32_t>& backgrounds =
        !turn || turn->GetCurrentSide() == 0 ? textures.backgroundsA : textures.backgroundsB;
    // Entry 0 is the centre picture, 1 to 4 are the left tiles and 5 to 8 the right ones, each
    // from top to bottom. An entry that is missing or has no texture is skipped and leaves the
    // black of the clear.
    auto background = [&](std::size_t entry, float x, float y, float size) {
        if (entry < backgrounds.size())
            if (CTexture* texture = MapTextureAt(backgrounds[entry]))
                DrawMapQuad(scene, texture, x, y, size, kWhite);
    };
    for (std::size_t i = 0; i < 4; ++i)
        background(1 + i, kLeftTileX, kTileSize * static_cast<float>(i), kTileSize);
    for (std::size_t i = 0; i < 4; ++i)
        background(5 + i, kRightTileX, kTileSize * static_cast<float>(i), kTileSize);
    background(0, 0.0f, 0.0f, kCentreSize);

    if (const OverviewMap* map = Map()) {
        // The colour constant has no alpha bits, so the pulse can simply be set in: an alpha of
        // 128 gives 0x8000FF00.
        const std::uint32_t pulse = kReachableColour | (PulseAlpha(platform::Milliseconds()) << 24);
        for (int i = 0; i < map->GetLocationCount(); ++i) {
            const Location& location = map->locations[static_cast<std::size_t>(i)];
            CTexture* texture = MapTextureAt(location.region.GetOwnerTexture(location.GetOwnerSide()));
            if (!texture)
                continue;
            // The first match wins: a selected location keeps its colour under the mouse, and a
            // hovered one stops pulsing.
            const std::uint32_t colour = i == selectedLocation  ? kSelectedColour
                                         : i == hoveredLocation ? kHoveredColour
                                         : location.highlighted ? pulse
                                                                : kWhite;
            DrawMapQuad(scene, texture, static_cast<float>(location.region.bounds.left),
                        static_cast<float>(location.region.bounds.top),
                        static_cast<float>(location.region.textureWidth), colour);
        }
    }

    DrawFixedIcons(scene);
    for (const MapSprite& sprite : generalSprites)
        sprite.Draw(scene, *this);
    for (const MapSprite& marker : armyMarkers)
        marker.Draw(scene, *this);
    // Only a unit move uses the moving marker; a moving general was already drawn with the general
    // sprites. The progress test is the one SyncMapSprites uses, so the marker disappears when the
    // sprites follow the model again.
    if (!moveIsGeneral && moveProgress >= 0.0f && GetMoveDuration() > moveProgress)
        movingMarker.Draw(scene, *this);

    // The queued polygons have to go out before the frame ends. The HUD is rendered after that and
    // so lies over the map.
    scene->FlushQueue(std::uint32_t{0});
    scene->EndRender();
    CUIActionLayer::Render(renderer, locked);
}

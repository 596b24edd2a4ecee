// The map screen's input and view: the keys it handles itself, the hand-over of the rest to the
// current side's turn controller, picking the location under the pointer, the movement rule and
// its highlights, and the camera (wheel zoom, edge scrolling, the clamp over the map).

#include "game/campaign/map_screen.h"

#include "engine/core/debug.h"
#include "engine/core/game_world.h"
#include "engine/core/input_event.h"
#include "engine/core/input_man.h"
#include "game/campaign/app_world.h"
#include "game/campaign/overview_map.h"
#include "game/campaign/turn_controller.h"
#include "game/frontend/front_end.h"

#include <algorithm>

namespace {

// Steps 2 and 3 of the movement rule: what the owner and forces at the destination allow.
bool DestinationAllows(const Location& from, const Location& to) {
    // Ground the opponent does not own refuses a move only when both ends hold a general, which
    // keeps one general per location.
    if (!to.IsOwnedByOpponent())
        return !(from.general != -1 && to.general != -1);
    if (!to.HasForces())
        return true;
    // An attack: only a general leads units into a defended enemy location.
    return from.general != -1 && from.HasUnits();
}

} // namespace

// The event passes a series of gates, and their order decides what still works in each mode. The
// battle modes 5 to 7 take nothing, and a null event is ignored.
void CMapScreen::HandleInput(const InputEvent* event) {
    if (!event)
        return;
    if (mode >= MAP_MODE_BATTLE_5 && mode <= MAP_MODE_BATTLE_7)
        return;
    CGameWorld* world = CGameWorld::GetInstance();
    // A running battle is exempt from the swallow flag, so its events still get through while the
    // rest of the map screen is muted.
    if (world && world->inputSwallowed && mode != MAP_MODE_BATTLE_RUNNING)
        return;
    // Escape and chat are tested ahead of the animation check, so both open while a move is being
    // animated. Neither returns: when nothing animates, the same event goes on to the plate and
    // the controller.
    if (event->code == INPUT_ACTION_ESCAPE) {
        DebugPrintf("CMapScreen: opening the escape menu.\n");
        if (world)
            world->PushLayer(NewEscapeMenuScreen());
    } else if (event->code == INPUT_ACTION_CHAT) {
        DebugPrintf("CMapScreen: opening the chat entry.\n");
        if (world)
            world->PushLayer(NewChatScreen());
    }
    if (IsAnimating())
        return;
    // The plate's buttons take their clicks and hot keys as every screen's do.
    CUIActionLayer::HandleInput(event);
    if (CTurnController* controller = CurrentController())
        controller->HandleInput(this, event);
}

// Here zoom is map units per pixel: at zoom 2, a pointer 100 pixels below the view's centre lies
// 200 map units below cameraY. Either output may be null.
void CMapScreen::ScreenToMap(float px, float py, float* mapX, float* mapY) const {
    CGameWorld* world = CGameWorld::GetInstance();
    const float w = world ? static_cast<float>(world->GetScreenWidth()) : 0.0f;
    const float h = world ? static_cast<float>(world->GetScreenHeight()) : 0.0f;
    if (mapX)
        *mapX = (px - (w * kLeftPlateWidth + w * 0.42578125f)) * zoom + cameraX;
    if (mapY)
        *mapY = (py - h * kMapCentreY) * zoom + cameraY;
}

void CMapScreen::MapPointToScreen(float mapX, float mapY, float* px, float* py) const {
    CGameWorld* world = CGameWorld::GetInstance();
    const float w = world ? static_cast<float>(world->GetScreenWidth()) : 0.0f;
    const float h = world ? static_cast<float>(world->GetScreenHeight()) : 0.0f;
    // A zero zoom would divide by zero, so 1 stands in for it.
    const float z = zoom != 0.0f ? zoom : 1.0f;
    if (px)
        *px = w * kMapCentreX + (mapX - cameraX) / z;
    if (py)
        *py = h * kMapCentreY + (mapY - cameraY) / z;
}

int CMapScreen::LocationAtMapPoint(float mapX, float mapY) const {
    const OverviewMap* map = Map();
    if (!map)
        return -1;
    const int count = map->GetLocationCount();
    // The lowest index wins where regions overlap, so the order of the locations matters to
    // picking.
    for (int i = 0; i < count; ++i)
        if (map->locations[static_cast<std::size_t>(i)].region.HitTest(mapX, mapY))
            return i;
    return -1;
}

// With an event its own position is used; with null the mouse is asked for where it is now. The
// result also stays in hoveredLocation, which becomes -1 when the point hits no region.
int CMapScreen::PickLocation(const InputEvent* event) {
    float px = 0.0f, py = 0.0f;
    if (event) {
        px = static_cast<float>(static_cast<std::int32_t>(event->x));
        py = static_cast<float>(static_cast<std::int32_t>(event->y));
    } else if (CGameWorld* world = CGameWorld::GetInstance(); world && world->GetInputManager()) {
        std::int32_t x = 0, y = 0;
        world->GetInputManager()->GetMousePosition(x, y);
        px = static_cast<float>(x);
        py = static_cast<float>(y);
    }
    float mapX = 0.0f, mapY = 0.0f;
    ScreenToMap(px, py, &mapX, &mapY);
    hoveredLocation = -1;
    hoveredLocation = LocationAtMapPoint(mapX, mapY);
    return hoveredLocation;
}

bool CMapScreen::IsPointerOverHud() const {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world || !world->GetInputManager())
        return false;
    std::int32_t x = 0, y = 0;
    world->GetInputManager()->GetMousePosition(x, y);
    const float h = static_cast<float>(world->GetClientHeight());
    // The plate's limits are given for a view 768 high and scale with the height alone: at 768
    // they are x below 152 or y above 684, at 1536 they are 304 and 1368.
    return static_cast<float>(x) < 152.0f * h / 768.0f || static_cast<float>(y) > 684.0f * h / 768.0f;
}

// Null ends are refused, so callers can pass GetLocation results unchecked. The command executor
// asks this for move orders too, so a change here must give the same answer on every machine.
bool CMapScreen::CanMoveBetween(const Location* from, const Location* to) const {
    if (!from || !to)
        return false;
    if (!from->IsAdjacentTo(to->GetIndex()))
        return false;
    return DestinationAllows(*from, *to);
}

// This only sets flags. Highlights of an earlier selection stay until ClearHighlights removes
// them.
void CMapScreen::HighlightReachableLocations() {
    const Location* selected = GetLocation(selectedLocation);
    if (!selected)
        return;
    for (std::int32_t n : selected->adjacent) {
        Location* neighbour = GetLocation(n);
        if (neighbour && selected->IsAdjacentTo(n) && DestinationAllows(*selected, *neighbour))
            neighbour->highlighted = 1;
    }
}

void CMapScreen::ClearHighlights() {
    if (OverviewMap* map = Map())
        for (Location& l : map->locations)
            l.highlighted = 0;
}

void CMapScreen::ScrollView() {
    CAppWorld* world = World();
    if (world && world->wheelWord != 0) {
        const std::int32_t word = world->wheelWord;
        // Only word 1 makes the zoom-out command; other nonzero words make the zoom-in one. It is
        // handed straight to this screen's handler, not sent, and the word is then zeroed so that
        // one wheel step zooms once.
        const CampaignCommandBuffer zoomCommand = word == 1 ? MakeZoomOut() : MakeZoomIn();
        HandleCampaignMessage(zoomCommand.Message());
        world->wheelWord = 0;
    }
    float pointer[2] = {0.0f, 0.0f};
    if (world && world->GetInputManager())
        world->GetInputManager()->GetMousePositionNormalized(pointer);
    // The 1.05 stretch lets the edge tests fire just before the border: x scrolls from about 0.952
    // of the half width, y from about 0.714 of the half height.
    const float x = std::clamp(pointer[0], -1.0f, 1.0f) * 1.05f;
    const float y = std::clamp(pointer[1], -1.0f, 1.0f) * 1.05f;
    const float oldX = scrollVelocityX, oldY = scrollVelocityY;
    // The push grows with zoom, so it is the same in screen pixels at every zoom level.
    if (x > 1.0f)
        scrollVelocityX += zoom;
    else if (x < -1.0f)
        scrollVelocityX -= zoom;
    if (y > 0.75f)
        scrollVelocityY += zoom;
    else if (y < -0.75f)
        scrollVelocityY -= zoom;
    // Damping needs both axes unpushed: 10 falls to 7, then 4.9. While one axis is pushed, the
    // other keeps its speed.
    if (scrollVelocityX == oldX && scrollVelocityY == oldY) {
        scrollVelocityX *= 0.7f;
        scrollVelocityY *= 0.7f;
    }
    cameraX += scrollVelocityX;
    cameraY += scrollVelocityY;
    ClampCamera();
}

void CMapScreen::ClampCamera() {
    if (!(maxZoom > 0.0f))
        return;
    auto clampAxis = [this](float& camera) {
        // Half the visible span, on a map 1024 units wide. At full zoom it is 512 and the camera
        // is held at 512; at half of maxZoom it is 256 and the camera stays between 256 and 768.
        float half = zoom * 512.0f / maxZoom;
        if (camera - half < 0.0f)
            camera = half;
        half = zoom * 512.0f / maxZoom;
        if (camera + half > 1023.0f)
            camera = 1024.0f - half;
    };
    clampAxis(cameraX);
    clampAxis(cameraY);
}

void CMapScreen::ZoomMapOut() {
    // A larger zoom covers more map per pixel, so zooming out uses the factor of the zoom-in
    // command. Without a positive maxZoom there is no upper limit.
    zoom *= kZoomInFactor;
    if (maxZoom > 0.0f)
        zoom = std::min(zoom, maxZoom);
}

void CMapScreen::ZoomMapIn() {
    zoom = std::max(zoom * kZoomOutFactor, kMinZoom);
}

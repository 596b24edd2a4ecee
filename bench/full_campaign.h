#pragma once
// libs: brevolt_game
// A campaign on map 0 of the demo set for the benchmarks: two plain human players in North vs.
// South, map 0 filled up to the most locations a map holds with copies of its own when asked,
// an army of ten everywhere, and generals a side on the side's own locations.

#include "engine/core/engine_services.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "engine/scene/scene_renderer.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_manager.h"
#include "game/campaign/app_world.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/overview_map.h"
#include "game/campaign/turn_controller.h"

#include <cstdio>

namespace fullcampaign {

// The font and UI managers a map screen is built with.
inline void InstallScreenServices() {
    EngineServices services;
    InstallFontManagerCreator(services);
    InstallUIManagerCreator(services);
    SetEngineServices(services);
}

// A 16-bit memory rasterizer of width x height behind the world's scene renderer.
inline void AttachMemoryRasterizer(CAppWorld& world, int width, int height) {
    auto* raster = new CMemoryRasterizer;
    DisplaySettings mode;
    mode.width = width;
    mode.height = height;
    mode.bitsPerPixel = 16;
    raster->Init(nullptr, &mode, 0);
    world.GetSceneRenderer()->AttachRasterizer(raster, 0, 0);
}

// Map 0 with its starting states; player 0 to move, 5000 cash each.
inline void StartMap0(CAppWorld& world, bool fill) {
    TurnState& turn = *world.GetTurnState();
    turn.SetController(0, new CHumanTurnController(SIDE_UNION));
    turn.SetController(1, new CHumanTurnController(SIDE_CONFEDERACY));
    world.StartCampaign(0);
    OverviewMap& map = *world.GetMap();
    map.AssignStartingStates(0);
    const int original = map.GetLocationCount();
    for (int i = 0; fill && original > 0 && map.GetLocationCount() < kMaxLocations; ++i) {
        Location copy = map.locations[static_cast<std::size_t>(i % original)];
        std::snprintf(copy.uniqueName, sizeof copy.uniqueName, "copy_%d", i);
        map.AddLocation(copy);
    }
    map.RebuildStateLists();
    for (Location& l : map.locations)
        l.units[UNIT_INFANTRY] = l.movable[UNIT_INFANTRY] = 10;
    turn.cash[0] = turn.cash[1] = 5000;
    turn.SetCurrentPlayer(0);
}

// perSide generals a side through the screen; player 0 to move afterwards.
inline void PlaceGenerals(CAppWorld& world, CMapScreen& screen, int perSide) {
    TurnState& turn = *world.GetTurnState();
    const OverviewMap& map = *world.GetMap();
    for (int side = 0; side < 2; ++side) {
        turn.SetCurrentPlayer(side);
        int placed = 0;
        for (int i = 0; i < map.GetLocationCount() && placed < perSide; ++i)
            if (map.locations[static_cast<std::size_t>(i)].owner == side && screen.PlaceGeneral(i, -1))
                ++placed;
    }
    turn.SetCurrentPlayer(0);
}

} // namespace fullcampaign

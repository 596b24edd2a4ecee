// libs: brevolt_game
// The campaign command executor on a 128-location map: selection and camera focus commands,
// each checked and carried out with its victory check (target at least 1 million a second),
// the check of a command alone, and the end of a turn (target at most 20 us).
#include "engine/core/settings.h"
#include "game/campaign/app_world.h"
#include "game/campaign/campaign_command.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/turn_controller.h"
#include "platform/debug/debug.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// The grid code below divides by a literal 16, so 128 locations make 8 rows. Changing this count
// alters the number of rows, while the columns stay at 16.
constexpr int kLocations = 128;

// A running campaign: 128 locations in a 16 x 8 grid, the west half Union and the east half
// Confederate, every eighth a fort, armies everywhere and a general on every fourth.
struct Campaign {
    // The sink is swapped in the initialiser list, so the world is already built in silence.
    Campaign() : previous(platform::SetDebugSink([](std::string_view) {})) {
        world = std::make_unique<CAppWorld>(nullptr, &settings);
        CAppWorld& w = *world;
        for (std::int32_t k = 0; k < UNIT_KIND_COUNT; ++k) {
            w.unitCost[k] = 100;
            w.turnsPerSpawn[k] = 3;
            w.unitsPerSpawn[k] = 1;
        }
        w.bonusPerLocationOwned = 10;
        w.bonusPerCityOwned = 50;
        w.bonusPerStateOwned = 200;
        // Each record goes in at the front and takes its side from the pool's size at that moment,
        // so the sides alternate. The generals placed below need 32 records, 16 a side.
        while (w.GeneralPool().size() < 34) {
            GeneralRecord g;
            g.side = w.GeneralPool().size() % 2 == 0 ? SIDE_UNION : SIDE_CONFEDERACY;
            w.GeneralPool().insert(w.GeneralPool().begin(), g);
        }
        // Inserting at the front shifted the earlier records, so the indices are numbered only
        // once the pool is complete.
        for (std::size_t i = 0; i < w.GeneralPool().size(); ++i)
            w.GeneralPool()[i].poolIndex = static_cast<std::int32_t>(i);
        // Location 37, for example, is column 5 of row 2: it sits at 332, 272, belongs to player
        // 0, is open ground in state 1, and has 3, 4 and 5 units of the first three kinds, all
        // still able to move.
        for (int i = 0; i < kLocations; ++i) {
            Location l;
            std::snprintf(l.uniqueName, sizeof l.uniqueName, "L%d", i);
            l.mapX = 32 + (i % 16) * 60;
            l.mapY = 32 + (i / 16) * 120;
            l.owner = i % 16 < 8 ? 0 : 1;
            l.type = i % 8 == 0 ? LOCATION_FORT : i % 8 == 3 ? LOCATION_CITY : LOCATION_OPEN;
            l.state = i % 18;
            for (int k = 0; k < UNIT_KIND_COUNT; ++k)
                l.units[k] = l.movable[k] = 2 + (i + k) % 4;
            w.GetMap()->AddLocation(l);
        }
        w.GetMap()->RebuildStateLists();
        TurnState& t = *w.GetTurnState();
        t.SetController(0, new CHumanTurnController(SIDE_UNION));
        t.SetController(1, new CHumanTurnController(SIDE_CONFEDERACY));
        t.SetCurrentPlayer(0);
        // The column test is the one that chose the owner, so each general stands on its own
        // side's ground.
        for (int i = 0; i < kLocations; i += 4)
            w.AddGeneral(i % 16 < 8 ? SIDE_UNION : SIDE_CONFEDERACY, i, -1);
        // The screen comes last because its sprite and marker lists are sized from the finished
        // pool and the location count.
        screen = new CMapScreen(false, false);
        screen->generalSprites.resize(w.GeneralPool().size());
        screen->armyMarkers.resize(kLocations);
        screen->maxZoom = screen->zoom = 2.0f;
        screen->SetMode(MAP_MODE_IDLE);
        w.SetMapScreen(screen);
    }
    // The world lets go of the screen before it is deleted, and the old sink returns only after
    // the world is gone, so teardown stays silent too.
    ~Campaign() {
        world->SetMapScreen(nullptr);
        delete screen;
        world.reset();
        platform::SetDebugSink(std::move(previous));
    }
    platform::DebugSink previous;
    CSettings settings;
    std::unique_ptr<CAppWorld> world;
    CMapScreen* screen = nullptr;
};

void BM_SelectAndFocus(benchmark::State& state) {
    Campaign c;
    const CampaignCommandBuffer commands[4] = {MakeSelectLocation(5), MakeFocusCamera(400.0f, 300.0f),
                                               MakeSelectLocation(-1), MakeFocusCamera(520.0f, 610.0f)};
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask cycles through the four commands and relies on their number being a power of
        // two. One iteration is one command.
        c.screen->HandleCampaignMessage(commands[i++ & 3].Message());
        benchmark::ClobberMemory();
    }
    if (c.screen->executor.gameOverPending)
        state.SkipWithError("the campaign ended");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectAndFocus);

void BM_CheckCommand(benchmark::State& state) {
    Campaign c;
    const std::int32_t counts[5] = {1, 1, 0, 0, 0};
    const CampaignCommandBuffer command = MakeMoveUnits(1, 2, counts);
    for (auto _ : state) {
        ParsedCampaignCommand parsed;
        // A command that fails to parse is never checked. Nothing is carried out here, so each
        // iteration sees the same campaign.
        const bool ok =
            ParseCampaignCommand(command.Message(), parsed) && !CheckCampaignCommand(parsed, *c.world, MAP_MODE_IDLE);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckCommand);

void BM_EndTurn(benchmark::State& state) {
    Campaign c;
    const CampaignCommandBuffer endTurn = MakeEndTurn();
    // The campaign is not rebuilt between iterations, so each turn end starts from the state the
    // last one left.
    for (auto _ : state) {
        c.screen->HandleCampaignMessage(endTurn.Message());
        benchmark::ClobberMemory();
    }
    if (c.screen->executor.gameOverPending)
        state.SkipWithError("the campaign ended");
}
BENCHMARK(BM_EndTurn)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

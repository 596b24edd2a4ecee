// libs: brevolt_game
// The computer player on a 128-location map (a 16 x 8 grid of roads with a railway, the west
// half Union and the east half Confederate, forts with stock, an army everywhere and 8 generals
// a side) and on map 0 of the demo set: one decision (the four routines and the purchase choice,
// target at most 5 ms; the first decision of a turn, and the slowest step of a whole turn as a
// counter) and a whole turn's decision work with the pauses skipped and every move completed at
// once (target at most 150 ms). The campaign is put back between iterations.
#include "engine/core/rand15.h"
#include "engine/core/settings.h"
#include "game/campaign/ai_turn_controller.h"
#include "game/campaign/app_world.h"
#include "game/campaign/campaign_command.h"
#include "game/campaign/map_screen.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kColumns = 16, kRows = 8;

struct Campaign {
    explicit Campaign(bool grid) : previous(platform::SetDebugSink([](std::string_view) {})) {
        platform::SetWorkingDirectory(platform::ExecutableFolder());
        world = std::make_unique<CAppWorld>(nullptr, &settings);
        CAppWorld& w = *world;
        TurnState& t = *w.GetTurnState();
        ai = new CAITurnController(SIDE_UNION);
        t.SetController(0, ai);
        t.SetController(1, new CAITurnController(SIDE_CONFEDERACY));
        t.SetCurrentPlayer(0);
        OverviewMap& map = *w.GetMap();
        if (grid) {
            BuildGrid(w);
        } else {
            if (!platform::FileExists("data/ini/overviewmap0.ini"))
                std::fprintf(stderr, "campaign_ai: no demo data beside the program\n");
            w.StartCampaign(0);
            map.AssignStartingStates(0);
        }
        // Both players' generals, as far as the pool and the map go, on their own ground.
        for (int side = 0; side < 2; ++side) {
            int placed = 0;
            const int player = t.GetPlayerIndexOfSide(side);
            for (int i = 0; i < map.GetLocationCount() && placed < 8; i += 3)
                if (map.locations[i].owner == player && map.locations[i].general == -1 &&
                    w.AddGeneral(side, i, -1) >= 0)
                    ++placed;
        }
        for (Location& l : map.locations) {
            if (l.owner != -1)
                for (int k = 0; k < UNIT_KIND_COUNT; ++k)
                    l.units[k] = l.movable[k] = 2 + (l.mapX + k) % 4;
            if (l.type == LOCATION_FORT) {
                l.generalsInStock = 1;
                for (int k = 0; k < UNIT_KIND_COUNT; ++k)
                    l.fortStock[k] = 3;
            }
        }
        t.cash[0] = t.cash[1] = 20000;
        screen = new CMapScreen(false, false);
        screen->generalSprites.resize(w.GeneralPool().size());
        screen->armyMarkers.resize(static_cast<std::size_t>(map.GetLocationCount()));
        screen->maxZoom = screen->zoom = 2.0f;
        screen->SetMode(MAP_MODE_IDLE);
        w.SetMapScreen(screen);
        saved.locations = map.locations;
        saved.generals = w.MapGenerals();
        saved.pool = w.GeneralPool();
        saved.cash[0] = t.cash[0];
        saved.cash[1] = t.cash[1];
        saved.turnCounter = t.turnCounter;
    }
    ~Campaign() {
        world->SetMapScreen(nullptr);
        delete screen;
        world.reset();
        platform::SetDebugSink(std::move(previous));
    }

    static void BuildGrid(CAppWorld& w) {
        for (int k = 0; k < UNIT_KIND_COUNT; ++k)
            w.unitCost[k] = 100 + 50 * k;
        w.generalCost = 1000;
        w.turnsPerSpawn[0] = 2;
        w.unitsPerSpawn[0] = 1;
        w.bonusPerLocationOwned = 10;
        while (w.GeneralPool().size() < 22) {
            GeneralRecord g;
            g.side = w.GeneralPool().size() % 2 == 0 ? SIDE_UNION : SIDE_CONFEDERACY;
            w.GeneralPool().insert(w.GeneralPool().begin(), g);
        }
        for (std::size_t i = 0; i < w.GeneralPool().size(); ++i)
            w.GeneralPool()[i].poolIndex = static_cast<std::int32_t>(i);
        OverviewMap& map = *w.GetMap();
        int lastStation = -1;
        for (int i = 0; i < kColumns * kRows; ++i) {
            Location l;
            std::snprintf(l.uniqueName, sizeof l.uniqueName, "L%d", i);
            const int column = i % kColumns, row = i / kColumns;
            l.mapX = 32 + column * 60;
            l.mapY = 32 + row * 120;
            l.owner = column < 7 ? 0 : column >= 9 ? 1 : -1;
            l.type = i % 8 == 0 ? LOCATION_FORT : i % 8 == 3 ? LOCATION_CITY : LOCATION_OPEN;
            l.state = i % kStateCount;
            if (i % 5 == 2)
                l.flags |= kLocationStation;
            if (column > 0)
                l.adjacent.push_back(i - 1);
            if (column + 1 < kColumns)
                l.adjacent.push_back(i + 1);
            if (row > 0)
                l.adjacent.push_back(i - kColumns);
            if (row + 1 < kRows)
                l.adjacent.push_back(i + kColumns);
            map.AddLocation(l);
            if (l.IsStation()) {
                if (lastStation >= 0) {
                    map.locations[lastStation].adjacent.push_back(i);
                    map.locations[i].adjacent.push_back(lastStation);
                }
                lastStation = i;
            }
        }
        map.RebuildStateLists();
    }

    // The campaign as it was built, player 0 to move with a fresh turn.
    void Restore() {
        OverviewMap& map = *world->GetMap();
        map.locations = saved.locations;
        world->MapGenerals() = saved.generals;
        world->GeneralPool() = saved.pool;
        TurnState& t = *world->GetTurnState();
        t.cash[0] = saved.cash[0];
        t.cash[1] = saved.cash[1];
        t.turnCounter = saved.turnCounter;
        t.currentPlayer = 0;
        screen->SetMode(MAP_MODE_IDLE);
        screen->executor = CampaignExecutorState{};
        ai->OnTurnStart();
        ai->timer = 0.0f;
    }

    // One decision as the state machine takes it.
    bool Decide() {
        if (ai->TryAttack() || ai->AdvanceUnits() || ai->MoveGeneralToFront() || ai->MoveUnitsToFront())
            return true;
        return ai->DecidePurchase();
    }

    // A turn: the pauses passed at once, every move completed as it is ordered, a battle's
    // fly-in ended as the stand-in battle ends it (nobody lost, the attacker stays). Commands
    // and decisions are counted.
    int PlayTurn(double* slowestMs) {
        int thinks = 0;
        while (world->GetTurnState()->currentPlayer == 0 && thinks < 100000) {
            const auto start = std::chrono::steady_clock::now();
            ai->Think(screen, 1.0f);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            *slowestMs = std::max(*slowestMs, ms);
            ++thinks;
            if (screen->mode == MAP_MODE_GENERAL_ORDERED || screen->mode == MAP_MODE_MOVING)
                screen->FinishPendingMove();
            if (screen->IsBattleInProgress()) {
                if (Location* from = screen->GetLocation(screen->attackerLocation))
                    from->MarkAllMoved();
                screen->SetMode(MAP_MODE_IDLE);
            }
        }
        return thinks;
    }

    platform::DebugSink previous;
    CSettings settings;
    std::unique_ptr<CAppWorld> world;
    CMapScreen* screen = nullptr;
    CAITurnController* ai = nullptr;
    struct {
        std::vector<Location> locations;
        GeneralTable generals;
        std::vector<GeneralRecord> pool;
        std::int32_t cash[2] = {};
        std::int32_t turnCounter = 0;
    } saved;
};

void BM_Decision(benchmark::State& state) {
    Campaign c(state.range(0) != 0);
    SRand15(5);
    for (auto _ : state) {
        state.PauseTiming();
        c.Restore();
        state.ResumeTiming();
        benchmark::DoNotOptimize(c.Decide());
    }
    state.SetLabel(state.range(0) ? "128 locations" : "map 0");
}
BENCHMARK(BM_Decision)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_WholeTurn(benchmark::State& state) {
    Campaign c(state.range(0) != 0);
    SRand15(5);
    std::int64_t thinks = 0;
    double slowest = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        c.Restore();
        state.ResumeTiming();
        thinks += c.PlayTurn(&slowest);
    }
    // The slowest single step of the machine: one decision with its commands.
    state.counters["slowest_step_ms"] = slowest;
    if (c.world->GetTurnState()->currentPlayer == 0)
        state.SkipWithError("the turn did not end");
    state.counters["thinks"] = benchmark::Counter(static_cast<double>(thinks), benchmark::Counter::kAvgIterations);
    state.SetLabel(state.range(0) ? "128 locations" : "map 0");
}
BENCHMARK(BM_WholeTurn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// libs: brevolt_game
// The game world on the demo set beside the program: the rules read at construction (the three
// loaders), a reset between games, and starting map 0 with its owner textures already baked.
// Targets: rules at most 1 ms, reset at most 2 ms, map 0 at most 100 ms.
#include "engine/core/settings.h"
#include "game/campaign/app_world.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

struct DemoWorld {
    DemoWorld() : previous(platform::SetDebugSink([](std::string_view) {})) {
        // The demo data set is generated beside the programs.
        platform::SetWorkingDirectory(platform::ExecutableFolder());
        if (!platform::FileExists("data/ini/overviewmap0.ini"))
            std::fprintf(stderr, "campaign_world: no demo data beside the program\n");
        world = std::make_unique<CAppWorld>(nullptr, &settings);
    }
    ~DemoWorld() {
        world.reset();
        platform::SetDebugSink(previous);
    }
    platform::DebugSink previous;
    CSettings settings;
    std::unique_ptr<CAppWorld> world;
};

void BM_RulesAtConstruction(benchmark::State& state) {
    DemoWorld demo;
    for (auto _ : state) {
        demo.world->LoadGenerals();
        demo.world->LoadGlobals();
        demo.world->LoadMilitaryUnits();
        benchmark::DoNotOptimize(demo.world->unitTypes[9].reloadTime);
    }
}
BENCHMARK(BM_RulesAtConstruction)->Unit(benchmark::kMicrosecond);

void BM_ResetCampaign(benchmark::State& state) {
    DemoWorld demo;
    for (auto _ : state) {
        state.PauseTiming();
        demo.world->StartCampaign(0);
        state.ResumeTiming();
        demo.world->ResetCampaign();
        benchmark::DoNotOptimize(demo.world->GetMap());
    }
}
BENCHMARK(BM_ResetCampaign)->Unit(benchmark::kMicrosecond);

void BM_StartCampaignMap0(benchmark::State& state) {
    DemoWorld demo;
    for (auto _ : state) {
        demo.world->StartCampaign(0);
        benchmark::DoNotOptimize(demo.world->GetMap()->GetLocationCount());
        state.PauseTiming();
        demo.world->ResetCampaign();
        state.ResumeTiming();
    }
    state.counters["locations"] = 0;
    demo.world->StartCampaign(0);
    state.counters["locations"] = demo.world->GetMap()->GetLocationCount();
}
BENCHMARK(BM_StartCampaignMap0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// libs: brevolt_game
// Saved games. A full campaign (map 0 of the demo set filled up to 128 locations with copies of
// its own, an army everywhere, four generals a side): building the file image, and parsing and
// checking it into staging records. Map 0 as it is: SaveGame with its atomic write, and LoadGame
// with its region images, new map screen and the peak heap of one load.
// Targets: image at most 0.5 ms; parse and checks at most 1 ms; LoadGame of map 0 at most 150 ms.
#include "game/campaign/saved_games.h"

#include "engine/core/byte_io.h"
#include "engine/core/engine_services.h"
#include "engine/core/settings.h"
#include "game/campaign/app_world.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/turn_controller.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/window/window.h"

#include <benchmark/benchmark.h>

#include "full_campaign.h"
#include "peak_heap.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Campaign {
    explicit Campaign(bool full) : previous(platform::SetDebugSink([](std::string_view) {})) {
        // The demo data set is generated beside the programs.
        platform::SetWorkingDirectory(platform::ExecutableFolder());
        if (!platform::FileExists("data/ini/overviewmap0.ini"))
            std::fprintf(stderr, "saved_games: no demo data beside the program\n");
        window = platform::CreateMainWindow(platform::WindowConfig{}, platform::WindowBackend::Headless);
        // The map screens (the loads' too) are made with the interface services.
        fullcampaign::InstallScreenServices();
        world = std::make_unique<CAppWorld>(window.get(), &settings);
        fullcampaign::StartMap0(*world, full);
        screen = new CMapScreen(false, false);
        world->SetMapScreen(screen);
        world->PushLayer(screen);
        fullcampaign::PlaceGenerals(*world, *screen, 4);
        OverviewMap& map = *world->GetMap();
        map.FindLocationPath(0, map.GetLocationCount() - 1, true);
    }
    ~Campaign() {
        world.reset();
        SetEngineServices({});
        window.reset();
        platform::SetDebugSink(previous);
    }

    platform::DebugSink previous;
    std::unique_ptr<platform::Window> window;
    CSettings settings;
    std::unique_ptr<CAppWorld> world;
    CMapScreen* screen = nullptr;
};

void BM_BuildImage128(benchmark::State& state) {
    Campaign c(true);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t> image = BuildSavedGame(*c.world);
        bytes = image.size();
        benchmark::DoNotOptimize(image.data());
    }
    state.counters["locations"] = c.world->GetMap()->GetLocationCount();
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildImage128)->Unit(benchmark::kMicrosecond);

void BM_ParseAndCheck128(benchmark::State& state) {
    Campaign c(true);
    const std::vector<std::uint8_t> image = BuildSavedGame(*c.world);
    bool ok = true;
    for (auto _ : state) {
        SavedCampaign staged;
        ok = ParseSavedGame(image, staged) && ok;
        benchmark::DoNotOptimize(staged.map.locations.data());
    }
    if (!ok)
        state.SkipWithError("the image was refused");
}
BENCHMARK(BM_ParseAndCheck128)->Unit(benchmark::kMicrosecond);

void BM_SaveGameMap0(benchmark::State& state) {
    Campaign c(false);
    const std::string path = SavedGamePath("benchsave");
    bool ok = true;
    for (auto _ : state)
        ok = SaveGame(*c.world, path.c_str()) && ok;
    platform::RemoveFile(path);
    if (!ok)
        state.SkipWithError("SaveGame failed");
}
BENCHMARK(BM_SaveGameMap0)->Unit(benchmark::kMillisecond);

void BM_LoadGameMap0(benchmark::State& state) {
    Campaign c(false);
    const std::string path = SavedGamePath("benchload");
    if (!SaveGame(*c.world, path.c_str())) {
        state.SkipWithError("SaveGame failed");
        return;
    }
    bool ok = true;
    for (auto _ : state) {
        ok = LoadGame(*c.world, path.c_str()) && ok;
        state.PauseTiming();
        // The screens the loads replaced go at the next tick.
        c.world->Tick(0.0f);
        state.ResumeTiming();
    }
    // The peak heap of one load above what was live before it.
    peakheap::Start();
    ok = LoadGame(*c.world, path.c_str()) && ok;
    state.counters["peak_heap_bytes"] = static_cast<double>(peakheap::Stop());
    platform::RemoveFile(path);
    if (!ok)
        state.SkipWithError("LoadGame failed");
}
BENCHMARK(BM_LoadGameMap0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

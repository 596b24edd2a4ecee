// libs: brevolt_game
// The campaign map screen on a full map: map 0 of the demo set filled up to 128 locations (the
// most a map holds) with copies of its own, shown at 1024 x 768 with both players' generals
// on it and an army everywhere. Picking the location under the pointer, and one update of the
// screen without drawing (view, HUD, sprites, the human controller's step, the sprite sync).
// Targets: PickLocation at most 10 us; one update at most 200 us.
#include "game/campaign/map_screen.h"
#include "engine/core/engine_services.h"
#include "engine/core/input_event.h"
#include "engine/core/settings.h"
#include "game/campaign/app_world.h"
#include "game/campaign/turn_controller.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/window/window.h"

#include <benchmark/benchmark.h>

#include "full_campaign.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct FullMapScreen {
    static constexpr int kWidth = 1024, kHeight = 768;

    FullMapScreen() : previous(platform::SetDebugSink([](std::string_view) {})) {
        // The demo data set is generated beside the programs.
        platform::SetWorkingDirectory(platform::ExecutableFolder());
        if (!platform::FileExists("data/ini/overviewmap0.ini"))
            std::fprintf(stderr, "map_screen: no demo data beside the program\n");
        platform::WindowConfig config;
        config.clientWidth = kWidth;
        config.clientHeight = kHeight;
        window = platform::CreateMainWindow(config, platform::WindowBackend::Headless);
        fullcampaign::InstallScreenServices();
        world = std::make_unique<CAppWorld>(window.get(), &settings);
        fullcampaign::AttachMemoryRasterizer(*world, kWidth, kHeight);

        fullcampaign::StartMap0(*world, true);
        screen = new CMapScreen(false, false);
        SetEngineServices({});
        world->SetMapScreen(screen);
        world->PushLayer(screen);
        // Four generals a side, on the side's own locations.
        fullcampaign::PlaceGenerals(*world, *screen, 4);
        world->StartTurn();
        window->SetCursorPos(kWidth / 2, kHeight * 2 / 5);
    }
    ~FullMapScreen() {
        world.reset();
        window.reset();
        platform::SetDebugSink(previous);
    }

    platform::DebugSink previous;
    std::unique_ptr<platform::Window> window;
    CSettings settings;
    std::unique_ptr<CAppWorld> world;
    CMapScreen* screen = nullptr;
};

// Every location's own point in turn, as the pointer crosses the map.
void BM_PickLocation(benchmark::State& state) {
    FullMapScreen s;
    const OverviewMap& map = *s.world->GetMap();
    std::vector<InputEvent> points;
    for (const Location& l : map.locations) {
        float px = 0.0f, py = 0.0f;
        s.screen->MapPointToScreen(static_cast<float>(l.mapX), static_cast<float>(l.mapY), &px, &py);
        InputEvent e{};
        e.x = px;
        e.y = py;
        points.push_back(e);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.screen->PickLocation(&points[next]));
        next = next + 1 == points.size() ? 0 : next + 1;
    }
    state.counters["locations"] = static_cast<double>(map.GetLocationCount());
}
BENCHMARK(BM_PickLocation)->Unit(benchmark::kMicrosecond);

// A point on no location: every region of the map is tried.
void BM_PickLocationMiss(benchmark::State& state) {
    FullMapScreen s;
    InputEvent e{};
    e.x = 2.0f;
    e.y = 2.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.screen->PickLocation(&e));
}
BENCHMARK(BM_PickLocationMiss)->Unit(benchmark::kMicrosecond);

void BM_UpdateWithoutDrawing(benchmark::State& state) {
    FullMapScreen s;
    for (auto _ : state) {
        s.screen->Update(0.033f);
        benchmark::DoNotOptimize(s.screen->mode);
    }
    state.counters["locations"] = static_cast<double>(s.world->GetMap()->GetLocationCount());
}
BENCHMARK(BM_UpdateWithoutDrawing)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

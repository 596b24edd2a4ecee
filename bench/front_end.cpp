// libs: brevolt_game
// The front end's screens in the game's world, drawn by the rasterizer into its 640 x 480 16-bit
// colour buffer and presented on the offscreen device, as the front end runs.
// A screen change: the screen made, pushed (its activation) and its first frame drawn and
// presented. Targets: main menu and settings at most 10 ms, the largest reference pages at most
// 30 ms. A main-menu frame (the interface drawn and presented): at most 3 ms.
// Memory: after 100 walks through every screen the heap is within 1 MB of what it was after the
// first walk (the counter "growth_bytes", and "within_1MB" 1 or 0; "first_walk_bytes" is what the
// first walk left allocated).
#include "game/frontend/front_end.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/texture_resources.h"
#include "engine/ui/font.h"
#include "engine/ui/mouse_cursor.h"
#include "engine/ui/ui_manager.h"
#include "game/campaign/app_world.h"
#include "game/frontend/message_manager.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/window/window.h"

#include <benchmark/benchmark.h>

#include "peak_heap.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using MakeScreen = std::function<CGameActionLayer*()>;

struct FrontEndWorld {
    FrontEndWorld() : previous(platform::SetDebugSink([](std::string_view) {})) {
        // The demo data set is generated beside the programs.
        platform::SetWorkingDirectory(platform::ExecutableFolder());
        if (!platform::FileExists("data/ui/mainmenu/mainmenu.bin"))
            std::fprintf(stderr, "front_end: no demo data beside the program\n");
        window = platform::CreateMainWindow({}, platform::WindowBackend::Headless);
        settings.SetFolder(platform::ExecutableFolder());
        SetDirect3DConfig({});
        EngineServices services;
        InstallFontManagerCreator(services);
        InstallUIManagerCreator(services);
        InstallMessageManagerCreator(services);
        services.createMouseCursor = [](const char* layoutPath) -> CMouseCursorInterface* {
            return new MouseCursor(layoutPath);
        };
        SetEngineServices(services);
        InstallTextureResourceLoaders();
        world = std::make_unique<CAppWorld>(window.get(), &settings);
        world->LoadGlobalSounds();
        // The world owns the rasterizer from here on.
        auto* r = new CD3DRasterizer;
        DisplaySettings display;
        display.width = 640;
        display.height = 480;
        display.bitsPerPixel = 16;
        display.fullScreen = 0;
        ok = r->Init(window.get(), &display, false);
        world->GetSceneRenderer()->AttachRasterizer(r, 0, 0);
        if (!ok)
            std::fprintf(stderr, "front_end: no rasterizer on the offscreen device\n");
    }
    ~FrontEndWorld() {
        world.reset();
        SetEngineServices({});
        window.reset();
        platform::SetDebugSink(previous);
    }

    // One logic step and one frame, drawn and presented.
    void Frame() {
        world->Tick(0.033f);
        world->RenderFrame(world->GetSceneRenderer());
    }
    // The screens pushed until now closed, and gone with the next step.
    void CloseAll() {
        for (CGameActionLayer* layer : world->Layers())
            if (auto* ui = dynamic_cast<CUIActionLayer*>(layer);
                ui && std::string_view(ui->GetName()) != "<Message Manager>")
                ui->Close();
        world->Tick(0.033f);
    }
    // A screen made, activated by its push, and its first frame.
    void Show(const MakeScreen& make) {
        world->PushLayer(make());
        world->RenderFrame(world->GetSceneRenderer());
    }

    platform::DebugSink previous;
    std::unique_ptr<platform::Window> window;
    CSettings settings;
    std::unique_ptr<CAppWorld> world;
    bool ok = false;
};

void ScreenChange(benchmark::State& state, const MakeScreen& make) {
    FrontEndWorld w;
    if (!w.ok) {
        state.SkipWithError("no rasterizer");
        return;
    }
    for (auto _ : state) {
        w.Show(make);
        state.PauseTiming();
        w.CloseAll();
        state.ResumeTiming();
    }
}

void BM_ScreenChangeMainMenu(benchmark::State& state) {
    ScreenChange(state, NewMainMenu);
}
BENCHMARK(BM_ScreenChangeMainMenu)->Unit(benchmark::kMillisecond);

void BM_ScreenChangeSettings(benchmark::State& state) {
    ScreenChange(state, NewSettingsScreen);
}
BENCHMARK(BM_ScreenChangeSettings)->Unit(benchmark::kMillisecond);

// The largest reference pages: the instructions in the document viewer, and the credits.
void BM_ScreenChangeInstructions(benchmark::State& state) {
    ScreenChange(state, [] { return NewDocumentsScreen("text_instructions", DOCUMENTS_RETURN_MAIN_MENU); });
}
BENCHMARK(BM_ScreenChangeInstructions)->Unit(benchmark::kMillisecond);

void BM_ScreenChangeCredits(benchmark::State& state) {
    ScreenChange(state, NewCreditsScreen);
}
BENCHMARK(BM_ScreenChangeCredits)->Unit(benchmark::kMillisecond);

void BM_ScreenChangeReferenceHub(benchmark::State& state) {
    ScreenChange(state, NewReferenceScreen);
}
BENCHMARK(BM_ScreenChangeReferenceHub)->Unit(benchmark::kMillisecond);

void BM_MainMenuFrame(benchmark::State& state) {
    FrontEndWorld w;
    if (!w.ok) {
        state.SkipWithError("no rasterizer");
        return;
    }
    w.world->PushLayer(NewMainMenu());
    w.Frame();
    for (auto _ : state)
        w.Frame();
}
BENCHMARK(BM_MainMenuFrame)->Unit(benchmark::kMillisecond);

// Every front-end screen in turn, a few frames each.
void Walk(FrontEndWorld& w) {
    const MakeScreen screens[] = {
        NewMainMenu,
        NewNewGameScreen,
        [] { return NewGamePlaySettings(1, 1); },
        NewHistoricalScreen,
        NewLoadGameScreen,
        NewSettingsScreen,
        NewReferenceScreen,
        NewCreditsScreen,
        [] { return NewDocumentsScreen("text_instructions", DOCUMENTS_RETURN_MAIN_MENU); },
    };
    for (const MakeScreen& make : screens) {
        w.Show(make);
        for (int i = 0; i < 3; ++i)
            w.Frame();
        w.CloseAll();
    }
}

void BM_MemoryAfterWalks(benchmark::State& state) {
    FrontEndWorld w;
    if (!w.ok) {
        state.SkipWithError("no rasterizer");
        return;
    }
    std::int64_t growth = 0, first = 0;
    for (auto _ : state) {
        peakheap::Start();
        Walk(w);
        const std::int64_t afterFirst = peakheap::now.load();
        for (int i = 1; i < 100; ++i)
            Walk(w);
        growth = peakheap::now.load() - afterFirst;
        first = afterFirst;
        peakheap::Stop();
    }
    state.counters["first_walk_bytes"] = static_cast<double>(first);
    state.counters["growth_bytes"] = static_cast<double>(growth);
    state.counters["within_1MB"] = growth <= 1024 * 1024 ? 1.0 : 0.0;
}
BENCHMARK(BM_MemoryAfterWalks)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

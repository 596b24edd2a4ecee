// libs: brevolt_core
// A whole load of the demo level from its generated description, with the demo meshes: once
// building and pruning the octree (no skeleton file), once from the skeleton file a previous
// load wrote.
#include "engine/core/demo_level.h"
#include "engine/core/game_level.h"
#include "engine/core/game_world.h"
#include "engine/core/level_contents.h"
#include "engine/core/resource_registry.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <string>

namespace {

// A program folder of its own holding the demo level's description, triggers and stand-ins for
// its meshes; current while it lives.
struct DemoLevelFolder {
    DemoLevelFolder() : previous(platform::SetDebugSink([](std::string_view) {})) {
        oldFolder = platform::WorkingDirectory();
        root = (std::filesystem::temp_directory_path() /
                ("brevolt-bench-level-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
                   .string();
        std::filesystem::create_directories(root + "/data/scenario");
        std::filesystem::create_directories(root + "/data/levels/testlevel");
        platform::SetWorkingDirectory(root);
        const std::string text = demo_level::DescriptionText();
        platform::WriteFileAtomic(demo_level::kDescriptionPath, text.data(), text.size());
        const std::vector<std::uint8_t> triggers = demo_level::TriggersFile();
        platform::WriteFileAtomic(demo_level::kTriggersPath, triggers.data(), triggers.size());
        for (const char* path : {demo_level::kTerrainPath, demo_level::kSkyPath})
            platform::WriteFileAtomic(path, "mesh", 4);
        for (const char* name : demo_level::kReferencedMeshes)
            platform::WriteFileAtomic(std::string(demo_level::kFolder) + name, "mesh", 4);
        demo_level::InstallMeshLoader();
    }
    ~DemoLevelFolder() {
        demo_level::InstallMeshLoader(false);
        platform::SetWorkingDirectory(oldFolder);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        platform::SetDebugSink(std::move(previous));
    }
    std::string Skeleton() const { return std::string(demo_level::kFolder) + "skeleton.bin"; }

    platform::DebugSink previous;
    std::string oldFolder;
    std::string root;
};

struct LevelWorld {
    LevelWorld() : world(nullptr, &settings) {
        world.ResetSession(NET_SINGLE_PLAYER);
        world.GetSessionManager()->StartSession(3, 2, true, true, false, "Bench", nullptr, false, false);
    }
    // The meshes load afresh each time, as after a level change that flushed them.
    bool Load() {
        world.UnloadLevel(false);
        world.GetResourceRegistry()->Mininuke();
        return world.LoadLevelFile(demo_level::kDescriptionPath, 0);
    }
    CSettings settings;
    CGameWorld world;
};

void BM_LoadDemoLevelBuildingTheOctree(benchmark::State& state) {
    DemoLevelFolder folder;
    LevelWorld w;
    for (auto _ : state) {
        state.PauseTiming();
        platform::RemoveFile(folder.Skeleton());
        state.ResumeTiming();
        if (!w.Load())
            state.SkipWithError("the demo level did not load");
    }
}
BENCHMARK(BM_LoadDemoLevelBuildingTheOctree)->Unit(benchmark::kMillisecond);

void BM_LoadDemoLevelFromItsSkeleton(benchmark::State& state) {
    DemoLevelFolder folder;
    LevelWorld w;
    w.Load(); // writes the skeleton
    for (auto _ : state) {
        if (!w.Load() || !w.world.GetLevel()->SkeletonLoaded())
            state.SkipWithError("the demo level did not load from its skeleton");
    }
}
BENCHMARK(BM_LoadDemoLevelFromItsSkeleton)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

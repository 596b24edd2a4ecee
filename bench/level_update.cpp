// libs: brevolt_core
// A level's tick over 10,000 updated objects beside a bare loop making the same virtual call,
// and the render pass's draw-list sort of 5,000 objects beside std::sort on precomputed keys.
#include "engine/core/game_level.h"
#include "engine/core/game_object.h"
#include "engine/core/level_services.h"
#include "engine/core/rand15.h"
#include "platform/debug/debug.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// Two pairs of benchmarks, each setting an engine call beside a minimal loop over the same number
// of items. Every benchmark builds its own fixture before its timed loop, so construction stays
// out of the figures. The tick pair makes the same trivial virtual call; the sort pair starts each
// iteration from a fresh copy of an unsorted list, so both sorts pay for that copy.
constexpr int kObjects = 10000;
constexpr int kDrawn = 5000;

class BenchObject : public CGameObject {
public:
    BenchObject() { flags = OBJ_UPDATED; }
    // One float addition, so the time measured is nearly all the cost of reaching the object.
    void Update(float seconds) override { accumulated += seconds; }
    float accumulated = 0.0f;
};

// `previous` is declared before `level`, and its initialiser installs the silent sink, so the
// level's construction and the 10,000 AddObject calls already run without debug output.
struct QuietLevel {
    QuietLevel() : previous(platform::SetDebugSink([](std::string_view) {})) {
        for (int i = 0; i < kObjects; ++i)
            level.AddObject(new BenchObject, LOCAL_OBJECT_ID);
    }
    ~QuietLevel() { platform::SetDebugSink(std::move(previous)); }
    platform::DebugSink previous;
    CGameLevel level;
};

void BM_LevelUpdate10000Objects(benchmark::State& state) {
    QuietLevel q;
    for (auto _ : state)
        q.level.Update(0.033f);
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_LevelUpdate10000Objects);

void BM_BareVectorUpdate10000Objects(benchmark::State& state) {
    std::vector<std::unique_ptr<CGameObject>> objects;
    for (int i = 0; i < kObjects; ++i)
        objects.push_back(std::make_unique<BenchObject>());
    for (auto _ : state)
        for (auto& object : objects)
            object->Update(0.033f);
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_BareVectorUpdate10000Objects);

// A draw list as a level holds it: objects of a few meshes sharing a few textures, at random
// depths.
struct DrawListFixture {
    DrawListFixture() : meshes(24), textures(6) {
        SRand15(12345);
        for (int i = 0; i < kDrawn; ++i) {
            LevelDrawEntry e;
            std::size_t m = static_cast<std::size_t>(Rand15()) % meshes.size();
            e.meshKey = &meshes[m];
            // The texture follows from the mesh: mesh 7 takes texture 7 % 6 = 1, while meshes 4,
            // 9, 14 and 19 have none. The keys are element addresses, so neither vector may be
            // resized once the list is filled.
            e.textureKey = m % 5 == 4 ? nullptr : &textures[m % textures.size()];
            e.depth = static_cast<float>(static_cast<std::size_t>(Rand15())) * 0.05f;
            list.push_back(e);
        }
    }
    std::vector<int> meshes, textures;
    std::vector<LevelDrawEntry> list;
};

void BM_DrawListSort5000(benchmark::State& state) {
    DrawListFixture f;
    std::vector<LevelDrawEntry> work;
    for (auto _ : state) {
        work = f.list;
        SortDrawList(work);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * kDrawn);
}
BENCHMARK(BM_DrawListSort5000);

void BM_StdSortPrecomputedKeys5000(benchmark::State& state) {
    DrawListFixture f;
    using Key = std::tuple<std::uintptr_t, std::uintptr_t, float, std::size_t>;
    std::vector<Key> keys, work;
    // Tuples compare left to right: texture, mesh, depth, then list index. The index settles ties,
    // so equal keys still have one definite order.
    for (std::size_t i = 0; i < f.list.size(); ++i)
        keys.emplace_back(reinterpret_cast<std::uintptr_t>(f.list[i].textureKey),
                          reinterpret_cast<std::uintptr_t>(f.list[i].meshKey), f.list[i].depth, i);
    for (auto _ : state) {
        work = keys;
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * kDrawn);
}
BENCHMARK(BM_StdSortPrecomputedKeys5000);

} // namespace

BENCHMARK_MAIN();

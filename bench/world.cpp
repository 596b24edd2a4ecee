// libs: brevolt_core
// One logic step of a world holding 10,000 objects, and lookups in its object table.
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/settings.h"
#include "platform/debug/debug.h"

#include <benchmark/benchmark.h>

namespace {

class BenchObject : public CGameObject {
public:
    // The flags are set on construction, so they are already in place when AddObject receives the
    // object.
    BenchObject() { flags = OBJ_NETWORKED | OBJ_WORLD_TABLE; }
    // A single addition, so that the step's time is mostly the world's own walk over its objects.
    void Update(float seconds) override { accumulated += seconds; }
    float accumulated = 0.0f;
};

struct QuietWorld {
    // Members are built in the order they are declared: the sink is silenced before the world
    // exists, and the settings are ready before the world gets their address. Reordering them
    // would break both.
    QuietWorld() : previous(platform::SetDebugSink([](std::string_view) {})), world(nullptr, &settings) {
        world.LoadLevel("", 0);
        for (int i = 0; i < 10000; ++i)
            world.AddObject(new BenchObject, NEXT_OBJECT_ID);
    }
    ~QuietWorld() { platform::SetDebugSink(std::move(previous)); }
    platform::DebugSink previous;
    CSettings settings;
    CGameWorld world;
};

void BM_WorldStep10000Objects(benchmark::State& state) {
    QuietWorld q;
    for (auto _ : state)
        q.world.Tick(0.033f);
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_WorldStep10000Objects);

void BM_WorldTableLookup(benchmark::State& state) {
    QuietWorld q;
    std::int32_t id = 2;
    for (auto _ : state) {
        benchmark::DoNotOptimize(q.world.FindWorldObject(id));
        // Ids go 2, 9, 16 and so on to 10005, then back to 2: a round of 1,430 lookups spread over
        // the table instead of one entry asked for repeatedly.
        id = id >= 10001 ? 2 : id + 7;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorldTableLookup);

} // namespace

BENCHMARK_MAIN();

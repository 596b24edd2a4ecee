// libs: brevolt_mesh
// Parse of the generated terrain mesh (data/levels/testlevel/ground.mesh beside the program, as
// the build generates it) beside a memcpy of its bytes, each timed in turn: "rate" is the
// parse's speed over memcpy's. The copying parse and the in-place one (over a writable copy, as
// a private mapping gives) are measured apart. Also the load from disk (a read of the whole file,
// and a mapping with the in-place parse) and the peak heap one parse takes.
#include "engine/mesh/shaded_mesh.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"

#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "peak_heap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string TerrainPath() {
    std::string folder = platform::ExecutableFolder();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + "data/levels/testlevel/ground.mesh";
}

const std::vector<std::uint8_t>* Terrain() {
    static const std::optional<std::vector<std::uint8_t>> bytes = platform::ReadWholeFile(TerrainPath());
    return bytes ? &*bytes : nullptr;
}

// Quiet debug output while a benchmark runs (the parse of a good file prints nothing; this keeps
// a failing one from flooding the report).
struct Quiet {
    Quiet() : previous(platform::SetDebugSink([](std::string_view) {})) {}
    ~Quiet() { platform::SetDebugSink(std::move(previous)); }
    platform::DebugSink previous;
};

// Peak heap above what was live before, over one parse and the mesh it leaves.
std::size_t PeakHeapOfParse(const std::vector<std::uint8_t>& image, bool inPlace) {
    std::vector<std::uint8_t> work = image;
    peakheap::Start();
    {
        ShadedMesh mesh;
        if (inPlace)
            mesh.Parse(work.data(), true, work.size());
        else
            mesh.Parse(image.data(), image.size());
    }
    return peakheap::Stop();
}

void Report(benchmark::State& state, const std::vector<std::uint8_t>& image, bool inPlace) {
    ShadedMesh probe;
    std::vector<std::uint8_t> work = image;
    probe.Parse(work.data(), inPlace, work.size());
    state.counters["bytes"] = static_cast<double>(image.size());
    state.counters["faces"] = probe.FaceCount();
    state.counters["peak_heap_bytes"] = static_cast<double>(PeakHeapOfParse(image, inPlace));
    if (inPlace)
        state.counters["view_blocks"] = probe.ViewBlockCount();
}

// The copying or the in-place parse (over a writable copy, as a private mapping gives), each
// round beside a memcpy of the same bytes.
void ParseAgainstMemcpy(benchmark::State& state, bool inPlace) {
    Quiet quiet;
    const std::vector<std::uint8_t>* image = Terrain();
    if (!image) {
        state.SkipWithError("no generated terrain beside the program (build the demo data first)");
        return;
    }
    std::vector<std::uint8_t> work = inPlace ? *image : std::vector<std::uint8_t>(), target(image->size());
    bool parsed = true;
    bench::Interleave(
        state, "parse",
        [&] {
            ShadedMesh mesh;
            parsed &= inPlace ? mesh.Parse(work.data(), true, work.size()) : mesh.Parse(image->data(), image->size());
            benchmark::DoNotOptimize(mesh.faces.data());
        },
        "memcpy",
        [&] {
            std::memcpy(target.data(), image->data(), image->size());
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        });
    if (!parsed)
        state.SkipWithError(inPlace ? "the terrain did not parse in place" : "the terrain did not parse");
    Report(state, *image, inPlace);
}

void BM_ParseTerrainAgainstMemcpy(benchmark::State& state) {
    ParseAgainstMemcpy(state, false);
}
BENCHMARK(BM_ParseTerrainAgainstMemcpy)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ParseTerrainInPlaceAgainstMemcpy(benchmark::State& state) {
    ParseAgainstMemcpy(state, true);
}
BENCHMARK(BM_ParseTerrainInPlaceAgainstMemcpy)->UseManualTime()->Unit(benchmark::kMicrosecond);

// From disk (the page cache warm after the first run): the whole file read, then the copying
// parse.
void BM_LoadTerrainByReading(benchmark::State& state) {
    Quiet quiet;
    const std::string path = TerrainPath();
    for (auto _ : state) {
        std::optional<std::vector<std::uint8_t>> bytes = platform::ReadWholeFile(path);
        if (!bytes) {
            state.SkipWithError("no generated terrain beside the program");
            return;
        }
        ShadedMesh mesh;
        if (!mesh.Parse(bytes->data(), bytes->size()))
            state.SkipWithError("the terrain did not parse");
        benchmark::DoNotOptimize(mesh.faces.data());
    }
}
BENCHMARK(BM_LoadTerrainByReading)->Unit(benchmark::kMicrosecond);

// From disk through a mapping and the in-place parse.
void BM_LoadTerrainByMapping(benchmark::State& state) {
    Quiet quiet;
    const std::string path = TerrainPath();
    for (auto _ : state) {
        ShadedMesh mesh;
        if (!mesh.mapping.Map(path)) {
            state.SkipWithError("no generated terrain beside the program");
            return;
        }
        if (!mesh.Parse(mesh.mapping.Data(), true, mesh.mapping.Size()))
            state.SkipWithError("the terrain did not parse in place");
        benchmark::DoNotOptimize(mesh.faces.data());
    }
}
BENCHMARK(BM_LoadTerrainByMapping)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

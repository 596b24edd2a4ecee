// libs: brevolt_game
// Path searches over a full campaign map of 128 locations (a 16 x 8 grid with diagonals in every
// other cell and a railway along the middle), across the whole map, beside Boost's breadth-first
// search recording predecessors on the same graph; and the bake of one 512 x 512 owner texture.
#include "engine/image/generic_dib.h"
#include "engine/render/texture.h"
#include "engine/ui/art_set_writer.h"
#include "game/campaign/overview_map.h"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/breadth_first_search.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// GridLinks supplies one graph to both sides: GridMap turns it into locations for the engine's
// searches, and the Boost benchmark turns it into an adjacency list. The path searches start at
// location 0, the top left corner, and repeat the same query in each iteration, so the step count
// read after the loop describes every run. The texture bake at the end shares nothing with them
// and paints its own region and background.
constexpr int kColumns = 16, kRows = 8;

// The links of the grid, each way.
std::vector<std::vector<int>> GridLinks() {
    std::vector<std::vector<int>> links(kColumns * kRows);
    auto link = [&](int a, int b) {
        links[a].push_back(b);
        links[b].push_back(a);
    };
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x) {
            // Each cell links only to the right, down and down-right, and `link` records both
            // directions, so no pair is entered twice.
            const int i = y * kColumns + x;
            if (x + 1 < kColumns)
                link(i, i + 1);
            if (y + 1 < kRows)
                link(i, i + kColumns);
            // Cell 0 links to 17, and 17 to 34, since a diagonal step keeps x + y even. Seven
            // diagonals and eight steps right therefore join the opposite corners in 15 links, the
            // fewest possible.
            if (x + 1 < kColumns && y + 1 < kRows && (x + y) % 2 == 0)
                link(i, i + kColumns + 1);
        }
    return links;
}

struct GridMap {
    OverviewMap map;
    GridMap() {
        const auto links = GridLinks();
        for (int i = 0; i < kColumns * kRows; ++i) {
            Location loc;
            std::snprintf(loc.uniqueName, sizeof(loc.uniqueName), "L%d", i);
            // The only fort is the last location, 127, in the corner opposite the start.
            loc.type = i == kColumns * kRows - 1 ? LOCATION_FORT : LOCATION_OPEN;
            loc.state = i % kStateCount;
            // The first four rows belong to owner 0, the other four to -1.
            loc.owner = i < 64 ? 0 : -1;
            // Row 4, locations 64 to 79, gets the stations.
            if (i / kColumns == kRows / 2)
                loc.flags |= kLocationStation;
            loc.adjacent = links[i];
            map.AddLocation(std::move(loc));
        }
        // Called once all locations are in, as their states were set directly in the fields.
        map.RebuildStateLists();
    }
};

void BM_FindLocationPath(benchmark::State& state) {
    GridMap grid;
    for (auto _ : state) {
        bool found = grid.map.FindLocationPath(0, kColumns * kRows - 1, false);
        benchmark::DoNotOptimize(found);
    }
    state.counters["steps"] = grid.map.GetPathLength();
}
BENCHMARK(BM_FindLocationPath);

void BM_FindPathToNearest(benchmark::State& state) {
    GridMap grid;
    for (auto _ : state) {
        bool found = grid.map.FindPathToNearest(0, SEARCH_FORT | SEARCH_NEUTRAL);
        benchmark::DoNotOptimize(found);
    }
    state.counters["steps"] = grid.map.GetPathLength();
}
BENCHMARK(BM_FindPathToNearest);

void BM_BoostBreadthFirstSearch(benchmark::State& state) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS>;
    const auto links = GridLinks();
    Graph g(links.size());
    // The links already hold both directions, so each is added once to the directed graph. With
    // vecS the vertices are plain indices, equal to the location numbers.
    for (std::size_t a = 0; a < links.size(); ++a)
        for (int b : links[a])
            boost::add_edge(a, std::size_t(b), g);
    // Not reset between runs: each search rewrites every entry except that of the start, which has
    // no tree edge leading to it.
    std::vector<Graph::vertex_descriptor> predecessor(links.size());
    for (auto _ : state) {
        // Visits the whole graph, with no stop on reaching location 127.
        boost::breadth_first_search(g, boost::vertex(0, g),
                                    boost::visitor(boost::make_bfs_visitor(
                                        boost::record_predecessors(predecessor.data(), boost::on_tree_edge()))));
        benchmark::DoNotOptimize(predecessor.data());
    }
}
BENCHMARK(BM_BoostBreadthFirstSearch);

void BM_BakeOwnerTexture512(benchmark::State& state) {
    // A round region of radius 200 in a 1024 x 1024 map gives a 512 x 512 texture.
    auto region = PaintPicture(1024, 1024, true, [](int x, int y, std::uint8_t* bgr) {
        bgr[0] = bgr[1] = bgr[2] = 255;
        return std::uint8_t(std::hypot(x - 500, y - 480) <= 200.0 ? 255 : 0);
    });
    std::vector<std::uint8_t> block = WriteQKBlock(*region);
    MapRegion mapRegion;
    // Read before the move: the order in which the arguments are evaluated is not fixed, so
    // block.size() in the call could see a vector already emptied.
    const std::size_t blockSize = block.size();
    QKDib image = QKDib::CreateFromData(std::move(block), blockSize);
    mapRegion.image = image;
    image->GetBounds(&mapRegion.bounds);
    // Bounds are inclusive, hence the + 1: the disc spans x from 300 to 700, which is 401 pixels.
    // The larger side serves for both, keeping the texture square.
    mapRegion.textureWidth = mapRegion.textureHeight =
        std::max(RegionTextureSide(mapRegion.bounds.right - mapRegion.bounds.left + 1),
                 RegionTextureSide(mapRegion.bounds.bottom - mapRegion.bounds.top + 1));
    QKDib background(PaintPicture(1024, 1024, false, [](int x, int y, std::uint8_t* bgr) {
                         bgr[0] = std::uint8_t(x);
                         bgr[1] = std::uint8_t(y);
                         bgr[2] = std::uint8_t((x / 64 + y / 64) % 2 ? 200 : 90);
                         return std::uint8_t(255);
                     }).release());
    for (auto _ : state) {
        // A fresh texture for every bake, so its construction and destruction are timed too.
        CTexture texture;
        bool baked = BakeOwnerTexture(mapRegion, background, "bench_blue.tex", texture);
        benchmark::DoNotOptimize(baked);
    }
    state.counters["side"] = mapRegion.textureWidth;
}
BENCHMARK(BM_BakeOwnerTexture512)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

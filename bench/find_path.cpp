// libs: brevolt_core
// A* of the navigation graph against Boost.Graph's astar_search on the same 256 x 256 grid:
// 8 neighbours joined by twin edges, seeded blocked cells, the same pairs, the same heuristic
// (the graph's own estimate), equal path costs checked. Both report their expansions. The
// components run is set beside boost::strong_components on the same graph.
#include "engine/core/path_graph.h"
#include "platform/debug/debug.h"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <boost/graph/strong_components.hpp>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int kSide = 256;
constexpr int kPairs = 64;

using BoostGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                         boost::property<boost::edge_weight_t, float>>;
using BoostVertex = boost::graph_traits<BoostGraph>::vertex_descriptor;

// The same grid held twice. One number names a cell in both graphs: AddNode's result is kept in
// cellNode, positions grows in the same order, and Boost's vecS vertices are numbered from 0. The
// pairs and the heuristic depend on these three numberings staying in step.
struct Twins {
    C3DPath path;
    BoostGraph boost;
    std::vector<TVector> positions;      // by node index
    std::vector<std::uint32_t> cellNode; // -1 for blocked cells
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;

    Twins() {
        // The fixed seed repeats the same grid and pairs on each run, but the standard leaves the
        // distributions' algorithms to the library, so another standard library may give a
        // different grid.
        std::mt19937 rng(20261219);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<bool> blocked(kSide * kSide);
        for (int i = 0; i < kSide * kSide; ++i)
            blocked[i] = unit(rng) < 0.25f;
        // A few long walls with gaps, so that searches must go round.
        for (int w = 1; w < 8; ++w) {
            // Walls stand at x = 32, 64, ... 224.
            int x = w * kSide / 8;
            // This overwrites the random choice for the whole column. Rows 0-3, 64-67, 128-131 and
            // 192-195 become open even where the draw had blocked them, so each wall has four gaps
            // of four cells.
            for (int y = 0; y < kSide; ++y)
                blocked[y * kSide + x] = (y % 64) > 3;
        }
        cellNode.assign(kSide * kSide, kPathNone);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                if (blocked[y * kSide + x])
                    continue;
                TVector p(float(x), float(y), 0.0f);
                cellNode[y * kSide + x] = path.AddNode(p, 0.0f);
                positions.push_back(p);
            }
        }
        // One vertex per open cell is added before the edges, so cells without open neighbours
        // exist in both graphs too.
        for (std::size_t i = 0; i < positions.size(); ++i)
            boost::add_vertex(boost);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                std::uint32_t from = cellNode[y * kSide + x];
                if (from == kPathNone)
                    continue;
                // Each open cell adds only its outgoing edges. The reverse edge comes when the
                // loop reaches the neighbour, which gives the twin. A diagonal step looks only at
                // its target, so a path may pass between two blocked cells that touch at a corner.
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        int nx = x + dx, ny = y + dy;
                        if ((!dx && !dy) || nx < 0 || ny < 0 || nx >= kSide || ny >= kSide)
                            continue;
                        std::uint32_t to = cellNode[ny * kSide + nx];
                        if (to == kPathNone)
                            continue;
                        CPathEdge* e = path.NewEdge();
                        e->cost = (dx && dy) ? 1.4142135f : 1.0f;
                        path.AddEdge(from, to, e);
                        // The Boost edge takes its weight from the edge just added, so both graphs
                        // hold the same float.
                        boost::add_edge(from, to, e->cost, boost);
                    }
                }
            }
        }
        // Both ends of this distribution are inclusive, hence the size less one. A pair may repeat
        // or have its start equal to its goal.
        std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(positions.size() - 1));
        for (int i = 0; i < kPairs; ++i)
            pairs.emplace_back(pick(rng), pick(rng));
    }
};

// Built on the first call and then shared by all four benchmarks. They call it before their timed
// loops, so the building is not measured.
Twins& Grid() {
    static Twins twins;
    return twins;
}

float Estimate(const TVector& a, const TVector& b) {
    return (a - b).ApproxLength();
}

// Boost takes the heuristic by value, so it holds a pointer and not the positions themselves. The
// vector must outlive the search.
class BoostHeuristic : public boost::astar_heuristic<BoostGraph, float> {
public:
    BoostHeuristic(const std::vector<TVector>* positions, BoostVertex goal) : m_positions(positions), m_goal(goal) {}
    float operator()(BoostVertex v) const { return Estimate((*m_positions)[v], (*m_positions)[m_goal]); }

private:
    const std::vector<TVector>* m_positions;
    BoostVertex m_goal;
};

// Thrown to leave astar_search, which has no other way to stop before its queue is empty.
struct FoundGoal {};

// Stops the peer at the goal (only here, in the benchmark) and counts its expansions.
class BoostVisitor : public boost::default_astar_visitor {
public:
    BoostVisitor(BoostVertex goal, std::size_t* expanded) : m_goal(goal), m_expanded(expanded) {}
    // Boost calls this when a vertex leaves the queue, not when it is first seen, so stopping here
    // reads the goal's distance after cheaper routes had their chance. The goal is counted before
    // the throw: a search whose start is its goal reports one expansion.
    void examine_vertex(BoostVertex v, const BoostGraph&) {
        ++*m_expanded;
        if (v == m_goal)
            throw FoundGoal();
    }

private:
    BoostVertex m_goal;
    std::size_t* m_expanded;
};

// Indexed by vertex, so n must be the graph's vertex count. One set serves many searches, because
// astar_search initialises all four maps at its start; that pass over every vertex is part of the
// peer's time.
struct BoostMaps {
    std::vector<BoostVertex> predecessor;
    std::vector<float> distance, cost;
    std::vector<boost::default_color_type> colour;
    explicit BoostMaps(std::size_t n) : predecessor(n), distance(n), cost(n), colour(n) {}
};

// The peer's cost of the path, FLT_MAX when there is none.
float BoostSearch(BoostGraph& g, const std::vector<TVector>& positions, BoostMaps& maps, BoostVertex start,
                  BoostVertex goal, std::size_t* expanded) {
    try {
        boost::astar_search(
            g, start, BoostHeuristic(&positions, goal),
            boost::predecessor_map(
                boost::make_iterator_property_map(maps.predecessor.begin(), boost::get(boost::vertex_index, g)))
                .distance_map(
                    boost::make_iterator_property_map(maps.distance.begin(), boost::get(boost::vertex_index, g)))
                .rank_map(boost::make_iterator_property_map(maps.cost.begin(), boost::get(boost::vertex_index, g)))
                .color_map(boost::make_iterator_property_map(maps.colour.begin(), boost::get(boost::vertex_index, g)))
                .visitor(BoostVisitor(goal, expanded)));
    } catch (const FoundGoal&) {
        // Reaching the goal always arrives here. A normal return from astar_search means the queue
        // ran dry without meeting it.
        return maps.distance[goal];
    }
    return FLT_MAX;
}

// Adds to expanded instead of setting it, so callers can pass a running total. The cost is read
// from the goal node itself and must be fetched before another search uses the graph.
float OurSearch(C3DPath& g, std::uint32_t start, std::uint32_t goal, GraphNeighbourList& path, std::size_t* expanded) {
    path.clear();
    bool found = g.FindPath(g.GetNode(start), g.GetNode(goal), &path, FLT_MAX);
    *expanded += g.expandedCount;
    return found ? g.GetNode(goal)->g : FLT_MAX;
}

// Both searches give the same cost for every pair (and agree on which have none).
void CheckEqualCosts() {
    Twins& t = Grid();
    BoostMaps maps(t.positions.size());
    GraphNeighbourList path;
    for (auto [s, g] : t.pairs) {
        std::size_t a = 0, b = 0;
        float ours = OurSearch(t.path, s, g, path, &a);
        float theirs = BoostSearch(t.boost, t.positions, maps, s, g, &b);
        // Equal-cost paths may add their straight and diagonal steps in a different order and
        // round differently, so a relative difference of 1e-4 passes: 0.03 on a cost of 300. Two
        // FLT_MAX results match by equality; a path found by only one search fails both tests.
        bool same = ours == theirs || std::fabs(ours - theirs) <= 1e-4f * std::fabs(theirs);
        if (!same) {
            std::fprintf(stderr, "path costs differ for %u -> %u: %f against %f\n", s, g, ours, theirs);
            std::abort();
        }
    }
}

void BM_FindPath(benchmark::State& state) {
    Twins& t = Grid();
    // Runs before the timed loop. A mismatch aborts the program, so no timings appear for searches
    // that disagree.
    CheckEqualCosts();
    GraphNeighbourList path;
    std::size_t expanded = 0, searches = 0;
    for (auto _ : state) {
        for (auto [s, g] : t.pairs)
            benchmark::DoNotOptimize(OurSearch(t.path, s, g, path, &expanded));
        // One iteration is all 64 pairs, so the reported milliseconds cover 64 searches, while the
        // counters below are per search and per second.
        searches += t.pairs.size();
    }
    state.counters["expanded_per_search"] = double(expanded) / double(searches);
    state.counters["searches_per_s"] = benchmark::Counter(double(searches), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindPath)->Unit(benchmark::kMillisecond);

void BM_BoostAStar(benchmark::State& state) {
    Twins& t = Grid();
    // Allocated once outside the loop, so the timing does not include these arrays.
    BoostMaps maps(t.positions.size());
    std::size_t expanded = 0, searches = 0;
    for (auto _ : state) {
        for (auto [s, g] : t.pairs)
            benchmark::DoNotOptimize(BoostSearch(t.boost, t.positions, maps, s, g, &expanded));
        searches += t.pairs.size();
    }
    state.counters["expanded_per_search"] = double(expanded) / double(searches);
    state.counters["searches_per_s"] = benchmark::Counter(double(searches), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BoostAStar)->Unit(benchmark::kMillisecond);

void BM_Components(benchmark::State& state) {
    Twins& t = Grid();
    std::vector<CGraphNode*> all(t.path.nodes.begin(), t.path.nodes.end());
    // The run's timing line would flood the output.
    platform::DebugSink previous = platform::SetDebugSink([](std::string_view) {});
    for (auto _ : state)
        t.path.CalculateStronglyConnectedComponents(all, nullptr);
    // Put back so that later benchmarks log as before.
    platform::SetDebugSink(previous);
    state.counters["components"] = t.path.componentsFound;
    state.counters["nodes"] = double(all.size());
}
BENCHMARK(BM_Components)->Unit(benchmark::kMillisecond);

// Every edge has its reverse, so a strongly connected component here is simply a region of open
// cells joined to each other. The count should equal the "components" counter of the run above;
// nothing checks this in code.
void BM_BoostStrongComponents(benchmark::State& state) {
    Twins& t = Grid();
    std::vector<int> component(t.positions.size());
    int count = 0;
    for (auto _ : state)
        count = boost::strong_components(
            t.boost, boost::make_iterator_property_map(component.begin(), boost::get(boost::vertex_index, t.boost)));
    state.counters["components"] = count;
}
BENCHMARK(BM_BoostStrongComponents)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

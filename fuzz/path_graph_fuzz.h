#pragma once
// libs: brevolt_core
// What the navigation graph fuzz targets share: seeds saved from graphs built in code, an image
// in the old node layout, and the searches, the component split and the reload every loaded
// graph goes through.

#include "engine/core/path_graph.h"

#include "fuzz/fuzz_seeds.h"

#include <cfloat>
#include <cstring>
#include <vector>

namespace pathfuzz {

inline void Save(fuzzseeds::Seeds& seeds, C3DPath& g) {
    std::vector<std::uint8_t> image;
    g.SaveToBuffer(image);
    seeds.push_back(image);
}

// The graph's image in the old layout: 44-byte nodes, first edge at 8, position at 32.
inline std::vector<std::uint8_t> OldLayoutImage(C3DPath& g) {
    std::vector<std::uint8_t> v101;
    g.SaveToBuffer(v101);
    std::vector<std::uint8_t> v100(v101.begin(), v101.begin() + C3DPath::kHeaderSize);
    const std::uint32_t version = C3DPath::kOldFileVersion;
    std::memcpy(v100.data(), &version, 4);
    for (std::uint32_t i = 0; i < g.GetNodeCount(); ++i) {
        std::vector<std::uint8_t> rec(C3DPath::kOldNodeRecordSize, 0);
        const std::uint8_t* node = v101.data() + C3DPath::kHeaderSize + C3DPath::kNodeRecordSize * i;
        std::memcpy(rec.data() + 8, node, 4);
        std::memcpy(rec.data() + 32, node + 4, 12);
        v100.insert(v100.end(), rec.begin(), rec.end());
    }
    v100.insert(v100.end(), v101.begin() + C3DPath::kHeaderSize + C3DPath::kNodeRecordSize * g.GetNodeCount(),
                v101.end());
    return v100;
}

// From the first node to the last without a limit, then back to the middle one within a cost.
inline void SearchPaths(C3DPath& g) {
    const std::uint32_t n = g.GetNodeCount();
    if (n == 0)
        return;
    GraphNeighbourList path;
    g.FindPath(g.GetNode(0), g.GetNode(n - 1), &path, FLT_MAX);
    path.clear();
    g.FindPath(g.GetNode(n - 1), g.GetNode(n / 2), &path, 10.0f);
}

inline void SplitIntoComponents(C3DPath& g) {
    std::vector<CGraphNode*> all(g.nodes.begin(), g.nodes.end());
    std::vector<std::vector<CGraphNode*>> components;
    g.CalculateStronglyConnectedComponents(all, &components);
}

// The graph's image must load again into a graph of the same kind, with the same counts.
template <class Graph>
void CheckReload(Graph& g) {
    std::vector<std::uint8_t> image;
    g.SaveToBuffer(image);
    Graph reloaded;
    if (!reloaded.LoadFromBuffer(image.data(), image.size()))
        __builtin_trap();
    if (reloaded.GetNodeCount() != g.GetNodeCount() || reloaded.GetEdgeCount() != g.GetEdgeCount())
        __builtin_trap();
}

} // namespace pathfuzz

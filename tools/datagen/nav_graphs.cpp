#include "tools/datagen/datagen.h"

#include "engine/core/demo_terrain.h"
#include "engine/core/octree.h"
#include "engine/core/path_graph.h"
#include "engine/core/terrain_polygon.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace datagen {

namespace fs = std::filesystem;

bool WriteNavGraphs(const fs::path& dataFolder) {
    const fs::path folder = dataFolder / "levels" / "testlevel";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "datagen: creating %s: %s\n", folder.c_str(), ec.message().c_str());
        return false;
    }

    // The battle terrain's faces as collision polygons.
    CTerrainMesh mesh;
    if (!AddTerrainDescription(&mesh, demo_terrain::BattleTerrain())) {
        std::fprintf(stderr, "datagen: the battle terrain names a vertex it does not have\n");
        return false;
    }
    // A loaded level moves its terrain so that the box minimum lies at 1000 on every axis; the
    // graph is built where the battle finds the ground, with the same arithmetic.
    if (!mesh.positions.empty()) {
        TVector low = mesh.positions.front();
        for (const TVector& p : mesh.positions)
            low = TVector(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        const TVector offset(low.x - 1000.0f, low.y - 1000.0f, low.z - 1000.0f);
        for (TVector& p : mesh.positions)
            p = TVector(p.x - offset.x, p.y - offset.y, p.z - offset.z);
    }
    COctree octree;
    BuildTerrainPolygons(&octree, &mesh, 0, 7, 0, 0, 0);

    // Built as a battle builds a level that has no stored graph. The builder's line per polygon
    // and its warnings for pairs that neighbouring polygons share would bury the generator's
    // output, so only its other lines pass.
    C3DPath graph;
    {
        platform::DebugSink previous;
        previous = platform::SetDebugSink([&previous](std::string_view text) {
            if (text.rfind("Processing poly ", 0) == 0 || text == "C3DPath: warning adding dup edge!!!\n")
                return;
            if (previous)
                previous(text);
            else
                std::fwrite(text.data(), 1, text.size(), stderr);
        });
        graph.Build(&octree, 0.4f, 0.5f, 2, 0.75f, 1.0f, false, false, 0.0f, 0.0f, 1.0f, 1.0f);
        graph.RemoveIsolatedClusters();
        platform::SetDebugSink(previous);
    }
    if (graph.GetNodeCount() == 0) {
        std::fprintf(stderr, "datagen: the battle terrain gave an empty navigation graph\n");
        return false;
    }

    std::vector<std::uint8_t> image;
    graph.SaveToBuffer(image);
    const fs::path path = folder / "nav_graph.bin";
    if (!platform::WriteFileAtomic(path.string(), image.data(), image.size())) {
        std::fprintf(stderr, "datagen: writing %s failed\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace datagen

/*
 * Loads, builds, saves and draws the battle's navigation graph. LoadNavGraph takes the path from
 * NavGraphPath, reads a stored graph if something exists there, and otherwise builds one from the
 * level's octree and stores it through WriteFileAt, once before and once after the isolated
 * clusters are removed. Drawing goes from Render over DebugRender to EdgeColor, which reads the
 * stamps that the latest search left on the nodes.
 */
#include "game/battle/bv_graph.h"

#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_level.h"
#include "platform/files/files.h"

#include <cstring>
#include <optional>
#include <vector>

void CBVGraph::GetNeighbours(CGraphNode* node, GraphNeighbourList* out) {
    // The battle walks the rings by the path graph's own rule.
    C3DPath::GetNeighbours(node, out);
}

void CBVGraph::Render(CSceneRendererInterface* renderer) {
    DebugRender(renderer);
}

TColor CBVGraph::EdgeColor(const CPathEdge& edge) const {
    // An edge whose start index lies outside the node list is treated as not reached and coloured
    // by its name alone.
    const CPathNode* from = edge.from < nodes.size() ? nodes[edge.from] : nullptr;
    // Stamps start at 0, so before any search no node counts as reached.
    if (from && lastSearchEpoch != 0 && from->stamp == lastSearchEpoch)
        return TColor(kSearchedColor);
    // The comparison is strict: name 501 is the first to get the high colour, while 500 still gets
    // kEdgeColor.
    if (edge.nameIndex != kPathNone && edge.nameIndex > kHighNameStart)
        return TColor(kHighNameColor);
    return TColor(kEdgeColor);
}

void CBVGraph::DebugRender(CSceneRendererInterface* renderer) {
    if (!renderer)
        return;
    for (const CPathEdge* e : edges) {
        if (e->IsRemoved() || e->from >= nodes.size() || e->to >= nodes.size())
            continue;
        renderer->DrawLine(nodes[e->from]->position, nodes[e->to]->position, EdgeColor(*e));
    }
}

std::string NavGraphPath(const CGameLevel& level) {
    std::string folder = level.GetSideFileFolder();
    if (!folder.empty() && !platform::IsContainedPath(folder)) {
        DebugPrintf("CBVGraph: the side-file folder '%s' leaves the program folder; using the working folder.\n",
                    folder.c_str());
        folder.clear();
    }
    // Nothing is put between folder and file name, so the folder has to end in its own separator.
    return folder + CBVGraph::kFileName;
}

namespace {

bool WriteGraphImage(CBVGraph& graph, const std::string& path) {
    std::vector<std::uint8_t> image;
    graph.SaveToBuffer(image);
    return WriteFileAt(path.c_str(), image.data(), static_cast<std::uint32_t>(image.size()), 0);
}

} // namespace

std::unique_ptr<CBVGraph> LoadNavGraph(CGameLevel* level) {
    auto graph = std::make_unique<CBVGraph>();
    if (!level) {
        DebugPrintf("CBVGraph: no level to load the navigation graph for.\n");
        return graph;
    }
    const std::string path = NavGraphPath(*level);

    // A folder of that name exists as well, but cannot be read as a graph.
    if (platform::FileExists(path) || platform::DirectoryExists(path)) {
        std::optional<std::vector<std::uint8_t>> data = platform::ReadWholeFile(path);
        if (!data) {
            // An unreadable graph ends the load here instead of falling through to the build, so
            // what is stored under that name is not overwritten.
            ReportFileOpenError(path.c_str());
            return graph;
        }
        // The reader gets the data with a NUL behind it, as the file buffer always has one.
        const std::size_t size = data->size();
        data->push_back(0);
        graph->LoadFromBuffer(data->data(), size);
        return graph;
    }

    graph->Build(level->GetOctree(), 0.4f, 0.5f, 2, 0.75f, 1.0f, false, false, 0.0f, 0.0f, 1.0f, 1.0f);
    DebugOutputString("Added walkable path nodes.\n");
    DebugOutputString("Saving node data.\n");
    // The results of both saves are ignored: the graph in memory is returned even when it could
    // not be stored.
    WriteGraphImage(*graph, path);
    DebugOutputString("Removing isolated clusters.\n");
    graph->RemoveIsolatedClusters();
    DebugOutputString("Done removing isolated clusters.\n");
    WriteGraphImage(*graph, path);
    return graph;
}

bool WriteFileAt(const char* path, const void* data, std::uint32_t size, std::int32_t offset) {
    if (!path || !data || !*path)
        return false;
    if (!platform::IsContainedPath(path)) {
        DebugPrintf("WriteFileAt: refused '%s': files are written only inside the program folder.\n", path);
        return false;
    }
    // The negative test comes first because the cast would turn -1 into a huge number. The sum is
    // taken in 64 bits, so a large offset plus a large size cannot wrap round below the limit.
    if (offset < 0 || static_cast<std::uint64_t>(offset) + size > platform::kMaxWholeFileBytes) {
        DebugPrintf("Bad Seek Position! %s, %d\n", path, offset);
        return false;
    }

    // The file is made anew; a non-zero offset leaves zeros before the data.
    std::vector<std::uint8_t> contents;
    const void* bytes = data;
    std::size_t length = size;
    if (offset != 0) {
        // With offset 16 and size 4 the file becomes 20 bytes long, the first 16 of them zero.
        contents.assign(static_cast<std::size_t>(offset) + size, 0);
        if (size)
            std::memcpy(contents.data() + offset, data, size);
        bytes = contents.data();
        length = contents.size();
    }

    platform::FileFailure failure;
    if (!platform::WriteFileAtomic(path, bytes, length, &failure)) {
        ReportFileCreateError(path);
        if (failure.step != platform::FileStep::Open)
            DebugPrintf("WriteFileAt: the %s step failed; '%s' keeps its old contents.\n",
                        platform::FileStepName(failure.step), path);
        return false;
    }
    return true;
}

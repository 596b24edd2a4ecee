#pragma once
// CBVGraph: the battle's navigation graph. A spatial path graph with its own neighbour walk and
// debug colours, loaded from the level's stored "nav_graph.bin" or, when the level has none,
// built from the level's walkable terrain, cleaned and stored for the next battle there.

#include "engine/core/color.h"
#include "engine/core/spatial_path.h"

#include <cstdint>
#include <memory>
#include <string>

class CGameLevel;
class CSceneRendererInterface;

class CBVGraph : public C3DSpatialPath {
public:
    static constexpr const char* kFileName = "nav_graph.bin";
    // Debug colours: an edge leaving a node the latest search reached, a named edge of the
    // higher name range, any other edge.
    static constexpr std::uint32_t kSearchedColor = 0xFFFFFF00u;
    static constexpr std::uint32_t kHighNameColor = 0xFFFF8000u;
    static constexpr std::uint32_t kEdgeColor = 0xFF0000FFu;
    static constexpr std::uint32_t kHighNameStart = 500; // names above this index

    // The edges of the node's ring that the current search epoch has not stamped, each with
    // its end node; the edge data word is the edge's index.
    void GetNeighbours(CGraphNode* node, GraphNeighbourList* out) override;
    // The debug view of the bounded-object part.
    void Render(CSceneRendererInterface* renderer) override;
    // Every edge that is not removed, as a line from its start node to its end node.
    void DebugRender(CSceneRendererInterface* renderer);
    // The colour DebugRender gives an edge.
    TColor EdgeColor(const CPathEdge& edge) const;
};

// Where a level keeps its graph: its side-file folder followed directly by "nav_graph.bin". A
// folder that would lead outside the program folder is refused with a debug line and the bare
// file name used, as for a level without a folder.
std::string NavGraphPath(const CGameLevel& level);

// The battle's load-or-build of its navigation graph (the battle's logic class takes it over
// when it lands). A stored graph is read whole and loaded; a stored graph that cannot be read
// leaves the graph empty. Without one the graph is built from the level's octree, saved, cut to
// its largest strongly connected part and saved again. Never null.
std::unique_ptr<CBVGraph> LoadNavGraph(CGameLevel* level);

// Writes size bytes at offset into the file at path, made anew: false without a path or data.
// A non-zero offset leaves that many zero bytes before the data. The old file stays whole when
// any step fails. Only relative paths inside the program folder are written.
bool WriteFileAt(const char* path, const void* data, std::uint32_t size, std::int32_t offset);

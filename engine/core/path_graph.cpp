#include "engine/core/path_graph.h"

C3DPath::C3DPath() {
    categoryFlags = kBoundedFlags;
}

C3DPath::~C3DPath() = default;

void C3DPath::GetNeighbours(CGraphNode*, GraphNeighbourList*) {}
float C3DPath::EdgeCost(CGraphNode*, CGraphNode*, std::uint32_t) {
    return 0.0f;
}
float C3DPath::Heuristic(CGraphNode*, CGraphNode*) {
    return 0.0f;
}
CPathEdge* C3DPath::NewEdge() {
    return new CPathEdge;
}
std::uint32_t C3DPath::AddNode(const TVector&, float) {
    return kPathNone;
}
bool C3DPath::LoadFromBuffer(const std::uint8_t*, std::size_t) {
    return false;
}
std::uint32_t C3DPath::FindClosestEdge(const TVector&, const PathIndexList*) {
    return kPathNone;
}
void C3DPath::FindEdgesInRadius(const TVector&, float, PathIndexList*, const PathIndexList*) {}
std::uint32_t C3DPath::FindClosestNode(const TVector&, const PathIndexList*) {
    return kPathNone;
}
void C3DPath::FindNodesInRadius(const TVector&, float, PathIndexList*, const PathIndexList*) {}
std::uint32_t C3DPath::AddEdge(std::uint32_t, std::uint32_t, CPathEdge* e) {
    delete e;
    return kPathNone;
}
void C3DPath::RemoveNode(CGraphNode*) {}
void C3DPath::RemoveEdge(std::uint32_t) {}
void C3DPath::Cleanup() {}
void C3DPath::Render(CSceneRendererInterface* renderer) {
    DebugRender(renderer);
}
std::uint32_t C3DPath::ConnectPoints(const TVector&, const TVector&, const char*, float) {
    return kPathNone;
}
void C3DPath::RemoveIsolatedClusters() {}
void C3DPath::Translate(const TVector&) {}
void C3DPath::SaveToBuffer(std::vector<std::uint8_t>&) {}
bool C3DPath::SaveToFile(std::string_view) {
    return false;
}
bool C3DPath::LoadFromFile(std::string_view) {
    return false;
}
void C3DPath::DebugRender(CSceneRendererInterface*) {}
std::uint32_t C3DPath::IndexOfNode(const CGraphNode*) const {
    return kPathNone;
}
std::array<std::uint8_t, 16> C3DPath::NewGuid() {
    return {};
}
TColor C3DPath::ComponentColor(std::uint32_t) {
    return TColor(0xFF000000u);
}
bool& C3DPath::DebugShowFlag() {
    static bool show = false;
    return show;
}

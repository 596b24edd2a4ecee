/*
 * Stores terrain as indexed triangles and wraps each face in an object that an octree can hold and
 * a query can hit. Vertices must be added before the faces that use them, and BuildTerrainPolygons
 * runs after the faces are in. A polygon keeps a mesh pointer and a face number and looks up
 * vertices, normal and texture when asked, so the mesh has to outlive it. Its box is computed
 * once, at construction, and does not follow later changes to the positions.
 */
#include "engine/core/terrain_polygon.h"

#include "engine/core/debug.h"
#include "engine/core/demo_terrain.h"
#include "engine/core/intersection.h"
#include "engine/core/octree.h"

namespace {

// A row's position is its surface number, repeated in its last field. Reordering rows would break
// kSurfaceConcrete and kSurfaceWater, which name rows 0 and 16.
const SurfaceMaterial kMaterials[kSurfaceMaterialCount] = {
    {"CONCRETE", 0.9f, 0.10f, 0.1f, 0, 0}, {"ASPHALT", 0.9f, 0.10f, 0.1f, 0, 1}, {"DIRT", 0.7f, 0.05f, 0.8f, 1, 2},
    {"GRASS", 0.6f, 0.05f, 0.3f, 2, 3},    {"SAND", 0.5f, 0.02f, 1.0f, 1, 4},    {"GRAVEL", 0.6f, 0.10f, 0.6f, 3, 5},
    {"MUD", 0.3f, 0.01f, 0.5f, 4, 6},      {"ROCK", 0.8f, 0.20f, 0.2f, 3, 7},    {"SNOW", 0.3f, 0.02f, 0.4f, 5, 8},
    {"ICE", 0.1f, 0.10f, 0.0f, 5, 9},      {"WOOD", 0.7f, 0.25f, 0.1f, 6, 10},   {"METAL", 0.5f, 0.30f, 0.0f, 7, 11},
    {"GLASS", 0.4f, 0.30f, 0.0f, 8, 12},   {"RUBBER", 1.0f, 0.60f, 0.0f, 9, 13}, {"CARPET", 0.9f, 0.05f, 0.1f, 10, 14},
    {"TILE", 0.7f, 0.15f, 0.0f, 0, 15},    {"WATER", 0.1f, 0.00f, 0.0f, 11, 16}, {"SWAMP", 0.2f, 0.00f, 0.2f, 4, 17},
    {"BRICK", 0.8f, 0.15f, 0.2f, 0, 18},   {"LEAVES", 0.6f, 0.05f, 0.3f, 2, 19}, {"PLASTIC", 0.6f, 0.35f, 0.0f, 9, 20},
    {"CLOTH", 0.8f, 0.05f, 0.0f, 10, 21},  {"FLESH", 0.8f, 0.10f, 0.0f, 12, 22},
};

} // namespace

const SurfaceMaterial& GetSurfaceMaterial(std::uint32_t index) {
    return index < kSurfaceMaterialCount ? kMaterials[index] : kMaterials[kSurfaceConcrete];
}

CTerrainMesh::CTerrainMesh() = default;

CTerrainMesh::~CTerrainMesh() {
    // The polygons leave their octrees as they go.
    polygons.clear();
}

std::uint32_t CTerrainMesh::AddVertex(const TVector& p) {
    // Faces store u16 indices, so the last vertex accepted is number 65535.
    if (positions.size() > 0xFFFF) {
        DebugPrintf("CTerrainMesh: more than 65536 vertices\n");
        return 0xFFFFFFFFu;
    }
    positions.push_back(p);
    return static_cast<std::uint32_t>(positions.size() - 1);
}

std::uint32_t CTerrainMesh::AddFace(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t materialIndex) {
    if (a >= positions.size() || b >= positions.size() || c >= positions.size()) {
        DebugPrintf("CTerrainMesh: face names a vertex it does not have\n");
        return 0xFFFFFFFFu;
    }
    TerrainFace f;
    f.vertex[0] = static_cast<std::uint16_t>(a);
    f.vertex[1] = static_cast<std::uint16_t>(b);
    f.vertex[2] = static_cast<std::uint16_t>(c);
    // The cross product of the edges from a: (0,0,0), (1,0,0), (0,1,0) give a normal of (0,0,1),
    // and swapping b and c reverses it.
    TVector n = Cross(positions[b] - positions[a], positions[c] - positions[a]);
    float len = n.Length();
    f.normal = len > 0.0f ? n * (1.0f / len) : TVector(0.0f, 0.0f, 0.0f);
    f.materialIndex = materialIndex;
    faces.push_back(f);
    return static_cast<std::uint32_t>(faces.size() - 1);
}

std::uint32_t CTerrainMesh::AddSurfaceTexture(std::uint32_t surface) {
    TerrainMaterialTexture t;
    // Only the low 8 bits are kept: surface 16 becomes 0x10000000, which Surface() shifts back to
    // 16.
    t.flags = (surface & 0xFF) << 24;
    textures.push_back(t);
    return static_cast<std::uint32_t>(textures.size() - 1);
}

bool CTerrainMesh::GetTriangle(std::uint32_t face, TVector out[3]) const {
    if (face >= faces.size())
        return false;
    for (int k = 0; k < 3; ++k) {
        std::uint32_t v = faces[face].vertex[k];
        // Checked again here because faces and positions are public and can change after AddFace.
        // On failure, out may already hold some vertices.
        if (v >= positions.size())
            return false;
        out[k] = positions[v];
    }
    return true;
}

CTerrainPolygon::CTerrainPolygon(const CTerrainMesh* mesh, std::uint32_t face) : m_mesh(mesh), m_face(face) {
    // Assigned rather than combined, so these bits replace any category set by the base.
    categoryFlags = kCategory;
    TVector v[3];
    if (GetTriangle(v))
        box.SetFromTriangle(v[0], v[1], v[2]);
}

bool CTerrainPolygon::Intersect(GenericIntersection& query) {
    TVector v[3];
    if (!GetTriangle(v))
        return false;
    // Both faces count until collision selects the side by the query's flags.
    return query.IntersectTriangle(v[0], v[1], v[2], GetNormal(), 1, GetFaceIndex());
}

bool CTerrainPolygon::GetTriangle(TVector out[3]) const {
    return m_mesh && m_mesh->GetTriangle(GetFaceIndex(), out);
}

TVector CTerrainPolygon::GetNormal() const {
    std::uint32_t f = GetFaceIndex();
    if (!m_mesh || f >= m_mesh->faces.size())
        return {0.0f, 0.0f, 0.0f};
    return m_mesh->faces[f].normal;
}

const TerrainMaterialTexture* CTerrainPolygon::GetTexture() const {
    std::uint32_t f = GetFaceIndex();
    if (!m_mesh || f >= m_mesh->faces.size())
        return nullptr;
    std::uint32_t m = m_mesh->faces[f].materialIndex;
    // The pointer goes into the textures vector, so adding a texture later can invalidate it.
    return m < m_mesh->textures.size() ? &m_mesh->textures[m] : nullptr;
}

void BuildTerrainPolygons(COctree* octree, CTerrainMesh* mesh, std::uint32_t, std::uint32_t maxDepth, std::uint32_t,
                          std::uint32_t, std::uint32_t) {
    if (!mesh)
        return;
    // Starts after the polygons already built, so a repeated call covers just the new faces: with
    // 10 built and 4 added, f runs from 10 to 13. This keeps polygon and face numbers equal.
    for (std::uint32_t f = static_cast<std::uint32_t>(mesh->polygons.size()); f < mesh->faces.size(); ++f) {
        mesh->polygons.push_back(std::make_unique<CTerrainPolygon>(mesh, f));
        // The octree receives the heap object's address, which stays valid when the polygons
        // vector grows. Without an octree the polygons are still built.
        if (octree)
            octree->InsertObject(mesh->polygons.back().get(), maxDepth, 3);
    }
}

bool AddTerrainDescription(CTerrainMesh* mesh, const demo_terrain::Terrain& terrain) {
    if (!mesh)
        return false;
    // The description's indices are used without an offset, so textures and vertices must both
    // start at 0 in the mesh.
    for (std::uint32_t s = 0; s < kSurfaceMaterialCount; ++s)
        mesh->AddSurfaceTexture(s);
    for (const demo_terrain::Vertex& v : terrain.vertices)
        mesh->AddVertex(TVector(v.x, v.y, v.z));
    bool ok = true;
    // A refused face doesn't stop the loop: the rest are still added, and the faces after it get
    // numbers one lower than their place in the description.
    for (const demo_terrain::Triangle& t : terrain.triangles)
        ok &= mesh->AddFace(t.v[0], t.v[1], t.v[2], t.surface) != 0xFFFFFFFFu;
    return ok;
}

#pragma once
// Terrain collision polygons: one bounded object per face of a terrain mesh, found in the level's
// octree by segment queries and by the path graph builder. The mesh keeps the vertex positions,
// the faces with their normals and material indices, and the material textures whose flag
// word's top byte names the face's surface material. The surface material table is here too.

#include "engine/core/bounded_object.h"
#include "engine/core/vector.h"

#include <cstdint>
#include <memory>
#include <vector>

class COctree;
class CTerrainPolygon;
namespace demo_terrain {
struct Terrain;
}

// One entry of the surface material table (32 bytes).
struct SurfaceMaterial {
    char name[16];
    float friction;
    float bounce;
    float dust;
    std::uint16_t soundSet;
    std::uint16_t index; // the material's own index
};
static_assert(sizeof(SurfaceMaterial) == 32);

constexpr std::uint32_t kSurfaceMaterialCount = 23;
constexpr std::uint16_t kSurfaceConcrete = 0;
constexpr std::uint16_t kSurfaceWater = 16;

// Material index of the table; an index past the table gives material 0, "CONCRETE".
const SurfaceMaterial& GetSurfaceMaterial(std::uint32_t index);

// What a terrain face's material names: a texture whose flag word's top byte is the surface.
struct TerrainMaterialTexture {
    std::uint32_t flags = 0;
    std::uint32_t Surface() const { return flags >> 24; }
};

struct TerrainFace {
    std::uint16_t vertex[3] = {0, 0, 0};
    TVector normal;                            // unit, right-handed from the vertex order
    std::uint32_t materialIndex = 0xFFFFFFFFu; // into the mesh's textures; none when past them
};

class CTerrainMesh {
public:
    CTerrainMesh();
    ~CTerrainMesh();
    CTerrainMesh(const CTerrainMesh&) = delete;
    CTerrainMesh& operator=(const CTerrainMesh&) = delete;

    // Index of the new vertex; -1 once the u16 indices are used up.
    std::uint32_t AddVertex(const TVector& p);
    // A face over three vertices, its normal from their order (zero for a degenerate face);
    // -1 when a vertex index is out of range.
    std::uint32_t AddFace(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t materialIndex);
    // A texture whose flag word carries surface material `surface`; returns its index.
    std::uint32_t AddSurfaceTexture(std::uint32_t surface);

    // The face's three vertex positions; false for a face or vertex index out of range.
    bool GetTriangle(std::uint32_t face, TVector out[3]) const;

    std::vector<TVector> positions;
    std::vector<TerrainFace> faces;
    std::vector<TerrainMaterialTexture> textures;
    // The collision polygons built over the faces; the terrain owns them.
    std::vector<std::unique_ptr<CTerrainPolygon>> polygons;
};

class CTerrainPolygon : public CBoundedObject {
public:
    static constexpr std::uint32_t kCategory = CBoundedObject::kTerrainPolygon | CBoundedObject::kCollision;

    // The face part: the polygon's face of its mesh.
    class Face {
    public:
        explicit Face(std::uint32_t index) : m_index(index) {}
        virtual ~Face() = default;
        virtual std::uint32_t GetFaceIndex() const { return m_index; }

    private:
        std::uint32_t m_index;
    };

    CTerrainPolygon(const CTerrainMesh* mesh, std::uint32_t face);

    // The segment (or other query) against the face's triangle; a hit carries the face index.
    bool Intersect(GenericIntersection& query) override;

    const CTerrainMesh* GetMesh() const { return m_mesh; }
    const Face& GetFace() const { return m_face; }
    std::uint32_t GetFaceIndex() const { return m_face.GetFaceIndex(); }
    // The triangle's vertices through the mesh; false when the face is not in the mesh.
    bool GetTriangle(TVector out[3]) const;
    // The face normal; zero when the face is not in the mesh.
    TVector GetNormal() const;
    // The face's texture, null when its material index names none.
    const TerrainMaterialTexture* GetTexture() const;

private:
    const CTerrainMesh* m_mesh;
    Face m_face;
};

// Builds one collision polygon per face of the mesh (the mesh keeps them) and inserts them into
// the octree. The remaining words shape the octree insert and are kept for it.
void BuildTerrainPolygons(COctree* octree, CTerrainMesh* mesh, std::uint32_t unused0 = 0, std::uint32_t maxDepth = 7,
                          std::uint32_t unused1 = 0, std::uint32_t a = 0, std::uint32_t b = 0);

// Fills an empty mesh from a terrain description: first one texture per surface material, so
// that a face's material index is its surface, then the vertices and the faces. False when a
// face names a vertex the description does not have.
bool AddTerrainDescription(CTerrainMesh* mesh, const demo_terrain::Terrain& terrain);

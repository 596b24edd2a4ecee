/*
 * Checks the surface material lookup and the polygons that stand for the faces of a terrain mesh.
 * The mesh holds vertices, faces, textures and the polygons themselves. BuildTerrainPolygons makes
 * one polygon per face that lacks one and enters it in the octree, from where a ray query gets
 * back both the polygon and its face index.
 */
#include "engine/core/intersection.h"
#include "engine/core/octree.h"
#include "engine/core/terrain_polygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

TEST(SurfaceMaterial, TableAndItsFallback) {
    struct Case {
        std::uint32_t index;
        const char* name;
        std::uint16_t own;
    };
    // Index 22 is the last with an entry of its own; from 23 up the lookup answers entry 0.
    const Case cases[] = {{0, "CONCRETE", 0},  {16, "WATER", 16},    {22, "FLESH", 22},
                          {23, "CONCRETE", 0}, {255, "CONCRETE", 0}, {0xffffffffu, "CONCRETE", 0}};
    for (const Case& c : cases) {
        const SurfaceMaterial& m = GetSurfaceMaterial(c.index);
        EXPECT_STREQ(m.name, c.name) << c.index;
        EXPECT_EQ(m.index, c.own) << c.index;
    }
    for (std::uint32_t i = 0; i < kSurfaceMaterialCount; ++i)
        EXPECT_EQ(GetSurfaceMaterial(i).index, i);
}

TEST(TerrainPolygon, ReadsItsFaceThroughTheMesh) {
    CTerrainMesh mesh;
    std::uint32_t water = mesh.AddSurfaceTexture(kSurfaceWater);
    mesh.AddVertex(TVector(0, 0, 0));
    mesh.AddVertex(TVector(2, 0, 0));
    mesh.AddVertex(TVector(0, 2, 2));
    mesh.AddFace(0, 1, 2, water);
    mesh.AddFace(0, 2, 1, 7); // names no texture
    // Vertex 3 is one past the three added, so the face is refused and gets no polygon below.
    EXPECT_EQ(mesh.AddFace(0, 1, 3, water), 0xffffffffu);
    COctree tree;
    BuildTerrainPolygons(&tree, &mesh, 0, 7, 0, 0, 0);
    ASSERT_EQ(mesh.polygons.size(), 2u);
    ASSERT_EQ(tree.Members().size(), 2u);

    const CTerrainPolygon& p = *mesh.polygons[0];
    EXPECT_EQ(p.categoryFlags, 0x180005u); // 0x1: in the octree
    EXPECT_EQ(p.GetFaceIndex(), 0u);
    EXPECT_TRUE(p.box == TBox(TVector(0, 0, 0), TVector(2, 2, 2)));
    TVector n = p.GetNormal();
    EXPECT_NEAR(n.x, 0.0f, 1e-6f);
    // The edges (2,0,0) and (0,2,2) cross to (0,-4,4), which normalises to (0,-0.7071,0.7071).
    EXPECT_NEAR(n.y, -0.70710677f, 1e-6f);
    EXPECT_NEAR(n.z, 0.70710677f, 1e-6f);
    ASSERT_NE(p.GetTexture(), nullptr);
    EXPECT_EQ(p.GetTexture()->Surface(), kSurfaceWater);
    EXPECT_EQ(mesh.polygons[1]->GetTexture(), nullptr);
    EXPECT_LT(mesh.polygons[1]->GetNormal().z, 0.0f);

    // A segment query finds the face and says which.
    RayInfo ray(TVector(0.5f, 0.5f, 5), TVector(0.5f, 0.5f, -5));
    CBoundedObject* hit = nullptr;
    ASSERT_TRUE(tree.IntersectNearest(ray, &hit, 0x100004, true));
    EXPECT_EQ(hit, mesh.polygons[1].get()); // of two equal hits the first listed, the newest
    EXPECT_EQ(ray.result.hitIndex, 1);
    // The face lies in the plane z = y, so the ray at y 0.5 meets it at z 0.5.
    EXPECT_NEAR(ray.result.point.z, 0.5f, 1e-6f);

    // Building again adds nothing for faces that already have polygons.
    BuildTerrainPolygons(&tree, &mesh, 0, 7, 0, 0, 0);
    EXPECT_EQ(mesh.polygons.size(), 2u);
    // Dropping the polygons must also take them out of the octree, or it would keep dangling
    // pointers.
    mesh.polygons.clear();
    EXPECT_TRUE(tree.Members().empty());
}

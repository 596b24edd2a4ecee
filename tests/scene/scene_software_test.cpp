// The software path: near-plane clipping keeps winding and puts new vertices on the plane,
// rigid faces are culled before their transform and skinned ones after, vertices are relit once
// per interval, shared and transformed once per object, batches never pass the 16-bit index
// range, translucent batches queue only in the main pass and sort by their mean depth in both
// camera modes, layers colour by their weight, and sections draw only on a device with hardware
// transform and lighting.
#include "engine/core/fog_settings.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/view_parameters.h"
#include "engine/mesh/light.h"
#include "engine/mesh/light_manager.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/mesh_layer.h"
#include "engine/mesh/mesh_section.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/mesh/skin.h"
#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"
#include "engine/scene/scene_renderer.h"
#include "tests/scene/recording_rasterizer.h"
#include "tests/scene/scene_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr float kNear = 1.0f;
constexpr float kFar = 101.0f;

// One face per three positions, untextured, grey corners; the camera sits at the origin looking
// along +x.
std::unique_ptr<ShadedMesh> TriangleMesh(const std::vector<TVector>& positions, bool faceNormals = true) {
    auto mesh = std::make_unique<ShadedMesh>();
    std::strncpy(mesh->meshName, "tri", ShadedMesh::kNameSize - 1);
    mesh->fileName = "tri.mesh";
    mesh->vertexCount = static_cast<std::uint32_t>(positions.size());
    mesh->allPositions.Assign(std::vector<TVector>(positions));
    for (std::uint16_t i = 0; i < positions.size(); ++i)
        mesh->cornerPositions.push_back(i);
    mesh->faces.resize(positions.size() / 3);
    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        mesh->faces[f].textureIndex = -1;
        for (int k = 0; k < 3; ++k) {
            mesh->faces[f].corner[k].word = 0xFF808080u;
            mesh->faces[f].corner[k].uvIndex = static_cast<std::uint32_t>(f * 3 + k);
        }
    }
    for (std::size_t i = 0; i < positions.size(); ++i) {
        mesh->uvs.push_back(0.1f * static_cast<float>(i));
        mesh->uvs.push_back(0.5f);
    }
    mesh->PointCurrentFrame();
    mesh->RecomputeBounds();
    if (faceNormals)
        mesh->ComputeAllFaceNormals();
    return mesh;
}

// A face at depth x facing the camera (front) or away from it.
std::vector<TVector> Face(float x0, float x1, float x2, bool front = true) {
    std::vector<TVector> p = {{x0, 1.0f, 1.0f}, {x1, -1.0f, 1.0f}, {x2, 0.0f, -1.0f}};
    if (!front)
        std::swap(p[1], p[2]);
    return p;
}

std::unique_ptr<CShadedMeshInstance> Bind(ShadedMesh& mesh) {
    auto instance = std::make_unique<CShadedMeshInstance>();
    EXPECT_TRUE(instance->BindShaded(&mesh, false, false, false, 1e7f, 1e7f, nullptr, false, nullptr));
    return instance;
}

// A mesh of the positions with faces over the corner list, all grey and untextured, and the
// list of all its faces.
std::unique_ptr<ShadedMesh> MeshOfCorners(const std::vector<TVector>& positions,
                                          const std::vector<std::uint16_t>& corners) {
    auto mesh = TriangleMesh(Face(5.0f, 5.0f, 5.0f), false);
    mesh->vertexCount = static_cast<std::uint32_t>(positions.size());
    mesh->allPositions.Assign(std::vector<TVector>(positions));
    mesh->cornerPositions = corners;
    mesh->faces.assign(mesh->cornerPositions.size() / 3, mesh->faces[0]);
    mesh->PointCurrentFrame();
    return mesh;
}

std::vector<std::uint32_t> AllFaces(const ShadedMesh& mesh) {
    std::vector<std::uint32_t> faces(mesh.faces.size());
    for (std::uint32_t f = 0; f < faces.size(); ++f)
        faces[f] = f;
    return faces;
}

float SignedArea(const TLVertex& a, const TLVertex& b, const TLVertex& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

struct SoftwareRig {
    explicit SoftwareRig(bool orthographic = false) {
        renderer.AttachRasterizer(&device, 0, 0);
        CViewParameters camera;
        InitViewParameters(camera);
        camera.nearDistance = kNear;
        camera.farDistance = kFar;
        camera.SetFieldOfView(1.5707964f);
        if (orthographic) {
            camera.SetOrthographic();
            camera.SetOrthoSize(20.0f);
        }
        renderer.SetCamera(camera, nullptr);
        EXPECT_TRUE(renderer.BeginRender(nullptr, nullptr, true));
        device.ResetRecords();
    }
    // Starts the instance as an object and runs its faces as one batch per list.
    void Draw(CShadedMeshInstance& instance, const std::vector<std::vector<std::uint32_t>>& faceLists,
              bool drawNow = true) {
        TMatrix4 world;
        instance.GetWorldTransform().GetMatrix4(world);
        renderer.SetObjectMatrix(world);
        std::vector<FaceList> lists;
        for (const auto& faces : faceLists)
            lists.push_back({static_cast<std::uint32_t>(faces.size()), faces.data()});
        renderer.DrawFaceBatch(&instance, lists, drawNow);
    }

    CRecordingRasterizer device{640, 480};
    CSceneRenderer renderer;
};

TEST(SceneSoftware, NearClippingKeepsWindingAndPutsNewVerticesOnThePlane) {
    struct Case {
        float x[3];
        std::uint32_t triangles, nearVertices;
    } cases[] = {
        {{5.0f, 5.0f, 5.0f}, 1, 0},  {{0.5f, 5.0f, 5.0f}, 2, 2}, {{5.0f, 0.5f, 4.0f}, 2, 2},
        {{5.0f, 6.0f, -2.0f}, 2, 2}, {{0.5f, 0.2f, 5.0f}, 1, 2}, {{5.0f, -1.0f, 1.0f}, 1, 2},
        {{1.0f, 0.5f, -3.0f}, 0, 0}, // on the plane counts as behind it
    };
    for (const Case& c : cases)
        for (bool ortho : {false, true}) {
            auto mesh = TriangleMesh(Face(c.x[0], c.x[1], c.x[2]), false);
            auto instance = Bind(*mesh);
            SoftwareRig rig(ortho);
            rig.Draw(*instance, {{0}});
            EXPECT_EQ(rig.renderer.statistics[CSceneRenderer::kStatNearVertices], c.nearVertices) << c.x[0] << c.x[1];
            EXPECT_EQ(rig.device.ImageTriangles(), c.triangles) << c.x[0] << c.x[1];
            if (!c.triangles)
                continue;
            const auto& image = rig.device.images.at(0);
            for (std::size_t t = 0; t < image.indices.size(); t += 3) {
                const TLVertex* v[3];
                for (int k = 0; k < 3; ++k) {
                    ASSERT_LT(image.indices[t + k], image.vertices.size());
                    v[k] = &image.vertices[image.indices[t + k]];
                    EXPECT_GT(v[k]->rhw, 0.0f); // no unprojected corner reaches the device
                }
                // Seen from the camera the front face keeps its screen winding.
                EXPECT_GT(SignedArea(*v[0], *v[1], *v[2]), 0.0f) << c.x[0] << c.x[1] << " triangle " << t / 3;
            }
            std::uint32_t onPlane = 0;
            for (const TLVertex& v : image.vertices)
                if (v.rhw == 1.0f / kNear && v.z == 0.0f)
                    ++onPlane;
            EXPECT_GE(onPlane, c.nearVertices);
        }
}

TEST(SceneSoftware, NewNearVerticesInterpolateCoordinatesAndColours) {
    // Corner 0 at half the near distance: the new vertices sit halfway along edges of length 9 at
    // t = 0.5 / 4.5, so coordinates and colours move by that fraction towards the far corners.
    auto mesh = TriangleMesh(Face(0.5f, 5.0f, 5.0f), false);
    auto instance = Bind(*mesh);
    instance->cornerColours = {0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu};
    SoftwareRig rig;
    rig.Draw(*instance, {{0}});
    const auto& image = rig.device.images.at(0);
    ASSERT_EQ(image.vertices.size(), 5u);
    const float t = 0.5f / 4.5f;
    for (std::size_t i = 3; i < 5; ++i) {
        const TLVertex& v = image.vertices[i];
        EXPECT_FLOAT_EQ(v.rhw, 1.0f / kNear);
        const float u = i == 3 ? 0.1f : 0.2f;
        EXPECT_NEAR(v.u0, u * t, 1e-6f);
        EXPECT_FLOAT_EQ(v.v0, 0.5f);
        const auto grey = static_cast<std::uint32_t>(std::trunc(255.0f * t));
        EXPECT_EQ(v.diffuse, 0xFF000000u | grey << 16 | grey << 8 | grey);
        EXPECT_EQ(v.specular >> 24, 255u); // no fog
    }
}

TEST(SceneSoftware, MeshVerticesFogByDistanceTimesTheirOwnFactor) {
    // Corners at depth 10, 10.5, 10.5 and 10.25 away by the approximate length, with a
    // zero-visibility distance of 20: f = distance / 20 x the vertex's factor, alpha =
    // trunc((1 - f) x 255).
    struct Case {
        float vertexFactor;
        std::uint32_t alpha[3];
    } cases[] = {{1.0f, {121, 121, 124}}, {0.5f, {188, 188, 189}}, {0.0f, {255, 255, 255}}};
    for (const Case& c : cases) {
        auto mesh = TriangleMesh(Face(10.0f, 10.0f, 10.0f), false);
        auto instance = Bind(*mesh);
        instance->vertexRecords.resize(3);
        for (InstanceVertexRecord& record : instance->vertexRecords)
            record.fogFactor = c.vertexFactor;
        FogParameters parameters;
        parameters.constantFog = true;
        parameters.zeroVisibilityDistance = 20.0f;
        FogSettings fog;
        fog.Set(parameters);
        SoftwareRig rig;
        rig.renderer.SetFogSettings(&fog);
        ASSERT_TRUE(rig.renderer.BeginRender(nullptr, nullptr, true));
        rig.Draw(*instance, {{0}});
        ASSERT_EQ(rig.device.images.size(), 1u);
        ASSERT_EQ(rig.device.images[0].vertices.size(), 3u);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(rig.device.images[0].vertices[k].specular, c.alpha[k] << 24) << c.vertexFactor << " " << k;
        rig.renderer.SetFogSettings(nullptr);
    }
}

TEST(SceneSoftware, RigidFacesAreCulledBeforeTheTransformAndSkinnedOnesAfter) {
    struct Case {
        bool skinned, front, faceNormals;
        std::uint32_t transformed, triangles;
    } cases[] = {
        {false, true, true, 3, 1},  {false, false, true, 0, 0},  {true, true, true, 3, 1},
        {true, false, true, 3, 0},  {false, false, false, 3, 1}, // no normals: a rigid face is never culled
        {true, false, false, 3, 0},                              // a skinned one always is
    };
    for (const Case& c : cases) {
        auto mesh = TriangleMesh(Face(5.0f, 5.0f, 5.0f, c.front), c.faceNormals);
        if (c.skinned) {
            mesh->skin = std::make_unique<SkinData>();
            SkinBone bone;
            std::strncpy(bone.name, "root", 63);
            mesh->skin->bones.push_back(bone);
            ComputeBindMatrices(*mesh->skin);
            mesh->skin->weightStart = {0, 1, 2, 3};
            SkinWeight w;
            w.weight = 1.0f;
            mesh->skin->weights = {w, w, w};
        }
        auto instance = Bind(*mesh);
        ASSERT_EQ(instance->skeleton != nullptr, c.skinned);
        SoftwareRig rig;
        rig.Draw(*instance, {{0}});
        EXPECT_EQ(rig.renderer.statistics[CSceneRenderer::kStatTransformed], c.transformed)
            << c.skinned << c.front << c.faceNormals;
        EXPECT_EQ(rig.device.ImageTriangles(), c.triangles) << c.skinned << c.front << c.faceNormals;
    }
}

TEST(SceneSoftware, TexturedFacesCullOnlyWhereTheTextureAndDeviceAllowIt) {
    struct Case {
        std::uint32_t textureFlags;
        bool deviceCulls;
        std::uint32_t triangles;
    } cases[] = {{0, true, 0}, {texflag::kTwoSided, true, 1}, {0, false, 1}};
    for (const Case& c : cases) {
        auto mesh = TriangleMesh(Face(5.0f, 5.0f, 5.0f, false));
        mesh->faces[0].textureIndex = 0;
        mesh->textures = {nullptr};
        auto instance = Bind(*mesh);
        CTexture texture;
        texture.flags = c.textureFlags;
        instance->SetTextureOverride(0, &texture);
        SoftwareRig rig;
        rig.device.cullingEnabled = c.deviceCulls;
        rig.Draw(*instance, {{0}});
        EXPECT_EQ(rig.device.ImageTriangles(), c.triangles) << c.textureFlags << c.deviceCulls;
        if (c.triangles) {
            // The instance's own texture is drawn; the mesh's table is left as it was.
            EXPECT_EQ(rig.device.images.at(0).texture, &texture);
            EXPECT_EQ(mesh->textures[0], nullptr);
        }
    }
}

TEST(SceneSoftware, PartsSharingTheirOwnersTexturesAskByTheOwnersCoverage) {
    ResidentTexture texture;
    auto owner = TriangleMesh(Face(5.0f, 5.0f, 5.0f));
    owner->faces[0].textureIndex = 0;
    owner->textures = {&texture.texture};
    owner->coverage = {4.0f};
    auto part = TriangleMesh(Face(5.0f, 5.0f, 5.0f));
    part->faces[0].textureIndex = 0;
    part->textureOwner = owner.get(); // no table or coverage of its own
    float textureSizeScale = 0.0f;
    for (ShadedMesh* mesh : {owner.get(), part.get()}) {
        auto instance = Bind(*mesh);
        SoftwareRig rig(true); // orthographic: the request is the coverage times T
        rig.Draw(*instance, {{0}});
        EXPECT_EQ(rig.device.ImageTriangles(), 1u);
        textureSizeScale = rig.renderer.mapping.textureSizeScale;
    }
    ASSERT_GT(textureSizeScale, 0.0f);
    ASSERT_EQ(texture.copy->requests.size(), 2u);
    EXPECT_FLOAT_EQ(texture.copy->requests[0], 4.0f * textureSizeScale);
    EXPECT_FLOAT_EQ(texture.copy->requests[1], 4.0f * textureSizeScale);
}

TEST(SceneSoftware, VerticesAreRelitFromTheLightsOncePerIntervalWhereAllowed) {
    struct Case {
        std::uint32_t textureFlags;
        bool textured, lightMapped;
        std::uint32_t relit;
    } cases[] = {
        {0, false, false, 3},
        {0, true, false, 3},
        {texflag::kUnlit, true, false, 0},
        {0, false, true, 0}, // light-mapped instances never relight per vertex
    };
    for (const Case& c : cases) {
        auto mesh = TriangleMesh(Face(5.0f, 5.0f, 5.0f));
        mesh->ComputeLightNormals(0.5f);
        ASSERT_EQ(mesh->LightNormalCount(), 3u);
        if (c.textured) {
            mesh->faces[0].textureIndex = 0;
            mesh->textures = {nullptr};
        }
        auto instance = std::make_unique<CShadedMeshInstance>();
        ASSERT_TRUE(instance->BindShaded(mesh.get(), false, false, true, 0.5f, 0.5f, nullptr, false, nullptr));
        CTexture texture;
        texture.flags = c.textureFlags;
        if (c.textured)
            instance->SetTextureOverride(0, &texture);
        if (c.lightMapped)
            instance->lightMapFaces.resize(1);
        instance->cornerColours.assign(3, 0xFF101010u);
        auto ambient = std::make_unique<CAmbientLight>(); // outlives the manager it is registered in
        CSceneLightManager lights(nullptr);
        // 0.8, 0.4 and 0.2 of full light: bytes 204, 102 and 51.
        ambient->Setup(TVector(0.8f, 0.4f, 0.2f), TBox(TVector(-50, -50, -50), TVector(50, 50, 50)), kLightOn, 0.0f);
        lights.AddLight(ambient.get());
        SoftwareRig rig;
        rig.renderer.SetLightManager(&lights);
        // Times 0, 0.2 and 0.6 with an interval of 0.5: relit at the first and the last.
        const float times[] = {0.0f, 0.2f, 0.6f};
        const std::uint32_t expected[] = {c.relit, c.relit, 2 * c.relit};
        for (int i = 0; i < 3; ++i) {
            rig.renderer.worldTimeForTests = times[i];
            rig.Draw(*instance, {{0}});
            EXPECT_EQ(rig.renderer.statistics[CSceneRenderer::kStatRelit], expected[i]) << c.textureFlags << i;
        }
        const std::uint32_t colour = c.relit ? 0xFFCC6633u : 0xFF101010u;
        for (const auto& image : rig.device.images)
            for (const TLVertex& v : image.vertices)
                EXPECT_EQ(v.diffuse, colour) << std::hex << c.textureFlags << c.textured << c.lightMapped;
        EXPECT_EQ(rig.device.images.size(), 3u);
    }
}

// Lighting the instance sets back is redone at the next draw, even inside the interval, and
// faces whose light normals all ran out later take it up only then.
TEST(SceneSoftware, LightingSetBackWithinTheIntervalIsRedone) {
    auto mesh = TriangleMesh(Face(5.0f, 5.0f, 5.0f));
    mesh->ComputeLightNormals(0.5f);
    auto instance = std::make_unique<CShadedMeshInstance>();
    ASSERT_TRUE(instance->BindShaded(mesh.get(), false, false, true, 0.5f, 0.5f, nullptr, false, nullptr));
    SoftwareRig rig;
    const struct {
        float time;
        bool setBack;
        std::uint32_t relit;
    } steps[] = {{0.0f, false, 3}, {0.2f, false, 3}, {0.3f, true, 6}, {0.7f, false, 6}, {0.8f, false, 9}};
    for (const auto& step : steps) {
        if (step.setBack)
            instance->InvalidateLighting(false);
        rig.renderer.worldTimeForTests = step.time;
        rig.Draw(*instance, {{0}});
        EXPECT_EQ(rig.renderer.statistics[CSceneRenderer::kStatRelit], step.relit) << step.time;
    }
}

TEST(SceneSoftware, TranslucentBatchesAreQueuedOnlyInTheMainPass) {
    auto mesh = TriangleMesh(Face(5.0f, 5.0f, 5.0f), false);
    auto instance = Bind(*mesh);
    instance->SetAlpha(0.5f, false);
    for (bool mainPass : {true, false}) {
        SoftwareRig rig;
        rig.renderer.SetMainPass(mainPass);
        rig.renderer.DrawMesh(instance.get());
        EXPECT_EQ(rig.device.ImageTriangles(), mainPass ? 0u : 1u) << mainPass;
        EXPECT_EQ(rig.renderer.sortList.size(), mainPass ? 1u : 0u) << mainPass;
        rig.renderer.SetMainPass(false);
        rig.renderer.FlushQueue(std::uint32_t{0});
        EXPECT_EQ(rig.device.ImageTriangles(), 1u) << mainPass;
    }
}

TEST(SceneSoftware, VerticesAreTransformedOncePerObjectAndEmittedOncePerBatch) {
    // Two faces sharing an edge: four mesh vertices.
    std::vector<TVector> p = Face(5.0f, 5.0f, 5.0f);
    const TVector top(5.0f, 0.0f, 3.0f);
    auto mesh = TriangleMesh({p[0], p[1], p[2], p[0], top, p[1]}, false);
    mesh->allPositions.Assign(std::vector<TVector>{p[0], p[1], p[2], top});
    mesh->vertexCount = 4;
    mesh->cornerPositions = {0, 1, 2, 0, 3, 1};
    mesh->PointCurrentFrame();
    auto instance = Bind(*mesh);
    SoftwareRig rig;
    rig.Draw(*instance, {{0, 1}});
    EXPECT_EQ(rig.renderer.statistics[CSceneRenderer::kStatTransformed], 4u);
    EXPECT_EQ(rig.renderer.statistics[CSceneRenderer::kStatEmitted], 4u);
    ASSERT_EQ(rig.device.images.size(), 1u);
    EXPECT_EQ(rig.device.images[0].vertices.size(), 4u);
    EXPECT_EQ(rig.device.images[0].TriangleCount(), 2u);

    // The same object again, one list per face: no new transform, every corner emitted again.
    const std::uint32_t face0 = 0, face1 = 1;
    rig.renderer.DrawFaceBatch(instance.get(), {{1, &face0}, {1, &face1}}, true);
    EXPECT_EQ(rig.renderer.statistics[CSceneRenderer::kStatTransformed], 4u);
    EXPECT_EQ(rig.renderer.statistics[CSceneRenderer::kStatEmitted], 10u);
    // A new object transforms its vertices again.
    rig.Draw(*instance, {{0}});
    EXPECT_EQ(rig.renderer.statistics[CSceneRenderer::kStatTransformed], 7u);
}

TEST(SceneSoftware, BatchesStayWithinSixteenBitIndices) {
    // 30,000 one-face lists re-emit the face's corners each time: 90,000 vertices in all.
    auto mesh = TriangleMesh(Face(5.0f, 5.0f, 5.0f), false);
    auto instance = Bind(*mesh);
    const std::uint32_t face = 0;
    const std::vector<FaceList> lists(30000, FaceList{1, &face});
    for (bool drawNow : {true, false}) {
        SoftwareRig rig;
        TMatrix4 world;
        rig.renderer.SetObjectMatrix(world);
        rig.renderer.DrawFaceBatch(instance.get(), lists, drawNow);
        if (!drawNow)
            rig.renderer.QueueBatchTriangles(nullptr, nullptr);
        std::uint32_t triangles = 0;
        for (const auto& image : rig.device.images) {
            EXPECT_LE(image.vertices.size(), 65535u);
            for (std::uint16_t i : image.indices)
                ASSERT_LT(i, image.vertices.size());
            triangles += image.TriangleCount();
        }
        if (drawNow) {
            EXPECT_GE(rig.device.images.size(), 2u);
            EXPECT_EQ(triangles, 30000u);
        } else {
            EXPECT_TRUE(rig.device.images.empty());
            EXPECT_EQ(rig.renderer.sortList.size(), 30000u);
            EXPECT_EQ(rig.renderer.queueVertexCount, 90000u);
            for (std::uint32_t r : rig.renderer.sortList)
                for (std::uint32_t k : rig.renderer.queueRecords[r].index)
                    ASSERT_LT(k, rig.renderer.queueVertexCount);
        }
    }
}

TEST(SceneSoftware, ALongListOfSharedCornersSplitsIntoBatchesThatEmitTheirCornersAgain) {
    // A strip of 65,536 vertices, each face (i, i + 1, i + 2) adding one: the batch fills inside
    // the one list, and the faces after the split name corners emitted only before it.
    constexpr std::uint32_t kCount = 65536;
    std::vector<TVector> strip;
    for (std::uint32_t i = 0; i < kCount; ++i)
        strip.emplace_back(5.0f, -1.0f + 2.0f * static_cast<float>(i) / kCount, i % 2 ? 1.0f : -1.0f);
    std::vector<std::uint16_t> corners;
    for (std::uint32_t f = 0; f + 2 < kCount; ++f)
        for (std::uint32_t k = 0; k < 3; ++k)
            corners.push_back(static_cast<std::uint16_t>(f + k));
    auto mesh = MeshOfCorners(strip, corners);
    auto instance = Bind(*mesh);
    SoftwareRig rig;
    rig.Draw(*instance, {AllFaces(*mesh)});
    ASSERT_GE(rig.device.images.size(), 2u);
    std::uint32_t triangles = 0;
    std::size_t vertices = 0;
    for (const auto& image : rig.device.images) {
        EXPECT_LE(image.vertices.size(), 65535u);
        for (std::size_t t = 0; t < image.indices.size(); t += 3) {
            for (int k = 0; k < 3; ++k)
                ASSERT_LT(image.indices[t + k], image.vertices.size());
            // Three different screen points: no corner reads a vertex of the batch before.
            const TLVertex& a = image.vertices[image.indices[t]];
            const TLVertex& b = image.vertices[image.indices[t + 1]];
            const TLVertex& c = image.vertices[image.indices[t + 2]];
            EXPECT_NE(SignedArea(a, b, c), 0.0f) << "triangle " << triangles + t / 3;
        }
        triangles += image.TriangleCount();
        vertices += image.vertices.size();
    }
    EXPECT_EQ(triangles, kCount - 2);
    EXPECT_EQ(rig.renderer.statistics[CSceneRenderer::kStatTransformed], kCount);
    EXPECT_EQ(rig.renderer.statistics[CSceneRenderer::kStatEmitted], vertices);
    EXPECT_GT(vertices, kCount); // the corners shared across the split, twice
}

// When the vertex stamp wraps during a batch every corner counts as new, so a fan of faces that
// all share one vertex needs a camera vertex per corner: they must all fit.
TEST(SceneSoftware, AVertexStampWrappingInsideABatchStillDrawsEveryFace) {
    constexpr std::uint16_t kRim = 99;
    std::vector<TVector> fan = {{5.0f, 0.0f, 0.0f}};
    for (std::uint16_t i = 0; i < kRim; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / kRim;
        fan.emplace_back(5.0f, std::cos(a), std::sin(a));
    }
    std::vector<std::uint16_t> corners;
    for (std::uint16_t i = 1; i < kRim; ++i)
        corners.insert(corners.end(), {0, i, static_cast<std::uint16_t>(i + 1)});
    auto mesh = MeshOfCorners(fan, corners);
    auto instance = Bind(*mesh);
    SoftwareRig rig;
    rig.renderer.vertexStamp = 0xFFFFFFFEu;
    rig.Draw(*instance, {AllFaces(*mesh)});
    std::uint32_t triangles = 0;
    for (const auto& image : rig.device.images) {
        for (std::uint16_t index : image.indices)
            ASSERT_LT(index, image.vertices.size());
        triangles += image.TriangleCount();
    }
    EXPECT_EQ(triangles, kRim - 1u);
}

TEST(SceneSoftware, FacesNamingVerticesPastTheMeshAreSkippedAndCornersWithoutColoursAreWhite) {
    std::vector<TVector> p = Face(5.0f, 5.0f, 5.0f);
    const std::vector<TVector> q = Face(6.0f, 6.0f, 6.0f), r = Face(7.0f, 7.0f, 7.0f);
    p.insert(p.end(), q.begin(), q.end());
    p.insert(p.end(), r.begin(), r.end());
    auto mesh = TriangleMesh(p, false);
    mesh->cornerPositions[4] = 9; // face 1 names a vertex the mesh does not have
    auto instance = Bind(*mesh);
    instance->cornerColours.assign(3, 0xFF102030u); // colours for face 0 only
    SoftwareRig rig;
    rig.Draw(*instance, {{0, 1, 2, 0, 1, 2}});
    ASSERT_EQ(rig.device.images.size(), 1u);
    const auto& image = rig.device.images[0];
    ASSERT_EQ(image.vertices.size(), 6u); // faces 0 and 2, each corner once
    EXPECT_EQ(image.indices, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}));
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(image.vertices[i].diffuse, i < 3 ? 0xFF102030u : 0xFFFFFFFFu) << i;
}

TEST(SceneSoftware, QueuedTrianglesSortByTheirMeanDepthInBothCameraModes) {
    for (bool ortho : {false, true}) {
        auto mesh = TriangleMesh(Face(10.0f, 20.0f, 30.0f), false);
        auto instance = Bind(*mesh);
        SoftwareRig rig(ortho);
        rig.Draw(*instance, {{0}}, false);
        rig.renderer.QueueBatchTriangles(nullptr, nullptr);
        ASSERT_EQ(rig.renderer.sortList.size(), 1u) << ortho;
        const QueueRecord& record = rig.renderer.queueRecords[rig.renderer.sortList[0]];
        EXPECT_EQ(record.kind, QueueRecord::kTriangle);
        // Perspective: 3 / sum(rhw) is the harmonic mean, 16.36; orthographic: the mean, 20.
        const float expected = ortho ? 20.0f : 3.0f / (1.0f / 10.0f + 1.0f / 20.0f + 1.0f / 30.0f);
        EXPECT_NEAR(record.depth, expected, 1e-3f) << ortho;
        EXPECT_TRUE(rig.device.images.empty());
        EXPECT_EQ(rig.renderer.batchVertexCount, 0u);
    }
}

TEST(SceneSoftware, LayersColourByTheirWeightAndDrawOverTheReceiver) {
    struct Case {
        float weight;
        std::uint32_t layerColour, expected;
    } cases[] = {
        {0.0f, 0xFFFFFFFFu, 0xFEFEFEFEu}, // 255 x 255 / 256 in every channel
        {1.0f, 0xFFFFFFFFu, 0xFFFFFFFFu}, // the layer colour as it is
        {1.0f, 0x80102030u, 0x80102030u},
        {0.5f, 0xFF000000u, 0xFE000000u}, // black modulates to 0, its alpha to 254, which half way to 255 stays
        {0.5f, 0xFFFFFFFFu, 0xFEFEFEFEu}, // 254 half way to 255 truncates back to 254
    };
    for (const Case& c : cases) {
        auto mesh = TriangleMesh(Face(5.0f, 5.0f, 5.0f), false);
        auto instance = Bind(*mesh);
        instance->cornerColours.assign(3, 0xFFFFFFFFu);
        CMeshLayer layer;
        layer.receiver = instance.get();
        layer.weight = c.weight;
        layer.projectorWidth = 4.0f;
        // The face's own three corners, so the layer covers it exactly.
        const float uv[3][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};
        for (const auto& at : uv) {
            LayerVertex v;
            v.u = at[0];
            v.v = at[1];
            v.projected = TVector(at[0], 0.25f, 0.0f);
            v.colour = c.layerColour;
            layer.vertices.push_back(v);
        }
        layer.polygons.push_back({0, 0, 3});
        SoftwareRig rig;
        rig.renderer.DrawMeshLayer(&layer);
        ASSERT_EQ(rig.device.images.size(), 1u) << c.weight;
        const auto& image = rig.device.images[0];
        EXPECT_EQ(image.TriangleCount(), 1u);
        // Depth at 5 units, pulled towards the camera by 0.0036 of what lies behind it.
        const float depth = (kFar - kFar * kNear / 5.0f) / (kFar - kNear);
        for (const TLVertex& v : image.vertices) {
            EXPECT_EQ(v.diffuse, c.expected) << c.weight << std::hex << " " << c.layerColour;
            EXPECT_NEAR(v.z, depth - (1.0f - depth) * 0.0036f, 1e-6f);
        }
        EXPECT_FLOAT_EQ(image.vertices[1].u0, 1.0f);
        EXPECT_FLOAT_EQ(image.vertices[1].v0, 0.25f);
        // Drawn without writing depth, which is switched back on afterwards.
        EXPECT_EQ(rig.device.depthWrites, (std::vector<bool>{false, true}));
    }
}

TEST(SceneSoftware, LayersAreSkippedWhenTransparentOrNotFoundInThePass) {
    auto mesh = TriangleMesh(Face(5.0f, 5.0f, 5.0f), false);
    auto instance = Bind(*mesh);
    CMeshLayer layer;
    layer.receiver = instance.get();
    layer.vertices.resize(3);
    layer.vertices[1].u = 1.0f;
    layer.vertices[2].v = 1.0f;
    layer.polygons.push_back({0, 0, 3});
    SoftwareRig rig;

    layer.categoryFlags |= CBoundedObject::kInOctree; // in the octree, but no query found it
    rig.renderer.DrawMeshLayer(&layer);
    EXPECT_TRUE(rig.device.images.empty());
    layer.Render(&rig.renderer);
    rig.renderer.DrawMeshLayer(&layer);
    EXPECT_EQ(rig.device.images.size(), 1u);

    instance->SetAlpha(0.0f, false);
    rig.renderer.DrawMeshLayer(&layer);
    EXPECT_EQ(rig.device.images.size(), 1u);
    layer.categoryFlags &= ~CBoundedObject::kInOctree;
}

TEST(SceneSoftware, SectionsDrawOnlyWithHardwareTransformAndQueueTheirTranslucentFaces) {
    for (bool tnl : {false, true}) {
        SoftwareRig rig;
        rig.device.hardwareTnL = tnl;
        CMeshSection section;
        DrawQueueRecord face;
        face.kind = 5;
        face.depth = 12.5f;
        face.section = &section;
        face.face = 7;
        rig.device.queuedBySections = {face, face};
        rig.renderer.DrawSection(&section);
        EXPECT_EQ(rig.device.CountOf(CRecordingRasterizer::Call::kDrawMeshInstances), tnl ? 1u : 0u);
        ASSERT_EQ(rig.renderer.sortList.size(), tnl ? 2u : 0u);
        for (std::uint32_t r : rig.renderer.sortList) {
            const QueueRecord& record = rig.renderer.queueRecords[r];
            EXPECT_EQ(record.kind, QueueRecord::kSectionFace);
            EXPECT_EQ(record.depth, 12.5f);
            EXPECT_EQ(record.index[0], 7u);
            EXPECT_EQ(record.section, &section);
        }
    }
}

TEST(SceneSoftware, ColoursBlendByteWiseTowardsATarget) {
    struct Case {
        std::uint32_t from, to;
        float t;
        std::uint32_t expected;
    } cases[] = {
        {0x00000000u, 0xFFFFFFFFu, 0.5f, 0x7F7F7F7Fu},  {0x10203040u, 0x80808080u, 0.0f, 0x10203040u},
        {0x10203040u, 0x80808080u, 1.0f, 0x80808080u},  {0x10FF3040u, 0x80008080u, 2.0f, 0xF000D0C0u},
        {0x80808080u, 0xFF00FF00u, -1.0f, 0x01FF01FFu}, {0x12345678u, 0xFFFFFFFFu, NAN, 0x12345678u},
    };
    for (const Case& c : cases) {
        TColor colour(c.from);
        BlendColorTowards(colour, c.to, c.t);
        EXPECT_EQ(colour.Packed(), c.expected) << std::hex << c.from << " " << c.to << " " << c.t;
    }
}

} // namespace

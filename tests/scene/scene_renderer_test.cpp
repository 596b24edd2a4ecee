// The scene renderer's camera, passes, level of detail and instance drawing, against a recording
// rasterizer.
#include "engine/core/debug.h"
#include "engine/core/fog_settings.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"
#include "engine/scene/scene_renderer.h"
#include "platform/debug/debug.h"
#include "platform/input/keys.h"
#include "tests/scene/recording_rasterizer.h"
#include "tests/scene/scene_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Call = CRecordingRasterizer::Call;

// Drives a scene renderer against a rasterizer that records calls instead of drawing, then checks
// the camera mapping, the sort queue and what the device was asked to do. SetUp attaches a 640 by
// 480 device and points one instance at a one-face mesh; a test then sets a camera, places the
// instance and draws or queues it. The camera matters to nearly everything measured here, since
// drawn size, fog, texture requests and queue depth derive from it. Objects that a test lends to
// the shared renderer or instance must be detached before the test's locals are destroyed.
class SceneRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderer.AttachRasterizer(&device, 0, 0);
        // Attaching already records an empty frame and a camera, so the records are cleared here
        // and tests can count calls from zero.
        device.ResetRecords();
        mesh.faces.resize(1);
        mesh.boundingBox = TBox(TVector(-1, -1, -1), TVector(1, 1, 1));
        // The size metric follows boundingRadius: twice the radius times pixels per unit, so 2 x
        // 0.5 x 10 = 10 pixels under UseOrthographic. Texture requests subtract a radius of 0.5
        // from the distance.
        mesh.boundingRadius = 0.5f;
        mesh.radius = 0.5f;
        instance.shadedMesh = &mesh;
        // Both base classes have their own mesh pointer, hence the qualified names. All three
        // pointers are set by hand because the fixture does not go through BindShaded.
        instance.CRenderInstance::mesh = &mesh;
        instance.CMeshInstance::mesh = &mesh;
    }

    // Camera at the origin looking along +x; an orthographic width of 64 units over 640 pixels
    // gives exactly 10 pixels per unit.
    void UseOrthographic(float width = 64.0f) {
        CViewParameters camera;
        camera.orthographic = true;
        camera.orthoWidth = width;
        renderer.SetCamera(camera, nullptr);
    }
    void PlaceInstance(const TVector& at) {
        COrientation frame;
        frame.position = at;
        instance.SetLocalTransform(frame, true);
    }

    // Members are destroyed in reverse order, so the instance goes before the mesh it points to
    // and the renderer before the device it is attached to. Keep this order.
    CRecordingRasterizer device{640, 480};
    CSceneRenderer renderer;
    ShadedMesh mesh;
    CShadedMeshInstance instance;
};

TEST_F(SceneRendererTest, AttachingRunsOneEmptyFrameAndTakesTheColourBufferAsViewport) {
    CRecordingRasterizer other{800, 600};
    // The fog settings and the rasterizer are declared before the renderer that points at them, so
    // they outlive it.
    FogSettings fog;
    CSceneRenderer r;
    r.SetFogSettings(&fog);
    EXPECT_TRUE(r.AttachRasterizer(&other, 0, 0));
    ASSERT_EQ(other.calls.size(), 3u);
    EXPECT_EQ(other.calls[0], Call::kBeginFrame);
    EXPECT_EQ(other.calls[1], Call::kEndFrame);
    EXPECT_EQ(other.calls[2], Call::kSetCamera);
    // A view box holds the minimum x, y and depth, then the maximum x, y and depth.
    const float expected[6] = {0, 0, 0, 800, 600, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(other.cameras[0].viewBox[i], expected[i]) << i;
    EXPECT_EQ(r.GetRasterizer(), &other);
    EXPECT_EQ(r.defaultRasterizer, &other);
    EXPECT_EQ(r.passCounter, 1000u);
}

TEST_F(SceneRendererTest, MappingOfBothCameraModes) {
    CViewParameters camera;
    camera.SetFieldOfView(2.0f * std::atan(0.5f)); // tan(fov/2) = 0.5
    camera.nearDistance = 2.0f;
    camera.farDistance = 102.0f;
    const float box[6] = {10, 20, 0.25f, 650, 500, 0.75f};
    renderer.SetCamera(camera, box);
    // This is a reference, so the checks after the second SetCamera read the new mapping through
    // the same name.
    const auto& m = renderer.mapping;
    EXPECT_FLOAT_EQ(m.width, 640.0f);
    EXPECT_FLOAT_EQ(m.height, 480.0f);
    EXPECT_FLOAT_EQ(m.halfSide, 320.0f); // the larger side
    // Half the larger side over tan(fov/2): 320 / 0.5 = 640. Dividing by the near distance 2 gives
    // the near plane scale 320, and doubling 640 gives the texture scale 1280.
    EXPECT_FLOAT_EQ(m.perspectiveScale, 640.0f);
    EXPECT_FLOAT_EQ(m.nearPlaneScale, 320.0f);
    EXPECT_FLOAT_EQ(m.textureSizeScale, 1280.0f);
    // The box spans depths 0.25 to 0.75, so a range of 0.5 is spread over the 100 units between
    // near and far.
    EXPECT_FLOAT_EQ(m.depthScale, 0.5f / 100.0f);
    EXPECT_FLOAT_EQ(m.invFar, 1.0f / 102.0f);
    ASSERT_EQ(device.cameras.size(), 1u);
    EXPECT_EQ(device.cameras[0].viewBox[0], 10.0f);

    camera.orthographic = true;
    camera.orthoWidth = 64.0f;
    renderer.SetCamera(camera, box);
    // 640 pixels / 64 units = 10. The near plane scale is the same 10, because an orthographic
    // view does not divide by the near distance, and the texture scale is again double.
    EXPECT_FLOAT_EQ(m.orthoScale, 10.0f);
    EXPECT_FLOAT_EQ(m.nearPlaneScale, 10.0f);
    EXPECT_FLOAT_EQ(m.textureSizeScale, 20.0f);
}

TEST_F(SceneRendererTest, FarEqualToNearStillBuildsTheMapping) {
    CViewParameters camera;
    camera.nearDistance = camera.farDistance = 5.0f;
    renderer.SetCamera(camera, nullptr);
    // The depth range is divided by far minus near, here zero, so the scale becomes infinite while
    // the reciprocals stay usable at 1 / 5 = 0.2.
    EXPECT_TRUE(std::isinf(renderer.mapping.depthScale));
    EXPECT_FLOAT_EQ(renderer.mapping.invNear, 0.2f);
    EXPECT_FLOAT_EQ(renderer.mapping.invFar, 0.2f);
    camera.nearDistance = 0.0f;
    renderer.SetCamera(camera, nullptr);
    // A near distance of zero stores a reciprocal of 0 rather than infinity.
    EXPECT_EQ(renderer.mapping.invNear, 0.0f);
}

TEST_F(SceneRendererTest, ProjectionInBothModes) {
    CViewParameters camera;
    camera.SetFieldOfView(2.0f * std::atan(0.5f));
    camera.nearDistance = 1.0f;
    camera.farDistance = 11.0f;
    renderer.SetCamera(camera, nullptr); // 640 x 480, depth 0..1: S = 640, D = 0.1
    CameraVertex v;
    // Camera space has x forward, y left and z up, while screen y grows downwards. Here rhw = 1 /
    // 4, sx = 320 - 160 = 160, sy = 240 + 80 = 320 and depth = (11 - 2.75) x 0.1 = 0.825.
    v.position = TVector(4.0f, 1.0f, -0.5f); // 1 left, 0.5 down
    renderer.Project(v);
    EXPECT_FLOAT_EQ(v.rhw, 0.25f);
    EXPECT_FLOAT_EQ(v.sx, 320.0f - 1.0f * 0.25f * 640.0f);
    EXPECT_FLOAT_EQ(v.sy, 240.0f + 0.5f * 0.25f * 640.0f);
    EXPECT_FLOAT_EQ(v.depth, (11.0f - 0.25f * 11.0f) * 0.1f);

    v.position = TVector(1.0f, 0.0f, 0.0f); // on the near plane: not beyond it
    renderer.Project(v);
    EXPECT_TRUE(v.Unprojected());
    EXPECT_EQ(v.depth, kUnprojectedDepth);
    // The same vertex held sx = 160 from the projection above, so zero shows that a vertex which
    // cannot be projected is overwritten, not left with stale coordinates.
    EXPECT_EQ(v.sx, 0.0f);

    camera.orthographic = true;
    camera.orthoWidth = 64.0f;
    renderer.SetCamera(camera, nullptr);
    // Ten pixels per unit puts this at (300, 230) whatever its x. Depth is linear in this mode: (6
    // - 1) x 0.1 = 0.5.
    v.position = TVector(6.0f, 2.0f, 1.0f);
    renderer.Project(v);
    EXPECT_FLOAT_EQ(v.sx, 320.0f - 20.0f);
    EXPECT_FLOAT_EQ(v.sy, 240.0f - 10.0f);
    EXPECT_FLOAT_EQ(v.depth, 0.5f);
    EXPECT_FLOAT_EQ(v.rhw, 1.0f);
}

TEST_F(SceneRendererTest, ProjectedSizeAtTheCameraDividesByATenth) {
    CViewParameters camera;
    camera.SetFieldOfView(2.0f * std::atan(0.5f));
    renderer.SetCamera(camera, nullptr);
    // Size is radius x 640 / distance. At distances 0 and 0.05 the divisor is 0.1, which gives
    // 6400 and avoids a division by zero; at distance 8 the result is 80.
    EXPECT_FLOAT_EQ(renderer.ProjectedSize(TVector(), 1.0f), 6400.0f);
    EXPECT_FLOAT_EQ(renderer.ProjectedSize(TVector(0, 0, 0.05f), 1.0f), 6400.0f);
    EXPECT_FLOAT_EQ(renderer.ProjectedSize(TVector(8, 0, 0), 1.0f), 80.0f);
    UseOrthographic();
    // Orthographic size ignores distance: 3 units x 10 pixels = 30, even 1000 units away.
    EXPECT_FLOAT_EQ(renderer.ProjectedSize(TVector(1000, 0, 0), 3.0f), 30.0f);
}

TEST_F(SceneRendererTest, PassSetsDeviceStateAndEndRenderRestoresTheDefault) {
    CRecordingRasterizer target{256, 256};
    // A refused frame makes BeginRender return false, yet the pass is still set up on the target.
    // EndRender therefore still has to be called, to end the frame and bring back the default
    // device.
    target.beginFrameAnswer = false;
    EXPECT_FALSE(renderer.BeginRender(nullptr, &target, true));
    EXPECT_EQ(renderer.GetRasterizer(), &target);
    EXPECT_EQ(target.CountOf(Call::kEnableDepthTest), 1u);
    EXPECT_EQ(target.CountOf(Call::kEnableDepthWrite), 1u);
    // Without a view box the pass takes the target's own size, not that of the default device.
    EXPECT_EQ(target.cameras.back().viewBox[3], 256.0f);
    renderer.EndRender();
    EXPECT_EQ(target.endFrames, 1u);
    EXPECT_EQ(renderer.GetRasterizer(), &device);
    EXPECT_EQ(renderer.passCounter, 1001u);
    EXPECT_TRUE(device.calls.empty());
}

TEST_F(SceneRendererTest, PassWithoutDeviceStillQueuesAndDrawsNothing) {
    const float box[6] = {0, 0, 0, 320, 240, 1};
    // With a null target and false as the last argument the pass has no device at all; the default
    // one is not used in its place. The mapping then comes from the box, which is why its width is
    // 320 below.
    EXPECT_TRUE(renderer.BeginRender(box, nullptr, false));
    EXPECT_EQ(renderer.GetRasterizer(), nullptr);
    renderer.AddBillboard(TVector(10, 0, 0), 1.0f, nullptr, 0xFFFFFFFF);
    EXPECT_EQ(renderer.sortList.size(), 1u);
    EXPECT_FLOAT_EQ(renderer.mapping.width, 320.0f);
    // Flushing empties the list even when there is no device to draw the records on.
    renderer.FlushQueue(0u);
    EXPECT_TRUE(renderer.sortList.empty());
    renderer.EndRender();
    EXPECT_EQ(renderer.GetRasterizer(), &device);
    EXPECT_TRUE(device.calls.empty());
    // Replacing with null detaches the device; later passes run without one.
    renderer.ReplaceRasterizer(nullptr);
    EXPECT_TRUE(renderer.BeginRender(nullptr, nullptr, true));
    EXPECT_EQ(renderer.GetRasterizer(), nullptr);
}

TEST_F(SceneRendererTest, FogFactorOfHeightAndDistanceWithTheCameraOffsetAsFloor) {
    FogSettings fog;
    FogParameters params;
    params.constantFog = false;
    params.zeroVisibilityDistance = 100.0f;
    params.fogStartElevation = 0.0f;
    params.fogEndElevation = 10.0f;
    fog.Set(params);
    renderer.SetFogSettings(&fog);
    // The camera's fog terms are computed here, so this call has to follow every change of the fog
    // parameters.
    renderer.BeginRender(nullptr, nullptr, true); // the camera terms
    const struct {
        TVector point;
        float factor;
    } banded[] = {
        {{50, 0, 0}, 0.5f}, {{50, 0, 5}, 1.0f - 0.5f * 51.25f / 100.0f}, {{50, 0, 20}, 1.0f}, {{300, 0, 0}, 0.0f}};
    for (const auto& c : banded)
        EXPECT_FLOAT_EQ(renderer.FogFactor(c.point), c.factor) << c.point.z;
    // The factor goes into the top byte and is truncated: 0.5 x 255 = 127.5 becomes 127.
    EXPECT_EQ(CSceneRenderer::FogSpecular(0.5f), 127u << 24);
    EXPECT_EQ(CSceneRenderer::FogSpecular(1.0f), 0xFF000000u);

    params.constantFog = true;
    params.offsetCoefficient = 0.8f;
    fog.Set(params);
    renderer.BeginRender(nullptr, nullptr, true);
    // The distance is about 55, a fog of 0.55, which the offset raises to 0.8. At distance 95 the
    // fog of 0.95 already exceeds the offset, so 0.05 remains. Height no longer matters in this
    // mode.
    EXPECT_FLOAT_EQ(renderer.FogFactor(TVector(50, 0, 20)), 1.0f - 0.8f); // the offset is the floor
    EXPECT_FLOAT_EQ(renderer.FogFactor(TVector(95, 0, 0)), 0.05f);
    // The enabled flag is read on each query, so clearing it works without starting another pass.
    fog.enabled = false;
    EXPECT_EQ(renderer.FogFactor(TVector(95, 0, 0)), 1.0f);
    // The settings are a local that dies before the fixture's renderer, so the pointer is taken
    // back.
    renderer.SetFogSettings(nullptr);
}

TEST_F(SceneRendererTest, MinimumDrawnSizeIsDrawnAtEquality) {
    UseOrthographic(); // size metric = 2 x 0.5 x 10 = 10 pixels
    PlaceInstance(TVector(20, 0, 0));
    instance.minimumDrawnSize = 10;
    EXPECT_EQ(renderer.ChooseLOD(&instance), &instance);
    EXPECT_FLOAT_EQ(renderer.lastSizeMetric, 10.0f);
    // Only a size below the minimum is rejected: 10 against 10 is drawn, 10 against 11 is not.
    instance.minimumDrawnSize = 11;
    EXPECT_EQ(renderer.ChooseLOD(&instance), nullptr);
}

TEST_F(SceneRendererTest, ChooseLodReportsAnInstanceWithoutMesh) {
    CShadedMeshInstance bare;
    platform::DebugCapture capture;
    EXPECT_EQ(renderer.ChooseLOD(&bare), nullptr);
    // A missing mesh and a missing instance both return null, but each reports its own message.
    // The trailing spaces and newline are part of the text compared.
    EXPECT_TRUE(capture.Contains("Invalid LOD Source Mesh in DrawMesh.  \n"));
    EXPECT_EQ(renderer.ChooseLOD(nullptr), nullptr);
    EXPECT_TRUE(capture.Contains("Invalid LOD Mesh Instance in DrawMesh.  \n"));
}

TEST_F(SceneRendererTest, RelightIntervalFollowsSizeAsAFloatAndKeepsItsRange) {
    UseOrthographic();
    PlaceInstance(TVector(20, 0, 0));
    // With no minimum size, even the 2-pixel case gets past the size rejection and reaches the
    // interval calculation.
    instance.minimumDrawnSize = 0;
    instance.relightFollowsSize = true;
    struct Case {
        float radius; // metric = 20 x radius
        float expected;
    } cases[] = {{10.0f, 0.05f}, {20.0f, 0.05f}, {5.125f, 0.525f}, {0.25f, 1.0f}, {0.1f, 1.0f}};
    for (const Case& c : cases) {
        instance.relight[0] = 0.05f;
        instance.relight[1] = 1.0f;
        instance.relight[2] = 0.95f;
        // An impossible interval is planted so that a case in which nothing is written fails.
        instance.relight[3] = 123.0f;
        mesh.boundingRadius = c.radius;
        renderer.ChooseLOD(&instance);
        EXPECT_FLOAT_EQ(instance.relight[3], c.expected) << c.radius;
        EXPECT_EQ(instance.relight[0], 0.05f);
        EXPECT_EQ(instance.relight[1], 1.0f);
    }
    // Equal ends: nothing is interpolated.
    instance.relight[0] = instance.relight[1] = 0.5f;
    instance.relight[3] = 7.0f;
    renderer.ChooseLOD(&instance);
    EXPECT_EQ(instance.relight[3], 7.0f);
}

TEST_F(SceneRendererTest, DebugKeysForceALevelOfDetail) {
    platform::KeyState& keys = platform::GlobalKeyState();
    // The flag and the key state are global, so both are put back at the end; otherwise later
    // tests could see a forced level.
    const bool wasOn = EngineDiagnosticsFlag;
    EngineDiagnosticsFlag = true;
    EXPECT_EQ(CSceneRenderer::ForcedDebugLod(), -1);
    keys.OnKeyDown(platform::vk::Shift);
    EXPECT_EQ(CSceneRenderer::ForcedDebugLod(), -1);
    const struct {
        std::uint8_t key;
        std::int32_t lod;
    } cases[] = {{'1', 0}, {'5', 4}, {'9', 8}};
    for (const auto& c : cases) {
        keys.OnKeyDown(c.key);
        EXPECT_EQ(CSceneRenderer::ForcedDebugLod(), c.lod) << c.key;
        // Each digit is released before the next is pressed, so only one is down per query. Digit
        // keys count from 1 and levels from 0, so '5' forces level 4.
        keys.OnKeyUp(c.key);
    }
    keys.OnKeyDown('3');
    // Shift and '3' are still held here, so the -1 comes from the diagnostics flag alone.
    EngineDiagnosticsFlag = false;
    EXPECT_EQ(CSceneRenderer::ForcedDebugLod(), -1);
    keys.ReleaseAll();
    EngineDiagnosticsFlag = wasOn;
}

TEST_F(SceneRendererTest, ForcedLevelBeyondTheListFallsBackToTheSizeChoice) {
    UseOrthographic();
    PlaceInstance(TVector(20, 0, 0));
    ShadedMesh lowMesh;
    lowMesh.faces.resize(1);
    CShadedMeshInstance low;
    low.shadedMesh = &lowMesh;
    low.CRenderInstance::mesh = &lowMesh;
    low.CMeshInstance::mesh = &lowMesh;
    instance.lods = {{&instance, 1000.0f}, {&low, 50.0f}};
    device.prepareMeshBuffersAnswer = false; // the device draws both
    // Level 0 is forced although the instance measures only 10 pixels, a size at which the low
    // entry would be chosen.
    instance.forcedLod = 0;
    renderer.DrawMeshInstance(&instance);
    instance.forcedLod = 5; // past the list: chosen by size, 10 pixels pick the low entry
    renderer.DrawMeshInstance(&instance);
    ASSERT_EQ(device.meshDraws.size(), 2u);
    EXPECT_EQ(device.meshDraws[0].instance, static_cast<CRenderInstance*>(&instance));
    EXPECT_EQ(device.meshDraws[1].instance, static_cast<CRenderInstance*>(&low));
    // The list points at a local instance that is destroyed before the fixture's one, so it is
    // emptied first.
    instance.lods.clear();
}

TEST_F(SceneRendererTest, TextureRequestsOncePerCacheUnitAtTheirSizes) {
    ResidentTexture a, b;
    // Textures and coverages are matched by index, and the null entry is passed over without
    // shifting the others: 2 x 20 = 40 for the first, 3 x 20 = 60 for the third.
    mesh.textures = {&a.texture, nullptr, &b.texture};
    mesh.coverage = {2.0f, 1.0f, 3.0f};
    device.prepareMeshBuffersAnswer = false;
    device.textureCacheTime = 7;
    UseOrthographic(); // T = 20
    PlaceInstance(TVector(20, 0, 0));
    renderer.DrawMeshInstance(&instance);
    // The cache time is still 7, so this second draw must add no requests. The instance remembers
    // the time in drawnFrameStamp, and the later parts of the test advance it to get new requests.
    renderer.DrawMeshInstance(&instance);
    ASSERT_EQ(a.copy->requests.size(), 1u);
    EXPECT_FLOAT_EQ(a.copy->requests[0], 40.0f);
    ASSERT_EQ(b.copy->requests.size(), 1u);
    EXPECT_FLOAT_EQ(b.copy->requests[0], 60.0f);
    EXPECT_EQ(instance.drawnFrameStamp, 7);

    // Perspective: coverage x T / (distance - origin radius).
    CViewParameters camera;
    camera.SetFieldOfView(2.0f * std::atan(0.5f)); // T = 1280
    renderer.SetCamera(camera, nullptr);
    device.textureCacheTime = 8;
    renderer.DrawMeshInstance(&instance);
    ASSERT_EQ(a.copy->requests.size(), 2u);
    // The instance is 20 units away and its radius is 0.5, so the divisor is 19.5.
    EXPECT_FLOAT_EQ(a.copy->requests[1], 2.0f * 1280.0f / 19.5f);
    // Inside the origin radius the near distance takes over.
    PlaceInstance(TVector(0.6f, 0, 0));
    device.textureCacheTime = 9;
    renderer.DrawMeshInstance(&instance);
    EXPECT_FLOAT_EQ(a.copy->requests[2], 2.0f * 1280.0f / camera.nearDistance);
    // Both textures already have a device copy, so the device is never asked to create one.
    EXPECT_EQ(device.CountOf(Call::kMakeTextureResident), 0u);
}

TEST_F(SceneRendererTest, PartSharingItsOwnersTexturesAsksByTheOwnersCoverage) {
    ResidentTexture a;
    mesh.textures = {&a.texture};
    mesh.coverage = {2.0f};
    ShadedMesh partMesh;
    partMesh.faces.resize(1);
    // The part's own tables stay empty, so both the texture and its coverage must come from the
    // owner: 2 x 20 = 40.
    partMesh.textureOwner = &mesh; // no table or coverage of its own
    CShadedMeshInstance part;
    part.shadedMesh = &partMesh;
    part.CRenderInstance::mesh = &partMesh;
    part.CMeshInstance::mesh = &partMesh;
    part.minimumDrawnSize = 0;
    device.prepareMeshBuffersAnswer = false;
    device.textureCacheTime = 3;
    UseOrthographic(); // T = 20
    renderer.DrawMeshInstance(&part);
    ASSERT_EQ(device.meshDraws.size(), 1u);
    ASSERT_EQ(a.copy->requests.size(), 1u);
    EXPECT_FLOAT_EQ(a.copy->requests[0], 40.0f);
}

TEST_F(SceneRendererTest, TextureWithoutDeviceCopyIsMadeResident) {
    CTexture texture;
    mesh.textures = {&texture};
    device.prepareMeshBuffersAnswer = false;
    // No resident copy exists to receive a size request, so the draw asks the device for the
    // texture itself.
    device.textureCacheTime = 1;
    PlaceInstance(TVector(20, 0, 0));
    platform::DebugCapture quiet; // the texture has nothing to load from
    renderer.DrawMeshInstance(&instance);
    ASSERT_EQ(device.residentRequests.size(), 1u);
    EXPECT_EQ(device.residentRequests[0], &texture);
}

TEST_F(SceneRendererTest, OverriddenTexturesNeverReachTheSharedTable) {
    CTexture own, replacement;
    mesh.textures = {&own};
    instance.SetTextureOverride(0, &replacement);
    device.prepareMeshBuffersAnswer = false;
    PlaceInstance(TVector(20, 0, 0));
    renderer.DrawMeshInstance(&instance); // at once on the device
    // Half alpha makes the instance translucent, so in the main pass it waits in the queue and is
    // drawn by the flush. Both routes are covered, since either could wrongly write the
    // replacement into the mesh's table.
    instance.SetAlpha(0.5f, false);
    renderer.SetMainPass(true);
    renderer.DrawMeshInstance(&instance); // queued whole (kind 3)
    renderer.FlushQueue(0u);
    ASSERT_EQ(device.meshDraws.size(), 2u);
    EXPECT_EQ(device.meshDraws[0].passes, 1u);
    EXPECT_EQ(device.meshDraws[1].passes, 3u);
    EXPECT_EQ(mesh.textures[0], &own);
    // The lookup goes through the base type that the device's draw records also use, so it sees
    // what a device would be given.
    CRenderInstance* asDevice = &instance;
    EXPECT_EQ(asDevice->GetTexture(0), &replacement);
    CShadedMeshInstance plain;
    plain.shadedMesh = &mesh;
    plain.CRenderInstance::mesh = &mesh;
    plain.CMeshInstance::mesh = &mesh;
    // A second instance of the same mesh still gets the mesh's own texture, so the override
    // belongs to one instance only.
    EXPECT_EQ(static_cast<CRenderInstance*>(&plain)->GetTexture(0), &own);
}

TEST_F(SceneRendererTest, TranslucentInstanceIsQueuedByForwardDepthUnlessItDrawsBySections) {
    CViewParameters camera;
    camera.orientation.position = TVector(1, 2, 3);
    renderer.SetCamera(camera, nullptr);
    device.prepareMeshBuffersAnswer = false;
    mesh.flags |= ShadedMesh::kFlagAlpha;
    PlaceInstance(TVector(9, 7, 3));
    renderer.DrawMeshInstance(&instance);
    ASSERT_EQ(renderer.sortList.size(), 1u);
    const QueueRecord& record = renderer.queueRecords[renderer.sortList[0]];
    EXPECT_EQ(record.kind, QueueRecord::kInstance);
    // Only the distance along the viewing direction counts: 9 - 1 = 8. The sideways offset of 5
    // would make the straight-line distance about 9.4.
    EXPECT_FLOAT_EQ(record.depth, 8.0f);
    EXPECT_TRUE(device.meshDraws.empty());

    instance.sectionDrawing = true;
    renderer.DrawMeshInstance(&instance);
    // The list still holds just the earlier record, since drawing by sections sends the
    // translucent instance to the device at once.
    EXPECT_EQ(renderer.sortList.size(), 1u);
    ASSERT_EQ(device.meshDraws.size(), 1u);
    EXPECT_EQ(device.meshDraws[0].passes, 1u);
}

TEST_F(SceneRendererTest, HiddenParentsStillDrawTheirChildParts) {
    ShadedMesh partMesh, lodMesh;
    partMesh.faces.resize(1);
    // Only this mesh carries the child part flag. The other child has the same kind of link but no
    // flag and must stay undrawn under a hidden parent, and the null link must be skipped.
    partMesh.flags = ShadedMesh::kFlagChildPart;
    lodMesh.faces.resize(1);
    CShadedMeshInstance part, other;
    part.shadedMesh = &partMesh;
    part.CRenderInstance::mesh = &partMesh;
    part.CMeshInstance::mesh = &partMesh;
    other.shadedMesh = &lodMesh;
    other.CRenderInstance::mesh = &lodMesh;
    other.CMeshInstance::mesh = &lodMesh;
    part.minimumDrawnSize = other.minimumDrawnSize = 0;
    instance.childLinks = {{&part, 0}, {&other, 0}, {nullptr, 0}};
    instance.hidden = true;
    device.prepareMeshBuffersAnswer = false;
    PlaceInstance(TVector(20, 0, 0));
    renderer.DrawMeshInstance(&instance);
    ASSERT_EQ(device.meshDraws.size(), 1u);
    EXPECT_EQ(device.meshDraws[0].instance, static_cast<CRenderInstance*>(&part));
    // The links point at locals that are destroyed before the fixture's instance, so they are
    // removed here.
    instance.childLinks.clear();
}

} // namespace

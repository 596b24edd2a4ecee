// Meshes on the device: the build queue, whole instances drawn section by section with their
// translucent faces sorted back to front, single sections and faces for the renderer's queue,
// checked through device calls, index-buffer contents and read-back pixels.

#include "engine/core/fog_settings.h"
#include "engine/core/unit_vector_table.h"
#include "engine/core/view_parameters.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/mesh_buffer_pool.h"
#include "engine/render/shader_interface.h"
#include "engine/render/texture.h"
#include "platform/debug/debug.h"
#include "tests/render/device_rig.h"
#include "tests/render/solid_texture.h"
#include "tests/render/test_meshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace platform::gfx;
using testrig::Rig;

namespace {

// A triangle facing the camera (which looks along +x) in the plane at distance x, centred on
// (y, z) of the screen's left and up axes.
void AddTriangleAt(testmesh::Mesh& mesh, std::int32_t texture, float x, float y = 0.0f, float z = 0.0f,
                   float size = 2.0f) {
    // The corners run bottom left, top, bottom right, with +y to the left, which is clockwise as
    // the camera sees it. They share one x, so the average depth of the face is exactly x and the
    // tests can predict the sort order.
    const std::uint32_t p[3] = {mesh.AddPosition(TVector(x, y + size, z - size)),
                                mesh.AddPosition(TVector(x, y, z + size)),
                                mesh.AddPosition(TVector(x, y - size, z - size))};
    const std::uint32_t uv[3] = {mesh.AddUv(0, 1), mesh.AddUv(0.5f, 0), mesh.AddUv(1, 1)};
    mesh.AddFace(texture, p, uv);
}

// A square facing the camera at distance x, half-size h, centred on (y, z).
void AddSquareAt(testmesh::Mesh& mesh, std::int32_t texture, float x, float h, float y = 0.0f, float z = 0.0f,
                 std::uint16_t normal = 0) {
    // A quad adds two faces to the mesh, so one square moves later face numbers up by two. The
    // corners run clockwise on screen from the top left.
    mesh.AddQuad(texture, TVector(x, y + h, z + h), TVector(x, y - h, z + h), TVector(x, y - h, z - h),
                 TVector(x, y + h, z - h), normal);
}

// Turning culling off for the texture lets a test ignore the winding of its faces. renderWord
// decides whether a section using the texture is opaque or goes to the sorted pass: 0 stays opaque
// here, and 0x300 is sorted.
std::unique_ptr<CTexture> TwoSided(std::uint32_t argb, std::uint32_t renderWord = 0) {
    auto t = SolidTexture(4, argb);
    t->flags |= texflag::kTwoSided;
    t->renderWord = renderWord;
    return t;
}

// A windowed device with a camera looking along +x. Tests fill meshes first, then call Begin,
// draw, and finish with either EndFrame or EndAndRead.
struct MeshRig : Rig {
    explicit MeshRig(CapsProfile profile = CapsProfile::Full) : Rig(testrig::Profile(profile)) {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // start is recorded and the test runs on.
        EXPECT_TRUE(Init(testrig::Windowed()));
        camera.orientation.SetIdentity();
    }
    bool Begin() {
        // A refused frame, as after a device loss, must not reach the camera and clear calls, and
        // the caller learns of it from the result.
        if (!r->BeginFrame())
            return false;
        r->SetCamera(&camera, nullptr);
        // The background is black, so a colour of 0 in the read-back means that nothing visible
        // was drawn at that pixel.
        r->Clear(true, true, 0xFF000000u);
        return true;
    }
    std::vector<std::uint32_t> EndAndRead() {
        // The order matters: the frame has to be closed before it is presented, and Front reads
        // what was presented.
        r->EndFrame();
        r->Present();
        return Front();
    }
    // A running total since the device was made, so tests take it before a call and compare the
    // difference.
    std::uint64_t Draws() const { return Dev()->Stats().drawCalls; }
    // The last count indices written into the model index buffer.
    std::vector<std::uint16_t> LastModelIndices(std::uint32_t count) const {
        // Works on a copy of the record, whose used field is the write position counted in
        // indices. At least count indices must have been written, or the subtraction wraps round.
        // For 9 indices it reads the 18 bytes just before that position.
        DynamicBufferRecord rec = r->modelIndices;
        std::vector<std::uint16_t> out(count);
        void* data = nullptr;
        // Offsets and sizes are in bytes, two for each 16-bit index. If the lock fails, the
        // expectation reports it and the result stays filled with zeros.
        EXPECT_EQ(rec.buffer->Lock((rec.used - count) * 2, count * 2, &data, lock::ReadOnly), Result::Ok);
        if (data)
            std::memcpy(out.data(), data, count * 2);
        rec.buffer->Unlock();
        return out;
    }
    CViewParameters camera;
};

std::uint32_t At(const std::vector<std::uint32_t>& px, int x, int y) {
    // The picture is 640 pixels wide and stored row by row from the top. The mask drops alpha, so
    // expected colours are written as plain RGB.
    return px[std::size_t(y) * 640 + std::size_t(x)] & 0xFFFFFFu;
}

// Channels within tolerance of each other (device textures may be 16-bit).
bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 4) {
    // Compares blue, green and red in turn and ignores the alpha byte. With tolerance 4, 0x80
    // matches 0x84 but not 0x85.
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d < -tolerance || d > tolerance)
            return false;
    }
    return true;
}

std::uint32_t Rgb(float r, float g, float b) {
    // Clamps before scaling so that an overbright value cannot spill into the next channel, and
    // adds 0.5 to round: 0.5 gives 127.5 + 0.5 = 128.
    auto byte = [](float v) { return std::uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

// An opaque section 0 at distance 20 and a translucent section 1 of three faces at 10, 14, 12.
struct TwoSectionScene {
    // The member initialisers run before this body, so both textures exist when their raw pointers
    // go into the mesh. The textures are declared first and therefore outlive the mesh and the
    // instance that point to them.
    TwoSectionScene() {
        mesh.textures = {opaque.get(), clear.get()};
        // The square takes faces 0 and 1, and the triangles take 2, 3 and 4. Tests below use these
        // numbers directly.
        AddSquareAt(mesh, 0, 20.0f, 4.0f);
        AddTriangleAt(mesh, 1, 10.0f);
        AddTriangleAt(mesh, 1, 14.0f);
        AddTriangleAt(mesh, 1, 12.0f);
        // The list holds the first face of each section: section 0 has faces 0 and 1, section 1
        // runs from 2 to the last face, 4.
        mesh.FinishSections({0, 2});
    }
    std::unique_ptr<CTexture> opaque = TwoSided(0xFF808080u), clear = TwoSided(0xFF808080u, 0x300);
    testmesh::Mesh mesh;
    testmesh::Instance instance{&mesh};
};

// Full has hardware transform and Basic does not; the preparation test runs on both.
const CapsProfile kProfiles[] = {CapsProfile::Full, CapsProfile::Basic};

} // namespace

// The comparison must give a total order even with NaN, because sorting with an inconsistent
// comparison is undefined. NaN counts as farther than a number and as equal to another NaN.
TEST(MeshDrawing, CompareFaceDepthPutsTheFartherFaceFirstAndNaNConsistently) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float a, b;
        int sign; // of CompareFaceDepth(a, b)
    } cases[] = {
        {10.0f, 5.0f, -1}, {5.0f, 10.0f, 1}, {3.0f, 3.0f, 0}, {-1.0f, -2.0f, -1},
        {nan, 5.0f, -1},   {5.0f, nan, 1},   {nan, nan, 0},
    };
    for (const Case& c : cases) {
        FaceDepthRecord a, b;
        a.depth = c.a;
        b.depth = c.b;
        const std::int32_t v = CompareFaceDepth(&a, &b);
        // Reduces the result to -1, 0 or 1, since its size is a bit pattern and carries no meaning
        // here.
        EXPECT_EQ((v > 0) - (v < 0), c.sign) << c.a << " vs " << c.b;
    }
    // Finite depths compare by the bits of their difference.
    FaceDepthRecord a, b;
    // The difference is b minus a, 0.75 - 1 = -0.25. A negative float has its top bit set, so its
    // bits read as an integer are negative too, which puts a first. These values are exact in
    // binary, so the bits can be compared for equality.
    a.depth = 1.0f;
    b.depth = 0.75f;
    EXPECT_EQ(CompareFaceDepth(&a, &b), std::bit_cast<std::int32_t>(-0.25f));
}

// The second argument of DrawMeshInstance is a mask: 1 draws the opaque sections, 2 the
// translucent ones, 3 both. The result says whether a translucent section is in view, even when
// the mask leaves it out.
TEST(GlMeshDrawing, TranslucentSectionIsReportedAndDrawnOnlyInItsPassFarthestFaceFirst) {
    MeshRig rig;
    TwoSectionScene scene;
    // False is the good answer: the buffers are ready for hardware drawing. True would mean that
    // the mesh cannot be drawn from them.
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&scene.instance));
    ASSERT_TRUE(rig.Begin());
    auto draws = rig.Draws();
    EXPECT_TRUE(rig.r->DrawMeshInstance(&scene.instance, 1));
    EXPECT_EQ(rig.Draws(), draws + 1);

    draws = rig.Draws();
    EXPECT_TRUE(rig.r->DrawMeshInstance(&scene.instance, 3));
    EXPECT_EQ(rig.Draws(), draws + 2); // the opaque section, then one run of sorted faces
    ASSERT_EQ(rig.r->faceList.size(), 3u);
    // The depth is the sum of the three corner depths times 0.3333, here 14 + 14 + 14 = 42. The
    // product is written the same way so that the floats match exactly; plain 14 would not.
    EXPECT_EQ(rig.r->faceList[0].depth, 42.0f * 0.3333f);
    SectionDrawData d;
    ASSERT_TRUE(rig.r->BufferPool()->GetSectionDrawData(&scene.instance, 1, 0, &d));
    const MeshSectionTable& t = scene.mesh.sections;
    // Indices in the shared buffer differ from those in the mesh: the section's first mesh vertex
    // is subtracted and the place where the section starts in the shared vertex buffer is added.
    std::vector<std::uint16_t> want;
    for (std::uint32_t face : {3u, 4u, 2u}) // at 14, 12, 10
        for (int k = 0; k < 3; ++k)
            want.push_back(std::uint16_t(t.faceVertices[3 * face + k] - t.vertexStart[1] + d.firstVertex));
    EXPECT_EQ(rig.LastModelIndices(9), want);

    draws = rig.Draws();
    EXPECT_TRUE(rig.r->DrawMeshInstance(&scene.instance, 2));
    EXPECT_EQ(rig.Draws(), draws + 1);
    rig.r->EndFrame();
}

// Sorting works across the whole instance, not within each section. A change of section ends a
// run, so the order 14, 12, 10 needs three draws where sorting inside each section would need two.
TEST(GlMeshDrawing, SortedFacesOfDifferentSectionsDrawInRuns) {
    MeshRig rig;
    auto clear = TwoSided(0xFF808080u, 0x300);
    testmesh::Mesh mesh;
    mesh.textures = {clear.get()};
    AddTriangleAt(mesh, 0, 10.0f); // section 0
    AddTriangleAt(mesh, 0, 14.0f);
    AddTriangleAt(mesh, 0, 12.0f); // section 1
    mesh.FinishSections({0, 2});
    testmesh::Instance instance(&mesh);
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&instance));
    ASSERT_TRUE(rig.Begin());
    const auto draws = rig.Draws();
    EXPECT_TRUE(rig.r->DrawMeshInstance(&instance, 3));
    EXPECT_EQ(rig.Draws(), draws + 3); // 14 (section 0), 12 (section 1), 10 (section 0)
    rig.r->EndFrame();
}

// An alpha below 1 moves even the opaque section into the sorted pass. Mask 1 therefore draws
// nothing yet still answers true, telling the caller that a translucent pass is needed.
TEST(GlMeshDrawing, AHalfTransparentInstanceSortsEverySection) {
    MeshRig rig;
    TwoSectionScene scene;
    scene.instance.alpha = 0.5f;
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&scene.instance));
    ASSERT_TRUE(rig.Begin());
    const auto draws = rig.Draws();
    EXPECT_TRUE(rig.r->DrawMeshInstance(&scene.instance, 1));
    EXPECT_EQ(rig.Draws(), draws);
    EXPECT_TRUE(rig.r->DrawMeshInstance(&scene.instance, 3));
    // The two faces of the square join the three triangles. Both lie at 20, ahead of 14, 12 and
    // 10, so the sorted list splits into just two runs.
    EXPECT_EQ(rig.r->faceList.size(), 5u);
    EXPECT_EQ(rig.Draws(), draws + 2); // the square at 20 first, then the triangles
    rig.r->EndFrame();
}

// A section counts as seen when its stamp equals the current pass. Empty lists hide nothing, and a
// seen layer is enough when there is no section list. The result is true when the translucent
// second section is seen, so seeing just the first gives one draw and false.
TEST(GlMeshDrawing, PassStampsOfSectionsAndLayersDecideWhatIsDrawn) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> sections, layers;
        std::uint64_t draws;
        bool result;
    } cases[] = {
        {"no stamps at all", {}, {}, 2, true},
        {"both sections seen", {7, 7}, {}, 2, true},
        {"only the second section seen", {6, 7}, {}, 1, true},
        {"only the first section seen", {7, 6}, {}, 1, false},
        {"an earlier pass only", {6, 6}, {6}, 0, false},
        {"a layer seen, no section lists", {}, {5, 7}, 2, true},
    };
    MeshRig rig;
    TwoSectionScene scene;
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&scene.instance));
    ASSERT_TRUE(rig.Begin());
    // Stamps of 7 are current, while 5 and 6 in the cases stand for earlier passes.
    rig.r->currentPass = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene.instance.sectionPasses = c.sections;
        scene.instance.layerPasses = c.layers;
        const auto draws = rig.Draws();
        EXPECT_EQ(rig.r->DrawMeshInstance(&scene.instance, 3), c.result);
        EXPECT_EQ(rig.Draws(), draws + c.draws);
    }
    rig.r->EndFrame();
}

// CreateMeshDeviceData only queues the instance; the buffers are built inside the next BeginFrame.
// The instance's deviceData marks it as queued, and the mesh's deviceData holds the finished
// result.
TEST(GlMeshDrawing, InstancesAreQueuedOnceAndBuiltInOneBatchAtTheNextFrame) {
    MeshRig rig;
    TwoSectionScene scene;
    rig.r->CreateMeshDeviceData(&scene.instance);
    // Repeating the call must not add a second entry, because the instance is already marked as
    // queued.
    rig.r->CreateMeshDeviceData(&scene.instance);
    EXPECT_EQ(rig.r->pendingInstances.size(), 1u);
    EXPECT_NE(scene.instance.deviceData, nullptr);
    {
        // Destroyed before the frame: out of the queue.
        testmesh::Instance gone(&scene.mesh);
        rig.r->CreateMeshDeviceData(&gone);
        EXPECT_EQ(rig.r->pendingInstances.size(), 2u);
    }
    EXPECT_EQ(rig.r->pendingInstances, std::vector<CRenderInstance*>{&scene.instance});
    // The capture has to exist before Begin, because the batch writes its messages while the frame
    // is being opened.
    platform::DebugCapture log;
    ASSERT_TRUE(rig.Begin());
    EXPECT_TRUE(log.Contains("CD3DRasterizer: Creating Buffers for batched Meshes!\n"));
    EXPECT_TRUE(log.Contains("CD3DRasterizer: Done Creating Buffers! 1 Meshes in Time = "));
    EXPECT_TRUE(rig.r->pendingInstances.empty());
    // The queue mark is cleared once the build is done, and the data now belongs to the mesh,
    // where other instances of it can find it.
    EXPECT_EQ(scene.instance.deviceData, nullptr);
    EXPECT_NE(scene.mesh.deviceData, nullptr);
    // A mesh with device data queues nothing more.
    testmesh::Instance second(&scene.mesh);
    rig.r->CreateMeshDeviceData(&second);
    EXPECT_TRUE(rig.r->pendingInstances.empty());
    EXPECT_FALSE(rig.r->PrepareMeshBuffers(&second));
    rig.r->EndFrame();
}

// PrepareMeshBuffers answers true whenever hardware drawing is not possible: before the pool has
// its buffer kinds, or on a device without hardware transform.
TEST(GlMeshDrawing, PrepareAnswersTrueWithoutHardwareTransformAndBeforeTheBufferKinds) {
    for (CapsProfile profile : kProfiles) {
        const bool tnl = profile == CapsProfile::Full;
        SCOPED_TRACE(tnl ? "full" : "basic");
        MeshRig rig(profile);
        TwoSectionScene scene;
        // A pool without kinds builds nothing yet.
        rig.r->BufferPool()->Clear();
        EXPECT_TRUE(rig.r->PrepareMeshBuffers(&scene.instance));
        EXPECT_EQ(scene.mesh.deviceData, nullptr);
        rig.r->BufferPool()->CreateBufferKinds();
        EXPECT_EQ(rig.r->PrepareMeshBuffers(&scene.instance), !tnl);
        // On the basic profile the mesh still gets device data, so the pointer alone does not show
        // that the mesh can be drawn. Callers have to use the returned answer.
        EXPECT_NE(scene.mesh.deviceData, nullptr);
        // A repeated call finds the data in place and must give the same answer as the call that
        // built it.
        EXPECT_EQ(rig.r->PrepareMeshBuffers(&scene.instance), !tnl);
        EXPECT_EQ(rig.r->BindMeshShader(&scene.mesh), !tnl);
        // A mesh without ranges sends nothing to the device.
        ASSERT_TRUE(rig.Begin());
        const auto draws = rig.Draws();
        rig.r->DrawMeshInstance(&scene.instance, 3);
        testmesh::Section section(&scene.instance, 0);
        rig.r->DrawMeshInstances(&section, nullptr);
        rig.r->DrawMeshRange(&section, 0);
        // With hardware transform the three calls add four draws: the opaque section and the
        // sorted run from DrawMeshInstance, then the whole section 0, then its face 0.
        EXPECT_EQ(rig.Draws(), tnl ? draws + 4 : draws);
        rig.r->EndFrame();
    }
}

TEST(GlMeshDrawing, SortedFacesAreSkippedWhenTheIndexLockIsRefused) {
    MeshRig rig;
    TwoSectionScene scene;
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&scene.instance));
    ASSERT_TRUE(rig.Begin());
    // Somebody holds the model index buffer locked: the sorted faces cannot be written.
    void* held = nullptr;
    // Offset 0 and size 0 lock the whole buffer. The renderer's own lock is then refused until the
    // Unlock below.
    ASSERT_EQ(rig.r->modelIndices.buffer->Lock(0, 0, &held, 0), Result::Ok);
    const auto draws = rig.Draws();
    // The answer stays true, because it reports the translucent section in view and not whether
    // its faces were written.
    EXPECT_TRUE(rig.r->DrawMeshInstance(&scene.instance, 3));
    EXPECT_EQ(rig.Draws(), draws + 1); // the opaque section only
    rig.r->modelIndices.buffer->Unlock();
    rig.r->EndFrame();
}

TEST(GlMeshDrawing, NaNDepthsSortWithoutBreakingTheOrderOfTheRest) {
    MeshRig rig;
    auto clear = TwoSided(0xFF808080u, 0x300);
    testmesh::Mesh mesh;
    mesh.textures = {clear.get()};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Every third triangle gets NaN, 20 of 60. The others get different depths, since 37 and 60
    // share no factor: i = 1 gives 5 + 37 = 42, i = 2 gives 5 + 14 = 19.
    for (int i = 0; i < 60; ++i)
        AddTriangleAt(mesh, 0, i % 3 == 0 ? nan : 5.0f + float((i * 37) % 60));
    mesh.FinishSections({0});
    testmesh::Instance instance(&mesh);
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&instance));
    ASSERT_TRUE(rig.Begin());
    EXPECT_TRUE(rig.r->DrawMeshInstance(&instance, 3));
    ASSERT_EQ(rig.r->faceList.size(), 60u);
    const auto& list = rig.r->faceList;
    const auto firstNumber =
        std::find_if(list.begin(), list.end(), [](const FaceDepthRecord& f) { return !std::isnan(f.depth); });
    // NaN sorts as farthest, so the 20 NaN faces fill the front of the list and the first number
    // stands at index 20.
    EXPECT_EQ(firstNumber - list.begin(), 20);
    EXPECT_TRUE(std::is_sorted(firstNumber, list.end(),
                               [](const FaceDepthRecord& a, const FaceDepthRecord& b) { return a.depth > b.depth; }));
    rig.r->EndFrame();
}

// DrawMeshInstances either draws a section at once or, for a translucent section with a queue
// given, records its faces for later. DrawMeshRange then draws one such face by its number in the
// mesh.
TEST(GlMeshDrawing, SectionsForTheRenderersQueueAndSingleFaces) {
    MeshRig rig;
    TwoSectionScene scene;
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&scene.instance));
    ASSERT_TRUE(rig.Begin());
    testmesh::Section opaque(&scene.instance, 0), translucent(&scene.instance, 1);
    DrawQueue queue;
    auto draws = rig.Draws();
    rig.r->DrawMeshInstances(&opaque, &queue); // drawn at once
    EXPECT_EQ(rig.Draws(), draws + 1);
    EXPECT_TRUE(queue.empty());
    rig.r->DrawMeshInstances(&translucent, &queue);
    EXPECT_EQ(rig.Draws(), draws + 1);
    ASSERT_EQ(queue.size(), 3u);
    // The records keep the order of the mesh, at 10, 14 and 12, and are not sorted here. The face
    // number counts from the start of the mesh, so section 1 begins at 2.
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(queue[i].kind, 5u);
        EXPECT_EQ(queue[i].section, &translucent);
        EXPECT_EQ(queue[i].face, 2 + i);
    }
    // The queue's depth uses 0.33333 where the instance's face list uses 0.3333. The two are close
    // but not equal, so each exact comparison needs its own factor.
    EXPECT_EQ(queue[0].depth, 30.0f * 0.33333f);
    EXPECT_EQ(queue[1].depth, 42.0f * 0.33333f);
    rig.r->DrawMeshInstances(&translucent, nullptr); // no queue: drawn at once
    EXPECT_EQ(rig.Draws(), draws + 2);
    draws = rig.Draws();
    rig.r->DrawMeshRange(&translucent, 3);
    // Face 0 belongs to section 0. A face outside the given section is ignored, so the count rises
    // by one for the two calls.
    rig.r->DrawMeshRange(&translucent, 0); // not a face of that section
    EXPECT_EQ(rig.Draws(), draws + 1);
    rig.r->EndFrame();
}

TEST(GlMeshDrawing, SingleFacesReachThePixelsInTheQueuesOrder) {
    MeshRig rig;
    auto red = TwoSided(0xFFFF0000u), green = TwoSided(0xFF00FF00u);
    testmesh::Mesh mesh;
    mesh.textures = {red.get(), green.get()};
    AddSquareAt(mesh, 0, 10.0f, 3.0f, 4.0f);  // left of the centre
    AddSquareAt(mesh, 1, 10.0f, 3.0f, -4.0f); // right of it
    mesh.FinishSections({0, 2});
    testmesh::Instance instance(&mesh);
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&instance));
    ASSERT_TRUE(rig.Begin());
    testmesh::Section right(&instance, 1);
    // Faces 2 and 3 are the two halves of the right square. Both are needed, because the sampled
    // pixel lies on the diagonal between them.
    rig.r->DrawMeshRange(&right, 2);
    rig.r->DrawMeshRange(&right, 3);
    const auto px = rig.EndAndRead();
    // A y of 4 at distance 10 lands about 74 pixels from the centre column: 320 + 74 = 394 on the
    // right and 320 - 74 = 246 on the left, where the undrawn red square would be.
    EXPECT_TRUE(Near(At(px, 394, 240), 0x00FF00u)) << std::hex << At(px, 394, 240);
    EXPECT_EQ(At(px, 246, 240), 0u);
}

TEST(GlMeshDrawing, LitTexturedCubeMatchesTheDeviceLightingFormula) {
    MeshRig rig;
    auto white = TwoSided(0xFFFFFFFFu);
    testmesh::Mesh mesh;
    mesh.textures = {white.get()};
    // A cube of side 4 centred 12 ahead; each face carries the table normal nearest its axis.
    const TVector axes[6] = {TVector(-1, 0, 0), TVector(1, 0, 0), TVector(0, 1, 0),
                             TVector(0, -1, 0), TVector(0, 0, 1), TVector(0, 0, -1)};
    std::uint16_t normals[6];
    for (int i = 0; i < 6; ++i)
        normals[i] = NearestUnitVectorIndex(&axes[i]);
    const float c = 12.0f, h = 2.0f;
    // Turns corner signs into positions: P(-1, 1, 1) is (10, 2, 2), so the near face lies at
    // distance 10.
    auto P = [&](float x, float y, float z) { return TVector(c + x * h, y * h, z * h); };
    mesh.AddQuad(0, P(-1, 1, 1), P(-1, -1, 1), P(-1, -1, -1), P(-1, 1, -1), normals[0]);
    mesh.AddQuad(0, P(1, -1, 1), P(1, 1, 1), P(1, 1, -1), P(1, -1, -1), normals[1]);
    mesh.AddQuad(0, P(1, 1, 1), P(-1, 1, 1), P(-1, 1, -1), P(1, 1, -1), normals[2]);
    mesh.AddQuad(0, P(-1, -1, 1), P(1, -1, 1), P(1, -1, -1), P(-1, -1, -1), normals[3]);
    mesh.AddQuad(0, P(-1, 1, 1), P(1, 1, 1), P(1, -1, 1), P(-1, -1, 1), normals[4]);
    mesh.AddQuad(0, P(-1, -1, -1), P(1, -1, -1), P(1, 1, -1), P(-1, 1, -1), normals[5]);
    mesh.FinishSections({0});
    testmesh::Light sun;
    sun.kind = CRenderLight::kDirectional;
    sun.colour[0] = 1.0f;
    sun.colour[1] = 0.5f;
    sun.colour[2] = 0.25f;
    sun.directionalRange = 1000.0f;
    // The light travels away from the camera and downwards at 45 degrees, so the near face gets
    // about 0.707 of it.
    TVector dir(1.0f, 0.0f, -1.0f);
    dir.Normalize();
    sun.world.row[0] = dir;
    testmesh::Instance instance(&mesh);
    instance.receivesLights = 1;
    instance.lights = {&sun};
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&instance));
    ASSERT_TRUE(rig.Begin());
    // The cube has no translucent section, so the answer is false although it is drawn.
    EXPECT_FALSE(rig.r->DrawMeshInstance(&instance, 3));
    const auto px = rig.EndAndRead();
    // The face towards the camera: diffuse = light x max(0, N . -L); the texture is white.
    const TVector& n = UnitVectorTable[normals[0]];
    const float k = std::max(0.0f, -(n.x * dir.x + n.y * dir.y + n.z * dir.z));
    const std::uint32_t want = Rgb(k, 0.5f * k, 0.25f * k);
    EXPECT_TRUE(Near(At(px, 320, 240), want)) << std::hex << At(px, 320, 240) << " want " << want;
    EXPECT_EQ(At(px, 5, 5), 0u);
}

// One PrepareMeshBuffers call covers all three frames. Changing currentFrame afterwards is enough
// to select other positions, with no rebuild.
TEST(GlMeshDrawing, TheInstancesCurrentFrameChoosesThePositions) {
    MeshRig rig;
    auto white = TwoSided(0xFFFFFFFFu);
    testmesh::Mesh mesh;
    mesh.textures = {white.get()};
    AddSquareAt(mesh, 0, 10.0f, 1.5f);
    mesh.FinishSections({0});
    mesh.AddFrame(TVector(0, 5, 0));  // frame 1: to the left
    mesh.AddFrame(TVector(0, -5, 0)); // frame 2: to the right
    testmesh::Instance instance(&mesh);
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&instance));
    const int columns[3] = {320, 228, 412}; // 5 to the left or right at 10: 92 pixels
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        instance.currentFrame = frame;
        ASSERT_TRUE(rig.Begin());
        rig.r->DrawMeshInstance(&instance, 3);
        const auto px = rig.EndAndRead();
        // Each square reaches about 28 pixels to either side, well short of the 92 between
        // columns, so just the column of the current frame may be lit.
        for (std::uint32_t other = 0; other < 3; ++other)
            EXPECT_EQ(At(px, columns[other], 240) != 0, other == frame) << other;
    }
}

TEST(GlMeshDrawing, LightMappedQuadModulatesItsLightMap) {
    MeshRig rig;
    auto base = TwoSided(0xFFFFFFFFu), lightMap = SolidTexture(4, 0xFF806040u);
    testmesh::Mesh mesh;
    mesh.textures = {base.get()};
    AddSquareAt(mesh, 0, 10.0f, 4.0f);
    mesh.FinishSections({0});
    testmesh::Instance instance(&mesh);
    // One entry for each of the two triangles of the square.
    instance.lightMapFaces.resize(2);
    instance.lightMapPages = {lightMap.get()};
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&instance));
    ASSERT_TRUE(rig.Begin());
    rig.r->DrawMeshInstance(&instance, 3);
    // Having light-map data on the instance is what selects this shader; the mesh and its texture
    // are the plain kind.
    EXPECT_EQ(rig.r->currentShader, rig.r->GetShader(shadertype::kSourceLightmaps));
    const auto px = rig.EndAndRead();
    // The base texture is white, so the product of the two textures is the light map's own colour.
    EXPECT_TRUE(Near(At(px, 320, 240), 0x806040u, 5)) << std::hex << At(px, 320, 240);
}

TEST(GlMeshDrawing, VertexColouredMeshInAFogBandTakesTheHeightFog) {
    MeshRig rig;
    auto white = TwoSided(0xFFFFFFFFu);
    testmesh::Mesh mesh;
    mesh.textures = {white.get()};
    AddSquareAt(mesh, 0, 10.0f, 1.0f);
    mesh.FinishSections({0});
    testmesh::Instance instance(&mesh);
    instance.vertexColorsFog = 1;
    // One colour for each corner of each face: two triangles with three corners make six.
    instance.cornerColours.assign(6, 0xFFFF0000u);
    FogParameters params;
    params.constantFog = false;
    params.zeroVisibilityDistance = 20.0f;
    params.fogStartElevation = -10.0f;
    params.fogEndElevation = 10.0f;
    FogSettings fog;
    fog.Set(params);
    // The settings are adapted to the camera after Set and before the renderer uses them, so this
    // order has to stay.
    fog.UpdateForCamera(rig.camera.orientation);
    rig.r->SetFogSettings(&fog);
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&instance));
    ASSERT_TRUE(rig.Begin());
    rig.r->SetFogColor(0xFF0000FFu);
    rig.r->DrawMeshInstance(&instance, 3);
    EXPECT_EQ(rig.r->currentShader, rig.r->GetShader(shadertype::kTerrainFog));
    const auto px = rig.EndAndRead();
    // The settings are a local object that is destroyed before the rig, so the renderer must let
    // go of the pointer first.
    rig.r->SetFogSettings(nullptr);
    // Per corner 1 - clamp(distance / 20 x h) with h = (10 - z) / 20; the centre lies halfway
    // along a diagonal, between a corner at z = 1 and one at z = -1.
    const float distance = std::sqrt(102.0f);
    auto visibility = [&](float z) { return 1.0f - std::clamp(distance / 20.0f * (10.0f - z) / 20.0f, 0.0f, 1.0f); };
    // The upper corner keeps about 0.773 and the lower about 0.722, so the centre is near 0.7475.
    // Red vertices fading into blue fog give about (191, 0, 64).
    const float f = 0.5f * (visibility(1.0f) + visibility(-1.0f));
    const std::uint32_t want = Rgb(f, 0.0f, 1.0f - f);
    EXPECT_TRUE(Near(At(px, 320, 240), want)) << std::hex << At(px, 320, 240) << " want " << want;
}

// Recovery has to work the same with strict reset off and on. The loss is noticed in BeginFrame,
// which drops the device objects; RestoreDevice brings back the shaders, and mesh buffers wait
// until an instance asks for them.
TEST(GlMeshDrawing, LostDeviceDropsMeshDataAndShadersAndRebuildsThemOnDemand) {
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        MeshRig rig;
        rig.Dev()->SetStrictReset(strict);
        auto white = TwoSided(0xFFFFFFFFu);
        testmesh::Mesh mesh;
        mesh.textures = {white.get()};
        AddSquareAt(mesh, 0, 10.0f, 4.0f);
        mesh.FinishSections({0});
        testmesh::Instance instance(&mesh), queued(&mesh);
        ASSERT_FALSE(rig.r->PrepareMeshBuffers(&instance));
        ASSERT_TRUE(rig.Begin());
        const TVector a(1, 0, 0), b(2, 0, 0);
        // A primitive that does not come from a mesh is drawn as well, so the loss also follows
        // use of that drawing path.
        rig.r->DrawScreenPrimitives(&a, &b, 0xFFFFFFFFu, 0xFFFFFFFFu);
        rig.r->DrawMeshInstance(&instance, 3);
        rig.r->EndFrame();

        rig.Dev()->InjectDeviceLoss();
        EXPECT_FALSE(rig.r->BeginFrame());
        EXPECT_EQ(mesh.deviceData, nullptr);
        EXPECT_TRUE(rig.r->shaders.empty());
        rig.r->RestoreDevice();
        EXPECT_FALSE(rig.r->shaders.empty());
        // Rebuilt on demand, through the queue.
        rig.r->CreateMeshDeviceData(&queued);
        ASSERT_TRUE(rig.Begin());
        EXPECT_NE(mesh.deviceData, nullptr);
        rig.r->DrawMeshInstance(&instance, 3);
        const auto px = rig.EndAndRead();
        EXPECT_TRUE(Near(At(px, 320, 240), 0xFFFFFFu)) << std::hex << At(px, 320, 240);
    }
}

// An instance that draws nothing must not leave its transform or mirroring active for later calls
// on another instance. The fading one is given a distant position and a mirror so that any
// leftover shows in depths and culling.
TEST(GlMeshDrawing, AnInstanceThatDrawsNothingLeavesNoFrameBehindForTheNext) {
    MeshRig rig;
    TwoSectionScene b;
    // A second, mirrored and fading instance far along the view: it draws nothing in pass 1.
    testmesh::Instance fading(&b.mesh);
    fading.alpha = 0.5f;
    fading.mirrored = true;
    fading.world.position.Set(100.0f, 0.0f, 0.0f);
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&b.instance));
    ASSERT_TRUE(rig.Begin());
    rig.r->DrawMeshInstance(&b.instance, 1);
    EXPECT_TRUE(rig.r->DrawMeshInstance(&fading, 1));
    // b's translucent section is queued at b's own depths, and its faces are culled as b's.
    testmesh::Section translucent(&b.instance, 1);
    DrawQueue queue;
    rig.r->DrawMeshInstances(&translucent, &queue);
    ASSERT_EQ(queue.size(), 3u);
    // A position left over from the fading instance would give about 110 instead of 10. The
    // tolerance covers the factor 0.33333, which makes 9.9999 of 30.
    EXPECT_NEAR(queue[0].depth, 10.0f, 1e-3f);
    rig.r->DrawMeshRange(&translucent, queue[0].face);
    EXPECT_EQ(rig.RenderState(RenderState::CullMode), cull::None); // two-sided texture
    rig.r->EnableCulling(true);
    testmesh::Section opaque(&b.instance, 0);
    rig.r->DrawMeshInstance(&fading, 1);
    rig.r->DrawMeshRange(&opaque, 0);
    auto plain = SolidTexture(4, 0xFF808080u);
    // Binding nothing first makes the plain texture a real change, so the cull mode is worked out
    // again with a one-sided texture. A leftover mirror would show up as the opposite mode.
    rig.r->BindTextures(nullptr, nullptr, 0);
    rig.r->BindTextures(plain.get(), nullptr, 0);
    EXPECT_EQ(rig.r->objectMirrored, 0);
    EXPECT_EQ(rig.RenderState(RenderState::CullMode), cull::CCW);
    rig.EndAndRead();
}

TEST(GlMeshDrawing, ADamagedFaceTableNeverRunsPastTheFaces) {
    MeshRig rig;
    TwoSectionScene scene;
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&scene.instance));
    // The table now claims millions of faces for the translucent section.
    scene.mesh.sections.faceStart.back() = 4000000;
    ASSERT_TRUE(rig.Begin());
    EXPECT_TRUE(rig.r->DrawMeshInstance(&scene.instance, 3));
    // The list must not be reserved from the claimed count; five real faces fit easily in 64.
    EXPECT_LE(rig.r->faceList.capacity(), 64u);
    testmesh::Section translucent(&scene.instance, 1);
    DrawQueue queue;
    rig.r->DrawMeshInstances(&translucent, &queue);
    EXPECT_EQ(queue.size(), 3u);
    rig.EndAndRead();
}

// Growing replaces the shared buffers, so the renderer has to forget a bound one that goes away.
// Otherwise the next draw would take the binding as current and skip setting the new buffer.
TEST(GlMeshDrawing, GrowingTheBoundBufferInAFrameLeavesNoStaleBinding) {
    MeshRig rig;
    TwoSectionScene first;
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&first.instance));
    ASSERT_TRUE(rig.Begin());
    rig.r->DrawMeshInstance(&first.instance, 1);
    // Kept for comparing addresses and not for use, since this buffer may be gone after the next
    // preparation.
    VertexBuffer* bound = rig.r->currentVertexBuffer;
    ASSERT_NE(bound, nullptr);
    // A second mesh of the same kind prepared in the frame grows the shared buffers.
    TwoSectionScene second;
    ASSERT_FALSE(rig.r->PrepareMeshBuffers(&second.instance));
    const BufferKindEntry& entry = rig.r->BufferPool()->entries[buffertype::kBasicSource];
    // Still one buffer for the kind: it was replaced by a larger one, not joined by a second.
    ASSERT_EQ(entry.vertexBuffers.size(), 1u);
    EXPECT_NE(entry.vertexBuffers[0], bound);
    EXPECT_EQ(rig.r->currentVertexBuffer, nullptr);
    EXPECT_EQ(rig.r->currentIndexBuffer, nullptr);
    // Both draw from the grown buffers.
    const auto draws = rig.Draws();
    // The first mesh is drawn again without another preparation, so its data must have been
    // carried over into the grown buffer.
    rig.r->DrawMeshInstance(&first.instance, 1);
    rig.r->DrawMeshInstance(&second.instance, 1);
    EXPECT_EQ(rig.Draws() - draws, 2u);
    EXPECT_EQ(rig.r->currentVertexBuffer, entry.vertexBuffers[0]);
    rig.EndAndRead();
}

// Level ground under a camera looking straight down, lit by a steep sun going down and by the
// same sun turned round, on the plain and the vertex-coloured fixed-function shaders.
TEST(GlMeshDrawing, ADirectionalLightBrightensOnlyTheFacesItFallsOn) {
    MeshRig rig;
    auto white = TwoSided(0xFFFFFFFFu);
    testmesh::Mesh mesh;
    mesh.textures = {white.get()};
    const TVector up(0.0f, 0.0f, 1.0f);
    mesh.AddQuad(0, TVector(4, 4, 0), TVector(-4, 4, 0), TVector(-4, -4, 0), TVector(4, -4, 0),
                 NearestUnitVectorIndex(&up));
    mesh.FinishSections({0});
    // The rows are the view, left and up axes: looking down, left along +y, the top of the picture
    // along +x. The third is the cross product of the first two, so the system keeps its
    // handedness.
    rig.camera.orientation.row[0] = TVector(0, 0, -1);
    rig.camera.orientation.row[1] = TVector(0, 1, 0);
    rig.camera.orientation.row[2] = TVector(1, 0, 0);
    rig.camera.orientation.position = TVector(0, 0, 12);
    // The light's first row is the way it travels.
    auto brightness = [&](bool vertexLit, float travelZ) {
        testmesh::Light sun;
        sun.kind = CRenderLight::kDirectional;
        sun.colour[0] = sun.colour[1] = sun.colour[2] = 1.0f;
        sun.directionalRange = 1000.0f;
        TVector dir(0.5f, 0.0f, travelZ);
        dir.Normalize();
        sun.world.row[0] = dir;
        testmesh::Instance instance(&mesh);
        instance.receivesLights = 1;
        instance.vertexLightList = vertexLit;
        instance.lights = {&sun};
        rig.r->PrepareMeshBuffers(&instance);
        // The lambda returns a value, so the ASSERT macros, which return nothing, cannot be used
        // here.
        EXPECT_TRUE(rig.Begin());
        rig.r->DrawMeshInstance(&instance, 3);
        // Light and texture are both white, so the three channels are equal and the blue byte
        // alone gives the brightness.
        return At(rig.EndAndRead(), 320, 240) & 0xFFu;
    };
    for (const bool vertexLit : {false, true}) {
        SCOPED_TRACE(vertexLit ? "vertex-coloured" : "plain");
        // n . -L = 2 / sqrt(5) going down: about 228 of 255; nothing turned round.
        EXPECT_NEAR(int(brightness(vertexLit, -1.0f)), 228, 4);
        EXPECT_EQ(brightness(vertexLit, 1.0f), 0u);
    }
}

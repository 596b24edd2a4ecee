// Screen triangles and lines, the fogged 3D line queue and the dynamic device buffers, on the
// offscreen device.

#include "engine/core/fog_settings.h"
#include "engine/core/view_parameters.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/texture.h"
#include "engine/render/tl_vertex.h"
#include "tests/render/device_rig.h"
#include "tests/render/solid_texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace platform::gfx;
using testrig::Rig;

namespace {

constexpr std::uint32_t kOpaqueNoFog = 0xFF000000u; // specular alpha 0xFF: no vertex fog

// Builds a vertex already in screen space: rhw 1 makes x and y plain pixels with no perspective.
// The specular colour is fixed so that fog can't tint the colours the tests read back.
TLVertex Screen(float x, float y, std::uint32_t diffuse, float u = 0.0f, float v = 0.0f, float z = 0.5f) {
    TLVertex t;
    t.x = x;
    t.y = y;
    t.z = z;
    t.rhw = 1.0f;
    t.diffuse = diffuse;
    t.specular = kOpaqueNoFog;
    t.u0 = u;
    t.v0 = v;
    return t;
}

// An axis-aligned screen quad from (x0, y0) to (x1, y1), two triangles.
struct Quad {
    // Corners run clockwise on screen from the top left: 0 top left, 1 top right, 2 bottom right,
    // 3 bottom left. The two triangles share the diagonal 0-2 and have the same winding, so a
    // change to the vertex order must be matched in the indices.
    Quad(float x0, float y0, float x1, float y1, std::uint32_t diffuse = 0xFFFFFFFFu, float z = 0.5f)
        : v{Screen(x0, y0, diffuse, 0, 0, z), Screen(x1, y0, diffuse, 1, 0, z), Screen(x1, y1, diffuse, 1, 1, z),
            Screen(x0, y1, diffuse, 0, 1, z)} {}
    TLVertex v[4];
    std::uint16_t i[6] = {0, 1, 2, 0, 2, 3};
};

// Adds drawing and readback helpers to a rig that is initialised on construction. A failed Init is
// recorded with EXPECT, because the ASSERT macros can't be used in a constructor; the tests then
// stop at their own ASSERT on Begin.
struct ScreenRig : Rig {
    explicit ScreenRig(CapsProfile profile = CapsProfile::Full) : Rig(testrig::Profile(profile)) {
        EXPECT_TRUE(Init(testrig::Windowed()));
    }
    // Clearing to black gives the pixel checks their baseline: a place that nothing drew on reads
    // 0 through At.
    bool Begin() {
        if (!r->BeginFrame())
            return false;
        r->Clear(true, true, 0xFF000000u);
        return true;
    }
    // The order matters. EndFrame also sends out lines still queued, and Present must come before
    // Front is read.
    std::vector<std::uint32_t> EndAndRead() {
        r->EndFrame();
        r->Present();
        return Front();
    }
    std::uint64_t Draws() const { return Dev()->Stats().drawCalls; }
    // Rows are taken as 640 pixels wide, and there is no bounds check, so x must stay below 640.
    // The top byte is masked off so that comparisons see colour without alpha.
    static std::uint32_t At(const std::vector<std::uint32_t>& px, int x, int y) {
        return px[std::size_t(y) * 640 + std::size_t(x)] & 0xFFFFFFu;
    }
    // Textures may live in a 16-bit format on the device: channels within 4 of each other.
    static bool Near(std::uint32_t a, std::uint32_t b) {
        // Compares the three colour channels and leaves out the top byte. A channel of 0x33 kept
        // in five bits may come back as 0x31, a difference of 2, which passes.
        for (int shift = 0; shift < 24; shift += 8) {
            // The casts to int keep the difference signed. In unsigned arithmetic a slightly
            // smaller first channel would wrap to a huge value.
            const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
            if (d < -4 || d > 4)
                return false;
        }
        return true;
    }
};

const CapsProfile kProfiles[] = {CapsProfile::Full, CapsProfile::Basic};

} // namespace

TEST(ScreenPrimitives, ClipLineEndMovesTheEndAlongTheLineIntoTheRectangle) {
    // The first point is the end to be clipped, the second the end that stays. "Past both far
    // edges" needs two steps: x 660 to 639 gives y 530, still too low, then y 479 gives x = 600 +
    // 79 x 0.3 = 623.7. In the last case x = 0 gives y = -20 and y = 0 gives x = 20, which lies
    // beyond b: the end moves along the endless line, not just the segment.
    struct Case {
        const char* name;
        float ax, ay, bx, by;
        float wantX, wantY;
    } cases[] = {
        {"left of the rectangle", -10, 5, 10, 5, 0, 5}, {"inside stays", 5, 5, 100, 100, 5, 5},
        {"above, slanted", 20, -10, 40, 10, 30, 0},     {"past both far edges", 660, 600, 600, 400, 623.7f, 479},
        {"vertical line above", 7, -3, 7, 3, 7, 0},     {"left, then still above", -10, -30, 10, -10, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLVertex a = Screen(c.ax, c.ay, 0), b = Screen(c.bx, c.by, 0);
        // The limits are inclusive: 639 and 479 are the last column and row of a 640 by 480
        // screen.
        ClipLineEnd(&a, &b, 0, 0, 639, 479);
        EXPECT_NEAR(a.x, c.wantX, 1e-3);
        EXPECT_NEAR(a.y, c.wantY, 1e-3);
        // Compared exactly, because the second end must not be recomputed at all. Clipping both
        // ends of a line takes a second call with the points swapped.
        EXPECT_EQ(b.x, c.bx);
    }
}

TEST(GlScreenPrimitives, VertexAlphasMakeTheCallTranslucentOnlyWhenTheTextureChanges) {
    for (CapsProfile profile : kProfiles) {
        SCOPED_TRACE(profile == CapsProfile::Full ? "full" : "basic");
        ScreenRig rig(profile);
        ASSERT_TRUE(rig.Begin());
        // Two different textures make the second draw a real texture change. Both are opaque, so
        // any translucency has to come from the vertices.
        auto a = SolidTexture(4, 0xFF808080u), b = SolidTexture(4, 0xFF404040u);
        Quad opaque(10, 10, 20, 20);
        rig.r->DrawImage2D(opaque.v, 4, opaque.i, 2, a.get(), nullptr, 0);
        EXPECT_EQ(rig.r->material.diffuse.a, 1.0f);
        EXPECT_EQ(rig.RenderState(RenderState::AlphaBlendEnable), 0u);
        EXPECT_EQ(rig.RenderState(RenderState::ZWriteEnable), 1u);

        Quad oneTranslucent(10, 10, 20, 20);
        // One vertex a single step below full alpha is enough to make the whole call translucent.
        oneTranslucent.v[2].diffuse = 0xFEFFFFFFu;
        rig.r->DrawImage2D(oneTranslucent.v, 4, oneTranslucent.i, 2, b.get(), nullptr, 0);
        // The 0.5 is a fixed value for "translucent", not an average: three alphas of 255 and one
        // of 254 would average almost 1.
        EXPECT_EQ(rig.r->material.diffuse.a, 0.5f);
        EXPECT_EQ(rig.RenderState(RenderState::AlphaBlendEnable), 1u);
        EXPECT_EQ(rig.RenderState(RenderState::ZWriteEnable), 0u);

        // The same texture again binds nothing: the blending of the call before stays.
        rig.r->DrawImage2D(opaque.v, 4, opaque.i, 2, b.get(), nullptr, 0);
        // The material is updated on this call although the render states are not, so the two
        // disagree until another texture is bound.
        EXPECT_EQ(rig.r->material.diffuse.a, 1.0f);
        EXPECT_EQ(rig.RenderState(RenderState::AlphaBlendEnable), 1u);
        EXPECT_EQ(rig.RenderState(RenderState::ZWriteEnable), 0u);
        rig.r->EndFrame();
    }
}

TEST(GlScreenPrimitives, ImagesChooseTheLightMapShaderOnlyWithALightMap) {
    ScreenRig rig;
    ASSERT_TRUE(rig.Begin());
    auto base = SolidTexture(4, 0xFF808080u), light = SolidTexture(4, 0xFFFFFFFFu);
    Quad q(0, 0, 8, 8);
    // The light-mapped draw comes first so that the next one has a second texture and a shader to
    // undo. In the opposite order a light map left bound would go unnoticed.
    rig.r->DrawImage2D(q.v, 4, q.i, 2, base.get(), light.get(), 0);
    EXPECT_EQ(rig.r->currentShader, rig.r->GetShader(1));
    EXPECT_EQ(rig.r->boundTexture1, light.get());
    rig.r->DrawImage2D(q.v, 4, q.i, 2, base.get(), nullptr, 0);
    EXPECT_EQ(rig.r->currentShader, rig.r->GetShader(0));
    EXPECT_EQ(rig.r->boundTexture1, nullptr);
    rig.r->EndFrame();
}

TEST(GlScreenPrimitives, TexturedQuadAndClippedLineReachThePixels) {
    for (CapsProfile profile : kProfiles) {
        SCOPED_TRACE(profile == CapsProfile::Full ? "full" : "basic");
        ScreenRig rig(profile);
        ASSERT_TRUE(rig.Begin());
        // One flat colour across the texture makes the result independent of filtering and of the
        // exact texture coordinates.
        auto texture = SolidTexture(8, 0xFF3366CCu);
        Quad q(100, 100, 200, 160);
        rig.r->DrawImage2D(q.v, 4, q.i, 2, texture.get(), nullptr, 0);
        // Starts ten pixels left of the screen, so the line has to be clipped before it can be
        // drawn. At y = 5 throughout, the clipped end is (0, 5).
        TLVertex line[2] = {Screen(-10, 5, 0xFFFF0000u), Screen(10, 5, 0xFFFF0000u)};
        const std::uint16_t li[2] = {0, 1};
        rig.r->DrawLines(line, 2, li, 1);
        // The caller's vertices are clipped in place.
        EXPECT_FLOAT_EQ(line[0].x, 0.0f);
        EXPECT_FLOAT_EQ(line[0].y, 5.0f);
        EXPECT_FLOAT_EQ(line[1].x, 10.0f);
        const auto px = rig.EndAndRead();
        EXPECT_TRUE(ScreenRig::Near(ScreenRig::At(px, 150, 130), 0x3366CCu)) << std::hex << ScreenRig::At(px, 150, 130);
        // This and the next check pin the quad's extent: column 99 lies just outside its left
        // edge, and row 160 is excluded although y1 is 160, since the bottom edge doesn't belong
        // to the quad.
        EXPECT_EQ(ScreenRig::At(px, 99, 130), 0u);
        EXPECT_EQ(ScreenRig::At(px, 150, 160), 0u);
        // The columns at the two ends are left out, because whether a line's end pixels are lit
        // depends on the rasterisation rule.
        for (int x = 1; x < 9; ++x)
            EXPECT_EQ(ScreenRig::At(px, x, 5), 0xFF0000u) << x;
        EXPECT_EQ(ScreenRig::At(px, 12, 5), 0u);
        EXPECT_EQ(ScreenRig::At(px, 5, 6), 0u);
    }
}

TEST(GlScreenPrimitives, LineModeOffDrawsNothingButCountsPolygons) {
    ScreenRig rig;
    ASSERT_TRUE(rig.Begin());
    rig.r->SetLineMode(false);
    // Zeroed here so that the counts below are those of this test's own calls.
    rig.r->polygonsThisFrame = 0;
    const auto draws = rig.Draws();
    Quad q(0, 0, 50, 50);
    rig.r->DrawImage2D(q.v, 4, q.i, 2, nullptr, nullptr, 0);
    TLVertex line[2] = {Screen(0, 1, 0xFFFFFFFFu), Screen(50, 1, 0xFFFFFFFFu)};
    const std::uint16_t li[2] = {0, 1};
    rig.r->DrawLines(line, 2, li, 1);
    EXPECT_EQ(rig.Draws(), draws);
    // The two come from the quad's triangles. The line adds nothing to the count.
    EXPECT_EQ(rig.r->polygonsThisFrame, 2u);
    rig.r->SetLineMode(true);
    rig.r->DrawImage2D(q.v, 4, q.i, 2, nullptr, nullptr, 0);
    // With the mode back on, the same quad costs one device draw and adds two more polygons,
    // giving 4.
    EXPECT_EQ(rig.Draws(), draws + 1);
    EXPECT_EQ(rig.r->polygonsThisFrame, 4u);
    // Outside a scene nothing is counted either.
    rig.r->EndFrame();
    rig.r->DrawImage2D(q.v, 4, q.i, 2, nullptr, nullptr, 0);
    EXPECT_EQ(rig.r->polygonsThisFrame, 4u);
}

TEST(GlScreenPrimitives, SoftwareDepthFillWritesOnlyTheDepthBuffer) {
    ScreenRig rig;
    ASSERT_TRUE(rig.r->CreateSoftwareSurfaces(0));
    rig.r->ClearSoftwareDepth();
    // The cleared value is read from the buffer instead of being written down here, so the test
    // doesn't depend on what the clear uses.
    const std::uint16_t cleared = rig.r->GetSoftwareBuffer1()[0];
    ASSERT_TRUE(rig.Begin());
    Quad q(10, 10, 30, 30, 0xFFFFFFFFu, 0.25f);
    rig.r->DrawImage2D(q.v, 4, q.i, 2, nullptr, nullptr, 0);
    EXPECT_EQ(rig.r->GetSoftwareBuffer1()[20 * 640 + 20], cleared); // not asked for
    rig.r->softwareDepthFill = true;
    rig.r->DrawImage2D(q.v, 4, q.i, 2, nullptr, nullptr, 0);
    const std::uint16_t* depth = rig.r->GetSoftwareBuffer1();
    // Depth is z scaled by 65536: 0.25 gives 16384. The pixel (20, 20) is inside the quad, while
    // the next two, (5, 5) and (35, 20), lie outside it.
    EXPECT_EQ(depth[20 * 640 + 20], 16384u);
    EXPECT_EQ(depth[5 * 640 + 5], cleared);
    EXPECT_EQ(depth[20 * 640 + 35], cleared);
    rig.r->EndFrame();
}

TEST(GlScreenPrimitives, QueuedLinesGoOutInBatchesOf1024WithTheirFog) {
    ScreenRig rig;
    CViewParameters camera;
    camera.orientation.SetIdentity();
    ASSERT_TRUE(rig.Begin());
    // The fog of a queued line is worked out from the distance to this camera, so it has to be set
    // before lines are queued.
    rig.r->SetCamera(&camera, nullptr);
    const TVector a(0, 0, 0), b(50, 0, 0), c(25, 0, 0);
    // Without fog settings a line is not fogged.
    rig.r->DrawScreenPrimitives(&a, &b, 0xFF00FF00u, 0xFF0000FFu);
    ASSERT_NE(rig.r->lineData, nullptr);
    std::uint32_t colour = 0, specular = 0;
    float x = 0;
    // The queued vertices take 20 bytes: position first, diffuse at 12, specular at 16. A line is
    // two of them, 40 bytes. Offset 20 is therefore the second end's x, 32 its diffuse and 36 its
    // specular.
    std::memcpy(&x, rig.r->lineData + 20, 4);
    std::memcpy(&colour, rig.r->lineData + 32, 4);
    std::memcpy(&specular, rig.r->lineData + 36, 4);
    EXPECT_EQ(x, 50.0f);
    EXPECT_EQ(colour, 0xFF0000FFu);
    EXPECT_EQ(specular, 0xFF000000u);

    FogParameters params;
    params.zeroVisibilityDistance = 100.0f;
    FogSettings fog;
    fog.Set(params);
    // Done before the settings are handed to the renderer, so that the next queued line already
    // sees fog prepared for this camera.
    fog.UpdateForCamera(camera.orientation);
    rig.r->SetFogSettings(&fog);
    rig.r->DrawScreenPrimitives(&b, &c, 0xFFFFFFFFu, 0xFFFFFFFFu);
    // The second line starts at byte 40, and its specular alpha holds the visibility of that end:
    // 255 is clear, less is foggier.
    std::memcpy(&specular, rig.r->lineData + 40 + 16, 4);
    EXPECT_EQ(specular, 127u << 24); // half the visibility distance: 0.5 x 255 truncated
    std::memcpy(&specular, rig.r->lineData + 60 + 16, 4);
    // The end at x = 25 is a quarter of the way to zero visibility: 0.75 x 255 = 191.25, truncated
    // to 191. Fog is worked out separately for the two ends.
    EXPECT_EQ(specular, 191u << 24);

    const auto draws = rig.Draws();
    // Two lines are queued already, so 1021 more bring the batch to 1023, one short of full.
    for (int i = 2; i < 1023; ++i)
        rig.r->DrawScreenPrimitives(&a, &b, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(rig.r->lineCount, 1023u);
    EXPECT_EQ(rig.Draws(), draws);
    rig.r->DrawScreenPrimitives(&a, &b, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(rig.Draws(), draws + 1);
    EXPECT_EQ(rig.r->lineCount, 0u);
    rig.r->DrawScreenPrimitives(&a, &b, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(rig.r->lineCount, 1u);
    EXPECT_EQ(rig.Draws(), draws + 1);
    // The end of the frame sends the part-filled batch, here a single line. Without that, the last
    // lines of a frame would be lost.
    rig.r->EndFrame();
    EXPECT_EQ(rig.Draws(), draws + 2);
    EXPECT_EQ(rig.r->lineCount, 0u);
    // The renderer holds a pointer to a local declared after rig, which is destroyed before it. It
    // has to be cleared while the fog settings still exist.
    rig.r->SetFogSettings(nullptr);
}

TEST(GlScreenPrimitives, DynamicBuffersAppendThenDiscardOncePerFrame) {
    ScreenRig rig;
    ASSERT_TRUE(rig.Begin());
    // Starts at a value no lock here returns, so the 0 expected below must have been written by
    // the call.
    std::uint32_t start = 99;
    ASSERT_NE(rig.r->LockScreenIndices(100, &start), nullptr);
    rig.r->UnlockScreenIndices();
    EXPECT_EQ(start, 0u);
    ASSERT_NE(rig.r->LockScreenIndices(50, &start), nullptr);
    rig.r->UnlockScreenIndices();
    EXPECT_EQ(start, 100u);
    // Full: the lock that does not fit restarts the buffer.
    ASSERT_NE(rig.r->LockScreenIndices(17900, &start), nullptr);
    rig.r->UnlockScreenIndices();
    // 150 indices were in use, and 150 + 17900 = 18050 is over the capacity of 18000, so writing
    // starts again at 0.
    EXPECT_EQ(start, 0u);
    ASSERT_NE(rig.r->LockScreenIndices(100, &start), nullptr);
    rig.r->UnlockScreenIndices();
    // 17900 + 100 is exactly 18000. A lock that just fills the buffer is still appended.
    EXPECT_EQ(start, 17900u);
    rig.r->EndFrame();
    // The next frame discards at its first lock.
    ASSERT_TRUE(rig.Begin());
    ASSERT_NE(rig.r->LockScreenIndices(10, &start), nullptr);
    rig.r->UnlockScreenIndices();
    EXPECT_EQ(start, 0u);
    // Restarting reuses the same space; a request grows the buffer only when it is larger than the
    // whole capacity.
    EXPECT_EQ(rig.r->screenIndices.capacity, 18000u);
    rig.r->EndFrame();
}

TEST(GlScreenPrimitives, ModelBuffersExistFromTheStartOnlyWithHardwareTransform) {
    for (CapsProfile profile : kProfiles) {
        const bool tnl = profile == CapsProfile::Full;
        SCOPED_TRACE(tnl ? "full" : "basic");
        ScreenRig rig(profile);
        EXPECT_EQ(rig.r->modelVertices.buffer != nullptr, tnl);
        EXPECT_EQ(rig.r->modelIndices.buffer != nullptr, tnl);
        EXPECT_EQ(rig.r->screenVertices.capacity, 12000u);
        EXPECT_EQ(rig.r->screenIndices.capacity, 18000u);
        std::uint32_t start = 0;
        ASSERT_NE(rig.r->LockModelIndices(30, &start), nullptr);
        rig.r->UnlockModelIndices();
        // Without hardware transform the first lock creates the buffer at just the size asked for,
        // 30. With it, the request fits the 18000 already there.
        EXPECT_EQ(rig.r->modelIndices.capacity, tnl ? 18000u : 30u);
    }
}

TEST(GlScreenPrimitives, ALockPastTheCapacityReplacesTheBufferAndKeepsItBound) {
    ScreenRig rig;
    ASSERT_TRUE(rig.Begin());
    auto* old = static_cast<VertexBuffer*>(rig.r->screenVertices.buffer);
    // Makes the existing buffer the current stream, so that replacing it leaves a stale binding
    // unless the lock rebinds.
    rig.r->ApplyShader(rig.r->GetShader(0), old, nullptr, nullptr, nullptr, -1);
    rig.r->BindTextures(nullptr, nullptr, 0);
    std::uint32_t start = 0;
    // 13000 vertices are more than the 12000 the buffer can hold, even when empty, so restarting
    // it would not help.
    auto* v = static_cast<TLVertex*>(rig.r->LockScreenVertices(13000, &start));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(start, 0u);
    auto* grown = rig.r->screenVertices.buffer;
    EXPECT_EQ(rig.r->screenVertices.capacity, 13000u);
    BufferDesc desc;
    grown->GetDesc(desc);
    EXPECT_EQ(desc.size, 13000u * 40u);
    EXPECT_EQ(rig.r->currentVertexBuffer, grown);
    // Drawing straight from the stream shows the new buffer is the one bound.
    v[12000] = Screen(300, 300, 0xFF00FF00u);
    // Vertices from 12000 on lie past the end of the replaced buffer, so a draw that still read
    // from that one could not produce this triangle.
    v[12001] = Screen(340, 300, 0xFF00FF00u);
    v[12002] = Screen(340, 340, 0xFF00FF00u);
    // The buffer must be unlocked before the device draws from it.
    rig.r->UnlockScreenVertices();
    rig.Dev()->DrawPrimitive(PrimitiveType::TriangleList, 12000, 1);
    const auto px = rig.EndAndRead();
    // The triangle is the upper right half of a 40 pixel square: (335, 305) lies inside and (305,
    // 335) across the diagonal, outside.
    EXPECT_EQ(ScreenRig::At(px, 335, 305), 0x00FF00u);
    EXPECT_EQ(ScreenRig::At(px, 305, 335), 0u);
}

TEST(GlScreenPrimitives, LostDeviceDropsTheBuffersAndAStrictResetFindsNoneAlive) {
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        ScreenRig rig;
        rig.Dev()->SetStrictReset(strict);
        ASSERT_TRUE(rig.Begin());
        const TVector a(0, 0, 0), b(1, 0, 0);
        // Queuing a line creates the line buffer, so that there is one to lose.
        rig.r->DrawScreenPrimitives(&a, &b, 0xFFFFFFFFu, 0xFFFFFFFFu);
        ASSERT_NE(rig.r->lineBuffer, nullptr);
        rig.r->EndFrame();
        rig.Dev()->InjectDeviceLoss();
        // The failing BeginFrame is also what releases the buffers. They must be gone before the
        // device is reset, because Direct3D refuses a reset while such resources are alive.
        EXPECT_FALSE(rig.r->BeginFrame());
        EXPECT_EQ(rig.r->lineBuffer, nullptr);
        EXPECT_EQ(rig.r->screenVertices.buffer, nullptr);
        EXPECT_EQ(rig.r->modelIndices.buffer, nullptr);
        // Brings back the screen and model buffers; a frame can begin again only after this.
        rig.r->RestoreDevice();
        ASSERT_TRUE(rig.Begin());
        EXPECT_NE(rig.r->screenVertices.buffer, nullptr);
        EXPECT_NE(rig.r->modelVertices.buffer, nullptr);
        rig.r->DrawScreenPrimitives(&a, &b, 0xFFFFFFFFu, 0xFFFFFFFFu);
        // The line buffer works again once a line is queued, so drawing needs no extra step after
        // a restore.
        EXPECT_NE(rig.r->lineData, nullptr);
        rig.r->EndFrame();
    }
}

/*
 * Tests the rasterizer interface from three sides: the default bodies of its methods, the lookup
 * of the device side together with the renderer's fog hand-over, and the clipped pixel copy. The
 * default bodies are run through a subclass that supplies just the pure methods, with zeroed dummy
 * memory standing in for engine objects so that a stray write shows up. The device and fog tests
 * use the memory rasterizer, which has to be initialised before its colour buffer is locked. The
 * copy tests build small 16-bit buffers and compare whole byte arrays, row padding included, with
 * the result of a slow per-pixel model.
 */
#include "engine/core/rasterizer_interface.h"

#include "engine/core/engine_services.h"
#include "engine/core/fog_settings.h"
#include "engine/core/settings.h"

#include <climits>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Overrides only what the interface leaves pure.
class BareRasterizer : public CRasterizerInterface {
public:
    // These stubs return null or do nothing, so a result seen through any other method comes from
    // the interface's own default body.
    PixelBufferDesc* GetColorBufferDesc() override { return nullptr; }
    PixelBufferDesc* LockColorBuffer() override { return nullptr; }
    PixelBufferDesc* LockSecondaryBuffer() override { return nullptr; }
    // The body is empty, so polygonsThisFrame stays at zero on this class, whereas the memory
    // rasterizer raises it in its own version.
    void DrawImage2D(const void*, std::uint32_t, const std::uint16_t*, std::uint32_t, CTexture*, CTexture*,
                     std::uint32_t) override {}
};

} // namespace

// Calls the default methods one after another on a single object and checks three things: each
// return value, that the dummy memory is still zero, and that the public counters and the locked
// buffer pointer did not move.
TEST(RasterizerInterface, BareInterfaceIsAHarmlessNullDevice) {
    BareRasterizer r;
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_FALSE(r.softwareDepthFill);
    EXPECT_EQ(r.lockedColorBuffer, nullptr);
    EXPECT_EQ(r.polygonsThisFrame, 0u);
    EXPECT_EQ(r.frameCounter2, 0u);

    // Stand-ins for objects the null device must never touch.
    alignas(16) unsigned char dummy[64] = {};
    // The three pointers alias the same 64 zero bytes and no real object lives there. They may
    // only be passed through; a default body that followed one would read zeros, and one that
    // wrote a nonzero byte would be caught by the byte check at the end.
    auto* texture = reinterpret_cast<CTexture*>(dummy);
    auto* instance = reinterpret_cast<CRenderInstance*>(dummy);
    auto* section = reinterpret_cast<CRenderSection*>(dummy);
    const TVector a(1, 2, 3), b(4, 5, 6);
    const float viewBox[6] = {0, 0, 0, 640, 480, 1};
    std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    DrawQueue queue;
    PixelBufferDesc out;
    // An arbitrary marker. Slot 88 expects LockTexture to fail with the width still 77 and bits
    // null, which shows that a failed lock does not fill in the descriptor.
    out.width = 77;

    // One row of the table: the number is used only to name the row in a failure message, and the
    // callable makes the call and tells whether the expected result held.
    struct Slot {
        int slot;
        std::function<bool()> holds;
    };
    // Wraps a call that has no result to check. The comma operator runs it and then yields true,
    // so such a row passes by merely returning, and its side effects are left to the checks after
    // the loop. The inner lambda keeps a copy of the call, but that call still refers to the
    // locals of this test, so the table must not outlive them.
    auto nothing = [](auto call) { return [call] { return call(), true; }; };
    // Rows run in list order on the same object, and some depend on it: slot 42 asks for software
    // mode after slot 41 has read it, and slot 65 still expects culling to be on although slot 64
    // has just switched it off, because the default setter keeps no state. Numbers 4, 5, 7 and 46
    // are absent, and the four methods that BareRasterizer overrides are not called here.
    const std::vector<Slot> slots = {
        {1, nothing([&] { r.Reserved1(1, 2); })},
        {2, [&] { return !r.IsInScene(); }},
        {3, nothing([&] { r.CreateMeshDeviceData(instance); })},
        {6, nothing([&] { r.UnlockColorBuffer(); })},
        {8, nothing([&] { r.UnlockSecondaryBuffer(); })},
        {9, [&] { return r.LockDepthBuffer() == nullptr; }},
        {10, nothing([&] { r.UnlockDepthBuffer(); })},
        {11, nothing([&] { r.RequestScreenshot("shot.bmp"); })},
        {12,
         [&] {
             // The context starts out non-null so that a null afterwards proves the call wrote it.
             // The second call checks that a null out pointer is tolerated.
             auto* context = reinterpret_cast<platform::DrawContext*>(dummy);
             r.GetDeviceContext(&context);
             r.GetDeviceContext(nullptr);
             return context == nullptr;
         }},
        {13, nothing([&] { r.ReleaseDeviceContext(nullptr); })},
        {14, nothing([&] { r.Reserved14(1); })},
        {15, nothing([&] { r.Reserved15(1); })},
        {16, [&] { return !r.RestoreSavedDepth(); }},
        {17, [&] { return !r.SaveDepth(); }},
        {18, [&] { return !r.RestoreSavedColor(); }},
        {19, [&] { return !r.SaveColor(); }},
        {20, nothing([&] { r.SetTextureFormats({128}); })},
        {21, [&] { return r.QueryTextureFormat(0) == 2; }},
        {22, nothing([&] { r.SetFogSettings(nullptr); })},
        {23, nothing([&] { r.ClearSoftwareDepth(); })},
        {24, [&] { return r.GetSoftwareBuffer1() == nullptr; }},
        {25, [&] { return r.GetSoftwareBuffer2() == nullptr; }},
        {26, [&] { return r.GetSurface1() == nullptr; }},
        {27, nothing([&] { r.ClearBuffer1(1, 1, 0); })},
        {28, [&] { return r.GetSurface2() == nullptr; }},
        {29, nothing([&] { r.ClearBuffer2(); })},
        {30, [&] { return !r.CreateSoftwareSurfaces(1); }},
        {31, [&] { return !r.Reserved31(); }},
        {32, [&] { return !r.CopySurface1ToTarget(); }},
        {33, [&] { return !r.CopyFrame1ToFrame2(); }},
        {34, [&] { return !r.CopySurface2ToTarget(); }},
        {35, [&] { return !r.BlitContextToSurface2(); }},
        {36, [&] { return !r.CopyFrame2ToFrame1Shifted(-3, 4, 0); }},
        {37, [&] { return !r.BlitContextToSurface2Shifted(3, -4, 0); }},
        {38, [&] { return r.LockSurface() == nullptr; }},
        {39, nothing([&] { r.UnlockSurface(); })},
        {40, [&] { return r.GetPixelFormatDesc() == nullptr; }},
        {41, [&] { return !r.GetSoftwareMode(); }},
        {42, nothing([&] { r.SetSoftwareMode(true); })},
        {43, [&] { return !r.SetRenderTarget(texture, 0, 0, true) && !r.SetRenderTarget(nullptr, -1, 0, false); }},
        {44, [&] { return r.BeginFrame(); }},
        {45, nothing([&] { r.SetCamera(nullptr, viewBox); })},
        {47, nothing([&] { r.DrawLines(dummy, 4, indices, 2); })},
        {48, [&] { return !r.HasHardwareTnL(); }},
        {49, [&] { return !r.HasVertexShaders(); }},
        {50, [&] { return r.PrepareMeshBuffers(instance); }},
        {51, [&] { return r.BindMeshShader(reinterpret_cast<CRenderMesh*>(dummy)); }},
        {52, [&] { return !r.DrawMeshInstance(instance, 1); }},
        {53, [&] { return r.DrawMeshInstances(section, &queue), queue.empty(); }},
        {54, nothing([&] { r.DrawMeshRange(section, 0); })},
        {55, nothing([&] { r.DrawScreenPrimitives(&a, &b, 0xFFFFFFFF, 0xFF000000); })},
        {56, nothing([&] { r.SetGamma(2.0f); })},
        {57, nothing([&] { r.Clear(true, true, 0xFF000000); })},
        {58, [&] { return !r.Present(); }},
        {59, nothing([&] { r.EndFrame(); })},
        {60, nothing([&] { r.EnableFog(true); })},
        {61, nothing([&] { r.SetFogColor(0xFF808080); })},
        {62, nothing([&] { r.Reserved62(1); })},
        {63, nothing([&] { r.ResetTextureStages(true); })},
        {64, nothing([&] { r.EnableCulling(false); })},
        {65, [&] { return r.IsCullingEnabled(); }},
        {66, nothing([&] { r.EnableDepthWrite(false); })},
        {67, nothing([&] { r.EnableDepthTest(false, 0); })},
        {68, nothing([&] { r.SetLineMode(true); })},
        {69, nothing([&] { r.SetMipFilter(true); })},
        {70, nothing([&] { r.SetFlag266(true); })},
        {71, nothing([&] { r.SetFlag267(true); })},
        {72, nothing([&] { r.EnableWireframe(true); })},
        {73, nothing([&] { r.EnableAlphaTest(true, 128); })},
        {74, nothing([&] { r.Reserved74(1); })},
        {75, nothing([&] { r.DisableHardwareTnL(true); })},
        {76, nothing([&] { r.Reserved76(1, 2); })},
        {77, nothing([&] { r.Reserved77(1, 2); })},
        {78, [&] { return r.GetTextureCacheTime() == -1; }},
        {79, nothing([&] { r.RestoreDevice(); })},
        {80, nothing([&] { r.FlushTextureCache(); })},
        {81, nothing([&] { r.ReleaseDeviceTextures(); })},
        {82, [&] { return r.IsDeviceReady(); }},
        {83, [&] { return r.reserved = 7, r.GetField1() == 7; }},
        {84, nothing([&] { r.Reserved84(1, 2); })},
        {85, [&] { return !r.Reserved85(1, 2); }},
        {86, [&] { return !r.MakeTextureResident(texture); }},
        {87, nothing([&] { r.ReleaseTexture(texture, true); })},
        {88, [&] { return !r.LockTexture(texture, &out) && out.width == 77 && !out.bits; }},
        {89, nothing([&] { r.UnlockTexture(texture); })},
        {90, nothing([&] { r.SaveTextureToFile(texture, "texture.tga"); })},
        {91, nothing([&] { r.ReadTexture(texture, texture); })},
        {92, nothing([&] { r.Reserved92(1); })},
        {93, nothing([&] { r.ClearCustomTextures(); })},
        {94,
         [&] {
             return !r.CreateTextureSet(texture, {21, 26, 25}, 64, 64, 7, false, true, false);
         }},
        {95, [&] { return !r.CreateTexture(texture, 21, 64, 64, 7, true, false, false); }},
        {96, [&] { return r.GetTextureCacheState(texture) == 2; }},
    };
    // The non-fatal check lets the loop go on, so one run reports every slot that fails.
    for (const Slot& s : slots)
        EXPECT_TRUE(s.holds()) << "slot " << s.slot;
    // This must come after the loop, since it judges the combined effect of the calls. It stops at
    // the first changed byte, as one is enough to fail.
    for (unsigned char byte : dummy)
        ASSERT_EQ(byte, 0) << "the null device wrote into an object it was handed";
    EXPECT_EQ(r.polygonsThisFrame, 0u);
    EXPECT_EQ(r.lockedColorBuffer, nullptr);
}

// The lookup gives null both for a null argument and for a rasterizer without a device side, so
// callers have to test the result before using it.
TEST(RasterizerInterface, DeviceSideIsFoundOnlyWhereItExists) {
    BareRasterizer bare;
    CMemoryRasterizer memory;
    EXPECT_EQ(GetRasterizerDevice(&bare), nullptr);
    EXPECT_EQ(GetRasterizerDevice(nullptr), nullptr);
    // The cast gives the address of the device base within the object, which is the pointer the
    // lookup has to return. The check is fatal because the result is dereferenced below.
    ASSERT_EQ(GetRasterizerDevice(&memory), static_cast<CRasterizerDevice*>(&memory));

    DisplaySettings mode;
    mode.width = 320;
    mode.height = 200;
    mode.bitsPerPixel = 32;
    // Init comes before the lock because it receives the mode that the locked buffer is then
    // measured against: 320 pixels wide and 32 bits, hence 4 bytes, per pixel.
    ASSERT_TRUE(GetRasterizerDevice(&memory)->Init(nullptr, &mode, false));
    PixelBufferDesc* locked = memory.LockColorBuffer();
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ(memory.lockedColorBuffer, locked);
    EXPECT_EQ(locked->width, 320u);
    EXPECT_EQ(locked->bytesPerPixel, 4u);
    // The null pointers are accepted here. The counter ends at 2, matching the fourth argument and
    // not the 4 passed as the second.
    memory.DrawImage2D(nullptr, 4, nullptr, 2, nullptr, nullptr, 0);
    EXPECT_EQ(memory.polygonsThisFrame, 2u);
}

// The fog block is held by address, so the checks compare pointers. The renderer passes its
// current block on both when the block changes and when a rasterizer is attached or replaced.
TEST(SceneRenderer, CountsPassesFromAThousandAndHandsItsFogBlockToTheRasterizer) {
    CSceneRendererInterface renderer;
    EXPECT_EQ(renderer.passCounter, 1000u);

    FogSettings fog, other;
    CMemoryRasterizer first, second;
    // Gives the rasterizer a block the renderer knows nothing of, so that the null seen after
    // attaching must come from the renderer overwriting it.
    first.SetFogSettings(&other); // left over from an earlier level
    renderer.AttachRasterizer(&first, 0, 0);
    EXPECT_EQ(first.fog, nullptr) << "no block: the stale one is withdrawn";

    renderer.SetFogSettings(&fog);
    EXPECT_EQ(first.fog, &fog);
    renderer.AttachRasterizer(&first, 0, 0);
    EXPECT_EQ(first.fog, &fog);
    renderer.ReplaceRasterizer(&second);
    EXPECT_EQ(renderer.GetRasterizer(), &second);
    EXPECT_EQ(second.fog, &fog);
    // After this the renderer has no rasterizer, so the later change of block reaches nobody and
    // the second rasterizer keeps the pointer it was given.
    renderer.ReplaceRasterizer(nullptr);
    EXPECT_EQ(renderer.GetRasterizer(), nullptr);
    renderer.SetFogSettings(nullptr); // no rasterizer to tell
    EXPECT_EQ(second.fog, &fog);
}

namespace {

// A 16-bit buffer whose rows may be padded; every pixel holds its own index + 1.
struct Buffer16 {
    // The bytes start as 0xEE and only pixels are set afterwards, so padding keeps 0xEE and a copy
    // that runs past a row's end changes it. The descriptor must be filled before the loop because
    // Set uses its pitch. With numbering and a width of 4, pixel (2, 1) holds 1 * 4 + 2 + 1 = 7.
    Buffer16(std::uint32_t w, std::uint32_t h, std::int32_t pitch, std::uint16_t fill, bool numbered)
        : bytes(static_cast<std::size_t>(pitch) * h, 0xEE) {
        desc.bits = bytes.data();
        desc.width = w;
        desc.height = h;
        desc.pitch = pitch;
        desc.bitCount = 16;
        desc.bytesPerPixel = 2;
        desc.greenMask = 0x7E0;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                Set(x, y, numbered ? static_cast<std::uint16_t>(y * w + x + 1) : fill);
    }
    // Reads through the byte vector and not through desc.bits, so a copied Buffer16 gives its own
    // pixels even while its descriptor still points at the original. With a pitch of 12, pixel (3,
    // 2) lies at byte 2 * 12 + 3 * 2 = 30. There is no range check; callers test Inside first or
    // stay within the loops.
    std::uint16_t Get(std::int64_t x, std::int64_t y) const {
        std::uint16_t v;
        std::memcpy(&v, &bytes[static_cast<std::size_t>(y * desc.pitch + x * 2)], 2);
        return v;
    }
    void Set(std::int64_t x, std::int64_t y, std::uint16_t v) {
        std::memcpy(&bytes[static_cast<std::size_t>(y * desc.pitch + x * 2)], &v, 2);
    }
    bool Inside(std::int64_t x, std::int64_t y) const { return x >= 0 && y >= 0 && x < desc.width && y < desc.height; }
    std::vector<std::uint8_t> bytes;
    PixelBufferDesc desc;
};

// What a clipped copy must give: every target pixel whose source pixel lies inside the source
// and inside the rectangle, and nothing else (the row padding included).
std::vector<std::uint8_t> ExpectedCopy(const Buffer16& target, std::int64_t tx, std::int64_t ty, std::int64_t w,
                                       std::int64_t h, const Buffer16& source, std::int64_t sx, std::int64_t sy) {
    Buffer16 out = target;
    // Copying the struct copies the bits pointer as it is, so it is pointed at the new vector
    // here; otherwise it would still refer to the target's bytes.
    out.desc.bits = out.bytes.data();
    // Walks the target's pixels and asks where each would come from, so nothing outside the target
    // is ever addressed. For tx = -2 and w = 4, column 0 gives i = 2 and takes source column 2,
    // column 1 takes column 3, and column 2 gives i = 4 and is left alone.
    for (std::int64_t y = 0; y < target.desc.height; ++y)
        for (std::int64_t x = 0; x < target.desc.width; ++x) {
            // The 64-bit type matters: with tx at INT_MIN the difference is 2147483648 or more,
            // which would overflow 32 bits but here correctly fails i < w.
            const std::int64_t i = x - tx, j = y - ty;
            if (i >= 0 && j >= 0 && i < w && j < h && source.Inside(sx + i, sy + j))
                out.Set(x, y, source.Get(sx + i, sy + j));
        }
    return out.bytes;
}

} // namespace

TEST(CopyPixelRect, ClipsToBothBuffers) {
    struct Case {
        std::int32_t tx, ty, w, h, sx, sy;
    } cases[] = {
        {1, 1, 3, 2, 0, 0},                         // inside both
        {-2, 0, 4, 3, 0, 0},                        // left of the target
        {0, 0, 4, 3, -1, -2},                       // above and left of the source
        {3, 2, 4, 3, 0, 0},                         // past the target's right and bottom
        {0, 0, 5, 5, 2, 1},                         // past the source's right and bottom
        {-1, -1, 9, 9, -1, -1},                     // larger than both
        {10, 0, 2, 2, 0, 0},                        // wholly right of the target
        {0, -10, 2, 2, 0, 0},                       // wholly above the target
        {0, 0, 2, 2, 7, 0},                         // wholly outside the source
        {0, 0, 2, 2, 0, -9},                        // wholly above the source
        {0, 0, 0, 2, 0, 0},                         // empty
        {0, 0, -3, 2, 0, 0},                        // negative size
        {INT_MIN, 0, INT_MAX, 3, 0, 0},             // sums past the 32-bit range
        {0, 0, INT_MAX, INT_MAX, INT_MAX, INT_MAX}, //
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0, 0}, //
        {-5, 1, INT_MAX, 2, INT_MIN + 1, INT_MIN},  //
    };
    // Both buffers are rebuilt for each case so that no result carries over. Source pixels run
    // from 1 to 12, so none can be mistaken for the 0xAAAA fill.
    for (const Case& c : cases) {
        const Buffer16 source(4, 3, 8, 0, true);
        Buffer16 target(5, 4, 12, 0xAAAA, false); // two bytes of padding per row
        const auto expected = ExpectedCopy(target, c.tx, c.ty, c.w, c.h, source, c.sx, c.sy);
        // The return value is true even where nothing is left after clipping, as with an empty or
        // negative size: a rectangle that misses is a success, not a refusal.
        EXPECT_TRUE(CopyPixelRect(&target.desc, c.tx, c.ty, c.w, c.h, &source.desc, c.sx, c.sy));
        EXPECT_EQ(target.bytes, expected)
            << c.tx << "," << c.ty << " " << c.w << "x" << c.h << " from " << c.sx << "," << c.sy;
    }
}

// The four cases shift the rectangle down and right, up and left, right only, and down with a step
// left, so no single fixed copying order suits them all. Shifting right by one must turn the row 1
// 2 3 4 into 1 1 2 3; a plain forward copy, pixel by pixel, would spread the 1 along the row.
TEST(CopyPixelRect, OverlappingCopiesWithinOneBuffer) {
    struct Case {
        std::int32_t tx, ty, sx, sy;
    } cases[] = {{1, 1, 0, 0}, {0, 0, 1, 1}, {1, 0, 0, 0}, {0, 1, 1, 0}};
    for (const Case& c : cases) {
        Buffer16 buffer(4, 3, 8, 0, true);
        // A snapshot for the model to read from, so the expected bytes are those of a copy whose
        // source is unaffected by its own writes.
        const Buffer16 before = buffer;
        const auto expected = ExpectedCopy(buffer, c.tx, c.ty, 3, 2, before, c.sx, c.sy);
        EXPECT_TRUE(CopyPixelRect(&buffer.desc, c.tx, c.ty, 3, 2, &buffer.desc, c.sx, c.sy));
        EXPECT_EQ(buffer.bytes, expected) << c.tx << "," << c.ty << " from " << c.sx << "," << c.sy;
    }
}

// Unlike a rectangle clipped to nothing, a null descriptor, a null bits pointer or a mismatch of
// formats returns false and must leave the target as it was.
TEST(CopyPixelRect, RefusesBuffersItCannotCopyBetween) {
    Buffer16 target(4, 4, 8, 0xAAAA, false);
    const auto untouched = target.bytes;
    Buffer16 source(4, 4, 8, 0, true);
    PixelBufferDesc unlocked = source.desc;
    unlocked.bits = nullptr;
    PixelBufferDesc rgb555 = source.desc;
    // The pixel size stays at 2 bytes, so only the bit count and the green mask tell this format
    // from the target's; comparing byte sizes alone would let it through.
    rgb555.bitCount = 15;
    rgb555.greenMask = 0x3E0;
    // 24 significant bits in three bytes and in four.
    PixelBufferDesc packed24 = source.desc, padded24 = target.desc;
    // Here the bit counts agree and the bytes per pixel differ, the reverse of the case above, so
    // both have to be compared.
    packed24.bitCount = padded24.bitCount = 24;
    packed24.bytesPerPixel = 3;
    padded24.bytesPerPixel = 4;

    EXPECT_FALSE(CopyPixelRect(nullptr, 0, 0, 2, 2, &source.desc, 0, 0));
    EXPECT_FALSE(CopyPixelRect(&target.desc, 0, 0, 2, 2, nullptr, 0, 0));
    EXPECT_FALSE(CopyPixelRect(&target.desc, 0, 0, 2, 2, &unlocked, 0, 0));
    EXPECT_FALSE(CopyPixelRect(&target.desc, 0, 0, 2, 2, &rgb555, 0, 0));
    EXPECT_FALSE(CopyPixelRect(&padded24, 0, 0, 2, 2, &packed24, 0, 0));
    // One comparison covers the padded descriptor too, since it was copied from the target's and
    // points at the same bytes.
    EXPECT_EQ(target.bytes, untouched);
}

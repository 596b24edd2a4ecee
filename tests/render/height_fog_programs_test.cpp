// The height-fog vertex programs: their token streams, and what they draw on the offscreen
// device against the same formulas on the CPU.

#include "engine/render/height_fog_programs.h"
#include "platform/gfx/device.h"
#include "platform/gfx/pixel_format.h"
#include "platform/gfx/vs_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace platform::gfx;

namespace {

struct ProgramCase {
    const char* name;
    std::span<const std::uint32_t> program;
    std::span<const std::uint32_t> declaration;
};

const ProgramCase kPrograms[] = {
    {"PrelitVC", PrelitVCProgram(), PrelitVCDeclaration()},
    {"LMFog", LMFogProgram(), LMFogDeclaration()},
};

} // namespace

TEST(HeightFogPrograms, TokenStreamsCountTheirInstructionsAndCarryTheSourceInComments) {
    struct Expect {
        std::size_t instructions;
        std::string file;
        std::uint32_t outputs; // bit 0 oPos, 1 oFog, 2 oD0, 4.. oT0..
    };
    const Expect expect[] = {{26, "PrelitVC.vsh", 0x01 | 0x02 | 0x04 | 0x10 | 0x20},
                             {27, "LMFog.vsh", 0x01 | 0x02 | 0x04 | 0x10 | 0x20 | 0x40}};
    for (std::size_t p = 0; p < 2; ++p) {
        SCOPED_TRACE(kPrograms[p].name);
        const auto t = kPrograms[p].program;
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(t[0], vsp::Version10);
        EXPECT_EQ(t.back(), vsp::End);
        // Walk the stream: comments by their length, instruction tokens have bit 31 clear,
        // their parameters have it set.
        std::size_t instructions = 0, commentsBeforeCode = 0;
        std::string file;
        std::vector<std::uint32_t> lines;
        for (std::size_t i = 1; i + 1 < t.size();) {
            if ((t[i] & vsp::OpcodeMask) == vsp::CommentOpcode) {
                const std::size_t len = vsp::CommentLength(t[i]);
                ASSERT_LE(i + 1 + len, t.size() - 1);
                ASSERT_GE(len, 1u);
                char tag[5] = {};
                std::memcpy(tag, &t[i + 1], 4);
                if (std::string(tag) == "FILE") {
                    std::vector<char> bytes(4 * (len - 1) + 1, '\0');
                    std::memcpy(bytes.data(), &t[i + 2], 4 * (len - 1));
                    file = bytes.data();
                } else if (std::string(tag) == "LINE") {
                    lines.assign(t.begin() + std::ptrdiff_t(i + 2), t.begin() + std::ptrdiff_t(i + 1 + len));
                }
                commentsBeforeCode += instructions == 0;
                i += 1 + len;
                continue;
            }
            ASSERT_EQ(t[i] & 0x80000000u, 0u) << "token " << i;
            ++instructions;
            ++i;
            while (i + 1 < t.size() && (t[i] & 0x80000000u)) {
                ++i;
            }
        }
        EXPECT_EQ(instructions, expect[p].instructions);
        EXPECT_EQ(commentsBeforeCode, 2u);
        EXPECT_EQ(file, expect[p].file);
        ASSERT_EQ(lines.size(), expect[p].instructions);
        EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
        EXPECT_GT(lines.front(), 1u); // line 1 is the version

        // The device's translator takes it: all four inputs read, the outputs written.
        TranslatedShader shader;
        std::string error;
        ASSERT_TRUE(TranslateVertexShader(t.data(), t.size(), shader, error)) << error;
        EXPECT_EQ(shader.inputMask, 0xFu);
        EXPECT_EQ(shader.outputMask, expect[p].outputs);
        EXPECT_FALSE(shader.usesAddress);
    }
}

TEST(HeightFogPrograms, DeclarationsMatchTheVertexLayoutsOfTheirBuffers) {
    const std::vector<std::uint32_t> prelit = {vsd::Stream(0),           vsd::Reg(0, vsd::Float3),
                                               vsd::Reg(1, vsd::Float3), vsd::Reg(2, vsd::Color),
                                               vsd::Reg(3, vsd::Float2), vsd::End};
    const std::vector<std::uint32_t> lm = {vsd::Stream(0),           vsd::Reg(0, vsd::Float3), vsd::Reg(1, vsd::Float3),
                                           vsd::Reg(2, vsd::Float2), vsd::Reg(3, vsd::Float2), vsd::End};
    EXPECT_EQ(std::vector<std::uint32_t>(PrelitVCDeclaration().begin(), PrelitVCDeclaration().end()), prelit);
    EXPECT_EQ(std::vector<std::uint32_t>(LMFogDeclaration().begin(), LMFogDeclaration().end()), lm);

    // Element offsets: the 36-byte and the 40-byte vertex.
    const std::array<std::uint32_t, 4> offsets[] = {{0, 12, 24, 28}, {0, 12, 24, 32}};
    for (std::size_t p = 0; p < 2; ++p) {
        SCOPED_TRACE(kPrograms[p].name);
        DeclarationInfo info;
        std::string error;
        const auto d = kPrograms[p].declaration;
        ASSERT_TRUE(ParseDeclaration(d.data(), d.size(), info, error)) << error;
        ASSERT_EQ(info.layout.elements.size(), 4u);
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(info.layout.elements[i].location, i);
            EXPECT_EQ(info.layout.elements[i].stream, 0u);
            EXPECT_EQ(info.layout.elements[i].offset, offsets[p][i]);
        }
        EXPECT_TRUE(info.constants.empty());
    }
}

// ---- on the device -----------------------------------------------------------------------

namespace {

using Vec4 = std::array<float, 4>;

struct PrelitVertex {
    float pos[3];
    float normal[3];
    std::uint32_t colour;
    float uv[2];
};
static_assert(sizeof(PrelitVertex) == 36);

struct LMVertex {
    float pos[3];
    float normal[3];
    float uv[2];
    float lm[2];
};
static_assert(sizeof(LMVertex) == 40);

constexpr std::uint32_t kSize = 64;

Ref<Device> MakeDevice(CapsProfile profile) {
    SystemConfig config;
    config.profile = profile;
    Ref<System> sys = System::Create(config);
    PresentParameters pp;
    pp.backBufferWidth = pp.backBufferHeight = kSize;
    pp.backBufferFormat = Format::X8R8G8B8;
    pp.autoDepthStencilFormat = Format::D24S8;
    Ref<Device> dev;
    const std::uint32_t vp =
        profile == CapsProfile::Basic ? create::SoftwareVertexProcessing : create::HardwareVertexProcessing;
    EXPECT_EQ(sys->CreateDevice(0, nullptr, vp, pp, dev.Out()), Result::Ok);
    return dev;
}

std::uint32_t PixelAt(Device& dev, std::uint32_t x, std::uint32_t y) {
    Ref<Surface> bb;
    EXPECT_EQ(dev.GetBackBuffer(0, bb.Out()), Result::Ok);
    LockedRect lr;
    EXPECT_EQ(bb->LockRect(lr, nullptr, lock::ReadOnly), Result::Ok);
    std::vector<std::uint32_t> px(std::size_t(kSize) * kSize);
    DecodeImage(bb->GetFormat(), lr.bits, std::uint32_t(lr.pitch), kSize, kSize, px.data());
    bb->UnlockRect();
    return px[std::size_t(y) * kSize + x];
}

int Channel(std::uint32_t c, int i) {
    return int((c >> (8 * i)) & 0xFF); // 0 b, 1 g, 2 r
}

// The scene: world rows that mix the axes (world height comes from the object's y), and a
// clip transform with w = 2 that puts the object's x and z on the screen. The three vertices
// of the triangle lie on a circle of radius 2 around the eye's vertical at one world height,
// so they share their distance to the eye and so their fog; the triangle covers the centre.
constexpr Vec4 kClip[4] = {{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 2}};
constexpr Vec4 kWorld[3] = {{0, 0, 2, 10}, {2, 0, 0, -5}, {0, 2, 0, 3}};
constexpr float kEyeX = 10, kEyeY = -5, kRadius = 2;
constexpr float kAngles[3] = {1.5707964f, 3.6651914f, 5.7595865f}; // 90, 210, 330 degrees

struct Vec3 {
    float x, y, z;
};
// Object position of the world point (the inverse of kWorld).
Vec3 ObjectPosition(Vec3 w) {
    return {(w.y + 5) / 2, (w.z - 3) / 2, (w.x - 10) / 2};
}
Vec3 WorldPosition(Vec3 p) {
    auto row = [&](const Vec4& r) { return p.x * r[0] + p.y * r[1] + p.z * r[2] + r[3]; };
    return {row(kWorld[0]), row(kWorld[1]), row(kWorld[2])};
}

// The fog value of a vertex at world position w: 1 - clamp(distance * z0 * h, k, 1).
float CpuFog(Vec3 w, Vec3 eye, const Vec4& c8) {
    const float h = std::clamp((c8[0] - w.z) * c8[1], 0.f, 1.f);
    const float d =
        std::sqrt((w.x - eye.x) * (w.x - eye.x) + (w.y - eye.y) * (w.y - eye.y) + (w.z - eye.z) * (w.z - eye.z));
    return 1 - std::max(std::min(d * c8[2] * h, 1.f), c8[3]);
}

// A 4x4 texture whose texel (x, y) has red 20 + 60x and green 20 + 60y.
Ref<Texture> GridTexture(Device& dev) {
    Ref<Texture> sys, tex;
    EXPECT_EQ(dev.CreateTexture(4, 4, 1, 0, Format::X8R8G8B8, Pool::SystemMem, sys.Out()), Result::Ok);
    EXPECT_EQ(dev.CreateTexture(4, 4, 1, 0, Format::X8R8G8B8, Pool::Default, tex.Out()), Result::Ok);
    LockedRect lr;
    EXPECT_EQ(sys->LockRect(0, lr, nullptr, 0), Result::Ok);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            const std::uint32_t c = 0xFF000000u | (20 + 60 * x) << 16 | (20 + 60 * y) << 8;
            std::memcpy(static_cast<std::uint8_t*>(lr.bits) + y * std::uint32_t(lr.pitch) + x * 4, &c, 4);
        }
    }
    sys->UnlockRect(0);
    Ref<Surface> from, to;
    sys->GetSurfaceLevel(0, from.Out());
    tex->GetSurfaceLevel(0, to.Out());
    EXPECT_EQ(dev.CopyRects(from.Get(), nullptr, 0, to.Get(), nullptr), Result::Ok);
    return tex;
}

// The texel a pixel drawn from GridTexture shows, or (-1, -1).
std::array<int, 2> Texel(std::uint32_t pixel) {
    const int r = Channel(pixel, 2), g = Channel(pixel, 1);
    if ((r - 20) % 60 != 0 || (g - 20) % 60 != 0) {
        return {-1, -1};
    }
    return {(r - 20) / 60, (g - 20) / 60};
}

struct Inputs {
    float height = 0; // world height of the three vertices
    std::uint32_t colour = 0xFFFFFFFF;
    float uv[2] = {0, 0};
    float lm[2] = {0, 0};
    float normal[3] = {0, 0, 1};
};

// The device with both programs created as the shaders create them: usage 0 on the full
// profile, software processing on the basic one, and the pass states of the shaders set.
struct Rig {
    explicit Rig(CapsProfile profile) : dev(MakeDevice(profile)) {
        if (!dev) {
            return;
        }
        const std::uint32_t use = profile == CapsProfile::Basic ? usage::SoftwareProcessing : 0;
        EXPECT_EQ(dev->CreateVertexShader(PrelitVCDeclaration().data(), PrelitVCProgram().data(), &handles[0], use),
                  Result::Ok);
        EXPECT_EQ(dev->CreateVertexShader(LMFogDeclaration().data(), LMFogProgram().data(), &handles[1], use),
                  Result::Ok);
        dev->SetRenderState(RenderState::CullMode, cull::None);
        dev->SetRenderState(RenderState::ZEnable, 0);
        dev->SetRenderState(RenderState::FogVertexMode, fogmode::None);
        dev->SetRenderState(RenderState::FogTableMode, fogmode::None);
        dev->SetRenderState(RenderState::Lighting, 0);
        dev->SetRenderState(RenderState::ColorVertex, 0);
        dev->SetRenderState(RenderState::FogColor, 0xFF000000);
        for (std::uint32_t s = 0; s < 3; ++s) {
            dev->SetTextureStageState(s, TextureStageState::TexCoordIndex, s);
            dev->SetTextureStageState(s, TextureStageState::TextureTransformFlags, 0);
            dev->SetTextureStageState(s, TextureStageState::MagFilter, tfilter::Point);
            dev->SetTextureStageState(s, TextureStageState::MinFilter, tfilter::Point);
            dev->SetTextureStageState(s, TextureStageState::MipFilter, tfilter::None);
        }
        const Vec4 c9 = {0, 0, 0, 1};
        const Vec4 identityUv[2] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
        dev->SetVertexShaderConstant(0, kClip, 4);
        dev->SetVertexShaderConstant(4, kWorld, 3);
        dev->SetVertexShaderConstant(9, c9.data(), 1);
        dev->SetVertexShaderConstant(10, identityUv, 2);
    }
    ~Rig() {
        if (dev) {
            dev->SetVertexShader(fvf::XYZ);
            EXPECT_EQ(dev->DeleteVertexShader(handles[0]), Result::Ok);
            EXPECT_EQ(dev->DeleteVertexShader(handles[1]), Result::Ok);
        }
    }

    // Stage `last` shows its texture (if any) and those before it pass it on; without a
    // texture stage 0 shows the diffuse colour.
    void Stages(Texture* texture, std::uint32_t last) {
        for (std::uint32_t s = 0; s < 4; ++s) {
            const bool on = texture && s <= last;
            dev->SetTexture(s, on ? texture : nullptr);
            dev->SetTextureStageState(s, TextureStageState::ColorOp, on || s == 0 ? top::SelectArg1 : top::Disable);
            dev->SetTextureStageState(s, TextureStageState::ColorArg1, on ? ta::Texture : ta::Diffuse);
            dev->SetTextureStageState(s, TextureStageState::AlphaOp, s == 0 ? top::SelectArg1 : top::Disable);
            dev->SetTextureStageState(s, TextureStageState::AlphaArg1, ta::Diffuse);
        }
    }

    // Draws the triangle with program p (0 PrelitVC, 1 LMFog) and gives the centre pixel.
    std::uint32_t Draw(std::size_t p, const Inputs& in) {
        EXPECT_EQ(dev->SetVertexShader(handles[p]), Result::Ok);
        PrelitVertex pv[3];
        LMVertex lv[3];
        for (int i = 0; i < 3; ++i) {
            const Vec3 w = {kEyeX + kRadius * std::cos(kAngles[i]), kEyeY + kRadius * std::sin(kAngles[i]), in.height};
            const Vec3 o = ObjectPosition(w);
            pv[i] = {{o.x, o.y, o.z}, {in.normal[0], in.normal[1], in.normal[2]}, in.colour, {in.uv[0], in.uv[1]}};
            lv[i] = {{o.x, o.y, o.z},
                     {in.normal[0], in.normal[1], in.normal[2]},
                     {in.uv[0], in.uv[1]},
                     {in.lm[0], in.lm[1]}};
        }
        dev->Clear(0, nullptr, clearflags::Target, 0xFF808080, 1, 0);
        EXPECT_EQ(dev->BeginScene(), Result::Ok);
        if (p == 0) {
            EXPECT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, pv, sizeof(PrelitVertex)), Result::Ok);
        } else {
            EXPECT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, lv, sizeof(LMVertex)), Result::Ok);
        }
        EXPECT_EQ(dev->EndScene(), Result::Ok);
        return PixelAt(*dev, kSize / 2, kSize / 2);
    }

    Ref<Device> dev;
    std::uint32_t handles[2] = {0, 0};
};

const CapsProfile kProfiles[] = {CapsProfile::Full, CapsProfile::Basic};
const char* ProfileName(CapsProfile p) {
    return p == CapsProfile::Full ? "full profile, usage 0" : "basic profile, software processing";
}

} // namespace

TEST(GlHeightFogPrograms, AcceptedWithUsageZeroAndWithSoftwareProcessingInBothProfiles) {
    for (CapsProfile profile : kProfiles) {
        Ref<Device> dev = MakeDevice(profile);
        ASSERT_TRUE(dev);
        for (const ProgramCase& pc : kPrograms) {
            for (std::uint32_t use : {0u, usage::SoftwareProcessing}) {
                SCOPED_TRACE(std::string(pc.name) + (profile == CapsProfile::Full ? " full" : " basic") +
                             (use ? " software" : " usage 0"));
                std::uint32_t handle = 0;
                // As the shaders call it: streams without lengths, read up to their end tokens.
                ASSERT_EQ(dev->CreateVertexShader(pc.declaration.data(), pc.program.data(), &handle, use), Result::Ok);
                EXPECT_NE(handle, 0u);
                EXPECT_EQ(dev->SetVertexShader(handle), Result::Ok);
                EXPECT_EQ(dev->SetVertexShader(fvf::XYZ), Result::Ok);
                EXPECT_EQ(dev->DeleteVertexShader(handle), Result::Ok);
            }
        }
    }
}

TEST(GlHeightFogPrograms, FogFollowsHeightDistanceAndCameraOffset) {
    // A band from 0 up to 100 (invBandHeight 0.01), zero visibility at 200 (z0 0.005).
    const float end = 100, inv = 0.01f, z0 = 0.005f;
    struct Case {
        const char* name;
        Vec4 c8;
        float height, eyeHeight;
        float want; // the fog value, for the reader; checked against CpuFog too
    };
    const Case cases[] = {
        {"fog not enabled, above height 0", {0, 1, 1, 0}, 50, 0, 1},
        {"fog not enabled, a vertex at height 0", {0, 1, 1, 0}, 0, 60, 1},
        {"at the band's end: h = 0, no fog however far", {end, inv, z0, 0}, 100, 400, 1},
        {"at the band's end: the camera offset only", {end, inv, z0, 0.25f}, 100, 400, 0.75f},
        {"above the band: the camera offset only", {end, inv, z0, 0.25f}, 150.5f, 152.5f, 0.75f},
        {"half way into the band", {end, inv, z0, 0}, 50, 200, 0.625f},
        {"half way, the camera offset is the floor", {end, inv, z0, 0.5f}, 50, 200, 0.5f},
        {"below the band's start: h = 1", {end, inv, z0, 0}, -10, 90, 0.5f},
        {"below the start beyond zero visibility", {end, inv, z0, 0}, -10, 290, 0},
        {"constant fog: h = 1 high above the band", {100000, 1, z0, 0}, 500, 600, 0.5f},
        {"constant fog with a camera offset, near the eye", {100000, 1, z0, 0.125f}, 500, 500, 0.875f},
    };
    for (CapsProfile profile : kProfiles) {
        Rig rig(profile);
        ASSERT_TRUE(rig.dev);
        rig.Stages(nullptr, 0);
        rig.dev->SetRenderState(RenderState::FogEnable, 1);
        for (const Case& cs : cases) {
            const Vec4 eye = {kEyeX, kEyeY, cs.eyeHeight, 0};
            rig.dev->SetVertexShaderConstant(7, eye.data(), 1);
            rig.dev->SetVertexShaderConstant(8, cs.c8.data(), 1);
            // What the vertices see: their world position through the same rows on the CPU.
            const Vec3 w = WorldPosition(ObjectPosition({kEyeX + kRadius, kEyeY, cs.height}));
            const float fog = CpuFog(w, {kEyeX, kEyeY, cs.eyeHeight}, cs.c8);
            for (std::size_t p = 0; p < 2; ++p) {
                SCOPED_TRACE(std::string(cs.name) + ", " + kPrograms[p].name + ", " + ProfileName(profile));
                EXPECT_NEAR(fog, cs.want, 0.002f);
                // White surface, black fog: the pixel is the fog value.
                const std::uint32_t got = rig.Draw(p, {cs.height});
                for (int ch = 0; ch < 3; ++ch) {
                    EXPECT_NEAR(Channel(got, ch) / 255.f, fog, 1.f / 255.f) << "channel " << ch;
                }
            }
        }
    }
}

TEST(GlHeightFogPrograms, ClipRowsPlaceTheTriangleAndDiffuseIsTheVertexColourOrWhite) {
    for (CapsProfile profile : kProfiles) {
        SCOPED_TRACE(ProfileName(profile));
        Rig rig(profile);
        ASSERT_TRUE(rig.dev);
        rig.Stages(nullptr, 0);
        rig.dev->SetRenderState(RenderState::FogEnable, 0);
        const Vec4 eye = {kEyeX, kEyeY, 0, 0}, c8 = {0, 1, 1, 0};
        rig.dev->SetVertexShaderConstant(7, eye.data(), 1);
        rig.dev->SetVertexShaderConstant(8, c8.data(), 1);
        Inputs in;
        in.height = 20;
        in.colour = 0xFF336699;
        in.uv[0] = 0.25f; // LMFog reads v2 as coordinates; white must not come from them
        in.uv[1] = 0.5f;
        EXPECT_EQ(rig.Draw(0, in) & 0xFFFFFF, 0x336699u);
        // The clip rows: the vertex at 90 degrees lands at x = 0.5 (pixel 48) only with w = 2.
        EXPECT_EQ(PixelAt(*rig.dev, 44, kSize / 2) & 0xFFFFFF, 0x336699u);
        EXPECT_EQ(PixelAt(*rig.dev, 52, kSize / 2) & 0xFFFFFF, 0x808080u);
        EXPECT_EQ(rig.Draw(1, in) & 0xFFFFFF, 0xFFFFFFu);
    }
}

TEST(GlHeightFogPrograms, TextureTransformAndTheOtherCoordinateSets) {
    for (CapsProfile profile : kProfiles) {
        SCOPED_TRACE(ProfileName(profile));
        Rig rig(profile);
        ASSERT_TRUE(rig.dev);
        Ref<Texture> grid = GridTexture(*rig.dev);
        rig.dev->SetRenderState(RenderState::FogEnable, 0);
        const Vec4 eye = {kEyeX, kEyeY, 0, 0}, c8 = {0, 1, 1, 0};
        rig.dev->SetVertexShaderConstant(7, eye.data(), 1);
        rig.dev->SetVertexShaderConstant(8, c8.data(), 1);
        Inputs in;
        in.height = 20;
        in.uv[0] = 0.375f;
        in.uv[1] = 0.125f;
        in.lm[0] = 0.875f;
        in.lm[1] = 0.375f;
        in.normal[0] = 0.625f;
        in.normal[1] = 0.875f;
        in.normal[2] = 0.25f;

        // Identity rows: (u, v) picks texel (1, 0).
        rig.Stages(grid.Get(), 0);
        for (std::size_t p = 0; p < 2; ++p) {
            SCOPED_TRACE(kPrograms[p].name);
            EXPECT_EQ(Texel(rig.Draw(p, in)), (std::array<int, 2>{1, 0}));
        }
        // A transform that swaps the axes and moves them by a half: (v + 0.5, u + 0.5) is texel
        // (2, 3). The z column would move them further if z were not 0, the offsets twice as
        // far if w were not 1.
        const Vec4 rows[2] = {{0, 1, 7, 0.5f}, {1, 0, 7, 0.5f}};
        rig.dev->SetVertexShaderConstant(10, rows, 2);
        for (std::size_t p = 0; p < 2; ++p) {
            SCOPED_TRACE(kPrograms[p].name);
            const float t[4] = {in.uv[0], in.uv[1], 0, 1};
            const float s = t[0] * rows[0][0] + t[1] * rows[0][1] + t[2] * rows[0][2] + t[3] * rows[0][3];
            const float r = t[0] * rows[1][0] + t[1] * rows[1][1] + t[2] * rows[1][2] + t[3] * rows[1][3];
            EXPECT_EQ(Texel(rig.Draw(p, in)), (std::array<int, 2>{int(s * 4), int(r * 4)}));
        }
        // Coordinate set 1: the normal for PrelitVC, the light-map coordinates for LMFog; set 2:
        // LMFog's normal. The texture transform leaves them alone.
        rig.Stages(grid.Get(), 1);
        EXPECT_EQ(Texel(rig.Draw(0, in)), (std::array<int, 2>{2, 3}));
        EXPECT_EQ(Texel(rig.Draw(1, in)), (std::array<int, 2>{3, 1}));
        rig.Stages(grid.Get(), 2);
        EXPECT_EQ(Texel(rig.Draw(1, in)), (std::array<int, 2>{2, 3}));
        rig.Stages(nullptr, 0);
    }
}

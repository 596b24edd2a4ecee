// Fixed-function lighting and fog against the Direct3D formulas: the formulas are evaluated at
// the vertices of a small triangle and interpolated to a pixel inside it (where a pixel centre
// lies on an edge GL may give it to either side, so no test reads one there).

#include "tests/platform/gfx/gfx_fixture.h"

#include <array>
#include <cfloat>
#include <cmath>

using namespace gfxtest;

namespace {

struct V3 {
    float x, y, z;
};
V3 Sub(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
float Dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
float Len(V3 a) {
    return std::sqrt(Dot(a, a));
}
V3 Norm(V3 a) {
    const float l = Len(a);
    return {a.x / l, a.y / l, a.z / l};
}

struct PNVertex {
    float x, y, z, nx, ny, nz;
};
struct PCVertex {
    float x, y, z;
    std::uint32_t diffuse, specular;
};

// World = view = projection = identity: clip space is world space, and x, y in [-1, 1] map to
// pixel centres 32 + 32x, 32 - 32y of the 64x64 target.
int PixelX(float x) {
    return int(std::lround(32 + 32 * x));
}
int PixelY(float y) {
    return int(std::lround(32 - 32 * y));
}

// A small triangle whose top-left vertex is p; the other two sit 8 pixels right of and below it.
std::array<V3, 3> Corners(V3 p) {
    return {{p, {p.x + 0.25f, p.y, p.z}, {p.x, p.y - 0.25f, p.z}}};
}
void DrawAt(Device& dev, V3 p, V3 n) {
    const auto c = Corners(p);
    PNVertex v[3];
    for (int i = 0; i < 3; ++i) {
        v[i] = {c[i].x, c[i].y, c[i].z, n.x, n.y, n.z};
    }
    ASSERT_EQ(dev.SetVertexShader(fvf::XYZ | fvf::Normal), Result::Ok);
    ASSERT_EQ(dev.DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(PNVertex)), Result::Ok);
}

// The pixel read: 2 right of and 2 below the top-left vertex, where the vertex values weigh
// 1/2, 1/4 and 1/4 (w is 1, so the interpolation is linear).
constexpr float kInside[3] = {0.5f, 0.25f, 0.25f};
std::uint32_t PixelInside(Device& dev, V3 p) {
    return Pixel(dev, PixelX(p.x) + 2, PixelY(p.y) + 2);
}

std::uint32_t ToColor(float r, float g, float b) {
    auto q = [](float v) { return std::uint32_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); };
    return 0xFF000000u | (q(r) << 16) | (q(g) << 8) | q(b);
}

} // namespace

TEST(GlLighting, VerticesMatchTheLightingFormulaForEachLightType) {
    Ref<Device> dev = MakeDevice();
    dev->SetRenderState(RenderState::CullMode, cull::None);
    dev->SetRenderState(RenderState::ZEnable, 0);
    dev->SetRenderState(RenderState::Lighting, 1);
    dev->SetRenderState(RenderState::Ambient, ColorArgb(0, 32, 48, 64));
    dev->SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
    dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Diffuse);
    Material m;
    m.diffuse = {0.8f, 0.6f, 0.4f, 1};
    m.ambient = {0.5f, 0.7f, 0.9f, 1};
    m.emissive = {0.05f, 0, 0.02f, 0};
    dev->SetMaterial(m);
    const float ga[3] = {32 / 255.f, 48 / 255.f, 64 / 255.f};

    struct Case {
        const char* name;
        Light light;
        V3 p, n;
    };
    Light dir;
    dir.type = LightType::Directional;
    dir.diffuse = {1, 0.9f, 0.8f, 1};
    dir.ambient = {0.1f, 0.1f, 0.1f, 0};
    dir.direction = {0.3f, -0.4f, 0.866f};
    Light point;
    point.type = LightType::Point;
    point.diffuse = {0.9f, 1, 0.7f, 1};
    point.ambient = {0.05f, 0.1f, 0.05f, 0};
    point.position = {0.2f, 0.3f, -0.5f};
    point.range = 2;
    point.attenuation0 = 0.5f;
    point.attenuation1 = 0.8f;
    point.attenuation2 = 0.3f;
    Light shortPoint = point;
    shortPoint.range = 0.3f;
    Light spot;
    spot.type = LightType::Spot;
    spot.diffuse = {1, 1, 1, 1};
    spot.position = {0, 0, -1};
    spot.direction = {0, 0, 1};
    spot.range = 10;
    spot.attenuation0 = 1;
    spot.theta = 0.5f;
    spot.phi = 1.2f;
    spot.falloff = 2;
    const V3 facing{0, 0, -1};
    const Case cases[] = {
        {"directional", dir, {0, 0, 0.5f}, facing},
        {"directional tilted normal", dir, {-0.5f, 0.5f, 0.5f}, Norm({-0.3f, 0.4f, -0.8f})},
        {"point", point, {0, 0, 0.5f}, facing},
        {"point off axis", point, {-0.5f, 0.25f, 0.5f}, facing},
        {"point out of range", shortPoint, {-0.5f, -0.5f, 0.5f}, facing},
        {"spot inner cone", spot, {0, 0, 0.5f}, facing},
        {"spot between cones", spot, {0.5f, 0, 0.25f}, facing},
        {"spot outside", spot, {0.75f, 0.75f, 0.1f}, facing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(dev->SetLight(0, c.light), Result::Ok);
        ASSERT_EQ(dev->LightEnable(0, true), Result::Ok);
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        DrawAt(*dev, c.p, c.n);
        const Light& L = c.light;
        // The lit colour of one vertex, clamped as the vertex stage stores it.
        auto litAt = [&](V3 p, float out[3]) {
            V3 toLight;
            float att = 1, spotF = 1;
            if (L.type == LightType::Directional) {
                toLight = Norm({-L.direction.x, -L.direction.y, -L.direction.z});
            } else {
                const V3 d = Sub({L.position.x, L.position.y, L.position.z}, p);
                const float dist = Len(d);
                toLight = Norm(d);
                att = dist > L.range ? 0 : 1 / (L.attenuation0 + L.attenuation1 * dist + L.attenuation2 * dist * dist);
                if (L.type == LightType::Spot) {
                    const float rho =
                        Dot(Norm({L.direction.x, L.direction.y, L.direction.z}), {-toLight.x, -toLight.y, -toLight.z});
                    const float ct = std::cos(L.theta / 2), cp = std::cos(L.phi / 2);
                    spotF = rho > ct ? 1 : rho <= cp ? 0 : std::pow((rho - cp) / (ct - cp), L.falloff);
                }
            }
            const float ndl = std::max(0.f, Dot(c.n, toLight));
            const float la[3] = {L.ambient.r, L.ambient.g, L.ambient.b},
                        ld[3] = {L.diffuse.r, L.diffuse.g, L.diffuse.b};
            const float md[3] = {m.diffuse.r, m.diffuse.g, m.diffuse.b},
                        ma[3] = {m.ambient.r, m.ambient.g, m.ambient.b},
                        me[3] = {m.emissive.r, m.emissive.g, m.emissive.b};
            for (int i = 0; i < 3; ++i) {
                out[i] = std::clamp(me[i] + ma[i] * (ga[i] + att * spotF * la[i]) + md[i] * att * spotF * ndl * ld[i],
                                    0.f, 1.f);
            }
        };
        float out[3] = {};
        const auto corners = Corners(c.p);
        for (int k = 0; k < 3; ++k) {
            float v[3];
            litAt(corners[std::size_t(k)], v);
            for (int i = 0; i < 3; ++i) {
                out[i] += kInside[k] * v[i];
            }
        }
        // The colours are computed and interpolated in float and stored once in 8 bits, rounded
        // to the nearest step as ToColor rounds; the GPU's order of float operations can tip a
        // value lying on a half step the other way: within 1 step.
        EXPECT_LE(ColorDiff(PixelInside(*dev, c.p), ToColor(out[0], out[1], out[2])), 1)
            << "expected " << out[0] << "," << out[1] << "," << out[2];
    }
    // With lighting off the vertex colour (here: none, so white) passes through.
    dev->SetRenderState(RenderState::Lighting, 0);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    DrawAt(*dev, {0, 0, 0.5f}, facing);
    EXPECT_EQ(PixelInside(*dev, {0, 0, 0.5f}), 0xFFFFFFFFu);
}

TEST(GlFog, LinearDepthAndRangeFogAndSpecularAlphaFog) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    const std::uint32_t fogColor = ColorArgb(0, 0, 64, 255);
    dev->SetRenderState(RenderState::FogEnable, 1);
    dev->SetRenderState(RenderState::FogColor, fogColor);
    dev->SetRenderState(RenderState::FogVertexMode, fogmode::Linear);
    auto drawAt = [&](V3 p) {
        const auto c = Corners(p);
        PCVertex v[3];
        for (int i = 0; i < 3; ++i) {
            v[i] = {c[i].x, c[i].y, c[i].z, 0xFFFFFFFF, 0xFF000000};
        }
        dev->SetVertexShader(fvf::XYZ | fvf::Diffuse | fvf::Specular);
        dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(PCVertex));
        return PixelInside(*dev, p);
    };
    // The fogged white as ToColor rounds it. Each draw below blends in float and stores once in
    // 8 bits, so it lies within 1 step of this.
    auto fogged = [&](float f) {
        f = std::clamp(f, 0.f, 1.f);
        return ToColor(f + (1 - f) * 0, f + (1 - f) * 64 / 255.f, f + (1 - f) * 1);
    };
    struct Case {
        const char* name;
        float start, end;
        bool range;
        V3 p;
    };
    const Case cases[] = {
        {"depth", 0.2f, 0.9f, false, {0.5f, 0.25f, 0.5f}},
        {"range", 0.2f, 0.9f, true, {0.5f, 0.25f, 0.5f}},
        {"before the start", 0.6f, 0.9f, false, {0, 0, 0.5f}},
        {"past the end", 0.1f, 0.3f, false, {0, 0, 0.5f}},
        // The game uses a negative start and an end at the largest float for "no fog".
        {"negative start, endless", -5.f, FLT_MAX, false, {0, 0, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetRenderState(RenderState::FogStart, FloatBits(c.start));
        dev->SetRenderState(RenderState::FogEnd, FloatBits(c.end));
        dev->SetRenderState(RenderState::RangeFogEnable, c.range ? 1 : 0);
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        // The factor of each vertex, clamped, interpolated to the pixel read.
        float f = 0;
        const auto corners = Corners(c.p);
        for (int k = 0; k < 3; ++k) {
            const V3 q = corners[std::size_t(k)];
            const float d = c.range ? Len(q) : q.z;
            f += kInside[k] * std::clamp((c.end - d) / (c.end - c.start), 0.f, 1.f);
        }
        // Fog factor and blend in float, one 8-bit store rounded as ToColor rounds: within 1 step.
        EXPECT_LE(ColorDiff(drawAt(c.p), fogged(f)), 1);
    }
    // Pre-transformed vertices carry the fog factor in the specular alpha.
    dev->SetRenderState(RenderState::FogVertexMode, fogmode::None);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    DrawQuad(*dev, 0, 0, 64, 64, 0xFFFFFFFF, ColorArgb(64, 0, 0, 0));
    EXPECT_LE(ColorDiff(Pixel(*dev, 5, 5), fogged(64 / 255.f)), 1);
    // So do untransformed vertices when no vertex fog mode is set.
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    {
        const PCVertex v[2] = {{-1, 0, 0.5f, 0xFFFFFFFF, ColorArgb(128, 0, 0, 0)},
                               {1, 0, 0.5f, 0xFFFFFFFF, ColorArgb(128, 0, 0, 0)}};
        dev->SetVertexShader(fvf::XYZ | fvf::Diffuse | fvf::Specular);
        EXPECT_EQ(dev->DrawPrimitiveUP(PrimitiveType::LineList, 1, v, sizeof(PCVertex)), Result::Ok);
    }
    EXPECT_LE(ColorDiff(Pixel(*dev, 20, 32), fogged(128 / 255.f)), 1);
    // Table fog works per pixel from the depth (w = 1 / rhw for pre-transformed vertices).
    dev->SetRenderState(RenderState::FogTableMode, fogmode::Linear);
    dev->SetRenderState(RenderState::FogStart, FloatBits(1));
    dev->SetRenderState(RenderState::FogEnd, FloatBits(3));
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    {
        const TLVertex q[4] = {{0, 0, 0.5f, 0.5f, 0xFFFFFFFF, 0xFF000000, 0, 0, 0, 0},
                               {64, 0, 0.5f, 0.5f, 0xFFFFFFFF, 0xFF000000, 0, 0, 0, 0},
                               {0, 64, 0.5f, 0.5f, 0xFFFFFFFF, 0xFF000000, 0, 0, 0, 0},
                               {64, 64, 0.5f, 0.5f, 0xFFFFFFFF, 0xFF000000, 0, 0, 0, 0}};
        dev->SetVertexShader(kTLFvf);
        dev->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, q, sizeof(TLVertex));
    }
    EXPECT_LE(ColorDiff(Pixel(*dev, 5, 5), fogged(0.5f)), 1);
    dev->SetRenderState(RenderState::FogTableMode, fogmode::None);
    // Specular added after the stages when enabled (fog off for this).
    dev->SetRenderState(RenderState::FogEnable, 0);
    dev->SetRenderState(RenderState::SpecularEnable, 1);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    DrawQuad(*dev, 0, 0, 64, 64, ColorArgb(255, 50, 60, 70), ColorArgb(0, 100, 220, 10));
    EXPECT_EQ(Pixel(*dev, 5, 5), ColorArgb(255, 150, 255, 80));
    dev->SetRenderState(RenderState::SpecularEnable, 0);
    // Fog off: untouched colour.
    dev->SetRenderState(RenderState::FogEnable, 0);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    DrawQuad(*dev, 0, 0, 64, 64, 0xFFFFFFFF, 0);
    EXPECT_EQ(Pixel(*dev, 5, 5), 0xFFFFFFFFu);
}

TEST(GlLighting, MaterialSourcesColorVertexAndSeveralLights) {
    Ref<Device> dev = MakeDevice();
    dev->SetRenderState(RenderState::CullMode, cull::None);
    dev->SetRenderState(RenderState::ZEnable, 0);
    dev->SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
    dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Diffuse);
    Material m;
    m.diffuse = {0.5f, 0.5f, 0.5f, 1};
    m.ambient = {0.2f, 0.2f, 0.2f, 1};
    dev->SetMaterial(m);
    dev->SetRenderState(RenderState::Ambient, ColorArgb(0, 255, 255, 255));
    // Two lights at scattered indices, both straight at the surface: their diffuse terms add.
    Light a, b;
    a.type = b.type = LightType::Directional;
    a.direction = b.direction = {0, 0, 1};
    a.diffuse = {0.25f, 0, 0, 0};
    b.diffuse = {0, 0.5f, 0, 0};
    dev->SetLight(3, a);
    dev->SetLight(7, b);
    dev->LightEnable(3, true);
    dev->LightEnable(7, true);
    struct PND {
        float x, y, z, nx, ny, nz;
        std::uint32_t diffuse;
    };
    const std::uint32_t vc = ColorArgb(255, 255, 128, 0); // vertex colour (1, 0.502, 0)
    auto draw = [&] {
        const PND v[3] = {{0, 0, 0.5f, 0, 0, -1, vc}, {0.25f, 0, 0.5f, 0, 0, -1, vc}, {0, -0.25f, 0.5f, 0, 0, -1, vc}};
        dev->SetVertexShader(fvf::XYZ | fvf::Normal | fvf::Diffuse);
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        EXPECT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(PND)), Result::Ok);
        return PixelInside(*dev, {0, 0, 0.5f}); // directional lights: the same colour everywhere
    };
    struct Case {
        const char* name;
        std::uint32_t diffuseSrc, ambientSrc, colorVertex;
        float md[3], ma[3];
    };
    const float vcol[3] = {1, 128 / 255.f, 0};
    const Case cases[] = {
        {"material", mcs::Material, mcs::Material, 1, {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}},
        {"diffuse from the vertex", mcs::Color1, mcs::Material, 1, {vcol[0], vcol[1], vcol[2]}, {0.2f, 0.2f, 0.2f}},
        {"ambient from the vertex", mcs::Material, mcs::Color1, 1, {0.5f, 0.5f, 0.5f}, {vcol[0], vcol[1], vcol[2]}},
        {"colour vertex off", mcs::Color1, mcs::Color1, 0, {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}},
        // COLOR2 names the specular colour, which this vertex lacks: the material stands in.
        {"missing colour", mcs::Color2, mcs::Material, 1, {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}},
    };
    const float light[3] = {0.25f, 0.5f, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetRenderState(RenderState::DiffuseMaterialSource, c.diffuseSrc);
        dev->SetRenderState(RenderState::AmbientMaterialSource, c.ambientSrc);
        dev->SetRenderState(RenderState::ColorVertex, c.colorVertex);
        const std::uint32_t got = draw();
        float want[3];
        for (int i = 0; i < 3; ++i) {
            want[i] = c.ma[i] * 1.f + c.md[i] * light[i];
        }
        // Float lighting, one 8-bit store rounded as ToColor rounds: within 1 step.
        EXPECT_LE(ColorDiff(got, ToColor(want[0], want[1], want[2])), 1)
            << std::hex << got << " " << ToColor(want[0], want[1], want[2]);
    }
    // Switching one light off leaves the other.
    dev->SetRenderState(RenderState::DiffuseMaterialSource, mcs::Material);
    dev->SetRenderState(RenderState::AmbientMaterialSource, mcs::Material);
    dev->LightEnable(3, false);
    // Float lighting, one 8-bit store: within 1 step, as above.
    EXPECT_LE(ColorDiff(draw(), ToColor(0.2f, 0.2f + 0.25f, 0.2f)), 1);
    bool on = true;
    EXPECT_EQ(dev->GetLightEnable(3, on), Result::Ok);
    EXPECT_FALSE(on);
    std::uint32_t ambient = 0;
    dev->GetRenderState(RenderState::Ambient, ambient);
    EXPECT_EQ(ambient, ColorArgb(0, 255, 255, 255));
}

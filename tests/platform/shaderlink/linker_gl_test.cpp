// Linked programs on the offscreen device: every configuration runs, and the pixels match the
// same maths on the CPU (decompression, basis vectors, lights, skinning through two bones).

#include "platform/debug/debug.h"
#include "platform/gfx/device.h"
#include "platform/gfx/pixel_format.h"
#include "shaderlink_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace shaderlinktest {
namespace {

using namespace platform::gfx;

constexpr std::uint32_t kSize = 64;
// Red 0x20, green 0x40 and blue 0x60. CheckTriangle compares the low 24 bits, as the back buffer
// has no alpha.
constexpr std::uint32_t kClear = 0xFF204060;

// Creates a device whose pixels show the vertex colour unchanged. On failure it returns an empty
// reference, since a function with a result cannot use ASSERT; the callers check for it.
Ref<Device> MakeDevice() {
    Ref<System> sys = System::Create(SystemConfig{});
    PresentParameters pp;
    pp.backBufferWidth = pp.backBufferHeight = kSize;
    pp.backBufferFormat = Format::X8R8G8B8;
    pp.autoDepthStencilFormat = Format::D24S8;
    Ref<Device> dev;
    EXPECT_EQ(sys->CreateDevice(0, nullptr, create::HardwareVertexProcessing, pp, dev.Out()), Result::Ok);
    if (dev) {
        // Without culling the winding of the triangle does not matter. With depth off, the tests
        // can clear the colour target alone.
        dev->SetRenderState(RenderState::CullMode, cull::None);
        dev->SetRenderState(RenderState::ZEnable, 0);
        dev->SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
        dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Diffuse);
        dev->SetTextureStageState(0, TextureStageState::AlphaOp, top::SelectArg1);
        dev->SetTextureStageState(0, TextureStageState::AlphaArg1, ta::Diffuse);
    }
    return dev;
}

// Copies the back buffer into rows of kSize pixels without padding, red in bits 16 to 23, then
// green, then blue. DecodeImage is given the pitch because a locked row may be longer than its
// pixels.
std::vector<std::uint32_t> ReadBack(Device& dev) {
    Ref<Surface> bb;
    EXPECT_EQ(dev.GetBackBuffer(0, bb.Out()), Result::Ok);
    LockedRect lr;
    EXPECT_EQ(bb->LockRect(lr, nullptr, lock::ReadOnly), Result::Ok);
    std::vector<std::uint32_t> out(std::size_t(kSize) * kSize);
    DecodeImage(bb->GetFormat(), lr.bits, std::uint32_t(lr.pitch), kSize, kSize, out.data());
    // The locked pointer is valid until this call, so decoding has to come first.
    bb->UnlockRect();
    return out;
}

struct V3 {
    float x, y, z;
};
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(V3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
float Dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 Cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 Normalize(V3 a) {
    const float l = std::sqrt(Dot(a, a));
    // A zero vector is returned as it is instead of being divided by zero.
    return l > 0 ? a * (1 / l) : a;
}
using V4 = std::array<float, 4>;
// The point counts as having a fourth component of 1, so r[3] is the offset of the row.
float Dot4(V3 p, const V4& r) {
    return p.x * r[0] + p.y * r[1] + p.z * r[2] + r[3];
}

// The vertex as the dynamic buffer writes it: 16-bit position and texture coordinates, basis
// vectors from the normal, weights and offsets, then bytes 0 and 2 exchanged in the first five words.
struct DynamicVertex {
    std::uint32_t w[8];
};
// The size is also the stride of the draw calls, so a change here would shift each vertex after
// the first.
static_assert(sizeof(DynamicVertex) == 32);

// Maps -extent to extent onto 0 to 65535, rounding to the nearest step; c has to lie in that range
// to fit 16 bits. For -0.5 with extent 2, 1.5 times 16383.75 is 24575.625, which gives 24576.
std::uint16_t Quantise(float c, float extent) {
    return std::uint16_t(std::trunc((c + extent) * (1 / extent * 32767.5f) + 0.5f));
}
// Maps -1 to 0, 0 to 128 and 1 to 255. Zero has no exact byte, so decoded basis vectors are
// slightly off.
std::uint8_t Unit(float c) {
    return std::uint8_t(std::trunc((c + 1) * 127.5f + 0.5f));
}
std::uint32_t Word(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    return std::uint32_t(b0) | std::uint32_t(b1) << 8 | std::uint32_t(b2) << 16 | std::uint32_t(b3) << 24;
}
// Swaps bytes 0 and 2: (1, 2, 3, 4) becomes 0x04010203. Doing it twice restores the order.
std::uint32_t Exchanged(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    return Word(b2, b1, b0, b3);
}

struct Input {
    V3 pos;
    float u = 0.25f, v = -0.5f;
    V3 normal;
    // The whole weight sits on influence 3, whose default offset 0 selects bone 0.
    std::array<std::uint8_t, 4> weights{0, 0, 0, 255}; // unskinned: 0xFF000000
    std::array<std::uint8_t, 4> offsets{0, 0, 0, 0};
};

// Half ranges of positions and texture coordinates. Encode, the decoding below and the scale set
// in LoadScene all use them, so they have to change together.
constexpr float kR = 1.5f, kE = 2.0f;

DynamicVertex Encode(const Input& in) {
    const std::uint16_t x = Quantise(in.pos.x, kR), y = Quantise(in.pos.y, kR), z = Quantise(in.pos.z, kR);
    const std::uint16_t u = Quantise(in.u, kE), v = Quantise(in.v, kE);
    const V3 n = in.normal;
    // Picks a vector at right angles to n from the components that are large enough, so that it
    // cannot shrink to nothing. A normal near (0.2, 0.3, 0.93) fails the first test, passes the
    // second and gives (0, n.z, -n.y).
    const V3 a = std::fabs(n.z) < 0.5f ? V3{n.y, -n.x, 0} : std::fabs(n.x) < 0.5f ? V3{0, n.z, -n.y} : V3{-n.z, 0, n.x};
    // With t of length 1 and at right angles to n, the cross product of t and b is n again. The
    // shader receives no normal and rebuilds it in this way.
    const V3 t = Normalize(Cross(n, a)), b = Cross(n, t);
    DynamicVertex d{};
    // Each 16-bit value goes in low byte first, before the exchange.
    d.w[0] = Exchanged(std::uint8_t(x), std::uint8_t(x >> 8), std::uint8_t(y), std::uint8_t(y >> 8));
    d.w[1] = Exchanged(std::uint8_t(z), std::uint8_t(z >> 8), 0, 0);
    d.w[2] = Exchanged(std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(v), std::uint8_t(v >> 8));
    d.w[3] = Exchanged(Unit(t.x), Unit(t.y), Unit(t.z), 128);
    d.w[4] = Exchanged(Unit(b.x), Unit(b.y), Unit(b.z), 128);
    // influence i in byte 2, 1, 0, 3
    d.w[5] = Word(in.weights[2], in.weights[1], in.weights[0], in.weights[3]);
    d.w[6] = Word(in.offsets[2], in.offsets[1], in.offsets[0], in.offsets[3]);
    // This word is not exchanged: byte 2 is 255 and byte 1 is 128, the two wave weights. They have
    // no effect while the amplitudes are 0.
    d.w[7] = 0x00FF8000u;
    return d;
}

// What the shader sees of the vertex, decoded on the CPU.
V3 DecodedPosition(const Input& in) {
    // One step of the 16-bit value. The expected results start from the quantised vertex, so
    // rounding is not mistaken for a shader error.
    const float s = 2 * kR / 65535;
    return {Quantise(in.pos.x, kR) * s - kR, Quantise(in.pos.y, kR) * s - kR, Quantise(in.pos.z, kR) * s - kR};
}
// Encodes the vertex and unpacks its basis vectors, so the result has the same byte rounding as
// the shader's input and is not exactly of length 1.
V3 DecodedNormal(const Input& in) {
    const DynamicVertex d = Encode(in);
    auto basis = [](std::uint32_t w) {
        // undo the exchange: memory bytes 2, 1, 0 hold x, y, z
        return V3{((w >> 16) & 0xFF) / 255.f * 2 - 1, ((w >> 8) & 0xFF) / 255.f * 2 - 1, (w & 0xFF) / 255.f * 2 - 1};
    };
    return Cross(basis(d.w[3]), basis(d.w[4]));
}

// One set of constants used twice: LoadScene sends it to the shader, and the Cpu functions compute
// the expected result from it. A test changes it before both steps.
struct Scene {
    // The last row makes w equal to 1, so there is no perspective and colours vary linearly over
    // the screen, as CheckTriangle assumes.
    V4 wvp[4] = {{0.9f, 0, 0, 0.05f}, {0, 0.9f, 0, -0.05f}, {0, 0, 0.5f, 0.5f}, {0, 0, 0, 1}};
    V4 ambient = {0.1f, 0.15f, 0.2f, 1};
    // The directions point towards the lights. The second lights normals with a negative x, which
    // among the test vertices is the middle one; for the others the clamp at 0 matters.
    V3 dirDir[2] = {Normalize({0.3f, 0.5f, 0.8f}), {-1, 0, 0}};
    V4 dirDiffuse[2] = {{0.5f, 0.2f, 0.1f, 1}, {0.1f, 0.3f, 0.2f, 1}};
    V3 pointPos[2] = {{0.5f, 0.5f, 2}, {-2, 0, 1}};
    V4 pointDiffuse[2] = {{0.3f, 0.3f, 0.6f, 1}, {0.2f, 0.1f, 0, 1}};
    // bone rows (x' = dot(row, (P, 1))) at registers 0..2, 3..5, 6..8
    V4 bones[3][3] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
                      {{0, -1, 0, 0.4f}, {1, 0, 0, 0}, {0, 0, 1, 0}},
                      {{1, 0, 0, 0}, {0, 1, 0, 0.3f}, {0, 0, 1, 0}}};
    // Waves (direction x frequency, phase) and their amplitudes, none unless a test sets them.
    V4 waveRef[2] = {{0.3f, 0.2f, 0.1f, 0.25f}, {0.1f, 0.2f, 0.3f, 0.5f}};
    V4 waveAmt[2] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    V3 eye = {0, 0, -5};
    V4 fogPlane = {0, 0, 0, 1};
    V4 fogConst = {0.01f, 0, 0, 0};
};

// The fog factor of a vertex at p: 1 - height factor x distance factor.
float CpuFog(const Scene& s, V3 p) {
    const float h = std::clamp(Dot4(p, s.fogPlane), 0.f, 1.f);
    const V3 d = s.eye - p;
    // fogConst[1] is the distance where fog begins and fogConst[0] one over the depth until it is
    // full. With 4.2 and 0.5, a distance of 5.2 gives 0.5.
    const float far = std::clamp((std::sqrt(Dot(d, d)) - s.fogConst[1]) * s.fogConst[0], 0.f, 1.f);
    return 1 - h * far;
}

// The wave offset of a vertex at p whose wave-warp word gives weights wx and wy: the parabola
// the program uses for the sine.
V3 WaveOffset(const Scene& s, V3 p, float wx, float wy) {
    V3 out{0, 0, 0};
    const float weight[2] = {wx, wy};
    for (int i = 0; i < 2; ++i) {
        // The phase is counted in whole periods, so its fraction is the place within one wave.
        const float a = Dot(p, {s.waveRef[i][0], s.waveRef[i][1], s.waveRef[i][2]}) + s.waveRef[i][3];
        const float u = 2 * (a - std::floor(a)) - 1;
        // At a phase of 0.25, u is -0.5 and the result is 1; at 0.75 it is -1, and at 0 and 0.5 it
        // is 0.
        const float sine = -4 * u * (1 - std::fabs(u));
        out = out + V3{s.waveAmt[i][0], s.waveAmt[i][1], s.waveAmt[i][2]} * (sine * weight[i]);
    }
    return out;
}

// Sets one constant by name. An unknown name is a failure, but a negative slot means the program
// has no register for the constant, and it is skipped. One LoadScene can thus serve all
// configurations. The tests link first and load afterwards, since the linker supplies the slots.
void Load(Linker& l, Device& dev, const char* name, std::uint32_t element, const V4& value) {
    std::uint32_t id = 0;
    ASSERT_TRUE(l.ConstantId(name, &id)) << name;
    const std::int32_t reg = l.ConstantSlot(id, element);
    if (reg >= 0) {
        ASSERT_EQ(dev.SetVertexShaderConstant(std::uint32_t(reg), value.data(), 1), Result::Ok);
    }
}

void LoadScene(Linker& l, Device& dev, const Scene& s) {
    Load(l, dev, "c_constants", 0, {0, 1, 2, 256});
    // The shader sees bytes divided by 255 and rebuilds low + 256 * high from them. Because 255
    // times 257 is 65535, a scale of 2 * kR / 257 gives the step of 2 * kR / 65535 that
    // DecodedPosition uses.
    Load(l, dev, "c_decompress_object_scale", 0, {2 * kR / 257, kR, 2 * kE / 257, kE});
    for (std::uint32_t k = 0; k < 4; ++k) {
        Load(l, dev, ("c_worldviewprojection_" + std::to_string(k)).c_str(), 0, s.wvp[k]);
    }
    Load(l, dev, "c_ambient_light", 0, s.ambient);
    for (std::uint32_t j = 0; j < 2; ++j) {
        Load(l, dev, "c_dirlight_direction", j, {s.dirDir[j].x, s.dirDir[j].y, s.dirDir[j].z, 0});
        Load(l, dev, "c_dirlight_diffuse", j, s.dirDiffuse[j]);
        Load(l, dev, "c_pointlight_position", j, {s.pointPos[j].x, s.pointPos[j].y, s.pointPos[j].z, 0});
        Load(l, dev, "c_pointlight_diffuse", j, s.pointDiffuse[j]);
    }
    // Extras that leave position and colour alone: waves without amplitude, no fog.
    Load(l, dev, "c_objectspace_eyeposition", 0, {s.eye.x, s.eye.y, s.eye.z, 0});
    Load(l, dev, "c_heightfogplane", 0, s.fogPlane);
    Load(l, dev, "c_heightfogconst", 0, s.fogConst);
    for (const char* c : {"c_cubematrix_0", "c_cubematrix_1", "c_cubematrix_2", "c_uvxform_0", "c_uvxform_1"}) {
        Load(l, dev, c, 0, {1, 0, 0, 0});
    }
    Load(l, dev, "c_wavewarp_ref1", 0, s.waveRef[0]);
    Load(l, dev, "c_wavewarp_ref2", 0, s.waveRef[1]);
    Load(l, dev, "c_wavewarp_amt1", 0, s.waveAmt[0]);
    Load(l, dev, "c_wavewarp_amt2", 0, s.waveAmt[1]);
    Load(l, dev, "c_screen_const", 0, {0.5f, -0.5f, 1, 1});
    Load(l, dev, "c_refraction_const", 0, {0.75f, 0.1f, 0.7f, 0});
    // Nine registers from 0, three rows for each of three bones. They are not looked up by name:
    // the tests reserve a range starting at 0 before linking, and vertex offsets count in these
    // registers.
    ASSERT_EQ(dev.SetVertexShaderConstant(0, s.bones, 9), Result::Ok);
}

// The shader's colour of a vertex at object position p with normal n, clamped as oD0 is.
V4 CpuColour(const Scene& s, const Config& c, V3 p, V3 n) {
    V4 col = s.ambient;
    auto add = [&](const V4& diffuse, float i) {
        // A light behind the surface adds nothing; without this it would take light away.
        i = std::max(i, 0.f);
        for (int k = 0; k < 3; ++k) {
            col[std::size_t(k)] += diffuse[std::size_t(k)] * i;
        }
    };
    for (std::uint32_t j = 0; j < c.dirLights; ++j) {
        add(s.dirDiffuse[j], Dot(n, s.dirDir[j]));
    }
    for (std::uint32_t j = 0; j < c.pointLights; ++j) {
        // The direction runs from the vertex to the light, and distance does not weaken it.
        add(s.pointDiffuse[j], Dot(n, Normalize(s.pointPos[j] - p)));
    }
    // The sum is clamped once at the end, so strong lights may exceed 1 on the way. This has to
    // happen per vertex, before the colours are interpolated.
    for (float& v : col) {
        v = std::clamp(v, 0.f, 1.f);
    }
    return col;
}

struct Expected {
    float sx[3], sy[3]; // screen positions
    V4 colour[3];
    bool fogged = false; // the colour then goes to fogColour as the fog factor goes to 0
    float fog[3] = {1, 1, 1};
    V4 fogColour{};
};

// Pixels well inside the triangle carry the colours interpolated there, pixels well outside the
// clear colour. Returns the pixels checked inside.
int CheckTriangle(const std::vector<std::uint32_t>& px, const Expected& e) {
    // Twice the signed area. The weights below are divided by it, so their signs come out right
    // for either winding.
    const float area = (e.sx[1] - e.sx[0]) * (e.sy[2] - e.sy[0]) - (e.sx[2] - e.sx[0]) * (e.sy[1] - e.sy[0]);
    int inside = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
            // pixel centres on integer coordinates
            const float cx = float(x), cy = float(y);
            float b[3];
            for (int k = 0; k < 3; ++k) {
                const int i = (k + 1) % 3, j = (k + 2) % 3;
                // The weight of vertex k is the share of the triangle opposite to it: 1 at the
                // vertex, 0 on the far edge and negative beyond it.
                b[k] = ((e.sx[j] - e.sx[i]) * (cy - e.sy[i]) - (cx - e.sx[i]) * (e.sy[j] - e.sy[i])) / area;
            }
            const float edge = std::min({b[0], b[1], b[2]});
            const std::uint32_t got = px[y * kSize + x];
            // Pixels with a smallest weight between -0.08 and 0.08 are not checked, because near
            // an edge the rasteriser may decide either way.
            if (edge > 0.08f) {
                ++inside;
                float fog = 0;
                for (int k = 0; k < 3; ++k) {
                    fog += b[k] * e.fog[k];
                }
                for (int ch = 0; ch < 3; ++ch) {
                    float want = 0;
                    for (int k = 0; k < 3; ++k) {
                        want += b[k] * e.colour[k][std::size_t(ch)];
                    }
                    if (e.fogged) {
                        want = want * fog + e.fogColour[std::size_t(ch)] * (1 - fog);
                    }
                    const int g = int((got >> (16 - 8 * ch)) & 0xFF);
                    // Three steps of 255 allow for rounding in the shader, the interpolation and
                    // the stored byte.
                    EXPECT_NEAR(g / 255.f, want, 3 / 255.f) << "pixel " << x << "," << y << " channel " << ch;
                }
            } else if (edge < -0.08f) {
                EXPECT_EQ(got & 0xFFFFFF, kClear & 0xFFFFFF) << "pixel " << x << "," << y;
            }
        }
    }
    return inside;
}

Expected Project(const Scene& s, const V3 p[3], const V4 colour[3]) {
    Expected e{};
    for (int k = 0; k < 3; ++k) {
        const float w = Dot4(p[k], s.wvp[3]);
        // Takes -1 to 1 onto 0 to 64, with y turned over. The first vertex has x = -0.6, so -0.54
        // + 0.05 is -0.49, and half of 0.51 times 64 is 16.32.
        e.sx[k] = (Dot4(p[k], s.wvp[0]) / w + 1) * 0.5f * kSize;
        e.sy[k] = (1 - Dot4(p[k], s.wvp[1]) / w) * 0.5f * kSize;
        e.colour[k] = colour[k];
    }
    return e;
}

// The normals differ, so the colours vary over the surface and a mix-up of vertices shows. All
// coordinates lie within kR and kE, as Quantise requires.
const Input kTriangle[3] = {
    {{-0.6f, -0.5f, 0}, 0.25f, -0.5f, Normalize({0.2f, 0.3f, 0.93f})},
    {{0.7f, -0.3f, 0.1f}, 0.5f, 0.5f, Normalize({-0.3f, 0.1f, 0.9f})},
    {{-0.1f, 0.8f, -0.1f}, -0.7f, 0.1f, Normalize({0.5f, -0.5f, 0.7f})},
};

TEST(GlShaderLinker, EveryConfigurationRunsInHardwareAndSoftwareAndDrawsTheCpuResult) {
    Ref<Device> dev = MakeDevice();
    ASSERT_TRUE(dev);
    Linker l;
    AddAllSets(l);
    const Scene scene;
    DynamicVertex verts[3];
    for (int k = 0; k < 3; ++k) {
        verts[k] = Encode(kTriangle[k]);
    }
    for (const Config& c : AllConfigs()) {
        for (std::uint32_t use : {0u, usage::SoftwareProcessing}) {
            SCOPED_TRACE(c.Name() + (use ? " software" : " hardware"));
            // The reservation is made before each link, because its length depends on the
            // configuration.
            ASSERT_TRUE(l.ReserveConstants(0, c.Reserved() - 1));
            std::uint32_t handle = 0;
            ASSERT_EQ(l.CreateShader(dev.Get(), kDeclaration, FragmentList(l, c).data(), &handle, use), kLinked);
            ASSERT_NE(handle, 0u);
            LoadScene(l, *dev, scene);
            ASSERT_EQ(dev->SetVertexShader(handle), Result::Ok);
            dev->Clear(0, nullptr, clearflags::Target, kClear, 1, 0);
            ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, verts, sizeof(DynamicVertex)), Result::Ok);
            // Unskinned vertices of a skinned shader go through bone 0 (the identity) with weight 1.
            V3 p[3];
            V4 col[3];
            for (int k = 0; k < 3; ++k) {
                p[k] = DecodedPosition(kTriangle[k]);
                V3 n = DecodedNormal(kTriangle[k]);
                // The expected normal is normalised for skinned programs; the others use it with
                // the small length error of its bytes.
                col[k] = CpuColour(scene, c, p[k], c.influences ? Normalize(n) : n);
            }
            // The count proves that something was drawn and checked. The triangle covers about 659
            // pixels, and the margin of 0.08 on each side leaves roughly 380.
            EXPECT_GT(CheckTriangle(ReadBack(*dev), Project(scene, p, col)), 200);
            // Selects a plain vertex format, so that the shader is no longer current when it is
            // deleted.
            dev->SetVertexShader(fvf::XYZ);
            EXPECT_TRUE(l.DeleteShader(dev.Get(), handle));
            // Stops at the first failing configuration; the per-pixel checks would otherwise
            // repeat a single error thousands of times.
            if (HasFailure()) {
                return;
            }
        }
    }
}

TEST(GlShaderLinker, ASkinnedVertexFollowsItsTwoBones) {
    Ref<Device> dev = MakeDevice();
    ASSERT_TRUE(dev);
    Linker l;
    AddAllSets(l);
    Config c;
    c.influences = 4;
    ASSERT_TRUE(l.ReserveConstants(0, c.Reserved() - 1));
    std::uint32_t handle = 0;
    ASSERT_EQ(l.CreateShader(dev.Get(), kDeclaration, FragmentList(l, c).data(), &handle, 0), kLinked);
    const Scene scene;
    LoadScene(l, *dev, scene);
    // Weights 0.75 and 0.25 of bones 1 and 2 (register offsets 3 and 6); the last two are unused.
    Input in[3];
    DynamicVertex verts[3];
    V3 p[3];
    V4 col[3];
    for (int k = 0; k < 3; ++k) {
        in[k] = kTriangle[k];
        // Halved so that the turned and shifted triangle stays on the screen, which is also why
        // fewer pixels are demanded below.
        in[k].pos = in[k].pos * 0.5f;
        // 191 and 64 add up to 255, so the weights sum to 1 and the blend does not scale the
        // vertex.
        in[k].weights = {191, 64, 0, 0};
        in[k].offsets = {3, 6, 0, 0};
        verts[k] = Encode(in[k]);
        const V3 d = DecodedPosition(in[k]);
        V3 skinned{0, 0, 0};
        for (int b = 0; b < 2; ++b) {
            const float w = in[k].weights[std::size_t(b)] / 255.f;
            // Offsets 3 and 6 divided by the three rows of a bone give bones 1 and 2.
            const auto& m = scene.bones[b + 1];
            skinned = skinned + V3{Dot4(d, m[0]), Dot4(d, m[1]), Dot4(d, m[2])} * w;
        }
        p[k] = skinned;
        // The lights use the blended position, but the normal is taken as it was before the bones.
        col[k] = CpuColour(scene, c, skinned, Normalize(DecodedNormal(in[k])));
    }
    ASSERT_EQ(dev->SetVertexShader(handle), Result::Ok);
    dev->Clear(0, nullptr, clearflags::Target, kClear, 1, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, verts, sizeof(DynamicVertex)), Result::Ok);
    EXPECT_GT(CheckTriangle(ReadBack(*dev), Project(scene, p, col)), 50);
    dev->SetVertexShader(fvf::XYZ);
    EXPECT_TRUE(l.DeleteShader(dev.Get(), handle));
}

TEST(GlShaderLinker, AWaveWarpMovesTheVertexByItsWeightedWaves) {
    Ref<Device> dev = MakeDevice();
    ASSERT_TRUE(dev);
    Linker l;
    AddAllSets(l);
    Config c;
    c.waveWarp = true;
    ASSERT_TRUE(l.ReserveConstants(0, c.Reserved() - 1));
    std::uint32_t handle = 0;
    ASSERT_EQ(l.CreateShader(dev.Get(), kDeclaration, FragmentList(l, c).data(), &handle, 0), kLinked);
    Scene scene;
    // Set before LoadScene, which copies the amplitudes to the device. The phases remain those of
    // the default scene.
    scene.waveAmt[0] = {0.15f, 0.05f, 0, 0};
    scene.waveAmt[1] = {-0.05f, 0.2f, 0, 0};
    LoadScene(l, *dev, scene);
    DynamicVertex verts[3];
    V3 p[3];
    V4 col[3];
    for (int k = 0; k < 3; ++k) {
        verts[k] = Encode(kTriangle[k]); // wave-warp word 0x00FF8000: weights 1 and 128 / 255
        const V3 d = DecodedPosition(kTriangle[k]);
        p[k] = d + WaveOffset(scene, d, 1, 128 / 255.f);
        // The point lights are measured from the moved position, so an offset applied after
        // lighting would show in the colours.
        col[k] = CpuColour(scene, c, p[k], DecodedNormal(kTriangle[k]));
    }
    ASSERT_EQ(dev->SetVertexShader(handle), Result::Ok);
    dev->Clear(0, nullptr, clearflags::Target, kClear, 1, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, verts, sizeof(DynamicVertex)), Result::Ok);
    EXPECT_GT(CheckTriangle(ReadBack(*dev), Project(scene, p, col)), 200);
    dev->SetVertexShader(fvf::XYZ);
    EXPECT_TRUE(l.DeleteShader(dev.Get(), handle));
}

TEST(GlShaderLinker, HeightFogFadesWithHeightAndDistance) {
    Ref<Device> dev = MakeDevice();
    ASSERT_TRUE(dev);
    Linker l;
    AddAllSets(l);
    const Config c; // height fog is on
    ASSERT_TRUE(l.ReserveConstants(0, c.Reserved() - 1));
    std::uint32_t handle = 0;
    ASSERT_EQ(l.CreateShader(dev.Get(), kDeclaration, FragmentList(l, c).data(), &handle, 0), kLinked);
    Scene scene;
    scene.fogPlane = {0, 0.8f, 0, 0.5f}; // thicker towards +y
    scene.fogConst = {0.5f, 4.2f, 0, 0}; // full at 6.2 from the eye
    LoadScene(l, *dev, scene);
    DynamicVertex verts[3];
    V3 p[3];
    V4 col[3];
    for (int k = 0; k < 3; ++k) {
        verts[k] = Encode(kTriangle[k]);
        p[k] = DecodedPosition(kTriangle[k]);
        col[k] = CpuColour(scene, c, p[k], DecodedNormal(kTriangle[k]));
    }
    Expected e = Project(scene, p, col);
    e.fogged = true;
    // Has to match the FogColor set below: 0x80 is 128 / 255, about 0.502, which is within the
    // tolerance of 0.5.
    e.fogColour = {1, 0.5f, 0, 1};
    for (int k = 0; k < 3; ++k) {
        e.fog[k] = CpuFog(scene, p[k]);
    }
    // Makes sure the fog is strong enough to be seen. The top vertex has height factor 1 and lies
    // about 4.97 from the eye, which gives a fog factor of about 0.62.
    EXPECT_LT(std::min({e.fog[0], e.fog[1], e.fog[2]}), 0.8f);
    dev->SetRenderState(RenderState::FogEnable, 1);
    dev->SetRenderState(RenderState::FogColor, 0xFFFF8000u);
    ASSERT_EQ(dev->SetVertexShader(handle), Result::Ok);
    dev->Clear(0, nullptr, clearflags::Target, kClear, 1, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, verts, sizeof(DynamicVertex)), Result::Ok);
    EXPECT_GT(CheckTriangle(ReadBack(*dev), e), 200);
    dev->SetRenderState(RenderState::FogEnable, 0);
    dev->SetVertexShader(fvf::XYZ);
    EXPECT_TRUE(l.DeleteShader(dev.Get(), handle));
}

TEST(GlShaderLinker, RefusalsOnTheDeviceLeaveNoHandle) {
    Ref<Device> dev = MakeDevice();
    ASSERT_TRUE(dev);
    Linker l;
    AddAllSets(l);
    platform::DebugCapture cap;
    // The list of fragment ids ends with 0, and no fragment has been given the other number.
    const std::uint32_t unknown[] = {4242, 0};
    // A value that is not 0, so the check shows that the refused call itself cleared the handle.
    std::uint32_t handle = 99;
    EXPECT_EQ(l.CreateShader(dev.Get(), kDeclaration, unknown, &handle, 0), kLinkRefused);
    EXPECT_EQ(handle, 0u);
    // A program that does not write oPos links but the device will not take it.
    ASSERT_TRUE(l.AddFragment("f_test_no_position", "mov oD0, v0\n"));
    std::uint32_t id = 0;
    ASSERT_TRUE(l.FragmentId("f_test_no_position", &id));
    const std::uint32_t ids[] = {id, 0};
    handle = 99;
    EXPECT_EQ(l.CreateShader(dev.Get(), kDeclaration, ids, &handle, 0), kDeviceRefused);
    EXPECT_EQ(handle, 0u);
    EXPECT_TRUE(cap.Contains("the device did not create the linked program"));
    // Without a device the call reports a link refusal, even for a list that linked before.
    EXPECT_EQ(l.CreateShader(nullptr, kDeclaration, ids, &handle, 0), kLinkRefused);
    EXPECT_FALSE(l.DeleteShader(dev.Get(), 0));
}

} // namespace
} // namespace shaderlinktest

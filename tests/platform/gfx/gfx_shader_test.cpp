// vs.1.1 token programs: each program's oD0 against the same computation on the CPU, read
// inside a small triangle whose vertices all give the same result. Also vertex declarations and
// the D3DCOLOR fetch order.

#include "tests/platform/gfx/gfx_fixture.h"

#include <array>
#include <cmath>
#include <functional>

using namespace gfxtest;

namespace {

using namespace vsp; // opcodes and register types
constexpr std::uint32_t DstOp = vsp::Dst;
// A swizzle packs four two-bit source indices, destination x in the lowest bits. XYZW is 0xE4,
// binary 11 10 01 00, so each component reads itself; WZYX is 0x1B, binary 00 01 10 11, so x reads
// w and w reads x.
constexpr std::uint32_t XYZW = 0xE4, XXXX = 0x00, YYYY = 0x55, ZZZZ = 0xAA, WWWW = 0xFF, WZYX = 0x1B;

// In the write mask, bit 1 is x, 2 is y, 4 is z and 8 is w. Components left out keep what an
// earlier instruction wrote, which lets the cases below assemble oD0 one component at a time.
constexpr std::uint32_t D(std::uint32_t type, std::uint32_t num, std::uint32_t mask = 0xF) {
    return DstParam(type, num, mask);
}
// With relative set, num is only the base: the constant read is num plus the a0.x the program
// loaded earlier.
constexpr std::uint32_t S(std::uint32_t type, std::uint32_t num, std::uint32_t swz = XYZW, bool neg = false,
                          bool relative = false) {
    return SrcParam(type, num, swz, neg, relative);
}

using Vec = std::array<float, 4>;

// The members must stay in the order and sizes kDecl gives: 12 bytes of position, 16 of v1 and 4
// of packed colour. That makes 32 bytes without padding, and sizeof(ShaderVertex) is passed as the
// stride of each draw.
struct ShaderVertex {
    float x, y, z;
    float v1[4];
    std::uint32_t color;
};

// The triangles below span pixels 32 to 40 from their top-left vertex at (32, 32); the pixel
// read lies inside, away from the edges, where GL may give a pixel centre to either side.
constexpr int kInsideX = 34, kInsideY = 34;

// Each Reg takes the next bytes of the stream, so the entries carry no offsets and their order
// alone decides what v0, v1 and v2 receive.
const std::uint32_t kDecl[] = {vsd::Stream(0), vsd::Reg(0, vsd::Float3), vsd::Reg(1, vsd::Float4),
                               vsd::Reg(2, vsd::Color), vsd::End};

// Wraps a body in what the valid programs here share: version, comment, position transform and end
// token. The body must not bring its own End. The m4x4 reads c0 to c3, so a test that draws has to
// load a matrix there first, and c0 to c3 are not free for other values unless the matrix provides
// them, as c3.w = 1 does.
std::vector<std::uint32_t> Program(std::initializer_list<std::uint32_t> body) {
    std::vector<std::uint32_t> t = {vsp::Version11,
                                    // a comment token with a file name, as tools write them
                                    vsp::Comment(2), 0x74736574u, 0x00000031u,
                                    // oPos = v0 * c0..c3
                                    M4x4, D(RastOut, 0), S(Input, 0), S(Const, 0)};
    t.insert(t.end(), body);
    t.push_back(vsp::End);
    return t;
}

} // namespace

// Each case goes through one loop: create the shader, draw once to check red, green and blue, draw
// again with blending to check alpha, then delete it. The inputs v1, color and c are shared by the
// programs and the CPU lambdas, so changing one value moves both sides of several cases.
TEST(GlVertexShader, ProgramsMatchTheSameComputationOnTheCpu) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    const Vec v1 = {0.2f, 0.5f, 0.8f, 0.25f};
    const std::uint32_t color = 0x40806020; // A 0x40, R 0x80, G 0x60, B 0x20
    // Registers not assigned below stay zero, and the relative addressing case needs that: c20 and
    // c23 are zero, so ignoring a0 or rounding it up would give black instead of c22.
    std::array<Vec, 96> c{};
    // c0 to c3 form the identity, so oPos equals v0 with w = 1. An x of 0.25 then lands 0.25 * 32
    // = 8 pixels right of the centre of the 64 pixel wide target.
    c[0] = {1, 0, 0, 0};
    c[1] = {0, 1, 0, 0};
    c[2] = {0, 0, 1, 0};
    c[3] = {0, 0, 0, 1};
    c[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    c[5] = {0.1f, 0.2f, 0.3f, 0.4f};
    c[6] = {4, 16, 0.25f, 2};
    c[7] = {0.3f, 0.3f, 0.9f, 0.9f};
    c[8] = {0.25f, 0.75f, 0.5f, 1};
    c[9] = {2.5f, 10, 0, 0};
    c[11] = {0.125f, 1, 1, 1};
    c[12] = {0.25f, 0.25f, 0.25f, 0.25f};
    c[13] = {0.5f, 0.8f, 0, 2};
    c[14] = {0, 0.5f, 0.7f, 0};
    c[15] = {0, 0.6f, 0, 0.3f};
    // These are values for a0. The move into a0 takes the floor, so 2.7 gives 2 and c[20 + a0]
    // reads c22. The 100 gives c120, past the last register c95, which must read as zero, so
    // adding c5 leaves just c5.
    c[16] = {2.7f, 100, 0, 0};
    c[17] = {0.5f, 0.1f, 0, 0};
    c[18] = {0, 0.5f, 0.2f, 0};
    c[19] = {0.1f, 0, 0.5f, 0.3f};
    c[22] = {0.1f, 0.9f, 0.3f, 0.7f};
    ASSERT_EQ(dev->SetVertexShaderConstant(0, c.data(), 96), Result::Ok);
    auto dot3 = [](Vec a, Vec b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    auto dot4 = [](Vec a, Vec b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; };
    // The fetch turns the packed A, R, G, B into a register with red in x and alpha in w, each
    // byte divided by 255. Feeding the bytes in memory order would swap red and blue.
    const Vec col = {0x80 / 255.f, 0x60 / 255.f, 0x20 / 255.f, 0x40 / 255.f};
    // cpu captures the locals of the test by reference and is called only inside the loop below,
    // while they are still alive.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> tokens;
        std::function<Vec()> cpu;
    };
    const Case cases[] = {
        {"D3DCOLOR fetch", Program({Mov, D(AttrOut, 0), S(Input, 2)}), [&] { return col; }},
        {"mad", Program({Mad, D(AttrOut, 0), S(Input, 1), S(Const, 4), S(Const, 5)}),
         [&] {
             // Works out to (0.2, 0.45, 0.7, 0.525), for example 0.5 * 0.5 + 0.2 = 0.45 in y.
             Vec r;
             for (int i = 0; i < 4; ++i) {
                 r[i] = v1[i] * c[4][i] + c[5][i];
             }
             return r;
         }},
        {"dp3, dp4 with swizzle, negated sub, write masks",
         Program({Dp3,
                  D(Temp, 0),
                  S(Input, 1),
                  S(Const, 5),
                  Dp4,
                  D(Temp, 1),
                  S(Input, 1, WZYX),
                  S(Const, 5),
                  Mov,
                  D(AttrOut, 0, 1),
                  S(Temp, 0),
                  Mov,
                  D(AttrOut, 0, 2),
                  S(Temp, 1),
                  Sub,
                  D(AttrOut, 0, 4),
                  S(Const, 5, WWWW),
                  S(Const, 5, XXXX, true),
                  Mov,
                  D(AttrOut, 0, 8),
                  S(Const, 5, ZZZZ)}),
         [&] {
             // The results are 0.36, 0.415, 0.5 and 0.3. Without the swizzle dp4 would give 0.46,
             // and without the negation the sub would give 0.3 instead of 0.4 + 0.1 = 0.5, both
             // far outside the tolerance of one step.
             const Vec sw = {v1[3], v1[2], v1[1], v1[0]};
             return Vec{dot3(v1, c[5]), dot4(sw, c[5]), c[5][3] + c[5][0], c[5][2]};
         }},
        {"rsq, rcp, rsq of a negative",
         Program({Rsq,
                  D(Temp, 0),
                  S(Const, 6, XXXX),
                  Rcp,
                  D(Temp, 1),
                  S(Const, 6, YYYY),
                  Rsq,
                  D(Temp, 2),
                  S(Const, 6, XXXX, true),
                  Mov,
                  D(AttrOut, 0, 1),
                  S(Temp, 0),
                  Mul,
                  D(AttrOut, 0, 2),
                  S(Temp, 1),
                  S(Const, 6, XXXX),
                  Mov,
                  D(AttrOut, 0, 4),
                  S(Temp, 2),
                  Mov,
                  D(AttrOut, 0, 8),
                  S(Const, 6, ZZZZ)}),
         [&] {
             // rsq works on the absolute value, so both 4 and -4 give 0.5. The reciprocal of 16 is
             // scaled by 4 to 0.25, which moves it to a value well clear of black.
             return Vec{1 / std::sqrt(c[6][0]), 1 / c[6][1] * c[6][0], 1 / std::sqrt(std::fabs(-c[6][0])), c[6][2]};
         }},
        {"min, max", Program({Max, D(Temp, 0), S(Input, 1), S(Const, 5), Min, D(AttrOut, 0), S(Temp, 0), S(Const, 7)}),
         [&] {
             // The result is (0.2, 0.3, 0.8, 0.4): x and z come from v1, y is capped by c7 and w
             // is raised by c5, so each of the three operands decides at least one component.
             Vec r;
             for (int i = 0; i < 4; ++i) {
                 r[i] = std::min(std::max(v1[i], c[5][i]), c[7][i]);
             }
             return r;
         }},
        {"slt, sge",
         Program({Slt, D(Temp, 0), S(Input, 1), S(Const, 7), Sge, D(Temp, 1), S(Input, 1), S(Const, 7), Mul, D(Temp, 0),
                  S(Temp, 0), S(Const, 8, XXXX), Mad, D(AttrOut, 0), S(Temp, 1), S(Const, 8, YYYY), S(Temp, 0)}),
         [&] {
             // slt and sge are complements, so each component gets exactly one weight: 0.25 where
             // v1 is below c7, 0.75 otherwise. Here only y (0.5 against 0.3) takes 0.75.
             Vec r;
             for (int i = 0; i < 4; ++i) {
                 r[i] = (v1[i] < c[7][i] ? 1.f : 0.f) * c[8][0] + (v1[i] >= c[7][i] ? 1.f : 0.f) * c[8][1];
             }
             return r;
         }},
        {"expp, logp, frc",
         Program({Expp,
                  D(Temp, 0),
                  S(Const, 9, XXXX),
                  Logp,
                  D(Temp, 1),
                  S(Const, 9, YYYY),
                  Frc,
                  D(Temp, 2),
                  S(Const, 9),
                  Mul,
                  D(AttrOut, 0, 3),
                  S(Temp, 0),
                  S(Const, 11),
                  Mul,
                  D(AttrOut, 0, 4),
                  S(Temp, 1, XXXX),
                  S(Const, 12),
                  Mov,
                  D(AttrOut, 0, 8),
                  S(Temp, 2, XXXX)}),
         [&] {
             // For x = 2.5, expp puts 2^2 = 4 in its x and the fraction 0.5 in its y. For y = 10,
             // logp puts the whole exponent 3 in its x. The factors from c11 and c12 bring 4 down
             // to 0.5 and 3 down to 0.75, since oD0 clamps at 1.
             const float x = c[9][0], y = c[9][1];
             const float e = std::floor(std::log2(y));
             return Vec{std::exp2(std::floor(x)) * c[11][0], (x - std::floor(x)) * c[11][1], e * c[12][2],
                        x - std::floor(x)};
         }},
        {"lit, dst",
         Program({Lit, D(Temp, 0), S(Const, 13), DstOp, D(Temp, 1), S(Const, 14), S(Const, 15), Mov, D(AttrOut, 0, 1),
                  S(Temp, 0, YYYY), Mov, D(AttrOut, 0, 2), S(Temp, 0, ZZZZ), Mov, D(AttrOut, 0, 4), S(Temp, 1, YYYY),
                  Mov, D(AttrOut, 0, 8), S(Temp, 1, WWWW)}),
         [&] {
             // lit gives y = 0.5 and z = 0.8^2 = 0.64, the power coming from w. dst multiplies
             // only the y components, 0.5 * 0.6 = 0.3, and takes w from its second source; the
             // first source has w = 0, so a mix-up would show.
             const Vec l = c[13];
             return Vec{std::max(l[0], 0.f), l[0] > 0 && l[1] > 0 ? std::pow(l[1], l[3]) : 0.f, c[14][1] * c[15][1],
                        c[15][3]};
         }},
        {"relative constant through a0",
         Program({Mov, D(Addr, 0, 1), S(Const, 16, XXXX), Mov, D(AttrOut, 0), S(Const, 20, XYZW, false, true)}),
         [&] { return c[20 + int(std::floor(c[16][0]))]; }},
        {"relative constant outside the file reads 0",
         Program({Mov, D(Addr, 0, 1), S(Const, 16, YYYY), Add, D(AttrOut, 0), S(Const, 20, XYZW, false, true),
                  S(Const, 5)}),
         [&] { return c[5]; }},
        {"m3x3, m4x3",
         Program({M3x3, D(Temp, 0, 7), S(Input, 1), S(Const, 17), M4x3, D(Temp, 1, 7), S(Input, 1), S(Const, 17), Mov,
                  D(AttrOut, 0, 7), S(Temp, 0), Mov, D(AttrOut, 0, 8), S(Temp, 1, ZZZZ)}),
         [&] {
             // The rows are the consecutive registers c17, c18 and c19, giving 0.15, 0.41 and
             // 0.42. The last component is the third row of m4x3, which also adds v1.w * c19.w =
             // 0.075, so 0.495 tells a four-component product from a three-component one.
             return Vec{dot3(v1, c[17]), dot3(v1, c[18]), dot3(v1, c[19]), dot4(v1, c[19])};
         }},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        std::uint32_t handle = 0;
        ASSERT_EQ(dev->CreateVertexShader(kDecl, cs.tokens.data(), &handle, 0), Result::Ok);
        ASSERT_EQ(dev->SetVertexShader(handle), Result::Ok);
        // All three vertices carry the same v1 and colour, so interpolation cannot change the
        // result and the pixel shows what the program computed.
        const ShaderVertex v[3] = {{0, 0, 0.5f, {v1[0], v1[1], v1[2], v1[3]}, color},
                                   {0.25f, 0, 0.5f, {v1[0], v1[1], v1[2], v1[3]}, color},
                                   {0, -0.25f, 0.5f, {v1[0], v1[1], v1[2], v1[3]}, color}};
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(ShaderVertex)), Result::Ok);
        const Vec want = cs.cpu();
        const std::uint32_t got = Pixel(*dev, kInsideX, kInsideY);
        // oD0 is clamped and stored once in 8 bits, rounded to the nearest step: half a step from
        // the CPU's float result, and GLSL's exp2, log2, pow and inversesqrt are exact only to a
        // few units in the last place, which can tip a value lying on a half step: within 1 step.
        const float rgb[3] = {want[0], want[1], want[2]};
        // Channel counts from the low byte of the pixel, so 0 is blue and 2 is red, while want
        // starts with red. Hence 2 - ch.
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(Channel(got, 2 - ch) / 255.f, std::clamp(rgb[ch], 0.f, 1.f), 1.f / 255.f) << "channel " << ch;
        }
        // Alpha through blending onto a white destination: dest = 1 x alpha, in float, then the
        // same single store as the colour: within 1 step.
        dev->SetRenderState(RenderState::AlphaBlendEnable, 1);
        dev->SetRenderState(RenderState::SrcBlend, blend::Zero);
        dev->SetRenderState(RenderState::DestBlend, blend::SrcAlpha);
        dev->Clear(0, nullptr, clearflags::Target, 0xFFFFFFFF, 1, 0);
        dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(ShaderVertex));
        // On a white destination every colour channel ends up as alpha, so reading blue alone is
        // enough.
        EXPECT_NEAR(Channel(Pixel(*dev, kInsideX, kInsideY), 0) / 255.f, std::clamp(want[3], 0.f, 1.f), 1.f / 255.f)
            << "alpha";
        // Blending must be off again before the next case: its colour draw onto black with these
        // factors would give black.
        dev->SetRenderState(RenderState::AlphaBlendEnable, 0);
        // Selecting a fixed vertex format first means the shader is no longer the current one when
        // it is deleted.
        dev->SetVertexShader(kTLFvf);
        EXPECT_EQ(dev->DeleteVertexShader(handle), Result::Ok);
    }
}

// Three parts share one device and the vertices v: fog from oFog, then texture coordinates and
// specular from a program, then token streams and a declaration that must be refused. The first
// two leave their results in pixels, the last only in return codes, the handle and the debug
// output.
TEST(GlVertexShader, FogFromTheProgramAndTokenStreamsThatDoNotParse) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    const Vec c5 = {0.1f, 0.2f, 0.3f, 0.4f};
    // Besides serving as the matrix, the last row supplies c3.w = 1, which both programs below
    // swizzle into white for oD0.
    const float ident[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    dev->SetVertexShaderConstant(0, ident, 4);
    dev->SetVertexShaderConstant(5, c5.data(), 1);
    // oFog.x is the fog factor: fog colour black, white vertices -> 0.3 white.
    const auto prog = Program({Mov, D(AttrOut, 0), S(Const, 3, WWWW), Mov, D(RastOut, 1, 1), S(Const, 5, ZZZZ)});
    std::uint32_t h = 0;
    // This one is created with the software processing usage, where the other shaders pass 0; the
    // draw must work the same way.
    ASSERT_EQ(dev->CreateVertexShader(kDecl, prog.data(), &h, usage::SoftwareProcessing), Result::Ok);
    dev->SetVertexShader(h);
    dev->SetRenderState(RenderState::FogEnable, 1);
    dev->SetRenderState(RenderState::FogColor, 0);
    const ShaderVertex v[3] = {
        {0, 0, 0.5f, {0, 0, 0, 0}, 0}, {0.25f, 0, 0.5f, {0, 0, 0, 0}, 0}, {0, -0.25f, 0.5f, {0, 0, 0, 0}, 0}};
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(ShaderVertex)), Result::Ok);
    // 0.3 of 255 is 76.5, on a half step: the store rounds it to 76 or 77.
    EXPECT_NEAR(Channel(Pixel(*dev, kInsideX, kInsideY), 1), 0.3 * 255, 0.5);

    // The next program writes no oFog, and its expected colours are those without fog.
    dev->SetRenderState(RenderState::FogEnable, 0);

    // oT0 feeds stage 0's coordinates and oD1 the specular colour.
    Ref<Texture> tex = MakeTexture(*dev, 2, 1, Format::X8R8G8B8,
                                   [](std::uint32_t x, std::uint32_t) { return x ? 0xFF0000FFu : 0xFFFF0000u; });
    // On a texture two texels wide, 0.75 * 2 = 1.5 is the centre of the right texel, so neither
    // filtering nor rounding can pull in the left one. The specular colour is green only, a
    // channel that both texels leave at zero.
    const Vec coords = {0.75f, 0.5f, 0, 1}, spec = {0, 0.25f, 0, 0};
    dev->SetVertexShaderConstant(6, coords.data(), 1);
    dev->SetVertexShaderConstant(7, spec.data(), 1);
    const auto texProg = Program(
        {Mov, D(AttrOut, 0), S(Const, 3, WWWW), Mov, D(TexOut, 0), S(Const, 6), Mov, D(AttrOut, 1), S(Const, 7)});
    std::uint32_t th = 0;
    ASSERT_EQ(dev->CreateVertexShader(kDecl, texProg.data(), &th, 0), Result::Ok);
    dev->SetVertexShader(th);
    dev->SetTexture(0, tex.Get());
    // The stage passes the texel on alone, so white oD0 does not take part and any green in the
    // pixel must come from the specular add.
    dev->SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
    dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Texture);
    dev->SetRenderState(RenderState::SpecularEnable, 1);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(ShaderVertex)), Result::Ok);
    const std::uint32_t got = Pixel(*dev, kInsideX, kInsideY);
    EXPECT_EQ(Channel(got, 0), 255); // the right texel: blue
    EXPECT_EQ(Channel(got, 2), 0);
    EXPECT_EQ(Channel(got, 1), 64); // plus the specular green: 0.25 of 255 is 63.75, stored as 64
    dev->SetRenderState(RenderState::SpecularEnable, 0);
    dev->SetTexture(0, nullptr);

    // The capture has to exist before the refused calls, since it is searched for their message
    // afterwards. One match is enough for that check, not one for each stream.
    platform::DebugCapture capture;
    const std::vector<std::uint32_t> bad[] = {
        {vsp::Version(2, 0), vsp::End},                                           // not vs.1.x
        {vsp::Version11, 0x00000063u, D(AttrOut, 0), S(Input, 0), vsp::End},      // unknown instruction
        {vsp::Version11, Mov, D(AttrOut, 0), vsp::End},                           // operand missing
        {vsp::Version11, Mov, D(RastOut, 0), S(Const, 200), vsp::End},            // constant beyond 96
        {vsp::Version11, Mov, D(Input, 0), S(Const, 1), vsp::End},                // writes an input
        {vsp::Version11, Add, D(Addr, 0, 1), S(Const, 1), S(Const, 2), vsp::End}, // add into a0
        {vsp::Version11, Mov, D(AttrOut, 0), S(Const, 1), vsp::End},              // no oPos
        {vsp::Version11, vsp::Comment(16), vsp::End},                             // comment past the end
    };
    for (const auto& tokens : bad) {
        // Starting from a value other than zero shows that a refused call writes 0 to the handle
        // instead of leaving it alone.
        std::uint32_t handle = 123;
        EXPECT_EQ(dev->CreateVertexShader(kDecl, tokens.data(), &handle, 0), Result::InvalidCall);
        EXPECT_EQ(handle, 0u);
    }
    EXPECT_TRUE(capture.Contains("does not parse"));
    // vs.1.1 has input registers v0 to v15, so 20 is out of range. The program passed with it was
    // accepted earlier with kDecl, which leaves the declaration as the only reason to refuse.
    const std::uint32_t badDecl[] = {vsd::Stream(0), vsd::Reg(20, vsd::Float3), vsd::End};
    std::uint32_t handle = 0;
    EXPECT_EQ(dev->CreateVertexShader(badDecl, prog.data(), &handle, 0), Result::InvalidCall);
    EXPECT_EQ(dev->SetVertexShader(0x7777u), Result::InvalidCall); // an odd value that is no handle
}

// With a null function the handle stands for a vertex layout only. No constants are loaded,
// because no program reads them.
TEST(GlVertexShader, DeclarationWithoutProgramFeedsTheFixedFunctionPath) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    // Registers name fixed-function inputs: 0 position, 5 diffuse.
    const std::uint32_t decl[] = {vsd::Stream(0), vsd::Reg(0, vsd::Float3), vsd::Reg(5, vsd::Color), vsd::End};
    std::uint32_t h = 0;
    ASSERT_EQ(dev->CreateVertexShader(decl, nullptr, &h, 0), Result::Ok);
    ASSERT_EQ(dev->SetVertexShader(h), Result::Ok);
    struct V {
        float x, y, z;
        std::uint32_t c;
    };
    // The triangle covers the top-left half of the target, and pixel (10, 10) lies well inside it.
    // Equal colours at the corners allow an exact comparison.
    const V v[3] = {{-1, 1, 0.5f, 0xFF336699}, {1, 1, 0.5f, 0xFF336699}, {-1, -1, 0.5f, 0xFF336699}};
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(V)), Result::Ok);
    EXPECT_EQ(Pixel(*dev, 10, 10), 0xFF336699u);
}

TEST(GlVertexShader, LinesFromAProgramDrawTheirLastPixel) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    const float ident[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    dev->SetVertexShaderConstant(0, ident, 4);
    const auto prog = Program({Mov, D(AttrOut, 0), S(Input, 2)});
    std::uint32_t h = 0;
    ASSERT_EQ(dev->CreateVertexShader(kDecl, prog.data(), &h, 0), Result::Ok);
    ASSERT_EQ(dev->SetVertexShader(h), Result::Ok);
    // (-0.5, 0) to (0.25, 0): row 32 from pixel 16 to pixel 40, the last one drawn too.
    const ShaderVertex v[2] = {{-0.5f, 0, 0.5f, {0, 0, 0, 0}, 0xFF336699}, {0.25f, 0, 0.5f, {0, 0, 0, 0}, 0xFF336699}};
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::LineList, 1, v, sizeof(ShaderVertex)), Result::Ok);
    // The pixels are indexed row by row, y * 64 + x. The first three checks take the start, the
    // middle and the end of the line; pixel 41 and row 31 must stay black, so the line is neither
    // too long nor too thick.
    const auto px = ReadBack(*dev);
    EXPECT_EQ(px[32 * 64 + 16], 0xFF336699u);
    EXPECT_EQ(px[32 * 64 + 28], 0xFF336699u);
    EXPECT_EQ(px[32 * 64 + 40], 0xFF336699u);
    EXPECT_EQ(px[32 * 64 + 41], 0xFF000000u);
    EXPECT_EQ(px[31 * 64 + 28], 0xFF000000u);
    // Here the shader is still the current one, and deleting it must succeed all the same.
    EXPECT_EQ(dev->DeleteVertexShader(h), Result::Ok);
}

TEST(GlVertexShader, HandlesAndTheirProgramsOutliveAReset) {
    Ref<Device> dev = MakeDevice();
    const float ident[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const auto prog = Program({Mov, D(AttrOut, 0), S(Input, 2)});
    std::uint32_t h = 0;
    ASSERT_EQ(dev->CreateVertexShader(kDecl, prog.data(), &h, 0), Result::Ok);
    // The corners at 3 and -3 reach past the clip square, so this single triangle covers the whole
    // target.
    const ShaderVertex v[3] = {{-1, 1, 0.5f, {0, 0, 0, 0}, 0xFF336699},
                               {3, 1, 0.5f, {0, 0, 0, 0}, 0xFF336699},
                               {-1, -3, 0.5f, {0, 0, 0, 0}, 0xFF336699}};
    // Sets up everything a draw depends on, states, constants and shader, because it runs again
    // after the reset. It uses EXPECT rather than ASSERT since a gtest ASSERT returns without a
    // value, which a lambda returning a pixel cannot do.
    auto drawn = [&] {
        PlainStates(*dev);
        dev->SetVertexShaderConstant(0, ident, 4);
        EXPECT_EQ(dev->SetVertexShader(h), Result::Ok);
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        EXPECT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(ShaderVertex)), Result::Ok);
        return Pixel(*dev, 20, 20);
    };
    ASSERT_EQ(drawn(), 0xFF336699u);
    // Taken after the first draw, so the build that draw needed is already counted and any later
    // increase comes from after the reset.
    const std::uint64_t built = dev->Stats().programsBuilt;
    // A copy of the current parameters, so the device comes back with the same setup and the same
    // state leads to the same program.
    PresentParameters pp = dev->GetPresentParameters();
    dev->InjectDeviceLoss(0);
    ASSERT_EQ(dev->Reset(pp), Result::Ok);
    // The reset put the default states back (no shader set), but the handle still names the
    // shader, and the same state finds the program built before.
    EXPECT_EQ(dev->GetVertexShader(), 0u);
    EXPECT_EQ(drawn(), 0xFF336699u);
    // An unchanged count means the second draw reused the program, where a correct pixel alone
    // would also fit a rebuild.
    EXPECT_EQ(dev->Stats().programsBuilt, built);
    EXPECT_EQ(dev->DeleteVertexShader(h), Result::Ok);
}

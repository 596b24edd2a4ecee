// Blending, alpha test, depth functions, culling and texture-stage operations against their
// formulas.

#include "tests/platform/gfx/gfx_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>

using namespace gfxtest;

namespace {

// Draws small scenes through the device and checks the pixels that come back against values worked
// out on the CPU. Each test makes its own device, and within a test render and stage states
// persist from one draw to the next, so the order of the state calls matters and some settings are
// put back before the next check. Expected colours start as bytes, are turned into fractions per
// channel, go through the formula under test and are packed into a 32-bit colour for comparison
// within a small tolerance. The last test checks no pixels: it sweeps pseudo-random states and
// looks at return codes, the captured log and the count of programs built.
float F(std::uint32_t c, int ch) {
    return float(Channel(c, ch)) / 255.f;
}

std::uint32_t Pack(const float (&v)[4]) {
    std::uint32_t c = 0;
    for (int i = 0; i < 4; ++i) {
        c |= std::uint32_t(std::clamp(v[i], 0.f, 1.f) * 255.f + 0.5f) << (8 * i);
    }
    return c;
}

} // namespace

TEST(GlRasterState, BlendPairsFollowTheirFormulas) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    // The source alpha of 96 is far from both 0 and 255, so swapping an alpha factor with its
    // inverse shifts the result well past the tolerance. Even the one/one pair stays in range: the
    // channel sums are 240, 240 and 250, so saturation hides no error.
    const std::uint32_t dst = ColorArgb(255, 40, 160, 220), src = ColorArgb(96, 200, 80, 30);
    struct Case {
        std::uint32_t sb, db;
    };
    const Case cases[] = {
        {blend::SrcAlpha, blend::InvSrcAlpha}, {blend::One, blend::One},      {blend::Zero, blend::InvSrcColor},
        {blend::SrcAlpha, blend::One},         {blend::One, blend::Zero},     {blend::DestColor, blend::Zero},
        {blend::BothSrcAlpha, blend::Zero},    {blend::Zero, blend::SrcColor}};
    // Gives the value a blend constant stands for in one channel. isSrc matters just for
    // BothSrcAlpha, which means source alpha on the source side and its inverse on the destination
    // side. A constant without a case here yields 0, so a new entry in the table needs a case too.
    auto factor = [&](std::uint32_t b, int ch, bool isSrc) -> float {
        switch (b) {
            case blend::Zero:
                return 0;
            case blend::One:
                return 1;
            case blend::SrcColor:
                return F(src, ch);
            case blend::InvSrcColor:
                return 1 - F(src, ch);
            case blend::SrcAlpha:
                return F(src, 3);
            case blend::InvSrcAlpha:
                return 1 - F(src, 3);
            case blend::DestColor:
                return F(dst, ch);
            case blend::BothSrcAlpha:
                return isSrc ? F(src, 3) : 1 - F(src, 3);
        }
        return 0;
    };
    dev->SetRenderState(RenderState::AlphaBlendEnable, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sb << "/" << c.db);
        // The target is refilled with dst before every pair, as otherwise the result of the
        // previous pair would be the destination colour.
        dev->Clear(0, nullptr, clearflags::Target, dst, 1, 0);
        dev->SetRenderState(RenderState::SrcBlend, c.sb);
        dev->SetRenderState(RenderState::DestBlend, c.db);
        DrawQuad(*dev, 0, 0, 64, 64, src);
        float want[4] = {0, 0, 0, 1};
        for (int ch = 0; ch < 3; ++ch) {
            // BothSrcAlpha sets both factors by itself, so the destination factor passed beside it
            // is ignored and is looked up from c.sb instead. With 96/255 as source alpha, the
            // channel holding 80 over 160 comes out as 80 * 0.376 + 160 * 0.624, about 130, the
            // same as for the explicit SrcAlpha/InvSrcAlpha pair.
            const float db = c.sb == blend::BothSrcAlpha ? factor(c.sb, ch, false) : factor(c.db, ch, false);
            want[ch] = F(src, ch) * factor(c.sb, ch, true) + F(dst, ch) * db;
        }
        // Blending on 8-bit channels: each product rounds once, so one step per term.
        EXPECT_LE(ColorDiff(Pixel(*dev, 10, 10), Pack(want)), 2);
    }
}

TEST(GlRasterState, AlphaTestComparesTheByteWithTheReference) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    dev->SetRenderState(RenderState::AlphaTestEnable, 1);
    dev->SetRenderState(RenderState::AlphaRef, 128);
    // One row per compare function, with the outcome for an alpha one below, equal to and one
    // above the reference of 128. Together the three tell apart functions that differ just at
    // equality, such as Greater and GreaterEqual.
    struct Case {
        std::uint32_t func;
        bool pass127, pass128, pass129;
    };
    const Case cases[] = {{cmp::GreaterEqual, false, true, true}, {cmp::Greater, false, false, true},
                          {cmp::Less, true, false, false},        {cmp::Equal, false, true, false},
                          {cmp::NotEqual, true, false, true},     {cmp::Never, false, false, false},
                          {cmp::Always, true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.func);
        dev->SetRenderState(RenderState::AlphaFunc, c.func);
        // Black marks pixels whose quad was rejected. The quads are white and blending is not
        // turned on here, so a colour other than black means the alpha test let the pixel through.
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        DrawQuad(*dev, 0, 0, 20, 64, ColorArgb(127, 255, 255, 255));
        DrawQuad(*dev, 20, 0, 40, 64, ColorArgb(128, 255, 255, 255));
        DrawQuad(*dev, 40, 0, 64, 64, ColorArgb(129, 255, 255, 255));
        // The indices 10, 30 and 50 lie in row 0, one inside each of the three side-by-side quads.
        // Masking with 0xFFFFFF leaves out the alpha byte, which says nothing about whether the
        // quad was drawn.
        const auto px = ReadBack(*dev);
        EXPECT_EQ((px[10] & 0xFFFFFF) != 0, c.pass127);
        EXPECT_EQ((px[30] & 0xFFFFFF) != 0, c.pass128);
        EXPECT_EQ((px[50] & 0xFFFFFF) != 0, c.pass129);
    }
}

TEST(GlRasterState, DepthFunctionsAndDepthWrite) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    dev->SetRenderState(RenderState::ZEnable, 1);
    // The flags name the new depth relative to the stored 0.5: nearer is 0.25, same is 0.5 and
    // farther is 0.75. A smaller depth is nearer, and the compare reads as new depth against
    // stored depth, so Less passes for 0.25.
    struct Case {
        std::uint32_t func;
        bool nearer, same, farther;
    };
    const Case cases[] = {{cmp::LessEqual, true, true, false}, {cmp::Less, true, false, false},
                          {cmp::Always, true, true, true},     {cmp::Greater, false, false, true},
                          {cmp::Equal, false, true, false},    {cmp::Never, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.func);
        dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, 0xFF000000, 1, 0);
        // The reference depth 0.5 is drawn, not cleared, so "same" is the same rasterised value.
        dev->SetRenderState(RenderState::ZFunc, cmp::Always);
        // The reference quad is blue, so a pixel that is white afterwards can come only from one
        // of the three test quads. It has to be drawn under Always, or the function left over from
        // the previous case could reject it.
        DrawQuad(*dev, 0, 0, 64, 64, 0xFF0000FF, 0xFF000000, 0.5f);
        dev->SetRenderState(RenderState::ZFunc, c.func);
        DrawQuad(*dev, 0, 0, 20, 64, 0xFFFFFFFF, 0xFF000000, 0.25f);
        DrawQuad(*dev, 20, 0, 40, 64, 0xFFFFFFFF, 0xFF000000, 0.5f);
        DrawQuad(*dev, 40, 0, 64, 64, 0xFFFFFFFF, 0xFF000000, 0.75f);
        const auto px = ReadBack(*dev);
        EXPECT_EQ(px[10] == 0xFFFFFFFF, c.nearer);
        EXPECT_EQ(px[30] == 0xFFFFFFFF, c.same);
        EXPECT_EQ(px[50] == 0xFFFFFFFF, c.farther);
    }
    // Without depth writes a near quad leaves the depth buffer as it was.
    dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, 0xFF000000, 1, 0);
    // The green quad at 0.1 passes Less against the cleared depth of 1 but stores nothing. The red
    // quad at 0.6 is then also compared with 1 and covers it. Had 0.1 been stored, 0.6 would fail
    // and the pixel would stay green.
    dev->SetRenderState(RenderState::ZFunc, cmp::Less);
    dev->SetRenderState(RenderState::ZWriteEnable, 0);
    DrawQuad(*dev, 0, 0, 64, 64, 0xFF00FF00, 0xFF000000, 0.1f);
    // Depth writes go back on after the green draw. The state under test affects just that draw,
    // and the red one shows what it left behind.
    dev->SetRenderState(RenderState::ZWriteEnable, 1);
    DrawQuad(*dev, 0, 0, 64, 64, 0xFFFF0000, 0xFF000000, 0.6f);
    EXPECT_EQ(Pixel(*dev, 5, 5), 0xFFFF0000u);
}

TEST(GlRasterState, CullModesPickTheWinding) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    // Clockwise on screen (y down) and counter-clockwise.
    const TLVertex cw[3] = {{2, 2, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                            {30, 2, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                            {2, 30, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0}};
    // From the top left corner this goes down first and then up to the right, the reverse turn of
    // the other triangle. The two do not overlap, so both can be drawn into one frame and read
    // separately.
    const TLVertex ccw[3] = {{34, 2, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                             {34, 30, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                             {62, 2, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0}};
    struct Case {
        std::uint32_t mode;
        bool cwDrawn, ccwDrawn;
    };
    // The mode names the winding that is thrown away, not the one that is kept: with cull::CCW the
    // clockwise triangle remains.
    for (const Case& c : {Case{cull::None, true, true}, Case{cull::CCW, true, false}, Case{cull::CW, false, true}}) {
        SCOPED_TRACE(c.mode);
        dev->SetRenderState(RenderState::CullMode, c.mode);
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        dev->SetVertexShader(kTLFvf);
        dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, cw, sizeof(TLVertex));
        dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, ccw, sizeof(TLVertex));
        const auto px = ReadBack(*dev);
        // Pixels are stored row by row, 64 to a row. (5, 5) and (37, 5) lie well inside the two
        // triangles, close to their right-angled corners, so edge rules do not affect the result.
        EXPECT_EQ(px[5 * 64 + 5] == 0xFFFFFFFF, c.cwDrawn);
        EXPECT_EQ(px[5 * 64 + 37] == 0xFFFFFFFF, c.ccwDrawn);
    }
}

TEST(GlRasterState, LinesDrawTheirLastPixelAsLastPixelSays) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    // End points on pixel centres, in every direction. GL lets a line's first and last pixel
    // go either way there; the device places the ends so that a line draws from its first pixel
    // to its last (to the one before with LASTPIXEL off), read at those, the middle and one past.
    struct Line {
        float x0, y0, x1, y1;
    };
    // Right, left, down, up and two opposite diagonals, each 10 pixels long on its major axis.
    // They keep clear of one another, so the blank pixel expected past an end is not covered by a
    // neighbour.
    const Line lines[] = {{4, 4, 14, 4},   {14, 8, 4, 8},   {20, 4, 20, 14},
                          {24, 14, 24, 4}, {30, 4, 40, 14}, {60, 30, 50, 20}};
    // The casts to size_t truncate, which is exact because the probed coordinates are whole
    // numbers. Coordinates must be non-negative and inside the 64-pixel rows. Alpha is ignored.
    auto at = [](const std::vector<std::uint32_t>& px, float x, float y) {
        return (px[std::size_t(y) * 64 + std::size_t(x)] & 0xFFFFFF) == 0xFFFFFF;
    };
    for (std::uint32_t last : {1u, 0u}) {
        SCOPED_TRACE(last);
        dev->SetRenderState(RenderState::LastPixel, last);
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        dev->SetVertexShader(kTLFvf);
        for (std::size_t i = 0; i < std::size(lines); ++i) {
            const Line& l = lines[i];
            const TLVertex v[2] = {{l.x0, l.y0, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                                   {l.x1, l.y1, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0}};
            // The lines go through each draw call that takes vertices from the caller.
            if (i % 2 == 0) {
                ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::LineList, 1, v, sizeof(TLVertex)), Result::Ok);
            } else {
                // The two indices name the vertices in order, so the line keeps its direction.
                // Swapping them would move the first and last pixel to the opposite ends.
                const std::uint16_t idx[2] = {0, 1};
                ASSERT_EQ(dev->DrawIndexedPrimitiveUP(PrimitiveType::LineList, 0, 2, 1, idx, Format::Index16, v,
                                                      sizeof(TLVertex)),
                          Result::Ok);
            }
        }
        const auto px = ReadBack(*dev);
        for (const Line& l : lines) {
            SCOPED_TRACE(testing::Message() << l.x0 << "," << l.y0 << " to " << l.x1 << "," << l.y1);
            // Dividing by the longer extent gives steps of -1, 0 or 1 per axis. For (60, 30) to
            // (50, 20), n is 10 and the step is (-1, -1), so the probes are (60, 30), (55, 25),
            // (51, 21), (50, 20) and, past the end, (49, 19).
            const float n = std::max(std::abs(l.x1 - l.x0), std::abs(l.y1 - l.y0));
            const float sx = (l.x1 - l.x0) / n, sy = (l.y1 - l.y0) / n;
            EXPECT_TRUE(at(px, l.x0, l.y0));
            EXPECT_TRUE(at(px, l.x0 + sx * 5, l.y0 + sy * 5));
            EXPECT_TRUE(at(px, l.x1 - sx, l.y1 - sy));
            // The end pixel is the single probe whose result depends on the state. The pixel
            // before it must be drawn either way, which catches a line shortened by too much.
            EXPECT_EQ(at(px, l.x1, l.y1), last == 1);
            EXPECT_FALSE(at(px, l.x1 + sx, l.y1 + sy));
        }
    }
    // The loop ends with the state off. The checks below expect end pixels to be drawn, so it has
    // to be on again.
    dev->SetRenderState(RenderState::LastPixel, 1);
    // Untransformed lines from a vertex buffer too: (-0.5, -0.5) to (0.25, -0.5) runs along
    // row 48 from pixel 16 to pixel 40.
    struct P {
        float x, y, z;
        std::uint32_t c;
    };
    Ref<VertexBuffer> vb;
    ASSERT_EQ(
        dev->CreateVertexBuffer(2 * sizeof(P), usage::WriteOnly, fvf::XYZ | fvf::Diffuse, Pool::Default, vb.Out()),
        Result::Ok);
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), Result::Ok);
    // On the 64-pixel target a column is (x + 1) * 32 and a row is (1 - y) * 32: -0.5 gives column
    // 16, 0.25 gives column 40, and a y of -0.5 gives row 48, since y points up here.
    const P seg[2] = {{-0.5f, -0.5f, 0.5f, 0xFFFFFFFF}, {0.25f, -0.5f, 0.5f, 0xFFFFFFFF}};
    std::memcpy(data, seg, sizeof seg);
    vb->Unlock();
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    dev->SetVertexShader(fvf::XYZ | fvf::Diffuse);
    dev->SetStreamSource(0, vb.Get(), sizeof(P));
    ASSERT_EQ(dev->DrawPrimitive(PrimitiveType::LineList, 0, 1), Result::Ok);
    auto px = ReadBack(*dev);
    EXPECT_TRUE(at(px, 16, 48));
    EXPECT_TRUE(at(px, 40, 48));
    EXPECT_FALSE(at(px, 41, 48));
    // Of a strip only the last line gets its last pixel; the others end where the next begins,
    // whose first pixel it is. Added up, a pixel drawn twice would show 2 x 0x40.
    dev->SetRenderState(RenderState::AlphaBlendEnable, 1);
    // One/one over black turns the target into a counter: a pixel hit once reads 0x40 per channel,
    // one hit twice 0x80, and one missed 0.
    dev->SetRenderState(RenderState::SrcBlend, blend::One);
    dev->SetRenderState(RenderState::DestBlend, blend::One);
    const TLVertex strip[3] = {{4, 40, 0.5f, 1, 0xFF404040, 0, 0, 0, 0, 0},
                               {14, 40, 0.5f, 1, 0xFF404040, 0, 0, 0, 0, 0},
                               {14, 50, 0.5f, 1, 0xFF404040, 0, 0, 0, 0, 0}};
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    dev->SetVertexShader(kTLFvf);
    ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::LineStrip, 2, strip, sizeof(TLVertex)), Result::Ok);
    px = ReadBack(*dev);
    EXPECT_EQ(px[40 * 64 + 4] & 0xFFFFFF, 0x404040u);
    // This is the corner shared by both lines of the strip. It would read 0x808080 if the first
    // line also drew its end pixel, and 0 if the second left out its start.
    EXPECT_EQ(px[40 * 64 + 14] & 0xFFFFFF, 0x404040u);
    EXPECT_EQ(px[50 * 64 + 14] & 0xFFFFFF, 0x404040u);
    EXPECT_EQ(px[51 * 64 + 14] & 0xFFFFFF, 0u);
    dev->SetRenderState(RenderState::AlphaBlendEnable, 0);
}

TEST(GlTextureStage, OperationsMatchTheirFormulas) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    // The three inputs differ in each channel and in alpha, so a formula that reads the wrong
    // source or the wrong channel gives a different colour. The texture is filled with T
    // throughout, so neither coordinates nor filtering affect what is sampled.
    const std::uint32_t T = ColorArgb(160, 200, 100, 40), D = ColorArgb(200, 120, 60, 240),
                        TF = ColorArgb(64, 10, 250, 128);
    Ref<Texture> tex = MakeTexture(*dev, 4, 4, Format::A8R8G8B8, [&](std::uint32_t, std::uint32_t) { return T; });
    dev->SetTexture(0, tex.Get());
    dev->SetRenderState(RenderState::TextureFactor, TF);
    using Fn = std::function<float(int ch)>;
    // One row per stage setup: the operation, its two arguments and the expected result as a
    // function of the channel index. The name appears just in the failure trace.
    struct Case {
        const char* name;
        std::uint32_t op, a1, a2;
        Fn want;
    };
    auto t = [&](int c) { return F(T, c); };
    auto d = [&](int c) { return F(D, c); };
    auto f = [&](int c) { return F(TF, c); };
    // The formulas are left unclamped, and some leave the range on purpose. Where the texel is 40
    // and the diffuse 240, Add gives 280 and must show 255, and Subtract gives -200 and must show
    // 0. Where they are 100 and 60, Modulate2X gives 2 * 100 * 60 / 255, about 47.
    const Case cases[] = {
        {"modulate", top::Modulate, ta::Texture, ta::Diffuse, [&](int c) { return t(c) * d(c); }},
        {"modulate2x", top::Modulate2X, ta::Texture, ta::Diffuse, [&](int c) { return 2 * t(c) * d(c); }},
        {"modulate4x", top::Modulate4X, ta::Texture, ta::Diffuse, [&](int c) { return 4 * t(c) * d(c); }},
        {"selectarg1", top::SelectArg1, ta::Texture, ta::Diffuse, t},
        {"selectarg2", top::SelectArg2, ta::Texture, ta::Diffuse, d},
        {"add", top::Add, ta::Texture, ta::Diffuse, [&](int c) { return t(c) + d(c); }},
        {"subtract", top::Subtract, ta::Texture, ta::Diffuse, [&](int c) { return t(c) - d(c); }},
        {"modulatealpha_addcolor", top::ModulateAlphaAddColor, ta::Texture, ta::Diffuse,
         [&](int c) { return t(c) + t(3) * d(c); }},
        {"blendfactoralpha", top::BlendFactorAlpha, ta::Texture, ta::Diffuse,
         [&](int c) { return t(c) * f(3) + d(c) * (1 - f(3)); }},
        {"tfactor complement", top::SelectArg1, ta::TFactor | ta::Complement, ta::Diffuse,
         [&](int c) { return 1 - f(c); }},
        {"alpha replicate", top::Modulate, ta::Texture | ta::AlphaReplicate, ta::Diffuse,
         [&](int c) { return t(3) * d(c); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetTextureStageState(0, TextureStageState::ColorOp, c.op);
        dev->SetTextureStageState(0, TextureStageState::ColorArg1, c.a1);
        dev->SetTextureStageState(0, TextureStageState::ColorArg2, c.a2);
        // The alpha setup is the same for every case, and none of the colour formulas uses its
        // result. It is still in force after the loop, where the blending check depends on it.
        dev->SetTextureStageState(0, TextureStageState::AlphaOp, top::Modulate);
        dev->SetTextureStageState(0, TextureStageState::AlphaArg1, ta::Texture);
        dev->SetTextureStageState(0, TextureStageState::AlphaArg2, ta::TFactor);
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        DrawQuad(*dev, 0, 0, 64, 64, D);
        float want[4] = {c.want(0), c.want(1), c.want(2), 1};
        // Texel, colours and the result are 8-bit: one step of rounding on the way in and out.
        EXPECT_LE(ColorDiff(Pixel(*dev, 8, 8), Pack(want)), 2);
    }
    // The alpha op result goes through blending: alpha = T.a * TF.a.
    dev->SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
    // With the colour taken from a white diffuse and the destination factor at zero, the blended
    // pixel is the stage's alpha itself, shown in all three colour channels.
    dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Diffuse);
    dev->SetRenderState(RenderState::AlphaBlendEnable, 1);
    dev->SetRenderState(RenderState::SrcBlend, blend::SrcAlpha);
    dev->SetRenderState(RenderState::DestBlend, blend::Zero);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    DrawQuad(*dev, 0, 0, 64, 64, 0xFFFFFFFF);
    // With texture alpha 160 and factor alpha 64 this is 160 * 64 / 255, about 40 as a byte.
    const float a = t(3) * f(3);
    // The blend reads the source alpha as an 8-bit value and the product is stored in 8 bits
    // again: one step of rounding each.
    EXPECT_LE(ColorDiff(Pixel(*dev, 8, 8), Pack({a, a, a, 1})), 2);
    dev->SetRenderState(RenderState::AlphaBlendEnable, 0);

    // Two stages: the second works on the first's result; a disabled stage ends the chain.
    dev->SetTextureStageState(0, TextureStageState::ColorOp, top::Modulate);
    dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Texture);
    dev->SetTextureStageState(0, TextureStageState::ColorArg2, ta::Diffuse);
    dev->SetTextureStageState(1, TextureStageState::ColorOp, top::Modulate2X);
    dev->SetTextureStageState(1, TextureStageState::ColorArg1, ta::Current);
    dev->SetTextureStageState(1, TextureStageState::ColorArg2, ta::TFactor);
    dev->SetTextureStageState(2, TextureStageState::ColorOp, top::Disable);
    // Stage 3 is given a working operation behind the disabled stage 2. If the chain did not stop
    // there, the pixel would show the plain texture factor instead of the product of the first two
    // stages.
    dev->SetTextureStageState(3, TextureStageState::ColorOp, top::SelectArg1);
    dev->SetTextureStageState(3, TextureStageState::ColorArg1, ta::TFactor);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    DrawQuad(*dev, 0, 0, 64, 64, D);
    float want[4];
    for (int c = 0; c < 3; ++c) {
        // For the channel with texel 100, diffuse 60 and factor 250 this is 2 * 100 * 60 * 250 /
        // 255 / 255, about 46. A leak from stage 3 would show 250 there.
        want[c] = 2 * t(c) * d(c) * f(c);
    }
    want[3] = 1;
    // Both stages run in one program in float on exact 8-bit inputs; only the result is stored in
    // 8 bits: within 1 step.
    EXPECT_LE(ColorDiff(Pixel(*dev, 8, 8), Pack(want)), 1);
}

TEST(GlTextureStage, AddressingModesAndFilters) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    // A 2x2 texture: left column red, right column blue.
    Ref<Texture> tex = MakeTexture(*dev, 2, 2, Format::X8R8G8B8,
                                   [](std::uint32_t x, std::uint32_t) { return x ? 0xFF0000FFu : 0xFFFF0000u; });
    dev->SetTexture(0, tex.Get());
    // Selecting the texture alone keeps the vertex colour out of the result, so the pixel is
    // exactly what the sampler returned.
    dev->SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
    dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Texture);
    // Draws a triangle large enough to cover the target, with the same coordinate at all three
    // corners, so every pixel samples the texture at u. The fixed v of 0.25 is the centre of the
    // upper row. It leaves kTLFvf set as the vertex format, which the draw for the coordinate
    // index below relies on.
    auto sample = [&](float u) {
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        const TLVertex v[3] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, u, 0.25f, 0, 0},
                               {128, 0, 0.5f, 1, 0xFFFFFFFF, 0, u, 0.25f, 0, 0},
                               {0, 128, 0.5f, 1, 0xFFFFFFFF, 0, u, 0.25f, 0, 0}};
        dev->SetVertexShader(kTLFvf);
        dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(TLVertex));
        return Pixel(*dev, 2, 2);
    };
    struct Case {
        std::uint32_t mode;
        float u;
        std::uint32_t want;
    };
    // u = 1.25 lands in the left texel when wrapped, the right when clamped, and the right when
    // mirrored (1.25 mirrors to 0.75).
    const Case cases[] = {{taddress::Wrap, 1.25f, 0xFFFF0000},
                          {taddress::Clamp, 1.25f, 0xFF0000FF},
                          {taddress::Mirror, 1.25f, 0xFF0000FF},
                          {taddress::Wrap, 0.75f, 0xFF0000FF}};
    // Texel centres lie at 0.25 and 0.75, so the wrapped and mirrored coordinates hit a centre
    // exactly and the expected colours can be compared without a tolerance. The row with Wrap at
    // 0.75 shows that the right texel is reachable in that mode too.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " u=" << c.u);
        dev->SetTextureStageState(0, TextureStageState::AddressU, c.mode);
        EXPECT_EQ(sample(c.u), c.want);
    }
    // The coordinate index picks the vertex's second set.
    dev->SetTextureStageState(0, TextureStageState::AddressU, taddress::Clamp);
    dev->SetTextureStageState(0, TextureStageState::TexCoordIndex, 1);
    {
        // The first set points at the red texel and the second at the blue one, so blue proves
        // that the second set was read.
        const TLVertex v[3] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0.25f, 0.25f, 0.75f, 0.25f},
                               {128, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0.25f, 0.25f, 0.75f, 0.25f},
                               {0, 128, 0.5f, 1, 0xFFFFFFFF, 0, 0.25f, 0.25f, 0.75f, 0.25f}};
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(TLVertex));
        EXPECT_EQ(Pixel(*dev, 2, 2), 0xFF0000FFu);
    }
    // sample() fills just the first set and leaves the second at zero. With the index still at 1,
    // the filter check would read u = 0 and see pure red.
    dev->SetTextureStageState(0, TextureStageState::TexCoordIndex, 0);
    // Linear filtering halfway between the texels mixes them evenly.
    dev->SetTextureStageState(0, TextureStageState::AddressU, taddress::Clamp);
    // Both filters are set, so the result does not depend on whether the constant coordinate
    // counts as magnification or minification.
    dev->SetTextureStageState(0, TextureStageState::MagFilter, tfilter::Linear);
    dev->SetTextureStageState(0, TextureStageState::MinFilter, tfilter::Linear);
    // u = 0.5 lies midway between the texel centres at 0.25 and 0.75, so red and blue weigh one
    // half each: 255 / 2 = 127.5 in both channels.
    const std::uint32_t mid = sample(0.5f);
    // Bilinear weights come from 8-bit fixed point in the rasteriser: within 2 of 127.5.
    EXPECT_NEAR(Channel(mid, 2), 128, 2);
    EXPECT_NEAR(Channel(mid, 0), 128, 2);
}

TEST(GlProgramCache, EveryStateCombinationBuildsAProgram) {
    // Generated GLSL for a spread of state combinations: each must compile and draw. States are
    // drawn from a fixed sequence, so a failure can be replayed.
    Ref<Device> dev = MakeDevice();
    Ref<Texture> tex =
        MakeTexture(*dev, 4, 4, Format::A8R8G8B8, [](std::uint32_t, std::uint32_t) { return 0x80FF8040u; });
    Ref<CubeTexture> cube;
    // The faces are never filled, as this test looks at no pixels. The cube is there so that some
    // stages are bound to a texture of another kind.
    ASSERT_EQ(dev->CreateCubeTexture(4, 1, usage::RenderTarget, Format::X8R8G8B8, Pool::Default, cube.Out()),
              Result::Ok);
    Light point;
    point.type = LightType::Point;
    point.range = 10;
    point.attenuation0 = 1;
    Light spot = point;
    spot.type = LightType::Spot;
    spot.theta = 0.3f;
    spot.phi = 0.6f;
    Light dir;
    // One light of each setup, the third left at its defaults. The rounds below pick from these
    // for all eight slots.
    const Light lights[3] = {point, spot, dir};
    // The capture has to exist before the first draw of the loop, since its text is searched after
    // the loop for failed program builds.
    platform::DebugCapture capture;
    std::uint32_t seed = 7;
    // Returns a number from 0 to n - 1, so n must not be zero. The multiplication wraps modulo
    // 2^32 as unsigned arithmetic does, and the shift drops the low bits, which repeat with short
    // periods in such a generator. From seed 7 the first state is 3429651764, shifted 13397077, so
    // the first next(3) is 1.
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // The layout has to follow the vertex format below field by field: position, normal, two
    // colours, then coordinate sets of two, two and three floats. All members are four bytes wide,
    // so there is no padding and the stride is 60 bytes.
    struct FullVertex {
        float x, y, z, nx, ny, nz;
        std::uint32_t diffuse, specular;
        float u0, v0, u1, v1, s2, t2, r2;
    };
    const std::uint32_t fullFvf =
        fvf::XYZ | fvf::Normal | fvf::Diffuse | fvf::Specular | (3u << fvf::TexCountShift) | fvf::TexCoordSize3(2);
    const FullVertex fv[3] = {{-1, 1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0x80000000, 0, 0, 0, 0, 1, 0, 0},
                              {1, 1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0x80000000, 1, 0, 1, 0, 1, 0, 0},
                              {-1, -1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0x80000000, 0, 1, 0, 1, 1, 0, 0}};
    const TLVertex tv[3] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0x80000000, 0, 0, 0, 0},
                            {64, 0, 0.5f, 1, 0xFFFFFFFF, 0x80000000, 1, 0, 1, 0},
                            {0, 64, 0.5f, 1, 0xFFFFFFFF, 0x80000000, 0, 1, 0, 1}};
    const std::uint32_t ops[] = {top::SelectArg1,
                                 top::SelectArg2,
                                 top::Modulate,
                                 top::Modulate2X,
                                 top::Modulate4X,
                                 top::Add,
                                 top::AddSigned,
                                 top::AddSigned2X,
                                 top::Subtract,
                                 top::AddSmooth,
                                 top::BlendDiffuseAlpha,
                                 top::BlendTextureAlpha,
                                 top::BlendFactorAlpha,
                                 top::BlendTextureAlphaPM,
                                 top::BlendCurrentAlpha,
                                 top::ModulateAlphaAddColor,
                                 top::ModulateColorAddAlpha,
                                 top::ModulateInvAlphaAddColor,
                                 top::ModulateInvColorAddAlpha,
                                 top::DotProduct3};
    // Builds a stage argument from one of six base sources, with complement and alpha replication
    // each added about one time in three.
    auto arg = [&] { return next(6) | (next(3) == 0 ? ta::Complement : 0) | (next(3) == 0 ? ta::AlphaReplicate : 0); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // One to three stages are active, so stage 3 is disabled in every round. In the first
        // round next(3) gives 1, hence two stages.
        const int stages = 1 + int(next(3));
        for (int s = 0; s < 4; ++s) {
            if (s >= stages) {
                // Stage states survive from the previous round, so stages beyond the count are
                // switched off explicitly.
                dev->SetTextureStageState(std::uint32_t(s), TextureStageState::ColorOp, top::Disable);
                continue;
            }
            const std::uint32_t st = std::uint32_t(s);
            dev->SetTextureStageState(st, TextureStageState::ColorOp, ops[next(std::size(ops))]);
            dev->SetTextureStageState(st, TextureStageState::ColorArg1, arg());
            dev->SetTextureStageState(st, TextureStageState::ColorArg2, arg());
            dev->SetTextureStageState(st, TextureStageState::AlphaOp,
                                      next(4) == 0 ? top::Disable : ops[next(std::size(ops))]);
            dev->SetTextureStageState(st, TextureStageState::AlphaArg1, arg());
            dev->SetTextureStageState(st, TextureStageState::AlphaArg2, arg());
            const std::uint32_t kind = next(3);
            // No texture, the 2D one or the cube. The cast gives the conditional a common base
            // type, as the two Get() calls return pointers to different classes.
            dev->SetTexture(st, kind == 0 ? nullptr : kind == 1 ? static_cast<BaseTexture*>(tex.Get()) : cube.Get());
            // The low half selects coordinate set 0 to 3 and the high half a mode from 0 to 3. The
            // selection can name a set the vertices lack: the pre-transformed layout has two and
            // the full one three.
            dev->SetTextureStageState(st, TextureStageState::TexCoordIndex, next(4) | (next(4) << 16));
            dev->SetTextureStageState(st, TextureStageState::TextureTransformFlags,
                                      next(5) | (next(3) == 0 ? ttff::Projected : 0));
        }
        dev->SetRenderState(RenderState::Lighting, next(2));
        dev->SetRenderState(RenderState::SpecularEnable, next(2));
        dev->SetRenderState(RenderState::FogEnable, next(2));
        dev->SetRenderState(RenderState::FogVertexMode, next(4));
        dev->SetRenderState(RenderState::FogTableMode, next(4));
        dev->SetRenderState(RenderState::RangeFogEnable, next(2));
        dev->SetRenderState(RenderState::ShadeMode, next(2) ? shade::Flat : shade::Gouraud);
        dev->SetRenderState(RenderState::AlphaTestEnable, next(2));
        // Compare functions are numbered from 1, so the offset turns 0 to 7 into 1 to 8.
        dev->SetRenderState(RenderState::AlphaFunc, 1 + next(8));
        dev->SetRenderState(RenderState::NormalizeNormals, next(2));
        dev->SetRenderState(RenderState::LocalViewer, next(2));
        dev->SetRenderState(RenderState::ColorVertex, next(2));
        dev->SetRenderState(RenderState::DiffuseMaterialSource, next(3));
        dev->SetRenderState(RenderState::SpecularMaterialSource, next(3));
        dev->SetRenderState(RenderState::AmbientMaterialSource, next(3));
        dev->SetRenderState(RenderState::EmissiveMaterialSource, next(3));
        for (std::uint32_t l = 0; l < 8; ++l) {
            dev->SetLight(l, lights[next(3)]);
            dev->LightEnable(l, next(3) == 0);
        }
        // Lines too: their programs pass every value through a geometry shader.
        if (next(2)) {
            dev->SetVertexShader(fullFvf);
            EXPECT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, fv, sizeof(FullVertex)), Result::Ok);
            EXPECT_EQ(dev->DrawPrimitiveUP(PrimitiveType::LineList, 1, fv, sizeof(FullVertex)), Result::Ok);
        } else {
            dev->SetVertexShader(kTLFvf);
            EXPECT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, tv, sizeof(TLVertex)), Result::Ok);
            EXPECT_EQ(dev->DrawPrimitiveUP(PrimitiveType::LineStrip, 2, tv, sizeof(TLVertex)), Result::Ok);
        }
    }
    // The log is searched as well as the return codes, so a message about a failed build fails the
    // test even where a draw call reported Ok.
    EXPECT_FALSE(capture.Contains("compile failed"));
    EXPECT_FALSE(capture.Contains("link failed"));
    // The 40 rounds make 80 draws. More than 30 programs shows that the states really led to
    // different programs, rather than a few being reused throughout.
    EXPECT_GT(dev->Stats().programsBuilt, 30u);
}

#include "tests/platform/gfx/gfx_fixture.h"

using namespace gfxtest;

TEST(GlDevice, ClearReadsBackInEveryBackBufferFormat) {
    // 16-bit formats hold 5 or 6 bits a channel: the colour comes back exactly as the format
    // quantises it, so the expectation is the encoded-then-decoded colour, exactly.
    for (Format f : {Format::X8R8G8B8, Format::A8R8G8B8, Format::R8G8B8, Format::R5G6B5, Format::X1R5G5B5}) {
        SCOPED_TRACE(unsigned(f));
        Ref<Device> dev = MakeDevice(f);
        ASSERT_TRUE(dev);
        PlainStates(*dev);
        const std::uint32_t color = ColorArgb(255, 200, 100, 50);
        ASSERT_EQ(dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, color, 1, 0), Result::Ok);
        std::uint32_t expect;
        std::uint8_t enc[4] = {};
        const std::uint32_t px = EncodePixel(f, color);
        std::memcpy(enc, &px, 4);
        DecodeRow(f, enc, 1, &expect);
        // A partial clear touches only its rectangle.
        const Rect r{10, 20, 30, 25};
        ASSERT_EQ(dev->Clear(1, &r, clearflags::Target, 0xFF0000FF, 1, 0), Result::Ok);
        // The clears keep the CPU copy too; a draw that covers no pixel makes the lock read back
        // what GL cleared instead.
        DrawQuad(*dev, 40, 40, 40, 40, 0xFFFFFFFF);
        const std::uint64_t reads = dev->Stats().colorReadbacks;
        const auto px1 = ReadBack(*dev);
        ASSERT_EQ(dev->Stats().colorReadbacks, reads + 1);
        EXPECT_EQ(px1[0], expect);
        EXPECT_EQ(px1[22 * 64 + 15] & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(px1[25 * 64 + 15], expect);
        EXPECT_EQ(px1[22 * 64 + 30], expect);
        EXPECT_EQ(px1[63 * 64 + 63], expect);
    }
}

namespace {

// Coverage by the top-left rule with pixel centres on integer coordinates.
bool Covers(const float (*v)[2], int px, int py) {
    float a[3][2] = {{v[0][0], v[0][1]}, {v[1][0], v[1][1]}, {v[2][0], v[2][1]}};
    const float area = (a[1][0] - a[0][0]) * (a[2][1] - a[0][1]) - (a[1][1] - a[0][1]) * (a[2][0] - a[0][0]);
    if (area < 0) {
        std::swap(a[1][0], a[2][0]);
        std::swap(a[1][1], a[2][1]);
    }
    for (int i = 0; i < 3; ++i) {
        const float* p0 = a[i];
        const float* p1 = a[(i + 1) % 3];
        const float dx = p1[0] - p0[0], dy = p1[1] - p0[1];
        const float e = dx * (float(py) - p0[1]) - dy * (float(px) - p0[0]);
        const bool topLeft = (dy == 0 && dx > 0) || dy < 0;
        if (e < 0 || (e == 0 && !topLeft)) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(GlDevice, PreTransformedTrianglesFollowTheTopLeftRuleAtPixelCentres) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    // Edges through pixel centres, on half-pixel lines and at odd slopes; both windings.
    const float tris[][3][2] = {{{2, 2}, {12, 2}, {2, 12}},
                                {{20, 2}, {20, 12}, {30, 2}},
                                {{33.5f, 2.5f}, {45.5f, 9.5f}, {36.5f, 14.5f}},
                                {{4, 20}, {14, 30}, {4, 40}},
                                {{20.25f, 20.75f}, {40.5f, 22}, {26, 41.25f}},
                                {{50, 20}, {60, 30}, {50, 30}}};
    for (const auto& t : tris) {
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        TLVertex v[3];
        for (int i = 0; i < 3; ++i) {
            v[i] = {t[i][0], t[i][1], 0.5f, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0};
        }
        ASSERT_EQ(dev->SetVertexShader(kTLFvf), Result::Ok);
        ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(TLVertex)), Result::Ok);
        const auto px = ReadBack(*dev);
        int wrong = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const bool want = Covers(t, x, y);
                const bool got = (px[std::size_t(y) * 64 + std::size_t(x)] & 0xFFFFFF) == 0xFFFFFF;
                if (want != got && wrong++ < 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " expected " << want << " triangle " << t[0][0] << ","
                                  << t[0][1];
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Render targets, cube faces, texture formats and DXT, surface copies, BMP screenshots.

#include "tests/platform/gfx/gfx_fixture.h"

#include "platform/files/files.h"
#include "platform/gfx/surface_io.h"
#include "tests/support/temp_dir.h"

#include <bit>
#include <cmath>

using namespace gfxtest;

namespace {

struct CubeVertex {
    float x, y, z;
    float s, t, r;
};

const std::uint32_t kFaceColors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};

// Clears each face of a render-target cube to its colour (then `onFace(f)` draws on it while it
// is the target), then makes the back buffer the target again and samples the cube on stage 0.
template <class OnFace>
void PaintCubeFaces(Device& dev, CubeTexture& cube, OnFace onFace) {
    Ref<Surface> back;
    dev.GetBackBuffer(0, back.Out());
    for (std::uint32_t f = 0; f < 6; ++f) {
        Ref<Surface> face;
        ASSERT_EQ(cube.GetCubeMapSurface(CubeFace(f), 0, face.Out()), Result::Ok);
        ASSERT_EQ(dev.SetRenderTarget(face.Get(), nullptr), Result::Ok);
        dev.Clear(0, nullptr, clearflags::Target, kFaceColors[f], 1, 0);
        onFace(f);
    }
    dev.SetRenderTarget(back.Get(), nullptr);
    dev.SetTexture(0, &cube);
    dev.SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
    dev.SetTextureStageState(0, TextureStageState::ColorArg1, ta::Texture);
}

} // namespace

TEST(GlRenderTarget, RenderToTextureThenSampleIt) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    Ref<Texture> rt;
    ASSERT_EQ(dev->CreateTexture(32, 32, 1, usage::RenderTarget, Format::A8R8G8B8, Pool::Default, rt.Out()),
              Result::Ok);
    Ref<Surface> level, back;
    ASSERT_EQ(rt->GetSurfaceLevel(0, level.Out()), Result::Ok);
    ASSERT_EQ(dev->GetBackBuffer(0, back.Out()), Result::Ok);
    ASSERT_EQ(dev->SetRenderTarget(level.Get(), nullptr), Result::Ok);
    Viewport vp;
    dev->GetViewport(vp);
    EXPECT_EQ(vp.width, 32u);
    dev->Clear(0, nullptr, clearflags::Target, 0xFFFF0000, 1, 0);
    DrawQuad(*dev, 0, 16, 32, 32, 0xFF00FF00); // bottom half green
    ASSERT_EQ(dev->SetRenderTarget(back.Get(), nullptr), Result::Ok);
    dev->SetTexture(0, rt.Get());
    dev->SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
    dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Texture);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    DrawQuad(*dev, 0, 0, 64, 64, 0xFFFFFFFF);
    // v = 0 is the top row of what was drawn, as on the screen.
    EXPECT_EQ(Pixel(*dev, 10, 10), 0xFFFF0000u);
    EXPECT_EQ(Pixel(*dev, 10, 50), 0xFF00FF00u);
    // A copy back into system memory reads the same rows.
    Ref<Texture> staging;
    ASSERT_EQ(dev->CreateTexture(32, 32, 1, 0, Format::A8R8G8B8, Pool::SystemMem, staging.Out()), Result::Ok);
    Ref<Surface> sl;
    staging->GetSurfaceLevel(0, sl.Out());
    ASSERT_EQ(dev->CopyRects(level.Get(), nullptr, 0, sl.Get(), nullptr), Result::Ok);
    LockedRect lr;
    ASSERT_EQ(sl->LockRect(lr, nullptr, lock::ReadOnly), Result::Ok);
    const auto* px = static_cast<const std::uint32_t*>(lr.bits);
    EXPECT_EQ(px[2 * 32 + 2], 0xFFFF0000u);
    EXPECT_EQ(px[30 * 32 + 2], 0xFF00FF00u);
    sl->UnlockRect();
}

TEST(GlRenderTarget, CubeFacesInFaceOrderAndOrientation) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    Ref<CubeTexture> cube;
    ASSERT_EQ(dev->CreateCubeTexture(16, 1, usage::RenderTarget, Format::X8R8G8B8, Pool::Default, cube.Out()),
              Result::Ok);
    const auto& colors = kFaceColors;
    ASSERT_NO_FATAL_FAILURE(PaintCubeFaces(*dev, *cube, [&](std::uint32_t f) {
        if (f == 0) {
            DrawQuad(*dev, 0, 0, 16, 8, 0xFFFFFFFF); // the top half of +X is white
        }
    }));
    struct Case {
        float s, t, r;
        std::uint32_t want;
    };
    // Directions pick faces +X, -X, +Y, -Y, +Z, -Z; on +X, "up" (y > 0) is the face's top rows.
    const Case cases[] = {{1, -0.5f, 0, 0xFFFF0000}, {1, 0.5f, 0, 0xFFFFFFFF}, {-1, 0, 0, colors[1]},
                          {0, 1, 0, colors[2]},      {0, -1, 0, colors[3]},    {0, 0, 1, colors[4]},
                          {0, 0, -1, colors[5]}};
    dev->SetVertexShader(fvf::XYZ | fvf::Tex1 | fvf::TexCoordSize3(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << "," << c.t << "," << c.r);
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        const CubeVertex v[3] = {
            {-1, 1, 0.5f, c.s, c.t, c.r}, {1, 1, 0.5f, c.s, c.t, c.r}, {-1, -1, 0.5f, c.s, c.t, c.r}};
        ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(CubeVertex)), Result::Ok);
        EXPECT_EQ(Pixel(*dev, 4, 4), c.want);
    }
}

TEST(GfxFormat, DxtBlocksFollowThePublishedLayout) {
    // DXT3: 64 bits of 4-bit alpha (texel 0 in the low nibble), then a colour block with two
    // 5-6-5 endpoints and 2-bit indices (texel 0 in the low bits), always four colours.
    std::uint8_t block[16];
    for (int i = 0; i < 8; ++i) {
        block[i] = std::uint8_t((2 * i) | ((2 * i + 1) << 4));
    }
    block[8] = 0x00; // c0 = 0x001F (blue), below c1: still four colours in DXT3
    block[9] = 0x00;
    block[8] = 0x1F;
    block[10] = 0x00; // c1 = 0xF800 (red)
    block[11] = 0xF8;
    block[12] = 0xE4; // texels 0..3: indices 0, 1, 2, 3
    block[13] = block[14] = block[15] = 0;
    std::uint32_t out[16];
    DecodeDxtBlock(Format::DXT3, block, out);
    EXPECT_EQ(out[0], 0x000000FFu);
    EXPECT_EQ(out[1], 0x11FF0000u);
    EXPECT_EQ(out[2], 0x22550000u | 0xAA); // 2/3 c0 + 1/3 c1
    EXPECT_EQ(out[3], 0x33AA0000u | 0x55);
    EXPECT_EQ(out[15] >> 24, 0xFFu);
    // DXT1 with c0 <= c1: three colours and transparent black.
    std::uint8_t d1[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0};
    DecodeDxtBlock(Format::DXT1, d1, out);
    EXPECT_EQ(out[2], 0xFF800080u);
    EXPECT_EQ(out[3], 0u);
}

TEST(GfxFormat, Dxt3RoundTripStaysWithinTheFormatsError) {
    const std::uint32_t w = 32, h = 32;
    auto roundTrip = [&](auto texel, int& worstColor, double& meanColor, int& worstAlpha) {
        std::vector<std::uint32_t> img(w * h), back(w * h);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                img[y * w + x] = texel(x, y);
            }
        }
        std::vector<std::uint8_t> blocks(ImageBytes(Format::DXT3, w, h));
        ASSERT_TRUE(EncodeImage(Format::DXT3, img.data(), w, h, blocks.data(), RowPitch(Format::DXT3, w)));
        ASSERT_TRUE(DecodeImage(Format::DXT3, blocks.data(), RowPitch(Format::DXT3, w), w, h, back.data()));
        worstColor = worstAlpha = 0;
        double sum = 0;
        for (std::size_t i = 0; i < img.size(); ++i) {
            worstColor = std::max(worstColor, ColorDiff(img[i], back[i]));
            for (int c = 0; c < 3; ++c) {
                sum += std::abs(Channel(img[i], c) - Channel(back[i], c));
            }
            worstAlpha = std::max(worstAlpha, std::abs(Channel(img[i], 3) - Channel(back[i], 3)));
        }
        meanColor = sum / double(img.size() * 3);
    };
    int worstColor, worstAlpha;
    double mean;
    // Colour ramps along one direction: a 5-6-5 endpoint is within half a 5-bit step (4) and
    // the thirds between them round once more.
    roundTrip([](std::uint32_t x, std::uint32_t y) { return ColorArgb(y * 8, x * 8, x * 6 + 10, 255 - x * 7); },
              worstColor, mean, worstAlpha);
    EXPECT_LE(worstColor, 6);
    // Alpha has 4 bits: at most half a step of 17.
    EXPECT_LE(worstAlpha, 8);
    // Ramps in two directions at once cannot lie on one line of four colours: the worst texel
    // of a block is off by about half the cross spread, the average stays small.
    roundTrip([](std::uint32_t x, std::uint32_t y) { return ColorArgb(255, x * 8, x * 6 + y, 255 - y * 7); },
              worstColor, mean, worstAlpha);
    EXPECT_LE(worstColor, 16);
    EXPECT_LE(mean, 4.0);
    EXPECT_EQ(worstAlpha, 0);
}

TEST(GfxFormat, PlainFormatsConvertThroughArgb) {
    struct Case {
        Format f;
        std::uint32_t argb, encoded, decoded;
    };
    const Case cases[] = {
        {Format::R5G6B5, 0xFFFF8000, 0xFC00, 0xFFFF8200},      {Format::X1R5G5B5, 0x00FF0000, 0xFC00, 0xFFFF0000},
        {Format::A1R5G5B5, 0x80102030, 0x8886, 0xFF102131},    {Format::A4R4G4B4, 0x80FF0000, 0x8F00, 0x88FF0000},
        {Format::A8R3G3B2, 0x40E0E0C0, 0x40DA, 0x40DBDBAA},    {Format::A8, 0x7F123456, 0x7F, 0x7F000000},
        {Format::X8R8G8B8, 0x00123456, 0xFF123456, 0xFF123456}};
    for (const Case& c : cases) {
        SCOPED_TRACE(unsigned(c.f));
        EXPECT_EQ(EncodePixel(c.f, c.argb), c.encoded);
        std::uint8_t raw[4];
        std::memcpy(raw, &c.encoded, 4);
        std::uint32_t out = 0;
        ASSERT_TRUE(DecodeRow(c.f, raw, 1, &out));
        EXPECT_EQ(out, c.decoded);
    }
    EXPECT_FALSE(DecodeRow(Format::D24S8, nullptr, 1, nullptr));
    EXPECT_EQ(RowPitch(Format::DXT1, 6), 16u); // two blocks
    EXPECT_EQ(ImageBytes(Format::DXT5, 2, 2), 16u);
}

TEST(GfxFormat, SurfaceFormatsAreTheDisplayFormats) {
    using platform::PixelFormat;
    // Each surface format's size and masks are those the device's conversions use for its device
    // format, and its layout and code name it again.
    const struct {
        PixelFormat surface;
        Format device;
    } pairs[] = {{PixelFormat::Rgb555, Format::X1R5G5B5},
                 {PixelFormat::Rgb565, Format::R5G6B5},
                 {PixelFormat::Rgb888, Format::R8G8B8},
                 {PixelFormat::Xrgb8888, Format::X8R8G8B8}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(platform::PixelFormatCode(p.surface));
        EXPECT_EQ(DeviceFormatOf(p.surface), p.device);
        EXPECT_EQ(SurfaceFormatOf(p.device), p.surface);
        EXPECT_TRUE(IsDisplayFormat(p.device));
        const FormatInfo fi = DescribeFormat(p.device);
        const platform::PixelMasks m = platform::ChannelMasks(p.surface);
        EXPECT_EQ(fi.bitsPerPixel / 8, std::uint32_t(platform::BytesPerPixel(p.surface)));
        EXPECT_EQ(fi.redMask, m.red);
        EXPECT_EQ(fi.greenMask, m.green);
        EXPECT_EQ(fi.blueMask, m.blue);
        EXPECT_EQ(std::popcount(m.red | m.green | m.blue), platform::ColorBits(p.surface));
        EXPECT_EQ(platform::PixelFormatFromLayout(platform::BytesPerPixel(p.surface), m.green), p.surface);
        EXPECT_EQ(platform::PixelFormatFromCode(platform::PixelFormatCode(p.surface)), p.surface);
    }
    // A8R8G8B8 frames draw in 2D as X8R8G8B8; indexed pixels have no device format, and formats
    // with alpha or fewer bits are no display formats.
    EXPECT_EQ(SurfaceFormatOf(Format::A8R8G8B8), PixelFormat::Xrgb8888);
    EXPECT_TRUE(IsDisplayFormat(Format::A8R8G8B8));
    EXPECT_EQ(DeviceFormatOf(PixelFormat::Indexed8), Format::Unknown);
    EXPECT_EQ(platform::PixelFormatFromLayout(1, 0), PixelFormat::Indexed8);
    for (Format f : {Format::A1R5G5B5, Format::A4R4G4B4, Format::R3G3B2, Format::DXT1, Format::D16}) {
        EXPECT_FALSE(IsDisplayFormat(f)) << unsigned(f);
    }
    EXPECT_EQ(platform::PixelFormatFromCode(12), PixelFormat::Unknown);
}

TEST(GlTexture, EveryFormatSamplesAsItsDecodedTexels) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    dev->SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
    dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Texture);
    dev->SetTextureStageState(0, TextureStageState::AlphaOp, top::SelectArg1);
    dev->SetTextureStageState(0, TextureStageState::AlphaArg1, ta::Texture);
    const Format formats[] = {Format::A8R8G8B8, Format::X8R8G8B8, Format::R5G6B5,   Format::X1R5G5B5,
                              Format::A1R5G5B5, Format::A4R4G4B4, Format::X4R4G4B4, Format::A8R3G3B2,
                              Format::R8G8B8,   Format::DXT1,     Format::DXT3,     Format::DXT5};
    auto texel = [](std::uint32_t x, std::uint32_t y) { return ColorArgb(200, x * 30 + 10, y * 30 + 20, 140); };
    for (Format f : formats) {
        SCOPED_TRACE(unsigned(f));
        Ref<Texture> tex = MakeTexture(*dev, 8, 8, f, texel);
        ASSERT_TRUE(tex);
        // The expectation: the texels as our own decoder sees the encoded level.
        std::vector<std::uint32_t> src(64), want(64);
        for (std::uint32_t i = 0; i < 64; ++i) {
            src[i] = texel(i % 8, i / 8);
        }
        std::vector<std::uint8_t> enc(ImageBytes(f, 8, 8));
        EncodeImage(f, src.data(), 8, 8, enc.data(), RowPitch(f, 8));
        DecodeImage(f, enc.data(), RowPitch(f, 8), 8, 8, want.data());
        dev->SetTexture(0, tex.Get());
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        DrawQuad(*dev, 0, 0, 64, 64, 0xFFFFFFFF);
        const auto px = ReadBack(*dev);
        int worst = 0;
        for (std::uint32_t y = 0; y < 8; ++y) {
            for (std::uint32_t x = 0; x < 8; ++x) {
                worst = std::max(worst, ColorDiff(px[(y * 8 + 4) * 64 + x * 8 + 4], want[y * 8 + x]));
            }
        }
        EXPECT_EQ(worst, 0);
    }
}

// DXT levels reach GL as the texels the device's own decoder reads from their blocks: a level
// smaller than a block, and a block rewritten through a rectangle lock, sample exactly so.
TEST(GlTexture, DxtLevelsAndRewrittenBlocksSampleAsDecoded) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    dev->SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
    dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Texture);
    dev->SetTextureStageState(0, TextureStageState::MinFilter, tfilter::Point);
    dev->SetTextureStageState(0, TextureStageState::MagFilter, tfilter::Point);
    dev->SetTextureStageState(0, TextureStageState::MipFilter, tfilter::Point);
    for (Format f : {Format::DXT1, Format::DXT3, Format::DXT5}) {
        SCOPED_TRACE(unsigned(f));
        Ref<Texture> tex;
        ASSERT_EQ(dev->CreateTexture(8, 8, 3, 0, f, Pool::Managed, tex.Out()), Result::Ok);
        std::vector<std::uint32_t> want[3];
        auto fill = [&](std::uint32_t level, const Rect* rect, std::uint32_t seed) {
            const std::uint32_t size = 8u >> level;
            const Rect r = rect ? *rect : Rect{0, 0, std::int32_t(size), std::int32_t(size)};
            const std::uint32_t w = std::uint32_t(r.right - r.left), h = std::uint32_t(r.bottom - r.top);
            std::vector<std::uint32_t> argb(std::size_t(w) * h);
            for (std::uint32_t i = 0; i < argb.size(); ++i) {
                argb[i] =
                    ColorArgb(255, (i * 37 + seed) & 0xFF, (i * 71 + seed * 3) & 0xFF, (i * 13 + seed * 7) & 0xFF);
            }
            LockedRect lr;
            ASSERT_EQ(tex->LockRect(level, lr, rect, 0), Result::Ok);
            EncodeImage(f, argb.data(), w, h, lr.bits, std::uint32_t(lr.pitch));
            // Memory holds whole blocks: a rectangle inside a block changes all of the block.
            const std::uint32_t bw = std::min((w + 3) / 4 * 4, size - std::uint32_t(r.left));
            const std::uint32_t bh = std::min((h + 3) / 4 * 4, size - std::uint32_t(r.top));
            std::vector<std::uint32_t> decoded(std::size_t(bw) * bh);
            DecodeImage(f, lr.bits, std::uint32_t(lr.pitch), bw, bh, decoded.data());
            ASSERT_EQ(tex->UnlockRect(level), Result::Ok);
            want[level].resize(std::size_t(size) * size);
            for (std::uint32_t y = 0; y < bh; ++y) {
                for (std::uint32_t x = 0; x < bw; ++x) {
                    want[level][(r.top + y) * size + r.left + x] = decoded[y * bw + x];
                }
            }
        };
        for (std::uint32_t level = 0; level < 3; ++level) {
            ASSERT_NO_FATAL_FAILURE(fill(level, nullptr, 40 * level + 1));
        }
        const Rect block{4, 4, 8, 8}, inside{0, 0, 2, 2};
        ASSERT_NO_FATAL_FAILURE(fill(0, &block, 200));
        ASSERT_NO_FATAL_FAILURE(fill(0, &inside, 90));
        dev->SetTexture(0, tex.Get());
        for (std::uint32_t level = 0; level < 3; ++level) {
            SCOPED_TRACE(level);
            // The whole texture over size x size pixels picks the level; pixel centres on texel centres.
            const std::uint32_t size = 8u >> level;
            dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
            DrawQuad(*dev, -0.5f, -0.5f, float(size) - 0.5f, float(size) - 0.5f, 0xFFFFFFFF);
            const auto px = ReadBack(*dev);
            int worst = 0;
            for (std::uint32_t y = 0; y < size; ++y) {
                for (std::uint32_t x = 0; x < size; ++x) {
                    worst = std::max(worst, ColorDiff(px[y * 64 + x], want[level][y * size + x]));
                }
            }
            EXPECT_EQ(worst, 0);
        }
    }
}

TEST(GlSurfaceIo, LoadIntoDxt3AndSaveBmp) {
    Ref<Device> dev = MakeDevice(Format::R5G6B5, 8, 4);
    // A8R8G8B8 into a DXT3 image surface, then DXT3 into DXT3 (a block copy).
    std::vector<std::uint32_t> argb(64);
    for (std::uint32_t i = 0; i < 64; ++i) {
        argb[i] = ColorArgb(i * 4, 255, 0, 0);
    }
    Ref<Surface> dxt, copy;
    ASSERT_EQ(dev->CreateImageSurface(8, 8, Format::DXT3, dxt.Out()), Result::Ok);
    ASSERT_EQ(dev->CreateImageSurface(8, 8, Format::DXT3, copy.Out()), Result::Ok);
    ASSERT_EQ(LoadSurfaceFromMemory(dxt.Get(), nullptr, argb.data(), Format::A8R8G8B8, 32, Rect{0, 0, 8, 8},
                                    imagefilter::Default),
              Result::Ok);
    LockedRect lr;
    ASSERT_EQ(dxt->LockRect(lr, nullptr, lock::ReadOnly), Result::Ok);
    std::vector<std::uint32_t> dec(64);
    DecodeImage(Format::DXT3, lr.bits, std::uint32_t(lr.pitch), 8, 8, dec.data());
    ASSERT_EQ(LoadSurfaceFromMemory(copy.Get(), nullptr, lr.bits, Format::DXT3, std::uint32_t(lr.pitch),
                                    Rect{0, 0, 8, 8}, imagefilter::None),
              Result::Ok);
    dxt->UnlockRect();
    EXPECT_EQ(dec[63] >> 24, 0xFFu);
    EXPECT_EQ(dec[0] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(LoadSurfaceFromMemory(copy.Get(), nullptr, argb.data(), Format(12345), 32, Rect{0, 0, 8, 8}, 0),
              Result::InvalidCall);

    // A screenshot of the 16-bit back buffer as a 24-bit BMP, rows bottom-up.
    dev->Clear(0, nullptr, clearflags::Target, 0xFF0000FF, 1, 0);
    const Rect top{0, 0, 8, 1};
    dev->Clear(1, &top, clearflags::Target, 0xFFFF0000, 1, 0);
    testsupport::TempDir dir;
    const std::string path = dir.Path() + "/shot.bmp";
    Ref<Surface> back;
    dev->GetBackBuffer(0, back.Out());
    ASSERT_EQ(SaveSurfaceToBmp(path, back.Get()), Result::Ok);
    const auto file = platform::ReadWholeFile(path);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 54u + 24 * 4);
    EXPECT_EQ((*file)[0], 'B');
    EXPECT_EQ((*file)[28], 24);
    // The last row in the file is the top of the image: red.
    const std::uint8_t* topRow = file->data() + 54 + 24 * 3;
    EXPECT_EQ(topRow[2], 0xFF);
    EXPECT_EQ(topRow[0], 0x00);
    EXPECT_EQ((*file)[54], 0xFF); // bottom row blue
}

TEST(GlTexture, MipLevelsAndLodBias) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    Ref<Texture> sys, tex;
    ASSERT_EQ(dev->CreateTexture(4, 4, 0, 0, Format::X8R8G8B8, Pool::SystemMem, sys.Out()), Result::Ok);
    ASSERT_EQ(dev->CreateTexture(4, 4, 0, 0, Format::X8R8G8B8, Pool::Default, tex.Out()), Result::Ok);
    ASSERT_EQ(tex->LevelCount(), 3u);
    const std::uint32_t colors[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    for (std::uint32_t l = 0; l < 3; ++l) {
        LockedRect lr;
        ASSERT_EQ(sys->LockRect(l, lr, nullptr, 0), Result::Ok);
        SurfaceInfo d;
        sys->GetLevelDesc(l, d);
        for (std::uint32_t y = 0; y < d.height; ++y) {
            for (std::uint32_t x = 0; x < d.width; ++x) {
                static_cast<std::uint32_t*>(lr.bits)[y * std::uint32_t(lr.pitch) / 4 + x] = colors[l];
            }
        }
        sys->UnlockRect(l);
        Ref<Surface> from, to;
        sys->GetSurfaceLevel(l, from.Out());
        tex->GetSurfaceLevel(l, to.Out());
        ASSERT_EQ(dev->CopyRects(from.Get(), nullptr, 0, to.Get(), nullptr), Result::Ok);
    }
    dev->SetTexture(0, tex.Get());
    dev->SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
    dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Texture);
    dev->SetTextureStageState(0, TextureStageState::MipFilter, tfilter::Point);
    // One texel per pixel is level 0; each whole step of bias goes one level down.
    for (int bias = 0; bias < 3; ++bias) {
        SCOPED_TRACE(bias);
        dev->SetTextureStageState(0, TextureStageState::MipMapLodBias, FloatBits(float(bias)));
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        DrawQuad(*dev, 0, 0, 4, 4, 0xFFFFFFFF);
        EXPECT_EQ(Pixel(*dev, 1, 1), colors[bias]);
    }
    // Without a mip filter only level 0 is used, whatever the bias.
    dev->SetTextureStageState(0, TextureStageState::MipFilter, tfilter::None);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    DrawQuad(*dev, 0, 0, 4, 4, 0xFFFFFFFF);
    EXPECT_EQ(Pixel(*dev, 1, 1), colors[0]);
}

TEST(GlTexture, ReflectionVectorThroughTheTextureTransformPicksACubeFace) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    Ref<CubeTexture> cube;
    ASSERT_EQ(dev->CreateCubeTexture(8, 1, usage::RenderTarget, Format::X8R8G8B8, Pool::Default, cube.Out()),
              Result::Ok);
    const auto& colors = kFaceColors;
    ASSERT_NO_FATAL_FAILURE(PaintCubeFaces(*dev, *cube, [](std::uint32_t) {}));
    dev->SetTextureStageState(0, TextureStageState::TexCoordIndex, tci::CameraSpaceReflectionVector);
    struct PN {
        float x, y, z, nx, ny, nz;
    };
    // A surface facing the camera reflects the view ray straight back: -Z. With the local
    // viewer the vectors come from the vertices, (-2/3, 2/3, -1/3) at the top left and so on,
    // interpolated: at pixel (16, 16) all three components are equal and the face is the GL's
    // choice; at (26, 26) the vector is (-0.125, 0.125, -1/3), plainly -Z.
    const PN v[3] = {{-1, 1, 0.5f, 0, 0, -1}, {1, 1, 0.5f, 0, 0, -1}, {-1, -1, 0.5f, 0, 0, -1}};
    dev->SetVertexShader(fvf::XYZ | fvf::Normal);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(PN)), Result::Ok);
    EXPECT_EQ(Pixel(*dev, 26, 26), colors[5]);
    // A texture transform (x -> z, z -> -x) turns -Z into +X.
    Matrix m;
    m.m[0][0] = 0;
    m.m[0][2] = 1;
    m.m[2][0] = -1;
    m.m[2][2] = 0;
    dev->SetTransform(TransformType::Texture0, m);
    dev->SetTextureStageState(0, TextureStageState::TextureTransformFlags, ttff::Count3);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(PN)), Result::Ok);
    EXPECT_EQ(Pixel(*dev, 26, 26), colors[0]);
}

TEST(GlRenderTarget, DepthSurfacesLockAndCopy) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    Ref<Surface> back, autoDepth, d16, copy;
    dev->GetBackBuffer(0, back.Out());
    ASSERT_EQ(dev->GetDepthStencilSurface(autoDepth.Out()), Result::Ok);
    ASSERT_EQ(dev->CreateDepthStencilSurface(64, 64, Format::D16Lockable, 0, d16.Out()), Result::Ok);
    ASSERT_EQ(dev->CreateDepthStencilSurface(64, 64, Format::D24S8, 0, copy.Out()), Result::Ok);
    ASSERT_EQ(dev->SetRenderTarget(back.Get(), d16.Get()), Result::Ok);
    dev->Clear(0, nullptr, clearflags::ZBuffer, 0, 0.5f, 0);
    LockedRect lr;
    ASSERT_EQ(d16->LockRect(lr, nullptr, lock::ReadOnly), Result::Ok);
    // 0.5 in 16 bits: 32767 or 32768 depending on rounding.
    EXPECT_NEAR(static_cast<const std::uint16_t*>(lr.bits)[100], 32768, 1);
    d16->UnlockRect();
    EXPECT_EQ(autoDepth->LockRect(lr, nullptr, 0), Result::InvalidCall); // D24S8 is not lockable

    // A GPU copy of a depth buffer keeps its values.
    ASSERT_EQ(dev->SetRenderTarget(back.Get(), autoDepth.Get()), Result::Ok);
    dev->Clear(0, nullptr, clearflags::ZBuffer, 0, 0.5f, 0);
    ASSERT_EQ(dev->CopyRects(autoDepth.Get(), nullptr, 0, copy.Get(), nullptr), Result::Ok);
    ASSERT_EQ(dev->SetRenderTarget(back.Get(), copy.Get()), Result::Ok);
    dev->SetRenderState(RenderState::ZEnable, 1);
    dev->SetRenderState(RenderState::ZFunc, cmp::Less);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    DrawQuad(*dev, 0, 0, 32, 64, 0xFFFFFFFF, 0xFF000000, 0.75f);
    DrawQuad(*dev, 32, 0, 64, 64, 0xFFFFFFFF, 0xFF000000, 0.25f);
    EXPECT_EQ(Pixel(*dev, 10, 10), 0xFF000000u);
    EXPECT_EQ(Pixel(*dev, 40, 10), 0xFFFFFFFFu);
    // A depth buffer smaller than the target is refused.
    Ref<Surface> small;
    dev->CreateDepthStencilSurface(16, 16, Format::D16, 0, small.Out());
    EXPECT_EQ(dev->SetRenderTarget(back.Get(), small.Get()), Result::InvalidCall);
}

// A depth format the configuration withholds is refused by the checks and by creation alike;
// the others still create.
TEST(GlRenderTarget, DisabledDepthFormatsAreNotCreated) {
    SystemConfig cfg;
    cfg.disabledFormats = {Format::D16, Format::D32};
    Ref<Device> dev = MakeDevice(Format::X8R8G8B8, 64, 64, cfg);
    ASSERT_TRUE(dev);
    Ref<System> sys = System::Create(cfg);
    for (Format f : {Format::D16, Format::D32}) {
        SCOPED_TRACE(unsigned(f));
        EXPECT_EQ(sys->CheckDeviceFormat(0, Format::X8R8G8B8, usage::DepthStencil, ResourceType::Surface, f),
                  Result::NotAvailable);
        Ref<Surface> depth;
        EXPECT_TRUE(Failed(dev->CreateDepthStencilSurface(64, 64, f, 0, depth.Out())));
        EXPECT_EQ(depth.Get(), nullptr);
    }
    for (Format f : {Format::D16Lockable, Format::D24X8, Format::D24S8}) {
        SCOPED_TRACE(unsigned(f));
        Ref<Surface> depth;
        ASSERT_EQ(dev->CreateDepthStencilSurface(64, 64, f, 0, depth.Out()), Result::Ok);
        EXPECT_EQ(depth->GetFormat(), f);
    }
    // Formats that are no depth formats stay refused as before.
    Ref<Surface> colour;
    EXPECT_EQ(dev->CreateDepthStencilSurface(64, 64, Format::A8R8G8B8, 0, colour.Out()), Result::InvalidCall);
}

TEST(GlTexture, ManagedTexturesLockDrawAndSurviveReset) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    Ref<Texture> tex;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, Format::R5G6B5, Pool::Managed, tex.Out()), Result::Ok);
    LockedRect lr;
    const Rect half{2, 0, 4, 4};
    ASSERT_EQ(tex->LockRect(0, lr, nullptr, 0), Result::Ok);
    for (int i = 0; i < 16; ++i) {
        reinterpret_cast<std::uint16_t*>(lr.bits)[i] = 0xF800; // red
    }
    tex->UnlockRect(0);
    // A partial lock points at its rectangle and uploads only that.
    ASSERT_EQ(tex->LockRect(0, lr, &half, 0), Result::Ok);
    for (int y = 0; y < 4; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(lr.bits) + y * lr.pitch);
        row[0] = row[1] = 0x001F; // blue
    }
    tex->UnlockRect(0);
    dev->SetTexture(0, tex.Get());
    dev->SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
    dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Texture);
    auto draw = [&] {
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        DrawQuad(*dev, 0, 0, 64, 64, 0xFFFFFFFF);
    };
    draw();
    EXPECT_EQ(Pixel(*dev, 8, 8), 0xFFFF0000u);
    EXPECT_EQ(Pixel(*dev, 56, 8), 0xFF0000FFu);
    PresentParameters pp = dev->GetPresentParameters();
    ASSERT_EQ(dev->Reset(pp), Result::Ok);
    EXPECT_FALSE(tex->IsDropped());
    PlainStates(*dev);
    ASSERT_EQ(dev->SetTexture(0, tex.Get()), Result::Ok);
    dev->SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
    dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Texture);
    draw();
    EXPECT_EQ(Pixel(*dev, 56, 8), 0xFF0000FFu);
}

/*
 * Checks the free functions around the Direct3D device context: the choice of a display mode, the
 * table of pixel formats, error texts, the description of a null surface, and the process exit
 * when no Direct3D object can be made. The first four need no device and compare plain results.
 * The last runs in a child process, because the code under test ends the process it runs in.
 */
#include "engine/core/rasterizer_interface.h"
#include "engine/render/d3d_device_context.h"
#include "platform/debug/debug.h"

#include <gtest/gtest.h>

#include <cstring>

using platform::gfx::Format;

namespace {

DisplayModeRecord Mode(std::uint32_t w, std::uint32_t h, std::uint32_t hz, Format f = Format::R5G6B5) {
    return {w, h, hz, static_cast<std::uint32_t>(f)};
}

} // namespace

// Among the modes of the requested size the highest refresh rate wins, and between equal rates the
// later record. When no mode has the size, the first record is used with its rate set to 0, so a
// caller must not rely on getting the size it asked for.
TEST(D3DModeChoice, TakesTheLastOfTheHighestRateOrTheFirstModeAtRateZero) {
    const std::vector<DisplayModeRecord> modes = {
        Mode(640, 480, 60),  Mode(800, 600, 60),  Mode(800, 600, 85, Format::X1R5G5B5),
        Mode(800, 600, 75),  Mode(1024, 768, 70), Mode(1024, 768, 70, Format::X1R5G5B5),
        Mode(1280, 1024, 0),
    };
    struct Case {
        std::uint32_t w, h;
        DisplayModeRecord expected;
    } cases[] = {
        {800, 600, Mode(800, 600, 85, Format::X1R5G5B5)},   // 85 Hz over 60 and the later 75
        {1024, 768, Mode(1024, 768, 70, Format::X1R5G5B5)}, // equal rates: the later record
        {1280, 1024, Mode(1280, 1024, 0)},                  // a rate of 0 still matches
        {1600, 1200, Mode(640, 480, 0)},                    // missing size: first mode, rate 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const DisplayModeRecord got = ChooseDisplayMode(modes, c.w, c.h);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
        EXPECT_EQ(got.refreshRate, c.expected.refreshRate);
        EXPECT_EQ(got.format, c.expected.format);
    }
}

// Expected values are bytes per pixel, then the alpha, red, green and blue masks. DXT3 and DXT5
// report one byte and no masks, which matches 16 bytes for a block of 4 by 4 pixels.
TEST(D3DFormats, DescribesEachFormatByBytesAndMasks) {
    struct Case {
        std::uint32_t format;
        std::uint32_t expected[5]; // bytes, alpha, red, green, blue
    } cases[] = {
        {20, {3, 0, 0xFF0000, 0xFF00, 0xFF}},
        {21, {4, 0xFF000000, 0xFF0000, 0xFF00, 0xFF}},
        {22, {4, 0, 0xFF0000, 0xFF00, 0xFF}},
        {23, {2, 0, 0xF800, 0x7E0, 0x1F}},
        {24, {2, 0, 0x7C00, 0x3E0, 0x1F}},
        {25, {2, 0x8000, 0x7C00, 0x3E0, 0x1F}},
        {26, {2, 0xF000, 0xF00, 0xF0, 0xF}},
        {27, {1, 0, 0xE0, 0x1C, 0x3}},
        {28, {1, 0xFF, 0, 0, 0}},
        {29, {2, 0xFF00, 0xE0, 0x1C, 0x3}},
        {30, {2, 0, 0xF00, 0xF0, 0xF}},
        {static_cast<std::uint32_t>(Format::DXT3), {1, 0, 0, 0, 0}},
        {static_cast<std::uint32_t>(Format::DXT5), {1, 0, 0, 0, 0}},
        {static_cast<std::uint32_t>(Format::DXT1), {0, 0, 0, 0, 0}},
        {static_cast<std::uint32_t>(Format::D24S8), {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // Filled with 9 so that the rows of zeros prove the function writes all five values, even
        // for a format it does not describe.
        std::uint32_t got[5] = {9, 9, 9, 9, 9};
        DescribeD3DFormat(c.format, got);
        EXPECT_EQ(0, std::memcmp(got, c.expected, sizeof got));
    }
    EXPECT_STREQ(D3DErrorText(platform::gfx::Result::Ok), "No error occurred.\n");
    EXPECT_STREQ(D3DErrorText(platform::gfx::Result::WasStillDrawing), "Error Type Unknown - see d3d8 docs\n");
}

// The old pointer must not survive a call without a surface, while the width stays as it was.
TEST(D3DSurfaceDesc, NullSurfaceClearsOnlyThePixelPointer) {
    PixelBufferDesc desc;
    std::uint8_t pixel = 0;
    desc.bits = &pixel;
    desc.width = 7;
    LockSurfaceDesc(&desc, nullptr, true);
    EXPECT_EQ(desc.bits, nullptr);
    EXPECT_EQ(desc.width, 7u);
}

TEST(D3DDirect3DDeathTest, NoAdapterObjectEndsTheProcessWithAnErrorCode) {
    // The threadsafe style starts the test program again for the child, which then runs this test
    // up to the EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto failing = [] {
        // A message box would wait for a click and hang the child process.
        platform::SetMessageBoxesEnabled(false);
        SetDirect3DFactory(
            [](const platform::gfx::SystemConfig&) { return platform::gfx::Ref<platform::gfx::System>(); });
        // Asked silently first, as the settings probe does.
        if (GetAdapterCount() != 0)
            std::exit(99);
        CreateDirect3D(nullptr);
        std::exit(0); // not reached
    };
    EXPECT_EXIT(failing(), testing::ExitedWithCode(kNoDirect3DExitCode),
                "Could not create D3D, probably because DirectX runtimes need to be updated");
}

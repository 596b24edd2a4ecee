/*
 * Exercises the texture codecs on small hand-worked inputs, without texture files. The run-length
 * tests encode, compare the exact bytes, decode again and then feed the decoder truncated or
 * inconsistent data. The palette tests go from colour distance to nearest entry to palette
 * building. The last two tests cover JPEG coding in memory and the checks on a bitmap's header and
 * level offsets. The tests share no data, only the two helpers that decode a palette stream and
 * lay a palette out as bytes.
 */
#include "engine/render/texture_codecs.h"
#include "platform/debug/debug.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace texcodecs;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Prefills the output with 0xCC bytes, so a pixel the decoder never wrote cannot pass for a
// decoded one. The result in ok is overwritten on each call.
std::vector<std::uint32_t> Decode(const Bytes& stream, std::size_t pixels, const std::vector<std::uint32_t>& palette,
                                  bool* ok) {
    std::vector<std::uint32_t> out(pixels, 0xCCCCCCCCu);
    *ok = DecodePaletteRuns(out.data(), pixels, stream.data(), stream.size(), palette.data(), palette.size());
    return out;
}

// The encoder takes the palette as bytes and the decoder takes it as words. Copying memory keeps
// the host's byte order, so both see the same entries.
Bytes PaletteBytes(const std::vector<std::uint32_t>& palette) {
    Bytes b(palette.size() * 4);
    std::memcpy(b.data(), palette.data(), b.size());
    return b;
}

} // namespace

TEST(TextureCodecs, ChannelShifts) {
    EXPECT_EQ(ChannelMaskShift(0xFF), 0u);
    EXPECT_EQ(ChannelMaskShift(0xFF00), 8u);
    EXPECT_EQ(ChannelMaskShift(0xFF0000), 16u);
    EXPECT_EQ(ChannelMaskShift(0xFF000000), 24u);
    // A mask that is not a whole byte, here the red of a 16-bit format, yields 0 rather than its
    // true shift of 11.
    EXPECT_EQ(ChannelMaskShift(0xF800), 0u);
}

TEST(TextureCodecs, AlphaRuns) {
    // 600 equal values need three pairs; the coded form is then stored.
    Bytes layer(600, 0x80);
    layer.push_back(7);
    Bytes runs = EncodeAlphaRuns(layer.data(), layer.size());
    // Pairs are value then count, and a count stops at 255: 255 + 255 + 90 = 600, followed by one
    // pixel of 7.
    EXPECT_EQ(runs, (Bytes{0x80, 255, 0x80, 255, 0x80, 90, 7, 1}));
    Bytes stored;
    WriteAlphaPlane(stored, layer.data(), layer.size());
    // A four-byte length precedes the data. The 8 coded bytes win over 601 raw ones, so the plane
    // takes 12.
    ASSERT_EQ(stored.size(), 4u + runs.size());
    EXPECT_EQ(stored[0], runs.size());
    Bytes back;
    // The return value is the number of bytes consumed, length word included; 0 means refusal.
    EXPECT_EQ(ReadAlphaRuns(stored.data(), stored.size(), layer.size(), back), stored.size());
    EXPECT_EQ(back, layer);

    // All different: the layer is stored raw, its length the pixel count.
    Bytes varied(100);
    // Pairs would need 200 bytes for these 100 pixels. A stored length equal to the pixel count is
    // what marks the plane as raw.
    for (std::size_t i = 0; i < varied.size(); ++i)
        varied[i] = std::uint8_t(i);
    Bytes raw;
    WriteAlphaPlane(raw, varied.data(), varied.size());
    ASSERT_EQ(raw.size(), 104u);
    EXPECT_EQ(raw[0], 100);
    EXPECT_EQ(ReadAlphaRuns(raw.data(), raw.size(), varied.size(), back), 104u);
    EXPECT_EQ(back, varied);

    // Runs that overflow or fall short of the pixel count, odd lengths and short data.
    EXPECT_EQ(ReadAlphaRuns(stored.data(), stored.size(), layer.size() - 1, back), 0u);
    // The pairs add up to 601 pixels, so asking for 600 or 602 must both fail.
    EXPECT_EQ(ReadAlphaRuns(stored.data(), stored.size(), layer.size() + 1, back), 0u);
    // Length 3 leaves half a pair at the end. The call asks for 4 pixels, because with 3 the
    // length would mean raw data.
    Bytes odd{3, 0, 0, 0, 9, 2, 9};
    EXPECT_EQ(ReadAlphaRuns(odd.data(), odd.size(), 4, back), 0u);
    EXPECT_EQ(ReadAlphaRuns(stored.data(), stored.size() - 1, layer.size(), back), 0u);
    // Three bytes cannot even hold the length word.
    EXPECT_EQ(ReadAlphaRuns(stored.data(), 3, layer.size(), back), 0u);
}

TEST(TextureCodecs, ColourDistanceAndNearestIndex) {
    struct Case {
        std::uint32_t a, b;
        std::int32_t distance;
    };
    // Colour differences add up as squares: 3, 4 and 5 give 50. The 650000 for opaque against half
    // or fully transparent exceeds the largest such sum, 3 * 255 * 255 = 195075, so opacity
    // outweighs colour. Swapping the two colours changes nothing, and an alpha step from 101 to
    // 100 costs nothing.
    for (Case c : {Case{0xFF102030u, 0xFF102030u, 0}, Case{0xFF000000u, 0xFF030405u, 9 + 16 + 25},
                   Case{0xFF000000u, 0x80000000u, 650000}, Case{0x00000000u, 0xFF000000u, 650000},
                   Case{0x64000000u, 0x3C000000u, 100}, Case{0x3C000000u, 0x64000000u, 100},
                   Case{0x65000000u, 0x64000000u, 0}}) {
        std::uint8_t a[4], b[4];
        std::memcpy(a, &c.a, 4);
        std::memcpy(b, &c.b, 4);
        EXPECT_EQ(ColorDistance(a, b), c.distance) << std::hex << c.a << " " << c.b;
    }
    Bytes palette = PaletteBytes({0xFF000000u, 0xFF100000u, 0xFF000010u, 0xFF100000u});
    EXPECT_EQ(NearestPaletteIndex(0xFF080000u, palette.data(), 4), 0u); // 0 and 1 tie: the first wins
    // Entries 1 and 3 are equal and both one step away, so the lower index is expected again.
    EXPECT_EQ(NearestPaletteIndex(0xFF0F0000u, palette.data(), 4), 1u);
    EXPECT_EQ(NearestPaletteIndex(0xFF00000Fu, palette.data(), 4), 2u);
}

TEST(TextureCodecs, PaletteBuilding) {
    platform::DebugCapture quiet;
    // Few colours: each kept once, rounded, transparent pixels left out.
    std::vector<std::uint32_t> few{0xFF112233u, 0xFF112233u, 0x80445567u, 0x0FFFFFFFu, 0xFF112232u};
    // Rounding clears the low bit of the colour bytes and leaves alpha alone: 0x112233 becomes
    // 0x102232. 0x112232 rounds to the same value and adds no entry.
    EXPECT_EQ(BuildPalette(few.data(), few.size(), 255), (std::vector<std::uint32_t>{0xFF102232u, 0x80445466u}));

    // Too many: the least used colour is merged into its nearest neighbour.
    std::vector<std::uint32_t> many;
    many.insert(many.end(), 10, 0xFF000000u);
    many.insert(many.end(), 9, 0xFF800000u);
    many.insert(many.end(), 1, 0xFF040000u);
    many.insert(many.end(), 8, 0xFF008000u);
    // Four colours must fit in three entries. 0xFF040000 occurs once and lies only 4 red steps
    // from black, so black absorbs it.
    std::vector<std::uint32_t> palette = BuildPalette(many.data(), many.size(), 3);
    ASSERT_EQ(palette.size(), 3u);
    EXPECT_EQ(std::count(palette.begin(), palette.end(), 0xFF040000u), 0);
    EXPECT_EQ(std::count(palette.begin(), palette.end(), 0xFF000000u), 1);

    // Many distinct colours shrink to the limit.
    std::vector<std::uint32_t> ramp;
    // The doubled index spills from green into red. After the low bits are cleared 344 distinct
    // colours remain (128 + 128 + 88), still more than 255, so merging has to run.
    for (std::uint32_t i = 0; i < 600; ++i)
        ramp.push_back(0xFF000000u | (i * 2) << 8 | (i & 0x7F) << 1);
    EXPECT_EQ(BuildPalette(ramp.data(), ramp.size(), 255).size(), 255u);
}

TEST(TextureCodecs, PaletteRuns) {
    std::vector<std::uint32_t> palette{0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    Bytes paletteBytes = PaletteBytes(palette);
    // Opaque, a transparent stretch, opaque: the hidden colours lead from one side to the other.
    std::vector<std::uint32_t> pixels{0xFF0000FFu, 0xFF00FF00u};
    pixels.insert(pixels.end(), 5, 0x00000000u);
    pixels.push_back(0xFFFF0000u);
    Bytes stream;
    std::size_t written = EncodePaletteRuns(stream, pixels.data(), paletteBytes.data(), 3, pixels.size());
    EXPECT_EQ(written, stream.size());
    // Read as a signed byte, 0xFE is -2: two literal indices follow. A positive 5 is a transparent
    // run followed by its two hidden colours, and 0xFF introduces one last literal.
    EXPECT_EQ(stream, (Bytes{0xFE, 0, 1, 5, 1, 2, 0xFF, 2}));
    bool ok = false;
    std::vector<std::uint32_t> out = Decode(stream, pixels.size(), palette, &ok);
    ASSERT_TRUE(ok);
    // The hidden pixels have alpha 0. The run of 5 gives its first 2 pixels the left colour and
    // the other 3 the right one.
    EXPECT_EQ(out, (std::vector<std::uint32_t>{0xFF0000FFu, 0xFF00FF00u, 0x0000FF00u, 0x0000FF00u, 0x00FF0000u,
                                               0x00FF0000u, 0x00FF0000u, 0xFFFF0000u}));

    // Long stretches split at 123 pixels; a transparent start takes the first opaque colour.
    std::vector<std::uint32_t> longer(130, 0x00000000u);
    longer.insert(longer.end(), 300, 0xFF00FF00u);
    Bytes s2;
    EncodePaletteRuns(s2, longer.data(), paletteBytes.data(), 3, longer.size());
    // 130 = 123 + 7. A transparent run takes three bytes, so the second one starts at s2[3].
    EXPECT_EQ(s2[0], 123);
    EXPECT_EQ(s2[1], 1);
    EXPECT_EQ(s2[2], 1);
    EXPECT_EQ(s2[3], 7);
    out = Decode(s2, longer.size(), palette, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out[0], 0x0000FF00u);
    // Pixel 429 is the last of 430. The opaque stretch of 300 exceeds any one-byte count, so
    // reaching this pixel also proves that literals split and join correctly.
    EXPECT_EQ(out[429], 0xFF00FF00u);

    // Damaged streams: an index beyond the palette, a run past the pixels, a cut run, too few.
    out = Decode(Bytes{0xFF, 3}, 1, palette, &ok);
    EXPECT_FALSE(ok);
    out = Decode(Bytes{4, 0, 3}, 4, palette, &ok);
    EXPECT_FALSE(ok);
    out = Decode(Bytes{0xFE, 0, 0}, 1, palette, &ok);
    EXPECT_FALSE(ok);
    out = Decode(Bytes{5, 0, 0}, 4, palette, &ok);
    EXPECT_FALSE(ok);
    // Three literals are announced and two are present; the next stream lacks the second hidden
    // colour of its run.
    out = Decode(Bytes{0xFD, 0, 1}, 3, palette, &ok);
    EXPECT_FALSE(ok);
    out = Decode(Bytes{3, 0}, 3, palette, &ok);
    EXPECT_FALSE(ok);
    out = Decode(Bytes{0xFF, 0}, 2, palette, &ok);
    EXPECT_FALSE(ok);
}

TEST(TextureCodecs, JpegInMemory) {
    // Holds the libjpeg messages back from the output and lets the end of the test search them.
    platform::DebugCapture quiet;
    const std::uint32_t w = 16, h = 8;
    Bytes rgb(w * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = std::uint8_t(i % 3 == 0 ? 180 : i % 3 == 1 ? 90 : 30);
    Bytes stream{0xAA};
    ASSERT_TRUE(CompressJpegImage(stream, rgb.data(), w, h, "test"));
    EXPECT_EQ(stream[0], 0xAA); // appended
    Bytes jpeg(stream.begin() + 1, stream.end());
    Bytes back(rgb.size());
    ASSERT_TRUE(DecompressJpegImage(jpeg.data(), jpeg.size(), back.data(), w, h));
    // JPEG is lossy, so even this flat colour may come back a few steps off.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        ASSERT_NEAR(back[i], rgb[i], 4) << i;

    // A stream of another size than its level, or damaged, is refused.
    EXPECT_FALSE(DecompressJpegImage(jpeg.data(), jpeg.size(), back.data(), h, w));
    EXPECT_FALSE(DecompressJpegImage(jpeg.data(), jpeg.size(), back.data(), w, h / 2));
    EXPECT_FALSE(DecompressJpegImage(jpeg.data(), jpeg.size() / 2, back.data(), w, h));
    EXPECT_FALSE(DecompressJpegImage(rgb.data(), rgb.size(), back.data(), w, h));
    EXPECT_FALSE(DecompressJpegImage(jpeg.data(), 0, back.data(), w, h));

    // A libjpeg error while coding reaches the caller, with nothing appended.
    Bytes untouched{1, 2};
    // Width 0 makes libjpeg raise its error, which must come back as false instead of ending the
    // process.
    EXPECT_FALSE(CompressJpegImage(untouched, rgb.data(), 0, h, "empty"));
    EXPECT_EQ(untouched, (Bytes{1, 2}));
    EXPECT_TRUE(quiet.Contains("Previous error pertains to: JPEG Compression failed on image empty"));
}

TEST(TextureCodecs, HeaderChecks) {
    CTextureBitmap b;
    b.width = b.height = 16;
    b.bytesPerPixel = 4;
    b.log2Width = b.log2Height = 4;
    b.mipCount = 5;
    b.level0Size = 1024;
    // Five levels of four-byte pixels from 16 x 16 to 1 x 1. A side of 16 halves only four times,
    // so a sixth level cannot exist.
    b.dataSize = 1024 + 256 + 64 + 16 + 4;
    EXPECT_TRUE(CheckBitmapHeader(b));
    b.mipCount = 6;
    EXPECT_FALSE(CheckBitmapHeader(b));

    // One level of any size; a chain needs power-of-two sides.
    CTextureBitmap odd;
    odd.width = 12;
    odd.height = 5;
    odd.bytesPerPixel = 3;
    // The log2 fields round down: 12 gives 3 and 5 gives 2.
    odd.log2Width = 3;
    odd.log2Height = 2;
    odd.mipCount = 1;
    odd.level0Size = odd.dataSize = 12 * 5 * 3;
    EXPECT_TRUE(CheckBitmapHeader(odd));
    odd.mipCount = 2;
    odd.dataSize = odd.level0Size + odd.level0Size / 4;
    EXPECT_FALSE(CheckBitmapHeader(odd));

    std::vector<std::uint32_t> offsets{0, 1024, 1280, 1344, 1360};
    b.mipCount = 5;
    EXPECT_TRUE(CheckLevelOffsets(b, offsets));
    // The last level needs 4 bytes of the 1364. Offset 1362 leaves 2 and offset 1364 leaves none;
    // dropping the entry leaves four offsets for five levels.
    offsets[4] = 1362;
    EXPECT_FALSE(CheckLevelOffsets(b, offsets));
    offsets[4] = 1364;
    EXPECT_FALSE(CheckLevelOffsets(b, offsets));
    offsets.pop_back();
    EXPECT_FALSE(CheckLevelOffsets(b, offsets));
}

/*
 * Compresses byte strings with PaletteCompress and expands them with PaletteDecompress, checking
 * equality, exact stream sizes and refusals. A stream is a byte vector plus a bit count, because
 * its last byte may be partly used, and the decoder needs both. RoundTrip carries data through the
 * pair, while ModelBits works out the model's share of a stream so that a test can state its exact
 * length.
 */
#include "engine/image/sprite_compressor.h"

#include "engine/core/rand15.h"
#include "platform/debug/debug.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RoundTrip(const Bytes& in, std::uint32_t* bits = nullptr) {
    std::uint32_t bitCount = 0;
    Bytes coded = PaletteCompress(in.data(), in.size(), &bitCount);
    EXPECT_EQ(coded.size(), (bitCount + 7) / 8);
    // The spare byte lets a decode that runs one byte too long show up as a mismatch, and keeps
    // the buffer non-empty for empty input.
    Bytes out(in.size() + 1);
    std::size_t produced = 0;
    EXPECT_TRUE(PaletteDecompress(out.data(), out.size(), &produced, coded.data(), coded.size(), bitCount));
    out.resize(produced);
    if (bits)
        *bits = bitCount;
    return out;
}

// A context costs 3 bits for k plus 8 bits for each of its 2^k - 1 entries: k = 0 costs 3 bits, k
// = 2 costs 3 + 8 * 3 = 27.
std::uint32_t ModelBits(const Bytes& in) {
    CompressionModel m;
    BuildCompressionModel(in.data(), in.size(), m);
    std::uint32_t bits = 0;
    for (int c = 0; c < 256; ++c)
        bits += 3 + 8 * ((1u << m.k[c]) - 1);
    return bits;
}

} // namespace

TEST(SpriteCompressor, RoundTripsBodies) {
    Bytes runs;
    runs.push_back(7);
    runs.insert(runs.end(), 300, 9); // 1 + 273 + 26
    runs.push_back(9 + 1);
    Bytes sprite;
    SRand15(5);
    for (int i = 0; i < 3000; ++i)
        sprite.insert(sprite.end(), 1 + Rand15() % 20, static_cast<std::uint8_t>(Rand15() % 12));
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    Bytes lengths; // runs of every length class boundary
    // n + 1 equal bytes are a first byte and n repeats. 547 is 2 * 273 + 1, one past two runs of
    // 273. The 200 between them differs from the run values, so neighbouring runs cannot merge.
    for (int n : {1, 2, 3, 4, 18, 19, 273, 274, 547})
        lengths.insert(lengths.end(), n + 1, static_cast<std::uint8_t>(n & 0xFF)), lengths.push_back(200);
    for (const Bytes& in : {runs, sprite, all, lengths, Bytes{42}, Bytes{1, 1}, Bytes{0, 0, 0, 0, 0}})
        EXPECT_EQ(RoundTrip(in), in);
}

TEST(SpriteCompressor, StreamShapes) {
    std::uint32_t bits = 0;
    RoundTrip(Bytes{42}, &bits);
    EXPECT_EQ(bits, ModelBits(Bytes{42}) + 8) << "one byte: the model and 8 bits";
    Bytes none;
    EXPECT_EQ(RoundTrip(none, &bits), none);
    // Empty input still carries the whole model, 768 bits or 96 bytes.
    EXPECT_EQ(bits, 256u * 3);
    // Every context with k = 0 (all bytes different): literals without index bits.
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    RoundTrip(all, &bits);
    EXPECT_EQ(bits, 256u * 3 + 8 * 256);
    // The same input always gives the same stream.
    std::uint32_t b1, b2;
    Bytes s(500);
    for (int i = 0; i < 500; ++i)
        s[i] = static_cast<std::uint8_t>((i * 7) % 13);
    EXPECT_EQ(PaletteCompress(s.data(), s.size(), &b1), PaletteCompress(s.data(), s.size(), &b2));
    EXPECT_EQ(b1, b2);
}

TEST(SpriteCompressor, DamagedStreamsFail) {
    Bytes in(400);
    for (int i = 0; i < 400; ++i)
        in[i] = static_cast<std::uint8_t>(i / 30);
    std::uint32_t bits = 0;
    Bytes coded = PaletteCompress(in.data(), in.size(), &bits);
    Bytes out(400);
    std::size_t produced;
    platform::DebugCapture capture;
    EXPECT_FALSE(PaletteDecompress(out.data(), 399, &produced, coded.data(), coded.size(), bits)) << "output bound";
    EXPECT_FALSE(PaletteDecompress(out.data(), 400, &produced, coded.data(), coded.size() - 2, bits))
        << "bits beyond the data";
    // The model alone takes at least 768 bits, so 100 bits end inside it.
    EXPECT_FALSE(PaletteDecompress(out.data(), 400, &produced, coded.data(), coded.size(), 100)) << "model cut";
    Bytes k7 = coded;
    // Setting the low three bits of the first byte turns the first context's k into 7.
    k7[0] |= 7;
    EXPECT_FALSE(PaletteDecompress(out.data(), 400, &produced, k7.data(), k7.size(), bits)) << "k above 4";
    EXPECT_TRUE(capture.Contains("Compressed sprite body damaged"));
}

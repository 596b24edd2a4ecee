// libs: brevolt_image
// Compressed sprite bodies: the first four bytes give the bit count, the rest is the stream.
#include "engine/image/sprite_compressor.h"
#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_seeds.h"
#include "platform/debug/debug.h"

#include <cstring>

// Decompresses a sprite body, then compresses the result and decompresses it again, trapping
// unless the same bytes return. The seeds come from the compressor itself: a single byte, an empty
// body, one long run and a mix of short runs.
static fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    std::vector<std::vector<std::uint8_t>> bodies = {{1}, {}, std::vector<std::uint8_t>(300, 9)};
    std::vector<std::uint8_t> mixed;
    // Runs of seven equal bytes cycling through 0 to 10: i = 0 to 6 give 0, 76 gives 10, and 77
    // starts again at 0.
    for (int i = 0; i < 600; ++i)
        mixed.push_back(static_cast<std::uint8_t>((i / 7) % 11));
    bodies.push_back(mixed);
    for (const auto& body : bodies) {
        std::uint32_t bits = 0;
        std::vector<std::uint8_t> coded = PaletteCompress(body.data(), body.size(), &bits);
        std::vector<std::uint8_t> seed(4);
        // Copied in the machine's byte order, as the entry point copies it out.
        std::memcpy(seed.data(), &bits, 4);
        seed.insert(seed.end(), coded.begin(), coded.end());
        seeds.push_back(seed);
    }
    return seeds;
}
BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Quiet();
    if (size < 4)
        return 0;
    std::uint32_t bits;
    std::memcpy(&bits, data, 4);
    // Fixed output room, whatever bit count the input claims.
    std::vector<std::uint8_t> out(4096);
    std::size_t produced = 0;
    if (PaletteDecompress(out.data(), out.size(), &produced, data + 4, size - 4, bits)) {
        // What decodes must code again and decode to the same bytes.
        std::uint32_t again = 0;
        std::vector<std::uint8_t> coded = PaletteCompress(out.data(), produced, &again);
        // One spare byte lets an overlong result show up as n != produced, and keeps the buffer
        // non-empty when nothing was produced.
        std::vector<std::uint8_t> back(produced + 1);
        std::size_t n = 0;
        if (!PaletteDecompress(back.data(), back.size(), &n, coded.data(), coded.size(), again) || n != produced ||
            std::memcmp(back.data(), out.data(), n) != 0)
            __builtin_trap();
    }
    return 0;
}

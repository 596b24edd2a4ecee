// libs: brevolt_render
// Targa files imported into textures with and without the registry's options, then sampled.
#include "engine/render/texture.h"
#include "engine/render/texture_pixels.h"
#include "fuzz/fuzz_seeds.h"
#include "platform/files/files.h"

#include <filesystem>
#include <random>

// Imports the input twice, under different load options, and samples a texel from each texture
// that loads. Seeds are made by writing small files with the engine's own writer and reading them
// back.
static fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    // The random number keeps runs that share the temporary directory from overwriting each
    // other's file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("targa_seed_" + std::to_string(std::random_device{}()) + ".tga"))
            .string();
    // Room for four bytes per pixel, 140 in all; the three-byte files need only 105.
    std::vector<std::uint8_t> pixels(7 * 5 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(i * 37 + (i % 4 == 3 ? 0 : 11));
    for (std::uint32_t bytes : {3u, 4u})
        for (bool flip : {false, true})
            if (WriteTargaFile(path.c_str(), pixels.data(), 7, 5, bytes, flip))
                if (auto file = platform::ReadWholeFile(path))
                    seeds.push_back(std::move(*file));
    platform::RemoveFile(path);
    return seeds;
}
BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::uint32_t options : {0u, loadopt::kRegistryTarga}) {
        CTexture texture;
        if (!LoadTargaFromMemory(texture, data, size, options, "fuzz.tga"))
            continue;
        TColor texel;
        // The negative coordinate samples outside the 0 to 1 range.
        const float uv[2] = {0.7f, -0.3f};
        texture.bitmap->GetTexelColor(&texel, uv, 31);
    }
    return 0;
}

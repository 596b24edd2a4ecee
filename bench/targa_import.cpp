// libs: brevolt_render
// Importing 1024 x 1024 Targa files into textures with the registry's options (square, power of
// two, mip chain, 32-bit ARGB) beside stb_image decoding the same files into the same texel
// layout, and the 32-bit import beside the 24-bit one.
#include "engine/render/texture.h"
#include "engine/render/texture_pixels.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"

#include "bench/interleaved.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>

namespace {

constexpr std::uint32_t kSide = 1024;

// Two files written once for the whole run: a painted-looking picture, 24-bit, and the same
// with an alpha channel that is mostly opaque with cut-out and soft areas.
struct Files {
    std::string dir, path24, path32;
    Files() {
        // The 24-bit import says it converts, every time.
        platform::SetDebugSink([](std::string_view) {});
        dir =
            (std::filesystem::temp_directory_path() / ("brevolt_targa_bench_" + std::to_string(std::random_device{}())))
                .string();
        std::filesystem::create_directories(dir);
        path24 = dir + "/picture24.tga";
        path32 = dir + "/picture32.tga";
        std::vector<std::uint8_t> rgb(kSide * kSide * 3), argb(kSide * kSide * 4);
        for (std::uint32_t y = 0; y < kSide; ++y)
            for (std::uint32_t x = 0; x < kSide; ++x) {
                const std::size_t i = std::size_t(y) * kSide + x;
                const std::uint8_t b = std::uint8_t(x * 3 + y), g = std::uint8_t((x ^ y) * 5), r = std::uint8_t(y * 7);
                const std::uint8_t a = (x / 64 + y / 64) % 5 == 0 ? 0 : (x % 97 < 8 ? std::uint8_t(x * 2) : 255);
                rgb[3 * i] = argb[4 * i] = b;
                rgb[3 * i + 1] = argb[4 * i + 1] = g;
                rgb[3 * i + 2] = argb[4 * i + 2] = r;
                argb[4 * i + 3] = a;
            }
        if (!WriteTargaFile(path24.c_str(), rgb.data(), kSide, kSide, 3, false) ||
            !WriteTargaFile(path32.c_str(), argb.data(), kSide, kSide, 4, false))
            std::abort();
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const Files& TheFiles() {
    static Files files;
    return files;
}

void ImportOurs(const std::string& path) {
    CTexture texture;
    PackedFileSource source;
    source.Set(path.c_str(), PackedFileSource::kWholeFile);
    if (!texture.LoadTarga(&source, loadopt::kRegistryTarga))
        std::abort();
    benchmark::DoNotOptimize(texture.bitmap->data.get());
}

// stb_image gives R, G, B, A bytes; the texture's level 0 holds B, G, R, A (0xAARRGGBB words).
void ImportStb(const std::string& path, std::vector<std::uint8_t>& out) {
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!pixels)
        std::abort();
    const std::size_t count = std::size_t(w) * h;
    out.resize(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        out[4 * i] = pixels[4 * i + 2];
        out[4 * i + 1] = pixels[4 * i + 1];
        out[4 * i + 2] = pixels[4 * i];
        out[4 * i + 3] = pixels[4 * i + 3];
    }
    stbi_image_free(pixels);
    benchmark::DoNotOptimize(out.data());
}

void BM_TargaImportAgainstStb(benchmark::State& state) {
    const std::string& path = state.range(0) == 32 ? TheFiles().path32 : TheFiles().path24;
    std::vector<std::uint8_t> stbOut;
    bench::Interleave(
        state, "ours", [&] { ImportOurs(path); }, "stb", [&] { ImportStb(path, stbOut); }, "rate_over_stb");
}

// rate_32_over_24 is the 24-bit time over the 32-bit one: at least 1 / 1.5 while the 32-bit import
// takes at most 1.5 times as long as the 24-bit one.
void BM_TargaImport32Against24(benchmark::State& state) {
    bench::Interleave(
        state, "import32", [] { ImportOurs(TheFiles().path32); }, "import24", [] { ImportOurs(TheFiles().path24); },
        "rate_32_over_24");
}

} // namespace

BENCHMARK(BM_TargaImportAgainstStb)->Arg(32)->Arg(24)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargaImport32Against24)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// libs: brevolt_image
// Full-screen sprite draws into a 16-bit surface beside memcpy of the same bytes, and TGA
// decoding beside stb_image on the same file.
#include "engine/image/generic_dib.h"
#include "engine/image/image_readers.h"
#include "engine/image/palettized_dib.h"
#include "engine/image/rle_dib.h"
#include "platform/debug/debug.h"

#include <benchmark/benchmark.h>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>

namespace {

constexpr int kW = 640, kH = 480;

// Interface art: a picture of few colours (so the palette needs no reduction) with
// transparent margins, soft edges and a drop shadow when asked for alpha.
std::unique_ptr<QKGenericDibImpl> Picture(int w, int h, bool withAlpha) {
    return PaintPicture(w, h, withAlpha, [withAlpha](int x, int y, std::uint8_t* p) -> std::uint8_t {
        // Neighbours mostly differ, as in painted art (about 500 colours).
        p[0] = static_cast<std::uint8_t>(((x * 7 + y) % 8) * 32);
        p[1] = static_cast<std::uint8_t>(((x / 3 + y / 5) % 8) * 32);
        p[2] = static_cast<std::uint8_t>(((y / 60) % 8) * 32);
        if (!withAlpha)
            return 255;
        int cell = (x % 80);
        if (cell >= 76) { // shadow strip
            p[0] = p[1] = p[2] = 0;
            return 96;
        }
        return cell < 4 ? 0 : cell < 6 ? 128 : 255;
    });
}

struct Target {
    explicit Target(int format = 16)
        : pixels(static_cast<std::size_t>(kW) * kH * BytesPerPixelOf(format), 0x33), desc{pixels.data(), kW, kH,
                                                                                          kW * BytesPerPixelOf(format),
                                                                                          format} {}
    std::vector<std::uint8_t> pixels;
    SurfaceDesc desc;
};

// The image's colours are put in imageFormat first; a target of another format makes the draw
// convert.
void Draw(benchmark::State& state, QKDibImpl& image, int targetFormat = 16, int imageFormat = 16) {
    Target t(targetFormat);
    image.SetPixelFormat(imageFormat);
    for (auto _ : state) {
        image.BltWholeToSurface(&t.desc, 0, 0, kW, kH);
        benchmark::DoNotOptimize(t.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
    state.SetBytesProcessed(state.iterations() * kW * kH * BytesPerPixelOf(targetFormat));
}

void BM_PalettizedPlainRows(benchmark::State& state) {
    auto picture = Picture(kW, kH, false);
    QKPalettizedDibImpl sprite;
    sprite.BltFromGeneric(picture.get(), nullptr, nullptr);
    if (sprite.IsRunLengthCoded()) {
        state.SkipWithError("expected plain rows");
        return;
    }
    Draw(state, sprite);
}

void BM_PalettizedRunLengthRows(benchmark::State& state) {
    auto picture = Picture(kW, kH, true);
    QKPalettizedDibImpl sprite;
    sprite.BltFromGeneric(picture.get(), nullptr, nullptr);
    Draw(state, sprite);
}

// The same into a 32-bit target (the palette stays 5-5-5, as art sets leave it for such screens).
void BM_PalettizedPlainRows32(benchmark::State& state) {
    auto picture = Picture(kW, kH, false);
    QKPalettizedDibImpl sprite;
    sprite.BltFromGeneric(picture.get(), nullptr, nullptr);
    Draw(state, sprite, 32, 15);
}

void BM_PalettizedRunLengthRows32(benchmark::State& state) {
    auto picture = Picture(kW, kH, true);
    QKPalettizedDibImpl sprite;
    sprite.BltFromGeneric(picture.get(), nullptr, nullptr);
    Draw(state, sprite, 32, 15);
}

// Art sets attach each sprite's block before drawing it: the block is checked every time.
void BM_PalettizedAttachAndDraw(benchmark::State& state) {
    auto picture = Picture(kW, kH, true);
    QKPalettizedDibImpl sprite;
    sprite.BltFromGeneric(picture.get(), nullptr, nullptr);
    sprite.SetPixelFormat(16);
    std::vector<std::uint8_t> block = sprite.SaveToBuffer();
    QKPalettizedDibImpl shared;
    Target t;
    for (auto _ : state) {
        shared.AttachData(block.data(), block.size());
        shared.BltWholeToSurface(&t.desc, 0, 0, kW, kH);
        benchmark::DoNotOptimize(t.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

// Half-size art drawn at twice its size (each pixel as 2 x 2); items are target pixels, as
// for the plain draw.
void BM_PalettizedDoubledRows(benchmark::State& state) {
    auto picture = Picture(kW / 2, kH / 2, true);
    QKPalettizedDibImpl sprite;
    sprite.BltFromGeneric(picture.get(), nullptr, nullptr);
    sprite.SetPixelFormat(16);
    Target t;
    for (auto _ : state) {
        // A target one pixel wider than twice the source's right edge selects the doubled draw.
        sprite.BltWholeToSurface(&t.desc, 0, 0, kW + 1, kH + 1);
        benchmark::DoNotOptimize(t.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_C2RunLengthRows(benchmark::State& state) {
    auto picture = Picture(kW, kH, true);
    QKRleDibImpl sprite;
    sprite.BltFromGeneric(picture.get(), nullptr, nullptr);
    Draw(state, sprite);
}

void BM_C2OpaqueRows(benchmark::State& state) {
    auto picture = Picture(kW, kH, false);
    picture->SetColorKeyRGB(0x01FFFFFFu); // a disabled key: plain rows
    QKRleDibImpl sprite;
    sprite.BltFromGeneric(picture.get(), nullptr, nullptr);
    Draw(state, sprite);
}

// Every pixel blended: the cost of the blend loop alone, beside BM_C2OpaqueRows. Argument:
// the target's format (16 is the image's own layout; 15, 24 and 32 blend across layouts).
void BM_C2BlendRows(benchmark::State& state) {
    auto picture = PaintPicture(kW, kH, true, [](int x, int y, std::uint8_t* p) -> std::uint8_t {
        p[0] = static_cast<std::uint8_t>(x * 3);
        p[1] = static_cast<std::uint8_t>(y * 5);
        p[2] = static_cast<std::uint8_t>(x + y);
        return 128;
    });
    QKRleDibImpl sprite;
    sprite.BltFromGeneric(picture.get(), nullptr, nullptr);
    Draw(state, sprite, static_cast<int>(state.range(0)));
}

// The interface picture across layouts. Argument: the target's format.
void BM_C2RunLengthRowsInto(benchmark::State& state) {
    auto picture = Picture(kW, kH, true);
    QKRleDibImpl sprite;
    sprite.BltFromGeneric(picture.get(), nullptr, nullptr);
    Draw(state, sprite, static_cast<int>(state.range(0)));
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> a(kW * kH * 2, 1), b(kW * kH * 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
    state.SetBytesProcessed(state.iterations() * a.size());
}

// A photo-like 1024 x 768 picture, as TGA files of each kind.
const std::vector<std::uint8_t>& TgaFile(bool rle, bool alpha) {
    static std::vector<std::uint8_t> files[4];
    auto& f = files[rle * 2 + alpha];
    if (f.empty()) {
        auto picture = Picture(1024, 768, alpha);
        f = WriteTga(*picture->GetBitmapHandle(), picture->AlphaMap(), rle, false);
    }
    return f;
}

void BM_TgaOurs(benchmark::State& state) {
    const auto& file = TgaFile(state.range(0), state.range(1));
    for (auto _ : state) {
        DecodedImage image;
        if (!ReadTga(file.data(), file.size(), image)) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(image.section->Bits());
    }
    state.SetItemsProcessed(state.iterations() * 1024 * 768);
}

void BM_TgaStb(benchmark::State& state) {
    const auto& file = TgaFile(state.range(0), state.range(1));
    for (auto _ : state) {
        int w, h, n;
        stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 0);
        if (!pixels) {
            state.SkipWithError("stb decode failed");
            return;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.SetItemsProcessed(state.iterations() * 1024 * 768);
}

} // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_PalettizedPlainRows);
BENCHMARK(BM_PalettizedRunLengthRows);
BENCHMARK(BM_PalettizedPlainRows32);
BENCHMARK(BM_PalettizedRunLengthRows32);
BENCHMARK(BM_PalettizedAttachAndDraw);
BENCHMARK(BM_PalettizedDoubledRows);
BENCHMARK(BM_C2OpaqueRows);
BENCHMARK(BM_C2RunLengthRows);
BENCHMARK(BM_C2BlendRows)->Arg(16)->Arg(15)->Arg(24)->Arg(32);
BENCHMARK(BM_C2RunLengthRowsInto)->Arg(15)->Arg(32);
// Arguments: run-length coded, with alpha.
BENCHMARK(BM_TgaOurs)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});
BENCHMARK(BM_TgaStb)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

int main(int argc, char** argv) {
    platform::SetDebugSink([](std::string_view) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

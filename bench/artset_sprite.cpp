// libs: brevolt_ui
// Art set sprites drawn into a 640 x 480 16-bit screen: a full-screen run-length entry through
// CArtsetSprite::Draw beside BltToSurface of its block; run-length rows beside plain rows of
// the same opaque pixels; and a half-size entry drawn doubled, per target pixel.
#include "engine/core/byte_io.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/image/generic_dib.h"
#include "engine/image/palettized_dib.h"
#include "engine/ui/art_set.h"
#include "engine/ui/art_set_writer.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <random>
#include <string>

namespace {

constexpr int kW = 640, kH = 480;

// Interface art: neighbours mostly differ (about 500 colours before the palette), with
// transparent margins, soft edges and shadow strips when asked for alpha; opaque says whether
// the alpha map exists but is all opaque (run-length rows of opaque pixels).
std::unique_ptr<QKGenericDibImpl> Picture(int w, int h, bool withAlpha, bool opaque = false) {
    return PaintPicture(w, h, withAlpha, [withAlpha, opaque](int x, int y, std::uint8_t* p) -> std::uint8_t {
        p[0] = static_cast<std::uint8_t>(((x * 7 + y) % 8) * 32);
        p[1] = static_cast<std::uint8_t>(((x / 3 + y / 5) % 8) * 32);
        p[2] = static_cast<std::uint8_t>(((y / 60) % 8) * 32);
        if (!withAlpha || opaque)
            return 255;
        int cell = x % 80;
        if (cell >= 76) {
            p[0] = p[1] = p[2] = 0;
            return 96;
        }
        return cell < 4 ? 0 : cell < 6 ? 128 : 255;
    });
}

struct Target {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kW * kH * 2, 0x33);
    SurfaceDesc desc{pixels.data(), kW, kH, kW * 2, 16};
};

// An art set of one entry, "Art", showing the block at 0, 0, loaded from a file.
struct OneEntrySet {
    explicit OneEntrySet(std::vector<std::uint8_t> block) {
        ArtsetWriter w;
        ArtsetImageSpec image;
        image.block = w.AddBlock(block);
        ArtsetFrameSpec frame;
        frame.images.push_back(image);
        w.AddEntry({"Art", {frame}});
        path = (std::filesystem::temp_directory_path() /
                ("bench_artset_" + std::to_string(std::random_device{}()) + ".bin"))
                   .string();
        ok = w.WriteFile(path) && set.Load(path.c_str());
        sprite = ok ? set.CreateSprite("Art") : nullptr;
    }
    ~OneEntrySet() { platform::RemoveFile(path); }
    std::string path;
    bool ok = false;
    CArtset set;
    CArtsetSprite* sprite = nullptr;
};

void DrawSprite(benchmark::State& state, std::vector<std::uint8_t> block, bool doubled) {
    ScreenPixelFormat() = platform::PixelFormat::Rgb565;
    OneEntrySet art(std::move(block));
    if (!art.sprite) {
        state.SkipWithError("the art set did not load");
        return;
    }
    Target t;
    for (auto _ : state) {
        art.sprite->Draw(&t.desc, 0, 0, doubled);
        benchmark::DoNotOptimize(t.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH); // target pixels
}

// The entry's block drawn straight through BltToSurface, attached where the art set holds it.
void DrawBlock(benchmark::State& state, std::vector<std::uint8_t> block) {
    OneEntrySet art(std::move(block));
    QKPalettizedDibImpl image;
    ByteReader r(art.set.GetData(), art.set.GetSize());
    // Entry 0, its frame 0, that frame's image 0, the image's data offset.
    r.Seek(88);
    r.Seek(r.U32() + 68);
    r.Seek(r.U32() + 28);
    r.Seek(r.U32() + 24);
    std::size_t at = r.U32() + 64u;
    if (!art.ok || !r.Ok() || at >= art.set.GetSize() ||
        !image.AttachData(art.set.GetData() + at, art.set.GetSize() - at)) {
        state.SkipWithError("the block did not attach");
        return;
    }
    image.SetPixelFormat(16);
    Target t;
    for (auto _ : state) {
        image.BltToSurface(&t.desc, 0, 0, image.width - 1, image.height - 1, 0, 0, kW - 1, kH - 1);
        benchmark::DoNotOptimize(t.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

std::vector<std::uint8_t> Block(int w, int h, bool withAlpha, bool opaque = false, bool wantRunLength = true) {
    std::vector<std::uint8_t> block = WriteQKBlock(*Picture(w, h, withAlpha, opaque));
    QKPalettizedDibImpl check;
    if (!check.AttachData(block.data(), block.size()) || check.IsRunLengthCoded() != wantRunLength)
        return {};
    return block;
}

// The full-screen run-length entry and its block drawn directly.
void BM_ArtsetSpriteRunLength(benchmark::State& state) {
    DrawSprite(state, Block(kW, kH, true), false);
}
void BM_BlockRunLength(benchmark::State& state) {
    DrawBlock(state, Block(kW, kH, true));
}

// The same opaque pixels as run-length rows and as plain rows.
void BM_ArtsetSpriteOpaqueRunLength(benchmark::State& state) {
    DrawSprite(state, Block(kW, kH, true, true), false);
}
void BM_ArtsetSpritePlain(benchmark::State& state) {
    DrawSprite(state, Block(kW, kH, false, false, false), false);
}

// Half-size plain art drawn doubled: items are target pixels, as for the plain draw above.
void BM_ArtsetSpriteDoubled(benchmark::State& state) {
    DrawSprite(state, Block(kW / 2, kH / 2, false, false, false), true);
}

const bool kQuiet = [] {
    platform::SetDebugSink([](std::string_view) {});
    return true;
}();

} // namespace

BENCHMARK(BM_ArtsetSpriteRunLength);
BENCHMARK(BM_BlockRunLength);
BENCHMARK(BM_ArtsetSpriteOpaqueRunLength);
BENCHMARK(BM_ArtsetSpritePlain);
BENCHMARK(BM_ArtsetSpriteDoubled);
BENCHMARK_MAIN();

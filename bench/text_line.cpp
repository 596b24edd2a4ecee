// libs: brevolt_ui
// DrawTextLine of 60 characters at 16 pixels into a 640x480 16-bit target, at supersampling 0,
// 1 and 2, beside a FreeType render-and-blend loop written by hand (every glyph rendered on each
// call), each pair timed in turn. The loop that keeps its rendered glyphs is reported too, and
// the shared text bitmap's memory at 640x480 and 800x600.
#include "engine/ui/font.h"
#include "platform/files/files.h"
#include "platform/font/reference_text.h"

#include <benchmark/benchmark.h>

#include "interleaved.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

const char kLine[] = "The 3rd brigade holds the ridge; cavalry rides at dawn 1863.";
// The array's size includes the terminating zero, so one is taken off. An edit to the text that
// changes its length stops the build rather than quietly changing the work being timed.
static_assert(sizeof kLine - 1 == 60);

std::string FontsFolder() {
    return platform::ExecutableFolder() + "/data/fonts";
}

// desc.bits points into this object's own vector, so a copied Target would still draw into the
// buffer of the one it came from. The pitch is in bytes: 640 pixels of two bytes give 1280, the
// same value the reference loop is handed.
struct Target {
    Target(int w, int h) : pixels(static_cast<std::size_t>(w) * h, 0x0841) {
        desc.bits = reinterpret_cast<std::uint8_t*>(pixels.data());
        desc.width = w;
        desc.height = h;
        desc.pitch = 2 * w;
        desc.bitsPerPixel = 16;
    }
    std::vector<std::uint16_t> pixels;
    SurfaceDesc desc;
};

void RunAgainstReference(benchmark::State& state, bool keepGlyphs) {
    const int supersample = static_cast<int>(state.range(0));
    CFontManager fonts(FontsFolder().c_str());
    CFont* font = fonts.GetFont("Arial", 16, 0xF0E0C0, false, false, false, 0, 0, 0, supersample);
    auto reference = platform::ReferenceTextLine::Open(FontsFolder() + "/LiberationSans-Regular.ttf", 16, keepGlyphs);
    // A font object alone is not enough: a line that measures zero or less is also taken as
    // missing data, since there would be nothing to draw and the comparison would mean nothing.
    if (!font || !reference || font->GetTextWidth(kLine) <= 0) {
        state.SkipWithError("the demo fonts are missing (build demo_data)");
        return;
    }
    Target ours(640, 480), theirs(640, 480);
    const ImageRect clip{0, 0, 639, 479};
    int row = 0;
    bench::Interleave(
        state, "DrawTextLine",
        [&] {
            font->DrawTextLine(&ours.desc, 10, 10 + row, kLine, clip, -1);
            // The row runs 0, 20, ... 420 and back to 0, so the text's top stays between 10 and
            // 430 and a 16-pixel line fits in 480 rows. Only this side moves the row; the
            // reference draws at whatever row was left here.
            row = (row + 20) % 440;
        },
        "reference", [&] { reference->Draw(theirs.desc.bits, 640, 480, 1280, 10, 10 + row, kLine, 0xF0E0C0); });
    state.counters["text_width"] = font->GetTextWidth(kLine);
}

void BM_TextLineVsRenderLoop(benchmark::State& state) {
    RunAgainstReference(state, false);
}
BENCHMARK(BM_TextLineVsRenderLoop)->Arg(0)->Arg(1)->Arg(2)->UseManualTime();

void BM_TextLineVsCachedLoop(benchmark::State& state) {
    RunAgainstReference(state, true);
}
BENCHMARK(BM_TextLineVsCachedLoop)->Arg(0)->Arg(1)->Arg(2)->UseManualTime();

void BM_TextBitmapMemory(benchmark::State& state) {
    CFontManager fonts(FontsFolder().c_str());
    CFont* font = fonts.GetFont("Arial", 16, 0xFFFFFF, false, false, false, 0, 0, 0, 0);
    Target small(640, 480), large(800, 600);
    auto bytes = [] {
        // The bitmap is one object shared by both targets, so its size has to be read right after
        // each draw, before a draw into the other target can change it.
        const TextBitmap& b = SharedTextBitmap();
        return static_cast<double>(b.pixels.size() + b.coverage.size());
    };
    double at640 = 0, at800 = 0;
    for (auto _ : state) {
        font->DrawTextLine(&small.desc, 0, 0, "x", {0, 0, 639, 479}, -1);
        at640 = bytes();
        font->DrawTextLine(&large.desc, 0, 0, "x", {0, 0, 799, 599}, -1);
        at800 = bytes();
    }
    state.counters["MiB_640x480"] = at640 / (1 << 20);
    state.counters["MiB_800x600"] = at800 / (1 << 20);
}
// Three fixed passes are enough, because the result is the two memory counters and not a time.
BENCHMARK(BM_TextBitmapMemory)->Iterations(3);

} // namespace

BENCHMARK_MAIN();

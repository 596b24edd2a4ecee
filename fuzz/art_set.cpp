// libs: brevolt_ui
// Art set files: loaded (read and mapped), every entry's sprite and a random one made, their
// frames walked, drawn into every target format at normal and double size, hit-tested, and
// reloaded across a screen format switch.
#include "engine/ui/art_set.h"
#include "engine/core/byte_io.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/image/generic_dib.h"
#include "engine/image/palettized_dib.h"
#include "engine/ui/art_set_writer.h"
#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_seeds.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace {

// Integer division makes the black pixels come in runs of up to three, which gives run-length
// coding something to join. Pixel (4, 1) has 4 / 3 + 1 = 2, so it is not black and gets 64, 60,
// 30. A width above 16 would wrap the first channel.
std::unique_ptr<QKGenericDibImpl> Picture(int w, int h, bool withAlpha) {
    return PaintPicture(w, h, withAlpha, [](int x, int y, std::uint8_t* p) {
        bool black = (x / 3 + y) % 5 == 0;
        p[0] = black ? 0 : static_cast<std::uint8_t>(x * 16);
        p[1] = black ? 0 : static_cast<std::uint8_t>((x / 4) * 60);
        p[2] = black ? 0 : static_cast<std::uint8_t>(y * 30);
        // The returned alpha follows the diagonals: of every six pixels in a row one is 0, one is
        // 100 and four are 255.
        return static_cast<std::uint8_t>((x + y) % 6 == 0 ? 0 : (x + y) % 6 == 1 ? 100 : 255);
    });
}

ArtsetFrameSpec Frame(float duration, std::vector<ArtsetImageSpec> images, ImageRect hit, bool pixelHit) {
    ArtsetFrameSpec f;
    f.duration = duration;
    f.images = std::move(images);
    f.hit = hit;
    f.pixelHitTest = pixelHit;
    return f;
}

ArtsetImageSpec Image(int block, int x, int y) {
    ArtsetImageSpec i;
    i.block = block;
    i.x = x;
    i.y = y;
    return i;
}

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    ArtsetWriter w;
    int rle = w.AddBlock(WriteQKBlock(*Picture(12, 7, true)));
    int plain = w.AddBlock(WriteQKBlock(*Picture(9, 5, false)));
    QKPalettizedDibImpl packed;
    packed.BltFromGeneric(Picture(10, 6, true).get(), nullptr, nullptr);
    // The option must be set before SaveToBuffer to affect the bytes it produces.
    packed.optionFlags |= kDibOptionCompress;
    int compressed = w.AddBlock(packed.SaveToBuffer());
    // A cut from inside the 12 by 7 block, placed at x -2 so that it begins left of the frame's
    // origin.
    ArtsetImageSpec part = Image(rle, -2, 3);
    part.wholeBlock = false;
    part.source = {1, 1, 8, 5};
    // The first hit rectangle, 0 to 11 by 0 to 6, covers the 12 by 7 picture with inclusive edges.
    // The second frame's rectangle ends at 3, 3 while its picture starts at 4, 4, so the hit area
    // and the picture lie apart.
    w.AddEntry(
        {"Button",
         {Frame(100, {Image(rle, 0, 0)}, {0, 0, 11, 6}, false), Frame(50, {Image(plain, 4, 4)}, {0, 0, 3, 3}, true),
          Frame(200, {part, Image(compressed, 8, 1)}, {-1, 0, 0, 0}, false)}});
    w.AddEntry({"Pixels", {Frame(100, {Image(rle, 0, 0), Image(plain, 10, 2)}, {-1, 0, 0, 0}, true)}});
    // An entry without frames, followed by one whose single frame has a hit area but no images.
    w.AddEntry({"Empty", {}});
    ArtsetFrameSpec nill;
    nill.hit = {0, 0, 639, 479};
    w.AddEntry({"NillButton", {nill}});
    std::vector<std::uint8_t> bytes;
    if (w.Build(bytes))
        seeds.push_back(bytes);

    ArtsetWriter small;
    small.AddBlock(WriteQKBlock(*Picture(4, 4, true)));
    small.AddEntry({"a", {Frame(10, {Image(0, 0, 0)}, {0, 0, 1, 1}, false)}});
    small.AddEntry({"b", {Frame(20, {Image(0, 1, 1)}, {-1, 0, 0, 0}, true)}});
    if (small.Build(bytes))
        seeds.push_back(bytes);
    return seeds;
}

// The random number keeps fuzzing processes that run side by side from writing to the same file.
std::string InputPath() {
    return (std::filesystem::temp_directory_path() /
            ("fuzz_art_set_" + std::to_string(std::random_device{}()) + ".bin"))
        .string();
}

void Workout(CArtsetSprite* s, int round) {
    if (!s)
        return;
    for (int format : {15, 16, 24, 32}) {
        // The screen format is shared state and must match the target built below. It is left at
        // the 32-bit format on return, so callers set it again where it matters.
        ScreenPixelFormat() = platform::PixelFormatFromCode(format);
        const int w = 41, h = 29;
        // The rows have no padding and the buffer ends with the last one, so a draw that is
        // clipped wrongly at the bottom right leaves the allocation.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * BytesPerPixelOf(format), 0x55);
        SurfaceDesc target{pixels.data(), w, h, w * BytesPerPixelOf(format), format};
        // Fractional positions on both sides of zero: round 8 gives 1 - 3.5 = -2.5 and 3 - 2.2 =
        // 0.8.
        s->SetPosition(static_cast<float>(round % 7) - 3.5f, static_cast<float>(round % 5) - 2.2f);
        s->Draw(&target, 0, 0, false);
        s->Draw(&target, -5, 7, true);
        // From 30, 20 only 11 columns and 9 rows remain, so larger sprites are clipped on the
        // right and at the bottom.
        s->Draw(&target, 30, 20, format == 24);
        s->DrawAtPosition(&target);
    }
    ImageRect r;
    s->GetBounds(&r);
    s->GetHitRect(&r);
    for (int y = -2; y < 12; y += 3)
        for (int x = -2; x < 14; x += 3)
            s->HitTest(x, y);
    s->GetWidth();
    s->GetHeight();
    s->GetHotSpotX();
    s->GetHotSpotY();
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Quiet();
    // The path is chosen once per process; each run overwrites the file and removes it at the end.
    static const std::string path = InputPath();
    // A plain write: the atomic one syncs, which would slow every run.
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    for (bool mapped : {false, true}) {
        // Set on both passes, because Workout and the reload below leave another format behind.
        ScreenPixelFormat() = platform::PixelFormat::Rgb565;
        CArtset set;
        if (!(mapped ? set.MapFile(path.c_str()) : set.Load(path.c_str())))
            continue;
        // Every entry by its name, read here with the bounds a careful caller would keep.
        std::vector<CArtsetSprite*> sprites;
        ByteReader r(data, size);
        r.Seek(84);
        // The cap bounds the time spent on a file that claims a huge number of entries.
        const int count = std::min(set.GetEntryCount(), 64);
        for (int i = 0; i < count; ++i) {
            // Entry offsets are 32-bit values from byte 88 on, so entry 3 has its offset at byte
            // 100; the 64-byte name lies where the offset points. The name has its own reader, so
            // a bad offset cannot disturb this one.
            r.Seek(88 + 4u * static_cast<unsigned>(i));
            std::uint32_t at = r.U32();
            ByteReader name(data, size);
            if (!r.Ok() || !name.Seek(at) || !name.Has(64))
                continue;
            sprites.push_back(set.CreateSprite(name.FixedString(64).c_str()));
        }
        sprites.push_back(set.CreateRandomSprite());
        int round = 0;
        for (CArtsetSprite* s : sprites) {
            if (!s)
                continue;
            const int frames = std::min(s->GetFrameCount(), 12);
            // The bound is inclusive, so with fewer than 12 frames SetFrame also gets the index
            // just past the last one. A sprite without frames still goes through once, with index
            // 0.
            for (int f = 0; f <= frames; ++f, ++round) {
                s->SetFrame(f);
                Workout(s, round);
            }
            s->loop = round % 2;
            // For the seed's Button, 37.5 stays within the first frame's 100, 1e7 passes its total
            // of 350 many times over, and the last step goes backwards.
            s->Advance(37.5f);
            s->Advance(1e7f);
            s->Advance(-250.0f);
            s->PreviousFrame();
            s->NextFrame();
        }
        // A switch of the screen's format reloads; the sprites follow the new data.
        ScreenPixelFormat() = platform::PixelFormat::Rgb555;
        set.Reload();
        for (CArtsetSprite* s : sprites)
            Workout(s, round++);
    }
    // Done after the loop, when both sets are out of scope and no longer use the file.
    platform::RemoveFile(path);
    return 0;
}

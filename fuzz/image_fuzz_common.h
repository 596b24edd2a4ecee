#pragma once
// libs: brevolt_image
// Shared by the image reader fuzz targets: seeds made with the library's own writers and
// a workout that draws a decoded image every way a screen would.

#include "engine/image/generic_dib.h"
#include "engine/image/image_readers.h"
#include "engine/image/palettized_dib.h"
#include "engine/image/rle_dib.h"
#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_seeds.h"
#include "platform/debug/debug.h"

#include <cstring>

namespace imagefuzz {

inline void Quiet() {
    fuzzsupport::Quiet();
}

// A 24-bit picture with an alpha map that has every alpha class.
inline std::unique_ptr<QKGenericDibImpl> SeedPicture(int w, int h, bool withAlpha) {
    return PaintPicture(w, h, withAlpha, [](int x, int y, std::uint8_t* p) {
        bool black = (x / 3 + y) % 5 == 0;
        p[0] = black ? 0 : static_cast<std::uint8_t>(x * 16);
        p[1] = black ? 0 : static_cast<std::uint8_t>((x / 4) * 60);
        p[2] = black ? 0 : static_cast<std::uint8_t>(y * 30);
        return static_cast<std::uint8_t>((x + y) % 6 == 0 ? 0 : (x + y) % 6 == 1 ? 100 : 255);
    });
}

// Draws an image into every target format, normal and doubled, partly off every edge.
inline void Workout(QKDibImpl* image) {
    if (!image)
        return;
    for (int format : {15, 16, 24, 32}) {
        int w = 37, h = 23;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * BytesPerPixelOf(format), 0x55);
        SurfaceDesc s{pixels.data(), w, h, w * BytesPerPixelOf(format), format};
        image->SetPixelFormat(format == 16 ? 16 : 15);
        image->BltWholeToSurface(&s, -3, -2, -3 + image->width, -2 + image->height);
        image->BltWholeToSurface(&s, 30, 18, 30 + image->width, 18 + image->height);
        image->BltToSurface(&s, 1, 1, 6, 6, -5, 3, 6, 14);
        image->BltToSurface(&s, 2, 0, 40, 40, 0, 0, 36, 22);
    }
    for (int y = 0; y < image->height && y < 8; ++y)
        for (int x = 0; x < image->width && x < 8; ++x)
            image->GetPixel(x, y);
    ImageRect bounds;
    image->GetBounds(&bounds);
    image->FindColumnTop(1);
}

// The body of the picture file targets: read a file into a generic image, then convert it
// into both sprite kinds and draw those.
inline int ReadAndConvert(const std::uint8_t* data, std::size_t size) {
    Quiet();
    QKGenericDibImpl image(data, size);
    if (!(image.flags & kDibHasPixels) || image.width > 64 || image.height > 64)
        return 0;
    image.GetPixel(0, 0);
    image.SaveBmpToBuffer();
    QKRleDibImpl rle;
    if (rle.BltFromGeneric(&image, nullptr, nullptr))
        Workout(&rle);
    QKPalettizedDibImpl palettized;
    if (palettized.BltFromGeneric(&image, nullptr, nullptr))
        Workout(&palettized);
    return 0;
}

} // namespace imagefuzz

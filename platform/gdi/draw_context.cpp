/*
 * Copies rectangles between the sections that two contexts hold, at the same size or scaled. Both
 * functions fetch the selected sections first and fail when either is missing; a rectangle with
 * nothing to draw still counts as success. Sections of one layout exchange raw bytes, while others
 * go pixel by pixel through GetPixel and SetPixel. BitBlt clips its rectangle up front, whereas
 * StretchBlt tests target pixels as it goes.
 */
#include "platform/gdi/draw_context.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

bool SameLayout(const DibSection& a, const DibSection& b) {
    return a.BitsPerPixel() == b.BitsPerPixel() && (a.BitsPerPixel() != 16 || a.IsRgb565() == b.IsRgb565());
}

} // namespace

bool BitBlt(DrawContext& dst, int dx, int dy, int w, int h, const DrawContext& src, int sx, int sy) {
    DibSection* d = dst.Selected();
    const DibSection* s = src.Selected();
    if (!d || !s)
        return false;
    // Clip against the source, then the target: a start before 0 moves both starts on and
    // shortens the copy.
    auto clipStart = [](int& start, int& other, int& length) {
        // With sx = -2, dx = 5 and w = 10, the copy becomes sx = 0, dx = 7, w = 8. The calls for
        // the target can only move the source start forward, so it stays at 0 or above.
        if (start < 0) {
            other -= start;
            length += start;
            start = 0;
        }
    };
    clipStart(sx, dx, w);
    clipStart(sy, dy, h);
    clipStart(dx, sx, w);
    clipStart(dy, sy, h);
    w = std::min({w, s->Width() - sx, d->Width() - dx});
    h = std::min({h, s->Height() - sy, d->Height() - dy});
    if (w <= 0 || h <= 0)
        return true;
    if (SameLayout(*d, *s)) {
        int bpp = s->BytesPerPixel();
        // memmove allows the source and target bytes of a row to overlap.
        for (int y = 0; y < h; ++y)
            std::memmove(d->Row(dy + y) + static_cast<std::size_t>(dx) * bpp,
                         s->Row(sy + y) + static_cast<std::size_t>(sx) * bpp, static_cast<std::size_t>(w) * bpp);
        return true;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            d->SetPixel(dx + x, dy + y, s->GetPixel(sx + x, sy + y));
    return true;
}

bool StretchBlt(DrawContext& dst, int dx, int dy, int dw, int dh, const DrawContext& src, int sx, int sy, int sw,
                int sh) {
    DibSection* d = dst.Selected();
    const DibSection* s = src.Selected();
    if (!d || !s)
        return false;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return true;
    bool same = SameLayout(*d, *s);
    int bpp = s->BytesPerPixel();
    for (int j = 0; j < dh; ++j) {
        int ty = dy + j;
        if (ty < 0 || ty >= d->Height())
            continue;
        // Scaling 2 rows onto 4 picks source rows 0, 0, 1, 1. The product is formed in 64 bits so
        // that large sizes don't overflow.
        int fy = std::clamp(sy + static_cast<int>(static_cast<long long>(j) * sh / dh), 0, s->Height() - 1);
        for (int i = 0; i < dw; ++i) {
            int tx = dx + i;
            if (tx < 0 || tx >= d->Width())
                continue;
            int fx = std::clamp(sx + static_cast<int>(static_cast<long long>(i) * sw / dw), 0, s->Width() - 1);
            if (same)
                std::memcpy(d->Row(ty) + static_cast<std::size_t>(tx) * bpp,
                            s->Row(fy) + static_cast<std::size_t>(fx) * bpp, bpp);
            else
                d->SetPixel(tx, ty, s->GetPixel(fx, fy));
        }
    }
    return true;
}

} // namespace platform

/*
 * Keeps an image in a platform DIB section, with an optional map of one alpha byte per pixel
 * beside it. File bytes or a blank size become a section, and SetSection installs it and refreshes
 * the cached size, pitch, format and bits that the other methods read. Drawing is pulled by the
 * target: BltTo, StretchTo and QuantizeTo hand this image to the target's own method, which reads
 * the pixels. Rectangles include their right and bottom edges, so a width is right - left + 1.
 */
#include "engine/image/generic_dib.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/image/blend_tables.h"
#include "engine/image/image_readers.h"
#include "platform/debug/debug.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using platform::PixelFormat;

namespace {

PixelFormat SectionFormat(const platform::DibSection& s) {
    // Both word layouts have 16 bits per pixel, so the depth can't tell them apart and the section
    // itself is asked.
    if (s.BitsPerPixel() == 16)
        return s.IsRgb565() ? PixelFormat::Rgb565 : PixelFormat::Rgb555;
    return platform::PixelFormatFromCode(s.BitsPerPixel());
}

// True when at least one pixel of the inclusive rectangle lies in a w by h image; an inverted
// rectangle fails. With w = 10, left = 10 fails (10 <= 9 is false) while right = 0 still touches
// column 0.
bool PartlyInside(const ImageRect& r, int w, int h) {
    return r.left <= w - 1 && r.right >= 0 && r.top <= h - 1 && r.bottom >= 0 && r.left <= r.right && r.top <= r.bottom;
}

// Whether a same-size copy has a row routine from source format to target format.
bool HasCopyRoutine(PixelFormat target, PixelFormat source) {
    // Keep this in step with the branch chain in BltFromGeneric: a pair accepted here but without
    // a branch there would draw nothing and still return 1.
    switch (target) {
        case PixelFormat::Rgb555:
        case PixelFormat::Rgb565:
            return platform::IsWordFormat(source) || source == PixelFormat::Rgb888;
        case PixelFormat::Rgb888:
            return source == PixelFormat::Rgb565 || source == PixelFormat::Rgb888 || source == PixelFormat::Xrgb8888;
        case PixelFormat::Xrgb8888:
            return source == PixelFormat::Rgb888 || source == PixelFormat::Xrgb8888;
        default:
            return false;
    }
}

// The depth the unsupported-copy message names: 5-5-5 pixels count as 16 bits.
int ShownDepth(PixelFormat format) {
    return format == PixelFormat::Rgb555 ? 16 : platform::PixelFormatCode(format);
}

} // namespace

// The origin flag is set before decoding, so it stays even when the reader fails. In that case no
// section is installed and kDibHasPixels isn't set here.
QKGenericDibImpl::QKGenericDibImpl(const std::uint8_t* data, std::size_t size) {
    // This is the caller's buffer, not a copy; the cast only fits the pointer to the field's type.
    fileData = const_cast<std::uint8_t*>(data);
    fileSize = size;
    DecodedImage decoded;
    bool ok = false;
    switch (DetectImageKind(data, size)) {
        case kImageBmp:
            flags |= kDibFromBmp;
            ok = ReadBmp(data, size, decoded);
            break;
        case kImageTiff:
            flags |= kDibFromTiff;
            ok = ReadTiff(data, size, decoded);
            break;
        case kImageTga:
        case kImageTgaRle:
            flags |= kDibFromTga;
            ok = ReadTga(data, size, decoded);
            break;
        // Palettized data is recognised but not decoded here: ok stays false and the object gets
        // no section.
        case kImageQK:
            flags |= kDibOwnFormat;
            DebugPrintf("Generic dib trying to load from palettized data.");
            break;
        default:
            break;
    }
    if (ok)
        SetSection(std::move(decoded.section), std::move(decoded.alpha));
}

// size holds width, then height. A constructor can't return failure, so callers test
// kDibHasPixels, as Clone does.
QKGenericDibImpl::QKGenericDibImpl(const int size[2], PixelFormat format) {
    flags |= kDibFromBmp;
    if (size && CreateSection(size[0], size[1], format))
        flags |= kDibHasPixels;
}

bool QKGenericDibImpl::CreateSection(int w, int h, PixelFormat format) {
    // Both failure returns come before SetSection, so a failed call leaves the present section,
    // alpha map and flags as they were.
    if (format == PixelFormat::Unknown)
        return false;
    // 5-5-5 and 5-6-5 both come out as 8 * 2 = 16 bits, so the layout travels in the separate last
    // argument.
    auto section =
        platform::DibSection::Create(w, h, 8 * platform::BytesPerPixel(format), format == PixelFormat::Rgb565);
    if (!section)
        return false;
    SetSection(std::move(section), {});
    return true;
}

// Takes ownership of both arguments and replaces the old pair together, so an alpha map never
// outlives the section it was sized for.
void QKGenericDibImpl::SetSection(std::unique_ptr<platform::DibSection> section, std::vector<std::uint8_t> alpha) {
    // The drawing context was built on the old section's raw pointer, so it must go before that
    // section is destroyed by the assignment below.
    ReleaseDC();
    m_section = std::move(section);
    alphaMap = std::move(alpha);
    // Only the two content flags are worked out again; the flags telling the image's origin
    // survive.
    flags &= static_cast<std::uint8_t>(~(kDibHasPixels | kDibHasAlpha));
    if (!m_section) {
        width = height = pitch = pixelFormat = 0;
        bits = nullptr;
        return;
    }
    width = m_section->Width();
    height = m_section->Height();
    pitch = m_section->Pitch();
    pixelFormat = platform::PixelFormatCode(SectionFormat(*m_section));
    bits = m_section->Bits();
    flags |= kDibHasPixels;
    if (!alphaMap.empty()) {
        // Makes the map exactly width * height, so y * width + x is in range for each pixel. A
        // short map is padded with 0 (transparent) and a long one cut. An empty map is left empty,
        // since that means no alpha at all.
        alphaMap.resize(static_cast<std::size_t>(width) * height, 0);
        flags |= kDibHasAlpha;
    }
}

int QKGenericDibImpl::BltFromRle(QKDibImpl* src, const ImageRect* srcRect, const ImageRect* dstRect) {
    if (!src || !srcRect || !dstRect || !bits || !platform::IsWordFormat(Format()))
        return 0;
    // This changes the source object itself, not a copy: it stays in the target's format after the
    // draw.
    if (src->pixelFormat != pixelFormat)
        src->SetPixelFormat(pixelFormat);
    // The rectangles go on unclipped, together with this image's raw bits, size and pitch.
    return src->BltRaw(bits, srcRect->left, srcRect->top, srcRect->right, srcRect->bottom, dstRect->left, dstRect->top,
                       dstRect->right, dstRect->bottom, width, height, pitch, pixelFormat);
}

int QKGenericDibImpl::BltFromPalettized(QKDibImpl* src, const ImageRect* srcRect, const ImageRect* dstRect) {
    return BltFromRle(src, srcRect, dstRect);
}

// Returns 0 when the copy is refused and 1 when it is done, including when clipping leaves nothing
// to draw. Equal sizes take the pixel loop below; unequal ones go to the platform's stretch.
int QKGenericDibImpl::BltFromGeneric(QKDibImpl* srcImpl, const ImageRect* srcRect, const ImageRect* dstRect) {
    QKGenericDibImpl* src = srcImpl ? srcImpl->AsGeneric() : nullptr;
    if (!src || !srcRect || !dstRect || !src->m_section)
        return 0;
    ImageRect s = *srcRect, d = *dstRect;
    if (!PartlyInside(s, src->width, src->height) || !PartlyInside(d, width, height))
        return 0;
    // Both rectangles are inclusive, so equal differences mean equal sizes. The stretch sees only
    // the two sections: the alpha map and the colour key play no part in it.
    if (s.right - s.left != d.right - d.left || s.bottom - s.top != d.bottom - d.top) {
        if (!m_section)
            return 0;
        platform::DrawContext from(src->m_section.get()), to(m_section.get());
        platform::StretchBlt(to, d.left, d.top, d.right - d.left + 1, d.bottom - d.top + 1, from, s.left, s.top,
                             s.right - s.left + 1, s.bottom - s.top + 1);
        return 1;
    }
    const PixelFormat tf = Format(), sf = src->Format();
    const bool tfWord = platform::IsWordFormat(tf);
    // Nothing would be drawn: the caller must not take the copy for done.
    if (!HasCopyRoutine(tf, sf)) {
        // The user sees a message only for an 8-bit target, or an 8-bit source going to a 16 or
        // 24-bit target; other refused pairs are just logged.
        if (tf == PixelFormat::Indexed8 || (sf == PixelFormat::Indexed8 && (tfWord || tf == PixelFormat::Rgb888))) {
            char text[64];
            std::snprintf(text, sizeof text, "Source Dib = %i Bpp, Dest Dib = %i Bpp.", ShownDepth(sf), ShownDepth(tf));
            platform::ShowMessageBox(text, "Unsupported blt");
        }
        DebugPrintf("Unsupported blt: no copy from format %i to format %i\n", platform::PixelFormatCode(sf),
                    platform::PixelFormatCode(tf));
        return 0;
    }
    ClipCopyAxis(s.left, s.right, d.left, d.right, src->width, width);
    ClipCopyAxis(s.top, s.bottom, d.top, d.bottom, src->height, height);
    int n = s.right - s.left + 1, rows = s.bottom - s.top + 1;
    // Clipping can leave nothing even though each rectangle passed its own test. With both images
    // 10 wide, source -5..4 onto target 5..14 has valid source pixels at steps 5..9 but valid
    // target pixels at steps 0..4.
    if (n <= 0 || rows <= 0)
        return 1;
    const std::uint8_t* alpha = src->AlphaMap();
    bool key = src->colorKeyEnabled;
    // The key holds red in bits 16..23, green in 8..15 and blue in 0..7, while pixels store blue
    // first. Key 0x00FF8000 gives kr = 255, kg = 128, kb = 0.
    std::uint8_t kb = src->colorKey & 0xFF, kg = (src->colorKey >> 8) & 0xFF, kr = (src->colorKey >> 16) & 0xFF;
    int sb = platform::BytesPerPixel(sf), db = platform::BytesPerPixel(tf);
    for (int j = 0; j < rows; ++j) {
        int sy = s.top + j;
        const std::uint8_t* sp = src->Row(sy) + static_cast<std::size_t>(s.left) * sb;
        std::uint8_t* dp = Row(d.top + j) + static_cast<std::size_t>(d.left) * db;
        // Alpha rows are packed at the source's width with no padding, so they are indexed by
        // width and not by pitch.
        const std::uint8_t* ap = alpha ? alpha + static_cast<std::size_t>(sy) * src->width + s.left : nullptr;
        for (int i = 0; i < n; ++i, sp += sb, dp += db) {
            // Sources of two bytes never match the key. Where a branch handles both, an alpha map
            // takes precedence and the key is not consulted.
            bool isKey = key && sb >= 3 && sp[0] == kb && sp[1] == kg && sp[2] == kr;
            if (tfWord && sf == PixelFormat::Rgb888) {
                if (ap) {
                    // Cuts alpha to the 0..31 that the blend expects. Alphas 0..7 become 0 and
                    // leave the colour alone; 255 becomes 31, which takes white over black to 31 *
                    // 31 / 32 = 30, not 31.
                    std::uint8_t a = static_cast<std::uint8_t>(ap[i] >> 3);
                    std::uint16_t s555 = PackBgr16(sp, PixelFormat::Rgb555);
                    // A 5-6-5 target is taken to 5-5-5, blended and taken back, so both layouts
                    // share one arithmetic.
                    if (tf == PixelFormat::Rgb555)
                        StoreU16(dp, BlendPixel555(LoadU16(dp), s555, a));
                    else
                        StoreU16(dp, Rgb555To565(BlendPixel555(Rgb565To555(LoadU16(dp)), s555, a)));
                } else if (!isKey) {
                    StoreU16(dp, PackBgr16(sp, tf));
                }
            } else if (tfWord && platform::IsWordFormat(sf)) {
                std::uint16_t c = LoadU16(sp);
                StoreU16(dp, tf == sf ? c : tf == PixelFormat::Rgb555 ? Rgb565To555(c) : Rgb555To565(c));
            } else if (tf == PixelFormat::Rgb888 && sf == PixelFormat::Rgb565) {
                std::uint16_t c = LoadU16(sp);
                // Each channel moves to the top of its byte and the low bits stay zero, so the
                // word 0xFFFF becomes 248, 252, 248 and not full white.
                dp[0] = static_cast<std::uint8_t>(c << 3);
                dp[1] = static_cast<std::uint8_t>((c >> 3) & 0xFC);
                dp[2] = static_cast<std::uint8_t>((c >> 8) & 0xF8);
            } else if (tf == PixelFormat::Rgb888 && sf == PixelFormat::Rgb888) {
                // In threshold mode nothing is mixed: alpha 128 and up copies the pixel, and
                // anything lower writes the source's key colour over the target instead of leaving
                // it.
                if (ap && (src->optionFlags & kDibOptionAlphaThreshold)) {
                    if (ap[i] > 127) {
                        std::memcpy(dp, sp, 3);
                    } else {
                        dp[0] = kb;
                        dp[1] = kg;
                        dp[2] = kr;
                    }
                } else if (ap) {
                    int a = ap[i];
                    for (int c = 0; c < 3; ++c) {
                        // Each product is truncated on its own. Target 100, source 200, alpha 128
                        // gives 100 + 100 - 50 = 150. As the divisor is 256, alpha 255 takes 0
                        // towards 255 only as far as 254.
                        int v = dp[c] + sp[c] * a / 256 - dp[c] * a / 256;
                        dp[c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
                    }
                } else if (!isKey) {
                    std::memcpy(dp, sp, 3);
                }
            } else if ((tf == PixelFormat::Rgb888 && sf == PixelFormat::Xrgb8888) ||
                       (tf == PixelFormat::Xrgb8888 && sf == PixelFormat::Rgb888)) {
                // Only blue, green and red move, so a 32-bit target keeps the fourth byte it had.
                std::memcpy(dp, sp, 3);
            } else if (tf == PixelFormat::Xrgb8888 && sf == PixelFormat::Xrgb8888) {
                std::memcpy(dp, sp, 4);
            }
        }
    }
    return 1;
}

// Resamples between 24-bit images only. Alpha is carried over to the target's map, not used to
// blend, and the colour key is not looked at.
int QKGenericDibImpl::StretchFromGeneric(QKDibImpl* srcImpl, const ImageRect* srcRect, const ImageRect* dstRect) {
    QKGenericDibImpl* src = srcImpl ? srcImpl->AsGeneric() : nullptr;
    if (!src || !srcRect || !dstRect || src->Format() != PixelFormat::Rgb888 || Format() != PixelFormat::Rgb888 ||
        !bits || !src->bits)
        return 0;
    ImageRect s = *srcRect, d = *dstRect;
    // left and top are clamped first because they are the lower bounds for right and bottom, which
    // leaves at least one pixel. In a source 10 wide, 12..15 becomes 9..9. The target rectangle is
    // not clamped, as that would change the scale; its outside pixels are skipped in the loops.
    s.left = std::clamp(s.left, 0, src->width - 1);
    s.top = std::clamp(s.top, 0, src->height - 1);
    s.right = std::clamp(s.right, s.left, src->width - 1);
    s.bottom = std::clamp(s.bottom, s.top, src->height - 1);
    int sw = s.right - s.left + 1, sh = s.bottom - s.top + 1;
    int dw = d.right - d.left + 1, dh = d.bottom - d.top + 1;
    if (dw < 1 || dh < 1)
        return 0;
    const std::uint8_t* salpha = src->AlphaMap();
    // The target needs a map to receive alpha. A new one starts at 0, so pixels outside the drawn
    // rectangle become transparent in it.
    if (salpha && alphaMap.empty()) {
        alphaMap.assign(static_cast<std::size_t>(width) * height, 0);
        flags |= kDibHasAlpha;
    }
    // These are the sizes after clamping; equal ones need no averaging, so pixels and alpha are
    // copied exactly.
    if (sw == dw && sh == dh) {
        for (int j = 0; j < dh; ++j) {
            int ty = d.top + j;
            if (ty < 0 || ty >= height)
                continue;
            for (int i = 0; i < dw; ++i) {
                int tx = d.left + i;
                if (tx < 0 || tx >= width)
                    continue;
                std::memcpy(Row(ty) + 3 * tx, src->Row(s.top + j) + 3 * (s.left + i), 3);
                if (salpha)
                    alphaMap[static_cast<std::size_t>(ty) * width + tx] =
                        salpha[static_cast<std::size_t>(s.top + j) * src->width + s.left + i];
            }
        }
        return 1;
    }
    // Area-weighted average of the source pixels under each destination pixel.
    double sx = static_cast<double>(sw) / dw, sy = static_cast<double>(sh) / dh;
    for (int j = 0; j < dh; ++j) {
        int ty = d.top + j;
        if (ty < 0 || ty >= height)
            continue;
        // The span of source rows, in fractions, that this target row covers, counted from s.top.
        // The columns below work the same way.
        double y0 = j * sy, y1 = (j + 1) * sy;
        int fy0 = static_cast<int>(y0), fy1 = std::min(static_cast<int>(y1 - 0.001), sh - 1);
        for (int i = 0; i < dw; ++i) {
            int tx = d.left + i;
            if (tx < 0 || tx >= width)
                continue;
            double x0 = i * sx, x1 = (i + 1) * sx;
            // The 0.001 keeps a span ending on a whole number from taking in the next pixel, whose
            // weight would be 0. Five source pixels onto two give sx = 2.5: the first target pixel
            // spans 0..2.5, reads pixels 0..2 and weighs them 1, 1 and 0.5.
            int fx0 = static_cast<int>(x0), fx1 = std::min(static_cast<int>(x1 - 0.001), sw - 1);
            double sum[4] = {};
            for (int v = fy0; v <= fy1; ++v) {
                // The weight is the length of source row v that lies inside the span; times wx it
                // becomes the covered area of one source pixel.
                double wy = std::min(y1, v + 1.0) - std::max(y0, static_cast<double>(v));
                const std::uint8_t* row = src->Row(s.top + v);
                for (int u = fx0; u <= fx1; ++u) {
                    double wx = std::min(x1, u + 1.0) - std::max(x0, static_cast<double>(u));
                    double wgt = wx * wy;
                    const std::uint8_t* p = row + 3 * (s.left + u);
                    sum[0] += p[0] * wgt;
                    sum[1] += p[1] * wgt;
                    sum[2] += p[2] * wgt;
                    if (salpha)
                        sum[3] += salpha[static_cast<std::size_t>(s.top + v) * src->width + s.left + u] * wgt;
                }
            }
            // The weights add up to the area under one target pixel, so dividing by it gives the
            // mean. The cap at 255 stops a rounding excess from wrapping in the byte cast.
            double area = sx * sy;
            std::uint8_t* out = Row(ty) + 3 * tx;
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<std::uint8_t>(std::min(255.0, sum[c] / area));
            if (salpha)
                alphaMap[static_cast<std::size_t>(ty) * width + tx] =
                    static_cast<std::uint8_t>(std::min(255.0, sum[3] / area));
        }
    }
    return 1;
}

// Leaves the row untouched and only logs the call.
void QKGenericDibImpl::BltRow(std::uint8_t*, int, int, int) {
    DebugPrintf("QKGenericDibImpl: BltRow() not currently supported, use palettized bitmap\n");
}

bool QKGenericDibImpl::BltToDC(platform::DrawContext& dc, int x, int y) {
    if (!m_section)
        return false;
    platform::DrawContext from(m_section.get());
    return platform::BitBlt(dc, x, y, width, height, from, 0, 0);
}

bool QKGenericDibImpl::StretchToDC(platform::DrawContext& dc, int srcLeft, int srcTop, int srcRight, int srcBottom,
                                   int dstLeft, int dstTop, int dstRight, int dstBottom) {
    if (!m_section)
        return false;
    platform::DrawContext from(m_section.get());
    int sw = srcRight - srcLeft + 1, sh = srcBottom - srcTop + 1;
    int dw = dstRight - dstLeft + 1, dh = dstBottom - dstTop + 1;
    // Equal sizes take the plain copy, which needs no scaling.
    if (sw == dw && sh == dh)
        return platform::BitBlt(dc, dstLeft, dstTop, dw, dh, from, srcLeft, srcTop);
    return platform::StretchBlt(dc, dstLeft, dstTop, dw, dh, from, srcLeft, srcTop, sw, sh);
}

// The rectangles are taken by value, so the target's method works on local copies and the caller's
// stay unchanged.
int QKGenericDibImpl::BltTo(const QKDib& target, ImageRect src, ImageRect dst) {
    if (!target.Get())
        return 0;
    return target.Get()->BltFromGeneric(this, &src, &dst);
}

int QKGenericDibImpl::StretchTo(const QKDib& target, ImageRect src, ImageRect dst) {
    if (!target.Get() || !(flags & kDibHasPixels))
        return 0;
    return target.Get()->StretchFromGeneric(this, &src, &dst);
}

int QKGenericDibImpl::QuantizeTo(const QKDib& target, ImageRect src, ImageRect dst) {
    if (!target.Get() || !(flags & kDibHasPixels))
        return 0;
    return target.Get()->QuantizeFromGenericDithered(this, &src, &dst);
}

void QKGenericDibImpl::ApplyGamma(float gamma) {
    if (!m_section)
        return;
    // Truncates to a whole level. For a positive gamma 0 and 255 stay put and values above 1
    // darken: with gamma 2, level 128 becomes 64.
    auto curve = [gamma](int c) { return static_cast<int>(255.0 * std::pow(c / 255.0, static_cast<double>(gamma))); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Going through the section's own pixel access lets one loop serve different pixel
            // formats; the alpha map is not changed.
            platform::ColorRef c = m_section->GetPixel(x, y);
            m_section->SetPixel(x, y,
                                platform::MakeColorRef(curve(platform::RedOf(c)), curve(platform::GreenOf(c)),
                                                       curve(platform::BlueOf(c))));
        }
}

bool QKGenericDibImpl::SetColorKeyRGB(std::uint32_t key) {
    colorKey = key;
    // A top byte of exactly 1 switches the key off; any other value there, 0 included, switches it
    // on.
    colorKeyEnabled = ((key >> 24) & 0xFF) != 1;
    return true;
}

// Doubles as a hit test: -1 means outside the image, fully transparent or key-coloured. The bounds
// test must come first, since it guards the alpha index. Only alpha 0 counts as a miss, and only
// while alphaHitTest is on.
int QKGenericDibImpl::GetPixel(int x, int y) {
    if (!m_section || x < 0 || y < 0 || x >= width || y >= height)
        return -1;
    if (alphaHitTest && !alphaMap.empty() && alphaMap[static_cast<std::size_t>(y) * width + x] == 0)
        return -1;
    platform::ColorRef c = m_section->GetPixel(x, y);
    if (colorKeyEnabled &&
        MatchesColourKey(platform::RedOf(c), platform::GreenOf(c), platform::BlueOf(c), colorKey, Format()))
        return -1;
    return static_cast<int>(c);
}

bool QKGenericDibImpl::SetPixel(int x, int y, std::uint32_t color) {
    return m_section && m_section->SetPixel(x, y, color);
}

void QKGenericDibImpl::GetBounds(ImageRect* out) {
    // The edges are inclusive: 640 by 480 gives 0, 0, 639, 479. Without a section the right edge
    // is -1, which is an empty rectangle.
    if (out)
        *out = ImageRect{0, 0, width - 1, height - 1};
}

QKDib QKGenericDibImpl::Clone() {
    int size[2] = {width, height};
    auto* copy = new QKGenericDibImpl(size, Format());
    if (!(copy->flags & kDibHasPixels)) {
        delete copy;
        return QKDib();
    }
    // One block copy is enough because both sections have the same size and format, and so the
    // same pitch.
    std::memcpy(copy->bits, bits, static_cast<std::size_t>(pitch) * height);
    copy->optionFlags = optionFlags;
    if (colorKeyEnabled)
        copy->SetColorKeyRGB(colorKey);
    if (!alphaMap.empty()) {
        // The map is set after construction because SetSection installed the new section with an
        // empty one. A copy with alpha has its hit test switched on, whatever this image's setting
        // is.
        copy->alphaMap = alphaMap;
        copy->flags |= kDibHasAlpha;
        copy->alphaHitTest = true;
    }
    return QKDib(copy);
}

void QKGenericDibImpl::FlipVertical() {
    if (!m_section)
        return;
    std::vector<std::uint8_t> tmp(pitch);
    // Stopping at half the height keeps rows from being swapped back. With 5 rows, 0 and 1 trade
    // with 4 and 3, and row 2 stays.
    for (int y = 0; y < height / 2; ++y) {
        std::uint8_t* a = Row(y);
        std::uint8_t* b = Row(height - 1 - y);
        std::memcpy(tmp.data(), a, pitch);
        std::memcpy(a, b, pitch);
        std::memcpy(b, tmp.data(), pitch);
        if (!alphaMap.empty())
            std::swap_ranges(alphaMap.begin() + static_cast<std::ptrdiff_t>(y) * width,
                             alphaMap.begin() + static_cast<std::ptrdiff_t>(y + 1) * width,
                             alphaMap.begin() + static_cast<std::ptrdiff_t>(height - 1 - y) * width);
    }
}

void QKGenericDibImpl::MirrorHorizontal() {
    if (!m_section)
        return;
    int bpp = platform::BytesPerPixel(Format());
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = Row(y);
        // Swaps whole pixels of bpp bytes, so the byte order inside each is kept; a plain reversal
        // of the row would turn blue and red round. Alpha has one byte per pixel and can simply be
        // reversed.
        for (int x = 0; x < width / 2; ++x)
            std::swap_ranges(row + x * bpp, row + (x + 1) * bpp, row + (width - 1 - x) * bpp);
        if (!alphaMap.empty())
            std::reverse(alphaMap.begin() + static_cast<std::ptrdiff_t>(y) * width,
                         alphaMap.begin() + static_cast<std::ptrdiff_t>(y + 1) * width);
    }
}

// Writes a 14-byte file header, a 40-byte info header, the extra block and then the rows. The
// alpha map is not saved, and without a section the result is empty.
std::vector<std::uint8_t> QKGenericDibImpl::SaveBmpToBuffer() const {
    ByteWriter w;
    if (!m_section)
        return {};
    const PixelFormat format = Format();
    const bool is565 = format == PixelFormat::Rgb565, indexed = format == PixelFormat::Indexed8;
    int bitCount = 8 * platform::BytesPerPixel(format);
    // 5-6-5 pixels carry their masks; 8-bit pixels a grey colour table.
    std::size_t extra = is565 ? 12 : indexed ? 1024 : 4;
    // The pixel offset is fixed before anything is written, so extra must equal the bytes written
    // after the headers: three masks (12), 256 colours of 4 bytes (1024), or one zero word (4).
    std::size_t offset = 14 + 40 + extra;
    // BMP rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and are
    // stored as 16.
    std::size_t rowBytes = platform::DibRowBytes(width, bitCount);
    w.Buffer().reserve(offset + rowBytes * height);
    w.U8('B');
    w.U8('M');
    w.U32(static_cast<std::uint32_t>(offset + rowBytes * height));
    w.U32(0);
    w.U32(static_cast<std::uint32_t>(offset));
    w.U32(40);
    w.I32(width);
    w.I32(height); // positive: readers show row 0 at the bottom
    w.U16(1);
    w.U16(static_cast<std::uint16_t>(bitCount));
    // 3 tells readers that channel masks follow; 0 is plain pixels, which for 16 bits means 5-5-5,
    // so that layout needs no masks.
    w.U32(is565 ? 3 : 0);
    // Fills the rest of the 40-byte header; a colour count of 0 there means the full 256 for 8-bit
    // pixels.
    w.Zeros(20);
    if (is565) {
        w.U32(0xF800);
        w.U32(0x07E0);
        w.U32(0x001F);
    } else if (indexed) {
        for (int i = 0; i < 256; ++i)
            w.U32(static_cast<std::uint32_t>(i * 0x010101));
    } else {
        w.U32(0);
    }
    for (int y = 0; y < height; ++y) {
        // Each row takes exactly rowBytes in the file, cut or zero-filled if the pitch differs, so
        // the sizes written in the header hold.
        w.Bytes(Row(y), std::min<std::size_t>(rowBytes, static_cast<std::size_t>(pitch)));
        if (rowBytes > static_cast<std::size_t>(pitch))
            w.Zeros(rowBytes - pitch);
    }
    // Buffer() gives a reference into the local writer, so without the move the whole image would
    // be copied.
    return std::move(w.Buffer());
}

bool QKGenericDibImpl::SaveToFile(const char* path) {
    if (!path || !m_section)
        return false;
    FileWrite written = WriteWholeFile(path, SaveBmpToBuffer());
    if (written == FileWrite::kFailed)
        DebugPrintf("BMP image not saved: write to %s failed\n", path);
    return written == FileWrite::kWritten;
}

// The object keeps ownership. The pointer handed out is good until the next GetDC, ReleaseDC or
// SetSection, each of which destroys the context.
bool QKGenericDibImpl::GetDC(platform::DrawContext** out) {
    ReleaseDC();
    m_dc = std::make_unique<platform::DrawContext>(m_section.get());
    if (out)
        *out = m_dc.get();
    return true;
}

void QKGenericDibImpl::ReleaseDC() {
    // Does nothing when no context is held, so GetDC and SetSection can call it unconditionally.
    m_dc.reset();
}

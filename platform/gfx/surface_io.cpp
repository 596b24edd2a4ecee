/*
 * Moves pixels between caller memory, device surfaces and BMP files, with arrays of 32-bit ARGB as
 * the common form in between. Loading checks formats and rectangles, then either hands the source
 * rows straight to the device's WriteSurface or decodes, scales if needed and encodes before that
 * same call. Saving runs the other way: ReadSurface, decode, then a complete BMP image built in
 * memory and written out. Both directions refuse formats that are not colour, and both keep their
 * working pixels in vectors local to the call.
 */
#include "platform/gfx/surface_io.h"

#include "platform/gfx/gl_internal.h"
#include "platform/gfx/pixel_format.h"

#include "platform/files/files.h"

#include <algorithm>
#include <vector>

namespace platform::gfx {

// The size of the source image is not a parameter, so the caller must make sure that src holds
// every row and block the source rectangle reaches.
Result LoadSurfaceFromMemory(Surface* dest, const Rect* destRect, const void* src, Format srcFormat,
                             std::uint32_t srcPitch, const Rect& sr, std::uint32_t filter) {
    if (!dest || !src) {
        return Result::InvalidCall;
    }
    SurfaceInfo dd;
    dest->GetDesc(dd);
    const Rect dr = destRect ? *destRect : Rect{0, 0, std::int32_t(dd.width), std::int32_t(dd.height)};
    const FormatInfo si = DescribeFormat(srcFormat), di = DescribeFormat(dd.format);
    if (!si.isColor || !di.isColor) {
        GfxDebug("LoadSurfaceFromMemory: format %u to %u not supported", unsigned(srcFormat), unsigned(dd.format));
        return Result::InvalidCall;
    }
    // Right and bottom are exclusive. Empty rectangles are refused here, so sw, sh, dw and dh are
    // at least 1 below, which the divisions by dw and dh and the sw - 1 clamp rely on.
    if (sr.left < 0 || sr.top < 0 || sr.right <= sr.left || sr.bottom <= sr.top || dr.left < 0 || dr.top < 0 ||
        dr.right <= dr.left || dr.bottom <= dr.top || std::uint32_t(dr.right) > dd.width ||
        std::uint32_t(dr.bottom) > dd.height) {
        GfxDebug("LoadSurfaceFromMemory: bad rectangle");
        return Result::InvalidCall;
    }
    const std::uint32_t sw = std::uint32_t(sr.right - sr.left), sh = std::uint32_t(sr.bottom - sr.top);
    const std::uint32_t dw = std::uint32_t(dr.right - dr.left), dh = std::uint32_t(dr.bottom - dr.top);
    // A DXT source can only be entered at a block corner. OR-ing the two values tests both at
    // once: left 8 and top 6 give 14, and 14 & 3 is 2, so that is refused. The right and bottom
    // edges may fall inside a block.
    if (si.blockBytes && ((sr.left | sr.top) & 3)) {
        return Result::InvalidCall;
    }
    // Same format and size: a plain copy of rows (DXT blocks stay as they are).
    const auto* s8 = static_cast<const std::uint8_t*>(src);
    if (srcFormat == dd.format && sw == dw && sh == dh) {
        // For DXT the offset counts whole blocks: with 8-byte blocks, left 8 and top 4 give one
        // srcPitch plus 16 bytes.
        const std::size_t off = si.blockBytes
                                    ? std::size_t(sr.top / 4) * srcPitch + std::size_t(sr.left / 4) * si.blockBytes
                                    : std::size_t(sr.top) * srcPitch + std::size_t(sr.left) * (si.bitsPerPixel / 8);
        return dest->GetDevice()->WriteSurface(dest, dr, s8 + off, srcPitch);
    }
    // Decode the whole source rectangle (block aligned for DXT).
    const std::uint32_t ax = si.blockBytes ? std::uint32_t(sr.left) : 0, ay = si.blockBytes ? std::uint32_t(sr.top) : 0;
    std::vector<std::uint32_t> argb(std::size_t(sw) * sh);
    if (si.blockBytes) {
        // Blocks decode only as a whole, so the size is rounded up to a multiple of 4 (5 becomes
        // 8) and the surplus columns and rows are dropped by the copy below.
        const std::uint32_t bw = (sw + 3) & ~3u, bh = (sh + 3) & ~3u;
        std::vector<std::uint32_t> full(std::size_t(bw) * bh);
        DecodeImage(srcFormat, s8 + std::size_t(ay / 4) * srcPitch + std::size_t(ax / 4) * si.blockBytes, srcPitch, bw,
                    bh, full.data());
        for (std::uint32_t y = 0; y < sh; ++y) {
            std::copy_n(full.data() + std::size_t(y) * bw, sw, argb.data() + std::size_t(y) * sw);
        }
    } else {
        for (std::uint32_t y = 0; y < sh; ++y) {
            DecodeRow(srcFormat,
                      s8 + std::size_t(sr.top + std::int32_t(y)) * srcPitch +
                          std::size_t(sr.left) * (si.bitsPerPixel / 8),
                      sw, argb.data() + std::size_t(y) * sw);
        }
    }
    // Scale when the sizes differ.
    std::vector<std::uint32_t> scaled;
    const std::vector<std::uint32_t>* pixels = &argb;
    if (sw != dw || sh != dh) {
        scaled.resize(std::size_t(dw) * dh);
        // Averaging needs at least one source pixel per target pixel on both axes. If either axis
        // grows, nearest sampling is used, whatever filter was asked for.
        const bool box = filter != imagefilter::None && filter != imagefilter::Point && sw >= dw && sh >= dh;
        for (std::uint32_t y = 0; y < dh; ++y) {
            for (std::uint32_t x = 0; x < dw; ++x) {
                if (!box) {
                    // Adding half of sw aims at the middle of the target pixel: from 4 columns to
                    // 2, x = 0 reads column 1 and x = 1 reads column 3.
                    const std::uint32_t sx = std::min(sw - 1, (x * sw + sw / 2) / dw);
                    const std::uint32_t sy = std::min(sh - 1, (y * sh + sh / 2) / dh);
                    scaled[std::size_t(y) * dw + x] = argb[std::size_t(sy) * sw + sx];
                    continue;
                }
                // Neighbouring boxes share their edges, so the source is covered without gaps or
                // overlap: from 5 columns to 2, the boxes are columns 0-1 and 2-4.
                const std::uint32_t x0 = x * sw / dw, x1 = std::max(x0 + 1, (x + 1) * sw / dw);
                const std::uint32_t y0 = y * sh / dh, y1 = std::max(y0 + 1, (y + 1) * sh / dh);
                std::uint32_t acc[4] = {0, 0, 0, 0}, n = 0;
                for (std::uint32_t yy = y0; yy < y1; ++yy) {
                    for (std::uint32_t xx = x0; xx < x1; ++xx) {
                        const std::uint32_t c = argb[std::size_t(yy) * sw + xx];
                        for (int k = 0; k < 4; ++k) {
                            acc[k] += (c >> (8 * k)) & 0xFF;
                        }
                        ++n;
                    }
                }
                std::uint32_t c = 0;
                for (int k = 0; k < 4; ++k) {
                    // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 3. An
                    // average cannot exceed 255, so no channel spills into the next.
                    c |= ((acc[k] + n / 2) / n) << (8 * k);
                }
                scaled[std::size_t(y) * dw + x] = c;
            }
        }
        pixels = &scaled;
    }
    const std::uint32_t pitch = RowPitch(dd.format, dw);
    std::vector<std::uint8_t> encoded(std::size_t(pitch) * RowCount(dd.format, dh));
    EncodeImage(dd.format, pixels->data(), dw, dh, encoded.data(), pitch);
    return dest->GetDevice()->WriteSurface(dest, dr, encoded.data(), pitch);
}

// A failed device read is passed on as it came, while a file that cannot be written is reported as
// InvalidCall.
Result SaveSurfaceToBmp(std::string_view path, Surface* surface) {
    if (!surface) {
        return Result::InvalidCall;
    }
    SurfaceInfo sd;
    surface->GetDesc(sd);
    if (!DescribeFormat(sd.format).isColor) {
        GfxDebug("SaveSurfaceToBmp: format %u is not a colour format", unsigned(sd.format));
        return Result::InvalidCall;
    }
    const std::uint32_t w = sd.width, h = sd.height;
    const std::uint32_t pitch = RowPitch(sd.format, w);
    std::vector<std::uint8_t> raw(std::size_t(pitch) * RowCount(sd.format, h));
    const Result r =
        surface->GetDevice()->ReadSurface(surface, Rect{0, 0, std::int32_t(w), std::int32_t(h)}, raw.data(), pitch);
    if (Failed(r)) {
        return r;
    }
    std::vector<std::uint32_t> argb(std::size_t(w) * h);
    DecodeImage(sd.format, raw.data(), pitch, w, h, argb.data());
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and are stored in 16.
    const std::uint32_t rowBytes = (w * 3 + 3) & ~3u;
    const std::uint32_t imageBytes = rowBytes * h;
    // The 54 bytes are the 14-byte file header and the 40-byte info header. The zero fill also
    // sets the row padding and the header fields not written below, among them the compression
    // field, where 0 means uncompressed.
    std::vector<std::uint8_t> file(54 + std::size_t(imageBytes), 0);
    // Writes the low byte first, as BMP requires, whatever the byte order of the host.
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        file[at] = std::uint8_t(v);
        file[at + 1] = std::uint8_t(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, std::uint32_t(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h); // bottom-up rows
    put16(26, 1);
    put16(28, 24);
    put32(34, imageBytes);
    put32(38, 2835);
    put32(42, 2835);
    for (std::uint32_t y = 0; y < h; ++y) {
        // A positive height means that the bottom row comes first, so surface row 0 goes to the
        // end of the file.
        std::uint8_t* row = file.data() + 54 + std::size_t(h - 1 - y) * rowBytes;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t c = argb[std::size_t(y) * w + x];
            // The low byte of an ARGB value is blue, which gives the blue, green, red order of
            // BMP; alpha is dropped.
            row[x * 3 + 0] = std::uint8_t(c);
            row[x * 3 + 1] = std::uint8_t(c >> 8);
            row[x * 3 + 2] = std::uint8_t(c >> 16);
        }
    }
    if (!WriteFileAtomic(path, file.data(), file.size())) {
        GfxDebug("SaveSurfaceToBmp: cannot write %.*s", int(path.size()), path.data());
        return Result::InvalidCall;
    }
    return Result::Ok;
}

} // namespace platform::gfx

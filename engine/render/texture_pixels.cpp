// Texture pixels: building a bitmap from caller pixels under the load options, converting between
// pixel formats, the mip filters, Targa and BMP import, Targa export, DXT3 pre-compression and
// texel sampling.

#include "engine/render/texture_pixels.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/image/image_readers.h"
#include "engine/render/d3dx_calls.h"
#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"
#include "platform/files/files.h"
#include "platform/gfx/device.h"
#include "platform/gfx/pixel_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

namespace {

using U32x4 = std::uint32_t __attribute__((vector_size(16)));

// The copy lets p have any alignment; reading through a vector pointer would demand a 16-byte
// boundary, which pixel rows do not promise.
U32x4 LoadVec(const std::uint8_t* p) {
    U32x4 v;
    std::memcpy(&v, p, 16);
    return v;
}

// Masks apply to the pixel as a little-endian word, so in memory a standard ARGB pixel is the
// bytes B, G, R, A.
constexpr std::uint32_t kArgbRed = 0xFF0000, kArgbGreen = 0xFF00, kArgbBlue = 0xFF, kArgbAlpha = 0xFF000000;
// Any one of these options raises the sides to at least 4 in SizeAfterLoadOptions and makes
// BuildBitmap convert a picture whose alpha mask is not kArgbAlpha.
constexpr std::uint32_t kResizeOptions =
    loadopt::kSquare | loadopt::kPowerOfTwo | loadopt::kMipChain | loadopt::kStandard;

bool IsPowerOfTwo(std::uint32_t v) {
    return std::has_single_bit(v);
}

// A channel mask reduced to the two shifts that move its top bit to bit 7 and back.
struct Channel {
    std::uint32_t mask = 0;
    std::uint32_t down = 0; // extract: (pixel & mask) >> down << up
    std::uint32_t up = 0;

    // At most one of the two shifts is non-zero. Mask 0x7C00 has its top bit at 14, so down is 7
    // and a full channel reads 0x7C00 >> 7 = 0xF8; mask 0x1F has its top bit at 4, so up is 3 and
    // a full channel reads 0x1F << 3 = 0xF8. A zero mask keeps both shifts 0, and then Extract and
    // Insert give 0.
    explicit Channel(std::uint32_t m) : mask(m) {
        if (!m)
            return;
        std::uint32_t top = Log2Floor(m);
        if (top >= 7)
            down = top - 7;
        else
            up = 7 - top;
    }
    // The result is at most 255 and keeps the channel's top bit in bit 7. Narrow channels are not
    // stretched, so five full bits give 248 rather than 255, and bits of a mask wider than eight
    // are cut off at the low end.
    std::uint32_t Extract(std::uint32_t pixel) const { return ((pixel & mask) >> down) << up; }
    // Undoes Extract by shifting in the opposite order; the mask then drops the low bits the
    // channel has no room for. 0xFF into 0xF800 (down 8) becomes 0xFF00 and is stored as 0xF800.
    std::uint32_t Insert(std::uint32_t value) const { return ((value << down) >> up) & mask; }
};

// Assembles the pixel byte by byte, lowest byte first, so neither alignment nor bytes behind the
// pixel matter: a 3-byte pixel at the very end of a buffer is read without touching a fourth byte.
// Every count other than 1, 2 or 3 reads four bytes.
std::uint32_t ReadPixel(const std::uint8_t* p, std::uint32_t bytes) {
    switch (bytes) {
        case 1:
            return p[0];
        case 2:
            return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
        case 3:
            return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
        default:
            return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                   std::uint32_t(p[3]) << 24;
    }
}

// The mirror of ReadPixel: only the given number of bytes is written and higher bits of v are
// dropped, so a neighbouring 3-byte pixel stays intact.
void WritePixel(std::uint8_t* p, std::uint32_t bytes, std::uint32_t v) {
    for (std::uint32_t i = 0; i < bytes; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// An unaligned read in the machine's own byte order; on a little-endian machine it equals
// ReadPixel with four bytes.
std::uint32_t Load32(const void* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void Store32(void* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

// The alpha mask must be 0 here, so a 16-bit format with a one-bit alpha channel does not match
// and takes the general path of ConvertPixels.
bool IsExact555(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r == 0x7C00 && g == 0x3E0 && b == 0x1F && a == 0;
}

bool IsExact565(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r == 0xF800 && g == 0x7E0 && b == 0x1F && a == 0;
}

// A zero mask fails too, which keeps pictures without an alpha channel out of the bytewise mip
// filter.
bool IsByteMask(std::uint32_t m) {
    return m == 0xFF || m == 0xFF00 || m == 0xFF0000 || m == 0xFF000000;
}

// Property flags 0x004, 0x008 and 0x400 from the alpha of count pixels.
std::uint32_t ClassifyAlpha(const std::uint8_t* pixels, std::size_t count, std::uint32_t bytes, std::uint32_t alpha) {
    // Pixels are sorted into zero, full and the rest; the rest is never counted but follows from
    // the other two. The alpha mask must not be 0, since every pixel would then count as both zero
    // and full; BuildBitmap calls this only with a mask.
    std::size_t zero = 0, full = 0;
    if (bytes == 4 && alpha == kArgbAlpha) {
        // Counting keeps the loop free of branches, so it runs four pixels a step.
        U32x4 zeros = {}, fulls = {};
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            const U32x4 a = LoadVec(pixels + 4 * i) >> 24;
            // A true lane of a vector comparison has all bits set, which is -1, so subtracting it
            // adds one to that lane's count.
            zeros -= U32x4(a == 0);
            fulls -= U32x4(a == 0xFF);
        }
        // The first term is widened so that the four lane counts are added in size_t and not in 32
        // bits.
        zero = std::size_t(zeros[0]) + zeros[1] + zeros[2] + zeros[3];
        full = std::size_t(fulls[0]) + fulls[1] + fulls[2] + fulls[3];
        // The last one to three pixels, when count is not a multiple of four.
        for (; i < count; ++i) {
            std::uint32_t a = Load32(pixels + 4 * i) >> 24;
            zero += a == 0;
            full += a == 0xFF;
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t a = ReadPixel(pixels + i * bytes, bytes) & alpha;
            zero += a == 0;
            full += a == alpha;
        }
    }
    std::uint32_t flags = 0;
    // Of 10 pixels, 4 zero and 6 full set kAlphaZero only; 4 zero and 5 full leave one between and
    // set kAlphaPartial as well. Full alpha everywhere sets no flag at all, just like a picture
    // without alpha.
    if (zero)
        flags |= bmpflag::kAlphaZero;
    if (zero + full < count)
        flags |= bmpflag::kAlphaPartial;
    // Also true for no pixels, so an empty picture with an alpha mask counts as all zero.
    if (zero == count)
        flags |= bmpflag::kAllAlphaZero;
    return flags;
}

// The shape of an existing bitmap that a rebuild keeps (format conversion).
struct KeptShape {
    // Taken over as it is, not derived again from the sides.
    std::uint32_t mipCount;
    // BuildBitmap clears the flags that depend on the pixels and their format and works them out
    // afresh; the others pass through.
    std::uint32_t propertyFlags;
    bool opaque = false; // the pixels are known to have full alpha
};

// 4 x 4 blocks in a row of a DXT3 level.
std::uint32_t BlocksAcross(std::uint32_t width) {
    // Rounds up, so 5 texels need 2 blocks, and even the smallest level has one block.
    return std::max<std::uint32_t>(1, (width + 3) / 4);
}

// Channels move to the top of their byte without filling the low bits: 0xFFFF becomes 248, 252,
// 248. Alpha is left to the caller, and DecodeDxt3Texel sets it last.
TColor Expand565(std::uint32_t c) {
    TColor out;
    out.r = std::uint8_t((c >> 11) << 3);
    out.g = std::uint8_t(((c >> 5) & 0x3F) << 2);
    out.b = std::uint8_t((c & 0x1F) << 3);
    return out;
}

// The result points into path, so the string must outlive it and stay unchanged. Both kinds of
// slash end a directory; a path without one is returned whole.
const char* BaseName(const std::string& path) {
    std::size_t at = path.find_last_of("\\/");
    return path.c_str() + (at == std::string::npos ? 0 : at + 1);
}

// The source a load reads: a given set source becomes the texture's own.
const PackedFileSource& ChooseSource(CTexture& texture, const PackedFileSource* source) {
    // A null or unset source leaves the texture's own in place. The reference returned is to the
    // texture's member, so it follows later changes of that member; callers copy the path out of
    // it before they build the bitmap.
    if (source && source->set && source != &texture.source)
        texture.source = *source;
    return texture.source;
}

} // namespace

// A zero mask gives 0, so a missing alpha channel reads as transparent unless the caller supplies
// a value of its own.
std::uint8_t ExtractChannel8(std::uint32_t pixel, std::uint32_t mask) {
    return std::uint8_t(Channel(mask).Extract(pixel));
}

std::uint32_t InsertChannel8(std::uint8_t value, std::uint32_t mask) {
    return Channel(mask).Insert(value);
}

// The steps depend on their order. A 3x100 picture with kPowerOfTwo and kSquare goes to 4x100,
// then 4x128, then 128x128; squaring last keeps a power of two because it only picks the larger of
// two.
void SizeAfterLoadOptions(std::uint32_t width, std::uint32_t height, std::uint32_t options, std::uint32_t& outWidth,
                          std::uint32_t& outHeight) {
    // 64 bits, because rounding a side above 2^31 up gives 2^32, which 32 bits cannot hold.
    std::uint64_t w = width, h = height;
    if (options & kResizeOptions) {
        w = std::max<std::uint64_t>(w, 4);
        h = std::max<std::uint64_t>(h, 4);
    }
    if (options & loadopt::kPowerOfTwo) {
        w = std::bit_ceil(w);
        h = std::bit_ceil(h);
    }
    if ((options & loadopt::kSquare) && w != h)
        w = h = std::max(w, h);
    // Clamped instead of wrapped, so a huge side still looks huge to the callers that compare it
    // with kMaxTextureSide, and does not come out as 0.
    outWidth = std::uint32_t(std::min<std::uint64_t>(w, 0xFFFFFFFFu));
    outHeight = std::uint32_t(std::min<std::uint64_t>(h, 0xFFFFFFFFu));
}

// Both pictures are tightly packed, without padding between rows. The source sides must not be 0
// when the destination has texels; BuildBitmap clears level 0 instead of calling this for an empty
// picture.
void ResampleNearest(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t srcWidth, std::uint32_t srcHeight,
                     std::uint32_t dstWidth, std::uint32_t dstHeight, std::uint32_t bytesPerPixel) {
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        std::memcpy(dst, src, std::size_t(srcWidth) * srcHeight * bytesPerPixel);
        return;
    }
    // Byte offsets of the source columns, worked out once for all rows. Scaling 100 texels to 128
    // sends x = 127 to 127 * 100 / 128 = 99; as x stays below dstWidth, the result stays below
    // srcWidth.
    std::vector<std::uint32_t> columns(dstWidth);
    for (std::uint32_t x = 0; x < dstWidth; ++x)
        columns[x] = std::uint32_t(std::uint64_t(x) * srcWidth / dstWidth) * bytesPerPixel;
    const std::size_t srcPitch = std::size_t(srcWidth) * bytesPerPixel;
    for (std::uint32_t y = 0; y < dstHeight; ++y) {
        // The product is taken in 64 bits, and the row found by the same rounding down as the
        // columns.
        const std::uint8_t* row = src + std::size_t(std::uint64_t(y) * srcHeight / dstHeight) * srcPitch;
        std::uint8_t* out = dst + std::size_t(y) * dstWidth * bytesPerPixel;
        for (std::uint32_t x = 0; x < dstWidth; ++x)
            std::memcpy(out + std::size_t(x) * bytesPerPixel, row + columns[x], bytesPerPixel);
    }
}

// Each output texel is the rounded-down mean of a 2x2 group: bytes 10, 11, 12 and 14 add up to 47
// and give 11. With an odd side the last column or row takes no part, and with a side of 1 nothing
// is written, which is why BuildBitmap clears whatever the filter leaves.
void DownsampleMip32(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t dw = width / 2, dh = height / 2;
    const auto* s = reinterpret_cast<const std::uint8_t*>(src);
    auto* d = reinterpret_cast<std::uint8_t*>(dst);
    // The full source width, including an odd last column, so that rows stay aligned even though
    // dw has dropped it.
    const std::size_t pitch = std::size_t(width) * 4;
    for (std::uint32_t y = 0; y < dh; ++y) {
        const std::uint8_t* r0 = s + 2 * y * pitch;
        const std::uint8_t* r1 = r0 + pitch;
        std::uint8_t* out = d + std::size_t(y) * dw * 4;
        // Two bytes per 16-bit lane: each lane sums four bytes without carrying into the next.
        // Four output texels a step from eight texels of each row.
        std::uint32_t x = 0;
        // Selects bytes 0 and 2 of every texel; shifting right by 8 first brings bytes 1 and 3
        // into the same places. Four bytes add up to at most 1020, far below the 65535 a lane can
        // hold.
        const U32x4 m = {0x00FF00FF, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF};
        for (; x + 4 <= dw; x += 4) {
            // a0 and a1 are eight neighbouring texels of the upper row, b0 and b1 the eight below
            // them.
            const U32x4 a0 = LoadVec(r0 + 8 * x), a1 = LoadVec(r0 + 8 * x + 16);
            const U32x4 b0 = LoadVec(r1 + 8 * x), b1 = LoadVec(r1 + 8 * x + 16);
            // First the vertical sums: each texel plus the one under it.
            const U32x4 lo0 = (a0 & m) + (b0 & m), lo1 = (a1 & m) + (b1 & m);
            const U32x4 hi0 = ((a0 >> 8) & m) + ((b0 >> 8) & m), hi1 = ((a1 >> 8) & m) + ((b1 >> 8) & m);
            // Then the horizontal sums: the even texels of both vectors plus the odd ones, which
            // pairs texel 0 with 1, 2 with 3 and so on, and leaves the four results in output
            // order.
            const U32x4 lo =
                __builtin_shufflevector(lo0, lo1, 0, 2, 4, 6) + __builtin_shufflevector(lo0, lo1, 1, 3, 5, 7);
            const U32x4 hi =
                __builtin_shufflevector(hi0, hi1, 0, 2, 4, 6) + __builtin_shufflevector(hi0, hi1, 1, 3, 5, 7);
            // Dividing by 4 with one shift of the whole word pushes the upper lane's low bits into
            // the lower lane; the mask removes them before the two halves are joined.
            const U32x4 v = ((lo >> 2) & m) | (((hi >> 2) & m) << 8);
            std::memcpy(out + 4 * x, &v, 16);
        }
        // The remaining one to three texels, or the whole row of a narrow level, with the same
        // arithmetic on single words so that both loops round alike.
        for (; x < dw; ++x) {
            std::uint32_t a = Load32(r0 + 8 * x), b = Load32(r0 + 8 * x + 4);
            std::uint32_t c = Load32(r1 + 8 * x), e = Load32(r1 + 8 * x + 4);
            std::uint32_t lo = (a & 0x00FF00FF) + (b & 0x00FF00FF) + (c & 0x00FF00FF) + (e & 0x00FF00FF);
            std::uint32_t hi =
                ((a >> 8) & 0x00FF00FF) + ((b >> 8) & 0x00FF00FF) + ((c >> 8) & 0x00FF00FF) + ((e >> 8) & 0x00FF00FF);
            Store32(out + 4 * x, ((lo >> 2) & 0x00FF00FF) | (((hi >> 2) & 0x00FF00FF) << 8));
        }
    }
}

void DownsampleMip(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t height,
                   std::uint32_t bytesPerPixel, std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                   std::uint32_t alpha) {
    // The union check makes sure the four masks are four different bytes. Their order does not
    // matter, since the filter treats every byte alike.
    if (bytesPerPixel == 4 && IsByteMask(red) && IsByteMask(green) && IsByteMask(blue) && IsByteMask(alpha) &&
        (red | green | blue | alpha) == 0xFFFFFFFF) {
        // Every byte is a whole channel: the bytewise filter gives the same result.
        DownsampleMip32(reinterpret_cast<const std::uint32_t*>(src), reinterpret_cast<std::uint32_t*>(dst), width,
                        height);
        return;
    }
    // Other formats are averaged channel by channel at 8-bit scale. Four 5-bit reds of 31, 31, 30
    // and 30 read as 248, 248, 240 and 240; the mean is 244, which Insert cuts back to 30.
    const Channel channels[4] = {Channel(red), Channel(green), Channel(blue), Channel(alpha)};
    const std::uint32_t dw = width / 2, dh = height / 2, bpp = bytesPerPixel;
    const std::size_t pitch = std::size_t(width) * bpp;
    for (std::uint32_t y = 0; y < dh; ++y) {
        const std::uint8_t* r0 = src + 2 * y * pitch;
        const std::uint8_t* r1 = r0 + pitch;
        std::uint8_t* out = dst + std::size_t(y) * dw * bpp;
        for (std::uint32_t x = 0; x < dw; ++x) {
            const std::uint32_t p[4] = {ReadPixel(r0 + 2 * x * bpp, bpp), ReadPixel(r1 + 2 * x * bpp, bpp),
                                        ReadPixel(r0 + (2 * x + 1) * bpp, bpp), ReadPixel(r1 + (2 * x + 1) * bpp, bpp)};
            std::uint32_t v = 0;
            for (const Channel& ch : channels) {
                // A format without this channel has no bits to fill. Pixel bits that belong to no
                // mask come out as 0.
                if (!ch.mask)
                    continue;
                std::uint32_t sum = ch.Extract(p[0]) + ch.Extract(p[1]) + ch.Extract(p[2]) + ch.Extract(p[3]);
                v |= ch.Insert(sum / 4);
            }
            WritePixel(out + std::size_t(x) * bpp, bpp, v);
        }
    }
}

// One pitch serves both buffers. Every pixel is loaded before the one at the same place is stored,
// so src and dst may be the same buffer.
void RepackPixels32(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t width, std::uint32_t height,
                    std::uint32_t pitchInPixels, std::uint32_t srcRed, std::uint32_t srcGreen, std::uint32_t srcBlue,
                    std::uint32_t srcAlpha, std::uint32_t dstRed, std::uint32_t dstGreen, std::uint32_t dstBlue,
                    std::uint32_t dstAlpha) {
    // Each channel is a byte moved from the source mask's lowest bit to the destination's.
    auto low = [](std::uint32_t m) { return m ? std::uint32_t(std::countr_zero(m)) : 0u; };
    const std::uint32_t sr = low(srcRed), sg = low(srcGreen), sb = low(srcBlue), sa = low(srcAlpha);
    const std::uint32_t dr = low(dstRed), dg = low(dstGreen), db = low(dstBlue), da = low(dstAlpha);
    // A channel the source lacks reads 0, alpha reads 255.
    const std::uint32_t kr = srcRed ? 0xFF : 0, kg = srcGreen ? 0xFF : 0, kb = srcBlue ? 0xFF : 0;
    // Added to every pixel when the source has no alpha; a destination without alpha has mask 0
    // and gets nothing.
    const std::uint32_t fixedAlpha = srcAlpha ? 0 : (0xFFu << da) & dstAlpha;
    const std::uint32_t ka = srcAlpha ? 0xFF : 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(src);
    auto* d = reinterpret_cast<std::uint8_t*>(dst);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = s + std::size_t(y) * pitchInPixels * 4;
        std::uint8_t* out = d + std::size_t(y) * pitchInPixels * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t p = Load32(in + 4 * x);
            // The constants stand in for tests on missing channels, so the loop has no branches.
            // With source masks 0xFF, 0xFF00 and 0xFF0000 and no alpha, the pixel 0x00302010
            // becomes 0xFF102030 in standard ARGB.
            std::uint32_t v = ((((p >> sr) & kr) << dr) & dstRed) | ((((p >> sg) & kg) << dg) & dstGreen) |
                              ((((p >> sb) & kb) << db) & dstBlue) | ((((p >> sa) & ka) << da) & dstAlpha) | fixedAlpha;
            Store32(out + 4 * x, v);
        }
    }
}

// Pitches are in bytes here. Special cases come first and the general loop last; the 16-bit and
// 24-bit shortcuts give the same values as that loop, so they affect speed only.
void ConvertPixels(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t height,
                   std::uint32_t srcPitch, std::uint32_t dstPitch, std::uint32_t srcBytes, std::uint32_t srcRed,
                   std::uint32_t srcGreen, std::uint32_t srcBlue, std::uint32_t srcAlpha, std::uint32_t dstBytes,
                   std::uint32_t dstRed, std::uint32_t dstGreen, std::uint32_t dstBlue, std::uint32_t dstAlpha) {
    // An impossible pixel size leaves dst untouched, and the caller is not told.
    if (srcBytes < 1 || srcBytes > 4 || dstBytes < 1 || dstBytes > 4)
        return;
    if (srcBytes == 4 && dstBytes == 4) {
        const std::uint32_t* s = reinterpret_cast<const std::uint32_t*>(src);
        std::uint32_t* d = reinterpret_cast<std::uint32_t*>(dst);
        // RepackPixels32 knows a single pitch counted in whole pixels. Any other pair of pitches
        // is handled row by row, as pictures of height 1 whose pitch is never used.
        if (srcPitch == dstPitch && srcPitch % 4 == 0) {
            RepackPixels32(s, d, width, height, srcPitch / 4, srcRed, srcGreen, srcBlue, srcAlpha, dstRed, dstGreen,
                           dstBlue, dstAlpha);
        } else {
            for (std::uint32_t y = 0; y < height; ++y)
                RepackPixels32(reinterpret_cast<const std::uint32_t*>(src + std::size_t(y) * srcPitch),
                               reinterpret_cast<std::uint32_t*>(dst + std::size_t(y) * dstPitch), width, 1, width,
                               srcRed, srcGreen, srcBlue, srcAlpha, dstRed, dstGreen, dstBlue, dstAlpha);
        }
        return;
    }
    const bool dstArgb =
        dstBytes == 4 && dstRed == kArgbRed && dstGreen == kArgbGreen && dstBlue == kArgbBlue && dstAlpha == kArgbAlpha;
    const bool src555 = IsExact555(srcRed, srcGreen, srcBlue, srcAlpha);
    const bool src565 = IsExact565(srcRed, srcGreen, srcBlue, srcAlpha);
    // Only formats without alpha come here, so the alpha byte is always 0xFF. White reads as
    // 0xFFF8F8F8 from 555 and as 0xFFF8FCF8 from 565.
    if (srcBytes == 2 && dstArgb && (src555 || src565)) {
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* in = src + std::size_t(y) * srcPitch;
            std::uint8_t* out = dst + std::size_t(y) * dstPitch;
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint32_t p = std::uint32_t(in[2 * x]) | std::uint32_t(in[2 * x + 1]) << 8;
                std::uint32_t r, g, b;
                if (src555) {
                    r = ((p >> 10) & 0x1F) << 3;
                    g = ((p >> 5) & 0x1F) << 3;
                } else {
                    r = ((p >> 11) & 0x1F) << 3;
                    g = ((p >> 5) & 0x3F) << 2;
                }
                b = (p & 0x1F) << 3;
                Store32(out + 4 * x, 0xFF000000 | r << 16 | g << 8 | b);
            }
        }
        return;
    }
    const bool srcRgb = srcRed == kArgbRed && srcGreen == kArgbGreen && srcBlue == kArgbBlue;
    const bool dst555 = IsExact555(dstRed, dstGreen, dstBlue, dstAlpha);
    const bool dst565 = IsExact565(dstRed, dstGreen, dstBlue, dstAlpha);
    // Low bits are cut off without rounding or dithering, and a 4-byte source loses its alpha
    // byte. Red 255, green 128, blue 0 becomes 0xFC00 in 565 and 0x7E00 in 555.
    if ((srcBytes == 3 || srcBytes == 4) && srcRgb && dstBytes == 2 && (dst555 || dst565)) {
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* in = src + std::size_t(y) * srcPitch;
            std::uint8_t* out = dst + std::size_t(y) * dstPitch;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* p = in + std::size_t(x) * srcBytes;
                std::uint32_t b = p[0], g = p[1], r = p[2];
                std::uint32_t v =
                    dst555 ? (r >> 3) << 10 | (g >> 3) << 5 | b >> 3 : (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
                out[2 * x] = std::uint8_t(v);
                out[2 * x + 1] = std::uint8_t(v >> 8);
            }
        }
        return;
    }
    if (srcBytes == 3 && srcRgb && srcAlpha == 0 && dstArgb) {
        // The 24-bit Targa case: the same bytes with an opaque alpha byte, four texels from three
        // words at a time.
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* in = src + std::size_t(y) * srcPitch;
            std::uint8_t* out = dst + std::size_t(y) * dstPitch;
            std::uint32_t x = 0;
            for (; x + 4 <= width; x += 4) {
                // Twelve bytes hold four texels: w0 is B0 G0 R0 B1, w1 is G1 R1 B2 G2, w2 is R2 B3
                // G3 R3, lowest byte first. The shifts line up each texel's three bytes, and
                // OR-ing 0xFF000000 covers the neighbour's byte left on top. No byte past the four
                // texels is read.
                const std::uint32_t w0 = Load32(in + 3 * x), w1 = Load32(in + 3 * x + 4), w2 = Load32(in + 3 * x + 8);
                Store32(out + 4 * x, 0xFF000000 | w0);
                Store32(out + 4 * x + 4, 0xFF000000 | w0 >> 24 | w1 << 8);
                Store32(out + 4 * x + 8, 0xFF000000 | w1 >> 16 | w2 << 16);
                Store32(out + 4 * x + 12, 0xFF000000 | w2 >> 8);
            }
            // Single texels are read as three bytes, because a 4-byte load of the last one would
            // reach past the row.
            for (; x < width; ++x)
                Store32(out + 4 * x, 0xFF000000 | ReadPixel(in + 3 * x, 3));
        }
        return;
    }
    const Channel sr(srcRed), sg(srcGreen), sb(srcBlue), sa(srcAlpha);
    const Channel dr(dstRed), dg(dstGreen), db(dstBlue), da(dstAlpha);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = src + std::size_t(y) * srcPitch;
        std::uint8_t* out = dst + std::size_t(y) * dstPitch;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t p = ReadPixel(in + std::size_t(x) * srcBytes, srcBytes);
            // A source without alpha counts as opaque, while a missing colour channel reads 0.
            std::uint32_t a = srcAlpha ? sa.Extract(p) : 0xFF;
            std::uint32_t v =
                dr.Insert(sr.Extract(p)) | dg.Insert(sg.Extract(p)) | db.Insert(sb.Extract(p)) | da.Insert(a);
            WritePixel(out + std::size_t(x) * dstBytes, dstBytes, v);
        }
    }
}

namespace {

// Offsets of mips levels after a level 0 of level0Size bytes, each a quarter of the one before;
// the total size.
std::uint64_t LevelOffsets(std::uint32_t level0Size, std::uint32_t mips, std::vector<std::uint32_t>& offsets) {
    // Sizes come from shifting the byte count, not from the sides: 8x4 texels of 4 bytes take 128,
    // 32 and 8 bytes, so the offsets are 0, 128 and 160 and the total is 168.
    offsets.resize(mips);
    std::uint64_t total = 0;
    for (std::uint32_t l = 0; l < mips; ++l) {
        offsets[l] = std::uint32_t(total);
        total += level0Size >> (2 * l);
    }
    return total;
}

// Pixel data of total bytes and the 3 spare bytes behind them (zeroed); null without memory.
std::unique_ptr<std::uint8_t[]> AllocatePixels(std::uint64_t total) {
    // Without nothrow a failed allocation would throw past the callers, which report it by
    // returning false. Only the spare bytes are cleared here; the pixels themselves are
    // uninitialised and the caller has to fill every level.
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[total + 3]);
    if (data)
        std::memset(data.get() + total, 0, 3);
    else
        DebugPrintf("CTexture: no memory for %llu bytes of pixels.\n", static_cast<unsigned long long>(total));
    return data;
}

// SetPixels and the rebuild of ConvertFormat. A rebuild keeps the bitmap's size, level count and
// shape flags and never converts again. Pixels come from the caller (always copied), or from
// filled, a buffer of ours laid out for the levels whose level 0 already holds them.
bool BuildBitmap(CTextureBitmap& bm, const std::uint8_t* pixels, std::uint32_t bpp, std::uint32_t width,
                 std::uint32_t height, std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha,
                 std::uint32_t options, const KeptShape* kept, std::unique_ptr<std::uint8_t[]> filled = nullptr) {
    if (bpp < 1 || bpp > 4) {
        DebugPrintf("CTexture: %u bytes per pixel is not a pixel format.\n", bpp);
        return false;
    }
    std::uint32_t tw = width, th = height;
    // A rebuild already has its final size, and sending it through the load options again could
    // change it.
    if (!kept)
        SizeAfterLoadOptions(width, height, options, tw, th);
    // Tested before tw * th * bpp is formed in 32 bits below.
    if (tw > kMaxTextureSide || th > kMaxTextureSide) {
        DebugPrintf("CTexture: a %ux%u texture is larger than %u texels a side.\n", tw, th, kMaxTextureSide);
        return false;
    }
    // The alpha mask alone decides: a 24-bit picture, with mask 0, is converted, while a 32-bit
    // one with alpha in the top byte is kept as it is.
    const bool convert = !kept && (options & kResizeOptions) && alpha != kArgbAlpha;

    std::uint32_t flags;
    std::uint32_t mips;
    if (kept) {
        // These flags describe the old pixels, so they are dropped here and set again below where
        // they still apply.
        flags = kept->propertyFlags & ~(bmpflag::kAlpha | bmpflag::kAllAlphaZero | bmpflag::kColourMasks |
                                        bmpflag::kNoPixels | bmpflag::kDxt3 | bmpflag::kDirty);
        mips = kept->mipCount;
    } else {
        // Only creation options enter the flags from the caller; kKeepPixels is carried over from
        // the bitmap itself, so new pixels do not lose it.
        flags = (options & bmpflag::kCreationOption) | (bm.propertyFlags & bmpflag::kKeepPixels);
        // Judged by the size after the load options, not by the caller's.
        if (IsPowerOfTwo(tw) && IsPowerOfTwo(th))
            flags |= bmpflag::kPowerOfTwo;
        if (tw == th)
            flags |= bmpflag::kSquare;
        mips = 1;
        if (options & loadopt::kMipChain) {
            // The chain ends when the smaller side reaches 1: 256x64 gives min(8, 6) + 1 = 7
            // levels, the last one 4x1.
            mips = std::min(Log2Floor(tw), Log2Floor(th)) + 1;
            flags |= bmpflag::kMipMapped;
        }
    }
    const std::uint8_t* source = filled ? filled.get() : pixels;
    // Alpha is judged on the pixels as they came in, at their own size, before any resampling.
    // Without pixels level 0 will be all zero, so the flags for zero alpha are set directly. An
    // opaque rebuild skips the scan, which would find nothing.
    if (alpha && !(kept && kept->opaque)) {
        if (source)
            flags |= ClassifyAlpha(source, std::size_t(width) * height, bpp, alpha);
        else
            flags |= bmpflag::kAlphaZero | bmpflag::kAllAlphaZero;
    }
    if (red | green | blue)
        flags |= bmpflag::kColourMasks;
    // The device copy was made from earlier contents and no longer matches what is stored here.
    if (bm.deviceCopy)
        flags |= bmpflag::kDirty;
    const std::uint32_t level0Size = tw * th * bpp;

    // Describes the picture without storing it: size, level count and flags are set as usual, but
    // the masks stay the caller's because nothing is converted. The data size is set to 0 after
    // SetLayout, since no level is held.
    if (options & loadopt::kHeaderOnly && !kept) {
        bm.data.reset();
        bm.mipOffsets.clear();
        bm.SetLayout(tw, th, bpp, red, green, blue, alpha, mips);
        bm.dataSize = 0;
        bm.propertyFlags = flags | bmpflag::kNoPixels;
        return true;
    }

    // Resampling rules this path out. So does an alpha mask whose values carry no information,
    // because ConvertFormat must first make those pixels opaque.
    if (convert && pixels && tw == width && th == height && (!alpha || (flags & bmpflag::kAlpha))) {
        // Straight into standard ARGB: what building this bitmap and converting it would give,
        // without the bitmap in between (its alpha needs no filling in).
        std::vector<std::uint32_t> offsets;
        // Laid out for four bytes per pixel, not for the incoming bpp. The offsets are only
        // by-products here; the nested call works them out again for the same sizes.
        std::unique_ptr<std::uint8_t[]> argb = AllocatePixels(LevelOffsets(tw * th * 4, mips, offsets));
        if (!argb)
            return false;
        DebugPrintf("CTexture: Converting input into standard 32bit ARGB format.\n");
        // Fills level 0 only; the nested call builds the smaller levels from it.
        ConvertPixels(pixels, argb.get(), width, height, width * bpp, width * 4, bpp, red, green, blue, alpha, 4,
                      kArgbRed, kArgbGreen, kArgbBlue, kArgbAlpha);
        // A source without alpha was just given 0xFF everywhere, hence opaque. With a kept shape
        // the nested call ignores the options, so it neither resizes nor converts and the
        // recursion ends there.
        const KeptShape shape{mips, flags, alpha == 0};
        return BuildBitmap(bm, nullptr, 4, tw, th, kArgbRed, kArgbGreen, kArgbBlue, kArgbAlpha, flags, &shape,
                           std::move(argb));
    }

    std::vector<std::uint32_t> offsets;
    const std::uint64_t total = LevelOffsets(level0Size, mips, offsets);
    // A filled buffer is taken over without a copy; its level 0 is complete and only the smaller
    // levels remain to be made.
    std::unique_ptr<std::uint8_t[]> data = std::move(filled);
    if (!data) {
        data = AllocatePixels(total);
        if (!data)
            return false;
        // No pixels, or an empty picture, gives a level 0 of zeros instead of an error.
        if (pixels && width && height)
            ResampleNearest(pixels, data.get(), width, height, tw, th, bpp);
        else
            std::memset(data.get(), 0, level0Size);
    }
    std::uint32_t lw = tw, lh = th;
    for (std::uint32_t l = 1; l < mips; ++l) {
        std::uint8_t* prev = data.get() + offsets[l - 1];
        std::uint8_t* cur = data.get() + offsets[l];
        // The level's share of the buffer, which can be larger than what the filter writes. For
        // 5x5 texels of 4 bytes level 1 has 100 >> 2 = 25 bytes, the filter writes 2 * 2 * 4 = 16,
        // and the other 9 are cleared so that no uninitialised bytes remain.
        std::size_t levelSize = level0Size >> (2 * l);
        std::size_t done = 0;
        // The mips of a picture about to be converted are rebuilt from the converted level 0.
        if (!convert) {
            DownsampleMip(prev, cur, lw, lh, bpp, red, green, blue, alpha);
            done = std::min<std::size_t>(levelSize, std::size_t(lw / 2) * (lh / 2) * bpp);
        }
        std::memset(cur + done, 0, levelSize - done);
        // A side stays at 1 once it gets there, as in the sizes the sampler uses.
        lw = std::max<std::uint32_t>(1, lw / 2);
        lh = std::max<std::uint32_t>(1, lh / 2);
    }

    // The bitmap is changed only after every allocation above has succeeded, so running out of
    // memory up to here leaves the old picture in place.
    bm.SetLayout(tw, th, bpp, red, green, blue, alpha, mips);
    bm.data = std::move(data);
    bm.mipOffsets = std::move(offsets);
    bm.propertyFlags = flags;

    // The new bitmap must be in place first, since ConvertFormat works on its members. It reads
    // level 0 alone, so the cleared smaller levels do no harm, and it comes back through
    // BuildBitmap with a kept shape, which does not convert again.
    if (convert) {
        DebugPrintf("CTexture: Converting input into standard 32bit ARGB format.\n");
        return bm.ConvertFormat(4, kArgbRed, kArgbGreen, kArgbBlue, kArgbAlpha);
    }
    return true;
}

} // namespace

// Without a kept shape the options decide size, levels and flags. The caller keeps its pixels, and
// a null pointer asks for a picture of zeros.
bool CTextureBitmap::SetPixels(const std::uint8_t* pixels, std::uint32_t bpp, std::uint32_t w, std::uint32_t h,
                               std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha,
                               std::uint32_t options) {
    return BuildBitmap(*this, pixels, bpp, w, h, red, green, blue, alpha, options, nullptr);
}

bool CTextureBitmap::ConvertFormat(std::uint32_t bpp, std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                                   std::uint32_t alpha) {
    // DXT3 blocks have no separate pixels to move, so a compressed bitmap is refused, as is one
    // without pixels.
    if (!data || mipOffsets.empty() || (propertyFlags & bmpflag::kDxt3) || bpp < 1 || bpp > 4 || bytesPerPixel < 1 ||
        bytesPerPixel > 4 || mipCount < 1)
        return false;
    if (!HasAlpha() && alphaMask) {
        // An alpha channel that says nothing: make every pixel opaque before converting.
        std::uint32_t lw = width, lh = height;
        // Changes the bitmap's own pixels, on every level, before the new buffer is allocated.
        // OR-ing the whole mask sets all alpha bits and leaves the colours alone; otherwise an
        // all-zero channel would be carried into the new format as transparency.
        for (std::uint32_t l = 0; l < mipCount && l < mipOffsets.size(); ++l) {
            std::uint8_t* p = Level(l);
            for (std::size_t i = 0, n = std::size_t(lw) * lh; i < n; ++i, p += bytesPerPixel)
                WritePixel(p, bytesPerPixel, ReadPixel(p, bytesPerPixel) | alphaMask);
            lw = std::max<std::uint32_t>(1, lw / 2);
            lh = std::max<std::uint32_t>(1, lh / 2);
        }
    }
    std::vector<std::uint32_t> offsets;
    std::unique_ptr<std::uint8_t[]> converted = AllocatePixels(LevelOffsets(width * height * bpp, mipCount, offsets));
    if (!converted)
        return false;
    // Only level 0 is converted. BuildBitmap filters the smaller levels from it again, so mips
    // that were stored with other contents are replaced.
    ConvertPixels(Level(0), converted.get(), width, height, width * bytesPerPixel, width * bpp, bytesPerPixel, redMask,
                  greenMask, blueMask, alphaMask, bpp, red, green, blue, alpha);
    // A copy of the flags, because BuildBitmap overwrites the member. opaque stays false, so alpha
    // is examined again in the new pixels.
    const KeptShape kept{mipCount, propertyFlags};
    return BuildBitmap(*this, nullptr, bpp, width, height, red, green, blue, alpha, propertyFlags, &kept,
                       std::move(converted));
}

// Old pixels and bitmap go first, so a failure leaves the texture without an image and with
// kNoImage set. Loaders that want to keep the old contents on bad input have to check it before
// calling this.
bool CTexture::CreateFromPixels(const std::uint8_t* pixels, std::uint32_t bpp, std::uint32_t w, std::uint32_t h,
                                std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha,
                                std::uint32_t options, const char* textureName) {
    UnloadPixels();
    ReleaseBitmap();
    // Replaces all flags, so anything a loader wants to add has to be set after this call.
    flags = options & ~0x81FFu;
    version = kTextureVersion;
    const char* n = textureName && *textureName ? textureName : "NoName";
    // Clearing first and copying at most one byte less than the array leaves a terminating zero;
    // longer names are cut. textureName must not point into this array, which is wiped before the
    // copy.
    std::memset(name, 0, sizeof(name));
    std::memcpy(name, n, strnlen(n, sizeof(name) - 1));

    // The texture holds the one reference. Until the pixels are in place nobody else knows the
    // bitmap, so the failure path can delete it directly.
    auto* bm = new CTextureBitmap;
    bm->refCount = 1;
    bm->key = 0;
    if (!bm->SetPixels(pixels, bpp, w, h, red, green, blue, alpha, options)) {
        delete bm;
        flags |= texflag::kNoImage;
        return false;
    }
    bitmap = bm;
    // The texture repeats part of its bitmap's properties in its own flags. This comes before the
    // alpha test that picks the render mode.
    flags |= bm->propertyFlags & texflag::kPropertyBits;
    if (HasAlpha())
        SetRenderMode(0x300, 0, 0, true);
    return true;
}

bool LoadTargaFromMemory(CTexture& texture, const std::uint8_t* file, std::size_t size, std::uint32_t options,
                         const char* name) {
    // The fixed header is 18 bytes, read field by field in file order; one Ok test after the last
    // field covers all the reads.
    ByteReader reader(file, size);
    const std::uint8_t idLength = reader.U8();
    reader.U8(); // colour map type
    const std::uint8_t imageType = reader.U8();
    reader.Skip(9); // colour map spec, origin
    const std::uint16_t width = reader.U16();
    const std::uint16_t height = reader.U16();
    const std::uint8_t bits = reader.U8();
    reader.U8(); // descriptor: rows are taken as stored
    if (!reader.Ok()) {
        DebugPrintf("Error Loading Targa - '%s' is shorter than its header!\n", name);
        return false;
    }
    // Type 2 is uncompressed true colour; run-length coded, palette and grey images are refused.
    if (imageType != 2 || (bits != 24 && bits != 32)) {
        DebugPrintf("Error Loading Targa - Must be 24 or 32 bit true color (no palletes)!\n");
        return false;
    }
    const std::uint32_t bytes = bits / 8;
    // 64 bits, since two 16-bit sides times 4 bytes can pass 32 bits.
    const std::uint64_t pixelBytes = std::uint64_t(width) * height * bytes;
    // The order matters: the identification text lies between header and pixels, so it has to be
    // skipped before the remaining bytes are compared with the pixel size. The comparison keeps
    // CreateFromPixels from reading past the file.
    if (!width || !height || !reader.Skip(idLength) || pixelBytes > reader.Remaining()) {
        DebugPrintf("Error Loading Targa - '%s' holds fewer pixels than its header says!\n", name);
        return false;
    }
    std::uint32_t tw, th;
    // Refused here already, because CreateFromPixels throws the old picture away before it would
    // find the size too large.
    SizeAfterLoadOptions(width, height, options, tw, th);
    if (tw > kMaxTextureSide || th > kMaxTextureSide) {
        DebugPrintf("Error Loading Targa - '%s' would make a %ux%u texture, more than %u a side!\n", name, tw, th,
                    kMaxTextureSide);
        return false;
    }
    // The pixels are copied from the file buffer, which may be freed afterwards. A 24-bit file
    // passes alpha mask 0 and so counts as opaque.
    if (!texture.CreateFromPixels(reader.Current(), bytes, width, height, kArgbRed, kArgbGreen, kArgbBlue,
                                  bits == 32 ? kArgbAlpha : 0, options, name))
        return false;
    texture.flags |= texflag::kFromTarga | texflag::kTwoSided;
    return true;
}

bool CTexture::LoadTarga(const PackedFileSource* from, std::uint32_t options) {
    // A given source is adopted before the file is read, so the texture keeps it even when the
    // load fails.
    const PackedFileSource& src = ChooseSource(*this, from);
    FileBuffer file = src.ReadPackedEntry();
    if (!file)
        return false;
    const std::string path = src.path; // the texture's source may change below
    return LoadTargaFromMemory(*this, file.data(), file.size(), options, BaseName(path));
}

bool CTexture::LoadBMP(const PackedFileSource* from, std::uint32_t options) {
    // Unlike LoadTarga, this unloads the pixels before the file is read, so they are gone even
    // when the file turns out to be missing or unsuitable.
    UnloadPixels();
    const PackedFileSource& src = ChooseSource(*this, from);
    const std::string path = src.path;
    FileBuffer file = src.ReadPackedEntry();
    DecodedImage image;
    // A missing file, an unreadable one and one that decodes without a section share this message.
    if (!file || !ReadBmp(file.data(), file.size(), image) || !image.section) {
        DebugPrintf("Error Loading Bitmap - Check Path and File Exists!\n");
        return false;
    }
    const platform::DibSection& dib = *image.section;
    if (dib.BitsPerPixel() != 24) {
        DebugPrintf("Bitmap Must be 24 bit color!");
        return false;
    }
    const std::uint32_t w = std::uint32_t(dib.Width()), h = std::uint32_t(dib.Height());
    std::uint32_t tw, th;
    SizeAfterLoadOptions(w, h, options, tw, th);
    if (tw > kMaxTextureSide || th > kMaxTextureSide) {
        DebugPrintf("Error Loading Bitmap - '%s' would make a %ux%u texture, more than %u a side!\n", path.c_str(), tw,
                    th, kMaxTextureSide);
        return false;
    }
    // Section rows are top-down B, G, R; the texture takes R, G, B, 0.
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* in = dib.Row(int(y));
        std::uint8_t* out = pixels.data() + std::size_t(y) * w * 4;
        for (std::uint32_t x = 0; x < w; ++x) {
            out[4 * x] = in[3 * x + 2];
            out[4 * x + 1] = in[3 * x + 1];
            out[4 * x + 2] = in[3 * x];
            // Not an alpha value: the mask passed below is 0, so the byte is ignored and the
            // picture counts as opaque.
            out[4 * x + 3] = 0;
        }
    }
    // The masks name red as the lowest byte, matching the order written above. With any resize
    // option BuildBitmap turns this into standard ARGB; without one the bitmap keeps the R, G, B,
    // 0 order.
    if (!CreateFromPixels(pixels.data(), 4, w, h, 0xFF, 0xFF00, 0xFF0000, 0, options, BaseName(path)))
        return false;
    flags |= texflag::kFromBmp;
    return true;
}

bool WriteTargaFile(const char* path, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                    std::uint32_t bytesPerPixel, bool flip) {
    // The header stores each side in 16 bits, so larger pictures cannot be written. Null pixels
    // are accepted only for an empty picture, which has no rows to read.
    if ((bytesPerPixel != 3 && bytesPerPixel != 4) || width > 0xFFFF || height > 0xFFFF || (!pixels && width && height))
        return false;
    const std::size_t pitch = std::size_t(width) * bytesPerPixel;
    ByteWriter out;
    // 18 bytes of header plus the rows, so the buffer does not grow while they are added.
    out.Buffer().reserve(18 + pitch * height);
    out.U8(0); // identification length
    out.U8(0); // no colour map
    out.U8(2); // uncompressed true colour
    out.Zeros(9);
    out.U16(std::uint16_t(width));
    out.U16(std::uint16_t(height));
    out.U8(std::uint8_t(bytesPerPixel * 8));
    // 0x20 marks the first row as the top one, and the extra 8 in 0x38 is the number of alpha
    // bits.
    out.U8(bytesPerPixel == 4 ? 0x38 : 0x20); // top-left origin, alpha bits
    // Bytes go out as they are stored, so the caller must supply B, G, R (and A). flip writes the
    // last row first while the header still says top-left, so the picture appears upside down.
    for (std::uint32_t y = 0; y < height; ++y)
        out.Bytes(pixels + (flip ? height - 1 - y : y) * pitch, pitch);
    return platform::WriteFileAtomic(path, out.Buffer().data(), out.Buffer().size());
}

bool CTexture::SaveAsTarga(const char* path, bool flip) {
    // Pixels that are not in memory are loaded first; the second test catches a load that brought
    // none.
    if (!HasPixels())
        Load(nullptr, true);
    if (!HasPixels())
        return false;
    // Converts the texture's own bitmap, not a copy, so it stays ARGB after the export.
    // ConvertFormat refuses DXT3 bitmaps, and then no file is written.
    if (!bitmap->IsStandardArgb() && !bitmap->ConvertFormat(4, kArgbRed, kArgbGreen, kArgbBlue, kArgbAlpha))
        return false;
    if (!WriteTargaFile(path, bitmap->Level(0), bitmap->width, bitmap->height, bitmap->bytesPerPixel, flip)) {
        DebugPrintf("Error Creating File - Check Path and File Exists!\n");
        return false;
    }
    return true;
}

bool CTextureBitmap::CompressDXT3(platform::gfx::Device* device) {
    namespace gfx = platform::gfx;
    if (!device || !data)
        return false;
    // This step changes the bitmap even if the compression fails later; it then stays uncompressed
    // ARGB.
    if (!IsStandardArgb() && !ConvertFormat(4, kArgbRed, kArgbGreen, kArgbBlue, kArgbAlpha))
        return false;
    std::vector<std::uint8_t> blocks;
    std::vector<std::uint32_t> offsets;
    std::uint32_t lw = width, lh = height;
    // Levels with a side under 4 are dropped, so the chain gets shorter: 64x16 with five levels
    // keeps 64x16, 32x8 and 16x4. A picture smaller than 4 keeps none, and AdoptDxt3Levels then
    // returns false.
    for (std::uint32_t l = 0; l < mipCount && lw >= 4 && lh >= 4; ++l) {
        gfx::Surface* surface = nullptr;
        if (gfx::Failed(device->CreateImageSurface(lw, lh, gfx::Format::DXT3, &surface)) || !surface) {
            DebugPrintf("CTexture: no DXT3 surface of %ux%u.\n", lw, lh);
            return false;
        }
        gfx::LockedRect locked;
        gfx::Result r = PrecompressDxt3(surface, Level(l), lw, lh);
        if (gfx::Succeeded(r))
            r = surface->LockRect(locked, nullptr, gfx::lock::ReadOnly | gfx::lock::NoSysLock);
        // The lock can also succeed and yield no bits, and only then is there a lock to undo. The
        // surface itself is released on every way out.
        if (gfx::Failed(r) || !locked.bits) {
            DebugPrintf("CTexture: DXT3 compression failed: %s\n", gfx::ResultText(r));
            if (gfx::Succeeded(r))
                surface->UnlockRect();
            surface->Release();
            return false;
        }
        offsets.push_back(std::uint32_t(blocks.size()));
        // A DXT3 block is 16 bytes. The surface's pitch may be wider than its blocks, so rows are
        // copied one by one and stored without gaps, the layout DecodeDxt3Texel expects.
        const std::size_t rowBytes = std::size_t(BlocksAcross(lw)) * 16;
        for (std::uint32_t by = 0; by < (lh + 3) / 4; ++by) {
            const auto* row = static_cast<const std::uint8_t*>(locked.bits) + std::size_t(by) * locked.pitch;
            blocks.insert(blocks.end(), row, row + rowBytes);
        }
        surface->UnlockRect();
        surface->Release();
        lw /= 2;
        lh /= 2;
    }
    return AdoptDxt3Levels(blocks, std::move(offsets));
}

namespace {

// One level's DXT3 blocks; a block of a single colour is encoded once and copied to its like.
void EncodeLevelDxt3(const std::uint32_t* argb, std::uint32_t w, std::uint32_t h, std::uint8_t* dst) {
    namespace gfx = platform::gfx;
    const std::uint32_t pitch = gfx::RowPitch(gfx::Format::DXT3, w);
    std::uint32_t texels[16];
    // The last single-colour block encoded, with its colour. Only one is remembered, which pays
    // off in large even areas; a different flat colour replaces it.
    std::uint8_t flat[16] = {};
    std::uint32_t flatColour = 0;
    bool haveFlat = false;
    for (std::uint32_t by = 0; by < h / 4; ++by)
        for (std::uint32_t bx = 0; bx < w / 4; ++bx) {
            bool uniform = true;
            for (std::uint32_t r = 0; r < 4; ++r)
                for (std::uint32_t c = 0; c < 4; ++c) {
                    texels[r * 4 + c] = argb[std::size_t(by * 4 + r) * w + bx * 4 + c];
                    // texels[0] is stored in the first pass, so every later texel is compared with
                    // a value already set.
                    uniform = uniform && texels[r * 4 + c] == texels[0];
                }
            std::uint8_t* block = dst + std::size_t(by) * pitch + std::size_t(bx) * 16;
            if (uniform && haveFlat && flatColour == texels[0]) {
                std::memcpy(block, flat, 16);
                continue;
            }
            gfx::EncodeDxtBlock(gfx::Format::DXT3, texels, block);
            if (uniform) {
                std::memcpy(flat, block, 16);
                flatColour = texels[0];
                haveFlat = true;
            }
        }
}

} // namespace

// The same steps as CompressDXT3, with the blocks encoded on the processor, so no device is
// needed.
bool CTextureBitmap::CompressDXT3Software() {
    namespace gfx = platform::gfx;
    if (!data || mipOffsets.empty())
        return false;
    if (!IsStandardArgb() && !ConvertFormat(4, kArgbRed, kArgbGreen, kArgbBlue, kArgbAlpha))
        return false;
    std::vector<std::uint8_t> blocks;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> argb;
    std::uint32_t lw = width, lh = height;
    for (std::uint32_t l = 0; l < mipCount && lw >= 4 && lh >= 4; ++l) {
        argb.resize(std::size_t(lw) * lh);
        // Copied into 32-bit words because the level is a run of bytes in the pixel buffer, while
        // the encoder takes whole texels.
        std::memcpy(argb.data(), Level(l), argb.size() * 4);
        const std::size_t at = blocks.size();
        offsets.push_back(std::uint32_t(at));
        blocks.resize(at + gfx::ImageBytes(gfx::Format::DXT3, lw, lh));
        // The address is taken after the resize, which may move the vector; the position in at
        // stays valid.
        EncodeLevelDxt3(argb.data(), lw, lh, blocks.data() + at);
        lw /= 2;
        lh /= 2;
    }
    return AdoptDxt3Levels(blocks, std::move(offsets));
}

// Blocks holds the levels back to back and offsets their starts. Everything is changed only after
// the allocation has succeeded, so a failure leaves the bitmap in its uncompressed form.
bool CTextureBitmap::AdoptDxt3Levels(const std::vector<std::uint8_t>& blocks, std::vector<std::uint32_t> offsets) {
    if (offsets.empty())
        return false;
    std::unique_ptr<std::uint8_t[]> packed(new (std::nothrow) std::uint8_t[blocks.size() + 3]);
    if (!packed)
        return false;
    std::memcpy(packed.get(), blocks.data(), blocks.size());
    std::memset(packed.get() + blocks.size(), 0, 3);
    propertyFlags = (propertyFlags & ~bmpflag::kCreationOption) | bmpflag::kDxt3;
    if (deviceCopy)
        propertyFlags |= bmpflag::kDirty;
    mipCount = std::uint32_t(offsets.size());
    // 16 bytes for 16 texels make one byte per texel: 64x16 is 64 blocks or 1024 bytes, the same
    // as width times height. bytesPerPixel of 1 follows from this.
    level0Size = width * height;
    bytesPerPixel = 1;
    // Blocks have no channel masks. With these cleared and kDxt3 set, ConvertFormat refuses the
    // bitmap, so there is no way back to ARGB through it.
    redMask = greenMask = blueMask = alphaMask = 0;
    dataSize = std::uint32_t(blocks.size());
    data = std::move(packed);
    mipOffsets = std::move(offsets);
    return true;
}

// Alpha is left alone. Values are clamped before the cast, since converting a float outside the
// byte range is undefined, and fractions are cut off: 252 * 0.666666 gives 167.
void ScaleColorBytes(TColor* colour, float factor) {
    auto scale = [factor](std::uint8_t& c) {
        float v = float(c) * factor;
        c = std::uint8_t(v <= 0.0f ? 0.0f : v >= 255.0f ? 255.0f : v);
    };
    scale(colour->r);
    scale(colour->g);
    scale(colour->b);
}

TColor DecodeDxt3Texel(const std::uint8_t* level, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    // Blocks lie row by row, 16 bytes each. In a level 16 wide, texel (5, 6) is in block 1 * 4 + 1
    // = 5, at byte 80.
    const std::uint8_t* block = level + (std::size_t(y / 4) * BlocksAcross(width) + x / 4) * 16;
    const std::uint32_t bx = x % 4, by = y % 4;
    // Bytes 0 to 7 hold alpha, two bytes per texel row and four bits per texel, leftmost texel
    // lowest.
    const std::uint32_t alphaRow = std::uint32_t(block[2 * by]) | std::uint32_t(block[2 * by + 1]) << 8;
    const std::uint32_t c0 = std::uint32_t(block[8]) | std::uint32_t(block[9]) << 8;
    const std::uint32_t c1 = std::uint32_t(block[10]) | std::uint32_t(block[11]) << 8;
    // One byte per row from byte 12 on, two bits per texel. 0 and 1 pick the end colours, 2 is two
    // thirds of c0 and one third of c1, and 3 the reverse.
    const std::uint32_t index = (block[12 + by] >> (2 * bx)) & 3;
    TColor out;
    if (index == 0) {
        out = Expand565(c0);
    } else if (index == 1) {
        out = Expand565(c1);
    } else {
        TColor a = Expand565(c0), b = Expand565(c1);
        ScaleColorBytes(&a, index == 2 ? 0.6666660f : 0.3333330f);
        ScaleColorBytes(&b, index == 2 ? 0.3333330f : 0.6666660f);
        out = a;
        // The alpha in the sum does not matter, as it is overwritten below.
        out.AddSaturate(b.Packed());
    }
    // The four bits move to the top of the byte, so full alpha reads 240 and not 255.
    out.a = std::uint8_t(((alphaRow >> (4 * bx)) & 0xF) << 4);
    return out;
}

void CTextureBitmap::GetTexelColor(TColor* out, const float uv[2], std::uint32_t level) const {
    float u = uv[0], v = uv[1];
    // Written as a negated range test so that NaN, which fails every comparison, also ends up as
    // 0. The limit keeps the product with the level size small enough for the integer cast below.
    if (!(u >= -4048.0f && u <= 4048.0f))
        u = 0.0f;
    if (!(v >= -4048.0f && v <= 4048.0f))
        v = 0.0f;
    // Without pixels in memory the device copy is asked; with neither, the answer is opaque white.
    if (!data || mipOffsets.empty()) {
        if (deviceCopy) {
            deviceCopy->GetTexelColor(out, u, v, level);
            if (!HasAlpha())
                out->a = 0xFF;
        } else {
            out->SetPacked(0xFFFFFFFF);
        }
        return;
    }
    if (!width || !height) {
        // An empty level has no texel to read, and the modulo below would divide by zero.
        out->SetPacked(alphaMask ? 0 : 0xFF000000);
        return;
    }
    level = std::min<std::uint32_t>(level, std::min<std::uint32_t>(mipCount, std::uint32_t(mipOffsets.size())) - 1);
    const std::uint32_t lw = std::max<std::uint32_t>(1, width >> level);
    const std::uint32_t lh = std::max<std::uint32_t>(1, height >> level);
    // Coordinates repeat. On a level 64 wide u = 1.25 gives 80 % 64 = 16, and u = -0.25 gives -16,
    // which as an unsigned number leaves 48. The wrap of negative values relies on the side being
    // a power of two.
    const std::uint32_t x = std::uint32_t(std::int32_t(u * float(lw))) % lw;
    const std::uint32_t y = std::uint32_t(std::int32_t(v * float(lh))) % lh;
    if (propertyFlags & bmpflag::kDxt3) {
        *out = DecodeDxt3Texel(Level(level), lw, x, y);
        return;
    }
    const std::uint32_t p = ReadPixel(Level(level) + (std::size_t(y) * lw + x) * bytesPerPixel, bytesPerPixel);
    out->r = ExtractChannel8(p, redMask);
    out->g = ExtractChannel8(p, greenMask);
    out->b = ExtractChannel8(p, blueMask);
    // An alpha channel that HasAlpha does not count is reported as opaque, the same reading
    // ConvertFormat gives it.
    out->a = alphaMask && HasAlpha() ? ExtractChannel8(p, alphaMask) : 0xFF;
}

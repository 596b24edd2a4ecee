/*
 * Converts pixels between the device's formats and 32-bit 0xAARRGGBB, the common form that the
 * uncompressed and the DXT paths both read and write. DescribeFormat is the table behind it: its
 * masks drive the per-pixel packing, and its block size tells whether an image is walked by rows
 * of pixels or by 4x4 blocks. DecodeImage and EncodeImage make that choice and hand the work to
 * the row or block functions. The caller owns the buffers, whose sizes follow from RowPitch and
 * RowCount. No state is kept between calls, so the order of calls does not matter.
 */
#include "platform/gfx/pixel_format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform::gfx {

// Both vocabularies carry the documented format numbers.
static_assert(platform::devicefmt::R8G8B8 == std::uint32_t(Format::R8G8B8));
static_assert(platform::devicefmt::A8R8G8B8 == std::uint32_t(Format::A8R8G8B8));
static_assert(platform::devicefmt::X8R8G8B8 == std::uint32_t(Format::X8R8G8B8));
static_assert(platform::devicefmt::R5G6B5 == std::uint32_t(Format::R5G6B5));
static_assert(platform::devicefmt::X1R5G5B5 == std::uint32_t(Format::X1R5G5B5));

// The number passes through unchanged, so this relies on both enumerations using the same codes;
// the asserts above check five of them at compile time.
platform::PixelFormat SurfaceFormatOf(Format format) {
    return platform::PixelFormatFromDeviceCode(std::uint32_t(format));
}

Format DeviceFormatOf(platform::PixelFormat format) {
    return Format(platform::DeviceFormatCode(format));
}

bool IsDisplayFormat(Format format) {
    return SurfaceFormatOf(format) != platform::PixelFormat::Unknown;
}

// A format without a case keeps the defaults of FormatInfo. X formats get an alpha mask of 0,
// which the row functions read as "no alpha stored", and A8 has only an alpha mask, so it decodes
// to black with varying alpha.
FormatInfo DescribeFormat(Format format) {
    FormatInfo f;
    auto plain = [&](std::uint32_t bits, std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        f.bitsPerPixel = bits;
        f.alphaMask = a;
        f.redMask = r;
        f.greenMask = g;
        f.blueMask = b;
        f.isColor = true;
    };
    switch (format) {
        case Format::R8G8B8:
            plain(24, 0, 0xFF0000, 0xFF00, 0xFF);
            break;
        case Format::A8R8G8B8:
            plain(32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF);
            break;
        case Format::X8R8G8B8:
            plain(32, 0, 0xFF0000, 0xFF00, 0xFF);
            break;
        case Format::R5G6B5:
            plain(16, 0, 0xF800, 0x7E0, 0x1F);
            break;
        case Format::X1R5G5B5:
            plain(16, 0, 0x7C00, 0x3E0, 0x1F);
            break;
        case Format::A1R5G5B5:
            plain(16, 0x8000, 0x7C00, 0x3E0, 0x1F);
            break;
        case Format::A4R4G4B4:
            plain(16, 0xF000, 0xF00, 0xF0, 0xF);
            break;
        case Format::X4R4G4B4:
            plain(16, 0, 0xF00, 0xF0, 0xF);
            break;
        case Format::R3G3B2:
            plain(8, 0, 0xE0, 0x1C, 0x3);
            break;
        case Format::A8:
            plain(8, 0xFF, 0, 0, 0);
            break;
        case Format::A8R3G3B2:
            plain(16, 0xFF00, 0xE0, 0x1C, 0x3);
            break;
        // A block covers 16 texels: at 4 bits each that is 8 bytes, and at 8 bits, as in the cases
        // below, 16 bytes.
        case Format::DXT1:
            f.bitsPerPixel = 4;
            f.blockBytes = 8;
            f.isColor = true;
            break;
        case Format::DXT2:
        case Format::DXT3:
        case Format::DXT4:
        case Format::DXT5:
            f.bitsPerPixel = 8;
            f.blockBytes = 16;
            f.isColor = true;
            break;
        case Format::D16Lockable:
        case Format::D16:
        case Format::D15S1:
            f.bitsPerPixel = 16;
            f.isDepth = true;
            break;
        case Format::D32:
        case Format::D24S8:
        case Format::D24X8:
        case Format::D24X4S4:
            f.bitsPerPixel = 32;
            f.isDepth = true;
            break;
        default:
            break;
    }
    return f;
}

bool IsCompressed(Format format) {
    return DescribeFormat(format).blockBytes != 0;
}
bool IsDepthFormat(Format format) {
    return DescribeFormat(format).isDepth;
}

// Bytes from one row to the next with no padding. For DXT a row is a row of blocks: a DXT1 image 5
// texels wide needs (5 + 3) / 4 = 2 blocks, so 16 bytes, while R8G8B8 of that width takes 15. The
// smallest DXT pitch is one block.
std::uint32_t RowPitch(Format format, std::uint32_t width) {
    const FormatInfo f = DescribeFormat(format);
    if (f.blockBytes) {
        return std::max(1u, (width + 3) / 4) * f.blockBytes;
    }
    return width * (f.bitsPerPixel / 8);
}

// Counts the rows that RowPitch measures, so for DXT these are rows of blocks. Levels 1 or 2
// texels high still occupy one whole row.
std::uint32_t RowCount(Format format, std::uint32_t height) {
    return IsCompressed(format) ? std::max(1u, (height + 3) / 4) : height;
}

std::size_t ImageBytes(Format format, std::uint32_t width, std::uint32_t height) {
    // The pitch is widened before the multiplication, so the product is formed in size_t rather
    // than in 32 bits.
    return std::size_t(RowPitch(format, width)) * RowCount(format, height);
}

namespace {

// Expands a field of `bits` bits to 8 bits by bit replication (0 -> 0, max -> 255).
inline std::uint32_t Expand(std::uint32_t v, int bits) {
    switch (bits) {
        case 1:
            return v ? 255 : 0;
        case 2:
            return v * 0x55;
        case 3:
            // The top bits are repeated below the value: 5 (101) becomes 10110110 = 182, the
            // nearest whole number to 5 * 255 / 7.
            return (v << 5) | (v << 2) | (v >> 1);
        case 4:
            return v * 0x11;
        case 5:
            return (v << 3) | (v >> 2);
        case 6:
            return (v << 2) | (v >> 4);
        default:
            return v;
    }
}

// Position and width of one colour component inside a pixel. A width of 0 means the format does
// not store that component.
struct Channel {
    int shift = 0;
    int bits = 0;
};

// Works only for masks whose set bits are adjacent, as in the table above: 0x7E0 gives shift 5 and
// width 6. An empty mask is answered first, because counting its trailing zeros would give a shift
// of 32.
Channel FromMask(std::uint32_t mask) {
    if (!mask) {
        return {};
    }
    return {std::countr_zero(mask), std::popcount(mask)};
}

inline std::uint32_t Pack8(std::uint32_t v8, Channel c) {
    if (!c.bits) {
        return 0;
    }
    // Rounded quantisation: v * (2^bits - 1) / 255.
    const std::uint32_t max = (1u << c.bits) - 1;
    // Adding 127 before the division rounds to nearest: 128 in 5 bits is (3968 + 127) / 255 = 16.
    return ((v8 * max + 127) / 255) << c.shift;
}

// A missing component reads as 0. That suits colour but not alpha, so a caller must supply the
// opaque value itself.
inline std::uint32_t Unpack8(std::uint32_t px, Channel c) {
    if (!c.bits) {
        return 0;
    }
    return Expand((px >> c.shift) & ((1u << c.bits) - 1), c.bits);
}

// Pixels are stored lowest byte first. Three-byte pixels are put together byte by byte, since a
// four-byte read would run past the last pixel of a row; the copy in the default case puts no
// alignment demand on the source.
inline std::uint32_t LoadPixel(const std::uint8_t* p, std::uint32_t bytes) {
    switch (bytes) {
        case 1:
            return p[0];
        case 2:
            return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
        case 3:
            return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
        default: {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

// Counterpart of LoadPixel. It writes exactly the pixel's own bytes, so neither the following
// pixel nor the memory after the row is touched.
inline void StorePixel(std::uint8_t* p, std::uint32_t bytes, std::uint32_t v) {
    switch (bytes) {
        case 1:
            p[0] = std::uint8_t(v);
            break;
        case 2:
            p[0] = std::uint8_t(v);
            p[1] = std::uint8_t(v >> 8);
            break;
        case 3:
            p[0] = std::uint8_t(v);
            p[1] = std::uint8_t(v >> 8);
            p[2] = std::uint8_t(v >> 16);
            break;
        default:
            std::memcpy(p, &v, 4);
            break;
    }
}

} // namespace

// Handles one row of an uncompressed colour format and writes width entries to argb. Depth and DXT
// formats return false and leave the output alone.
bool DecodeRow(Format format, const void* src, std::uint32_t width, std::uint32_t* argb) {
    const FormatInfo f = DescribeFormat(format);
    if (!f.isColor || f.blockBytes) {
        return false;
    }
    const auto* s = static_cast<const std::uint8_t*>(src);
    const std::uint32_t bytes = f.bitsPerPixel / 8;
    if (format == Format::A8R8G8B8 || format == Format::X8R8G8B8) {
        std::memcpy(argb, s, std::size_t(width) * 4);
        if (format == Format::X8R8G8B8) {
            // The top byte of an X8 pixel has no defined content, so it is overwritten to make the
            // pixel opaque.
            for (std::uint32_t i = 0; i < width; ++i) {
                argb[i] |= 0xFF000000u;
            }
        }
        return true;
    }
    // Same result as the general loop below, but with the shifts and masks as constants instead of
    // being worked out from the table.
    if (format == Format::R5G6B5) {
        for (std::uint32_t i = 0; i < width; ++i) {
            const std::uint32_t v = LoadPixel(s + i * 2, 2);
            argb[i] = 0xFF000000u | (Expand(v >> 11, 5) << 16) | (Expand((v >> 5) & 63, 6) << 8) | Expand(v & 31, 5);
        }
        return true;
    }
    const Channel a = FromMask(f.alphaMask), r = FromMask(f.redMask), g = FromMask(f.greenMask),
                  b = FromMask(f.blueMask);
    for (std::uint32_t i = 0; i < width; ++i) {
        const std::uint32_t v = LoadPixel(s + i * bytes, bytes);
        // Asks whether the format has alpha at all, not whether the value is 0: a stored alpha of
        // 0 stays transparent, while a format without alpha becomes opaque.
        const std::uint32_t av = a.bits ? Unpack8(v, a) : 255;
        argb[i] = (av << 24) | (Unpack8(v, r) << 16) | (Unpack8(v, g) << 8) | Unpack8(v, b);
    }
    return true;
}

// Returns the pixel in the low bits of the result, ready for StorePixel. For example 0xFF808080 in
// R5G6B5 has fields 16, 32 and 16, which makes 0x8410. Components the format lacks are dropped.
std::uint32_t EncodePixel(Format format, std::uint32_t argb) {
    const FormatInfo f = DescribeFormat(format);
    if (format == Format::A8R8G8B8) {
        return argb;
    }
    if (format == Format::X8R8G8B8) {
        return argb | 0xFF000000u;
    }
    const std::uint32_t av = argb >> 24, rv = (argb >> 16) & 0xFF, gv = (argb >> 8) & 0xFF, bv = argb & 0xFF;
    std::uint32_t v = Pack8(rv, FromMask(f.redMask)) | Pack8(gv, FromMask(f.greenMask)) |
                      Pack8(bv, FromMask(f.blueMask)) | Pack8(av, FromMask(f.alphaMask));
    // Unused bits of X formats are set, as a display would show them.
    if (format == Format::X1R5G5B5) {
        v |= 0x8000;
    } else if (format == Format::X4R4G4B4) {
        v |= 0xF000;
    }
    return v;
}

bool EncodeRow(Format format, const std::uint32_t* argb, std::uint32_t width, void* dst) {
    const FormatInfo f = DescribeFormat(format);
    if (!f.isColor || f.blockBytes) {
        return false;
    }
    auto* d = static_cast<std::uint8_t*>(dst);
    const std::uint32_t bytes = f.bitsPerPixel / 8;
    // Only the format with real alpha can be copied whole. X8R8G8B8 goes through EncodePixel,
    // which sets its unused byte.
    if (format == Format::A8R8G8B8) {
        std::memcpy(d, argb, std::size_t(width) * 4);
        return true;
    }
    for (std::uint32_t i = 0; i < width; ++i) {
        StorePixel(d + i * bytes, bytes, EncodePixel(format, argb[i]));
    }
    return true;
}

// ---- DXT -----------------------------------------------------------------------------------

namespace {

// The result is opaque, so in a decoded colour block transparency can come only from the fourth
// entry of the three-colour palette.
inline std::uint32_t Color565ToArgb(std::uint16_t c) {
    return 0xFF000000u | (Expand(c >> 11, 5) << 16) | (Expand((c >> 5) & 63, 6) << 8) | Expand(c & 31, 5);
}

inline std::uint16_t Rd16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
inline void Wr16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

// Weighted average of each colour byte, rounded by adding half the divisor. The weights must add
// up to div: 255 and 0 with weights 2 and 1 over 3 give 511 / 3 = 170. Alpha is not mixed but set
// to opaque.
inline std::uint32_t Mix(std::uint32_t c0, std::uint32_t c1, int w0, int w1, int div) {
    std::uint32_t out = 0;
    for (int s = 0; s < 24; s += 8) {
        const int a = (c0 >> s) & 0xFF, b = (c1 >> s) & 0xFF;
        out |= std::uint32_t((a * w0 + b * w1 + div / 2) / div) << s;
    }
    return out | 0xFF000000u;
}

// Colour part: 2 endpoints in 5-6-5, then 2-bit indices, texel 0 in the low bits.
void DecodeColorBlock(const std::uint8_t* block, bool allowThreeColor, std::uint32_t* out) {
    const std::uint16_t c0 = Rd16(block), c1 = Rd16(block + 2);
    std::uint32_t pal[4];
    pal[0] = Color565ToArgb(c0);
    pal[1] = Color565ToArgb(c1);
    // The order of the two raw 16-bit endpoints is itself the mode switch. In DXT2 to DXT5 the
    // colour half has four colours whatever the order, which is why those callers pass false.
    if (c0 > c1 || !allowThreeColor) {
        pal[2] = Mix(pal[0], pal[1], 2, 1, 3);
        pal[3] = Mix(pal[0], pal[1], 1, 2, 3);
    } else {
        pal[2] = Mix(pal[0], pal[1], 1, 1, 2);
        pal[3] = 0; // transparent black
    }
    // Each index byte is one row of four texels, leftmost in the low bits: 0xE4 selects palette
    // entries 0, 1, 2 and 3 from left to right.
    std::uint32_t idx = std::uint32_t(block[4]) | (std::uint32_t(block[5]) << 8) | (std::uint32_t(block[6]) << 16) |
                        (std::uint32_t(block[7]) << 24);
    for (int i = 0; i < 16; ++i) {
        out[i] = pal[idx & 3];
        idx >>= 2;
    }
}

// The clamp is needed because fitted endpoints can lie outside the colour cube; without it a
// negative or too large component would spill into its neighbours' bits.
inline std::uint16_t ToColor565(int r, int g, int b) {
    r = std::clamp(r, 0, 255);
    g = std::clamp(g, 0, 255);
    b = std::clamp(b, 0, 255);
    return std::uint16_t((((r * 31 + 127) / 255) << 11) | (((g * 63 + 127) / 255) << 5) | ((b * 31 + 127) / 255));
}

// Squared difference with green weighted most and blue least; alpha is ignored. The largest value
// is 9 * 255 * 255 = 585225, so the sum over 16 texels fits easily in an int.
inline int ColorDistance(std::uint32_t a, std::uint32_t b) {
    const int dr = int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF);
    const int dg = int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF);
    const int db = int(a & 0xFF) - int(b & 0xFF);
    return dr * dr * 3 + dg * dg * 4 + db * db * 2;
}

// Fits endpoints along the principal axis of the block's colours, tries a few insets and keeps
// the pair with the smallest error. `transparent` marks texels for the DXT1 3-colour mode.
void EncodeColorBlock(const std::uint32_t* argb, const bool* transparent, bool dxt1, std::uint8_t* block) {
    // Transparent texels are left out of the mean and of the steps that follow, since their colour
    // is never shown. A null transparent pointer means that all 16 texels count.
    float mean[3] = {0, 0, 0};
    int n = 0;
    for (int i = 0; i < 16; ++i) {
        if (transparent && transparent[i]) {
            continue;
        }
        mean[0] += float((argb[i] >> 16) & 0xFF);
        mean[1] += float((argb[i] >> 8) & 0xFF);
        mean[2] += float(argb[i] & 0xFF);
        ++n;
    }
    const bool anyTransparent = transparent && n < 16;
    // With every texel transparent there is nothing to fit. Endpoint 0 below endpoint 1 selects
    // the three-colour mode, and index bytes of 0xFF point every texel at its transparent entry.
    if (n == 0) {
        Wr16(block, 0);
        Wr16(block + 2, 0xFFFF);
        std::memset(block + 4, 0xFF, 4);
        return;
    }
    for (float& m : mean) {
        m /= float(n);
    }
    // Upper half of the symmetric covariance matrix, in the order rr, rg, rb, gg, gb, bb.
    float cov[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        if (transparent && transparent[i]) {
            continue;
        }
        const float r = float((argb[i] >> 16) & 0xFF) - mean[0], g = float((argb[i] >> 8) & 0xFF) - mean[1],
                    b = float(argb[i] & 0xFF) - mean[2];
        cov[0] += r * r;
        cov[1] += r * g;
        cov[2] += r * b;
        cov[3] += g * g;
        cov[4] += g * b;
        cov[5] += b * b;
    }
    // Power iteration: multiplying by the covariance matrix again and again turns the vector
    // towards the direction of greatest spread. Dividing by the largest component keeps the
    // numbers in range but does not give unit length. A block of one colour has zero covariance,
    // so the loop stops at once with the grey diagonal.
    float axis[3] = {1, 1, 1};
    for (int it = 0; it < 8; ++it) {
        const float x = cov[0] * axis[0] + cov[1] * axis[1] + cov[2] * axis[2];
        const float y = cov[1] * axis[0] + cov[3] * axis[1] + cov[4] * axis[2];
        const float z = cov[2] * axis[0] + cov[4] * axis[1] + cov[5] * axis[2];
        const float len = std::max({std::abs(x), std::abs(y), std::abs(z)});
        if (len < 1e-6f) {
            break;
        }
        axis[0] = x / len;
        axis[1] = y / len;
        axis[2] = z / len;
    }
    std::uint8_t best[8] = {};
    // A negative error means that no candidate has been stored yet, so the first one is accepted
    // whatever its error.
    int bestError = -1;
    // The principal axis, and the box diagonals for blocks whose colours spread in two directions.
    float axes[5][3] = {{axis[0], axis[1], axis[2]}, {1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {-1, 1, 1}};
    for (auto& cand : axes) {
        axis[0] = cand[0];
        axis[1] = cand[1];
        axis[2] = cand[2];
        // Projects the texels on the candidate axis; the two extremes become the ends of the
        // colour line.
        float lo = 1e30f, hi = -1e30f;
        for (int i = 0; i < 16; ++i) {
            if (transparent && transparent[i]) {
                continue;
            }
            const float t = (float((argb[i] >> 16) & 0xFF) - mean[0]) * axis[0] +
                            (float((argb[i] >> 8) & 0xFF) - mean[1]) * axis[1] +
                            (float(argb[i] & 0xFF) - mean[2]) * axis[2];
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
        // The projections are dot products with an axis that is not of unit length, so dividing by
        // its squared length turns them into steps along it. On axis 1, 1, 1 a texel 30 above the
        // mean in each channel projects to 90, and 90 / 3 gives the step 30 back.
        const float norm = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
        // Both ends are pulled in by 0 to 3 sixteenths of the spread. A shorter line can serve the
        // texels in between better when only a few sit at the extremes.
        for (int inset = 0; inset < 4; ++inset) {
            const float shrink = (hi - lo) * 0.0625f * float(inset);
            const float t0 = (hi - shrink) / (norm > 0 ? norm : 1), t1 = (lo + shrink) / (norm > 0 ? norm : 1);
            std::uint16_t c0 = ToColor565(int(mean[0] + axis[0] * t0 + 0.5f), int(mean[1] + axis[1] * t0 + 0.5f),
                                          int(mean[2] + axis[2] * t0 + 0.5f));
            std::uint16_t c1 = ToColor565(int(mean[0] + axis[0] * t1 + 0.5f), int(mean[1] + axis[1] * t1 + 0.5f),
                                          int(mean[2] + axis[2] * t1 + 0.5f));
            // Four-colour mode needs c0 > c1; the three-colour mode (DXT1 with transparency) c0 <= c1.
            const bool threeColor = dxt1 && anyTransparent;
            // Swapping is free here because the indices are chosen afterwards, against the swapped
            // palette.
            if (threeColor ? c0 > c1 : c0 < c1) {
                std::swap(c0, c1);
            }
            // Equal endpoints would make a DXT1 decoder use the three-colour mode, where index 3
            // is transparent. Using index 0 throughout gives the same colour in either mode.
            if (!threeColor && c0 == c1) {
                // All texels pick endpoint 0.
                std::uint8_t cand[8];
                Wr16(cand, c0);
                Wr16(cand + 2, c1);
                std::memset(cand + 4, 0, 4);
                std::uint32_t decoded[16];
                DecodeColorBlock(cand, dxt1, decoded);
                int err = 0;
                for (int i = 0; i < 16; ++i) {
                    err += ColorDistance(decoded[i], argb[i]);
                }
                if (bestError < 0 || err < bestError) {
                    bestError = err;
                    std::memcpy(best, cand, 8);
                }
                continue;
            }
            std::uint8_t cand[8];
            Wr16(cand, c0);
            Wr16(cand + 2, c1);
            std::memset(cand + 4, 0, 4);
            // This palette must match the one DecodeColorBlock builds; otherwise the measured
            // error and the chosen indices would not fit what is later shown.
            std::uint32_t pal[4];
            pal[0] = Color565ToArgb(c0);
            pal[1] = Color565ToArgb(c1);
            if (threeColor) {
                pal[2] = Mix(pal[0], pal[1], 1, 1, 2);
                pal[3] = 0;
            } else {
                pal[2] = Mix(pal[0], pal[1], 2, 1, 3);
                pal[3] = Mix(pal[0], pal[1], 1, 2, 3);
            }
            std::uint32_t idx = 0;
            int err = 0;
            for (int i = 0; i < 16; ++i) {
                int pick = 0;
                if (transparent && transparent[i]) {
                    // A transparent texel must take index 3 and adds no error. Opaque texels in
                    // this mode choose among the first three entries only, so none of them turns
                    // transparent.
                    pick = 3;
                } else {
                    int bestD = -1;
                    const int choices = threeColor ? 3 : 4;
                    for (int k = 0; k < choices; ++k) {
                        const int d = ColorDistance(pal[k], argb[i]);
                        if (bestD < 0 || d < bestD) {
                            bestD = d;
                            pick = k;
                        }
                    }
                    err += bestD;
                }
                idx |= std::uint32_t(pick) << (i * 2);
            }
            cand[4] = std::uint8_t(idx);
            cand[5] = std::uint8_t(idx >> 8);
            cand[6] = std::uint8_t(idx >> 16);
            cand[7] = std::uint8_t(idx >> 24);
            // Ties keep the earlier candidate, so the principal axis with the smaller inset wins
            // over later equals.
            if (bestError < 0 || err < bestError) {
                bestError = err;
                std::memcpy(best, cand, 8);
            }
        }
    }
    // Least-squares refit of the endpoints for the chosen indices (four-colour mode), twice.
    if (!(dxt1 && anyTransparent)) {
        // Blocks in the three-colour mode are skipped, because the weights below describe the
        // four-colour palette only.
        for (int pass = 0; pass < 2; ++pass) {
            const std::uint32_t idx = std::uint32_t(best[4]) | (std::uint32_t(best[5]) << 8) |
                                      (std::uint32_t(best[6]) << 16) | (std::uint32_t(best[7]) << 24);
            // Share of endpoint 0 in each palette entry, by index; endpoint 1 has the rest. Index
            // 2 is two thirds of endpoint 0, as in the Mix calls.
            static const float kWeight[4] = {1.f, 0.f, 2.f / 3.f, 1.f / 3.f};
            // Sums for the normal equations of the least-squares problem: find the endpoints for
            // which w * e0 + v * e1 comes closest to the texels. The channels share the matrix aa,
            // ab, bb and differ only in ax and bx.
            float aa = 0, ab = 0, bb = 0, ax[3] = {0, 0, 0}, bx[3] = {0, 0, 0};
            for (int i = 0; i < 16; ++i) {
                const float w = kWeight[(idx >> (2 * i)) & 3], v = 1 - w;
                aa += w * w;
                ab += w * v;
                bb += v * v;
                const float c[3] = {float((argb[i] >> 16) & 0xFF), float((argb[i] >> 8) & 0xFF), float(argb[i] & 0xFF)};
                for (int k = 0; k < 3; ++k) {
                    ax[k] += w * c[k];
                    bx[k] += v * c[k];
                }
            }
            const float det = aa * bb - ab * ab;
            // The system has no single solution when all texels have the same weights. With index
            // 0 everywhere, aa is 16 and ab and bb are 0, so the determinant is 0 and the earlier
            // result stands.
            if (std::abs(det) < 1e-6f) {
                break;
            }
            int e0[3], e1[3];
            for (int k = 0; k < 3; ++k) {
                e0[k] = int((ax[k] * bb - bx[k] * ab) / det + 0.5f);
                e1[k] = int((bx[k] * aa - ax[k] * ab) / det + 0.5f);
            }
            std::uint16_t c0 = ToColor565(e0[0], e0[1], e0[2]), c1 = ToColor565(e1[0], e1[1], e1[2]);
            if (c0 < c1) {
                std::swap(c0, c1);
            }
            std::uint32_t pal[4] = {Color565ToArgb(c0), Color565ToArgb(c1), 0, 0};
            pal[2] = Mix(pal[0], pal[1], 2, 1, 3);
            pal[3] = Mix(pal[0], pal[1], 1, 2, 3);
            std::uint32_t nidx = 0;
            int err = 0;
            for (int i = 0; i < 16; ++i) {
                int pick = 0, bestD = -1;
                // With equal endpoints only entry 0 is offered, for the same reason as in the
                // search above.
                for (int k = 0; k < (c0 == c1 ? 1 : 4); ++k) {
                    const int dd = ColorDistance(pal[k], argb[i]);
                    if (bestD < 0 || dd < bestD) {
                        bestD = dd;
                        pick = k;
                    }
                }
                err += bestD;
                nidx |= std::uint32_t(pick) << (2 * i);
            }
            // The refit is kept only when it lowers the error. Otherwise best is unchanged, and
            // another pass would start from the same indices and reach the same answer, so the
            // loop ends.
            if (err >= bestError) {
                break;
            }
            bestError = err;
            Wr16(best, c0);
            Wr16(best + 2, c1);
            best[4] = std::uint8_t(nidx);
            best[5] = std::uint8_t(nidx >> 8);
            best[6] = std::uint8_t(nidx >> 16);
            best[7] = std::uint8_t(nidx >> 24);
        }
    }
    std::memcpy(block, best, 8);
}

} // namespace

// Writes 16 texels, row by row from the top left. DXT2 and DXT4 share the paths of DXT3 and DXT5,
// so their colours come out as stored, still multiplied by alpha. Formats that are not DXT give 16
// zero texels.
void DecodeDxtBlock(Format format, const std::uint8_t* block, std::uint32_t* argb16) {
    switch (format) {
        case Format::DXT1:
            DecodeColorBlock(block, true, argb16);
            break;
        case Format::DXT2:
        case Format::DXT3: {
            DecodeColorBlock(block + 8, false, argb16);
            for (int i = 0; i < 16; ++i) {
                // Two texels share a byte, the left one in the low half. Multiplying by 0x11
                // repeats the four bits: 8 becomes 0x88 = 136.
                const std::uint32_t nib = (block[i / 2] >> ((i & 1) * 4)) & 0xF;
                argb16[i] = (argb16[i] & 0xFFFFFF) | ((nib * 0x11) << 24);
            }
            break;
        }
        case Format::DXT4:
        case Format::DXT5: {
            DecodeColorBlock(block + 8, false, argb16);
            const std::uint32_t a0 = block[0], a1 = block[1];
            std::uint32_t pal[8];
            pal[0] = a0;
            pal[1] = a1;
            // Here too the order of the endpoints picks the mode: either six values between them,
            // or four values plus exact 0 and 255. With endpoints 210 and 0, entry 2 is (6 * 210 +
            // 3) / 7 = 180.
            if (a0 > a1) {
                for (int k = 1; k < 7; ++k) {
                    pal[k + 1] = ((7 - k) * a0 + k * a1 + 3) / 7;
                }
            } else {
                for (int k = 1; k < 5; ++k) {
                    pal[k + 1] = ((5 - k) * a0 + k * a1 + 2) / 5;
                }
                pal[6] = 0;
                pal[7] = 255;
            }
            // Sixteen indices of 3 bits fill 48 bits and cross byte borders, so the six bytes are
            // first joined into one number, lowest byte first.
            std::uint64_t bits = 0;
            for (int b = 0; b < 6; ++b) {
                bits |= std::uint64_t(block[2 + b]) << (8 * b);
            }
            for (int i = 0; i < 16; ++i) {
                argb16[i] = (argb16[i] & 0xFFFFFF) | (pal[(bits >> (3 * i)) & 7] << 24);
            }
            break;
        }
        default:
            std::memset(argb16, 0, 16 * 4);
            break;
    }
}

// Reads 16 texels and writes 8 bytes for DXT1 or 16 for the others. Any other format leaves the
// block untouched.
void EncodeDxtBlock(Format format, const std::uint32_t* argb16, std::uint8_t* block) {
    switch (format) {
        case Format::DXT1: {
            bool transparent[16];
            for (int i = 0; i < 16; ++i) {
                // DXT1 has a single level of transparency, so alpha is cut at 128, the same
                // threshold at which Pack8 rounds to a set one-bit alpha.
                transparent[i] = (argb16[i] >> 24) < 128;
            }
            EncodeColorBlock(argb16, transparent, true, block);
            break;
        }
        case Format::DXT2:
        case Format::DXT3: {
            // Alpha is rounded to 4 bits, with the even texel in the low half as the decoder
            // expects: 128 is stored as 8 and comes back as 136.
            for (int i = 0; i < 8; ++i) {
                const std::uint32_t a0 = argb16[i * 2] >> 24, a1 = argb16[i * 2 + 1] >> 24;
                block[i] = std::uint8_t(((a0 * 15 + 127) / 255) | (((a1 * 15 + 127) / 255) << 4));
            }
            EncodeColorBlock(argb16, nullptr, false, block + 8);
            break;
        }
        case Format::DXT4:
        case Format::DXT5: {
            std::uint32_t lo = 255, hi = 0;
            for (int i = 0; i < 16; ++i) {
                lo = std::min(lo, argb16[i] >> 24);
                hi = std::max(hi, argb16[i] >> 24);
            }
            // Eight-value mode (a0 > a1); equal endpoints decode to that value.
            block[0] = std::uint8_t(hi);
            block[1] = std::uint8_t(lo);
            std::uint32_t pal[8];
            pal[0] = hi;
            pal[1] = lo;
            for (int k = 1; k < 7; ++k) {
                // When all alphas are equal, the decoder uses its other mode, whose last two
                // entries are 0 and 255. Filling the palette with hi makes every texel match entry
                // 0 first, so those entries are never selected.
                pal[k + 1] = hi > lo ? ((7 - k) * hi + k * lo + 3) / 7 : hi;
            }
            std::uint64_t bits = 0;
            for (int i = 0; i < 16; ++i) {
                const int a = int(argb16[i] >> 24);
                // The start value is above the largest possible difference, 255, so entry 0 is
                // always taken before the others are compared.
                int pick = 0, bestD = 1000;
                for (int k = 0; k < 8; ++k) {
                    const int d = std::abs(int(pal[k]) - a);
                    if (d < bestD) {
                        bestD = d;
                        pick = k;
                    }
                }
                bits |= std::uint64_t(pick) << (3 * i);
            }
            for (int b = 0; b < 6; ++b) {
                block[2 + b] = std::uint8_t(bits >> (8 * b));
            }
            EncodeColorBlock(argb16, nullptr, false, block + 8);
            break;
        }
        default:
            break;
    }
}

// Fills argb as width * height pixels without gaps. srcPitch counts the bytes between rows of
// pixels, or between rows of blocks for DXT. Returns false, writing nothing, for formats that are
// not colour.
bool DecodeImage(Format format, const void* src, std::uint32_t srcPitch, std::uint32_t width, std::uint32_t height,
                 std::uint32_t* argb) {
    const FormatInfo f = DescribeFormat(format);
    if (!f.isColor) {
        return false;
    }
    const auto* s = static_cast<const std::uint8_t*>(src);
    if (!f.blockBytes) {
        for (std::uint32_t y = 0; y < height; ++y) {
            DecodeRow(format, s + std::size_t(y) * srcPitch, width, argb + std::size_t(y) * width);
        }
        return true;
    }
    std::uint32_t texels[16];
    for (std::uint32_t by = 0; by < (height + 3) / 4; ++by) {
        for (std::uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
            DecodeDxtBlock(format, s + std::size_t(by) * srcPitch + bx * f.blockBytes, texels);
            for (std::uint32_t j = 0; j < 4; ++j) {
                for (std::uint32_t i = 0; i < 4; ++i) {
                    const std::uint32_t x = bx * 4 + i, y = by * 4 + j;
                    // Texels of an edge block that lie outside the image are dropped: at width 5
                    // the second block supplies only column 4.
                    if (x < width && y < height) {
                        argb[std::size_t(y) * width + x] = texels[j * 4 + i];
                    }
                }
            }
        }
    }
    return true;
}

// Mirror of DecodeImage: the source has no gaps, and dstPitch steps over rows of pixels or of
// blocks. Bytes between the end of a row and the pitch are not written.
bool EncodeImage(Format format, const std::uint32_t* argb, std::uint32_t width, std::uint32_t height, void* dst,
                 std::uint32_t dstPitch) {
    const FormatInfo f = DescribeFormat(format);
    if (!f.isColor) {
        return false;
    }
    auto* d = static_cast<std::uint8_t*>(dst);
    if (!f.blockBytes) {
        for (std::uint32_t y = 0; y < height; ++y) {
            EncodeRow(format, argb + std::size_t(y) * width, width, d + std::size_t(y) * dstPitch);
        }
        return true;
    }
    std::uint32_t texels[16];
    for (std::uint32_t by = 0; by < (height + 3) / 4; ++by) {
        for (std::uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
            // Blocks that stick out of a small image repeat its edge texels.
            for (std::uint32_t j = 0; j < 4; ++j) {
                for (std::uint32_t i = 0; i < 4; ++i) {
                    // At width 2 a block reads columns 0, 1, 1, 1, so the padding adds no new
                    // colour that would pull the endpoints away. An image of zero width or height
                    // never gets here, so the subtractions cannot wrap.
                    const std::uint32_t x = std::min(bx * 4 + i, width - 1), y = std::min(by * 4 + j, height - 1);
                    texels[j * 4 + i] = argb[std::size_t(y) * width + x];
                }
            }
            EncodeDxtBlock(format, texels, d + std::size_t(by) * dstPitch + bx * f.blockBytes);
        }
    }
    return true;
}

} // namespace platform::gfx

#pragma once
// Draw targets of the 2D image library and the small pixel helpers shared by its parts.

#include "engine/core/debug.h"
#include "platform/gdi/dib_section.h"
#include "platform/system/pixel_format.h"
#include "platform/system/unaligned.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// A locked pixel buffer or an image's pixels. bitsPerPixel is the code of a platform::PixelFormat
// (8, 15, 16, 24 or 32), as images store their formats.
struct SurfaceDesc {
    std::uint8_t* bits = nullptr; // first byte of the top row
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t pitch = 0; // bytes from one row to the next
    std::int32_t bitsPerPixel = 0;
};

// The pixel format of a draw target; Unknown for a code of no format.
inline platform::PixelFormat SurfacePixelFormat(const SurfaceDesc& desc) {
    return platform::PixelFormatFromCode(desc.bitsPerPixel);
}

// The format of a code that callers or data hand in; a code of no format gives Unknown and a
// debug line naming the caller, which then refuses the request.
inline platform::PixelFormat CheckedPixelFormat(int code, const char* caller) {
    const platform::PixelFormat format = platform::PixelFormatFromCode(code);
    if (format == platform::PixelFormat::Unknown)
        DebugPrintf("%s: unknown pixel format code %d refused\n", caller, code);
    return format;
}

// Left, top, right, bottom. Drawing calls take right and bottom as inclusive once clipped.
struct ImageRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// Bytes per pixel of a format code; a code of no format draws with code / 8 bytes.
inline int BytesPerPixelOf(int format) {
    const platform::PixelFormat f = platform::PixelFormatFromCode(format);
    return f == platform::PixelFormat::Unknown ? format / 8 : platform::BytesPerPixel(f);
}

// Pixel words and records sit at any alignment inside files and surfaces.
inline std::uint16_t LoadU16(const std::uint8_t* p) {
    return platform::LoadUnaligned<std::uint16_t>(p);
}
inline void StoreU16(std::uint8_t* p, std::uint16_t v) {
    platform::StoreUnaligned(p, v);
}
inline std::uint32_t LoadU32(const std::uint8_t* p) {
    return platform::LoadUnaligned<std::uint32_t>(p);
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
    platform::StoreUnaligned(p, v);
}
inline std::uint64_t LoadU64(const std::uint8_t* p) {
    return platform::LoadUnaligned<std::uint64_t>(p);
}
inline void StoreU64(std::uint8_t* p, std::uint64_t v) {
    platform::StoreUnaligned(p, v);
}

// Blue, green, red bytes as a 16-bit pixel word: 5-6-5 for Rgb565, 5-5-5 for any other format.
inline std::uint16_t PackBgr16(const std::uint8_t* bgr, platform::PixelFormat format) {
    return platform::PackRgb16(bgr[2], bgr[1], bgr[0], format == platform::PixelFormat::Rgb565);
}

// Whether 8-bit channels equal a colour key (0x00RRGGBB) in the precision of a pixel format:
// 15- and 16-bit pixels compare only the bits their words keep.
inline bool MatchesColourKey(int r, int g, int b, std::uint32_t key, platform::PixelFormat format) {
    int m = platform::IsWordFormat(format) ? 0xF8 : 0xFF;
    int mg = format == platform::PixelFormat::Rgb565 ? 0xFC : m;
    int kr = static_cast<int>((key >> 16) & 0xFF), kg = static_cast<int>((key >> 8) & 0xFF),
        kb = static_cast<int>(key & 0xFF);
    return (r & m) == (kr & m) && (g & mg) == (kg & mg) && (b & m) == (kb & m);
}

inline std::uint16_t Rgb565To555(std::uint16_t c) {
    return static_cast<std::uint16_t>(((c >> 1) & 0x7FE0) | (c & 0x1F));
}
inline std::uint16_t Rgb555To565(std::uint16_t c) {
    return static_cast<std::uint16_t>(((c & 0xFFE0) << 1) | (c & 0x1F));
}

// A 16-bit colour with every channel put through the gamma curve: 5-6-5 for Rgb565, otherwise
// 5-5-5 keeping its top bit.
inline std::uint16_t GammaCorrect16(std::uint16_t c, platform::PixelFormat format, float gamma) {
    auto curve = [gamma](int v, int m) {
        return static_cast<int>(m * std::pow(static_cast<double>(v) / m, static_cast<double>(gamma)));
    };
    if (format == platform::PixelFormat::Rgb565)
        return static_cast<std::uint16_t>((curve((c >> 11) & 31, 31) << 11) | (curve((c >> 5) & 63, 63) << 5) |
                                          curve(c & 31, 31));
    return static_cast<std::uint16_t>((c & 0x8000) | (curve((c >> 10) & 31, 31) << 10) |
                                      (curve((c >> 5) & 31, 31) << 5) | curve(c & 31, 31));
}

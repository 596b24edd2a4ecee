#pragma once
// The pixel formats of 2D surfaces: the image library's pixels, the locked colour buffer and the
// device's display formats. Each format's number is the code that images and surfaces store
// (bits per pixel, 15 for 5-5-5); its device number is the documented D3DFORMAT value that
// display settings and the device use.

#include <cstdint>

namespace platform {

enum class PixelFormat : std::int32_t {
    Unknown = 0,
    Indexed8 = 8,  // one byte per pixel
    Rgb555 = 15,   // 16-bit words: red in bits 10-14, green 5-9, blue 0-4, bit 15 ignored
    Rgb565 = 16,   // 16-bit words: red in bits 11-15, green 5-10, blue 0-4
    Rgb888 = 24,   // three bytes: blue, green, red
    Xrgb8888 = 32, // four bytes: blue, green, red and one ignored byte
};

// The format of a stored code (8, 15, 16, 24 or 32); Unknown for any other.
constexpr PixelFormat PixelFormatFromCode(int code) {
    switch (code) {
        case 8:
            return PixelFormat::Indexed8;
        case 15:
            return PixelFormat::Rgb555;
        case 16:
            return PixelFormat::Rgb565;
        case 24:
            return PixelFormat::Rgb888;
        case 32:
            return PixelFormat::Xrgb8888;
        default:
            return PixelFormat::Unknown;
    }
}

constexpr int PixelFormatCode(PixelFormat format) {
    return static_cast<int>(format);
}

// 0 for Unknown.
constexpr int BytesPerPixel(PixelFormat format) {
    switch (format) {
        case PixelFormat::Indexed8:
            return 1;
        case PixelFormat::Rgb555:
        case PixelFormat::Rgb565:
            return 2;
        case PixelFormat::Rgb888:
            return 3;
        case PixelFormat::Xrgb8888:
            return 4;
        default:
            return 0;
    }
}

// The two formats of 16-bit words.
constexpr bool IsWordFormat(PixelFormat format) {
    return format == PixelFormat::Rgb555 || format == PixelFormat::Rgb565;
}

// Channel masks of one pixel read as a little-endian word; all 0 for indexed pixels.
struct PixelMasks {
    std::uint32_t red = 0, green = 0, blue = 0;
};

constexpr PixelMasks ChannelMasks(PixelFormat format) {
    switch (format) {
        case PixelFormat::Rgb555:
            return {0x7C00, 0x3E0, 0x1F};
        case PixelFormat::Rgb565:
            return {0xF800, 0x7E0, 0x1F};
        case PixelFormat::Rgb888:
        case PixelFormat::Xrgb8888:
            return {0xFF0000, 0xFF00, 0xFF};
        default:
            return {};
    }
}

// Bits that carry colour: the set bits of the masks, 8 for indexed pixels.
constexpr int ColorBits(PixelFormat format) {
    switch (format) {
        case PixelFormat::Indexed8:
            return 8;
        case PixelFormat::Rgb555:
            return 15;
        case PixelFormat::Rgb565:
            return 16;
        case PixelFormat::Rgb888:
        case PixelFormat::Xrgb8888:
            return 24;
        default:
            return 0;
    }
}

// The format of a pixel layout: the pixel size, and for 2-byte pixels the green mask, which
// tells 5-5-5 from 5-6-5. Unknown for sizes other than 1 to 4 bytes.
constexpr PixelFormat PixelFormatFromLayout(int bytesPerPixel, std::uint32_t greenMask) {
    switch (bytesPerPixel) {
        case 1:
            return PixelFormat::Indexed8;
        case 2:
            return greenMask == ChannelMasks(PixelFormat::Rgb555).green ? PixelFormat::Rgb555 : PixelFormat::Rgb565;
        case 3:
            return PixelFormat::Rgb888;
        case 4:
            return PixelFormat::Xrgb8888;
        default:
            return PixelFormat::Unknown;
    }
}

// D3DFORMAT values of the formats the device displays.
namespace devicefmt {
constexpr std::uint32_t Unknown = 0, R8G8B8 = 20, A8R8G8B8 = 21, X8R8G8B8 = 22, R5G6B5 = 23, X1R5G5B5 = 24;
}

// The device format of a surface format; Unknown (0) for indexed pixels, which the device does
// not display.
constexpr std::uint32_t DeviceFormatCode(PixelFormat format) {
    switch (format) {
        case PixelFormat::Rgb555:
            return devicefmt::X1R5G5B5;
        case PixelFormat::Rgb565:
            return devicefmt::R5G6B5;
        case PixelFormat::Rgb888:
            return devicefmt::R8G8B8;
        case PixelFormat::Xrgb8888:
            return devicefmt::X8R8G8B8;
        default:
            return devicefmt::Unknown;
    }
}

// The surface format of a display format (A8R8G8B8 draws as X8R8G8B8: 2D drawing ignores the
// fourth byte); Unknown for every other device format.
constexpr PixelFormat PixelFormatFromDeviceCode(std::uint32_t deviceFormat) {
    switch (deviceFormat) {
        case devicefmt::X1R5G5B5:
            return PixelFormat::Rgb555;
        case devicefmt::R5G6B5:
            return PixelFormat::Rgb565;
        case devicefmt::R8G8B8:
            return PixelFormat::Rgb888;
        case devicefmt::A8R8G8B8:
        case devicefmt::X8R8G8B8:
            return PixelFormat::Xrgb8888;
        default:
            return PixelFormat::Unknown;
    }
}

} // namespace platform

#pragma once
// Pixel formats: sizes and masks, conversion of rows to and from 32-bit ARGB, and the DXT
// block codecs (DXT1/DXT3/DXT5 in their published 4x4 block layout).

#include "platform/gfx/gfx_types.h"
#include "platform/system/pixel_format.h"

#include <cstddef>
#include <cstdint>

namespace platform::gfx {

struct FormatInfo {
    std::uint32_t bitsPerPixel = 0; // 0 for unknown formats; for DXT formats the bits per texel
    std::uint32_t blockBytes = 0;   // DXT: bytes of a 4x4 block; 0 for plain formats
    std::uint32_t alphaMask = 0, redMask = 0, greenMask = 0, blueMask = 0;
    bool isDepth = false;
    bool isColor = false; // can be decoded to ARGB
};

FormatInfo DescribeFormat(Format format);

// The 2D surface format a device format holds: defined for the display formats (the back buffer
// formats), Unknown for every other format.
platform::PixelFormat SurfaceFormatOf(Format format);
// The device format of a surface format; Unknown for indexed pixels.
Format DeviceFormatOf(platform::PixelFormat format);
// Formats a back buffer and a display mode can have.
bool IsDisplayFormat(Format format);
bool IsCompressed(Format format);
bool IsDepthFormat(Format format);
// Bytes of one row of blocks (DXT) or pixels.
std::uint32_t RowPitch(Format format, std::uint32_t width);
// Rows of blocks (DXT) or pixels.
std::uint32_t RowCount(Format format, std::uint32_t height);
std::size_t ImageBytes(Format format, std::uint32_t width, std::uint32_t height);

// Plain formats: one row of pixels to 0xAARRGGBB and back. Formats without alpha decode to
// alpha 255. False for formats that are not plain colour formats.
bool DecodeRow(Format format, const void* src, std::uint32_t width, std::uint32_t* argb);
bool EncodeRow(Format format, const std::uint32_t* argb, std::uint32_t width, void* dst);
std::uint32_t EncodePixel(Format format, std::uint32_t argb);

// DXT: one block of 16 texels (row-major) from and to ARGB.
void DecodeDxtBlock(Format format, const std::uint8_t* block, std::uint32_t* argb16);
void EncodeDxtBlock(Format format, const std::uint32_t* argb16, std::uint8_t* block);

// Whole images. pitch is the distance between rows (of blocks for DXT) in bytes.
bool DecodeImage(Format format, const void* src, std::uint32_t srcPitch, std::uint32_t width, std::uint32_t height,
                 std::uint32_t* argb);
bool EncodeImage(Format format, const std::uint32_t* argb, std::uint32_t width, std::uint32_t height, void* dst,
                 std::uint32_t dstPitch);

} // namespace platform::gfx

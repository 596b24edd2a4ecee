#pragma once
// Image helpers over device surfaces: loading pixels of any colour format into a surface
// (converting, compressing to or decompressing from DXT on the way), and saving a colour
// surface as a BMP file.

#include "platform/gfx/device.h"

#include <string_view>

namespace platform::gfx {

namespace imagefilter {
constexpr std::uint32_t Default = 0xFFFFFFFF, None = 1, Point = 2, Linear = 3, Box = 5;
}

// Copies the source rectangle of an image in srcFormat (srcPitch bytes between rows, or rows of
// blocks for DXT) into dest's rectangle (null: the whole surface). Sizes that differ are scaled
// (point or box sampling). Fails on unknown formats, bad rectangles, or surfaces that cannot be
// written.
Result LoadSurfaceFromMemory(Surface* dest, const Rect* destRect, const void* src, Format srcFormat,
                             std::uint32_t srcPitch, const Rect& srcRect, std::uint32_t filter);

// A 24-bit BMP of a 15/16/24/32-bit colour surface (or any colour format the device decodes).
Result SaveSurfaceToBmp(std::string_view path, Surface* surface);

} // namespace platform::gfx

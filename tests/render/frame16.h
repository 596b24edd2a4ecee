#pragma once
// A locked 16-bit buffer with padded rows (so that pitch and depth rows differ) and a depth
// buffer beside it, both sized exactly so that the sanitizer sees any write past them.

#include "engine/core/rasterizer_interface.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct Frame16 {
    Frame16(std::uint32_t width, std::uint32_t height, std::uint32_t pitchPixels, bool rgb565, std::uint16_t fill,
            std::uint16_t farthest)
        : width(width), pitchPixels(pitchPixels), pixels(std::size_t(pitchPixels) * height, fill),
          depth(std::size_t(width) * height, farthest) {
        desc.bits = reinterpret_cast<std::uint8_t*>(pixels.data());
        desc.width = width;
        desc.height = height;
        desc.pitch = std::int32_t(pitchPixels * 2);
        desc.bytesPerPixel = 2;
        desc.bitCount = rgb565 ? 16 : 15;
        desc.redMask = rgb565 ? 0xF800 : 0x7C00;
        desc.greenMask = rgb565 ? 0x7E0 : 0x3E0;
        desc.blueMask = 0x1F;
    }
    std::uint16_t Pixel(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t(y) * pitchPixels + x]; }
    std::uint16_t Depth(std::uint32_t x, std::uint32_t y) const { return depth[std::size_t(y) * width + x]; }
    // The same buffer without its pixel pointer, as depth-only drawing gets it.
    PixelBufferDesc DepthOnly() const {
        PixelBufferDesc d = desc;
        d.bits = nullptr;
        return d;
    }
    // Count of pixels (padding included) and depth values that differ from the fills.
    int Touched(std::uint16_t fill = 0, std::uint16_t farthest = 0xFFFF) const {
        int n = 0;
        for (std::uint16_t p : pixels)
            n += p != fill;
        for (std::uint16_t d : depth)
            n += d != farthest;
        return n;
    }

    std::uint32_t width, pitchPixels;
    std::vector<std::uint16_t> pixels;
    std::vector<std::uint16_t> depth;
    PixelBufferDesc desc;
};

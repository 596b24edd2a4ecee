#pragma once
// The two utility calls of the rendering device, in the ways the texture and frame code use
// them: three loads of pixels into a surface (DXT3 compression before and at upload, and stored
// DXT3 blocks) and the screenshot. Each answers the device's result, so that a caller can report
// a failure with its error text.

#include "platform/gfx/device.h"

#include <cstdint>

// argb: width x height A8R8G8B8 pixels; dest: a DXT3 image surface of that size, filled
// whole with blocks the caller can lock and copy out.
platform::gfx::Result PrecompressDxt3(platform::gfx::Surface* dest, const void* argb, std::uint32_t width,
                                      std::uint32_t height);
// A level of width x height 32-bit pixels (A8R8G8B8 with alpha, X8R8G8B8 without) compressed
// into a DXT3 staging surface, without filtering.
platform::gfx::Result CompressLevelDxt3(platform::gfx::Surface* staging, const void* pixels, std::uint32_t width,
                                        std::uint32_t height, bool withAlpha);
// Stored DXT3 blocks of a width x height level into its staging surface, without filtering.
platform::gfx::Result UploadDxt3Blocks(platform::gfx::Surface* staging, const void* blocks, std::uint32_t width,
                                       std::uint32_t height);
// The whole colour surface as a BMP file at path.
platform::gfx::Result SaveSurfaceAsBmp(const char* path, platform::gfx::Surface* surface);

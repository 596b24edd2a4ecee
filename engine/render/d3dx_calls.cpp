/*
 * Loads pixels or ready-made DXT3 blocks into surfaces and writes a surface out as a BMP. The
 * three loaders differ in source format and filter and meet in Load, which refuses null pointers
 * and empty sizes before the platform is called; the BMP writer makes its own null check.
 */
#include "engine/render/d3dx_calls.h"

#include "platform/gfx/surface_io.h"

using namespace platform::gfx;

namespace {

Result Load(Surface* dest, const void* src, Format format, std::uint32_t pitch, std::uint32_t width,
            std::uint32_t height, std::uint32_t filter) {
    if (!dest || !src || width == 0 || height == 0)
        return Result::InvalidCall;
    const Rect whole{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    return LoadSurfaceFromMemory(dest, nullptr, src, format, pitch, whole, filter);
}

} // namespace

Result PrecompressDxt3(Surface* dest, const void* argb, std::uint32_t width, std::uint32_t height) {
    // The pitch is in bytes and assumes rows without padding: at 4 bytes a pixel, 256 pixels make
    // a pitch of 1024.
    return Load(dest, argb, Format::A8R8G8B8, width * 4, width, height, imagefilter::Default);
}

Result CompressLevelDxt3(Surface* staging, const void* pixels, std::uint32_t width, std::uint32_t height,
                         bool withAlpha) {
    return Load(staging, pixels, withAlpha ? Format::A8R8G8B8 : Format::X8R8G8B8, width * 4, width, height,
                imagefilter::None);
}

Result UploadDxt3Blocks(Surface* staging, const void* blocks, std::uint32_t width, std::uint32_t height) {
    // A row of 4x4 blocks of 16 bytes is width x 4 bytes.
    return Load(staging, blocks, Format::DXT3, width * 4, width, height, imagefilter::None);
}

Result SaveSurfaceAsBmp(const char* path, Surface* surface) {
    if (!path || !surface)
        return Result::InvalidCall;
    return SaveSurfaceToBmp(path, surface);
}

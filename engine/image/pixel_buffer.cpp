/*
 * Turns a locked buffer's fields into the surface description that draws take; when the pixel
 * format is not recognised, the bit count is the pixel size times eight, so 4 bytes give 32.
 */
#include "engine/image/pixel_buffer.h"

SurfaceDesc* MakePixelBufferDesc(const PixelBufferDesc& source, SurfaceDesc* out) {
    if (!out)
        return out;
    out->bits = source.bits;
    out->width = static_cast<std::int32_t>(source.width);
    out->height = static_cast<std::int32_t>(source.height);
    out->pitch = source.pitch;
    const platform::PixelFormat format = PixelFormatOf(source);
    out->bitsPerPixel = format == platform::PixelFormat::Unknown ? static_cast<std::int32_t>(source.bytesPerPixel * 8)
                                                                 : platform::PixelFormatCode(format);
    return out;
}

#include "engine/image/pixel_buffer.h"

SurfaceDesc* MakePixelBufferDesc(const PixelBufferDesc& source, SurfaceDesc* out) {
    if (!out)
        return out;
    out->bits = source.bits;
    out->width = static_cast<std::int32_t>(source.width);
    out->height = static_cast<std::int32_t>(source.height);
    out->pitch = source.pitch;
    std::int32_t bits = static_cast<std::int32_t>(source.bytesPerPixel * 8);
    if (source.bytesPerPixel == 2) {
        // The green mask also tells an A1R5G5B5 buffer (16 bits counted) from 5-6-5.
        const platform::PixelMasks m555 = platform::ChannelMasks(platform::PixelFormat::Rgb555);
        const platform::PixelMasks m565 = platform::ChannelMasks(platform::PixelFormat::Rgb565);
        if (source.greenMask == m555.green)
            bits = 15;
        else if (source.greenMask == m565.green)
            bits = 16;
        else
            bits = source.bitCount == 15 ? 15 : 16;
    }
    out->bitsPerPixel = bits;
    return out;
}

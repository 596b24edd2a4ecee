/*
 * Works out pixel formats, copies clipped pixel blocks and implements a rasterizer whose colour
 * buffer is a byte vector. Init must run first: it fixes the format and sizes the storage that
 * clearing and locking then use, and both do nothing useful while that storage is empty. A lock
 * publishes the storage through the one descriptor the object owns, and unlocking takes the
 * pointer away again. The block copy works on such locked descriptors and refuses one whose bits
 * are null.
 */
#include "engine/core/rasterizer_interface.h"

#include "engine/core/settings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

platform::PixelFormat PixelFormatOf(const PixelBufferDesc& desc) {
    // Two-byte buffers are told apart by their green mask (which also tells an A1R5G5B5 buffer,
    // 16 bits counted, from 5-6-5); a mask of neither kind leaves it to the bit count.
    if (desc.bytesPerPixel == 2 && desc.greenMask != platform::ChannelMasks(platform::PixelFormat::Rgb555).green &&
        desc.greenMask != platform::ChannelMasks(platform::PixelFormat::Rgb565).green)
        return desc.bitCount == 15 ? platform::PixelFormat::Rgb555 : platform::PixelFormat::Rgb565;
    return platform::PixelFormatFromLayout(static_cast<int>(desc.bytesPerPixel), desc.greenMask);
}

// Callers read and set the one shared format through the returned reference; it starts as 5-6-5.
platform::PixelFormat& ScreenPixelFormat() {
    static platform::PixelFormat format = platform::PixelFormat::Rgb565;
    return format;
}

bool CopyPixelRect(PixelBufferDesc* target, std::int32_t targetX, std::int32_t targetY, std::int32_t width,
                   std::int32_t height, const PixelBufferDesc* source, std::int32_t sourceX, std::int32_t sourceY) {
    if (!target || !source || !target->bits || !source->bits || target->bitCount != source->bitCount)
        return false;
    // Equal bit counts can still differ in pixel size (24 bits in 3 or in 4 bytes).
    if (target->bytesPerPixel != source->bytesPerPixel || target->bytesPerPixel == 0)
        return false;
    // 64-bit arithmetic: no coordinate or size sum can overflow.
    std::int64_t tx = targetX, ty = targetY, sx = sourceX, sy = sourceY, w = width, h = height;
    // The lower of the two negative starts decides, and both starts move together so that pixels
    // stay paired: sx = -2, tx = -5, w = 10 becomes sx = 3, tx = 0, w = 5.
    if (const std::int64_t m = std::min(sx, tx); m < 0) {
        sx -= m;
        tx -= m;
        w += m;
    }
    if (const std::int64_t m = std::min(sy, ty); m < 0) {
        sy -= m;
        ty -= m;
        h += m;
    }
    // The larger overshoot past either right edge is cut. With sx = 3, tx = 48, w = 5 and widths
    // of 100 and 50, over is 3 and w becomes 2.
    if (const std::int64_t over = std::max(sx + w - source->width, tx + w - target->width); over > 0)
        w -= over;
    if (const std::int64_t over = std::max(sy + h - source->height, ty + h - target->height); over > 0)
        h -= over;
    if (w < 1 || h < 1)
        return true;
    const std::int64_t bpp = target->bytesPerPixel;
    const auto rowBytes = static_cast<std::size_t>(w * bpp);
    const std::uint8_t* from = source->bits + sy * source->pitch + sx * bpp;
    std::uint8_t* to = target->bits + ty * target->pitch + tx * bpp;
    // Within one buffer, rows are copied from the end the block moves towards, so that no row
    // is overwritten before it is read.
    const bool toHigher = reinterpret_cast<std::uintptr_t>(to) > reinterpret_cast<std::uintptr_t>(from);
    // With a positive pitch the last row has the highest address, so a move to higher addresses
    // starts there; a negative pitch reverses this. Overlap inside a single row is left to
    // memmove.
    if (toHigher == (target->pitch > 0)) {
        for (std::int64_t row = h - 1; row >= 0; --row)
            std::memmove(to + row * target->pitch, from + row * source->pitch, rowBytes);
    } else {
        for (std::int64_t row = 0; row < h; ++row)
            std::memmove(to + row * target->pitch, from + row * source->pitch, rowBytes);
    }
    return true;
}

// The two base classes are unrelated, so this cast goes sideways through the complete object and
// succeeds only when it derives from both.
CRasterizerDevice* GetRasterizerDevice(CRasterizerInterface* rasterizer) {
    return dynamic_cast<CRasterizerDevice*>(rasterizer);
}

bool CMemoryRasterizer::Init(platform::Window*, const DisplaySettings* display, bool) {
    // Width and height fall back separately, also when display is null, and any depth other than
    // 32 selects 5-6-5.
    int width = display && display->width > 0 ? display->width : 640;
    int height = display && display->height > 0 ? display->height : 480;
    m_format = display && display->bitsPerPixel == 32 ? platform::PixelFormat::Xrgb8888 : platform::PixelFormat::Rgb565;
    const platform::PixelMasks masks = platform::ChannelMasks(m_format);
    const int bytesPerPixel = platform::BytesPerPixel(m_format);
    // Starting from a fresh descriptor also clears bits, so the buffer is unlocked after a mode
    // switch.
    m_desc = PixelBufferDesc{};
    m_desc.width = static_cast<std::uint32_t>(width);
    m_desc.height = static_cast<std::uint32_t>(height);
    m_desc.pitch = width * bytesPerPixel;
    m_desc.bitCount = static_cast<std::uint32_t>(platform::ColorBits(m_format));
    m_desc.bytesPerPixel = static_cast<std::uint32_t>(bytesPerPixel);
    m_desc.redMask = masks.red;
    m_desc.greenMask = masks.green;
    m_desc.blueMask = masks.blue;
    m_desc.format = platform::DeviceFormatCode(m_format);
    // Rows are packed without padding and start out black. Refilling the vector may move it, so
    // pixel pointers from an earlier lock must not be kept.
    m_pixels.assign(static_cast<std::size_t>(m_desc.pitch) * height, 0);
    return true;
}

void CMemoryRasterizer::Clear(bool, bool colour, std::uint32_t argb) {
    if (!colour || m_pixels.empty())
        return;
    if (m_format == platform::PixelFormat::Xrgb8888) {
        std::uint32_t v = argb & 0xFFFFFF;
        for (std::size_t i = 0; i + 4 <= m_pixels.size(); i += 4)
            std::memcpy(&m_pixels[i], &v, 4);
    } else {
        // Keeps the top 5, 6 and 5 bits of red, green and blue: 0xFF8040 gives 0xF800 | 0x400 |
        // 0x8 = 0xFC08.
        auto v = static_cast<std::uint16_t>(((argb >> 8) & 0xF800) | ((argb >> 5) & 0x7E0) | ((argb >> 3) & 0x1F));
        for (std::size_t i = 0; i + 2 <= m_pixels.size(); i += 2)
            std::memcpy(&m_pixels[i], &v, 2);
    }
}

PixelBufferDesc* CMemoryRasterizer::LockColorBuffer() {
    if (m_pixels.empty())
        return nullptr;
    // The address is fetched anew at each lock, because Init may have reallocated the storage.
    m_desc.bits = m_pixels.data();
    lockedColorBuffer = &m_desc;
    return &m_desc;
}

void CMemoryRasterizer::SetTextureCacheSize(std::uint32_t total, std::uint32_t maximum,
                                            const std::uint32_t quotas[12]) {
    cacheTotal = total;
    cacheMaximum = maximum;
    // The size must come from the member: quotas is really a pointer here, and the caller has to
    // supply all 12 entries.
    std::memcpy(cacheQuotas, quotas, sizeof cacheQuotas);
}

#include "engine/core/rasterizer_interface.h"

#include "engine/core/settings.h"

#include <cstring>

int PixelFormatOf(const PixelBufferDesc& desc) {
    if (desc.greenMask == 0x3E0)
        return 15;
    return desc.bytesPerPixel * 8;
}

int& ScreenPixelFormat() {
    static int format = 16;
    return format;
}

bool CMemoryRasterizer::Init(platform::Window*, const DisplaySettings* display, std::uint32_t) {
    int width = display && display->width > 0 ? display->width : 640;
    int height = display && display->height > 0 ? display->height : 480;
    bool deep = display && display->bitsPerPixel == 32;
    m_desc = PixelBufferDesc{};
    m_desc.width = width;
    m_desc.height = height;
    m_desc.bytesPerPixel = deep ? 4 : 2;
    m_desc.significantBits = deep ? 24 : 16;
    m_desc.pitch = width * m_desc.bytesPerPixel;
    if (deep) {
        m_desc.redMask = 0xFF0000;
        m_desc.greenMask = 0xFF00;
        m_desc.blueMask = 0xFF;
        m_desc.deviceFormat = 22;
    } else {
        m_desc.redMask = 0xF800;
        m_desc.greenMask = 0x7E0;
        m_desc.blueMask = 0x1F;
        m_desc.deviceFormat = 23;
    }
    m_pixels.assign(static_cast<std::size_t>(m_desc.pitch) * height, 0);
    return true;
}

void CMemoryRasterizer::Clear(bool, bool colour, std::uint32_t argb) {
    if (!colour || m_pixels.empty())
        return;
    if (m_desc.bytesPerPixel == 4) {
        std::uint32_t v = argb & 0xFFFFFF;
        for (std::size_t i = 0; i + 4 <= m_pixels.size(); i += 4)
            std::memcpy(&m_pixels[i], &v, 4);
    } else {
        auto v = static_cast<std::uint16_t>(((argb >> 8) & 0xF800) | ((argb >> 5) & 0x7E0) | ((argb >> 3) & 0x1F));
        for (std::size_t i = 0; i + 2 <= m_pixels.size(); i += 2)
            std::memcpy(&m_pixels[i], &v, 2);
    }
}

PixelBufferDesc* CMemoryRasterizer::LockColorBuffer() {
    if (m_pixels.empty())
        return nullptr;
    m_desc.pixels = m_pixels.data();
    return &m_desc;
}

void CMemoryRasterizer::SetTextureCacheSize(std::uint32_t total, std::uint32_t maximum,
                                            const std::uint32_t quotas[12]) {
    cacheTotal = total;
    cacheMaximum = maximum;
    std::memcpy(cacheQuotas, quotas, sizeof cacheQuotas);
}

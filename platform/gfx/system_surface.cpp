/*
 * Keeps pixel images in ordinary memory and hands them out through a lock and unlock pair. Create
 * checks the description, works out the pitch and allocates zeroed pixels once, so the address
 * given by Lock stays the same for the surface's life. Lock refuses while the surface is lost or
 * already locked, and Restore clears the loss.
 */
#include "platform/gfx/system_surface.h"

#include "platform/gfx/gl_internal.h"
#include "platform/gfx/pixel_format.h"

#include <bit>

namespace platform::gfx {

SystemSurface* SystemSurface::Create(const SystemSurfaceDesc& desc) {
    const std::uint32_t bc = desc.bitCount;
    if (desc.width == 0 || desc.height == 0 || desc.width > 8192 || desc.height > 8192 ||
        (bc != 8 && bc != 16 && bc != 24 && bc != 32)) {
        GfxDebug("system surface %ux%u with %u bits is not possible", desc.width, desc.height, bc);
        return nullptr;
    }
    const std::uint64_t limit = bc == 32 ? 0xFFFFFFFFull : (1ull << bc) - 1;
    const std::uint32_t masks[] = {desc.redMask, desc.greenMask, desc.blueMask, desc.alphaMask};
    std::uint64_t seen = 0;
    // A mask of 0 passes both tests, so a format may lack a channel. At 16 bits the limit is
    // 0xFFFF, so a mask of 0x10000 is refused.
    for (std::uint32_t m : masks) {
        if ((seen & m) || m > limit) {
            GfxDebug("system surface masks overlap or do not fit %u bits", bc);
            return nullptr;
        }
        seen |= m;
    }
    auto* s = new SystemSurface();
    s->m_desc = desc;
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, and (15 + 3) &
    // ~3 gives 16.
    s->m_desc.pitch = std::int32_t((desc.width * (bc / 8) + 3) & ~3u);
    s->m_desc.bits = nullptr;
    s->m_pixels.assign(std::size_t(s->m_desc.pitch) * desc.height, 0);
    return s;
}

SystemSurfaceDesc SystemSurface::GetDesc() const {
    return m_desc;
}

Result SystemSurface::Lock(SystemSurfaceDesc& locked) {
    if (m_locked || m_lost) {
        GfxDebug("system surface lock refused (%s)", m_lost ? "lost" : "already locked");
        locked = m_desc;
        locked.bits = nullptr;
        return m_lost ? Result::DeviceLost : Result::InvalidCall;
    }
    m_locked = true;
    locked = m_desc;
    locked.bits = m_pixels.data();
    return Result::Ok;
}

Result SystemSurface::Unlock() {
    if (!m_locked) {
        return Result::InvalidCall;
    }
    m_locked = false;
    return Result::Ok;
}

Result SystemSurface::Restore() {
    // The pixels and the lock flag stay as they were.
    m_lost = false;
    return Result::Ok;
}

Format SystemSurface::GetFormat() const {
    for (Format f : {Format::R5G6B5, Format::X1R5G5B5, Format::A1R5G5B5, Format::A4R4G4B4, Format::X4R4G4B4,
                     Format::R8G8B8, Format::X8R8G8B8, Format::A8R8G8B8, Format::R3G3B2, Format::A8}) {
        const FormatInfo fi = DescribeFormat(f);
        if (fi.bitsPerPixel == m_desc.bitCount && fi.redMask == m_desc.redMask && fi.greenMask == m_desc.greenMask &&
            fi.blueMask == m_desc.blueMask && fi.alphaMask == m_desc.alphaMask) {
            return f;
        }
    }
    return Format::Unknown;
}

} // namespace platform::gfx

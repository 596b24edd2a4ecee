#pragma once
// Plain system-memory pixel surfaces described by bit count and channel masks, standing in for
// off-screen system-memory surfaces of the old 2D interface (the mouse cursor's, for one). They
// need no device and are never lost unless a test says so.

#include "platform/gfx/gfx_types.h"

#include <cstdint>
#include <vector>

namespace platform::gfx {

struct SystemSurfaceDesc {
    std::uint32_t width = 0, height = 0;
    std::uint32_t bitCount = 0; // 8, 16, 24 or 32
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;
    std::int32_t pitch = 0; // filled in by the surface
    void* bits = nullptr;   // filled in by Lock
};

class SystemSurface : public RefCounted {
public:
    // Null (with a debug line) for sizes of 0, bit counts other than 8/16/24/32, or masks that
    // overlap or do not fit the bit count.
    static SystemSurface* Create(const SystemSurfaceDesc& desc);

    SystemSurfaceDesc GetDesc() const;
    Result Lock(SystemSurfaceDesc& locked);
    Result Unlock();
    bool IsLocked() const { return m_locked; }
    bool IsLost() const { return m_lost; }
    Result Restore();
    void InjectLoss() { m_lost = true; }
    // The closest device format, or Unknown.
    Format GetFormat() const;

private:
    SystemSurface() = default;
    SystemSurfaceDesc m_desc;
    std::vector<std::uint8_t> m_pixels;
    bool m_locked = false;
    bool m_lost = false;
};

} // namespace platform::gfx

/*
 * Keeps system-memory copies of the frame, each a colour surface with a 16-bit buffer, and moves
 * pixels between them and a GDI context. CreateSoftwareSurfaces has to succeed first; until then
 * the copies find no surface and return false. Clears and copies take their extent from FrameSize,
 * so one size governs the surfaces and the tightly packed buffers. Surface to surface goes through
 * CopySurfaceRect under two locks, while transfers with the context go through SurfaceContext,
 * which works on a DIB copy of the locked pixels.
 */
#include "engine/render/caching_rasterizer.h"

#include "engine/core/debug.h"
#include "platform/gdi/draw_context.h"
#include "platform/gfx/system_surface.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// A GDI context over a system surface for the length of one copy: the surface stays locked
// while the context lives, and a context that was drawn into writes its pixels back.
class SurfaceContext {
public:
    // The section starts as a full copy of the surface even when it is about to be drawn into,
    // because the destructor writes the whole section back and pixels outside the blit must
    // survive that.
    SurfaceContext(platform::gfx::SystemSurface* surface, bool writeBack) : m_surface(surface), m_writeBack(writeBack) {
        if (!m_surface || platform::gfx::Failed(m_surface->Lock(m_locked)))
            return;
        // A green mask of 0x7E0 covers six bits (5 to 10), which tells a 5-6-5 layout from 5-5-5
        // at 16 bits per pixel.
        m_section = platform::DibSection::Create(int(m_locked.width), int(m_locked.height), int(m_locked.bitCount),
                                                 m_locked.greenMask == 0x7E0);
        // The pixels are copied as one block, padding included, so both pitches have to agree. On
        // a mismatch the lock is given back here, since the destructor does nothing without a
        // section.
        if (!m_section || m_section->Pitch() != m_locked.pitch) {
            m_section.reset();
            m_surface->Unlock();
            return;
        }
        std::memcpy(m_section->Bits(), m_locked.bits, m_section->SizeBytes());
        m_context.Select(m_section.get());
    }
    ~SurfaceContext() {
        if (!m_section)
            return;
        if (m_writeBack)
            std::memcpy(m_locked.bits, m_section->Bits(), m_section->SizeBytes());
        m_surface->Unlock();
    }
    SurfaceContext(const SurfaceContext&) = delete;
    SurfaceContext& operator=(const SurfaceContext&) = delete;

    bool IsValid() const { return m_section != nullptr; }
    platform::DrawContext& Context() { return m_context; }

private:
    platform::gfx::SystemSurface* m_surface;
    bool m_writeBack;
    platform::gfx::SystemSurfaceDesc m_locked;
    // Declared before m_context and so destroyed after it: the context is gone before the bitmap
    // selected into it is freed.
    std::unique_ptr<platform::DibSection> m_section;
    platform::DrawContext m_context;
};

// 0xFFFF is the largest 16-bit depth. A null buffer is accepted because buffer 2 exists only when
// the second pair was asked for.
void FillDepth(std::uint16_t* buffer, std::size_t count) {
    if (buffer)
        std::fill_n(buffer, count, std::uint16_t(0xFFFF));
}

// Sets every byte of a surface to value; a surface that cannot be locked is left alone.
void FillSurfaceBytes(platform::gfx::SystemSurface* surface, std::uint8_t value) {
    platform::gfx::SystemSurfaceDesc locked;
    if (!surface || platform::gfx::Failed(surface->Lock(locked)))
        return;
    std::memset(locked.bits, value, std::size_t(locked.pitch) * locked.height);
    surface->Unlock();
}

} // namespace

void PixelBufferDescFromSurface(PixelBufferDesc* out, const platform::gfx::SystemSurfaceDesc* sd) {
    if (!out || !sd)
        return;
    out->bits = static_cast<std::uint8_t*>(sd->bits);
    out->width = sd->width;
    out->height = sd->height;
    out->pitch = sd->pitch;
    out->bytesPerPixel = sd->bitCount / 8;
    out->redMask = sd->redMask;
    out->greenMask = sd->greenMask;
    out->blueMask = sd->blueMask;
    out->alphaMask = sd->alphaMask;
    // Counts mask bits, not storage: masks 0xFF0000, 0xFF00 and 0xFF without alpha give 24 even
    // when a pixel takes 4 bytes.
    out->bitCount = std::uint32_t(std::popcount(sd->redMask | sd->greenMask | sd->blueMask | sd->alphaMask));
}

CCachingRasterizer::~CCachingRasterizer() {
    ReleaseSoftwareSurfaces();
}

void CCachingRasterizer::ReleaseSoftwareSurfaces() {
    if (surface1)
        surface1->Release();
    if (surface2)
        surface2->Release();
    surface1 = surface2 = nullptr;
    buffer1.reset();
    buffer2.reset();
    // With the size at zero FrameSize yields 0 by 0, so a clear after the release has no elements
    // to fill.
    m_width = m_height = 0;
}

void CCachingRasterizer::CopyPixelRows(std::uint8_t* to, std::int32_t toPitch, const std::uint8_t* from,
                                       std::int32_t fromPitch, std::size_t rowBytes, std::uint32_t rows) {
    for (std::uint32_t y = 0; y < rows; ++y)
        std::memcpy(to + std::ptrdiff_t(y) * toPitch, from + std::ptrdiff_t(y) * fromPitch, rowBytes);
}

// A rectangle that is empty after clipping copies nothing and still gives true, as long as both
// locks succeed and the formats agree.
bool CCachingRasterizer::CopySurfaceRect(platform::gfx::SystemSurface* from, std::int32_t fromX, std::int32_t fromY,
                                         platform::gfx::SystemSurface* to, std::int32_t toX, std::int32_t toY,
                                         std::int32_t width, std::int32_t height) {
    if (!from || !to || from == to)
        return false;
    platform::gfx::SystemSurfaceDesc source, target;
    if (platform::gfx::Failed(from->Lock(source)))
        return false;
    if (platform::gfx::Failed(to->Lock(target))) {
        from->Unlock();
        return false;
    }
    // Both surfaces are made alike, so pixels copy as bytes; the rectangle is kept inside both.
    const bool same = source.bitCount == target.bitCount && source.redMask == target.redMask &&
                      source.greenMask == target.greenMask && source.blueMask == target.blueMask &&
                      source.alphaMask == target.alphaMask;
    if (same) {
        // Clips at the right and bottom: a width of 640 at toX 100 between two 640-wide surfaces
        // becomes min(640, 640, 540) = 540. Negative origins are not clipped; they suppress the
        // copy.
        const std::int64_t w =
            std::min({std::int64_t(width), std::int64_t(source.width) - fromX, std::int64_t(target.width) - toX});
        const std::int64_t h =
            std::min({std::int64_t(height), std::int64_t(source.height) - fromY, std::int64_t(target.height) - toY});
        if (w > 0 && h > 0 && fromX >= 0 && fromY >= 0 && toX >= 0 && toY >= 0) {
            const std::size_t bytes = source.bitCount / 8;
            const auto* s = static_cast<const std::uint8_t*>(source.bits) + std::ptrdiff_t(fromY) * source.pitch +
                            std::ptrdiff_t(fromX) * bytes;
            auto* t = static_cast<std::uint8_t*>(target.bits) + std::ptrdiff_t(toY) * target.pitch +
                      std::ptrdiff_t(toX) * bytes;
            CopyPixelRows(t, target.pitch, s, source.pitch, std::size_t(w) * bytes, std::uint32_t(h));
        }
    }
    to->Unlock();
    from->Unlock();
    return same;
}

// Buffers made at 640x480 give 640x480 under an 800x600 colour buffer and 320x240 under a 320x240
// one. The product cannot exceed the allocated element count, which keeps the fills and copies
// inside the buffers.
bool CCachingRasterizer::FrameSize(std::uint32_t& width, std::uint32_t& height) {
    const PixelBufferDesc* color = GetColorBufferDesc();
    if (!color)
        return false;
    // The buffers keep the size they were made at, whatever the colour buffer does after.
    width = std::min(color->width, m_width);
    height = std::min(color->height, m_height);
    return true;
}

void CCachingRasterizer::ClearSoftwareDepth() {
    std::uint32_t w = 0, h = 0;
    if (FrameSize(w, h))
        FillDepth(buffer1.get(), std::size_t(w) * h);
}

void CCachingRasterizer::ClearBuffer1(std::uint32_t clearSurface, std::uint32_t clearDepth, std::uint32_t value) {
    std::uint32_t w = 0, h = 0;
    if (!FrameSize(w, h))
        return;
    if (clearDepth)
        FillDepth(buffer1.get(), std::size_t(w) * h);
    // Only the low byte of value is used: 0x12345678 fills with 0x78.
    if (clearSurface)
        FillSurfaceBytes(surface1, std::uint8_t(value));
}

void CCachingRasterizer::ClearBuffer2() {
    std::uint32_t w = 0, h = 0;
    if (!FrameSize(w, h))
        return;
    FillDepth(buffer2.get(), std::size_t(w) * h);
    FillSurfaceBytes(surface2, 0);
}

bool CCachingRasterizer::CreateSoftwareSurfaces(std::uint32_t withSecond) {
    // The old pair goes first, so a failure further down leaves no surfaces rather than the
    // previous ones.
    ReleaseSoftwareSurfaces();
    const PixelBufferDesc* color = GetColorBufferDesc();
    if (!color) {
        DebugPrintf("CCachingRasterizer: no colour buffer to make software surfaces for\n");
        return false;
    }
    platform::gfx::SystemSurfaceDesc want;
    want.width = color->width;
    want.height = color->height;
    want.bitCount = color->bytesPerPixel * 8;
    want.redMask = color->redMask;
    want.greenMask = color->greenMask;
    want.blueMask = color->blueMask;
    want.alphaMask = 0;
    surface1 = platform::gfx::SystemSurface::Create(want);
    if (withSecond)
        surface2 = platform::gfx::SystemSurface::Create(want);
    if (!surface1 || (withSecond && !surface2)) {
        DebugPrintf("CCachingRasterizer: could not create software surfaces of %ux%u with %u bits\n", want.width,
                    want.height, want.bitCount);
        ReleaseSoftwareSurfaces();
        return false;
    }
    const platform::gfx::SystemSurfaceDesc made = surface1->GetDesc();
    surfaceDesc = PixelBufferDesc{};
    PixelBufferDescFromSurface(&surfaceDesc, &made);
    surfaceDesc.format = std::uint32_t(surface1->GetFormat());
    // Right and bottom are inclusive: 640x480 gives 0, 0, 639, 479.
    surfaceRect = {0, 0, want.width - 1, want.height - 1};
    softwareMode = 0;
    m_width = want.width;
    m_height = want.height;
    const std::size_t count = std::size_t(want.width) * want.height;
    // The new array's values are unset, so a buffer holds no usable depth until a clear or a frame
    // copy fills it.
    buffer1.reset(new std::uint16_t[count]);
    if (withSecond)
        buffer2.reset(new std::uint16_t[count]);
    return true;
}

bool CCachingRasterizer::CopySurface1ToTarget() {
    std::uint32_t w = 0, h = 0;
    if (!surface1 || !FrameSize(w, h))
        return false;
    platform::DrawContext* target = nullptr;
    GetDeviceContext(&target);
    if (!target)
        return false;
    SurfaceContext source(surface1, false);
    const bool copied = source.IsValid() && platform::BitBlt(*target, 0, 0, int(w), int(h), source.Context(), 0, 0);
    ReleaseDeviceContext(target);
    return copied;
}

bool CCachingRasterizer::CopyFrame1ToFrame2() {
    std::uint32_t w = 0, h = 0;
    if (!surface2 || !FrameSize(w, h))
        return false;
    // Rows are packed at the frame width, so the used part is one block: 640x480 values of 2 bytes
    // are 614400 bytes.
    if (buffer1 && buffer2)
        std::memcpy(buffer2.get(), buffer1.get(), std::size_t(w) * h * 2);
    return CopySurfaceRect(surface1, 0, 0, surface2, 0, 0, std::int32_t(w), std::int32_t(h));
}

bool CCachingRasterizer::BlitFromContext(platform::gfx::SystemSurface* surface) {
    std::uint32_t w = 0, h = 0;
    if (!surface || !FrameSize(w, h))
        return false;
    platform::DrawContext* source = nullptr;
    GetDeviceContext(&source);
    if (!source)
        return false;
    // The inner scope ends the SurfaceContext, and with it the write-back and the unlock, before
    // the source context is released.
    bool copied = false;
    {
        SurfaceContext target(surface, true);
        copied = target.IsValid() && platform::BitBlt(target.Context(), 0, 0, int(w), int(h), *source, 0, 0);
    }
    ReleaseDeviceContext(source);
    return copied;
}

bool CCachingRasterizer::CopySurface2ToTarget() {
    return BlitFromContext(surface1);
}

bool CCachingRasterizer::BlitContextToSurface2() {
    return BlitFromContext(surface2);
}

// A 640x480 frame with dx -16, dy 8 and margin 4 gives width 624, height 472, a blit of 620 by
// 468, source (16, 0) and target (0, 8).
bool CCachingRasterizer::ShiftedExtent(std::int32_t dx, std::int32_t dy, std::uint32_t margin, Shift& shift) {
    std::uint32_t w = 0, h = 0;
    if (!FrameSize(w, h))
        return false;
    // A shift of the whole size or more leaves nothing to copy.
    const std::int64_t adx = std::abs(std::int64_t(dx)), ady = std::abs(std::int64_t(dy));
    if (adx >= w || ady >= h)
        return false;
    shift.width = std::int32_t(w - adx);
    shift.height = std::int32_t(h - ady);
    // A margin wider than what is left gives 0, not a negative size; callers test for that 0.
    shift.blitWidth = std::int32_t(std::max<std::int64_t>(0, shift.width - std::int64_t(margin)));
    shift.blitHeight = std::int32_t(std::max<std::int64_t>(0, shift.height - std::int64_t(margin)));
    shift.rowLength = std::int32_t(w);
    shift.targetX = std::max(dx, 0);
    shift.targetY = std::max(dy, 0);
    shift.sourceX = std::int32_t(std::max<std::int64_t>(-std::int64_t(dx), 0));
    shift.sourceY = std::int32_t(std::max<std::int64_t>(-std::int64_t(dy), 0));
    return true;
}

bool CCachingRasterizer::CopyFrame2ToFrame1Shifted(std::int32_t dx, std::int32_t dy, std::uint32_t margin) {
    Shift s;
    if (!surface2 || !ShiftedExtent(dx, dy, margin, s))
        return false;
    if (buffer1 && buffer2) {
        // Only the overlapping part is written; the strip uncovered by the shift keeps its old
        // values. With dx -16, dy 8 and rows of 640, row 0 reads from index 16 and writes to index
        // 8 * 640 = 5120.
        for (std::int32_t row = 0; row < s.height; ++row) {
            const std::size_t from = std::size_t(s.sourceY + row) * s.rowLength + s.sourceX;
            const std::size_t to = std::size_t(s.targetY + row) * s.rowLength + s.targetX;
            std::memcpy(buffer1.get() + to, buffer2.get() + from, std::size_t(s.width) * 2);
        }
    }
    // The buffer copy above ignores the margin, so a surface copy that the margin leaves empty
    // still counts as success.
    if (s.blitWidth == 0 || s.blitHeight == 0)
        return true;
    return CopySurfaceRect(surface2, s.sourceX, s.sourceY, surface1, s.targetX, s.targetY, s.blitWidth, s.blitHeight);
}

bool CCachingRasterizer::BlitContextToSurface2Shifted(std::int32_t dx, std::int32_t dy, std::uint32_t margin) {
    Shift s;
    // Unlike CopyFrame2ToFrame1Shifted this moves no buffer, so an empty blit is a failure. The
    // test comes before the context is fetched, leaving nothing to release.
    if (!surface2 || !ShiftedExtent(dx, dy, margin, s) || s.blitWidth == 0 || s.blitHeight == 0)
        return false;
    platform::DrawContext* target = nullptr;
    GetDeviceContext(&target);
    if (!target)
        return false;
    bool copied = false;
    {
        SurfaceContext source(surface2, false);
        copied = source.IsValid() && platform::BitBlt(*target, s.targetX, s.targetY, s.blitWidth, s.blitHeight,
                                                      source.Context(), s.sourceX, s.sourceY);
    }
    ReleaseDeviceContext(target);
    return copied;
}

// The returned description is the member itself: its bits are usable only until UnlockSurface, and
// a later lock overwrites it.
PixelBufferDesc* CCachingRasterizer::LockSurface() {
    if (!surface1)
        return nullptr;
    platform::gfx::SystemSurfaceDesc locked;
    if (platform::gfx::Failed(surface1->Lock(locked)))
        return nullptr;
    PixelBufferDescFromSurface(&surfaceDesc, &locked);
    surfaceDesc.format = std::uint32_t(surface1->GetFormat());
    lockedColorBuffer = &surfaceDesc;
    return &surfaceDesc;
}

void CCachingRasterizer::UnlockSurface() {
    if (surface1)
        surface1->Unlock();
    surfaceDesc.bits = nullptr;
}

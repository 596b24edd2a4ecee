#pragma once
// The layer between the rasterizer interface and the Direct3D rasterizer: two system-memory
// surfaces of the colour buffer's size and format and two 16-bit software buffers beside them.
// Software particles test against buffer 1 as their depth buffer; frames are copied between
// the two pairs, shifted, or exchanged with the GDI context of slot 12. Nothing is drawn here.

#include "engine/core/rasterizer_interface.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::gfx {
struct SystemSurfaceDesc;
}

// Describes a system surface's description: the data pointer, size, pitch, bytes per pixel, the
// four masks, and as colour bits the set bits of the four masks together.
void PixelBufferDescFromSurface(PixelBufferDesc* out, const platform::gfx::SystemSurfaceDesc* sd);

class CCachingRasterizer : public CRasterizerInterface {
public:
    CCachingRasterizer() = default;

    // 0
    ~CCachingRasterizer() override;
    // 23
    void ClearSoftwareDepth() override;
    // 24
    std::uint16_t* GetSoftwareBuffer1() override { return buffer1.get(); }
    // 25
    std::uint16_t* GetSoftwareBuffer2() override { return buffer2.get(); }
    // 26
    platform::gfx::SystemSurface* GetSurface1() override { return surface1; }
    // 27: clearDepth fills buffer 1 with the farthest depth; clearSurface sets every byte of
    // surface 1 to value.
    void ClearBuffer1(std::uint32_t clearSurface, std::uint32_t clearDepth, std::uint32_t value) override;
    // 28
    platform::gfx::SystemSurface* GetSurface2() override { return surface2; }
    // 29: buffer 2 to the farthest depth, surface 2 to zero bytes.
    void ClearBuffer2() override;
    // 30: (re)creates the surfaces and buffers at the colour buffer's size and format; the second
    // pair only when asked for. False, with nothing left behind, when a surface cannot be made.
    bool CreateSoftwareSurfaces(std::uint32_t withSecond) override;
    // 32: surface 1 into the context of slot 12.
    bool CopySurface1ToTarget() override;
    // 33: buffer 1 over buffer 2 and surface 1 over surface 2.
    bool CopyFrame1ToFrame2() override;
    // 34: the context of slot 12 into surface 1.
    bool CopySurface2ToTarget() override;
    // 35: the context of slot 12 into surface 2.
    bool BlitContextToSurface2() override;
    // 36: buffer 2 and surface 2 onto buffer 1 and surface 1, moved by (dx, dy); the surface copy
    // leaves margin pixels off its right and bottom.
    bool CopyFrame2ToFrame1Shifted(std::int32_t dx, std::int32_t dy, std::uint32_t margin) override;
    // 37: surface 2 into the context of slot 12, moved as in slot 36.
    bool BlitContextToSurface2Shifted(std::int32_t dx, std::int32_t dy, std::uint32_t margin) override;
    // 38: null when there is no surface or the lock fails.
    PixelBufferDesc* LockSurface() override;
    // 39
    void UnlockSurface() override;
    // 40
    SurfaceRect* GetPixelFormatDesc() override { return &surfaceRect; }
    // 41
    bool GetSoftwareMode() override { return softwareMode != 0; }
    // 42
    void SetSoftwareMode(bool on) override { softwareMode = on ? 1 : 0; }
    // 97: surface 1 as last read or locked.
    virtual PixelBufferDesc* GetSurfaceDesc() { return &surfaceDesc; }

    platform::gfx::SystemSurface* surface1 = nullptr;
    platform::gfx::SystemSurface* surface2 = nullptr; // only when asked for at creation
    PixelBufferDesc surfaceDesc;
    std::unique_ptr<std::uint16_t[]> buffer1;
    std::unique_ptr<std::uint16_t[]> buffer2; // only with surface 2
    SurfaceRect surfaceRect;
    std::uint8_t softwareMode = 0; // kept for the callers

protected:
    // Releases both surfaces and frees both buffers.
    void ReleaseSoftwareSurfaces();
    // Copies rows of rowBytes bytes between two locked pixel buffers of one format.
    static void CopyPixelRows(std::uint8_t* to, std::int32_t toPitch, const std::uint8_t* from, std::int32_t fromPitch,
                              std::size_t rowBytes, std::uint32_t rows);

private:
    // Where a shifted copy reads and writes, and how much.
    struct Shift {
        std::int32_t sourceX = 0, sourceY = 0, targetX = 0, targetY = 0;
        std::int32_t width = 0, height = 0;         // of the software copy
        std::int32_t blitWidth = 0, blitHeight = 0; // of the surface copy, less the margin
        std::int32_t rowLength = 0;                 // u16 values per software row
    };
    // The colour buffer's size, cut to the size the buffers were made at; false without a
    // colour buffer.
    bool FrameSize(std::uint32_t& width, std::uint32_t& height);
    // False when the shift leaves nothing of the frame.
    bool ShiftedExtent(std::int32_t dx, std::int32_t dy, std::uint32_t margin, Shift& shift);
    bool BlitFromContext(platform::gfx::SystemSurface* surface);
    // Copies a rectangle from one software surface to the other while both are locked; false
    // when either lock fails or the formats differ.
    static bool CopySurfaceRect(platform::gfx::SystemSurface* from, std::int32_t fromX, std::int32_t fromY,
                                platform::gfx::SystemSurface* to, std::int32_t toX, std::int32_t toY,
                                std::int32_t width, std::int32_t height);

    std::uint32_t m_width = 0, m_height = 0; // of the surfaces and buffers as made
};

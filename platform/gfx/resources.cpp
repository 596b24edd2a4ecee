// Device objects: surfaces, textures, cube textures, vertex and index buffers; reading,
// writing and copying surfaces whatever side (CPU or GPU) holds them.

#include "platform/gfx/device_impl.h"
#include "platform/gfx/pixel_format.h"

#include <algorithm>
#include <cstring>

namespace platform::gfx {

// Storage for a surface outside a texture, and the starting point TextureGlFormat adjusts. g is
// reset first, so on false (depth formats and others without a case) it holds the defaults.
// renderable decides whether CreateRenderTarget and render-target textures accept the format.
bool LookupGlFormat(Format format, GlFormat& g) {
    g = GlFormat{};
    auto set = [&](GLenum i, GLenum f, GLenum t, bool renderable) {
        g.internal = i;
        g.format = f;
        g.type = t;
        g.renderable = renderable;
    };
    switch (format) {
        case Format::A8R8G8B8:
            set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, true);
            break;
        case Format::X8R8G8B8:
            set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, true);
            // The top byte carries no alpha in this format; the swizzle makes sampling return
            // alpha 1 whatever it holds.
            g.swizzle[3] = GL_ONE;
            break;
        case Format::R8G8B8:
            set(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, false);
            break;
        case Format::R5G6B5:
            set(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, true);
            break;
        case Format::X1R5G5B5:
            set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, true);
            g.swizzle[3] = GL_ONE;
            break;
        case Format::A1R5G5B5:
            set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, true);
            break;
        case Format::A4R4G4B4:
            set(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, true);
            break;
        case Format::X4R4G4B4:
            set(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, true);
            g.swizzle[3] = GL_ONE;
            break;
        case Format::R3G3B2:
            set(GL_R3_G3_B2, GL_RGB, GL_UNSIGNED_BYTE_3_3_2, false);
            break;
        case Format::A8:
            set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, false);
            // Alpha lives in the red channel of a one-channel texture; sampling gives (0, 0, 0,
            // alpha).
            g.swizzle[0] = g.swizzle[1] = g.swizzle[2] = GL_ZERO;
            g.swizzle[3] = GL_RED;
            break;
        case Format::A8R3G3B2:
            set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, false);
            // No GL pixel type packs 8, 3, 3 and 2 bits this way, so rows pass through DecodeRow
            // and EncodeRow as 32-bit ARGB.
            g.convert = true;
            break;
        case Format::DXT1:
        case Format::DXT2:
        case Format::DXT3:
        case Format::DXT4:
        case Format::DXT5:
            // Kept as the ARGB the device's own block decoder reads from them (see TextureGlFormat).
            set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, false);
            g.decodeBlocks = true;
            break;
        default:
            return false;
    }
    return true;
}

// Of these formats D24S8 alone carries stencil, so it needs the combined attachment point. On
// false, internal is left untouched, so callers must test the result first.
bool DepthGlFormat(Format f, GLenum& internal, GLenum& attachment) {
    attachment = GL_DEPTH_ATTACHMENT;
    switch (f) {
        case Format::D16:
        case Format::D16Lockable:
            internal = GL_DEPTH_COMPONENT16;
            return true;
        case Format::D24X8:
            internal = GL_DEPTH_COMPONENT24;
            return true;
        case Format::D24S8:
            internal = GL_DEPTH24_STENCIL8;
            attachment = GL_DEPTH_STENCIL_ATTACHMENT;
            return true;
        case Format::D32:
            internal = GL_DEPTH_COMPONENT32;
            return true;
        default:
            return false;
    }
}

namespace {

// How a texture's levels are kept in GL. GL widens the 5- and 6-bit channels of RGB565 and
// RGB5_A1 as the implementation likes (c * 255 / 31 rounded, or the bits repeated), so sampled
// textures of those formats are kept as RGBA8, widened here by the format decoder's rule (the
// bits repeated): the same texels on every GL. Render-target textures keep the format they are
// drawn in. DXT levels are kept as RGBA8 too, decoded by the device's own block decoder: S3TC
// implementations round the 1/3 and 2/3 palette entries their own way, and a software GL
// decodes the block again for every texel it fetches, many per pixel under anisotropic
// filtering.
bool TextureGlFormat(Format format, std::uint32_t use, GlFormat& g) {
    if (!LookupGlFormat(format, g)) {
        return false;
    }
    if (g.decodeBlocks) {
        return true;
    }
    const bool widened = format == Format::R5G6B5 || format == Format::X1R5G5B5 || format == Format::A1R5G5B5;
    // Replaces the storage but leaves the swizzle, so X1R5G5B5 still samples alpha 1. A 5-bit 3
    // becomes 24 with its bits repeated, where rounding 3 * 255 / 31 would give 25. convert makes
    // WriteSurface and ReadSurface translate between the 16-bit memory layout and the ARGB in GL.
    if (widened && !(use & usage::RenderTarget)) {
        g.internal = GL_RGBA8;
        g.format = GL_BGRA;
        g.type = GL_UNSIGNED_INT_8_8_8_8_REV;
        g.convert = true;
    }
    return true;
}

// The GL storage of a surface: its container's for a texture level.
bool SurfaceGlFormat(Format format, bool textureLevel, std::uint32_t use, GlFormat& g) {
    // The two can differ for one format: an R5G6B5 level of a plain texture is RGBA8 in GL, while
    // an R5G6B5 render target surface stays 565. ReadSurface, WriteSurface and CopyRects ask here
    // and not LookupGlFormat, or they would transfer in the wrong layout.
    return textureLevel ? TextureGlFormat(format, use, g) : LookupGlFormat(format, g);
}

} // namespace

// ---- Resource ------------------------------------------------------------------------------

Resource::Resource(Device* device, Pool pool, bool countsDevice)
    : m_device(device), m_pool(pool), m_countsDevice(countsDevice) {
    // A counting resource holds a reference on the device and is listed in its resource set.
    // Texture levels pass false, because the texture that owns them does both on their behalf.
    if (countsDevice) {
        device->AddRef();
        device->m_impl->resources.insert(this);
    }
}

Resource::~Resource() {
    if (m_countsDevice) {
        // The erase must come before Release, which may drop the last reference and destroy the
        // device together with its resource set.
        m_device->m_impl->resources.erase(this);
        m_device->Release();
    }
}

// ---- Surface -------------------------------------------------------------------------------

Surface::Surface(Device* device, const SurfaceInfo& desc, bool countsDevice)
    : Resource(device, desc.pool, countsDevice), m_desc(desc) {}

Surface::~Surface() {
    if (!m_device)
        return; // a swap chain surface held past its device: its GL objects went with the device
    // Runs before the GL objects go, so that the device does not keep a binding to a dying
    // surface.
    m_device->m_impl->Unbind(this);
    if (m_device->m_impl->ctx) {
        m_device->m_impl->ctx->MakeCurrent();
    }
    Surface::DropDeviceObjects();
}

// Zeroes a name after deleting it, so a second call does nothing. A texture level has no GL name
// of its own; its storage belongs to the container. For render targets and depth surfaces m_memory
// is a readback copy that can be made again, while memory surfaces and texture levels hold their
// contents in it and keep it.
void Surface::DropDeviceObjects() {
    if (m_glTexture) {
        glDeleteTextures(1, &m_glTexture);
        m_glTexture = 0;
    }
    if (m_glRenderbuffer) {
        glDeleteRenderbuffers(1, &m_glRenderbuffer);
        m_glRenderbuffer = 0;
    }
    // A locked surface keeps its memory: the caller may still be writing through the lock.
    if ((m_kind == Kind::RenderTarget || m_kind == Kind::Depth) && !m_locked) {
        m_memory.clear();
        m_memory.shrink_to_fit();
    }
}

// A texture level has no count of its own in use: references go to its container, so holding one
// level keeps the whole texture alive.
std::uint32_t Surface::AddRef() {
    return m_container ? m_container->AddRef() : RefCounted::AddRef();
}

// Can destroy the container, and this surface with it, so nothing may touch the surface after its
// final Release.
std::uint32_t Surface::Release() {
    return m_container ? m_container->Release() : RefCounted::Release();
}

Result Surface::GetDesc(SurfaceInfo& desc) const {
    desc = m_desc;
    return Result::Ok;
}

namespace {

// Empty and inverted rectangles fail. On a 64x64 surface {0, 0, 64, 64} passes, {0, 0, 65, 64} and
// {8, 8, 8, 16} do not. The sign and order tests come first, so the unsigned casts see no negative
// value.
bool ValidRect(const Rect& r, std::uint32_t w, std::uint32_t h) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && std::uint32_t(r.right) <= w &&
           std::uint32_t(r.bottom) <= h;
}

} // namespace

// Checks the request, picks the CPU memory that stands for this kind of surface, and returns a
// pointer to the rectangle's first pixel with the pitch of the whole surface. The rectangle and
// the read-only flag are kept for UnlockRect, which sends the changes on. Because locked is
// cleared first, a failed call leaves a null pointer.
Result Surface::LockRect(LockedRect& locked, const Rect* rect, std::uint32_t flags) {
    locked = {};
    if (!m_device)
        return Result::InvalidCall;
    DeviceImpl& d = *m_device->m_impl;
    if (m_locked) {
        GfxDebug("LockRect: the surface is already locked");
        return Result::InvalidCall;
    }
    if (m_dropped) {
        return Result::InvalidCall;
    }
    const Rect whole{0, 0, std::int32_t(m_desc.width), std::int32_t(m_desc.height)};
    const Rect r = rect ? *rect : whole;
    if (!ValidRect(r, m_desc.width, m_desc.height)) {
        GfxDebug("LockRect: rectangle outside the surface");
        return Result::InvalidCall;
    }
    const bool compressed = IsCompressed(m_desc.format);
    // One test for both edges: left 4 and top 6 combine to 6, whose low two bits are not 0. Right
    // and bottom are not tested, since small mip levels need not be multiples of 4.
    if (compressed && ((r.left | r.top) & 3)) {
        GfxDebug("LockRect: compressed surfaces lock on 4x4 blocks");
        return Result::InvalidCall;
    }
    const std::uint32_t pitch = RowPitch(m_desc.format, m_desc.width);
    std::uint8_t* base = nullptr;
    switch (m_kind) {
        case Kind::Memory:
        case Kind::TextureLevel:
            if (m_memory.empty()) {
                GfxDebug("LockRect: a default-pool texture is not lockable");
                return Result::InvalidCall;
            }
            base = m_memory.data();
            break;
        case Kind::BackBuffer:
            if (!m_lockable) {
                GfxDebug("LockRect: the back buffer was not made lockable");
                return Result::InvalidCall;
            }
            d.ctx->MakeCurrent();
            // Brings the CPU copy up to date before its address is handed out; the caller then
            // writes straight into cpuColor.
            d.SyncBackBufferCpu();
            base = d.cpuColor.data();
            break;
        case Kind::RenderTarget:
            if (!m_lockable) {
                GfxDebug("LockRect: the render target was not made lockable");
                return Result::InvalidCall;
            }
            // The copy is kept after unlocking, so a further lock skips the readback. WriteSurface
            // with a source and the blit in CopyRects empty it to force a fresh one.
            if (m_memory.empty()) {
                d.ctx->MakeCurrent();
                m_memory.resize(ImageBytes(m_desc.format, m_desc.width, m_desc.height));
                // The whole surface is read even for a small rectangle, since the offset below is
                // counted from the surface's first pixel.
                if (Failed(m_device->ReadSurface(this, whole, m_memory.data(), pitch))) {
                    m_memory.clear();
                    return Result::InvalidCall;
                }
            }
            base = m_memory.data();
            break;
        case Kind::Depth:
            if (m_desc.format != Format::D16Lockable) {
                GfxDebug("LockRect: only D16_LOCKABLE depth surfaces lock");
                return Result::InvalidCall;
            }
            d.ctx->MakeCurrent();
            m_memory.resize(ImageBytes(m_desc.format, m_desc.width, m_desc.height));
            if (Failed(m_device->ReadSurface(this, whole, m_memory.data(), pitch))) {
                return Result::InvalidCall;
            }
            base = m_memory.data();
            break;
    }
    const std::uint32_t bpp = DescribeFormat(m_desc.format).bitsPerPixel;
    std::size_t off;
    if (compressed) {
        // For DXT1, 64 texels wide, the pitch is 16 * 8 = 128 bytes, so left 8, top 4 gives 1 *
        // 128 + 2 * 8 = 144.
        off = std::size_t(r.top / 4) * pitch + std::size_t(r.left / 4) * DescribeFormat(m_desc.format).blockBytes;
    } else {
        // In a 64-pixel wide A8R8G8B8 surface left 3, top 2 gives 2 * 256 + 3 * 4 = 524.
        off = std::size_t(r.top) * pitch + std::size_t(r.left) * (bpp / 8);
    }
    locked.bits = base + off;
    locked.pitch = std::int32_t(pitch);
    m_locked = true;
    m_lockReadOnly = flags & lock::ReadOnly;
    m_lockRect = r;
    return Result::Ok;
}

// The lock ends before the other checks, so the surface does not stay locked when its changes
// cannot be delivered. A read-only lock skips the upload, so anything written under one is not
// sent on here.
Result Surface::UnlockRect() {
    if (!m_locked) {
        return Result::InvalidCall;
    }
    m_locked = false;
    if (m_lockReadOnly) {
        return Result::Ok;
    }
    // Locked across a reset or past its device: the writes have nowhere to go.
    if (m_dropped || !m_device) {
        return Result::InvalidCall;
    }
    DeviceImpl& d = *m_device->m_impl;
    switch (m_kind) {
        case Kind::BackBuffer:
            // No upload yet: the flag records that the CPU copy is newer, and SyncBackBufferGpu is
            // called where the GPU side is needed, as in CopyRects.
            d.gpuStale = true;
            break;
        case Kind::TextureLevel:
            // System-memory textures have no GL texture and default-pool levels cannot be locked,
            // so managed textures are the ones to upload. One without its GL texture just keeps
            // the change in CPU memory.
            if (m_container && m_container->m_pool == Pool::Managed && m_container->m_glTexture) {
                d.ctx->MakeCurrent();
                m_device->WriteSurface(this, m_lockRect, nullptr, 0);
            }
            break;
        case Kind::RenderTarget:
            d.ctx->MakeCurrent();
            m_device->WriteSurface(this, m_lockRect, nullptr, 0);
            break;
        default:
            break;
    }
    return Result::Ok;
}

// ---- textures ------------------------------------------------------------------------------

BaseTexture::BaseTexture(Device* device, ResourceType type, Format format, std::uint32_t levels, std::uint32_t use,
                         Pool pool)
    : Resource(device, pool, true), m_type(type), m_format(format), m_levels(levels), m_usage(use) {}

BaseTexture::~BaseTexture() {
    m_device->m_impl->Unbind(this);
    m_device->m_impl->ctx->MakeCurrent();
    BaseTexture::DropDeviceObjects();
    for (Surface* s : m_surfaces) {
        // Detaching first matters twice: the surface must not reach back to a texture that is
        // being destroyed, and its own count has to be used. The qualified Release goes past
        // Surface::Release and drops the reference m_surfaces held.
        s->m_container = nullptr;
        s->RefCounted::Release();
    }
}

// Gives back the video memory BuildTexture charged, by summing the same level sizes. Without a GL
// texture, as for system memory, just the marking at the end takes effect.
void BaseTexture::DropDeviceObjects() {
    DeviceImpl& d = *m_device->m_impl;
    if (m_glTexture) {
        glDeleteTextures(1, &m_glTexture);
        m_glTexture = 0;
        if (m_pool != Pool::SystemMem) {
            std::uint64_t bytes = 0;
            for (Surface* s : m_surfaces) {
                bytes += ImageBytes(s->m_desc.format, s->m_desc.width, s->m_desc.height);
            }
            // textureBytes is unsigned, so the subtraction is capped to end at 0 and not wrap.
            d.textureBytes -= std::min(d.textureBytes, bytes);
        }
    }
    for (Surface* s : m_surfaces) {
        // Default-pool levels lose their contents with the GL texture, so later locks, reads and
        // copies refuse them. Managed and system-memory levels still have m_memory and stay
        // usable.
        s->m_dropped = m_pool == Pool::Default;
    }
}

// Levels are stored face by face, as BuildTexture pushes them: with 7 levels, face 2, level 3 is
// entry 2 * 7 + 3 = 17. The level is checked first, since level 7 of face 0 would otherwise find
// level 0 of face 1. The bounds test then catches a face the texture does not have.
Surface* BaseTexture::Level(std::uint32_t face, std::uint32_t level) const {
    if (level >= m_levels) {
        return nullptr;
    }
    const std::size_t i = std::size_t(face) * m_levels + level;
    return i < m_surfaces.size() ? m_surfaces[i] : nullptr;
}

Result Texture::GetLevelDesc(std::uint32_t level, SurfaceInfo& desc) const {
    Surface* s = Level(0, level);
    if (!s) {
        return Result::InvalidCall;
    }
    desc = s->m_desc;
    return Result::Ok;
}

Result Texture::GetSurfaceLevel(std::uint32_t level, Surface** surface) {
    if (!surface) {
        return Result::InvalidCall;
    }
    *surface = Level(0, level);
    if (!*surface) {
        return Result::InvalidCall;
    }
    // Counts on the texture, matching Surface::Release, which passes a level's release on to its
    // container. The caller owes one Release on the surface it gets.
    AddRef();
    return Result::Ok;
}

Result Texture::LockRect(std::uint32_t level, LockedRect& locked, const Rect* rect, std::uint32_t flags) {
    Surface* s = Level(0, level);
    if (!s) {
        locked = {};
        return Result::InvalidCall;
    }
    return s->LockRect(locked, rect, flags);
}

Result Texture::UnlockRect(std::uint32_t level) {
    Surface* s = Level(0, level);
    return s ? s->UnlockRect() : Result::InvalidCall;
}

Result CubeTexture::GetLevelDesc(std::uint32_t level, SurfaceInfo& desc) const {
    // Face 0 speaks for the other five, as BuildTexture gives the faces equal sizes.
    Surface* s = Level(0, level);
    if (!s) {
        return Result::InvalidCall;
    }
    desc = s->m_desc;
    return Result::Ok;
}

Result CubeTexture::GetCubeMapSurface(CubeFace face, std::uint32_t level, Surface** surface) {
    // The cast to unsigned lets one comparison catch negative face values as well.
    if (!surface || std::uint32_t(face) > 5) {
        return Result::InvalidCall;
    }
    *surface = Level(std::uint32_t(face), level);
    if (!*surface) {
        return Result::InvalidCall;
    }
    AddRef();
    return Result::Ok;
}

Result CubeTexture::LockRect(CubeFace face, std::uint32_t level, LockedRect& locked, const Rect* rect,
                             std::uint32_t flags) {
    Surface* s = std::uint32_t(face) <= 5 ? Level(std::uint32_t(face), level) : nullptr;
    if (!s) {
        locked = {};
        return Result::InvalidCall;
    }
    return s->LockRect(locked, rect, flags);
}

Result CubeTexture::UnlockRect(CubeFace face, std::uint32_t level) {
    Surface* s = std::uint32_t(face) <= 5 ? Level(std::uint32_t(face), level) : nullptr;
    return s ? s->UnlockRect() : Result::InvalidCall;
}

// ---- buffers -------------------------------------------------------------------------------

Buffer::Buffer(Device* device, const BufferDesc& desc) : Resource(device, desc.pool, true), m_desc(desc) {}

Buffer::~Buffer() {
    m_device->m_impl->Unbind(this);
    m_device->m_impl->ctx->MakeCurrent();
    Buffer::DropDeviceObjects();
}

void Buffer::DropDeviceObjects() {
    DeviceImpl& d = *m_device->m_impl;
    if (m_glBuffer) {
        // GL may hand out a deleted name again. If the cached name stayed, a new buffer with the
        // same name would look as if it were already bound.
        if (d.boundIndexBuffer == m_glBuffer) {
            d.boundIndexBuffer = 0;
        }
        for (GLuint& b : d.attribs.buffers) {
            if (b == m_glBuffer) {
                // The cached vertex attributes have the same problem: one deleted buffer among
                // them voids the whole set.
                d.attribs.valid = false;
            }
        }
        glDeleteBuffers(1, &m_glBuffer);
        m_glBuffer = 0;
    }
}

Result Buffer::GetDesc(BufferDesc& desc) const {
    desc = m_desc;
    return Result::Ok;
}

// Hands out a pointer into the CPU copy. GL is not touched until Unlock, so locking does not wait
// for the GPU, whatever the flags. Offset and size are in bytes, and a second lock fails until the
// first has ended.
Result Buffer::Lock(std::uint32_t offset, std::uint32_t size, void** data, std::uint32_t flags) {
    if (!data) {
        return Result::InvalidCall;
    }
    *data = nullptr;
    if (m_locked || m_dropped) {
        GfxDebug("Lock: the buffer is %s", m_locked ? "already locked" : "dropped");
        return Result::InvalidCall;
    }
    if (size == 0) {
        // Size 0 means from offset to the end: offset 100 in a 1000-byte buffer locks 900. An
        // offset equal to the buffer size gives an empty lock, which succeeds and which Unlock
        // passes over.
        size = offset <= m_desc.size ? m_desc.size - offset : 0;
    }
    // Subtracting avoids overflow: in a 1000-byte buffer, offset 100 with size 0xFFFFFFF0 would
    // sum to 84 in 32 bits and pass, but the size is more than the 900 bytes left. The first test
    // keeps the subtraction from wrapping.
    if (offset > m_desc.size || size > m_desc.size - offset) {
        GfxDebug("Lock: range %u+%u outside the %u-byte buffer", offset, size, m_desc.size);
        return Result::InvalidCall;
    }
    m_locked = true;
    m_lockReadOnly = flags & lock::ReadOnly;
    // Discard takes effect on dynamic buffers alone; on others the lock behaves as a plain one.
    m_lockDiscard = (flags & lock::Discard) && (m_desc.usage & usage::Dynamic);
    m_lockOffset = offset;
    m_lockSize = size;
    *data = m_shadow.data() + offset;
    return Result::Ok;
}

// Keeps the lowest and highest index of each block of kIndexBlock indices, and of the whole
// buffer. A partial lock then rescans just the blocks it touched and folds the block results
// together, without reading the rest of the buffer again. It reads m_shadow, so it must run after
// the caller's writes.
void Buffer::SummariseIndices(std::uint32_t firstByte, std::uint32_t bytes) {
    const std::size_t isize = m_desc.format == Format::Index32 ? 4 : 2;
    const std::size_t count = m_shadow.size() / isize;
    const std::size_t blocks = (count + kIndexBlock - 1) / kIndexBlock;
    // The end is rounded up so that an index touched in part counts: with 16-bit indices, 2 bytes
    // from byte 3 give first 1 and end (3 + 2 + 1) / 2 = 3, so indices 1 and 2.
    std::size_t first = firstByte / isize, end = (std::size_t(firstByte) + bytes + isize - 1) / isize;
    // True on the first call, made by CreateIndexBuffer: there are no block results yet, so the
    // range widens to the whole buffer.
    if (m_blockLow.size() != blocks) {
        m_blockLow.assign(blocks, 0);
        m_blockHigh.assign(blocks, 0);
        first = 0;
        end = count;
    }
    // A trailing partial index is left out: 7 bytes of 16-bit indices round up to 4, but count is
    // 3.
    end = std::min(end, count);
    for (std::size_t b = first / kIndexBlock; b * kIndexBlock < end; ++b) {
        const std::size_t from = b * kIndexBlock, n = std::min<std::size_t>(kIndexBlock, count - from);
        const std::uint8_t* at = m_shadow.data() + from * isize;
        if (isize == 2) {
            IndexBounds<std::uint16_t>(at, n, m_blockLow[b], m_blockHigh[b]);
        } else {
            IndexBounds<std::uint32_t>(at, n, m_blockLow[b], m_blockHigh[b]);
        }
    }
    // The totals are rebuilt from the blocks, not adjusted, because the old extreme may have been
    // overwritten. Starting the low at the largest value lets the first block replace it; a buffer
    // too small for one index gets 0 to 0.
    m_indexLow = blocks ? ~0u : 0;
    m_indexHigh = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        m_indexLow = std::min(m_indexLow, m_blockLow[b]);
        m_indexHigh = std::max(m_indexHigh, m_blockHigh[b]);
    }
}

// Sends the locked range of the CPU copy to GL. Read-only and empty locks end without touching GL
// or the index bounds.
Result Buffer::Unlock() {
    if (!m_locked) {
        return Result::InvalidCall;
    }
    m_locked = false;
    if (m_lockReadOnly || m_lockSize == 0) {
        return Result::Ok;
    }
    if (m_desc.type == ResourceType::IndexBuffer) {
        SummariseIndices(m_lockOffset, m_lockSize);
    }
    DeviceImpl& d = *m_device->m_impl;
    d.ctx->MakeCurrent();
    // The copy-write target leaves the vertex array's bindings alone.
    glBindBuffer(GL_COPY_WRITE_BUFFER, m_glBuffer);
    if (m_lockDiscard) {
        // Gives the buffer new storage of the same size, so GL need not wait for draws still
        // reading the old one. The rest of the new storage is undefined, so after a discard the
        // caller may rely on just the range it locked.
        glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(m_desc.size), nullptr, GL_DYNAMIC_DRAW);
    }
    glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(m_lockOffset), GLsizeiptr(m_lockSize),
                    m_shadow.data() + m_lockOffset);
    return Result::Ok;
}

// ---- creation ------------------------------------------------------------------------------

Result Device::CreateVertexBuffer(std::uint32_t length, std::uint32_t use, std::uint32_t fvfCode, Pool pool,
                                  VertexBuffer** buffer) {
    if (!buffer) {
        return Result::InvalidCall;
    }
    *buffer = nullptr;
    if (length == 0 || length > (256u << 20) || pool == Pool::Managed) {
        GfxDebug("CreateVertexBuffer: bad length %u or pool", length);
        return Result::InvalidCall;
    }
    // Code 0 means no vertex format was given and passes; a non-zero code must have a stride
    // FvfStride can work out.
    if (fvfCode && FvfStride(fvfCode) == 0) {
        GfxDebug("CreateVertexBuffer: vertex format 0x%x is not supported", fvfCode);
        return Result::InvalidCall;
    }
    m_impl->ctx->MakeCurrent();
    BufferDesc desc{Format::Unknown, ResourceType::VertexBuffer, use, pool, length, fvfCode};
    auto* vb = new VertexBuffer(this, desc);
    // The CPU copy starts as zeros, while the GL store is allocated without data; contents reach
    // it through Unlock.
    vb->m_shadow.assign(length, 0);
    glGenBuffers(1, &vb->m_glBuffer);
    glBindBuffer(GL_COPY_WRITE_BUFFER, vb->m_glBuffer);
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(length), nullptr,
                 (use & usage::Dynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    *buffer = vb;
    return Result::Ok;
}

Result Device::CreateIndexBuffer(std::uint32_t length, std::uint32_t use, Format format, Pool pool,
                                 IndexBuffer** buffer) {
    if (!buffer) {
        return Result::InvalidCall;
    }
    *buffer = nullptr;
    if (length == 0 || length > (256u << 20) || (format != Format::Index16 && format != Format::Index32) ||
        pool == Pool::Managed) {
        GfxDebug("CreateIndexBuffer: bad length %u or format %u", length, unsigned(format));
        return Result::InvalidCall;
    }
    m_impl->ctx->MakeCurrent();
    BufferDesc desc{format, ResourceType::IndexBuffer, use, pool, length, 0};
    auto* ib = new IndexBuffer(this, desc);
    ib->m_shadow.assign(length, 0);
    // Scanning the zeros sets up the block results at their final size, so that later unlocks can
    // update them in part.
    ib->SummariseIndices(0, length);
    glGenBuffers(1, &ib->m_glBuffer);
    glBindBuffer(GL_COPY_WRITE_BUFFER, ib->m_glBuffer);
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(length), nullptr,
                 (use & usage::Dynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    *buffer = ib;
    return Result::Ok;
}

namespace {

// Levels down to 1x1, with a side halving but staying at least 1: 256x64 goes to 128x32 and on to
// 4x1, 2x1 and 1x1, which makes 9.
std::uint32_t FullChain(std::uint32_t w, std::uint32_t h) {
    std::uint32_t n = 1;
    while (w > 1 || h > 1) {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        ++n;
    }
    return n;
}

bool CheckTextureArgs(const SystemConfig& config, std::uint32_t w, std::uint32_t h, std::uint32_t use, Format format,
                      Pool pool) {
    GlFormat gl;
    if (IsFormatDisabled(config, format)) {
        GfxDebug("CreateTexture: format %u is not offered", unsigned(format));
        return false;
    }
    if (w == 0 || h == 0 || w > 4096 || h > 4096) {
        GfxDebug("CreateTexture: size %ux%u not allowed", w, h);
        return false;
    }
    if (!LookupGlFormat(format, gl)) {
        GfxDebug("CreateTexture: unknown format %u", unsigned(format));
        return false;
    }
    // A render-target texture needs a format marked renderable and the default pool, where
    // BuildTexture makes no CPU copy that drawing would leave behind.
    if ((use & usage::RenderTarget) && (!gl.renderable || pool != Pool::Default)) {
        GfxDebug("CreateTexture: format %u cannot be a render target here", unsigned(format));
        return false;
    }
    if (use & usage::DepthStencil) {
        return false;
    }
    return true;
}

} // namespace

// Builds the levels (and faces) of a texture: surfaces, CPU storage, the GL texture.
Result DeviceImpl::BuildTexture(Device* dev, DeviceImpl& d, BaseTexture* tex, std::vector<Surface*>& surfaces,
                                GLuint& glTex, std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                                std::uint32_t faces, std::uint32_t use, Format format, Pool pool, ResourceType type) {
    GlFormat gl;
    // The result can be ignored because CheckTextureArgs has already accepted the format through
    // LookupGlFormat.
    TextureGlFormat(format, use, gl);
    // Default-pool textures live in GL alone, system-memory ones in m_memory alone, managed ones
    // in both. Locks and copies later recognise a default-pool level by its empty m_memory.
    const bool gpu = pool != Pool::SystemMem;
    const bool cpu = pool != Pool::Default;
    std::uint64_t bytes = 0;
    for (std::uint32_t f = 0; f < faces; ++f) {
        for (std::uint32_t l = 0; l < levels; ++l) {
            SurfaceInfo sd;
            sd.format = format;
            sd.type = ResourceType::Surface;
            sd.usage = use;
            sd.pool = pool;
            // 64x16 at level 5 is 2x1: 16 >> 5 is 0 and is raised to 1.
            sd.width = std::max(1u, width >> l);
            sd.height = std::max(1u, height >> l);
            sd.size = std::uint32_t(ImageBytes(format, sd.width, sd.height));
            auto* s = new Surface(dev, sd, false);
            s->m_kind = Surface::Kind::TextureLevel;
            s->m_container = tex;
            s->m_level = l;
            s->m_face = f;
            if (cpu) {
                s->m_memory.assign(sd.size, 0);
            }
            bytes += sd.size;
            // Stored at once, so if a step below fails, releasing the texture also frees the
            // surfaces made so far.
            surfaces.push_back(s);
        }
    }
    if (!gpu) {
        return Result::Ok;
    }
    // The budget counts bytes in the device format, not what GL uses: a DXT1 texture is charged 4
    // bits a texel although it is kept as RGBA8.
    if (d.textureBytes + bytes > d.config.textureMemory) {
        GfxDebug("texture of %ux%u format %u does not fit the video memory left", width, height, unsigned(format));
        return Result::OutOfVideoMemory;
    }
    const GLenum target = type == ResourceType::CubeTexture ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    glGenTextures(1, &glTex);
    glBindTexture(target, glTex);
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    // A texture may have fewer levels than a full chain; without this limit GL would treat it as
    // incomplete when mipmaps are sampled.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
    glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, gl.swizzle);
    for (std::uint32_t f = 0; f < faces; ++f) {
        const GLenum t = type == ResourceType::CubeTexture ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + f : GL_TEXTURE_2D;
        for (std::uint32_t l = 0; l < levels; ++l) {
            const std::uint32_t w = std::max(1u, width >> l), h = std::max(1u, height >> l);
            glTexImage2D(t, GLint(l), GLint(gl.internal), GLsizei(w), GLsizei(h), 0, gl.format, gl.type, nullptr);
        }
    }
    if (glGetError() != GL_NO_ERROR) {
        GfxDebug("texture of %ux%u format %u could not be created", width, height, unsigned(format));
        return Result::OutOfVideoMemory;
    }
    d.textureBytes += bytes;
    // Binding above changed whichever unit was active, so the whole mask is set and not a single
    // bit as in WriteSurface, which selects unit 0 itself.
    d.textureDirty = 0xFF;
    return Result::Ok;
}

Result Device::CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t use,
                             Format format, Pool pool, Texture** texture) {
    if (!texture) {
        return Result::InvalidCall;
    }
    *texture = nullptr;
    if (!CheckTextureArgs(m_impl->config, width, height, use, format, pool)) {
        return Result::InvalidCall;
    }
    const std::uint32_t chain = FullChain(width, height);
    // 0 asks for the full chain, and larger requests are cut to it: a 16x16 texture has 5 levels,
    // so 9 becomes 5.
    levels = levels == 0 ? chain : std::min(levels, chain);
    m_impl->ctx->MakeCurrent();
    auto* t = new Texture(this, ResourceType::Texture, format, levels, use, pool);
    const Result r = DeviceImpl::BuildTexture(this, *m_impl, t, t->m_surfaces, t->m_glTexture, width, height, levels, 1,
                                              use, format, pool, ResourceType::Texture);
    if (Failed(r)) {
        // The texture is given up here, and its destructor frees the levels and the GL texture
        // built so far.
        t->Release();
        return r;
    }
    *texture = t;
    return Result::Ok;
}

Result Device::CreateCubeTexture(std::uint32_t edge, std::uint32_t levels, std::uint32_t use, Format format, Pool pool,
                                 CubeTexture** texture) {
    if (!texture) {
        return Result::InvalidCall;
    }
    *texture = nullptr;
    if (!CheckTextureArgs(m_impl->config, edge, edge, use, format, pool)) {
        return Result::InvalidCall;
    }
    const std::uint32_t chain = FullChain(edge, edge);
    levels = levels == 0 ? chain : std::min(levels, chain);
    m_impl->ctx->MakeCurrent();
    auto* t = new CubeTexture(this, ResourceType::CubeTexture, format, levels, use, pool);
    const Result r = DeviceImpl::BuildTexture(this, *m_impl, t, t->m_surfaces, t->m_glTexture, edge, edge, levels, 6,
                                              use, format, pool, ResourceType::CubeTexture);
    if (Failed(r)) {
        t->Release();
        return r;
    }
    *texture = t;
    return Result::Ok;
}

Result Device::CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height, Format format, std::uint32_t,
                                         Surface** surface) {
    if (!surface) {
        return Result::InvalidCall;
    }
    *surface = nullptr;
    GLenum internal, attachment;
    if (!DepthGlFormat(format, internal, attachment)) {
        GfxDebug("CreateDepthStencilSurface: format %u not supported", unsigned(format));
        return Result::InvalidCall;
    }
    // As with textures: a format the format checks refuse is not created either.
    if (IsFormatDisabled(m_impl->config, format)) {
        GfxDebug("CreateDepthStencilSurface: format %u is not offered", unsigned(format));
        return Result::InvalidCall;
    }
    if (width == 0 || height == 0 || width > 8192 || height > 8192) {
        return Result::InvalidCall;
    }
    m_impl->ctx->MakeCurrent();
    SurfaceInfo sd;
    sd.format = format;
    sd.usage = usage::DepthStencil;
    sd.pool = Pool::Default;
    sd.width = width;
    sd.height = height;
    sd.size = std::uint32_t(ImageBytes(format, width, height));
    // Unlike a texture level, this surface stands alone, so it passes true and keeps the device
    // alive itself.
    auto* s = new Surface(this, sd, true);
    s->m_kind = Surface::Kind::Depth;
    s->m_lockable = format == Format::D16Lockable;
    glGenRenderbuffers(1, &s->m_glRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, s->m_glRenderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, internal, GLsizei(width), GLsizei(height));
    *surface = s;
    return Result::Ok;
}

Result Device::CreateRenderTarget(std::uint32_t width, std::uint32_t height, Format format, std::uint32_t,
                                  bool lockable, Surface** surface) {
    if (!surface) {
        return Result::InvalidCall;
    }
    *surface = nullptr;
    GlFormat gl;
    // LookupGlFormat has to come before gl.renderable is read, since it fills gl.
    if (width == 0 || height == 0 || width > 8192 || height > 8192 || !LookupGlFormat(format, gl) || !gl.renderable) {
        GfxDebug("CreateRenderTarget: %ux%u format %u not possible", width, height, unsigned(format));
        return Result::InvalidCall;
    }
    m_impl->ctx->MakeCurrent();
    SurfaceInfo sd;
    sd.format = format;
    sd.usage = usage::RenderTarget;
    sd.pool = Pool::Default;
    sd.width = width;
    sd.height = height;
    sd.size = std::uint32_t(ImageBytes(format, width, height));
    auto* s = new Surface(this, sd, true);
    s->m_kind = Surface::Kind::RenderTarget;
    s->m_lockable = lockable;
    glGenTextures(1, &s->m_glTexture);
    glBindTexture(GL_TEXTURE_2D, s->m_glTexture);
    // The format comes from LookupGlFormat, without the widening of textures, which is also what
    // SurfaceGlFormat reports for surfaces outside a texture. Storage and later transfers must
    // agree on this.
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(gl.internal), GLsizei(width), GLsizei(height), 0, gl.format, gl.type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    m_impl->textureDirty = 0xFF;
    *surface = s;
    return Result::Ok;
}

Result Device::CreateImageSurface(std::uint32_t width, std::uint32_t height, Format format, Surface** surface) {
    if (!surface) {
        return Result::InvalidCall;
    }
    *surface = nullptr;
    const FormatInfo fi = DescribeFormat(format);
    if (width == 0 || height == 0 || width > 8192 || height > 8192 || !fi.isColor) {
        GfxDebug("CreateImageSurface: %ux%u format %u not possible", width, height, unsigned(format));
        return Result::InvalidCall;
    }
    SurfaceInfo sd;
    sd.format = format;
    sd.pool = Pool::SystemMem;
    sd.width = width;
    sd.height = height;
    sd.size = std::uint32_t(ImageBytes(format, width, height));
    auto* s = new Surface(this, sd, true);
    s->m_kind = Surface::Kind::Memory;
    s->m_lockable = true;
    // The pixels live here alone: no GL object is made, so this method needs no current context.
    s->m_memory.assign(sd.size, 0);
    *surface = s;
    return Result::Ok;
}

// ---- reading and writing surfaces ----------------------------------------------------------

namespace {

struct GlTarget {
    // For a cube map this is the face's own target, as image transfers and framebuffer attachments
    // want it; binding needs GL_TEXTURE_CUBE_MAP instead.
    GLenum target = GL_TEXTURE_2D;
    GLuint texture = 0;
    GLint level = 0;
};

// A texture level is reached through the container's GL texture, a free surface through its own,
// at level 0.
GlTarget TargetOf(Surface* s, GLuint container, ResourceType ctype, std::uint32_t level, std::uint32_t face,
                  GLuint own) {
    GlTarget t;
    if (container) {
        t.texture = container;
        t.level = GLint(level);
        t.target = ctype == ResourceType::CubeTexture ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
    } else {
        t.texture = own;
    }
    (void)s;
    return t;
}

// Source and destination must not overlap. For DXT a row is a row of blocks. Offsets are computed
// in size_t so that large images do not wrap in 32 bits.
void CopyRows(const std::uint8_t* src, std::uint32_t srcPitch, std::uint8_t* dst, std::uint32_t dstPitch,
              std::size_t rowBytes, std::uint32_t rows) {
    for (std::uint32_t y = 0; y < rows; ++y) {
        std::memcpy(dst + std::size_t(y) * dstPitch, src + std::size_t(y) * srcPitch, rowBytes);
    }
}

} // namespace

// Copies rectangle r to dst, whose first byte receives the rectangle's top left pixel. The source
// is cpuColor after a sync for the back buffer, m_memory for memory surfaces and texture levels
// that have it, and otherwise GL through the framebuffer readFbo. The GL path binds d.fbo for
// reading again on its way out, also when it fails.
Result Device::ReadSurface(Surface* s, const Rect& r, void* dst, std::uint32_t dstPitch) {
    DeviceImpl& d = *m_impl;
    if (!s || !dst || !ValidRect(r, s->m_desc.width, s->m_desc.height) || s->m_dropped) {
        return Result::InvalidCall;
    }
    const Format f = s->m_desc.format;
    const FormatInfo fi = DescribeFormat(f);
    const bool compressed = fi.blockBytes != 0;
    const std::uint32_t pitch = RowPitch(f, s->m_desc.width);
    if (compressed && ((r.left | r.top) & 3)) {
        return Result::InvalidCall;
    }
    // Block counts round up, so a rectangle ending inside a block takes the whole block: 6 texels
    // are (6 + 3) / 4 = 2 blocks, and a 1x1 level is one.
    const std::size_t rowBytes = compressed ? std::size_t((r.right - r.left + 3) / 4) * fi.blockBytes
                                            : std::size_t(r.right - r.left) * (fi.bitsPerPixel / 8);
    const std::uint32_t rows = compressed ? std::uint32_t((r.bottom - r.top + 3) / 4) : std::uint32_t(r.bottom - r.top);
    const std::size_t off = compressed ? std::size_t(r.top / 4) * pitch + std::size_t(r.left / 4) * fi.blockBytes
                                       : std::size_t(r.top) * pitch + std::size_t(r.left) * (fi.bitsPerPixel / 8);
    auto* out = static_cast<std::uint8_t*>(dst);
    if (s->m_kind == Surface::Kind::BackBuffer) {
        d.ctx->MakeCurrent();
        d.SyncBackBufferCpu();
        CopyRows(d.cpuColor.data() + off, pitch, out, dstPitch, rowBytes, rows);
        return Result::Ok;
    }
    // Render targets and depth surfaces are left out although they may have m_memory: it is a copy
    // taken at a lock, and GL holds the real contents.
    if (!s->m_memory.empty() && (s->m_kind == Surface::Kind::Memory || s->m_kind == Surface::Kind::TextureLevel)) {
        CopyRows(s->m_memory.data() + off, pitch, out, dstPitch, rowBytes, rows);
        return Result::Ok;
    }
    d.ctx->MakeCurrent();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.readFbo);
    GLenum fmt = 0, type = 0;
    bool convert = false;
    if (s->m_kind == Surface::Kind::Depth) {
        const bool stencil = f == Format::D24S8;
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  GL_RENDERBUFFER, s->m_glRenderbuffer);
        fmt = stencil ? GL_DEPTH_STENCIL : GL_DEPTH_COMPONENT;
        // D16 reads as 16-bit values and D24S8 as packed 24 + 8 bits. D24X8 and D32 read as 32-bit
        // values, which GL scales to the full range.
        type = fi.bitsPerPixel == 16 ? GL_UNSIGNED_SHORT : stencil ? GL_UNSIGNED_INT_24_8 : GL_UNSIGNED_INT;
    } else {
        GlFormat gl;
        // A DXT level in GL is decoded texels, so its blocks cannot be read from there.
        if (!SurfaceGlFormat(f, s->m_kind == Surface::Kind::TextureLevel, s->m_desc.usage, gl) || gl.decodeBlocks) {
            GfxDebug("ReadSurface: compressed GPU surfaces cannot be read");
            glBindFramebuffer(GL_READ_FRAMEBUFFER, d.fbo);
            return Result::InvalidCall;
        }
        const GlTarget t = TargetOf(s, s->m_container ? s->m_container->m_glTexture : 0,
                                    s->m_container ? s->m_container->m_type : ResourceType::Texture, s->m_level,
                                    s->m_face, s->m_glTexture);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, t.target, t.texture, t.level);
        fmt = gl.format;
        type = gl.type;
        convert = gl.convert;
    }
    if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        GfxDebug("ReadSurface: the surface cannot be read back");
        // readFbo serves both depth and colour reads, so both attachments are emptied: a leftover
        // would be combined with the next surface attached and could make the framebuffer
        // incomplete.
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, d.fbo);
        return Result::InvalidCall;
    }
    // r.top goes to GL as it is, with no flip, because WriteSurface uploads rows in the same
    // order.
    const GLsizei w = r.right - r.left, h = r.bottom - r.top;
    if (convert) {
        std::vector<std::uint32_t> argb(std::size_t(w) * std::size_t(h));
        glReadPixels(r.left, r.top, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, argb.data());
        for (GLsizei y = 0; y < h; ++y) {
            EncodeRow(f, argb.data() + std::size_t(y) * std::size_t(w), std::uint32_t(w),
                      out + std::size_t(y) * dstPitch);
        }
    } else {
        // GL counts the row length in pixels, so one call serves when the pitch is a whole number
        // of pixels. Otherwise rows are read one at a time: 24-bit rows with a pitch of 16 bytes
        // leave a remainder of 1.
        glPixelStorei(GL_PACK_ROW_LENGTH, GLint(dstPitch / std::max(1u, fi.bitsPerPixel / 8)));
        if (dstPitch % std::max(1u, fi.bitsPerPixel / 8) != 0) {
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            for (GLsizei y = 0; y < h; ++y) {
                glReadPixels(r.left, r.top + y, w, 1, fmt, type, out + std::size_t(y) * dstPitch);
            }
        } else {
            glReadPixels(r.left, r.top, w, h, fmt, type, out);
        }
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.fbo);
    return Result::Ok;
}

// src null: the surface's own memory (after a lock) is the source.
Result Device::WriteSurface(Surface* s, const Rect& r, const void* src, std::uint32_t srcPitch) {
    // r is where the pixels go; src, when given, starts with the pixel for its top left corner.
    // Back buffer writes stop at the CPU copy and set flags. For the other kinds m_memory, if
    // present, is updated first and the GL texture after it, so both sides of a managed texture
    // stay equal.
    DeviceImpl& d = *m_impl;
    if (!s || !ValidRect(r, s->m_desc.width, s->m_desc.height) || s->m_dropped) {
        return Result::InvalidCall;
    }
    const Format f = s->m_desc.format;
    const FormatInfo fi = DescribeFormat(f);
    const bool compressed = fi.blockBytes != 0;
    if (compressed && ((r.left | r.top) & 3)) {
        return Result::InvalidCall;
    }
    const std::uint32_t pitch = RowPitch(f, s->m_desc.width);
    const std::size_t rowBytes = compressed ? std::size_t((r.right - r.left + 3) / 4) * fi.blockBytes
                                            : std::size_t(r.right - r.left) * (fi.bitsPerPixel / 8);
    const std::uint32_t rows = compressed ? std::uint32_t((r.bottom - r.top + 3) / 4) : std::uint32_t(r.bottom - r.top);
    const std::size_t off = compressed ? std::size_t(r.top / 4) * pitch + std::size_t(r.left / 4) * fi.blockBytes
                                       : std::size_t(r.top) * pitch + std::size_t(r.left) * (fi.bitsPerPixel / 8);
    if (s->m_kind == Surface::Kind::Depth) {
        GfxDebug("WriteSurface: depth surfaces take only GPU copies");
        return Result::InvalidCall;
    }
    if (s->m_kind == Surface::Kind::BackBuffer) {
        d.ctx->MakeCurrent();
        const bool whole = r.left == 0 && r.top == 0 && std::uint32_t(r.right) == s->m_desc.width &&
                           std::uint32_t(r.bottom) == s->m_desc.height;
        // cpuValid below vouches for the whole CPU copy, so a partial write needs the untouched
        // part fetched first. A write covering everything can skip that.
        if (!whole) {
            d.SyncBackBufferCpu();
        }
        if (src) {
            CopyRows(static_cast<const std::uint8_t*>(src), srcPitch, d.cpuColor.data() + off, pitch, rowBytes, rows);
        }
        d.cpuValid = true;
        d.gpuStale = true;
        return Result::Ok;
    }
    // The CPU side, if any.
    if (!s->m_memory.empty() && src) {
        CopyRows(static_cast<const std::uint8_t*>(src), srcPitch, s->m_memory.data() + off, pitch, rowBytes, rows);
    }
    GLuint tex = s->m_glTexture;
    GlTarget t;
    if (s->m_container) {
        t = TargetOf(s, s->m_container->m_glTexture, s->m_container->m_type, s->m_level, s->m_face, 0);
        tex = t.texture;
    } else {
        t.texture = tex;
    }
    if (!tex) {
        // Without a GL texture the copy above was the whole job. It is an error just when there
        // was neither memory nor a source.
        return s->m_memory.empty() && !src ? Result::InvalidCall : Result::Ok;
    }
    const std::uint8_t* data = src ? static_cast<const std::uint8_t*>(src) : s->m_memory.data() + off;
    const std::uint32_t dataPitch = src ? srcPitch : pitch;
    if (!data) {
        return Result::InvalidCall;
    }
    d.ctx->MakeCurrent();
    GlFormat gl;
    SurfaceGlFormat(f, s->m_kind == Surface::Kind::TextureLevel, s->m_desc.usage, gl);
    const GLenum bindTarget = t.target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
    // Choosing unit 0 makes the disturbed binding known, so one dirty bit is enough.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(bindTarget, tex);
    d.textureDirty |= 1;
    const GLsizei w = r.right - r.left, h = r.bottom - r.top;
    if (gl.decodeBlocks) {
        // Whole blocks decode and go up, as memory holds them, but of a block that sticks out of
        // the level only the texels inside.
        const std::uint32_t blocksWide = std::uint32_t(rowBytes / fi.blockBytes);
        std::vector<std::uint32_t> argb(std::size_t(blocksWide) * 4 * rows * 4);
        DecodeImage(f, data, dataPitch, blocksWide * 4, rows * 4, argb.data());
        const GLsizei uw = GLsizei(std::min<std::uint32_t>(blocksWide * 4, s->m_desc.width - std::uint32_t(r.left)));
        const GLsizei uh = GLsizei(std::min<std::uint32_t>(rows * 4, s->m_desc.height - std::uint32_t(r.top)));
        // The decoded rows are longer than what goes up: a 6x6 level decodes to 8x8 texels, of
        // which 6x6 are sent, and the row length of 8 makes GL skip the other 2 in a row.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(blocksWide * 4));
        glTexSubImage2D(t.target, t.level, r.left, r.top, uw, uh, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, argb.data());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else if (gl.convert) {
        std::vector<std::uint32_t> argb(std::size_t(w) * std::size_t(h));
        for (GLsizei y = 0; y < h; ++y) {
            DecodeRow(f, data + std::size_t(y) * dataPitch, std::uint32_t(w),
                      argb.data() + std::size_t(y) * std::size_t(w));
        }
        glTexSubImage2D(t.target, t.level, r.left, r.top, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, argb.data());
    } else {
        const std::uint32_t bpp = fi.bitsPerPixel / 8;
        if (dataPitch % bpp == 0) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(dataPitch / bpp));
            glTexSubImage2D(t.target, t.level, r.left, r.top, w, h, gl.format, gl.type, data);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        } else {
            for (GLsizei y = 0; y < h; ++y) {
                glTexSubImage2D(t.target, t.level, r.left, r.top + y, w, 1, gl.format, gl.type,
                                data + std::size_t(y) * dataPitch);
            }
        }
    }
    // The lock copy is dropped so that the next LockRect reads GL again. With a null source that
    // copy is what has just been uploaded, so it stays.
    if (s->m_kind == Surface::Kind::RenderTarget && src) {
        s->m_memory.clear();
    }
    return Result::Ok;
}

// Copies rectangles without scaling. With rects null the whole source is copied once and count is
// ignored; with points null a rectangle keeps its position. Rectangles are handled in turn, so
// when a later one fails the earlier ones have already been copied. Where possible the copy is a
// GL blit, otherwise it passes through a temporary buffer with ReadSurface and WriteSurface.
Result Device::CopyRects(Surface* src, const Rect* rects, std::uint32_t count, Surface* dst, const Point* points) {
    DeviceImpl& d = *m_impl;
    if (!src || !dst || src == dst || src->m_desc.format != dst->m_desc.format || src->m_dropped || dst->m_dropped) {
        GfxDebug("CopyRects: surfaces must differ and share a format");
        return Result::InvalidCall;
    }
    const Rect whole{0, 0, std::int32_t(src->m_desc.width), std::int32_t(src->m_desc.height)};
    const std::uint32_t n = rects ? count : 1;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Rect sr = rects ? rects[i] : whole;
        const Point p = points ? points[i] : Point{sr.left, sr.top};
        // Rectangle {8, 8, 24, 16} with point (0, 4) goes to {0, 4, 16, 12}.
        const Rect dr{p.x, p.y, p.x + (sr.right - sr.left), p.y + (sr.bottom - sr.top)};
        if (!ValidRect(sr, src->m_desc.width, src->m_desc.height) ||
            !ValidRect(dr, dst->m_desc.width, dst->m_desc.height)) {
            GfxDebug("CopyRects: rectangle outside a surface");
            return Result::InvalidCall;
        }
        // True when the pixels have to come from GL. A back buffer whose CPU copy is valid and a
        // texture level with m_memory can be read on the CPU side.
        const bool srcGpu = src->m_kind == Surface::Kind::RenderTarget || src->m_kind == Surface::Kind::Depth ||
                            (src->m_kind == Surface::Kind::BackBuffer && !d.cpuValid) ||
                            (src->m_kind == Surface::Kind::TextureLevel && src->m_memory.empty());
        // Managed levels are excluded, as a blit would change the GL texture and leave m_memory
        // behind; WriteSurface updates both.
        const bool dstGpuOnly = dst->m_kind == Surface::Kind::RenderTarget || dst->m_kind == Surface::Kind::Depth ||
                                (dst->m_kind == Surface::Kind::TextureLevel && dst->m_memory.empty());
        const bool renderable = [&] {
            if (src->m_kind == Surface::Kind::Depth || dst->m_kind == Surface::Kind::Depth) {
                return src->m_kind == dst->m_kind;
            }
            // A blit between a widened texture and a surface kept in 16 bits would leave the
            // widening or narrowing to GL: those copies go through the CPU.
            GlFormat gs, gd;
            const bool srcLevel = src->m_kind == Surface::Kind::TextureLevel,
                       dstLevel = dst->m_kind == Surface::Kind::TextureLevel;
            // Both surfaces have the same device format, and renderable depends on that alone, so
            // gs answers for gd too.
            return SurfaceGlFormat(src->m_desc.format, srcLevel, src->m_desc.usage, gs) &&
                   SurfaceGlFormat(dst->m_desc.format, dstLevel, dst->m_desc.usage, gd) && gs.renderable &&
                   gs.convert == gd.convert;
        }();
        if (srcGpu && (dstGpuOnly || dst->m_kind == Surface::Kind::BackBuffer) && renderable) {
            // GPU to GPU through a framebuffer blit.
            d.ctx->MakeCurrent();
            if (src->m_kind == Surface::Kind::BackBuffer || dst->m_kind == Surface::Kind::BackBuffer) {
                // CPU writes not yet uploaded must reach GL first: the blit reads the back buffer
                // or replaces part of it.
                d.SyncBackBufferGpu();
            }
            GLuint fbos[2];
            glGenFramebuffers(2, fbos);
            auto attach = [](GLenum which, Surface* s) {
                if (s->m_kind == Surface::Kind::Depth) {
                    const bool st = s->GetFormat() == Format::D24S8;
                    glFramebufferRenderbuffer(which, st ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                              GL_RENDERBUFFER, s->m_glRenderbuffer);
                    return;
                }
                GLuint tex = s->m_glTexture;
                GLenum target = GL_TEXTURE_2D;
                GLint level = 0;
                if (s->m_container) {
                    tex = s->m_container->m_glTexture;
                    level = GLint(s->m_level);
                    if (s->m_container->m_type == ResourceType::CubeTexture) {
                        target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + s->m_face;
                    }
                }
                glFramebufferTexture2D(which, GL_COLOR_ATTACHMENT0, target, tex, level);
            };
            glBindFramebuffer(GL_READ_FRAMEBUFFER, fbos[0]);
            attach(GL_READ_FRAMEBUFFER, src);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbos[1]);
            attach(GL_DRAW_FRAMEBUFFER, dst);
            const GLbitfield bits = src->m_kind == Surface::Kind::Depth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT;
            // glBlitFramebuffer is clipped by the scissor test, which could cut the copy to an
            // unrelated rectangle.
            glDisable(GL_SCISSOR_TEST);
            glBlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom, bits,
                              GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, d.fbo);
            glDeleteFramebuffers(2, fbos);
            d.fboDirty = true;
            if (dst->m_kind == Surface::Kind::BackBuffer) {
                // GL now has the newer pixels, so the CPU copy no longer counts as current.
                d.cpuValid = false;
            } else if (dst->m_kind == Surface::Kind::RenderTarget) {
                dst->m_memory.clear();
            }
            continue;
        }
        const FormatInfo fi = DescribeFormat(src->m_desc.format);
        // WriteSurface takes no depth surfaces, so depth has no way through the CPU.
        if (fi.isDepth) {
            GfxDebug("CopyRects: depth copies go between depth surfaces only");
            return Result::InvalidCall;
        }
        const std::uint32_t pitch = RowPitch(src->m_desc.format, std::uint32_t(sr.right - sr.left));
        // Tightly packed for this rectangle. RowPitch and RowCount work in blocks for DXT, so the
        // size is right for both kinds.
        std::vector<std::uint8_t> tmp(std::size_t(pitch) *
                                      RowCount(src->m_desc.format, std::uint32_t(sr.bottom - sr.top)));
        Result r = ReadSurface(src, sr, tmp.data(), pitch);
        if (Succeeded(r)) {
            r = WriteSurface(dst, dr, tmp.data(), pitch);
        }
        if (Failed(r)) {
            return r;
        }
    }
    return Result::Ok;
}

} // namespace platform::gfx

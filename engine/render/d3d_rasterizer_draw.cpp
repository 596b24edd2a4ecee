// Screen triangles and lines, the fogged 3D line queue, and the four dynamic device buffers that
// are appended to during a frame and restarted once per frame.

#include "engine/core/debug.h"
#include "engine/core/fog_settings.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/shader_interface.h"
#include "engine/render/software_depth_fill.h"
#include "engine/render/tl_vertex.h"

#include <algorithm>
#include <cstring>

using namespace platform::gfx;

namespace {

// Draws in two ways. 2D triangles and screen lines go straight from the caller's memory to the
// device in one call, while 3D lines collect in a vertex buffer that stays locked between calls
// and is drawn by FlushLines when full or when asked. The dynamic buffers serve other drawing
// code: a Lock call hands out a range and its start position, the matching Unlock ends the write,
// and the caller then draws from that range. The draw calls need an open scene, and they share the
// cached shader, buffer bindings and material alpha of the rasterizer, so a buffer must leave that
// cache before it is released.
constexpr std::uint32_t kScreenStride = 40;
constexpr std::uint32_t kModelStride = 32;
constexpr std::uint32_t kLineStride = 20;
constexpr std::uint32_t kLineQueueCapacity = 1024;

// The strides must equal the byte size of these formats. Screen: 16 for position with rhw, 4 + 4
// for two colours, 2 * 8 for two texture coordinate pairs, 40 in all. Model: 12 + 12 + 8 = 32.
// Line: 12 + 4 + 4 = 20.
constexpr std::uint32_t kScreenFvf = fvf::XYZRHW | fvf::Diffuse | fvf::Specular | fvf::Tex2;
constexpr std::uint32_t kModelFvf = fvf::XYZ | fvf::Normal | fvf::Tex1;
constexpr std::uint32_t kLineFvf = fvf::XYZ | fvf::Diffuse | fvf::Specular;

// What one dynamic buffer is made of: vertices of a format, or 16-bit indices.
struct DynamicKind {
    std::uint32_t stride;
    std::uint32_t usage;
    std::uint32_t fvf; // 0 for an index buffer
};

// Each kind carries Dynamic because LockDynamic locks with Discard and NoOverwrite, which Direct3D
// allows only on dynamic buffers.
constexpr DynamicKind kScreenVertexKind{kScreenStride, usage::WriteOnly | usage::SoftwareProcessing | usage::Dynamic,
                                        kScreenFvf};
constexpr DynamicKind kModelVertexKind{kModelStride, usage::WriteOnly | usage::Dynamic, kModelFvf};
constexpr DynamicKind kModelIndexKind{2, usage::WriteOnly | usage::Dynamic, 0};
constexpr DynamicKind kScreenIndexKind{2, usage::WriteOnly | usage::SoftwareProcessing | usage::Dynamic, 0};

std::uint8_t FogByte(const FogSettings* fog, const TVector& p) {
    // Without fog settings a line is not fogged at all.
    if (!fog)
        return 0xFF;
    // The product is truncated, not rounded: a factor of 0.5 gives 127.5 and so 127. The clamp
    // keeps the cast within a byte when the factor falls outside 0 to 1.
    const float f = std::clamp(fog->FogFactorAt(p), 0.0f, 1.0f) * 255.0f;
    return static_cast<std::uint8_t>(f);
}

// Packs one vertex in the order kLineFvf demands: position at byte 0, colour at 12, specular at
// 16. The fog byte sits in the top byte of the specular colour, where 0xFF means no fog; the
// specular colour itself stays black. Returns the place of the next vertex.
std::uint8_t* WriteLineVertex(std::uint8_t* out, const TVector& p, std::uint32_t colour, std::uint8_t fogByte) {
    const float xyz[3] = {p.x, p.y, p.z};
    const std::uint32_t specular = std::uint32_t(fogByte) << 24;
    std::memcpy(out, xyz, sizeof xyz);
    std::memcpy(out + 12, &colour, 4);
    std::memcpy(out + 16, &specular, 4);
    return out + kLineStride;
}

} // namespace

// Tests left, top, right and bottom in turn, each on the coordinates the previous step left. Only
// x and y move; depth, colours and texture coordinates of a stay as they were. With a at (-10, 0),
// b at (30, 40) and xMin 0, the slope is 1, so a becomes (0, 10).
void ClipLineEnd(TLVertex* a, const TLVertex* b, std::int32_t xMin, std::int32_t yMin, std::int32_t xMax,
                 std::int32_t yMax) {
    // Taken once, before a moves: the slope stays valid because every step slides a along the same
    // line.
    const float dx = b->x - a->x;
    const float dy = b->y - a->y;
    auto clipX = [&](float edge) {
        const float old = a->x;
        a->x = edge;
        // A vertical line has no slope to follow, so x is pinned to the edge and y is kept. This
        // also avoids a division by zero.
        if (dx != 0.0f)
            a->y += dy / dx * (edge - old);
    };
    auto clipY = [&](float edge) {
        const float old = a->y;
        a->y = edge;
        if (dy != 0.0f)
            a->x += dx / dy * (edge - old);
    };
    if (static_cast<float>(xMin) > a->x)
        clipX(static_cast<float>(xMin));
    if (static_cast<float>(yMin) > a->y)
        clipY(static_cast<float>(yMin));
    if (a->x > static_cast<float>(xMax))
        clipX(static_cast<float>(xMax));
    if (a->y > static_cast<float>(yMax))
        clipY(static_cast<float>(yMax));
}

// Draws the triangles with the device and, when software depth filling is on, writes their depth
// into software buffer 1 too. The latter happens even while drawEnabled is off.
void CD3DRasterizer::DrawImage2D(const void* vertices, std::uint32_t vertexCount, const std::uint16_t* indices,
                                 std::uint32_t triangleCount, CTexture* texture, CTexture* lightMap, std::uint32_t) {
    if (!inScene || triangleCount == 0)
        return;
    Device* device = LiveDevice();
    if (!device || !vertices || !indices)
        return;
    const auto* v = static_cast<const TLVertex*>(vertices);
    // One vertex that is not fully opaque makes the whole call translucent; BindTextures reads
    // the material alpha when it binds a new base texture.
    bool translucent = false;
    for (std::uint32_t i = 0; i < vertexCount && !translucent; ++i)
        translucent = (v[i].diffuse >> 24) != 0xFF;
    // Must be set before BindTextures below, which takes its blending decision from it. The 0.5
    // only marks the call as not opaque; the vertices keep their own alpha.
    material.diffuse.a = translucent ? 0.5f : 1.0f;

    const std::uint32_t type = lightMap ? shadertype::kTLLightMap : shadertype::kTL;
    // The shader is applied only when its type differs from the current one. No buffers are
    // passed, since vertices and indices come from the caller's memory.
    if (!currentShader || currentShader->GetShaderType() != type)
        ApplyShader(GetShader(type), nullptr, nullptr, nullptr, nullptr, -1);
    BindTextures(texture, lightMap, 0);
    // Counted whether or not drawEnabled lets the device draw them.
    polygonsThisFrame += triangleCount;
    if (drawEnabled)
        device->DrawIndexedPrimitiveUP(PrimitiveType::TriangleList, 0, vertexCount, triangleCount, indices,
                                       Format::Index16, vertices, kScreenStride);

    std::uint16_t* depth = GetSoftwareBuffer1();
    if (!softwareDepthFill || !depth)
        return;
    // Depth only: the target has no pixel pointer, and is no larger than the depth buffer.
    PixelBufferDesc target = colourDesc;
    target.bits = nullptr;
    target.width = std::min(target.width, surfaceDesc.width);
    target.height = std::min(target.height, surfaceDesc.height);
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        const std::uint16_t* tri = indices + 3 * t;
        // The indices are used here to read the vertex array directly, so a triangle that points
        // past its end is skipped.
        if (tri[0] >= vertexCount || tri[1] >= vertexCount || tri[2] >= vertexCount)
            continue;
        FillTriangleSoftware(&v[tri[0]], &v[tri[1]], &v[tri[2]], &target, depth, 0xFFFFFFFF);
    }
}

// The caller's vertices are clipped in place, so their positions may differ after the call. Shader
// and textures are bound even when nothing is drawn afterwards.
void CD3DRasterizer::DrawLines(void* vertices, std::uint32_t vertexCount, const std::uint16_t* indices, std::uint32_t) {
    if (!inScene)
        return;
    Device* device = LiveDevice();
    if (!device)
        return;
    if (!currentShader || currentShader->GetShaderType() != shadertype::kTL)
        ApplyShader(GetShader(shadertype::kTL), nullptr, nullptr, nullptr, nullptr, -1);
    BindTextures(nullptr, nullptr, 0);
    if (!drawEnabled || !vertices || !indices || vertexCount < 2)
        return;
    auto* v = static_cast<TLVertex*>(vertices);
    // The clip bounds are inclusive: a target 640 wide allows x from 0 to 639.
    const auto xMax = static_cast<std::int32_t>(colourDesc.width) - 1;
    const auto yMax = static_cast<std::int32_t>(colourDesc.height) - 1;
    for (std::uint32_t i = 0; i + 1 < vertexCount; ++i) {
        ClipLineEnd(&v[i], &v[i + 1], 0, 0, xMax, yMax);
        ClipLineEnd(&v[i + 1], &v[i], 0, 0, xMax, yMax);
    }
    if (Failed(device->DrawIndexedPrimitiveUP(PrimitiveType::LineList, 0, vertexCount, 1, indices, Format::Index16,
                                              vertices, kScreenStride)))
        DebugPrintf("GraphicsContext: Couldn't Draw Line!!!\n");
}

// Queues one 3D line with a fog value per end point; the device sees it only at the next
// FlushLines. The buffer is made at the first line and locked at once.
void CD3DRasterizer::DrawScreenPrimitives(const TVector* from, const TVector* to, std::uint32_t colourFrom,
                                          std::uint32_t colourTo) {
    if (!inScene || !from || !to)
        return;
    Device* device = LiveDevice();
    if (!device)
        return;
    if (!lineBuffer) {
        // A buffer that could not be made keeps the queue off until the device objects go.
        if (m_lineQueueFailed)
            return;
        lineCapacity = kLineQueueCapacity;
        // Two vertices per line: 1024 * 2 * 20 = 40960 bytes. Buffers in the default pool are lost
        // with the device and must be released before a reset.
        if (Failed(device->CreateVertexBuffer(kLineQueueCapacity * 2 * kLineStride, usage::WriteOnly | usage::Dynamic,
                                              kLineFvf, Pool::Default, &lineBuffer))) {
            lineBuffer = nullptr;
            lineCapacity = 0;
            m_lineQueueFailed = true;
            return;
        }
        void* data = nullptr;
        lineData = Succeeded(lineBuffer->Lock(0, 0, &data, 0)) ? static_cast<std::uint8_t*>(data) : nullptr;
        lineCount = 0;
    }
    // After a failed lock lineData is null, and further lines are dropped until
    // ReleaseDynamicBuffers clears the queue.
    if (!lineData || lineCapacity == 0)
        return;
    // A line takes 40 bytes, so with 3 lines queued the next starts at byte 120.
    std::uint8_t* out = lineData + std::size_t(lineCount) * 2 * kLineStride;
    out = WriteLineVertex(out, *from, colourFrom, FogByte(fog, *from));
    WriteLineVertex(out, *to, colourTo, FogByte(fog, *to));
    // Flushing as soon as the last slot is filled guarantees room for the next line.
    if (++lineCount >= lineCapacity)
        FlushLines();
}

// Draws the queued lines and locks the buffer again for new ones. Outside a scene it returns early
// and the lines stay queued.
void CD3DRasterizer::FlushLines() {
    if (!inScene || !lineBuffer || lineCount == 0)
        return;
    Device* device = LiveDevice();
    if (!device)
        return;
    // The buffer must be unlocked before the device can draw from it.
    lineBuffer->Unlock();
    lineData = nullptr;
    // Passing the current index buffer back leaves that binding alone, since this draw uses no
    // indices.
    ApplyShader(GetShader(shadertype::kSimpleLine), lineBuffer, currentIndexBuffer, nullptr, nullptr, -1);
    // The line vertices have their own stride, whatever the pool's kinds say.
    device->SetStreamSource(0, lineBuffer, kLineStride);
    BindTextures(nullptr, nullptr, 0);
    device->DrawPrimitive(PrimitiveType::LineList, 0, lineCount);
    void* data = nullptr;
    // Discard gives fresh memory, so the queue can restart at 0 while the device may still be
    // reading the lines just drawn.
    lineData = Succeeded(lineBuffer->Lock(0, 0, &data, lock::Discard)) ? static_cast<std::uint8_t*>(data) : nullptr;
    lineCount = 0;
}

// Hands out room for count elements and stores the position of the first in start, which the
// caller needs for its draw call. Null means no device, a count of 0, or a failed creation or
// lock; otherwise the matching Unlock must follow before drawing.
void* CD3DRasterizer::LockDynamic(DynamicBufferRecord& record, std::uint32_t count, std::uint32_t* start,
                                  std::uint32_t stride, std::uint32_t usageBits, std::uint32_t fvfCode, bool indices) {
    Device* device = LiveDevice();
    if (!device || count == 0)
        return nullptr;
    bool rebindVertices = false, rebindIndices = false;
    if (record.buffer && record.capacity < count) {
        // A buffer too small is replaced by one of exactly the size asked for, bound where the
        // old one was.
        if (indices && currentIndexBuffer == record.buffer) {
            device->SetIndices(nullptr, 0);
            currentIndexBuffer = nullptr;
            rebindIndices = true;
        } else if (!indices && currentVertexBuffer == record.buffer) {
            device->SetStreamSource(0, nullptr, 0);
            currentVertexBuffer = nullptr;
            rebindVertices = true;
        }
        // Nothing is copied over: positions handed out earlier do not refer to the same data in
        // the new buffer.
        record.buffer->Release();
        record.buffer = nullptr;
    }
    if (!record.buffer) {
        record.capacity = count;
        record.used = 0;
        Result made = Result::Ok;
        if (indices) {
            IndexBuffer* ib = nullptr;
            made = device->CreateIndexBuffer(count * stride, usageBits, Format::Index16, Pool::Default, &ib);
            record.buffer = Succeeded(made) ? ib : nullptr;
            if (record.buffer && rebindIndices) {
                device->SetIndices(ib, 0);
                currentIndexBuffer = ib;
            }
        } else {
            VertexBuffer* vb = nullptr;
            made = device->CreateVertexBuffer(count * stride, usageBits, fvfCode, Pool::Default, &vb);
            record.buffer = Succeeded(made) ? vb : nullptr;
            if (record.buffer && rebindVertices) {
                device->SetStreamSource(0, vb, stride);
                currentVertexBuffer = vb;
            }
        }
        if (!record.buffer) {
            record.capacity = 0;
            return nullptr;
        }
    }
    void* data = nullptr;
    // Appending needs no pending discard and enough room. With capacity 12000 and used 11900, a
    // request for 100 fits and starts at 11900, while one for 200 would reach 12100 and restarts
    // the buffer at 0.
    if (!record.discardPending && record.used + count <= record.capacity) {
        const std::uint32_t first = record.used;
        // NoOverwrite promises the device that ranges handed out earlier stay untouched, so it
        // need not wait for draws still reading them.
        if (Failed(record.buffer->Lock(first * stride, count * stride, &data, lock::NoOverwrite)))
            return nullptr;
        record.used += count;
        if (start)
            *start = first;
        return data;
    }
    record.discardPending = 0;
    record.used = count;
    if (start)
        *start = 0;
    if (Failed(record.buffer->Lock(0, count * stride, &data, lock::Discard)))
        return nullptr;
    return data;
}

void* CD3DRasterizer::LockScreenVertices(std::uint32_t count, std::uint32_t* start) {
    return LockDynamic(screenVertices, count, start, kScreenVertexKind.stride, kScreenVertexKind.usage,
                       kScreenVertexKind.fvf, false);
}

void* CD3DRasterizer::LockModelVertices(std::uint32_t count, std::uint32_t* start) {
    return LockDynamic(modelVertices, count, start, kModelVertexKind.stride, kModelVertexKind.usage,
                       kModelVertexKind.fvf, false);
}

std::uint16_t* CD3DRasterizer::LockModelIndices(std::uint32_t count, std::uint32_t* start) {
    return static_cast<std::uint16_t*>(
        LockDynamic(modelIndices, count, start, kModelIndexKind.stride, kModelIndexKind.usage, 0, true));
}

std::uint16_t* CD3DRasterizer::LockScreenIndices(std::uint32_t count, std::uint32_t* start) {
    return static_cast<std::uint16_t*>(
        LockDynamic(screenIndices, count, start, kScreenIndexKind.stride, kScreenIndexKind.usage, 0, true));
}

void CD3DRasterizer::UnlockScreenVertices() {
    if (screenVertices.buffer)
        screenVertices.buffer->Unlock();
}

void CD3DRasterizer::UnlockModelVertices() {
    if (modelVertices.buffer)
        modelVertices.buffer->Unlock();
}

void CD3DRasterizer::UnlockModelIndices() {
    if (modelIndices.buffer)
        modelIndices.buffer->Unlock();
}

void CD3DRasterizer::UnlockScreenIndices() {
    if (screenIndices.buffer)
        screenIndices.buffer->Unlock();
}

// Locking is what creates a buffer, so each one is locked once at its starting size and unlocked
// unwritten. That lock also counts as used: 12000 of 12000 screen vertices are taken, so the next
// request starts over with a discard. A buffer that could not be made is tried again at its next
// lock.
void CD3DRasterizer::CreateDynamicBuffers() {
    if (!LiveDevice())
        return;
    std::uint32_t start = 0;
    if (HasHardwareTnL()) {
        if (LockModelVertices(4000, &start))
            UnlockModelVertices();
        if (LockModelIndices(18000, &start))
            UnlockModelIndices();
    }
    if (LockScreenVertices(12000, &start))
        UnlockScreenVertices();
    if (LockScreenIndices(18000, &start))
        UnlockScreenIndices();
}

// Returns the records and the line queue to their empty state, from which later calls can build
// them again. Lines still queued are dropped undrawn.
void CD3DRasterizer::ReleaseDynamicBuffers() {
    Device* device = LiveDevice();
    for (DynamicBufferRecord* record : {&screenVertices, &modelVertices, &modelIndices, &screenIndices}) {
        if (record->buffer) {
            // Never leave the device bound to a buffer that is gone.
            if (device && currentVertexBuffer == record->buffer) {
                device->SetStreamSource(0, nullptr, 0);
                currentVertexBuffer = nullptr;
            }
            if (device && currentIndexBuffer == record->buffer) {
                device->SetIndices(nullptr, 0);
                currentIndexBuffer = nullptr;
            }
            record->buffer->Release();
        }
        record->buffer = nullptr;
        record->capacity = record->used = 0;
    }
    if (lineBuffer) {
        // The line buffer normally stays locked between calls, and lineData tells whether it is.
        if (lineData)
            lineBuffer->Unlock();
        if (device && currentVertexBuffer == lineBuffer) {
            device->SetStreamSource(0, nullptr, 0);
            currentVertexBuffer = nullptr;
        }
        lineBuffer->Release();
    }
    lineBuffer = nullptr;
    lineData = nullptr;
    lineCapacity = lineCount = 0;
    // Lets the next 3D line try to make the buffer again.
    m_lineQueueFailed = false;
}

#pragma once
// A square 32-bit ARGB texture of one colour with its whole mip chain, for the tests that bind
// textures; without pixels (a render target's texture) when argb is not given.

#include "engine/render/texture.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

inline std::unique_ptr<CTexture> SolidTexture(std::uint32_t size, std::optional<std::uint32_t> argb,
                                              std::uint32_t extraFlags = 0) {
    auto t = std::make_unique<CTexture>();
    auto* b = new CTextureBitmap;
    b->refCount = 1;
    b->SetLayout(size, size, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, Log2Floor(size) + 1);
    b->propertyFlags =
        bmpflag::kSquare | bmpflag::kPowerOfTwo | bmpflag::kMipMapped | bmpflag::kColourMasks | extraFlags;
    t->bitmap = b;
    t->flags = b->propertyFlags & texflag::kPropertyBits;
    if (!argb) {
        b->propertyFlags |= bmpflag::kNoPixels;
        return t;
    }
    b->AllocateData();
    b->SetRunningOffsets();
    for (std::uint32_t i = 0; i < b->dataSize / 4; ++i)
        std::memcpy(b->data.get() + 4 * i, &*argb, 4);
    return t;
}

#pragma once
// The pre-transformed, pre-lit vertex of the rasterizer's screen primitives (vertex format
// XYZRHW | DIFFUSE | SPECULAR | TEX2), laid out as the device reads it.

#include <cstddef>
#include <cstdint>

struct TLVertex {
    float x = 0.0f, y = 0.0f;   // pixels, y down
    float z = 0.0f;             // depth, 0 near .. 1 far
    float rhw = 0.0f;           // 1 / w
    std::uint32_t diffuse = 0;  // 0xAARRGGBB
    std::uint32_t specular = 0; // 0xAARRGGBB; the alpha carries the vertex fog
    float u0 = 0.0f, v0 = 0.0f; // first texture
    float u1 = 0.0f, v1 = 0.0f; // second texture
};
static_assert(sizeof(TLVertex) == 40);
static_assert(offsetof(TLVertex, diffuse) == 16 && offsetof(TLVertex, specular) == 20);
static_assert(offsetof(TLVertex, u0) == 24 && offsetof(TLVertex, u1) == 32);

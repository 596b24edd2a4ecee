#pragma once
// Small particles are not drawn by the device: each is blended as a 3 x 3 footprint straight into
// the locked 16-bit colour buffer, optionally tested against and written into a 16-bit software
// depth buffer.

#include "engine/core/rasterizer_interface.h"

#include <cstdint>
#include <vector>

// Written by the particle system, one per particle to draw.
struct SplatParticle {
    float x = 0.0f, y = 0.0f; // pixels
    float z = 0.0f;           // depth, 0 near .. 1 far
    float scale = 0.0f;       // the particle system's; not read by the splat
    std::uint32_t colour = 0; // 0xAARRGGBB; alpha is the particle's strength
};
static_assert(sizeof(SplatParticle) == 20);

// Blends every particle, in order, into target, which must be locked and 5-6-5 (bitCount 16) or
// 5-5-5 (bitCount 15); any other target is left alone. depth, when given, holds one value per
// pixel, target->width values a row: a particle whose depth is farther than the value at its
// centre is hidden, a drawn one lowers the nine values of its footprint to its own. Particles
// whose footprint does not lie wholly inside the buffer, or whose position or depth is not a
// finite number, are skipped.
void SplatParticles16(const PixelBufferDesc* target, std::uint16_t* depth,
                      const std::vector<SplatParticle*>& particles);

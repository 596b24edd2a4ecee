#include "engine/render/particle_splat.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// The nine pixels (and depth values) of a footprint travel as three rows of three 16-bit
// values: the top and middle rows in lanes 0-2 and 4-6 of one vector, the bottom row in lanes
// 0-2 of another. Lanes 3 and 7 are never stored.
using U16x8 = std::uint16_t __attribute__((vector_size(16)));
using U64x2 = std::uint64_t __attribute__((vector_size(16)));

inline std::uint64_t LoadRow(const void* p) {
    std::uint32_t first;
    std::uint16_t last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, static_cast<const std::uint8_t*>(p) + 4, 2);
    return first | (std::uint64_t(last) << 32);
}

inline void StoreRow(void* p, std::uint64_t row) {
    const std::uint32_t first = std::uint32_t(row);
    const std::uint16_t last = std::uint16_t(row >> 32);
    std::memcpy(p, &first, 4);
    std::memcpy(static_cast<std::uint8_t*>(p) + 4, &last, 2);
}

inline U16x8 Rows(std::uint64_t low, std::uint64_t high) {
    return (U16x8)(U64x2{low, high});
}

inline std::uint64_t LowRow(U16x8 v) {
    return ((U64x2)v)[0];
}

inline std::uint64_t HighRow(U16x8 v) {
    return ((U64x2)v)[1];
}

inline U16x8 Min(U16x8 a, U16x8 b) {
    const U16x8 less = (U16x8)(a < b);
    return (a & less) | (b & ~less);
}

// The depth a particle tests and writes: the low 16 bits of z in 1/65536 steps, less 64. Out of
// the int range the value still wraps modulo 65536 instead of converting out of range.
inline std::uint16_t SplatDepth(float z) {
    const float scaled = z * 65536.0f;
    std::int32_t steps;
    if (scaled > -2147483648.0f && scaled < 2147483648.0f)
        steps = std::int32_t(scaled);
    else
        steps = std::int32_t(std::int64_t(std::fmod(double(scaled), 65536.0)));
    return std::uint16_t((steps & 0xFFFF) - 64);
}

// Every channel is blended as c * (255 - w) + C * w, which stays below 65536.
template <bool kRgb565>
inline U16x8 Blend(U16x8 p, U16x8 keep, U16x8 red, U16x8 green, U16x8 blue) {
    const U16x8 b = (((p << 3) & 0xF8) * keep + blue) >> 11;
    if constexpr (kRgb565) {
        const U16x8 r = (((p >> 8) & 0xF8) * keep + red) & 0xF800;
        const U16x8 g = ((((p >> 3) & 0xF8) * keep + green) >> 5) & 0x7E0;
        return r | g | b;
    } else {
        const U16x8 r = ((((p >> 7) & 0xF8) * keep + red) >> 1) & 0x7C00;
        const U16x8 g = ((((p >> 2) & 0xF8) * keep + green) >> 6) & 0x3E0;
        return r | g | b;
    }
}

template <bool kRgb565, bool kDepth>
void Splat(const PixelBufferDesc& target, std::uint16_t* depth, const std::vector<SplatParticle*>& particles) {
    // Compared as floats before any conversion, so that no position can convert out of range;
    // NaN fails every comparison.
    const float maxX = float(target.width) - 1.0f;
    const float maxY = float(target.height) - 1.0f;
    const std::ptrdiff_t pitch = target.pitch;
    const std::ptrdiff_t depthRow = std::ptrdiff_t(target.width);
    for (const SplatParticle* particle : particles) {
        if (!particle)
            continue;
        const float x = particle->x, y = particle->y, z = particle->z;
        if (!(x >= 1.0f && x < maxX && y >= 1.0f && y < maxY) || !std::isfinite(z))
            continue;
        const std::uint32_t px = std::uint32_t(x), py = std::uint32_t(y);
        if constexpr (kDepth) {
            const std::uint16_t dz = SplatDepth(z);
            std::uint16_t* centre = depth + std::ptrdiff_t(py) * depthRow + px;
            if (*centre < dz)
                continue;
            std::uint16_t* top = centre - depthRow - 1;
            std::uint16_t* mid = centre - 1;
            std::uint16_t* bottom = centre + depthRow - 1;
            const U16x8 own = U16x8{} + dz;
            const U16x8 upper = Min(Rows(LoadRow(top), LoadRow(mid)), own);
            const U16x8 lower = Min(Rows(LoadRow(bottom), 0), own);
            StoreRow(top, LowRow(upper));
            StoreRow(mid, HighRow(upper));
            StoreRow(bottom, LowRow(lower));
        }
        const std::uint32_t colour = particle->colour;
        const std::uint16_t a = std::uint16_t(colour >> 24);
        const std::uint16_t corner = a >> 1;
        const std::uint16_t edge = std::uint16_t(corner + (a >> 2));
        // The weights of the top and middle rows; the bottom row's are the top row's (lanes 0-2).
        const U16x8 weight = {corner, edge, corner, 0, edge, a, edge, 0};
        const U16x8 keep = 255 - weight;
        const U16x8 red = weight * std::uint16_t((colour >> 16) & 0xFF);
        const U16x8 green = weight * std::uint16_t((colour >> 8) & 0xFF);
        const U16x8 blue = weight * std::uint16_t(colour & 0xFF);
        std::uint8_t* mid = target.bits + std::ptrdiff_t(py) * pitch + (std::ptrdiff_t(px) - 1) * 2;
        std::uint8_t* top = mid - pitch;
        std::uint8_t* bottom = mid + pitch;
        const U16x8 upper = Blend<kRgb565>(Rows(LoadRow(top), LoadRow(mid)), keep, red, green, blue);
        const U16x8 lower = Blend<kRgb565>(Rows(LoadRow(bottom), 0), keep, red, green, blue);
        StoreRow(top, LowRow(upper));
        StoreRow(mid, HighRow(upper));
        StoreRow(bottom, LowRow(lower));
    }
}

} // namespace

void SplatParticles16(const PixelBufferDesc* target, std::uint16_t* depth,
                      const std::vector<SplatParticle*>& particles) {
    if (!target || !target->bits || target->bytesPerPixel != 2 || target->width < 3 || target->height < 3)
        return;
    // A 16-bit buffer with other masks (4-4-4-4, 1-5-5-5) is not ours to draw.
    if (target->bitCount == 16 && (target->greenMask == 0x7E0 || target->greenMask == 0)) {
        if (depth)
            Splat<true, true>(*target, depth, particles);
        else
            Splat<true, false>(*target, depth, particles);
    } else if (target->bitCount == 15) {
        if (depth)
            Splat<false, true>(*target, depth, particles);
        else
            Splat<false, false>(*target, depth, particles);
    }
}

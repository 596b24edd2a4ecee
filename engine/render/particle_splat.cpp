#include "engine/render/particle_splat.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#ifndef __has_builtin
#define __has_builtin(name) 0
#endif

namespace {

// The nine pixels (and depth values) of a footprint travel as rows of four 16-bit values: the
// top and middle rows in lanes 0-3 and 4-7 of one vector, the bottom row in lanes 0-3 of
// another. Lanes 3 and 7 hold the pixel right of the footprint, which is stored back unchanged,
// so that each row is one 8-byte load and store; footprints at the right edge of the buffer,
// where that pixel may lie past its end, read and write six bytes instead.
using U16x8 = std::uint16_t __attribute__((vector_size(16)));
using U64x2 = std::uint64_t __attribute__((vector_size(16)));

template <bool kWide>
inline std::uint64_t LoadRow(const void* p) {
    if constexpr (kWide) {
        std::uint64_t row;
        std::memcpy(&row, p, 8);
        return row;
    } else {
        std::uint32_t first;
        std::uint16_t last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, static_cast<const std::uint8_t*>(p) + 4, 2);
        return first | (std::uint64_t(last) << 32);
    }
}

template <bool kWide>
inline void StoreRow(void* p, std::uint64_t row) {
    if constexpr (kWide) {
        std::memcpy(p, &row, 8);
    } else {
        const std::uint32_t first = std::uint32_t(row);
        const std::uint16_t last = std::uint16_t(row >> 32);
        std::memcpy(p, &first, 4);
        std::memcpy(static_cast<std::uint8_t*>(p) + 4, &last, 2);
    }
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

// a - max(a - b, 0); the saturating subtract is one instruction where the compiler offers it.
inline U16x8 Min(U16x8 a, U16x8 b) {
#if __has_builtin(__builtin_elementwise_sub_sat)
    return a - __builtin_elementwise_sub_sat(a, b);
#elif defined(__SSE2__) && __has_builtin(__builtin_ia32_psubusw128)
    using S16x8 = short __attribute__((vector_size(16)));
    return a - (U16x8)__builtin_ia32_psubusw128((S16x8)a, (S16x8)b);
#else
    return a - ((U16x8)(a > b) & (a - b));
#endif
}

// The depth a particle tests and writes: the low 16 bits of z in 1/65536 steps, less 64. Out of
// the int range the value still wraps modulo 65536 instead of converting out of range.
inline std::uint16_t SplatDepth(float z) {
    const float scaled = z * 65536.0f;
    std::int32_t steps;
    if (scaled > -2147483648.0f && scaled < 2147483648.0f) [[likely]]
        steps = std::int32_t(scaled);
    else
        steps = std::int32_t(std::int64_t(std::fmod(double(scaled), 65536.0)));
    return std::uint16_t((steps & 0xFFFF) - 64);
}

// The per-alpha weights of the particle colour and of the old pixel in the two vectors; the
// bottom row's are the top row's. Both are 0 in lanes 3 and 7, so that the blend leaves 0 there.
struct Weights {
    struct {
        U16x8 own, keep;
    } alpha[256];
    constexpr Weights() : alpha{} {
        for (unsigned a = 0; a < 256; ++a) {
            const std::uint16_t corner = std::uint16_t(a >> 1);
            const std::uint16_t edge = std::uint16_t(corner + (a >> 2));
            const std::uint16_t centre = std::uint16_t(a);
            alpha[a].own = U16x8{corner, edge, corner, 0, edge, centre, edge, 0};
            const auto keep = [](std::uint16_t w) { return std::uint16_t(255 - w); };
            alpha[a].keep = U16x8{keep(corner), keep(edge), keep(corner), 0, keep(edge), keep(centre), keep(edge), 0};
        }
    }
};
constexpr Weights kWeights;

// Lanes 3 and 7, which are stored back as they were loaded.
constexpr U16x8 kOutside = {0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF};

// What a particle adds to every pixel it covers, shared by the two vectors.
struct Ink {
    U16x8 keep;             // 255 - w, the weight of the old pixel
    U16x8 keep8;            // keep * 8, for the 5-bit blue channel read unshifted
    U16x8 red, green, blue; // C * w
};

// Every channel is blended as c * (255 - w) + C * w, which stays below 65536.
template <bool kRgb565>
inline U16x8 Blend(U16x8 p, const Ink& ink) {
    const U16x8 b = ((p & 0x1F) * ink.keep8 + ink.blue) >> 11;
    U16x8 out;
    if constexpr (kRgb565) {
        const U16x8 r = (((p >> 8) & 0xF8) * ink.keep + ink.red) & 0xF800;
        const U16x8 g = ((((p >> 3) & 0xF8) * ink.keep + ink.green) >> 5) & 0x7E0;
        out = r | g | b;
    } else {
        const U16x8 r = ((((p >> 7) & 0xF8) * ink.keep + ink.red) >> 1) & 0x7C00;
        const U16x8 g = ((((p >> 2) & 0xF8) * ink.keep + ink.green) >> 6) & 0x3E0;
        out = r | g | b;
    }
    return out | (p & kOutside);
}

template <bool kRgb565, bool kDepth, bool kWide>
inline void Footprint(std::uint8_t* mid, std::uint16_t* centre, std::ptrdiff_t pitch, std::ptrdiff_t depthRow,
                      std::uint16_t dz, std::uint32_t colour) {
    std::uint8_t* top = mid - pitch;
    std::uint8_t* bottom = mid + pitch;
    const U16x8 upperPixels = Rows(LoadRow<kWide>(top), LoadRow<kWide>(mid));
    const U16x8 lowerPixels = Rows(LoadRow<kWide>(bottom), 0);
    if constexpr (kDepth) {
        std::uint16_t* depthTop = centre - depthRow - 1;
        std::uint16_t* depthMid = centre - 1;
        std::uint16_t* depthBottom = centre + depthRow - 1;
        const U16x8 own = (U16x8{} + dz) | kOutside;
        const U16x8 upper = Min(Rows(LoadRow<kWide>(depthTop), LoadRow<kWide>(depthMid)), own);
        const U16x8 lower = Min(Rows(LoadRow<kWide>(depthBottom), 0), own);
        StoreRow<kWide>(depthTop, LowRow(upper));
        StoreRow<kWide>(depthMid, HighRow(upper));
        StoreRow<kWide>(depthBottom, LowRow(lower));
    }
    const auto& weights = kWeights.alpha[colour >> 24];
    const U16x8 low = U16x8{} + std::uint16_t(colour);
    const U16x8 high = U16x8{} + std::uint16_t(colour >> 16);
    Ink ink;
    ink.keep = weights.keep;
    ink.keep8 = weights.keep << 3;
    ink.red = weights.own * (high & 0xFF);
    ink.green = weights.own * (low >> 8);
    ink.blue = weights.own * (low & 0xFF);
    const U16x8 upper = Blend<kRgb565>(upperPixels, ink);
    const U16x8 lower = Blend<kRgb565>(lowerPixels, ink);
    StoreRow<kWide>(top, LowRow(upper));
    StoreRow<kWide>(mid, HighRow(upper));
    StoreRow<kWide>(bottom, LowRow(lower));
}

constexpr std::size_t kAhead = 8;

template <bool kRgb565, bool kDepth>
void Splat(const PixelBufferDesc& target, std::uint16_t* depth, const std::vector<SplatParticle*>& particles) {
    // Compared as floats before any conversion, so that no position can convert out of range;
    // NaN fails every comparison.
    const float maxX = float(target.width) - 1.0f;
    const float maxY = float(target.height) - 1.0f;
    // Left of this the pixel right of the footprint lies inside its row.
    const float wideX = float(target.width) - 2.0f;
    const std::ptrdiff_t pitch = target.pitch;
    const std::ptrdiff_t depthRow = std::ptrdiff_t(target.width);
    const std::size_t count = particles.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The rows of a particle a few places ahead are fetched into the cache while this one is
        // drawn: footprints are spread over two buffers that together outgrow the nearer caches.
        if (i + kAhead < count) {
            if (const SplatParticle* next = particles[i + kAhead]) {
                float nx = next->x, ny = next->y;
                nx = nx >= 1.0f && nx < maxX ? nx : 1.0f;
                ny = ny >= 1.0f && ny < maxY ? ny : 1.0f;
                const std::ptrdiff_t npx = std::ptrdiff_t(nx), npy = std::ptrdiff_t(ny);
                const std::uint8_t* row = target.bits + (npy - 1) * pitch + (npx - 1) * 2;
                __builtin_prefetch(row, 1);
                __builtin_prefetch(row + pitch, 1);
                __builtin_prefetch(row + 2 * pitch, 1);
                if constexpr (kDepth) {
                    const std::uint16_t* cell = depth + (npy - 1) * depthRow + npx - 1;
                    __builtin_prefetch(cell, 1);
                    __builtin_prefetch(cell + depthRow, 1);
                    __builtin_prefetch(cell + 2 * depthRow, 1);
                }
            }
        }
        const SplatParticle* particle = particles[i];
        if (!particle) [[unlikely]]
            continue;
        const float x = particle->x, y = particle->y, z = particle->z;
        if (!(x >= 1.0f && x < maxX && y >= 1.0f && y < maxY) || !std::isfinite(z)) [[unlikely]]
            continue;
        const std::uint32_t px = std::uint32_t(x), py = std::uint32_t(y);
        std::uint16_t* centre = nullptr;
        std::uint16_t dz = 0;
        if constexpr (kDepth) {
            dz = SplatDepth(z);
            centre = depth + std::ptrdiff_t(py) * depthRow + px;
            if (*centre < dz)
                continue;
        }
        std::uint8_t* mid = target.bits + std::ptrdiff_t(py) * pitch + (std::ptrdiff_t(px) - 1) * 2;
        if (x < wideX) [[likely]]
            Footprint<kRgb565, kDepth, true>(mid, centre, pitch, depthRow, dz, particle->colour);
        else
            Footprint<kRgb565, kDepth, false>(mid, centre, pitch, depthRow, dz, particle->colour);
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

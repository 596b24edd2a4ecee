#include "engine/render/particle_splat.h"

#include <cmath>
#include <cstddef>

namespace {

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

// One channel weight set of a particle: its colour times the weight, and the weight left to the
// pixel.
struct Weighted {
    std::uint32_t r, g, b, keep;
};

inline Weighted MakeWeighted(std::uint32_t colour, std::uint32_t w) {
    return {((colour >> 16) & 0xFF) * w, ((colour >> 8) & 0xFF) * w, (colour & 0xFF) * w, 255 - w};
}

inline std::uint16_t Blend565(std::uint32_t p, const Weighted& c) {
    const std::uint32_t red = (((p >> 8) & 0xF8) * c.keep + c.r) & 0xF800;
    const std::uint32_t green = ((((p >> 3) & 0xF8) * c.keep + c.g) >> 5) & 0x7E0;
    const std::uint32_t blue = ((p & 0x1F) * 8 * c.keep + c.b) >> 11;
    return std::uint16_t(red | green | blue);
}

inline std::uint16_t Blend555(std::uint32_t p, const Weighted& c) {
    const std::uint32_t red = ((((p >> 7) & 0xF8) * c.keep + c.r) >> 1) & 0x7C00;
    const std::uint32_t green = ((((p >> 2) & 0xF8) * c.keep + c.g) >> 6) & 0x3E0;
    const std::uint32_t blue = ((p & 0x1F) * 8 * c.keep + c.b) >> 11;
    return std::uint16_t(red | green | blue);
}

template <bool kRgb565>
inline std::uint16_t Blend(std::uint16_t p, const Weighted& c) {
    if constexpr (kRgb565)
        return Blend565(p, c);
    else
        return Blend555(p, c);
}

template <bool kRgb565, bool kDepth>
void Splat(const PixelBufferDesc& target, std::uint16_t* depth, const std::vector<SplatParticle*>& particles) {
    // Compared as floats before any conversion, so that no position can convert out of range;
    // NaN fails every comparison.
    const float maxX = float(target.width) - 1.0f;
    const float maxY = float(target.height) - 1.0f;
    const std::ptrdiff_t pitch = target.pitch;
    const std::size_t depthRow = target.width;
    for (const SplatParticle* particle : particles) {
        if (!particle)
            continue;
        const float x = particle->x, y = particle->y, z = particle->z;
        if (!(x >= 1.0f && x < maxX && y >= 1.0f && y < maxY) || !std::isfinite(z))
            continue;
        const std::uint32_t px = std::uint32_t(x), py = std::uint32_t(y);
        if constexpr (kDepth) {
            const std::uint16_t dz = SplatDepth(z);
            std::uint16_t* centre = depth + std::size_t(py) * depthRow + px;
            if (*centre < dz)
                continue;
            for (std::uint16_t* row : {centre - depthRow, centre, centre + depthRow}) {
                row[-1] = row[-1] < dz ? row[-1] : dz;
                row[0] = row[0] < dz ? row[0] : dz;
                row[1] = row[1] < dz ? row[1] : dz;
            }
        }
        const std::uint32_t colour = particle->colour;
        const std::uint32_t a = colour >> 24;
        const Weighted centreW = MakeWeighted(colour, a);
        const Weighted edgeW = MakeWeighted(colour, (a >> 1) + (a >> 2));
        const Weighted cornerW = MakeWeighted(colour, a >> 1);
        std::uint8_t* mid = target.bits + std::ptrdiff_t(py) * pitch + std::ptrdiff_t(px) * 2;
        auto* top = reinterpret_cast<std::uint16_t*>(mid - pitch);
        auto* centreRow = reinterpret_cast<std::uint16_t*>(mid);
        auto* bottom = reinterpret_cast<std::uint16_t*>(mid + pitch);
        top[-1] = Blend<kRgb565>(top[-1], cornerW);
        top[0] = Blend<kRgb565>(top[0], edgeW);
        top[1] = Blend<kRgb565>(top[1], cornerW);
        centreRow[-1] = Blend<kRgb565>(centreRow[-1], edgeW);
        centreRow[0] = Blend<kRgb565>(centreRow[0], centreW);
        centreRow[1] = Blend<kRgb565>(centreRow[1], edgeW);
        bottom[-1] = Blend<kRgb565>(bottom[-1], cornerW);
        bottom[0] = Blend<kRgb565>(bottom[0], edgeW);
        bottom[1] = Blend<kRgb565>(bottom[1], cornerW);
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

#include "engine/render/software_depth_fill.h"

#include "engine/render/texture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

// The colour masks of a 16-bit target we draw into; all zero for any other target.
struct Masks {
    std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
};

Masks TargetMasks(const PixelBufferDesc& target) {
    Masks m;
    if (target.bytesPerPixel != 2)
        return m;
    // A 16-bit buffer with other masks (4-4-4-4, 1-5-5-5) is not ours to draw.
    const bool rgb565 = target.bitCount == 16 && (target.greenMask == 0x7E0 || target.greenMask == 0);
    const bool rgb555 = target.bitCount == 15;
    if (!rgb565 && !rgb555)
        return m;
    if (target.redMask == 0 && target.greenMask == 0 && target.blueMask == 0) {
        m.red = rgb565 ? 0xF800 : 0x7C00;
        m.green = rgb565 ? 0x7E0 : 0x3E0;
        m.blue = 0x1F;
        return m;
    }
    m.red = target.redMask & 0xFFFF;
    m.green = target.greenMask & 0xFFFF;
    m.blue = target.blueMask & 0xFFFF;
    m.alpha = target.alphaMask & 0xFFFF;
    return m;
}

std::uint16_t ConvertColour(std::uint32_t colour, const Masks& m) {
    return std::uint16_t(
        InsertChannel8(std::uint8_t(colour >> 16), m.red) | InsertChannel8(std::uint8_t(colour >> 8), m.green) |
        InsertChannel8(std::uint8_t(colour), m.blue) | InsertChannel8(std::uint8_t(colour >> 24), m.alpha));
}

std::uint32_t BlendChannel(std::uint32_t source, std::uint32_t old, std::uint32_t alpha, std::uint32_t mask) {
    return (((source & mask) * alpha + (old & mask) * (256 - alpha)) >> 8) & mask;
}

std::uint16_t Blend(std::uint16_t source, std::uint16_t old, std::uint32_t alpha, const Masks& m) {
    return std::uint16_t(BlendChannel(source, old, alpha, m.red) | BlendChannel(source, old, alpha, m.green) |
                         BlendChannel(source, old, alpha, m.blue) | BlendChannel(source, old, alpha, m.alpha));
}

// truncate(z x 65536), held to the range of a depth value; NaN gives the nearest.
std::uint32_t DepthValue(double z) {
    const double scaled = z * 65536.0;
    if (!(scaled > 0.0))
        return 0;
    if (scaled >= 65535.0)
        return 0xFFFF;
    return std::uint32_t(scaled);
}

// The first pixel index whose centre is at or right of (below) edge, held to 0..limit. Compared
// as doubles before any conversion, so that no coordinate converts out of range.
std::int64_t FirstCentre(double edge, std::int64_t limit) {
    const double first = std::ceil(edge - 0.5);
    if (!(first > 0.0))
        return 0;
    if (first >= double(limit))
        return limit;
    return std::int64_t(first);
}

bool Finite(const TLVertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The x of the edge from p to q at height y; q lies below p.
double EdgeX(const TLVertex& p, const TLVertex& q, double y) {
    return double(p.x) + (y - double(p.y)) * (double(q.x) - double(p.x)) / (double(q.y) - double(p.y));
}

} // namespace

void FillTriangleSoftware(const TLVertex* a, const TLVertex* b, const TLVertex* c, const PixelBufferDesc* target,
                          std::uint16_t* depth, std::uint32_t colour) {
    if (!a || !b || !c || !target || target->width == 0 || target->height == 0)
        return;
    if (!Finite(*a) || !Finite(*b) || !Finite(*c))
        return;
    const bool withPixels = target->bits != nullptr;
    Masks masks;
    if (withPixels) {
        masks = TargetMasks(*target);
        if (masks.red == 0 && masks.green == 0 && masks.blue == 0)
            return;
        if (target->pitch < 0 || std::int64_t(target->pitch) < std::int64_t(target->width) * 2)
            return;
    } else if (!depth) {
        return;
    }

    const double e1x = double(b->x) - a->x, e1y = double(b->y) - a->y, e1z = double(b->z) - a->z;
    const double e2x = double(c->x) - a->x, e2y = double(c->y) - a->y, e2z = double(c->z) - a->z;
    const double area = e2y * e1x - e1y * e2x;
    // Wound the other way, or a line that covers no pixel centre.
    if (!(area > 0.0))
        return;

    const std::uint16_t pixel = ConvertColour(colour, masks);
    const std::uint32_t alpha = colour >> 24;
    const std::uint32_t bias = alpha != 0xFF ? 4 : 0;

    const float width = float(target->width), height = float(target->height);
    if ((a->x < 0.0f && b->x < 0.0f && c->x < 0.0f) || (a->y < 0.0f && b->y < 0.0f && c->y < 0.0f) ||
        (a->x > width && b->x > width && c->x > width) || (a->y > height && b->y > height && c->y > height))
        return;

    // z over the screen plane: z = a.z + dzdx (x - a.x) + dzdy (y - a.y).
    const double dzdx = (e1z * e2y - e2z * e1y) / area;
    const double dzdy = (e1x * e2z - e2x * e1z) / area;

    const TLVertex* top = a;
    const TLVertex* mid = b;
    const TLVertex* bottom = c;
    if (mid->y < top->y)
        std::swap(top, mid);
    if (bottom->y < mid->y)
        std::swap(mid, bottom);
    if (mid->y < top->y)
        std::swap(top, mid);

    const std::int64_t rows = target->height;
    const std::int64_t firstRow = FirstCentre(top->y, rows);
    const std::int64_t endRow = FirstCentre(bottom->y, rows);
    if (firstRow >= endRow)
        return;

    // The long edge runs from top to bottom, the two short ones meet at mid; rows are clipped to
    // the target, so any height is filled.
    const std::int64_t columns = target->width;
    for (std::int64_t row = firstRow; row < endRow; ++row) {
        const double y = double(row) + 0.5;
        const double across = EdgeX(*top, *bottom, y);
        const double side = y < mid->y ? EdgeX(*top, *mid, y) : EdgeX(*mid, *bottom, y);
        const std::int64_t first = FirstCentre(std::min(across, side), columns);
        const std::int64_t end = FirstCentre(std::max(across, side), columns);
        if (first >= end)
            continue;
        const double zFirst = double(a->z) + dzdx * (double(first) + 0.5 - a->x) + dzdy * (double(row) + 0.5 - a->y);
        std::uint16_t* depthRow = depth ? depth + std::size_t(row) * std::size_t(columns) : nullptr;
        std::uint8_t* pixelRow = withPixels ? target->bits + std::size_t(row) * std::size_t(target->pitch) : nullptr;
        for (std::int64_t x = first; x < end; ++x) {
            if (depthRow) {
                const std::uint32_t value = DepthValue(zFirst + dzdx * double(x - first));
                if (value > std::uint32_t(depthRow[x]) + bias)
                    continue;
                depthRow[x] = std::uint16_t(value);
            }
            if (!pixelRow)
                continue;
            std::uint8_t* at = pixelRow + std::size_t(x) * 2;
            std::uint16_t out = pixel;
            if (alpha != 0xFF) {
                std::uint16_t old;
                std::memcpy(&old, at, 2);
                out = Blend(pixel, old, alpha, masks);
            }
            std::memcpy(at, &out, 2);
        }
    }
}

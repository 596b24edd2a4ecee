#pragma once
// Painting helpers the generator's art writers share: colours with alpha, shapes as signed
// distances, pixels averaged over n x n samples, text as a coverage mask, and output folders.

#include "engine/ui/font.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

namespace datagen {

struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;
};

constexpr Rgba kClear{};

inline Rgba Opaque(double r, double g, double b) {
    return {r, g, b, 1.0};
}

inline Rgba Mix(Rgba a, Rgba b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Paints c over the colour below by its alpha times coverage.
inline Rgba Over(Rgba below, Rgba c, double coverage = 1.0) {
    if (coverage <= 0.0)
        return below;
    const double a = std::clamp(c.a * coverage, 0.0, 1.0);
    const double out = a + below.a * (1.0 - a);
    if (out <= 0.0)
        return kClear;
    auto channel = [&](double top, double bottom) { return (top * a + bottom * below.a * (1.0 - a)) / out; };
    return {channel(c.r, below.r), channel(c.g, below.g), channel(c.b, below.b), out};
}

// Shapes: signed distances in pixels, negative inside; Cover turns one into a coverage with a
// one-pixel soft edge.
inline double Cover(double distance) {
    return std::clamp(0.5 - distance, 0.0, 1.0);
}

inline double BoxDistance(double x, double y, double x0, double y0, double x1, double y1) {
    return std::max(std::max(x0 - x, x - x1), std::max(y0 - y, y - y1));
}

using Painter = std::function<Rgba(double x, double y)>;

inline std::uint8_t Byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
}

// Pixel (x, y) as the average of n x n samples, colours weighted by their alpha: B, G, R into
// bgr (black where nothing covers it) and the alpha returned.
inline std::uint8_t AveragePixel(const Painter& paint, int x, int y, int n, std::uint8_t* bgr) {
    double r = 0, g = 0, b = 0, a = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const Rgba c = paint(x + (i + 0.5) / n, y + (j + 0.5) / n);
            r += c.r * c.a;
            g += c.g * c.a;
            b += c.b * c.a;
            a += c.a;
        }
    if (a > 0.0) {
        bgr[0] = Byte(b / a);
        bgr[1] = Byte(g / a);
        bgr[2] = Byte(r / a);
    } else {
        bgr[0] = bgr[1] = bgr[2] = 0;
    }
    return Byte(a / (n * n) * 255.0);
}

// The coverage (0..1) of a line of text across a w x h picture.
struct TextMask {
    int width = 0, height = 0;
    std::vector<std::uint8_t> coverage;
    double At(double x, double y) const {
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        if (coverage.empty() || ix < 0 || iy < 0 || ix >= width || iy >= height)
            return 0.0;
        return coverage[static_cast<std::size_t>(iy) * width + ix] / 255.0;
    }
};

// The text drawn in white by the font, centred across w x h with its top at `top`; empty
// without a font.
inline TextMask DrawTextMask(CFont* font, int w, int h, int top, const char* text) {
    TextMask mask;
    if (!font)
        return mask;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h, 0);
    SurfaceDesc target;
    target.bits = reinterpret_cast<std::uint8_t*>(pixels.data());
    target.width = w;
    target.height = h;
    target.pitch = 4 * w;
    target.bitsPerPixel = 32;
    const ImageRect clip{0, 0, w - 1, h - 1};
    font->DrawTextLine(&target, (w - font->GetTextWidth(text)) / 2, top, text, clip, -1);
    mask.width = w;
    mask.height = h;
    mask.coverage.resize(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i)
        mask.coverage[i] = static_cast<std::uint8_t>(pixels[i] >> 16);
    return mask;
}

inline bool CreateFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        std::fprintf(stderr, "datagen: creating %s: %s\n", folder.c_str(), ec.message().c_str());
    return !ec;
}

} // namespace datagen

// The reference section's photographs: old prints painted from a handful of scenes (a camp of
// tents, a battery of guns, a farm, a river crossing, a railway, a seated soldier), each laid
// out by its own seed, in sepia with grain, a vignette and the print's white margin.
#include "tools/datagen/reference_art_photos.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace datagen::reference {

namespace {

// A repeatable number in 0..1 from integers.
double Hash(int a, int b, int c) {
    std::uint32_t h = static_cast<std::uint32_t>(a) * 0x8DA6B343u ^ static_cast<std::uint32_t>(b) * 0xD8163841u ^
                      static_cast<std::uint32_t>(c) * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return (h & 0xFFFFFF) / static_cast<double>(0x1000000);
}

double Smooth(double d, double px) {
    return std::clamp(0.5 - d / px, 0.0, 1.0);
}

double Box(double u, double v, double x0, double y0, double x1, double y1) {
    return std::max(std::max(x0 - u, u - x1), std::max(y0 - v, v - y1));
}

double Disc(double u, double v, double cx, double cy, double r) {
    return std::hypot(u - cx, v - cy) - r;
}

double Segment(double u, double v, double x0, double y0, double x1, double y1, double w) {
    const double vx = x1 - x0, vy = y1 - y0, len2 = vx * vx + vy * vy;
    const double t = len2 > 0 ? std::clamp(((u - x0) * vx + (v - y0) * vy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(u - (x0 + t * vx), v - (y0 + t * vy)) - w / 2;
}

// A triangle with its apex at (cx, top) and its base from cx - half to cx + half at bottom.
double Tent(double u, double v, double cx, double top, double bottom, double half) {
    if (v > bottom)
        return v - bottom;
    const double t = (v - top) / (bottom - top);
    return std::max(top - v, std::fabs(u - cx) - half * std::max(t, 0.0));
}

struct Scene {
    int kind;
    int seed;
    double aspect; // width / height
};

// Luminance of the scene at (u, v): u across 0..aspect, v down 0..1; px is one pixel.
double SceneLight(const Scene& s, double u, double v, double px) {
    const double r0 = Hash(s.seed, 1, 0), r1 = Hash(s.seed, 2, 0), r2 = Hash(s.seed, 3, 0);
    const double horizon = 0.52 + 0.1 * r0 + 0.03 * std::sin(u * (3 + 4 * r1) + 6 * r2);
    // Sky pale at the horizon, ground darker towards the viewer.
    double l = v < horizon ? 0.86 - 0.25 * (horizon - v) : 0.55 - 0.25 * (v - horizon) / (1 - horizon);
    l += 0.05 * std::sin(u * 40 + v * 7) * (v > horizon ? 1 : 0);
    // Far hills.
    const double hill = horizon - 0.08 - 0.05 * std::sin(u * (2 + 3 * r2) + r0 * 9);
    if (v > hill && v < horizon)
        l = std::min(l, 0.7);
    auto paint = [&](double distance, double tone) { l += (tone - l) * Smooth(distance, px); };

    switch (s.kind) {
        case 0: { // a camp: rows of tents and a flag
            for (int row = 0; row < 2; ++row)
                for (int i = 0; i < 6; ++i) {
                    const double scale = row ? 1.4 : 1.0;
                    const double cx = 0.12 + i * 0.24 * scale + 0.05 * Hash(s.seed, i, row) + row * 0.05;
                    const double bottom = horizon + 0.06 + row * 0.2;
                    const double size = 0.07 * scale;
                    paint(Tent(u, v, cx, bottom - size * 1.3, bottom, size), 0.92);
                    paint(Tent(u, v, cx, bottom - size * 0.6, bottom, size * 0.25), 0.2);
                }
            const double pole = 0.2 + 0.6 * r1;
            paint(Segment(u, v, pole, horizon - 0.3, pole, horizon + 0.05, 0.008), 0.15);
            paint(Box(u, v, pole, horizon - 0.3, pole + 0.12, horizon - 0.22) +
                      0.004 * std::sin((u - pole) * 60 + v * 10),
                  0.35);
            break;
        }
        case 1: { // a battery: guns on their carriages, crews beside them
            for (int i = 0; i < 3; ++i) {
                const double x = 0.2 + i * 0.45 + 0.05 * Hash(s.seed, i, 5);
                const double y = horizon + 0.18 + 0.08 * i;
                const double k = 1.0 + 0.4 * i;
                paint(Segment(u, v, x - 0.02 * k, y - 0.02 * k, x + 0.16 * k, y - 0.07 * k, 0.035 * k), 0.12);
                paint(std::fabs(Disc(u, v, x, y + 0.01 * k, 0.055 * k)) - 0.008 * k, 0.1);
                paint(Segment(u, v, x, y + 0.01 * k, x - 0.14 * k, y + 0.07 * k, 0.015 * k), 0.15);
                const double man = x + 0.2 * k;
                paint(Disc(u, v, man, y - 0.16 * k, 0.018 * k), 0.2);
                paint(Box(u, v, man - 0.018 * k, y - 0.14 * k, man + 0.018 * k, y - 0.05 * k), 0.22);
                paint(Box(u, v, man - 0.014 * k, y - 0.05 * k, man + 0.014 * k, y + 0.04 * k), 0.25);
            }
            break;
        }
        case 2: { // a farm: a house, a fence and trees
            const double hx = 0.3 + 0.5 * r1, hy = horizon + 0.05;
            paint(Box(u, v, hx - 0.16, hy - 0.14, hx + 0.16, hy), 0.8);
            paint(Tent(u, v, hx, hy - 0.27, hy - 0.14, 0.19), 0.3);
            paint(Box(u, v, hx - 0.03, hy - 0.08, hx + 0.03, hy), 0.2);
            for (int w = -1; w <= 1; w += 2)
                paint(Box(u, v, hx + w * 0.1 - 0.025, hy - 0.11, hx + w * 0.1 + 0.025, hy - 0.06), 0.25);
            for (int i = 0; i < 4; ++i) {
                const double tx = Hash(s.seed, i, 9) * s.aspect, ty = horizon + 0.02;
                const double size = 0.06 + 0.05 * Hash(s.seed, i, 10);
                paint(Segment(u, v, tx, ty, tx, ty - size * 1.6, size * 0.25), 0.18);
                paint(Disc(u, v, tx, ty - size * 2.2, size) + 0.01 * std::sin(u * 90) * std::sin(v * 80), 0.28);
            }
            const double fence = horizon + 0.22;
            paint(Segment(u, v, 0, fence, s.aspect, fence + 0.02, 0.008), 0.2);
            paint(Segment(u, v, 0, fence + 0.04, s.aspect, fence + 0.06, 0.008), 0.2);
            for (double x = 0.03; x < s.aspect; x += 0.11)
                paint(Segment(u, v, x, fence - 0.03, x, fence + 0.09, 0.012), 0.18);
            break;
        }
        case 3: { // a river crossing: water, a bridge on piers, trees on the banks
            const double top = horizon + 0.08, bottom = horizon + 0.24;
            if (v > top && v < bottom)
                l = 0.7 + 0.12 * std::sin(u * 70 + v * 200 * (0.5 + r2));
            paint(Box(u, v, -1, horizon - 0.02, 2, horizon + 0.015), 0.22);
            for (int i = 0; i < 5; ++i) {
                const double x = 0.1 + i * s.aspect / 5;
                paint(Box(u, v, x - 0.015, horizon, x + 0.015, top + 0.03), 0.18);
            }
            for (int i = 0; i < 7; ++i) {
                const double tx = Hash(s.seed, i, 11) * s.aspect;
                paint(Disc(u, v, tx, horizon - 0.05, 0.05 + 0.03 * Hash(s.seed, i, 12)), 0.3);
            }
            break;
        }
        case 4: { // a railway: rails running to the horizon, a station house and telegraph poles
            const double vanish = s.aspect * (0.3 + 0.4 * r1);
            for (int side = -1; side <= 1; side += 2)
                paint(Segment(u, v, vanish + side * 0.01, horizon, vanish + side * 0.45, 1.05, 0.012), 0.12);
            for (int i = 0; i < 12; ++i) {
                const double t = std::pow(i / 12.0, 1.6);
                const double y = horizon + (1.05 - horizon) * t, half = 0.01 + 0.5 * t;
                paint(Segment(u, v, vanish - half, y, vanish + half, y, 0.004 + 0.01 * t), 0.3);
            }
            const double sx = vanish + 0.25;
            paint(Box(u, v, sx, horizon - 0.12, sx + 0.25, horizon + 0.02), 0.75);
            paint(Tent(u, v, sx + 0.125, horizon - 0.2, horizon - 0.12, 0.16), 0.28);
            for (int i = 0; i < 4; ++i) {
                const double px0 = vanish - 0.1 - i * 0.25, pt = horizon - 0.1 - i * 0.06;
                paint(Segment(u, v, px0, pt, px0, horizon + 0.02 + i * 0.08, 0.01), 0.15);
                paint(Segment(u, v, px0 - 0.04, pt + 0.02, px0 + 0.04, pt + 0.02, 0.008), 0.15);
            }
            break;
        }
        default: { // a seated soldier against a painted studio backdrop
            l = 0.62 + 0.15 * std::sin(u * 5 + r0 * 6) * std::sin(v * 4);
            const double cx = s.aspect / 2 + 0.1 * (r1 - 0.5);
            paint(Box(u, v, cx - 0.2, 0.55, cx + 0.2, 1.1) - 0.05, 0.18);            // coat
            paint((std::hypot((u - cx) / 0.09, (v - 0.36) / 0.12) - 1) * 0.09, 0.7); // face
            paint(Box(u, v, cx - 0.11, 0.2, cx + 0.11, 0.26), 0.12);                 // cap and its crown
            paint(Box(u, v, cx - 0.07, 0.13, cx + 0.07, 0.22), 0.15);
            if (r2 > 0.5)
                paint((std::hypot((u - cx) / 0.07, (v - 0.47) / 0.05) - 1) * 0.05, 0.3); // a beard
            for (int b = 0; b < 5; ++b)
                paint(Disc(u, v, cx, 0.62 + b * 0.07, 0.008), 0.8); // buttons
            paint(Box(u, v, s.aspect - 0.35, 0.6, s.aspect - 0.28, 1.1), 0.35);
            break;
        }
    }
    return std::clamp(l, 0.0, 1.0);
}

} // namespace

Painter PhotoPainter(int setIndex, int frame, int w, int h) {
    const Scene scene{PhotoScene(setIndex, frame), setIndex * 31 + frame * 7 + 3, static_cast<double>(w) / h};
    const double age = Hash(scene.seed, 99, 1);
    const int margin = std::max(2, h / 24);
    // The scene is painted once at half the size and enlarged: old prints are soft, and one
    // painter serves every frame of a thumbnail button.
    const int sw = std::max(2, w / 2), sh = std::max(2, h / 2);
    auto light = std::make_shared<std::vector<float>>(static_cast<std::size_t>(sw) * sh);
    for (int sy = 0; sy < sh; ++sy)
        for (int sx = 0; sx < sw; ++sx) {
            const double u = (sx + 0.5) * w / sw / h, v = (sy + 0.5) / sh;
            (*light)[static_cast<std::size_t>(sy) * sw + sx] = static_cast<float>(SceneLight(scene, u, v, 1.0 / sh));
        }
    return [=](double x, double y) {
        if (x < margin || y < margin || x > w - margin || y > h - margin)
            return Opaque(236, 230, 214); // the print's margin
        const double fx = std::clamp(x / w * sw - 0.5, 0.0, sw - 1.0), fy = std::clamp(y / h * sh - 0.5, 0.0, sh - 1.0);
        const int x0 = std::min(static_cast<int>(fx), sw - 2), y0 = std::min(static_cast<int>(fy), sh - 2);
        const double tx = fx - x0, ty = fy - y0;
        auto at = [&](int i, int j) { return (*light)[static_cast<std::size_t>(j) * sw + i]; };
        double l = (at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx) * (1 - ty) +
                   (at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx) * ty;
        // Vignette, faded highlights, grain and, on a full-size print, a scratch.
        const double cx = (x / w - 0.5) * 2, cy = (y / h - 0.5) * 2;
        l *= 1.0 - 0.35 * std::min(1.0, (cx * cx + cy * cy) * 0.6);
        l = 0.1 + 0.8 * l + 0.06 * (Hash(static_cast<int>(x), static_cast<int>(y), scene.seed) - 0.5);
        if (w >= 200 && std::fabs(x - w * (0.2 + 0.6 * age)) < 0.6 &&
            Hash(static_cast<int>(y) / 6, scene.seed, 7) > 0.4)
            l = std::min(1.0, l + 0.25);
        l = std::clamp(l, 0.0, 1.0);
        return Opaque(40 + 205 * l, 28 + 190 * l, 16 + 150 * l * l);
    };
}

} // namespace datagen::reference

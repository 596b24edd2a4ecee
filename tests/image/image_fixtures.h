#pragma once
// Small images built by the tests, and a plain per-pixel reference of what drawing them
// must do to a target of each format.

#include "engine/image/surface_desc.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, static_cast<std::uint16_t>(v));
    Put16(b, static_cast<std::uint16_t>(v >> 16));
}

// A "QK" block from a palette and rows: plain rows are index bytes, run-length rows are
// run code bytes (each ending in its end code).
inline Bytes MakeQK(int width, int height, const std::vector<std::uint16_t>& palette, const std::vector<Bytes>& rows,
                    bool runLength, int paletteFormat = 15) {
    Bytes b = {'Q', 'K'};
    Put32(b, 0);
    Put16(b, static_cast<std::uint16_t>(width));
    Put16(b, static_cast<std::uint16_t>(height));
    b.push_back(runLength ? 1 : 0);
    Put16(b, static_cast<std::uint16_t>(palette.size()));
    b.push_back(static_cast<std::uint8_t>(paletteFormat));
    b.push_back(0);
    b.push_back(0);
    b.push_back(3);
    for (int i = 0; i < 16; ++i)
        b.push_back(0);
    for (auto c : palette)
        Put16(b, c);
    if (!runLength) {
        for (const auto& r : rows)
            b.insert(b.end(), r.begin(), r.end());
    } else {
        std::size_t table = b.size();
        b.resize(b.size() + 4 * rows.size());
        for (std::size_t y = 0; y < rows.size(); ++y) {
            std::uint32_t at = static_cast<std::uint32_t>(b.size());
            std::memcpy(&b[table + 4 * y], &at, 4);
            b.insert(b.end(), rows[y].begin(), rows[y].end());
        }
    }
    std::uint32_t total = static_cast<std::uint32_t>(b.size());
    std::memcpy(&b[2], &total, 4);
    return b;
}

// A "C2" block laid out by hand: plain rows are u16 pixel words as bytes, run-length rows
// are run code bytes (each ending in its end code). Bounds and reserved bytes are zero.
inline Bytes MakeC2(int width, int height, int format, const std::vector<Bytes>& rows, bool runLength) {
    Bytes b = {'C', '2'};
    Put32(b, 100);
    Put32(b, 0); // total size, below
    Put32(b, static_cast<std::uint32_t>(width));
    Put32(b, static_cast<std::uint32_t>(height));
    Put32(b, static_cast<std::uint32_t>(format));
    b.push_back(runLength ? 1 : 0);
    b.resize(b.size() + 32, 0);
    std::size_t table = b.size();
    if (runLength)
        b.resize(b.size() + 4 * rows.size());
    for (std::size_t y = 0; y < rows.size(); ++y) {
        if (runLength) {
            std::uint32_t at = static_cast<std::uint32_t>(b.size());
            std::memcpy(&b[table + 4 * y], &at, 4);
        }
        b.insert(b.end(), rows[y].begin(), rows[y].end());
    }
    std::uint32_t total = static_cast<std::uint32_t>(b.size());
    std::memcpy(&b[6], &total, 4);
    return b;
}

// Run helpers for MakeQK and MakeC2 rows.
inline Bytes Long(std::uint8_t code, std::uint16_t n, std::initializer_list<std::uint8_t> data = {}) {
    Bytes b = {code};
    Put16(b, n);
    b.insert(b.end(), data);
    return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// What one sprite pixel does to the target.
struct Op {
    enum Kind { kNone, kColour, kBlend, kShadow } kind = kNone;
    std::uint16_t colour = 0; // 5-5-5
    int amount = 0;           // alpha 0..31 for kBlend, level 0..31 for kShadow
};

// A surface of any format with its own pixel memory, sized exactly (so that a write past
// the last row is caught by the address sanitizer).
struct TestSurface {
    TestSurface(int w, int h, int format, int extraPitch = 0) {
        desc.width = w;
        desc.height = h;
        desc.bitsPerPixel = format;
        desc.pitch = w * BytesPerPixelOf(format) + extraPitch;
        pixels.resize(static_cast<std::size_t>(desc.pitch) * h);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
        if (format == 32)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    pixels[static_cast<std::size_t>(y) * desc.pitch + 4 * x + 3] = 0;
        desc.bits = pixels.data();
    }
    TestSurface(const TestSurface& o) : desc(o.desc), pixels(o.pixels) { desc.bits = pixels.data(); }
    std::uint8_t* At(int x, int y) {
        return pixels.data() + static_cast<std::size_t>(y) * desc.pitch + x * BytesPerPixelOf(desc.bitsPerPixel);
    }
    SurfaceDesc desc;
    Bytes pixels;
};

// Reference pixel arithmetic, written from the formulas.
inline void RefLoad(const std::uint8_t* p, int format, int& r, int& g, int& b) {
    if (format == 15 || format == 16) {
        std::uint16_t c = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
        if (format == 16) {
            r = c >> 11;
            g = ((c >> 5) & 63) / 2;
            b = c & 31;
        } else {
            r = (c >> 10) & 31;
            g = (c >> 5) & 31;
            b = c & 31;
        }
        return;
    }
    b = p[0] / 8;
    g = p[1] / 8;
    r = p[2] / 8;
}
inline void RefStore(std::uint8_t* p, int format, int r, int g, int b) {
    if (format == 15 || format == 16) {
        std::uint16_t c = format == 15 ? static_cast<std::uint16_t>(r * 1024 + g * 32 + b)
                                       : static_cast<std::uint16_t>(r * 2048 + g * 2 * 32 + b);
        p[0] = static_cast<std::uint8_t>(c);
        p[1] = static_cast<std::uint8_t>(c >> 8);
        return;
    }
    p[0] = static_cast<std::uint8_t>(b * 8);
    p[1] = static_cast<std::uint8_t>(g * 8);
    p[2] = static_cast<std::uint8_t>(r * 8);
    if (format == 32)
        p[3] = 0;
}
inline int RefMix(int d, int s, int a) {
    int v = d + (s * a) / 32 - (d * a) / 32;
    return v < 0 ? 0 : v > 31 ? 31 : v;
}
// colour565: when the sprite's colours are 5-6-5 (16-bit targets), the exact word to store.
inline void RefApply(std::uint8_t* p, int format, const Op& op, int colour565 = -1) {
    int sr = (op.colour >> 10) & 31, sg = (op.colour >> 5) & 31, sb = op.colour & 31;
    int r, g, b;
    switch (op.kind) {
        case Op::kNone:
            return;
        case Op::kColour:
            if (format == 16 && colour565 >= 0) {
                p[0] = static_cast<std::uint8_t>(colour565);
                p[1] = static_cast<std::uint8_t>(colour565 >> 8);
                return;
            }
            RefStore(p, format, sr, sg, sb);
            return;
        case Op::kBlend:
            RefLoad(p, format, r, g, b);
            RefStore(p, format, RefMix(r, sr, op.amount), RefMix(g, sg, op.amount), RefMix(b, sb, op.amount));
            return;
        case Op::kShadow:
            RefLoad(p, format, r, g, b);
            RefStore(p, format, (31 - op.amount) * r / 32, (31 - op.amount) * g / 32, (31 - op.amount) * b / 32);
            return;
    }
}

} // namespace fixtures

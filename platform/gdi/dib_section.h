#pragma once
// DIB sections: pixel buffers in system memory that 2D code draws into directly. Rows are
// top-down and padded to a multiple of 4 bytes. Sixteen-bit sections are 5-5-5 unless made
// as 5-6-5; eight-bit sections hold bare indices (no colour table).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {

// A colour as the drawing calls exchange it: 0x00BBGGRR.
using ColorRef = std::uint32_t;
constexpr ColorRef kInvalidColor = 0xFFFFFFFFu;
inline ColorRef MakeColorRef(int r, int g, int b) {
    return static_cast<ColorRef>(r & 0xFF) | (static_cast<ColorRef>(g & 0xFF) << 8) |
           (static_cast<ColorRef>(b & 0xFF) << 16);
}
inline int RedOf(ColorRef c) {
    return c & 0xFF;
}
inline int GreenOf(ColorRef c) {
    return (c >> 8) & 0xFF;
}
inline int BlueOf(ColorRef c) {
    return (c >> 16) & 0xFF;
}
// 8-bit channels (0..255) cut to a 16-bit pixel word: 5-6-5, or 5-5-5.
inline std::uint16_t PackRgb16(int r, int g, int b, bool rgb565) {
    if (rgb565)
        return static_cast<std::uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
    return static_cast<std::uint16_t>(((r & 0xF8) << 7) | ((g & 0xF8) << 2) | (b >> 3));
}

// How pixel data outside a section is laid out (the info header of a BMP file).
struct BitmapInfo {
    int width = 0;
    int height = 0;                   // positive: rows bottom-up; negative: top-down
    int bitCount = 0;                 // 8, 16, 24 or 32
    bool rgb565 = false;              // 16 bits with 5-6-5 masks (otherwise 5-5-5)
    std::vector<ColorRef> colorTable; // 8 bits: colours of the indices, when known
};

// Largest side accepted for a section; larger requests fail.
constexpr int kMaxDibSide = 16384;

class DibSection {
public:
    // Null when the size or depth is not supported (depths 8, 16, 24, 32; sides 1..kMaxDibSide).
    static std::unique_ptr<DibSection> Create(int width, int height, int bitsPerPixel, bool rgb565 = false);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int BitsPerPixel() const { return m_bitsPerPixel; }
    int BytesPerPixel() const { return m_bitsPerPixel / 8; }
    bool IsRgb565() const { return m_rgb565; }
    int Pitch() const { return m_pitch; }
    std::uint8_t* Bits() { return m_pixels.data(); }
    const std::uint8_t* Bits() const { return m_pixels.data(); }
    std::uint8_t* Row(int y) { return m_pixels.data() + static_cast<std::size_t>(y) * m_pitch; }
    const std::uint8_t* Row(int y) const { return m_pixels.data() + static_cast<std::size_t>(y) * m_pitch; }
    std::size_t SizeBytes() const { return m_pixels.size(); }

    // Converts outside pixel data into the section (rows flipped for bottom-up data).
    // The data must hold every row the info describes; false when it doesn't or when the
    // layout is not supported. Sizes that differ copy the common part.
    bool SetBits(const BitmapInfo& info, const std::uint8_t* data, std::size_t size);

    // kInvalidColor outside. Eight-bit pixels read as grey levels of their index.
    ColorRef GetPixel(int x, int y) const;
    bool SetPixel(int x, int y, ColorRef color);

private:
    DibSection() = default;
    int m_width = 0;
    int m_height = 0;
    int m_bitsPerPixel = 0;
    int m_pitch = 0;
    bool m_rgb565 = false;
    std::vector<std::uint8_t> m_pixels;
};

// Row size of a BMP-style pixel row: padded to 4 bytes.
inline std::size_t DibRowBytes(int width, int bitCount) {
    return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bitCount) + 31) / 32) * 4;
}

} // namespace platform

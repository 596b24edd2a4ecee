/*
 * Stores pixels and converts them between depths, with ColorRef as the common form in the middle.
 * ReadPixel turns a stored pixel into a colour and WritePixel does the reverse; SetBits, GetPixel
 * and SetPixel are built on that pair. SetBits skips the conversion where the two layouts agree
 * and copies bytes instead. Create is the way to get a section and fixes its size, depth and
 * pitch.
 */
#include "platform/gdi/dib_section.h"
#include "platform/system/unaligned.h"

#include <cstring>

namespace platform {
namespace {

ColorRef Expand16(std::uint16_t c, bool rgb565) {
    int r, g, b;
    if (rgb565) {
        r = (c >> 11) & 31;
        g = (c >> 5) & 63;
        b = c & 31;
        // The top bits are repeated at the bottom so that full intensity stays full: 31 becomes
        // 248 | 7 = 255, where a plain shift would stop at 248. Six-bit green does the same with
        // 63: 252 | 3 = 255.
        return MakeColorRef((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
    }
    r = (c >> 10) & 31;
    g = (c >> 5) & 31;
    b = c & 31;
    return MakeColorRef((r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2));
}

// Reads one pixel of a row in the given layout as a colour.
ColorRef ReadPixel(const std::uint8_t* row, int x, int bitCount, bool rgb565, const std::vector<ColorRef>* table) {
    switch (bitCount) {
        case 8: {
            int i = row[x];
            if (table && i < static_cast<int>(table->size()))
                return (*table)[i];
            // With no table, or an index past its end, the index itself serves as a grey level.
            return MakeColorRef(i, i, i);
        }
        case 16:
            return Expand16(LoadUnaligned<std::uint16_t>(row + 2 * x), rgb565);
        case 24:
            return MakeColorRef(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        case 32:
            return MakeColorRef(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
        default:
            return 0;
    }
}

void WritePixel(std::uint8_t* row, int x, int bitCount, bool rgb565, ColorRef c) {
    switch (bitCount) {
        case 8:
            // The weights add up to 256, so white stays 255 and a grey of level i is stored as i,
            // matching how ReadPixel reads it without a table.
            row[x] = static_cast<std::uint8_t>((RedOf(c) * 77 + GreenOf(c) * 150 + BlueOf(c) * 29) >> 8);
            break;
        case 16:
            StoreUnaligned(row + 2 * x, PackRgb16(RedOf(c), GreenOf(c), BlueOf(c), rgb565));
            break;
        case 24:
            row[3 * x] = static_cast<std::uint8_t>(BlueOf(c));
            row[3 * x + 1] = static_cast<std::uint8_t>(GreenOf(c));
            row[3 * x + 2] = static_cast<std::uint8_t>(RedOf(c));
            break;
        case 32:
            row[4 * x] = static_cast<std::uint8_t>(BlueOf(c));
            row[4 * x + 1] = static_cast<std::uint8_t>(GreenOf(c));
            row[4 * x + 2] = static_cast<std::uint8_t>(RedOf(c));
            row[4 * x + 3] = 0;
            break;
    }
}

bool SupportedDepth(int bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

} // namespace

std::unique_ptr<DibSection> DibSection::Create(int width, int height, int bitsPerPixel, bool rgb565) {
    if (width < 1 || height < 1 || width > kMaxDibSide || height > kMaxDibSide || !SupportedDepth(bitsPerPixel))
        return nullptr;
    std::unique_ptr<DibSection> dib(new DibSection);
    dib->m_width = width;
    dib->m_height = height;
    dib->m_bitsPerPixel = bitsPerPixel;
    // The flag stays false at other depths, whatever the caller passed.
    dib->m_rgb565 = bitsPerPixel == 16 && rgb565;
    dib->m_pitch = static_cast<int>(DibRowBytes(width, bitsPerPixel));
    dib->m_pixels.assign(static_cast<std::size_t>(dib->m_pitch) * height, 0);
    return dib;
}

bool DibSection::SetBits(const BitmapInfo& info, const std::uint8_t* data, std::size_t size) {
    if (!SupportedDepth(info.bitCount) || info.width < 1 || info.height == 0)
        return false;
    int rows = info.height < 0 ? -info.height : info.height;
    std::size_t rowBytes = DibRowBytes(info.width, info.bitCount);
    if (rows > kMaxDibSide || info.width > kMaxDibSide || rowBytes * rows > size)
        return false;
    // Only the common part is written; section pixels to the right of it or below it keep their
    // old contents.
    int w = info.width < m_width ? info.width : m_width;
    int h = rows < m_height ? rows : m_height;
    bool same =
        info.bitCount == m_bitsPerPixel && (info.bitCount != 16 || info.rgb565 == m_rgb565) && info.bitCount != 8;
    for (int y = 0; y < h; ++y) {
        // Bottom-up data stores the last row first.
        int fileRow = info.height > 0 ? rows - 1 - y : y;
        // For bottom-up data of 3 rows, section row 0 comes from stored row 2.
        const std::uint8_t* src = data + rowBytes * fileRow;
        std::uint8_t* dst = Row(y);
        // Eight-bit to eight-bit copies the indices as they are and ignores the colour table;
        // other targets get the table's colours.
        if (same || (info.bitCount == 8 && m_bitsPerPixel == 8)) {
            std::memcpy(dst, src, static_cast<std::size_t>(w) * (info.bitCount / 8));
            continue;
        }
        for (int x = 0; x < w; ++x)
            WritePixel(dst, x, m_bitsPerPixel, m_rgb565,
                       ReadPixel(src, x, info.bitCount, info.rgb565, &info.colorTable));
    }
    return true;
}

ColorRef DibSection::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return kInvalidColor;
    return ReadPixel(Row(y), x, m_bitsPerPixel, m_rgb565, nullptr);
}

bool DibSection::SetPixel(int x, int y, ColorRef color) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return false;
    WritePixel(Row(y), x, m_bitsPerPixel, m_rgb565, color);
    return true;
}

} // namespace platform

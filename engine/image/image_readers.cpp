/*
 * Turns BMP, TGA and TIFF bytes into a DIB section with a separate alpha map, and writes TGA and
 * TIFF bytes back from that form. The TGA and TIFF readers work in one order: header fields, a
 * check that the data can hold the picture, allocation, then pixels copied as blue, green, red.
 * Both build into local variables and move them into the result only at the end, so a refusal
 * leaves the caller's result as it was. BMP data goes straight to the platform loader instead. The
 * writers produce layouts that the two hand-written readers accept.
 */
#include "engine/image/image_readers.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "platform/debug/debug.h"
#include "platform/gdi/bmp_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Gives false in every case, so a reader can log its reason and leave in a single return
// statement.
bool Refuse(const char* kind, const char* why) {
    DebugPrintf("%s image refused: %s\n", kind, why);
    return false;
}

// Blue, green, red, alpha pixels into blue, green, red pixels and an alpha row.
void SplitBgra(const std::uint8_t* __restrict in, std::uint8_t* __restrict bgr, std::uint8_t* __restrict alpha, int n) {
    // With n = 0 the last-pixel copy below would work at index -1.
    if (n < 1)
        return;
    // Four-byte stores that overlap: each pixel's spare byte is overwritten by the next.
    for (int x = 0; x < n - 1; ++x) {
        std::uint32_t v;
        std::memcpy(&v, in + 4 * x, 4);
        // For n = 2 this writes bytes 0 to 3 of the output, and the copy after the loop then
        // replaces byte 3 and fills 4 and 5.
        std::memcpy(bgr + 3 * x, &v, 4);
    }
    // The last pixel has no successor to overwrite a spare byte, so it is copied as exactly three
    // bytes; a four-byte store here would end one byte beyond the n pixels.
    std::memcpy(bgr + 3 * (n - 1), in + 4 * (n - 1), 3);
    for (int x = 0; x < n; ++x)
        alpha[x] = in[4 * x + 3];
}

} // namespace

// Unlike the other two readers, this one changes the result on failure too: the section becomes
// null. The alpha map is cleared so that a reused result can't keep the one of an earlier picture.
bool ReadBmp(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
    out.section = platform::LoadBmp(data, size);
    out.alpha.clear();
    return out.section != nullptr;
}

// Checks the header, locates the pixels, then decodes plain rows or packets into a 24-bit section.
// The alpha of 32-bit files goes to its own map, indexed by the same top-down row number as the
// section.
bool ReadTga(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
    if (!data || size < 18)
        return Refuse("TGA", "header cut short");
    int type = data[2];
    if (type != 2 && type != 10)
        return Refuse("TGA", "not a true-colour image");
    // Map length times entry size in whole bytes: 256 entries of 15 bits take 256 * ((15 + 7) / 8)
    // = 512 bytes.
    std::size_t mapBytes = static_cast<std::size_t>(data[5] | (data[6] << 8)) * ((data[7] + 7) / 8);
    int w = data[12] | (data[13] << 8);
    int h = data[14] | (data[15] << 8);
    int depth = data[16];
    bool topDown = (data[17] & 0x20) != 0;
    if (depth != 24 && depth != 32)
        return Refuse("TGA", "unsupported depth");
    if (w < 1 || h < 1)
        return Refuse("TGA", "empty image");
    // Pixels follow the 18-byte header, the identification field and the colour map, which counts
    // only when byte 1 says there is one. With a 10-byte identification and no map they start at
    // 28.
    std::size_t at = 18 + static_cast<std::size_t>(data[0]) + (data[1] ? mapBytes : 0);
    // Must come before the subtraction size - at below, which would wrap to a huge number if the
    // start lay past the end.
    if (at > size)
        return Refuse("TGA", "header fields beyond the file");
    int bpp = depth / 8;
    // The file must be able to hold the image before anything of its size is allocated: plain
    // rows exactly, run-length packets at least one head and one pixel per 128 pixels.
    std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // A 100 x 10 run-length picture with 32 bits has 1000 pixels, so at least 8 packets of 5
    // bytes: anything under 40 bytes is refused here. This is only a lower bound, so the packet
    // loop still checks each read.
    std::size_t least = type == 2 ? pixels * bpp : (pixels + 127) / 128 * (1 + static_cast<std::size_t>(bpp));
    if (least > size - at)
        return Refuse("TGA", "pixels cut short");
    auto section = platform::DibSection::Create(w, h, 24);
    if (!section)
        return Refuse("TGA", "size out of range");
    std::vector<std::uint8_t> alpha;
    if (bpp == 4)
        alpha.resize(static_cast<std::size_t>(w) * h);
    const std::uint8_t* p = data + at;
    const std::uint8_t* end = data + size;

    if (type == 2) {
        std::size_t rowBytes = static_cast<std::size_t>(w) * bpp;
        if (rowBytes * h > static_cast<std::size_t>(end - p))
            return Refuse("TGA", "pixels cut short");
        for (int i = 0; i < h; ++i, p += rowBytes) {
            // The data is read forwards in both cases and only the target row changes: with h = 3
            // a bottom-up file fills rows 2, 1, 0.
            int y = topDown ? i : h - 1 - i;
            std::uint8_t* row = section->Row(y);
            if (bpp == 3) {
                std::memcpy(row, p, rowBytes);
                continue;
            }
            SplitBgra(p, row, alpha.data() + static_cast<std::size_t>(y) * w, w);
        }
    } else {
        // Packets may run on from one row into the next; whatever is left at the last
        // pixel is ignored.
        int remaining = 0;
        bool isRun = false;
        // Holds the colour of the current run outside the row loop, because a run that continues
        // in the next row has no further bytes to read it from.
        std::uint8_t pixel[4] = {};
        for (int i = 0; i < h; ++i) {
            int y = topDown ? i : h - 1 - i;
            std::uint8_t* row = section->Row(y);
            std::uint8_t* a = bpp == 4 ? alpha.data() + static_cast<std::size_t>(y) * w : nullptr;
            int x = 0;
            while (x < w) {
                if (remaining == 0) {
                    if (p >= end)
                        return Refuse("TGA", "packets cut short");
                    std::uint8_t head = *p++;
                    // The low seven bits hold the length less one, so a packet covers 1 to 128
                    // pixels; bit 7 marks a run. 0x83 is a run of 4 pixels, 0x03 is 4 separate
                    // pixels.
                    remaining = (head & 0x7F) + 1;
                    isRun = (head & 0x80) != 0;
                    if (isRun) {
                        if (end - p < bpp)
                            return Refuse("TGA", "packets cut short");
                        std::memcpy(pixel, p, bpp);
                        p += bpp;
                    }
                }
                // Takes the part of the packet that fits in this row. With w = 10, x = 8 and 5
                // pixels remaining, 2 go here and 3 are left for the next row. Both operands are
                // at least 1 here, so the loop always advances.
                int n = std::min(remaining, w - x);
                std::uint8_t* o = row + 3 * x;
                if (isRun) {
                    for (int k = 0; k < n; ++k, o += 3) {
                        o[0] = pixel[0];
                        o[1] = pixel[1];
                        o[2] = pixel[2];
                    }
                    if (a)
                        std::memset(a + x, pixel[3], n);
                } else {
                    // Separate pixels are checked piece by piece as they are copied, not when the
                    // packet head is read, so a packet split over two rows is checked twice, each
                    // time for its own part.
                    if (static_cast<std::size_t>(end - p) < static_cast<std::size_t>(n) * bpp)
                        return Refuse("TGA", "packets cut short");
                    if (bpp == 3) {
                        std::memcpy(o, p, static_cast<std::size_t>(n) * 3);
                        p += 3 * n;
                    } else {
                        SplitBgra(p, o, a + x, n);
                        p += 4 * n;
                    }
                }
                x += n;
                remaining -= n;
            }
        }
    }
    // Reached only when every row is complete; until here the caller's result has not been
    // touched.
    out.section = std::move(section);
    out.alpha = std::move(alpha);
    return true;
}

namespace {

constexpr std::uint32_t kPhotometricRgb = 2;
// Stands for a directory without tag 262, so that a missing colour model can be reported apart
// from a wrong one.
constexpr std::uint32_t kNoPhotometric = 0xFFFFFFFFu;

// Reads numbers in the file's byte order from memory it does not own; the data must outlive it.
// U16 and U32 do no bounds check, so callers ask Has first. Value checks where the values lie, but
// expects the 12 bytes of the entry itself to be inside the file already.
class TiffReader {
public:
    TiffReader(const std::uint8_t* data, std::size_t size, bool bigEndian)
        : m_data(data), m_size(size), m_big(bigEndian) {}
    // Compares by subtraction because at + n could overflow with offsets taken from the file.
    bool Has(std::size_t at, std::size_t n) const { return at <= m_size && n <= m_size - at; }
    std::uint16_t U16(std::size_t at) const {
        const std::uint8_t* p = m_data + at;
        return m_big ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }
    std::uint32_t U32(std::size_t at) const {
        const std::uint8_t* p = m_data + at;
        if (m_big)
            return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    // Value i of an entry of type SHORT (3) or LONG (4); values that fit in four bytes sit
    // in the entry itself. False when the values lie outside the file.
    bool Value(std::size_t entry, std::uint32_t i, std::uint32_t& out) const {
        std::uint16_t type = U16(entry + 2);
        std::uint32_t count = U32(entry + 4);
        std::size_t unit = type == 3 ? 2 : type == 4 ? 4 : 0;
        if (!unit || i >= count)
            return false;
        // One LONG or two SHORTs fill at most four bytes and are read from the entry at byte 8.
        // Three SHORTs, as for the bit depths of an RGB picture, need 6 bytes, so the field at
        // byte 8 is then an offset into the file.
        std::size_t base = unit * count <= 4 ? entry + 8 : U32(entry + 8);
        std::size_t at = base + unit * i;
        if (!Has(at, unit))
            return false;
        out = unit == 2 ? U16(at) : U32(at);
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    bool m_big;
};

} // namespace

// Walks the first directory, checks that the layout is one it can copy directly, checks every
// strip, and only then allocates and converts. Later directories are not read.
bool ReadTiff(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
    if (!data || size < 8)
        return Refuse("TIFF", "header cut short");
    bool big = data[0] == 'M' && data[1] == 'M';
    if (!big && !(data[0] == 'I' && data[1] == 'I'))
        return Refuse("TIFF", "no byte order mark");
    TiffReader r(data, size, big);
    std::size_t ifd = r.U32(4);
    if (!r.Has(ifd, 2))
        return Refuse("TIFF", "directory outside the file");
    std::uint16_t entries = r.U16(ifd);
    // This one check covers all 12-byte entries, which lets the loop below read tags and call
    // Value without testing each entry.
    if (!r.Has(ifd + 2, 12u * entries))
        return Refuse("TIFF", "directory cut short");
    // Values for tags the directory leaves out: no compression, 8 bits, and all rows in one strip.
    // A missing sample count stays 1 and is refused further down.
    std::uint32_t w = 0, h = 0, compression = 1, samples = 1, rowsPerStrip = 0xFFFFFFFFu, bitsPerSample = 8;
    std::uint32_t planar = 1;
    std::uint32_t photometric = kNoPhotometric;
    std::size_t stripEntry = 0;
    for (std::uint16_t i = 0; i < entries; ++i) {
        std::size_t e = ifd + 2 + 12u * i;
        std::uint16_t tag = r.U16(e);
        std::uint32_t v = 0;
        bool known = true;
        switch (tag) {
            case 256:
                known = r.Value(e, 0, w);
                break;
            case 257:
                known = r.Value(e, 0, h);
                break;
            case 258:
                known = r.Value(e, 0, bitsPerSample);
                break;
            case 259:
                known = r.Value(e, 0, compression);
                break;
            case 262:
                known = r.Value(e, 0, photometric);
                break;
            case 273:
                // Only the place of the entry is kept, since the number of strip offsets to read
                // depends on the height and rows per strip, which may come from later entries.
                stripEntry = e;
                break;
            case 277:
                known = r.Value(e, 0, samples);
                break;
            case 278:
                known = r.Value(e, 0, rowsPerStrip);
                break;
            case 284:
                known = r.Value(e, 0, planar);
                break;
            default:
                (void)v;
                break;
        }
        if (!known)
            return Refuse("TIFF", "directory entry damaged");
    }
    if (compression != 1) {
        // This refusal alone also shows a message box; the others only write a debug line.
        platform::ShowMessageBox("Compressed Files Not Supproted", "TIFF image");
        return Refuse("TIFF", "compressed");
    }
    // Samples are taken as red, green, blue (and alpha): any other colour model would come
    // out as wrong colours.
    if (photometric == kNoPhotometric)
        return Refuse("TIFF", "no photometric interpretation (only RGB is read)");
    if (photometric != kPhotometricRgb) {
        char why[64];
        std::snprintf(why, sizeof why, "photometric interpretation %u is not RGB (2)", unsigned(photometric));
        return Refuse("TIFF", why);
    }
    if (samples != 3 && samples != 4)
        return Refuse("TIFF", "unsupported samples per pixel");
    if (bitsPerSample != 8 || planar != 1)
        return Refuse("TIFF", "unsupported sample layout");
    if (!stripEntry)
        return Refuse("TIFF", "no strips");
    // Zero rows per strip must be stopped here, because the strip count below divides by it. The
    // side limit also makes the later casts to int harmless.
    if (w < 1 || h < 1 || w > platform::kMaxDibSide || h > platform::kMaxDibSide || rowsPerStrip == 0)
        return Refuse("TIFF", "size out of range");
    // Taking the single-strip case first keeps the sum from wrapping: with the default 0xFFFFFFFF
    // and h = 100 it would come to 98 and give 0 strips. With 16 rows per strip, h = 100 gives 115
    // / 16 = 7 strips.
    std::uint32_t strips = rowsPerStrip >= h ? 1 : (h + rowsPerStrip - 1) / rowsPerStrip;
    std::uint32_t stripRows = std::min(rowsPerStrip, h);
    std::size_t rowBytes = static_cast<std::size_t>(w) * samples;
    // Every strip is checked against the file before the image is allocated.
    std::vector<std::uint32_t> stripOffsets(strips);
    for (std::uint32_t s = 0; s < strips; ++s) {
        // Also fails when the table lists fewer offsets than the height calls for.
        if (!r.Value(stripEntry, s, stripOffsets[s]))
            return Refuse("TIFF", "strip table damaged");
        // The last strip may be shorter: for 100 rows in strips of 16, strip 6 has 100 - 96 = 4
        // rows, and only those must be present.
        std::uint32_t rows = std::min(stripRows, h - s * stripRows);
        if (!r.Has(stripOffsets[s], rowBytes * rows))
            return Refuse("TIFF", "strip outside the file");
    }
    auto section = platform::DibSection::Create(static_cast<int>(w), static_cast<int>(h), 24);
    if (!section)
        return Refuse("TIFF", "size out of range");
    std::vector<std::uint8_t> alpha;
    if (samples == 4)
        alpha.resize(static_cast<std::size_t>(w) * h);
    for (std::uint32_t s = 0; s < strips; ++s) {
        std::uint32_t y0 = s * stripRows;
        std::uint32_t rows = std::min(stripRows, h - y0);
        const std::uint8_t* p = data + stripOffsets[s];
        for (std::uint32_t y = y0; y < y0 + rows; ++y) {
            std::uint8_t* row = section->Row(static_cast<int>(y));
            for (std::uint32_t x = 0; x < w; ++x, p += samples) {
                // TIFF stores red first while the section stores blue first, so the outer two
                // bytes change places.
                row[3 * x] = p[2];
                row[3 * x + 1] = p[1];
                row[3 * x + 2] = p[0];
                if (samples == 4)
                    alpha[static_cast<std::size_t>(y) * w + x] = p[3];
            }
        }
    }
    out.section = std::move(section);
    out.alpha = std::move(alpha);
    return true;
}

// Expects a 24-bit section; a non-null alpha map must have width x height bytes in top-down order
// and makes the file 32-bit.
std::vector<std::uint8_t> WriteTga(const platform::DibSection& section, const std::uint8_t* alpha, bool rle,
                                   bool topDown) {
    ByteWriter w;
    int width = section.Width(), height = section.Height();
    int bpp = alpha ? 4 : 3;
    w.U8(0);
    w.U8(0);
    w.U8(rle ? 10 : 2);
    w.Zeros(9);
    w.U16(static_cast<std::uint16_t>(width));
    w.U16(static_cast<std::uint16_t>(height));
    w.U8(static_cast<std::uint8_t>(bpp * 8));
    // Bit 5 gives the row order, and the low four bits give the number of alpha bits per pixel, 8
    // or 0.
    w.U8(static_cast<std::uint8_t>((topDown ? 0x20 : 0) | (alpha ? 8 : 0)));
    // Pixels in file order, then coded as one stream so that packets cross rows.
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * height * bpp);
    for (int i = 0; i < height; ++i) {
        int y = topDown ? i : height - 1 - i;
        const std::uint8_t* row = section.Row(y);
        for (int x = 0; x < width; ++x) {
            pixels.insert(pixels.end(), row + 3 * x, row + 3 * x + 3);
            if (alpha)
                pixels.push_back(alpha[static_cast<std::size_t>(y) * width + x]);
        }
    }
    if (!rle) {
        w.Bytes(pixels.data(), pixels.size());
        return std::move(w.Buffer());
    }
    std::size_t count = pixels.size() / bpp;
    // Compares whole pixels, alpha included, so equal colours with different alpha do not join in
    // a run.
    auto same = [&](std::size_t a, std::size_t b) { return std::memcmp(&pixels[a * bpp], &pixels[b * bpp], bpp) == 0; };
    std::size_t i = 0;
    while (i < count) {
        std::size_t n = 1;
        while (i + n < count && n < 128 && same(i, i + n))
            ++n;
        if (n > 1) {
            w.U8(static_cast<std::uint8_t>(0x80 | (n - 1)));
            w.Bytes(&pixels[i * bpp], bpp);
            i += n;
            continue;
        }
        n = 1;
        // Collects separate pixels until the next two are equal, leaving those for a run. For A B
        // C C it stops at n = 2, writes A B, and the next round codes C C as a run. The very last
        // pixel has no partner to compare with and is taken in.
        while (i + n < count && n < 128 && !(i + n + 1 < count && same(i + n, i + n + 1)))
            ++n;
        w.U8(static_cast<std::uint8_t>(n - 1));
        w.Bytes(&pixels[i * bpp], n * bpp);
        i += n;
    }
    return std::move(w.Buffer());
}

std::vector<std::uint8_t> WriteTiff(const platform::DibSection& section, const std::uint8_t* alpha, bool bigEndian,
                                    int rowsPerStrip) {
    int width = section.Width(), height = section.Height();
    int samples = alpha ? 4 : 3;
    // Zero, negative or too large values mean a single strip for the whole picture.
    if (rowsPerStrip < 1 || rowsPerStrip > height)
        rowsPerStrip = height;
    int strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<std::uint8_t> out;
    auto put16 = [&](std::uint32_t v) {
        if (bigEndian) {
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            out.push_back(static_cast<std::uint8_t>(v));
        } else {
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    };
    auto put32 = [&](std::uint32_t v) {
        if (bigEndian) {
            put16(v >> 16);
            put16(v & 0xFFFF);
        } else {
            put16(v & 0xFFFF);
            put16(v >> 16);
        }
    };
    out.push_back(bigEndian ? 'M' : 'I');
    out.push_back(bigEndian ? 'M' : 'I');
    put16(42);
    put32(8);
    // Directory first, then the strip table, then the pixels.
    const int entries = 8;
    // Header 8, entry count 2, eight entries of 12 and the next-directory offset 4 make 110. A
    // single strip starts there; with three strips the table takes 110 to 121 and pixels start at
    // 122.
    std::size_t ifdEnd = 8 + 2 + 12 * entries + 4;
    std::size_t table = ifdEnd;
    std::size_t pixelsAt = table + (strips > 1 ? 4u * strips : 0);
    std::size_t stripBytes = static_cast<std::size_t>(width) * samples * rowsPerStrip;
    put16(entries);
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        put16(tag);
        put16(type);
        put32(count);
        // A single SHORT belongs in the first two bytes of the value field. In big-endian files a
        // 32-bit write would put it in the last two, where a reader would not look.
        if (type == 3 && count == 1) {
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    };
    // Entries must stay in ascending tag order, as TIFF requires, and their number must match the
    // constant above, since the offsets are computed from it.
    entry(256, 4, 1, static_cast<std::uint32_t>(width));
    entry(257, 4, 1, static_cast<std::uint32_t>(height));
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    // A lone offset fits in the entry, so it is the pixel position itself; several offsets need
    // the table, and the entry then points to that.
    entry(273, 4, static_cast<std::uint32_t>(strips), static_cast<std::uint32_t>(strips > 1 ? table : pixelsAt));
    entry(277, 3, 1, static_cast<std::uint32_t>(samples));
    entry(278, 3, 1, static_cast<std::uint32_t>(rowsPerStrip));
    put32(0);
    if (strips > 1)
        for (int s = 0; s < strips; ++s)
            put32(static_cast<std::uint32_t>(pixelsAt + stripBytes * s));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = section.Row(y);
        for (int x = 0; x < width; ++x) {
            out.push_back(row[3 * x + 2]);
            out.push_back(row[3 * x + 1]);
            out.push_back(row[3 * x]);
            if (alpha)
                out.push_back(alpha[static_cast<std::size_t>(y) * width + x]);
        }
    }
    return out;
}

/*
 * Turns BMP bytes into a pixel section in two stages: the headers are checked against the byte
 * count first, and pixels are read after that succeeds. ParseBmp yields the layout, LoadBmp
 * creates a section to match and lets SetBits copy the rows, and LoadBmpFile puts a file read in
 * front. Failures come back as empty results; header refusals pass through Refuse, so the debug
 * output names the reason.
 */
#include "platform/gdi/bmp_file.h"

#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/system/unaligned.h"

#include <string>

namespace platform {
namespace {

std::uint32_t U32(const std::uint8_t* p) {
    return LoadUnaligned<std::uint32_t>(p);
}
std::int32_t I32(const std::uint8_t* p) {
    return LoadUnaligned<std::int32_t>(p);
}
std::uint16_t U16(const std::uint8_t* p) {
    return LoadUnaligned<std::uint16_t>(p);
}

std::nullopt_t Refuse(const char* why) {
    DebugOutput(std::string("BMP file refused: ") + why + "\n");
    return std::nullopt;
}

} // namespace

std::optional<BmpLayout> ParseBmp(const std::uint8_t* data, std::size_t size) {
    // The file header takes 14 bytes and the shortest accepted info header 40, so the fixed fields
    // read below, up to offset 49, lie inside the data.
    if (!data || size < 14 + 40)
        return Refuse("too short");
    if (data[0] != 'B' || data[1] != 'M')
        return Refuse("no BM signature");
    std::uint32_t pixelOffset = U32(data + 10);
    std::uint32_t headerSize = U32(data + 14);
    if (headerSize < 40 || headerSize > size - 14)
        return Refuse("bad info header size");
    BmpLayout layout;
    BitmapInfo& info = layout.info;
    info.width = I32(data + 18);
    info.height = I32(data + 22);
    info.bitCount = U16(data + 28);
    std::uint32_t compression = U32(data + 30);
    std::uint32_t colorsUsed = U32(data + 46);
    // Bounding the height on both sides also keeps the later negation valid, as the lowest int has
    // no positive counterpart.
    if (info.width < 1 || info.width > kMaxDibSide || info.height == 0 || info.height < -kMaxDibSide ||
        info.height > kMaxDibSide)
        return Refuse("bad size");
    if (info.bitCount != 8 && info.bitCount != 16 && info.bitCount != 24 && info.bitCount != 32)
        return Refuse("unsupported depth");
    if (compression == 3) {
        // Bit fields: the three masks follow a 40-byte header (or sit inside a longer one).
        if (info.bitCount != 16 && info.bitCount != 32)
            return Refuse("bit fields on an unsupported depth");
        if (14 + 40 + 12 > size)
            return Refuse("bit fields missing");
        std::uint32_t r = U32(data + 54), g = U32(data + 58), b = U32(data + 62);
        if (info.bitCount == 16 && r == 0xF800 && g == 0x07E0 && b == 0x001F)
            info.rgb565 = true;
        else if (info.bitCount == 16 && !(r == 0x7C00 && g == 0x03E0 && b == 0x001F))
            return Refuse("unsupported bit fields");
        else if (info.bitCount == 32 && !(r == 0xFF0000 && g == 0xFF00 && b == 0xFF))
            return Refuse("unsupported bit fields");
    } else if (compression != 0) {
        return Refuse("compressed");
    }
    if (info.bitCount == 8) {
        // A count of 0 stands for the full 256 entries.
        std::size_t entries = colorsUsed ? colorsUsed : 256;
        if (entries > 256)
            return Refuse("bad colour table size");
        std::size_t at = 14 + headerSize;
        // A table cut short by the end of the data is shortened, not refused: with 100 bytes left,
        // 25 entries are read. The header size check keeps at within size, so the subtraction
        // can't wrap.
        if (at + 4 * entries > size)
            entries = (size - at) / 4;
        for (std::size_t i = 0; i < entries; ++i) {
            const std::uint8_t* q = data + at + 4 * i;
            info.colorTable.push_back(MakeColorRef(q[2], q[1], q[0]));
        }
    }
    int rows = info.height < 0 ? -info.height : info.height;
    layout.pixelOffset = pixelOffset;
    // Padding counts: 5 pixels of 24 bits take 15 bytes, stored as 16, so 3 rows need 48.
    layout.pixelBytes = DibRowBytes(info.width, info.bitCount) * rows;
    // The offset is compared with size before being subtracted from it, so the remainder can't
    // wrap.
    if (pixelOffset < 14 + headerSize || pixelOffset > size || layout.pixelBytes > size - pixelOffset)
        return Refuse("pixels outside the file");
    return layout;
}

std::unique_ptr<DibSection> LoadBmp(const std::uint8_t* data, std::size_t size) {
    auto layout = ParseBmp(data, size);
    if (!layout)
        return nullptr;
    const BitmapInfo& info = layout->info;
    auto dib = DibSection::Create(info.width, info.height < 0 ? -info.height : info.height, info.bitCount, info.rgb565);
    if (!dib || !dib->SetBits(info, data + layout->pixelOffset, layout->pixelBytes))
        return nullptr;
    return dib;
}

std::unique_ptr<DibSection> LoadBmpFile(std::string_view gamePath) {
    auto data = ReadWholeFile(gamePath);
    if (!data) {
        DebugOutput("BMP file can't be read: " + std::string(gamePath) + "\n");
        return nullptr;
    }
    return LoadBmp(data->data(), data->size());
}

} // namespace platform

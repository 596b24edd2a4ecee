/*
 * Reads, draws, converts, builds and saves "C2" images, whose block is a header followed by plain
 * 16-bit words or by a row offset table and runs. Attach checks a block and points the image into
 * it; drawing, colour changes and saving work on that block and rely on those checks. BltRow picks
 * the image layout and target format once per row and hands over to templates that convert and
 * blend. BltFromGeneric goes the other way: it builds a block from a generic image, adopts it and
 * attaches it. Colour changes rewrite the block in place, so m_head and the stored header must
 * stay in step.
 */
#include "engine/image/rle_dib.h"

#include "engine/core/debug.h"
#include "engine/image/blend_tables.h"
#include "engine/image/generic_dib.h"
#include "platform/gdi/process_priority.h"

#include <algorithm>

using platform::PixelFormat;

namespace {

// Bounds both sides in Attach, so that the largest plain image takes 2 * 16384 * 16384 =
// 536,870,912 bytes, which still fits an int.
constexpr std::uint32_t kMaxC2Side = 16384;

// The runs of "C2" rows.
struct C2Runs {
    static constexpr std::uint8_t kEnd = kC2End;
    static constexpr std::uint8_t kTransparent = kC2Transparent;

    // Blended pixels are a word and an alpha byte, opaque ones a word alone. Transparent runs have
    // no data, so cutting into one advances its data pointer by 0.
    static int BytesPerPixel(std::uint8_t code) { return code == kC2Blend ? 3 : code == kC2Opaque ? 2 : 0; }

    // Moves p past a run only when the whole run lies before end. On every false return p stays
    // where it was, which RowIsSound needs when it adds 1 for the end code.
    [[gnu::always_inline]] static bool Read(const std::uint8_t*& p, const std::uint8_t* end, SpriteRun& run,
                                            bool* damaged = nullptr) {
        if (p >= end) {
            if (damaged)
                *damaged = true;
            return false;
        }
        // A code outside this range ends the row without setting *damaged, whether or not it is
        // the proper end code.
        std::uint8_t code = *p;
        if (code < kC2Transparent || code > kC2Opaque)
            return false;
        if (end - p < 3) {
            if (damaged)
                *damaged = true;
            return false;
        }
        run.code = code;
        run.n = LoadU16(p + 1);
        // A blended run of 5 pixels needs 3 + 5 * 3 = 18 bytes. A run of length 0 is accepted and
        // still moves p by 3, so loops over runs can't stall.
        std::size_t need = 3 + static_cast<std::size_t>(run.n) * BytesPerPixel(code);
        if (static_cast<std::size_t>(end - p) < need) {
            if (damaged)
                *damaged = true;
            return false;
        }
        run.data = p + 3;
        p += need;
        return true;
    }
};

// Returning false lets Attach log the reason and fail in one statement.
bool Refuse(const char* why) {
    DebugPrintf("C2 image refused: %s\n", why);
    return false;
}

// Drawing into one target format. An image word is first put into the target's own terms
// (Colour): a word of the target's layout for 16-bit targets, the 5-bit channels in the
// target's blue, green and red byte lanes for 24 and 32-bit ones. Blends then work in those
// terms only: blended runs take their source words through Colour a piece at a time, ahead of
// the blend loop.
template <bool Image565, PixelFormat Dst>
struct C2Target {
    static constexpr bool kWords = Dst == PixelFormat::Rgb555 || Dst == PixelFormat::Rgb565;
    static constexpr bool kDst565 = Dst == PixelFormat::Rgb565;
    static constexpr int kBytes = kWords ? 2 : Dst == PixelFormat::Rgb888 ? 3 : 4;

    static std::uint32_t Colour(std::uint16_t c) {
        if constexpr (kWords) {
            if constexpr (Image565 == kDst565)
                return c;
            else
                return kDst565 ? Rgb555To565(c) : Rgb565To555(c);
        } else {
            // Green of a 5-6-5 word loses its lowest bit here, so that all three lanes hold 0 to
            // 31: 0xFFFF becomes 0x001F1F1F.
            std::uint32_t r = Image565 ? c >> 11 : (c >> 10) & 31;
            std::uint32_t g = Image565 ? (c >> 6) & 31 : (c >> 5) & 31;
            return (c & 31u) | g << 8 | r << 16;
        }
    }

    // An opaque image word widened to 0x00RRGGBB; 5-6-5 words widen with their full green.
    static std::uint32_t Widen(std::uint16_t c) {
        // Channels are shifted up with zeros below them, so a white 5-6-5 word 0xFFFF widens to
        // 0x00F8FCF8, not to full white.
        std::uint32_t b = (c & 31u) << 3;
        std::uint32_t g = Image565 ? ((c >> 5) & 63u) << 2 : ((c >> 5) & 31u) << 3;
        std::uint32_t r = (Image565 ? (c >> 11) & 31u : (c >> 10) & 31u) << 3;
        return b | g << 8 | r << 16;
    }
    // The widening of a word is the widening of its low byte or'ed with that of its high byte
    // (no channel's bits move across the two when widened), so two tables of 256 do it.
    struct WideningTables {
        // For 5-6-5 words the six green bits straddle the two bytes, three in each; or'ing the two
        // entries joins them again.
        std::uint32_t low[256], high[256];
        WideningTables() {
            for (int i = 0; i < 256; ++i) {
                low[i] = Widen(static_cast<std::uint16_t>(i));
                high[i] = Widen(static_cast<std::uint16_t>(i << 8));
            }
        }
    };

    // Opaque pixels.
    static void Copy(std::uint8_t* out, const std::uint8_t* words, int count) {
        if constexpr (kWords && Image565 == kDst565) {
            std::memcpy(out, words, static_cast<std::size_t>(count) * 2);
        } else if constexpr (kWords) {
            for (int i = 0; i < count; ++i, out += kBytes)
                StoreU16(out, static_cast<std::uint16_t>(Colour(LoadU16(words + 2 * i))));
        } else {
            // Built on the first call for this pair of layouts and shared by all later ones. The
            // words are stored low byte first, so the even byte indexes low and the odd one high.
            static const WideningTables tables;
            for (int i = 0; i < count; ++i, out += kBytes)
                Store(out, tables.low[words[2 * i]] | tables.high[words[2 * i + 1]]);
        }
    }

    static void Store(std::uint8_t* out, std::uint32_t bgr) { lanes::Store<kBytes>(out, bgr); }
    static std::uint32_t LoadLanes(const std::uint8_t* p) { return lanes::Load<kBytes>(p); }
    static std::uint32_t ScaleLanes(std::uint32_t c, std::uint32_t a) { return lanes::Scale(c, a); }
    // Packs 5-bit lanes into a 5-5-5 word, so that 24 and 32-bit targets can use the clamped
    // BlendPixel555 as well.
    static std::uint16_t LanesTo555(std::uint32_t v) {
        return static_cast<std::uint16_t>((v & 31u) | ((v >> 8) & 31u) << 5 | ((v >> 16) & 31u) << 10);
    }

    // One pixel mixed with a colour in target terms. d + s*a/32 - d*a/32 never leaves 0..31 for
    // alphas up to 31, so no channel carries into the next; larger alphas (only damaged data
    // has them) take the clamped arithmetic.
    static void Blend(std::uint8_t* p, std::uint32_t s, std::uint8_t alpha) {
        if constexpr (kWords) {
            std::uint16_t d = LoadU16(p);
            if (alpha > 31) {
                StoreU16(p, kDst565 ? BlendPixel565(d, static_cast<std::uint16_t>(s), alpha)
                                    : BlendPixel555(d, static_cast<std::uint16_t>(s), alpha));
                return;
            }
            // Spreading the channels apart leaves room between them, so one multiplication and one
            // sum serve all three at once.
            std::uint32_t ds = span16::Spread<kDst565>(d), ss = span16::Spread<kDst565>(static_cast<std::uint16_t>(s));
            StoreU16(p, span16::Gather<kDst565>(ds + span16::ScaleSpread<kDst565>(ss, alpha) -
                                                span16::ScaleSpread<kDst565>(ds, alpha)));
        } else {
            std::uint32_t d = LoadLanes(p);
            if (alpha > 31) {
                std::uint16_t m = BlendPixel555(LanesTo555(d), LanesTo555(s), alpha);
                Store(p, ((m & 31u) | ((m >> 5) & 31u) << 8 | ((m >> 10) & 31u) << 16) << 3);
                return;
            }
            // The sum is in 5-bit terms and goes back to bytes by the shift. With d = 8, s = 16
            // and alpha 16 a channel becomes 8 + 8 - 4 = 12 and is stored as 96.
            Store(p, (d + ScaleLanes(s, alpha) - ScaleLanes(d, alpha)) << 3);
        }
    }

    // Blended pixels of a run: (word, alpha) triples.
    static void BlendRun(std::uint8_t* out, const std::uint8_t* data, int count) {
        // Image and target share a layout here, so the words need no conversion and no buffer.
        if constexpr (kWords && Image565 == kDst565) {
            for (int i = 0; i < count; ++i, out += 2)
                Blend(out, LoadU16(data + 3 * i), data[3 * i + 2]);
        } else {
            // Pieces keep the colour buffer small and on the stack whatever the run length: 150
            // pixels go through as 64, 64 and 22. The output pointer carries on from piece to
            // piece, while the source is found anew from at.
            constexpr int kPiece = 64;
            std::uint32_t colours[kPiece];
            for (int at = 0; at < count; at += kPiece) {
                const int n = std::min(kPiece, count - at);
                const std::uint8_t* piece = data + 3 * at;
                for (int i = 0; i < n; ++i)
                    colours[i] = Colour(LoadU16(piece + 3 * i));
                for (int i = 0; i < n; ++i, out += kBytes)
                    Blend(out, colours[i], piece[3 * i + 2]);
            }
        }
    }

    static void DrawPlain(std::uint8_t* dst, const std::uint8_t* words, int count) { Copy(dst, words, count); }

    // The runs are read with their bounds checks: colour conversions rewrite the words of every
    // row in place, which may change the codes of a damaged block whose rows overlap.
    static void DrawRuns(std::uint8_t* dst, const std::uint8_t* row, const std::uint8_t* end, int x0, int count) {
        spriterows::ForEachSpan<C2Runs>(
            row, end, x0, count, [dst](SpriteRun run, int d, int m) __attribute__((always_inline)) {
                // d counts from x0, not from the start of the row, because dst already stands for
                // column x0. Transparent spans draw nothing but still advance d, which keeps the
                // spans after them in place.
                std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(d) * kBytes;
                if (run.code == kC2Opaque)
                    Copy(out, run.data, m);
                else if (run.code == kC2Blend)
                    BlendRun(out, run.data, m);
            });
    }
};

// Plain rows (row is null) or run-length rows of an image into one target format.
template <bool Image565, PixelFormat Dst>
void DrawC2Row(std::uint8_t* dst, const std::uint8_t* words, const std::uint8_t* row, const std::uint8_t* end, int x0,
               int count) {
    using T = C2Target<Image565, Dst>;
    // Exactly one of words and row is set by BltRow; x0 matters only for runs, since words already
    // points at column x0.
    if (!row)
        T::DrawPlain(dst, words, count);
    else
        T::DrawRuns(dst, row, end, x0, count);
}

// Turns the run-time target format into a template argument, so that the format is tested once per
// row and not per pixel. Formats without a case draw nothing.
template <bool Image565>
void DrawC2RowInto(PixelFormat dstFormat, std::uint8_t* dst, const std::uint8_t* words, const std::uint8_t* row,
                   const std::uint8_t* end, int x0, int count) {
    switch (dstFormat) {
        case PixelFormat::Rgb555:
            return DrawC2Row<Image565, PixelFormat::Rgb555>(dst, words, row, end, x0, count);
        case PixelFormat::Rgb565:
            return DrawC2Row<Image565, PixelFormat::Rgb565>(dst, words, row, end, x0, count);
        case PixelFormat::Rgb888:
            return DrawC2Row<Image565, PixelFormat::Rgb888>(dst, words, row, end, x0, count);
        case PixelFormat::Xrgb8888:
            return DrawC2Row<Image565, PixelFormat::Xrgb8888>(dst, words, row, end, x0, count);
        default:
            return;
    }
}

} // namespace

bool C2Header::Read(ByteReader& r) {
    bool magic = r.U8() == 'C';
    // The byte is read before magic is tested; the other way round, a wrong first byte would skip
    // the read and shift every field after it.
    magic = r.U8() == '2' && magic;
    version = r.U32();
    totalSize = r.U32();
    width = r.U32();
    height = r.U32();
    pixelFormat = r.U32();
    rowCoding = r.U8();
    bounds.left = r.I32();
    bounds.top = r.I32();
    bounds.right = r.I32();
    bounds.bottom = r.I32();
    r.Bytes(reserved.data(), reserved.size());
    // Only the two leading bytes and the reader's state are judged here. The ranges of the fields
    // are left to Attach.
    return magic && r.Ok();
}

// Must keep the same fields, widths and order as Read, or saved blocks could not be attached
// again.
void C2Header::Write(ByteWriter& w) const {
    w.U8('C');
    w.U8('2');
    w.U32(version);
    w.U32(totalSize);
    w.U32(width);
    w.U32(height);
    w.U32(pixelFormat);
    w.U8(rowCoding);
    w.I32(bounds.left);
    w.I32(bounds.top);
    w.I32(bounds.right);
    w.I32(bounds.bottom);
    w.Bytes(reserved.data(), reserved.size());
}

// Overwrites the first kC2HeaderSize bytes of block, so the caller must have that much room there.
void C2Header::Store(std::uint8_t* block) const {
    ByteWriter w;
    Write(w);
    std::memcpy(block, w.Buffer().data(), kC2HeaderSize);
}

// The result of Attach is dropped; after a refusal header is null and kDibHasPixels is clear.
QKRleDibImpl::QKRleDibImpl(std::uint8_t* data, std::size_t size) {
    Attach(data, size);
}

// Resets the image first and sets the block pointers only after the last check, so a refusal
// leaves an empty image and never a half-attached one. The data is neither copied nor freed here:
// it must outlive the image or have been handed over through AdoptData.
bool QKRleDibImpl::Attach(std::uint8_t* data, std::size_t size) {
    header = nullptr;
    bits = nullptr;
    width = height = pitch = 0;
    m_head = C2Header{};
    m_blockSize = 0;
    // Clears just these two flags. kDibOwnsData has to survive, since Clone and BltFromGeneric
    // adopt their buffer before they attach it.
    flags &= static_cast<std::uint8_t>(~(kDibHasPixels | kDibOwnFormat));
    if (!data)
        return false;
    fileData = data;
    fileSize = size;
    ByteReader r(data, size);
    C2Header head;
    if (!head.Read(r))
        return Refuse("no header");
    std::uint32_t total = head.totalSize, w = head.width, h = head.height;
    // The lower limit keeps the subtraction for room below from wrapping around. Bytes after total
    // are allowed and ignored.
    if (total < kC2HeaderSize || total > size)
        return Refuse("total size beyond the data");
    if (w > kMaxC2Side || h > kMaxC2Side)
        return Refuse("size out of range");
    if (head.rowCoding > 1)
        return Refuse("unknown row coding");
    // The pixels are 16-bit words in one of the two 16-bit layouts.
    const PixelFormat format = platform::PixelFormatFromCode(static_cast<int>(head.pixelFormat));
    if (!platform::IsWordFormat(format))
        return Refuse("pixel format is not 15 or 16 bits");
    // The products below are taken in 64 bits so that they can't wrap. A plain image of 100 x 50
    // needs 10,000 bytes after the header.
    std::size_t room = total - kC2HeaderSize;
    if (head.rowCoding == 0 && 2ull * w * h > room)
        return Refuse("rows beyond the block");
    if (head.rowCoding == 1) {
        // Must come before CheckRowTable, which reads all h offsets without testing that the table
        // itself fits.
        if (4ull * h > room)
            return Refuse("row table beyond the block");
        if (const char* why = spriterows::CheckRowTable<C2Runs>(data, total, data + kC2HeaderSize, h))
            return Refuse(why);
    }
    header = data;
    m_head = head;
    m_blockSize = total;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    pixelFormat = platform::PixelFormatCode(format);
    // Run-length rows have no fixed distance, so their pitch is -1; bits then points at the offset
    // table instead of at pixels.
    pitch = head.rowCoding == 1 ? -1 : 2 * width;
    bits = data + kC2HeaderSize;
    flags |= kDibHasPixels | kDibOwnFormat;
    return true;
}

void QKRleDibImpl::OnDataMoved() {
    // header and bits still point into the old storage, so the block is parsed again at its new
    // place. Whatever was changed in m_head but not stored in the block would be lost here.
    if (header)
        Attach(fileData, fileSize);
}

// The result is the row's first word for plain images and its first run code for run-length ones,
// so callers have to look at rowCoding before using it.
const std::uint8_t* QKRleDibImpl::GetRow(int y) const {
    if (!header || y < 0 || y >= height)
        return nullptr;
    if (m_head.rowCoding == 0)
        return bits + static_cast<std::size_t>(2) * width * y;
    return spriterows::RowAt(header, m_blockSize, bits, y);
}

void QKRleDibImpl::BltRow(std::uint8_t* dst, int y, int x0, int count) {
    // GetRow also covers an image without a block and a row out of range, both of which draw
    // nothing.
    const std::uint8_t* row = GetRow(y);
    if (!row || x0 < 0 || x0 >= width)
        return;
    // Cuts the span at the right edge: with width 100, x0 = 90 and count = 30 leave 10 pixels. A
    // count of 0 or less is dropped by the next test, as are targets with fewer than 2 bytes per
    // pixel.
    count = std::min(count, width - x0);
    if (count < 1 || g_SpanTable.bytesPerPixel < 2)
        return;
    // Plain rows are drawn from their words at x0; run-length rows through their runs.
    const std::uint8_t* words = m_head.rowCoding == 0 ? row + 2 * x0 : nullptr;
    const std::uint8_t* runs = m_head.rowCoding == 0 ? nullptr : row;
    // Attach and SetPixelFormat admit only the two 16-bit layouts, so anything that isn't 5-6-5 is
    // 5-5-5.
    if (Format() == PixelFormat::Rgb565)
        DrawC2RowInto<true>(g_SpanTable.format, dst, words, runs, header + m_blockSize, x0, count);
    else
        DrawC2RowInto<false>(g_SpanTable.format, dst, words, runs, header + m_blockSize, x0, count);
}

int QKRleDibImpl::BltTo(const QKDib& target, ImageRect src, ImageRect dst) {
    if (!target.Get())
        return 0;
    // The rectangles are this method's own copies, so the target may use the pointers only during
    // the call.
    return target.Get()->BltFromRle(this, &src, &dst);
}

// Returns a code for the kind of pixel, not its colour; -1 stands for outside, transparent or
// beyond the last run. With runs of 4 transparent and 3 opaque pixels, x = 5 gives 1792, while x =
// 2 and x = 7 give -1.
int QKRleDibImpl::GetPixel(int x, int y) {
    if (!header || x < 0 || y < 0 || x >= width || y >= height)
        return -1;
    if (m_head.rowCoding == 0)
        return 768;
    const std::uint8_t* p = GetRow(y);
    if (!p)
        return -1;
    const std::uint8_t* end = header + m_blockSize;
    SpriteRun run;
    int pos = 0;
    while (C2Runs::Read(p, end, run)) {
        if (x < pos + run.n)
            return run.code == kC2Transparent ? -1 : run.code == kC2Blend ? 768 : 1792;
        pos += run.n;
    }
    return -1;
}

// Scans every row, so its cost grows with the image. Right and bottom are inclusive: a plain 10 x
// 10 image gives 0, 0, 9, 9.
ImageRect QKRleDibImpl::ComputeBounds() const {
    if (!header)
        return ImageRect{};
    if (m_head.rowCoding == 0)
        return ImageRect{0, 0, width - 1, height - 1};
    return spriterows::DrawnBounds<C2Runs>(height, header + m_blockSize, [this](int y) { return GetRow(y); });
}

// Hands out the box kept in the header without a scan. Attach takes that box as it is;
// SaveToBuffer and BltFromGeneric compute it afresh.
void QKRleDibImpl::GetBounds(ImageRect* out) {
    if (!out)
        return;
    *out = header ? m_head.bounds : ImageRect{};
}

// Replaces each stored colour word by f(word) inside the block. The size and the run structure
// stay the same, so the offsets and attached pointers remain valid.
template <typename F>
void QKRleDibImpl::ForEachColour(F&& f) {
    if (!header)
        return;
    if (m_head.rowCoding == 0) {
        std::size_t n = static_cast<std::size_t>(width) * height;
        for (std::size_t i = 0; i < n; ++i)
            StoreU16(bits + 2 * i, f(LoadU16(bits + 2 * i)));
        return;
    }
    // Each stored row once, also when several rows share their data.
    std::vector<std::uint32_t> offsets;
    for (int y = 0; y < height; ++y)
        offsets.push_back(LoadU32(bits + 4u * y));
    // CheckRowTable lets rows share an offset, and converting such a row twice would spoil its
    // colours. Sorting brings equal offsets together, as unique requires: 300, 200, 300 becomes
    // 200, 300.
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    const std::uint8_t* end = header + m_blockSize;
    for (std::uint32_t offset : offsets) {
        // The offset needs no test, because Attach has refused blocks with an offset outside them.
        const std::uint8_t* p = header + offset;
        SpriteRun run;
        while (C2Runs::Read(p, end, run)) {
            int step = C2Runs::BytesPerPixel(run.code);
            // Run data is read through const pointers; going through header gives the same address
            // as writable memory.
            std::uint8_t* data = header + (run.data - header);
            // A step of 0 skips transparent runs. With a step of 3 only the word is rewritten and
            // the alpha byte after it stays.
            for (int i = 0; i < run.n && step; ++i)
                StoreU16(data + step * i, f(LoadU16(data + step * i)));
        }
    }
}

// Converts the stored colours in place. Going from 5-6-5 to 5-5-5 and back can't bring back the
// lowest green bit.
bool QKRleDibImpl::SetPixelFormat(int code) {
    const PixelFormat format = CheckedPixelFormat(code, "C2 image");
    if (!platform::IsWordFormat(format))
        return false;
    // Without a block there is nothing to convert, and the code isn't kept; a later Attach takes
    // the format from its header.
    if (!header)
        return true;
    // Converting to the format already held would garble every colour.
    if (format != Format())
        ForEachColour(
            [format](std::uint16_t c) { return format == PixelFormat::Rgb555 ? Rgb565To555(c) : Rgb555To565(c); });
    // Set only after the conversion, since Format() reads this field to tell which layout the
    // words are in.
    pixelFormat = code;
    if (m_head.pixelFormat != static_cast<std::uint32_t>(code)) {
        m_head.pixelFormat = static_cast<std::uint32_t>(code);
        StoreHeader();
    }
    return true;
}

// The words themselves change, so repeated calls add up and the earlier colours can't be had back.
void QKRleDibImpl::ApplyGamma(float gamma) {
    const PixelFormat format = Format();
    ForEachColour([format, gamma](std::uint16_t c) { return GammaCorrect16(c, format, gamma); });
}

QKDib QKRleDibImpl::Clone() {
    if (!header)
        return QKDib();
    auto* copy = new QKRleDibImpl();
    // Takes m_blockSize bytes and not fileSize, so data behind the block isn't carried along.
    std::vector<std::uint8_t> block(header, header + m_blockSize);
    // Taken before the move, after which block may no longer be used; moving a vector keeps its
    // storage at the same address.
    std::uint8_t* data = block.data();
    copy->AdoptData(std::move(block), m_blockSize);
    if (!copy->Attach(data, m_blockSize)) {
        delete copy;
        return QKDib();
    }
    // The handle takes over the reference that the new object starts with, so no count is raised
    // here.
    return QKDib(copy);
}

// Needs an attached block. Run-length rows are repacked in row order, so rows that shared data
// each get their own copy and the size may differ from the old one. With 10 rows the table takes
// 40 bytes and the first row starts at kC2HeaderSize + 40.
std::vector<std::uint8_t> QKRleDibImpl::BuildBody() const {
    if (m_head.rowCoding == 0)
        return std::vector<std::uint8_t>(bits, bits + static_cast<std::size_t>(2) * width * height);
    return spriterows::PackRows<C2Runs>(height, kC2HeaderSize, header + m_blockSize,
                                        [this](int y) { return GetRow(y); });
}

std::vector<std::uint8_t> QKRleDibImpl::SaveToBuffer() {
    if (!header)
        return {};
    // The block in use keeps the bounds as well.
    m_head.bounds = ComputeBounds();
    StoreHeader();
    std::vector<std::uint8_t> body = BuildBody();
    // The new version and total size go into a copy only: the block in use keeps its old layout,
    // which the repacked size wouldn't describe.
    C2Header saved = m_head;
    saved.version = kC2Version;
    saved.totalSize = static_cast<std::uint32_t>(kC2HeaderSize + body.size());
    ByteWriter w;
    w.Buffer().reserve(kC2HeaderSize + body.size());
    saved.Write(w);
    w.Bytes(body.data(), body.size());
    // The buffer belongs to the writer, so it is moved out explicitly to avoid copying the whole
    // image.
    return std::move(w.Buffer());
}

bool QKRleDibImpl::SaveToFile(const char* path) {
    if (!path || !header)
        return false;
    // Saving also refreshes the bounds of the image itself, through SaveToBuffer.
    FileWrite written = WriteWholeFile(path, SaveToBuffer());
    if (written == FileWrite::kFailed)
        DebugPrintf("C2 image not saved: write to %s failed\n", path);
    return written == FileWrite::kWritten;
}

namespace {

// Source pixels as blue, green, red bytes, whatever the source's format.
void ReadBgr(const QKGenericDibImpl& src, int x, int y, std::uint8_t out[3]) {
    const std::uint8_t* row = src.Row(y);
    // 16-bit channels are shifted up to bytes with zeros below: the 5-6-5 word 0xF800 gives blue
    // 0, green 0, red 248.
    switch (src.Format()) {
        case PixelFormat::Rgb555: {
            std::uint16_t c = LoadU16(row + 2 * x);
            out[0] = static_cast<std::uint8_t>((c & 31) << 3);
            out[1] = static_cast<std::uint8_t>(((c >> 5) & 31) << 3);
            out[2] = static_cast<std::uint8_t>(((c >> 10) & 31) << 3);
            break;
        }
        case PixelFormat::Rgb565: {
            std::uint16_t c = LoadU16(row + 2 * x);
            out[0] = static_cast<std::uint8_t>((c & 31) << 3);
            out[1] = static_cast<std::uint8_t>(((c >> 5) & 63) << 2);
            out[2] = static_cast<std::uint8_t>(((c >> 11) & 31) << 3);
            break;
        }
        default: {
            // Reads three bytes per pixel, so palettized sources must not get here; BltFromGeneric
            // turns them away first. A fourth byte is ignored.
            const std::uint8_t* p = row + static_cast<std::size_t>(x) * platform::BytesPerPixel(src.Format());
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
        }
    }
}

// The key is compared in the source's own precision, so that 16-bit sources can have a key.
bool IsKey(const QKGenericDibImpl& src, const std::uint8_t bgr[3]) {
    // The array runs blue, green, red, while the comparison takes red first.
    return MatchesColourKey(bgr[2], bgr[1], bgr[0], src.colorKey, src.Format());
}

} // namespace

// Converts the whole source and ignores both rectangles. The new block grows in a local buffer and
// replaces the image's data only once it is complete.
int QKRleDibImpl::BltFromGeneric(QKDibImpl* srcImpl, const ImageRect*, const ImageRect*) {
    QKGenericDibImpl* src = srcImpl ? srcImpl->AsGeneric() : nullptr;
    // Refused before anything is touched, so the image keeps its old block.
    if (!src || !(src->flags & kDibHasPixels) || src->Format() == PixelFormat::Indexed8 || src->width < 1 ||
        src->height < 1)
        return 0;
    platform::IdlePriorityScope idle;
    int w = src->width, h = src->height;
    const std::uint8_t* alpha = src->AlphaMap();
    // Either kind of transparency calls for runs. When the source has both an alpha map and a
    // colour key, the alpha map decides and the key isn't looked at.
    bool runLength = alpha || src->colorKeyEnabled;
    std::vector<std::uint8_t> block(kC2HeaderSize, 0); // the header is stored once the size is known
    if (!runLength) {
        block.reserve(kC2HeaderSize + 2u * w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t bgr[3];
                ReadBgr(*src, x, y, bgr);
                // Words that are already 5-6-5 are taken over unchanged; other formats are packed
                // from their bytes.
                std::uint16_t c = src->Format() == PixelFormat::Rgb565 ? LoadU16(src->Row(y) + 2 * x)
                                                                       : PackBgr16(bgr, PixelFormat::Rgb565);
                block.push_back(static_cast<std::uint8_t>(c));
                block.push_back(static_cast<std::uint8_t>(c >> 8));
            }
    } else {
        // Makes room for the offset table behind the header, since the rows that follow are
        // appended and their offsets aren't known yet.
        block.resize(kC2HeaderSize + 4u * h);
        std::vector<std::uint8_t> cls(w);
        std::vector<std::uint8_t> alphas(w);
        for (int y = 0; y < h; ++y) {
            // The block's size at this moment is where the row will start, counted from the
            // header. data() is fetched anew for each row because appending may move the buffer.
            StoreU32(block.data() + kC2HeaderSize + 4u * y, static_cast<std::uint32_t>(block.size()));
            for (int x = 0; x < w; ++x) {
                std::uint8_t bgr[3];
                ReadBgr(*src, x, y, bgr);
                if (alpha) {
                    int a = alpha[static_cast<std::size_t>(y) * w + x];
                    // Alphas below 8 would become 0 after the shift, so those pixels count as
                    // transparent. The rest of the blended range, 8 to 254, gives 1 to 31: 128
                    // becomes 16. That keeps drawing on the unclamped path of Blend.
                    cls[x] = a == 255 ? kC2Opaque : a >= 8 ? kC2Blend : kC2Transparent;
                    alphas[x] = static_cast<std::uint8_t>(a >> 3);
                } else {
                    cls[x] = IsKey(*src, bgr) ? kC2Transparent : kC2Opaque;
                }
            }
            int x = 0;
            while (x < w) {
                std::uint8_t c = cls[x];
                int n = 1;
                // The length is stored in two bytes, which sets the limit of 0xFFFF; a longer
                // stretch simply goes on in another run.
                while (x + n < w && cls[x + n] == c && n < 0xFFFF)
                    ++n;
                // A row of 3 transparent, 4 opaque and 3 transparent pixels takes 3 + 11 + 1 = 15
                // bytes. A fully transparent row is just its end code, which FirstRowWithRuns
                // takes as having no runs.
                if (c == kC2Transparent && x + n == w)
                    break; // the end code stands for a transparent tail
                block.push_back(c);
                block.push_back(static_cast<std::uint8_t>(n));
                block.push_back(static_cast<std::uint8_t>(n >> 8));
                // What is appended per pixel must match C2Runs::BytesPerPixel: a word, low byte
                // first, and for blended runs the alpha byte after it.
                if (c != kC2Transparent)
                    for (int i = 0; i < n; ++i) {
                        std::uint8_t bgr[3];
                        ReadBgr(*src, x + i, y, bgr);
                        std::uint16_t v = PackBgr16(bgr, PixelFormat::Rgb565);
                        block.push_back(static_cast<std::uint8_t>(v));
                        block.push_back(static_cast<std::uint8_t>(v >> 8));
                        if (c == kC2Blend)
                            block.push_back(alphas[x + i]);
                    }
                x += n;
            }
            block.push_back(kC2End);
        }
    }
    C2Header head;
    head.totalSize = static_cast<std::uint32_t>(block.size());
    head.width = static_cast<std::uint32_t>(w);
    head.height = static_cast<std::uint32_t>(h);
    head.pixelFormat = platform::PixelFormatCode(PixelFormat::Rgb565); // pixels are always stored as 5-6-5
    head.rowCoding = runLength ? 1 : 0;
    head.Store(block.data());
    // Read before the move, because the vector's size can't be relied on afterwards.
    std::size_t size = block.size();
    AdoptData(std::move(block), size);
    // The new block passes the same checks as loaded data, so a source with a side above 16384
    // ends here with 0. Until Attach has run, header and bits don't refer to the adopted buffer.
    if (!Attach(fileData, size))
        return 0;
    // Has to wait for Attach, because the scan goes through header, bits and m_blockSize.
    // StoreHeader then brings the block's own header up to date.
    m_head.bounds = ComputeBounds();
    StoreHeader();
    return 1;
}

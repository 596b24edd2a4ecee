/*
 * Attaches, draws, edits and saves "QK" blocks: a header, a 16-bit palette and rows of palette
 * indices, plain or run-length coded. AttachData checks a block once, unpacks it into a buffer of
 * its own if it is compressed, and caches the header, the palette and the widest row. The draw
 * methods rely on that check, finding coded rows through GetRowData and reading many of them
 * without bounds checks. Palette edits change m_palette first and then reach the block through
 * StorePalette, which also drops the colour table made for the last target. Saving packs the rows
 * anew and compresses them if the option is set.
 */
#include "engine/image/palettized_dib.h"

#include "engine/core/debug.h"
#include "engine/image/blend_tables.h"
#include "engine/image/generic_dib.h"
#include "engine/image/palette_quantizer.h"
#include "engine/image/sprite_compressor.h"
#include "platform/debug/debug.h"

#include <algorithm>
#include <string>

using platform::PixelFormat;

namespace {

// The runs of "QK" rows. A run's code is 0x80 for one-colour and 0xC0 for literal short runs.
struct QKRuns {
    static constexpr std::uint8_t kEnd = kQKEnd;
    static constexpr std::uint8_t kTransparent = kQKTransparent;

    // Data bytes that belong to each pixel of a run. Transparent, shadow and solid runs give 0
    // because their data does not grow with the length, so cutting pixels off the left of such a
    // run by skip * BytesPerPixel leaves its single data byte in place.
    static int BytesPerPixel(std::uint8_t code) {
        switch (code) {
            case kQKBlend:
                return 2;
            case kQKOpaque:
            case kQKShadowLevels:
            case kQKLiteralShort:
                return 1;
            default:
                return 0;
        }
    }

    // Reads the run at p and moves p behind it. The end code, and a code between kQKShadowRun and
    // 0x80, returns false with p unmoved and damaged untouched; a run that would pass end returns
    // false and sets damaged, so a caller can tell a finished row from a cut one.
    [[gnu::always_inline]] static bool Read(const std::uint8_t*& p, const std::uint8_t* end, SpriteRun& run,
                                            bool* damaged = nullptr) {
        auto fail = [&] {
            if (damaged)
                *damaged = true;
            return false;
        };
        if (p >= end)
            return fail();
        std::uint8_t code = *p;
        // Short runs keep their length in the low six bits, so they hold at most 63 pixels. 0x85
        // is five pixels of one index in 2 bytes; 0xC5 is five separate indices in 6 bytes.
        if (code >= 0x80) {
            run.code = code >= 0xC0 ? kQKLiteralShort : kQKSolidShort;
            run.n = code & 0x3F;
            std::size_t need = 1 + (run.code == kQKSolidShort ? 1 : static_cast<std::size_t>(run.n));
            if (static_cast<std::size_t>(end - p) < need)
                return fail();
            run.data = p + 1;
            p += need;
            return true;
        }
        if (code == kQKEnd || code > kQKShadowRun)
            return false;
        // The long form starts with the code and a 16-bit length, and all three bytes must exist
        // before the length is loaded.
        if (end - p < 3)
            return fail();
        run.code = code;
        run.n = LoadU16(p + 1);
        // A blend run of 10 pixels needs 3 + 20 bytes, a shadow run of whatever length needs 4,
        // and a transparent run just its 3.
        std::size_t need = 3 + (code == kQKShadowRun ? 1 : static_cast<std::size_t>(run.n) * BytesPerPixel(code));
        if (static_cast<std::size_t>(end - p) < need)
            return fail();
        run.data = p + 3;
        p += need;
        return true;
    }
};

// The same runs read without bounds checks, for rows reached through the offset table of an
// attached block: attaching walked every such row to its end code inside the block.
struct QKAttachedRuns : QKRuns {
    // Hides QKRuns::Read, so a template given this type gets the unchecked reader while
    // BytesPerPixel still comes from the base. Both readers must agree on the size of every run,
    // or a row checked with one would be walked differently by the other.
    [[gnu::always_inline]] static bool Read(const std::uint8_t*& p, const std::uint8_t*, SpriteRun& run,
                                            bool* = nullptr) {
        std::uint8_t code = *p;
        if (code >= 0x80) {
            bool literal = code >= 0xC0;
            run.code = literal ? kQKLiteralShort : kQKSolidShort;
            run.n = code & 0x3F;
            run.data = p + 1;
            p += 1 + (literal ? run.n : 1);
            return true;
        }
        if (code == kQKEnd || code > kQKShadowRun)
            return false;
        run.code = code;
        run.n = LoadU16(p + 1);
        run.data = p + 3;
        p += 3 + (code == kQKShadowRun ? 1 : run.n * BytesPerPixel(code));
        return true;
    }
};

// The body of a block of this shape can't be larger than this (used to bound compressed
// bodies before allocating them): one blended pair per pixel is the costliest coding.
std::size_t MaxBodySize(int w, int h, bool runLength) {
    if (!runLength)
        return static_cast<std::size_t>(w) * h;
    // Each row costs a 4-byte table entry, up to 5 bytes a pixel (a 3-byte run head, an index and
    // an alpha) and an end code. For 10 by 2 pixels that is 8 + 2 * 51 = 110. Neither size may be
    // negative, as the unsigned arithmetic would turn it into a huge bound.
    return 4u * h + static_cast<std::size_t>(h) * (5u * w + 1);
}

// Logs the reason and returns false, so a check can refuse in a single return statement.
bool Refuse(const char* why) {
    DebugPrintf("QK image refused: %s\n", why);
    return false;
}

// Checks a block that is not compressed against its header (size is the bytes that exist).
bool CheckBlock(const QKHeader& head, const std::uint8_t* b, std::size_t size, std::uint64_t* widestRow) {
    // The total comes first because the later checks measure against it and not against size.
    std::size_t total = head.totalSize;
    if (total < kQKHeaderSize || total > size)
        return Refuse("total size beyond the data");
    int w = head.width, h = head.height;
    // These fields are signed 16-bit values; the casts to std::size_t below would turn a negative
    // one into an enormous size.
    if (w < 0 || h < 0 || head.paletteCount < 0)
        return Refuse("negative size");
    if (head.rowCoding > 1)
        return Refuse("unknown row coding");
    // The rows start behind the header and palette. This offset has to lie within total before
    // total - body is computed, since the unsigned difference would wrap.
    std::size_t body = head.FrontSize();
    if (body > total)
        return Refuse("palette beyond the block");
    if (head.rowCoding == 0)
        return static_cast<std::size_t>(w) * h <= total - body ? true : Refuse("rows beyond the block");
    if (4u * h > total - body)
        return Refuse("row table beyond the block");
    // This walk over the rows is what entitles QKAttachedRuns to skip bounds checks later. It also
    // yields the widest row, which BltRow uses to choose its faster path; plain rows leave that
    // value alone.
    if (const char* why = spriterows::CheckRowTable<QKRuns>(b, total, b + body, static_cast<std::size_t>(h), widestRow))
        return Refuse(why);
    return true;
}

} // namespace

// Reads the fields in exactly the order in which Write puts them, even after a wrong magic, and
// judges the magic and the reader's state together at the end.
bool QKHeader::Read(ByteReader& r) {
    bool magic = r.U8() == 'Q';
    // The read stands before the && so that the second byte is consumed even when the first one
    // was wrong.
    magic = r.U8() == 'K' && magic;
    totalSize = r.U32();
    width = r.I16();
    height = r.I16();
    rowCoding = r.U8();
    paletteCount = r.I16();
    paletteFormat = r.U8();
    compressed = r.U8();
    reserved = r.U8();
    version = r.U8();
    bounds.left = r.I32();
    bounds.top = r.I32();
    bounds.right = r.I32();
    bounds.bottom = r.I32();
    return magic && r.Ok();
}

// The layout is 17 bytes up to the version and 16 bytes of bounds, 33 in all. A field added here
// must be added to Read at the same place and counted in kQKHeaderSize.
void QKHeader::Write(ByteWriter& w) const {
    w.U8('Q');
    w.U8('K');
    w.U32(totalSize);
    w.I16(width);
    w.I16(height);
    w.U8(rowCoding);
    w.I16(paletteCount);
    w.U8(paletteFormat);
    w.U8(compressed);
    w.U8(reserved);
    w.U8(version);
    w.I32(bounds.left);
    w.I32(bounds.top);
    w.I32(bounds.right);
    w.I32(bounds.bottom);
}

// Overwrites the first kQKHeaderSize bytes of block, which must have room for them. Going through
// Write keeps the layout defined in one place.
void QKHeader::Store(std::uint8_t* block) const {
    ByteWriter w;
    Write(w);
    std::memcpy(block, w.Buffer().data(), kQKHeaderSize);
}

// Sets kDibHasPixels although no block is attached yet; the drawing and saving methods below test
// header instead.
QKPalettizedDibImpl::QKPalettizedDibImpl() {
    pixelFormat = platform::PixelFormatCode(PixelFormat::Rgb555);
    flags = kDibHasPixels | kDibOwnFormat;
}

QKPalettizedDibImpl::QKPalettizedDibImpl(std::uint8_t* data, std::size_t size) : QKPalettizedDibImpl() {
    AttachData(data, size);
}

// Forgets the block but frees nothing: m_decoded, m_ownedData and fileData stay as they are.
// AttachData calls this before it checks the new block, so a refused one leaves an empty image and
// not the old picture.
void QKPalettizedDibImpl::Detach() {
    header = nullptr;
    bits = nullptr;
    width = height = pitch = 0;
    m_head = QKHeader{};
    m_blockSize = 0;
    m_widestRow = 0;
    m_paletteCount = 0;
    m_palette.fill(0);
    m_targetPaletteKind = -1;
    flags &= static_cast<std::uint8_t>(~kDibHasPixels);
}

// Uses data in place unless the block is compressed, so that memory must outlive its use here and
// must be writable: header and palette changes go straight into it. A null pointer changes
// nothing, while a refused block leaves the image detached.
bool QKPalettizedDibImpl::AttachData(std::uint8_t* data, std::size_t size) {
    if (!data)
        return false;
    // Caller data the image owned is released only once the new block is in place.
    std::vector<std::uint8_t> previousOwned;
    // AttachOwned passes the image's own buffer, and releasing that one would destroy the block
    // about to be attached; hence the comparison of the pointers.
    if ((flags & kDibOwnsData) && data != m_ownedData.data()) {
        previousOwned.swap(m_ownedData);
        flags &= static_cast<std::uint8_t>(~kDibOwnsData);
    }
    Detach();
    fileData = data;
    fileSize = size;
    ByteReader r(data, size);
    QKHeader head;
    if (!head.Read(r))
        return Refuse("no header");
    std::uint64_t widestRow = 0;
    // Only the value 1 selects unpacking; a block with another value is checked and used as a
    // plain one.
    if (head.compressed == 1) {
        // Compressed: header and palette, u32 bit count, coded body.
        std::size_t total = head.totalSize;
        std::size_t front = head.FrontSize();
        // The sizes come from the data, so they are tested before they steer an allocation. The
        // test of total < front also keeps the subtraction below from wrapping.
        if (head.width < 0 || head.height < 0 || head.paletteCount < 0 || head.rowCoding > 1 || front + 4 > size ||
            total < front)
            return Refuse("damaged compressed header");
        std::size_t bodySize = total - front;
        if (bodySize > MaxBodySize(head.width, head.height, head.rowCoding == 1))
            return Refuse("compressed body larger than its image");
        r.Seek(front);
        // The count directly follows the palette and the coded bytes follow the count. With front
        // at 43 and 147 bytes of data, 100 bytes of stream remain, so a count above 800 bits is
        // refused.
        std::uint32_t bitCount = r.U32();
        // A run of 273 bytes costs at least 15 bits, so no stream yields more than 19 bytes a bit.
        if (bitCount > (size - front - 4) * 8 || bodySize > 19ull * bitCount + 8)
            return Refuse("compressed body larger than its stream");
        // The unpacked copy has the shape of a plain block: a header with compressed cleared, the
        // palette, then the body. From here on it can be checked and drawn like a block that was
        // never compressed.
        std::vector<std::uint8_t> decoded(total);
        head.compressed = 0;
        head.Store(decoded.data());
        std::memcpy(decoded.data() + kQKHeaderSize, data + kQKHeaderSize, front - kQKHeaderSize); // the palette
        std::size_t produced = 0;
        // The output must be exactly bodySize bytes. A shorter one would leave zeros at the end of
        // decoded, which CheckBlock could accept as pixels of a plain image.
        if (!PaletteDecompress(decoded.data() + front, bodySize, &produced, r.Current(), r.Remaining(), bitCount) ||
            produced != bodySize)
            return Refuse("compressed body damaged");
        if (!CheckBlock(head, decoded.data(), decoded.size(), &widestRow))
            return false;
        // From here m_decoded owns the block that header points into, and drawing no longer
        // depends on the caller's data.
        m_decoded = std::move(decoded);
        header = m_decoded.data();
    } else {
        if (!CheckBlock(head, data, size, &widestRow))
            return false;
        // An empty m_decoded also tells OnDataMoved that the image works directly on fileData.
        m_decoded.clear();
        header = data;
    }
    m_head = head;
    m_blockSize = head.totalSize;
    m_widestRow = widestRow;
    // A palette format of 0 is taken as 15 and written back into the block in use, which for an
    // uncompressed block is the caller's own memory.
    if (m_head.paletteFormat == 0) {
        m_head.paletteFormat = 15;
        StoreHeader();
    }
    width = m_head.width;
    height = m_head.height;
    pitch = width;
    pixelFormat = m_head.paletteFormat;
    m_paletteCount = m_head.paletteCount;
    // For plain rows bits is the first pixel; for coded rows it is the row offset table that
    // GetRowData consults.
    bits = header + m_head.FrontSize();
    LoadPalette();
    flags |= kDibHasPixels | kDibOwnFormat;
    return true;
}

// Takes the block over and attaches it; if it is refused, its memory is freed and the result is
// false. The data pointer is taken before the swap and stays good, because swapping vectors
// exchanges their buffers without moving the elements.
bool QKPalettizedDibImpl::AttachOwned(std::vector<std::uint8_t>&& block) {
    std::vector<std::uint8_t> keep = std::move(block);
    std::size_t size = keep.size();
    std::uint8_t* data = keep.data();
    // After the swap keep holds the buffer owned before, which therefore lives until this method
    // returns, while AttachData may still be replacing a header that points into it.
    m_ownedData.swap(keep);
    flags |= kDibOwnsData;
    if (!AttachData(data, size)) {
        m_ownedData.clear();
        flags &= static_cast<std::uint8_t>(~kDibOwnsData);
        return false;
    }
    return true;
}

// Expects fileData to hold the new address already, and attaches again to renew header and bits,
// which point into it. An unpacked block lives in m_decoded and is not affected by the move.
void QKPalettizedDibImpl::OnDataMoved() {
    if (header && m_decoded.empty())
        AttachData(fileData, fileSize);
}

void QKPalettizedDibImpl::LoadPalette() {
    // Entries beyond the palette count stay 0, so any index byte can be looked up without a range
    // check. A count above 256 is cut, as an index has just 8 bits.
    m_palette.fill(0);
    m_targetPaletteKind = -1;
    int n = std::min(m_paletteCount, 256);
    for (int i = 0; i < n; ++i)
        m_palette[i] = LoadU16(header + kQKHeaderSize + 2 * i);
}

// Returns m_palette converted for one kind of target, built on first use and kept until the kind
// or the palette changes. There is a single slot, so drawing by turns to two kinds of target
// rebuilds it each time. Code that changes m_palette must reset m_targetPaletteKind, as
// LoadPalette and StorePalette do.
const std::uint32_t* QKPalettizedDibImpl::TargetPalette(int kind) {
    if (m_targetPaletteKind != kind) {
        for (int i = 0; i < 256; ++i) {
            // In the widened table pure red 0x7C00 becomes 0xF80000 and white 0x7FFF becomes
            // 0xF8F8F8: the low three bits of each byte stay 0, which the blends below count on
            // when they shift back to 5 bits.
            std::uint16_t c = m_palette[i];
            // Widened as the 24 and 32-bit span routines widen 5-5-5 colours.
            m_targetPalette[i] = kind == kSpread565 ? span16::Spread<true>(c)
                                 : kind == kSpread555
                                     ? span16::Spread<false>(c)
                                     : (c << 3 & 0xF8u) | ((c >> 2) & 0xF8u) << 8 | ((c >> 7) & 0xF8u) << 16;
        }
        m_targetPaletteKind = kind;
    }
    return m_targetPalette.data();
}

// Must follow each change of m_palette. It drops the cached target table and writes the colours
// into the block, from which Clone and SaveToBuffer take the palette.
void QKPalettizedDibImpl::StorePalette() {
    m_targetPaletteKind = -1;
    int n = std::min(m_paletteCount, 256);
    for (int i = 0; i < n; ++i)
        StoreU16(header + kQKHeaderSize + 2 * i, m_palette[i]);
}

// Gives null for plain rows as well as for a row outside the image, so callers deal with rowCoding
// 0 before they ask.
const std::uint8_t* QKPalettizedDibImpl::GetRowData(int y) const {
    if (!header || m_head.rowCoding != 1 || y < 0 || y >= height)
        return nullptr;
    return spriterows::RowAt(header, m_blockSize, bits, y);
}

namespace {

// The row decoder shared by normal draws and pixel queries.
void DrawRow(const SpanRoutines& set, const std::uint8_t* rowData, const std::uint8_t* end, std::uint8_t* dst, int x0,
             int count, const std::uint16_t* palette) {
    // ForEachSpan cuts the runs to the count columns from x0; d is the piece's pixel offset from
    // dst and m its length. Transparent runs end in the default case and leave the target as it
    // was.
    spriterows::ForEachSpan<QKRuns>(
        rowData, end, x0, count, [&set, dst, palette ](SpriteRun run, int d, int m) __attribute__((always_inline)) {
            switch (run.code) {
                case kQKBlend:
                    set.blendPairs(d, m, run.data, dst, palette);
                    break;
                case kQKOpaque:
                case kQKLiteralShort:
                    set.paletteCopy(d, m, run.data, dst, palette);
                    break;
                case kQKShadowLevels:
                    set.shadowLevels(d, m, run.data, dst);
                    break;
                case kQKShadowRun:
                    set.shadowRun(d, m, run.data[0], dst);
                    break;
                case kQKSolidShort:
                    set.solidFill(dst, d, m, palette[run.data[0]]);
                    break;
                default:
                    break;
            }
        });
}

// Span loops for one kind of target, inline in the row loops below. Each gets the palette and
// a table made from it for that target (QKPalettizedDibImpl::TargetPalette).

// 16-bit targets: colours copied as they are, blends on the palette spread (span16::Spread).
template <bool Is565>
struct WordSpans {
    static constexpr int kBytes = 2;
    // The unused last parameter gives this the same signature as WideSpans::Copy, so DrawSpan and
    // DrawWholeRuns can call either with the same arguments.
    static void Copy(std::uint8_t* out, int n, const std::uint8_t* indices, const std::uint16_t* palette,
                     const std::uint32_t*) {
        span16::PaletteCopy(out, n, indices, palette);
    }
    static void Fill(std::uint8_t* out, int n, std::uint8_t index, const std::uint16_t* palette, const std::uint32_t*) {
        span16::SolidFill(out, n, palette[index]);
    }
    static void Blend(std::uint8_t* out, int n, const std::uint8_t* pairs, const std::uint32_t* spread) {
        span16::BlendSpreadPairs<Is565>(out, n, pairs, spread);
    }
    static void ShadowRun(std::uint8_t* out, int n, std::uint8_t level) { span16::ShadowRun<Is565>(out, n, level); }
    static void ShadowLevels(std::uint8_t* out, int n, const std::uint8_t* levels) {
        span16::ShadowLevels<Is565>(out, n, levels);
    }
};

// 24 and 32-bit targets, in their own blue, green, red bytes: the table holds each palette
// colour widened once (0x00RRGGBB, 5 bits a channel), so copies only look colours up, and
// blends and shades work on the 5-bit channels in their byte lanes.
template <int Bytes>
struct WideSpans {
    static constexpr int kBytes = Bytes;
    static void Store(std::uint8_t* p, std::uint32_t bgr) { lanes::Store<Bytes>(p, bgr); }
    // The result has 5 bits in each byte lane, which is why the blend and shadow loops shift left
    // by 3 before they store.
    static std::uint32_t Lanes(const std::uint8_t* p) { return lanes::Load<Bytes>(p); }
    static std::uint32_t Scale(std::uint32_t c, std::uint32_t factor) { return lanes::Scale(c, factor); }

    // Four pixels a step: a loop of one pixel a step is as fast only where its few bytes of
    // code happen to sit well.
    static void Copy(std::uint8_t* out, int n, const std::uint8_t* indices, const std::uint16_t*,
                     const std::uint32_t* wide) {
        int i = 0;
        for (; i + 4 <= n; i += 4, out += 4 * Bytes) {
            Store(out, wide[indices[i]]);
            Store(out + Bytes, wide[indices[i + 1]]);
            Store(out + 2 * Bytes, wide[indices[i + 2]]);
            Store(out + 3 * Bytes, wide[indices[i + 3]]);
        }
        for (; i < n; ++i, out += Bytes)
            Store(out, wide[indices[i]]);
    }
    static void Fill(std::uint8_t* out, int n, std::uint8_t index, const std::uint16_t*, const std::uint32_t* wide) {
        const std::uint32_t c = wide[index];
        for (int i = 0; i < n; ++i, out += Bytes)
            Store(out, c);
    }
    // d + s*a/32 - d*a/32 never leaves 0..31 for alphas up to 31: no lane carries.
    static void Blend(std::uint8_t* out, int n, const std::uint8_t* pairs, const std::uint32_t* wide) {
        for (int i = 0; i < n; ++i, out += Bytes) {
            // The table's low three bits are 0 in every lane, so the shift by 3 moves nothing into
            // a neighbour. With s = 20, d = 10 and a = 16 a channel becomes 10 + 10 - 5 = 15,
            // stored as 120.
            std::uint32_t s = wide[pairs[2 * i]] >> 3, d = Lanes(out), a = pairs[2 * i + 1] & 31u;
            Store(out, (d + Scale(s, a) - Scale(d, a)) << 3);
        }
    }
    static void ShadowRun(std::uint8_t* out, int n, std::uint8_t level) {
        // A higher level is darker: level 15 gives factor 16 and halves a channel, 16 becoming 8,
        // and level 31 gives 0, which is black. Level 0 still scales by 31/32.
        const std::uint32_t factor = 31u - (level & 31u);
        for (int i = 0; i < n; ++i, out += Bytes)
            Store(out, Scale(Lanes(out), factor) << 3);
    }
    static void ShadowLevels(std::uint8_t* out, int n, const std::uint8_t* levels) {
        for (int i = 0; i < n; ++i, out += Bytes)
            Store(out, Scale(Lanes(out), 31u - (levels[i] & 31u)) << 3);
    }
};

// One piece of a run: m pixels from out, the run's data advanced to the first of them.
template <typename Spans>
[[gnu::always_inline]] inline void DrawSpan(const SpriteRun& run, std::uint8_t* out, int m,
                                            const std::uint16_t* palette, const std::uint32_t* table) {
    switch (run.code) {
        case kQKOpaque:
        case kQKLiteralShort:
            Spans::Copy(out, m, run.data, palette, table);
            break;
        case kQKBlend:
            Spans::Blend(out, m, run.data, table);
            break;
        case kQKShadowRun:
            Spans::ShadowRun(out, m, run.data[0]);
            break;
        case kQKShadowLevels:
            Spans::ShadowLevels(out, m, run.data);
            break;
        case kQKSolidShort:
            Spans::Fill(out, m, run.data[0], palette, table);
            break;
        default:
            break;
    }
}

// Every run from p to the row's end code, each drawn whole: the caller knows that the row's
// pixels all lie inside the draw. p must point into a row of the attached block, whose runs
// attaching walked to their end code.
template <typename Spans>
void DrawWholeRuns(const std::uint8_t* p, std::uint8_t* out, const std::uint16_t* palette, const std::uint32_t* table) {
    constexpr int kBytes = Spans::kBytes;
    for (;;) {
        const std::uint8_t code = *p;
        // The order of these tests matters: a literal code is also at least kQKSolidShort, so it
        // has to be taken first.
        if (code >= kQKLiteralShort) {
            const int n = code & 0x3F;
            Spans::Copy(out, n, p + 1, palette, table);
            p += 1 + n;
            out += kBytes * n;
            continue;
        }
        if (code >= kQKSolidShort) {
            const int n = code & 0x3F;
            Spans::Fill(out, n, p[1], palette, table);
            p += 2;
            out += kBytes * n;
            continue;
        }
        if (code == kQKEnd || code > kQKShadowRun)
            return;
        const int n = LoadU16(p + 1);
        const std::uint8_t* data = p + 3;
        switch (code) {
            case kQKTransparent:
                p = data;
                break;
            case kQKBlend:
                Spans::Blend(out, n, data, table);
                p = data + 2 * n;
                break;
            case kQKOpaque:
                Spans::Copy(out, n, data, palette, table);
                p = data + n;
                break;
            case kQKShadowLevels:
                Spans::ShadowLevels(out, n, data);
                p = data + n;
                break;
            default: // kQKShadowRun
                Spans::ShadowRun(out, n, data[0]);
                p = data + 1;
                break;
        }
        // Transparent runs move out as well, so a hole keeps what the target shows there and the
        // next run lands in its proper column.
        out += static_cast<std::ptrdiff_t>(kBytes) * n;
    }
}

// A row of the attached block with the span loops inline. wholeRuns: no run reaches past
// column x0 + count - 1.
template <typename Spans>
void DrawAttachedRow(const std::uint8_t* rowData, const std::uint8_t* end, std::uint8_t* dst, int x0, int count,
                     const std::uint16_t* palette, const std::uint32_t* table, bool wholeRuns) {
    constexpr int kBytes = Spans::kBytes;
    // If a run may reach past the right edge, ForEachSpan cuts the pieces at both edges. On the
    // path below the right edge needs no care, which leaves only the run that crosses x0.
    if (!wholeRuns) {
        spriterows::ForEachSpan<QKAttachedRuns>(
            rowData, end, x0, count,
            [ dst, palette, table ](SpriteRun run, int d, int m) __attribute__((always_inline)) {
                DrawSpan<Spans>(run, dst + static_cast<std::ptrdiff_t>(kBytes) * d, m, palette, table);
            });
        return;
    }
    const std::uint8_t* p = rowData;
    if (x0 > 0) {
        // The run that crosses x0 is drawn from there; the rest follow whole.
        SpriteRun run;
        int pos = 0;
        // Runs that end at or before x0 are merely counted. The loop leaves with p already behind
        // the crossing run, where DrawWholeRuns takes over; a row that ends before x0 draws
        // nothing.
        for (;;) {
            if (!QKAttachedRuns::Read(p, end, run))
                return;
            if (pos + run.n > x0)
                break;
            pos += run.n;
        }
        // With x0 = 10 and a blend run over columns 8 to 13, skip is 2: four pixels remain, the
        // data moves on by 4 bytes and dst then advances by four pixels.
        int skip = x0 - pos;
        run.n -= skip;
        run.data += skip * QKRuns::BytesPerPixel(run.code);
        DrawSpan<Spans>(run, dst, run.n, palette, table);
        dst += static_cast<std::ptrdiff_t>(kBytes) * run.n;
    }
    DrawWholeRuns<Spans>(p, dst, palette, table);
}

} // namespace

// Draws up to count pixels of row y, from column x0, to dst in the format of g_SpanTable. The
// count is cut at the image's right edge; a start outside the image, or a span table without
// paletteCopy, draws nothing. dst must have room for the pixels that remain.
void QKPalettizedDibImpl::BltRow(std::uint8_t* dst, int y, int x0, int count) {
    if (!header || !g_SpanTable.paletteCopy || y < 0 || y >= height || x0 < 0 || x0 >= width)
        return;
    count = std::min(count, width - x0);
    if (count < 1)
        return;
    if (m_head.rowCoding == 0) {
        const std::uint8_t* indices = bits + static_cast<std::size_t>(y) * width + x0;
        // The wide copies take their colours from the widened table alone, so they get no 16-bit
        // palette.
        if (g_SpanTable.format == PixelFormat::Xrgb8888)
            WideSpans<4>::Copy(dst, count, indices, nullptr, TargetPalette(kWidened));
        else if (g_SpanTable.format == PixelFormat::Rgb888)
            WideSpans<3>::Copy(dst, count, indices, nullptr, TargetPalette(kWidened));
        else
            g_SpanTable.paletteCopy(0, count, indices, dst, m_palette.data());
        return;
    }
    const std::uint8_t* row = GetRowData(y);
    if (!row)
        return;
    // A draw whose right edge reaches the widest row can't cut a run there. With a widest row of
    // 40 and x0 = 8, a count of 32 takes the whole-run path and 31 the clipping one. As count ends
    // at the image's width, a block with rows coded wider than that is always clipped.
    const bool wholeRuns = static_cast<std::uint64_t>(x0) + count >= m_widestRow;
    const std::uint8_t* end = header + m_blockSize;
    const std::uint16_t* palette = m_palette.data();
    switch (g_SpanTable.format) {
        case PixelFormat::Rgb565:
            DrawAttachedRow<WordSpans<true>>(row, end, dst, x0, count, palette, TargetPalette(kSpread565), wholeRuns);
            break;
        case PixelFormat::Rgb555:
            DrawAttachedRow<WordSpans<false>>(row, end, dst, x0, count, palette, TargetPalette(kSpread555), wholeRuns);
            break;
        case PixelFormat::Rgb888:
            DrawAttachedRow<WideSpans<3>>(row, end, dst, x0, count, palette, TargetPalette(kWidened), wholeRuns);
            break;
        case PixelFormat::Xrgb8888:
            DrawAttachedRow<WideSpans<4>>(row, end, dst, x0, count, palette, TargetPalette(kWidened), wholeRuns);
            break;
        default:
            // Other formats have no inline spans and go through the table's function pointers and
            // the checked reader.
            DrawRow(g_SpanTable, row, end, dst, x0, count, palette);
            break;
    }
}

// Draws each source pixel as a 2 by 2 square, into dst and the row rowPitch bytes from it. Both
// rows need room for twice the clipped count. The same conditions as in BltRow make it draw
// nothing.
void QKPalettizedDibImpl::BltRowDoubled(std::uint8_t* dst, int y, int x0, int count, int rowPitch) {
    if (!header || !g_SpanTable.paletteCopy || y < 0 || y >= height || x0 < 0 || x0 >= width)
        return;
    count = std::min(count, width - x0);
    if (count < 1)
        return;
    const SpanRoutines& set = g_SpanTable;
    const std::uint16_t* palette = m_palette.data();
    std::uint8_t* rows[2] = {dst, dst + rowPitch};
    auto fill = [rows](int x, int n, std::uint16_t colour) {
        for (std::uint8_t* r : rows)
            set.solidFill(r, x, n, colour);
    };
    // 16-bit targets: each source pixel is one 32-bit word in each of the two rows.
    const bool words = set.bytesPerPixel == 2;
    // Here x counts source pixels, 4 target bytes each, while fill counts target pixels. That is
    // why the run loop passes d to this one and 2 * d to fill.
    auto copyDoubled = [rows, palette](int x, int n, const std::uint8_t* indices) {
        std::uint8_t* a = rows[0] + 4 * x;
        std::uint8_t* b = rows[1] + 4 * x;
        for (int i = 0; i < n; ++i) {
            std::uint16_t c = palette[indices[i]];
            std::uint16_t pair[2] = {c, c};
            std::memcpy(a + 4 * i, pair, 4);
            std::memcpy(b + 4 * i, pair, 4);
        }
    };
    if (m_head.rowCoding == 0) {
        const std::uint8_t* src = bits + static_cast<std::size_t>(y) * width + x0;
        if (words) {
            copyDoubled(0, count, src);
            return;
        }
        for (int i = 0; i < count; ++i)
            fill(2 * i, 2, palette[src[i]]);
        return;
    }
    const std::uint8_t* row = GetRowData(y);
    if (!row)
        return;
    if (words) {
        spriterows::ForEachSpan<QKRuns>(
            row, header + m_blockSize, x0, count,
            [ palette, rows, &fill, &copyDoubled ](SpriteRun run, int d, int m) __attribute__((always_inline)) {
                switch (run.code) {
                    case kQKOpaque:
                    case kQKLiteralShort:
                        copyDoubled(d, m, run.data);
                        return;
                    case kQKSolidShort:
                        fill(2 * d, 2 * m, palette[run.data[0]]);
                        return;
                    case kQKShadowRun:
                        // One level serves the whole run, so doubling takes just a doubled length
                        // in each row.
                        for (std::uint8_t* r : rows)
                            set.shadowRun(2 * d, 2 * m, run.data[0], r);
                        return;
                    default:
                        break;
                }
                // Blend pairs and shadow levels have a value of their own for each source pixel,
                // so they are doubled one pixel at a time. Transparent runs pass through this loop
                // without drawing.
                for (int i = 0; i < m; ++i) {
                    int x = 2 * (d + i);
                    if (run.code == kQKBlend) {
                        // blendPairs reads one pair for each target pixel, so the pair is repeated
                        // for the two. The temporary array lives until the end of the full
                        // expression and thus through the call.
                        for (std::uint8_t* r : rows)
                            set.blendPairs(x, 2,
                                           std::array<std::uint8_t, 4>{run.data[2 * i], run.data[2 * i + 1],
                                                                       run.data[2 * i], run.data[2 * i + 1]}
                                               .data(),
                                           r, palette);
                    } else if (run.code == kQKShadowLevels) {
                        for (std::uint8_t* r : rows)
                            set.shadowRun(x, 2, run.data[i], r);
                    }
                }
            });
        return;
    }
    spriterows::ForEachSpan<QKRuns>(
        row, header + m_blockSize, x0, count,
        [ palette, rows, &fill ](SpriteRun run, int d, int m) __attribute__((always_inline)) {
            for (int i = 0; i < m; ++i) {
                int x = 2 * (d + i);
                switch (run.code) {
                    case kQKBlend:
                        for (std::uint8_t* r : rows) {
                            // Two calls of one pixel each read the same pair in place, which
                            // avoids building a doubled copy.
                            set.blendPairs(x, 1, run.data + 2 * i, r, palette);
                            set.blendPairs(x + 1, 1, run.data + 2 * i, r, palette);
                        }
                        break;
                    case kQKOpaque:
                    case kQKLiteralShort:
                        fill(x, 2, palette[run.data[i]]);
                        break;
                    case kQKShadowLevels:
                        for (std::uint8_t* r : rows)
                            set.shadowRun(x, 2, run.data[i], r);
                        break;
                    case kQKShadowRun:
                        for (std::uint8_t* r : rows)
                            set.shadowRun(x, 2, run.data[0], r);
                        break;
                    case kQKSolidShort:
                        fill(x, 2, palette[run.data[0]]);
                        break;
                    default:
                        break;
                }
            }
        });
}

// Lets the target choose its routine for a palettized source. The rectangles arrive by value, so
// the pointers passed on refer to local copies and not to the caller's.
int QKPalettizedDibImpl::BltTo(const QKDib& target, ImageRect src, ImageRect dst) {
    if (!target.Get())
        return 0;
    return target.Get()->BltFromPalettized(this, &src, &dst);
}

// Converts the palette and leaves the indices alone. Only a change between Rgb565 and everything
// else alters colours, since other formats are treated as 5-5-5. Without a block it reports
// success and leaves pixelFormat as it was.
bool QKPalettizedDibImpl::SetPixelFormat(int format) {
    if (!header)
        return true;
    bool was565 = Format() == PixelFormat::Rgb565;
    bool is565 = platform::PixelFormatFromCode(format) == PixelFormat::Rgb565;
    if (was565 != is565) {
        for (auto& c : m_palette)
            c = is565 ? Rgb555To565(c) : Rgb565To555(c);
        StorePalette();
    }
    pixelFormat = format;
    // Art sets call this before every draw: the header is rewritten only on a change.
    if (m_head.paletteFormat != static_cast<std::uint8_t>(format)) {
        m_head.paletteFormat = static_cast<std::uint8_t>(format);
        StoreHeader();
    }
    return true;
}

// Replaces the colours in the image and its block. No uncorrected copy is kept, so a second call
// starts from the corrected palette.
void QKPalettizedDibImpl::ApplyGamma(float gamma) {
    if (!header)
        return;
    for (auto& c : m_palette)
        c = GammaCorrect16(c, Format(), gamma);
    StorePalette();
}

// The pointer leads to the image's own array, so later palette changes show through it. count may
// be null.
const std::uint16_t* QKPalettizedDibImpl::GetPalette(int* count) {
    if (count)
        *count = header ? m_paletteCount : 0;
    return header ? m_palette.data() : nullptr;
}

// Gives -1 outside the image and for a hole, otherwise the 16-bit word that drawing the pixel
// would leave.
int QKPalettizedDibImpl::GetPixel(int x, int y) {
    if (!header || x < 0 || y < 0 || x >= width || y >= height)
        return -1;
    // Plain rows are not looked up: each position inside the image gives the same value.
    if (m_head.rowCoding == 0)
        return 768;
    const std::uint8_t* row = GetRowData(y);
    if (!row)
        return -1;
    // The run under x tells a hole from a drawn pixel: a drawn pixel's colour may itself be
    // 0xFFFF (opaque white in 5-6-5).
    const std::uint8_t* end = header + m_blockSize;
    // p walks the runs while row stays at the start, because DrawRow reads the row again from
    // there.
    const std::uint8_t* p = row;
    SpriteRun run;
    long long pos = 0;
    while (QKRuns::Read(p, end, run)) {
        if (x < pos + run.n) {
            if (run.code == kQKTransparent)
                return -1;
            // The pixel drawn with the 5-5-5 set over a 0xFFFF word.
            std::uint8_t scratch[2] = {0xFF, 0xFF};
            DrawRow(*SpanRoutinesFor(PixelFormat::Rgb555), row, end, scratch, x, 1, m_palette.data());
            return LoadU16(scratch);
        }
        pos += run.n;
    }
    return -1;
}

// Right and bottom are inclusive: a plain image of 10 by 5 gives 0, 0, 9, 4. Coded rows are
// measured by their runs, and without a block the rectangle is a default one.
ImageRect QKPalettizedDibImpl::ComputeBounds() const {
    if (!header)
        return ImageRect{};
    if (m_head.rowCoding == 0)
        return ImageRect{0, 0, width - 1, height - 1};
    return spriterows::DrawnBounds<QKRuns>(height, header + m_blockSize, [this](int y) { return GetRowData(y); });
}

void QKPalettizedDibImpl::GetBounds(ImageRect* out) {
    if (out)
        *out = ComputeBounds();
}

// Finds the topmost row in which a run that counts covers column x, or -1 if there is none, if x
// lies outside the runs or if the rows are plain.
int QKPalettizedDibImpl::FindColumnTop(int x) {
    if (!header || m_head.rowCoding != 1)
        return -1;
    const std::uint8_t* end = header + m_blockSize;
    auto rowOf = [this](int y) { return GetRowData(y); };
    for (int y = spriterows::FirstRowWithRuns<QKRuns>(height, rowOf); y < height; ++y) {
        const std::uint8_t* p = rowOf(y);
        if (!p)
            continue;
        SpriteRun run;
        long long pos = 0;
        while (QKRuns::Read(p, end, run)) {
            if (x >= pos && x < pos + run.n) {
                // A transparent or kQKSolidShort run over x does not count, and the search goes on
                // with the next row.
                if (run.code != kQKTransparent && run.code != kQKSolidShort)
                    return y;
                break;
            }
            pos += run.n;
        }
    }
    return -1;
}

// Entry i * 256 + j holds colour i in the high word and colour j in the low one, so indices 1 and
// 2 meet at entry 258. The stride is 256 whatever the palette count, and unused entries are 0. The
// table is a snapshot that later palette changes do not update.
void QKPalettizedDibImpl::BuildPairTable() {
    m_pairTable = std::make_unique<std::uint32_t[]>(256 * 256);
    int n = std::min(m_paletteCount, 256);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            m_pairTable[i * 256 + j] = (static_cast<std::uint32_t>(m_palette[i]) << 16) | m_palette[j];
}

QKDib QKPalettizedDibImpl::Clone() {
    if (!header)
        return QKDib();
    auto* copy = new QKPalettizedDibImpl();
    copy->optionFlags = optionFlags;
    copy->colorKey = colorKey;
    // The bytes come from the block in use, so the clone of a compressed image is an uncompressed
    // one that owns its data. Format and palette arrive through the block, which is why changes to
    // them are written back there.
    if (!copy->AttachOwned(std::vector<std::uint8_t>(header, header + m_blockSize))) {
        delete copy;
        return QKDib();
    }
    return QKDib(copy);
}

// Returns what follows the palette in a saved block. Coded rows are packed anew and may differ in
// size from the attached ones, so SaveToBuffer works out the total size afresh.
std::vector<std::uint8_t> QKPalettizedDibImpl::BuildBody() const {
    if (m_head.rowCoding == 0)
        return std::vector<std::uint8_t>(bits, bits + static_cast<std::size_t>(width) * height);
    return spriterows::PackRows<QKRuns>(height, m_head.FrontSize(), header + m_blockSize,
                                        [this](int y) { return GetRowData(y); });
}

// Returns the complete block, compressed if kDibOptionCompress is set, and empty if none is
// attached. Saving also changes the attached block, because its header takes the current format
// and freshly computed bounds.
std::vector<std::uint8_t> QKPalettizedDibImpl::SaveToBuffer() {
    if (!header)
        return {};
    // The block in use keeps the format and the bounds as well.
    m_head.paletteFormat = static_cast<std::uint8_t>(pixelFormat);
    m_head.bounds = ComputeBounds();
    StoreHeader();
    std::vector<std::uint8_t> body = BuildBody();
    std::size_t front = m_head.FrontSize();
    bool compress = (optionFlags & kDibOptionCompress) != 0;
    // A copy, since m_head goes on describing the attached block, which stays uncompressed and
    // keeps its own size.
    QKHeader saved = m_head;
    // This is the unpacked size even for compressed output: AttachData subtracts the front from it
    // to learn how many bytes the stream must produce.
    saved.totalSize = static_cast<std::uint32_t>(front + body.size());
    saved.version = kQKVersion;
    saved.compressed = compress ? 1 : 0;
    ByteWriter w;
    saved.Write(w);
    w.Bytes(header + kQKHeaderSize, front - kQKHeaderSize); // the palette
    if (compress) {
        std::uint32_t bitCount = 0;
        std::vector<std::uint8_t> coded = PaletteCompress(body.data(), body.size(), &bitCount);
        w.U32(bitCount);
        w.Bytes(coded.data(), coded.size());
    } else {
        w.Bytes(body.data(), body.size());
    }
    return std::move(w.Buffer());
}

// With a null out it returns the size needed and ignores capacity. It gives -1 without a block or
// when capacity is too small, and then writes nothing to out. Each call builds the whole block, so
// asking for the size first costs a full save.
int QKPalettizedDibImpl::SaveToMemory(std::uint8_t* out, std::size_t capacity) {
    if (!header)
        return -1;
    std::vector<std::uint8_t> block = SaveToBuffer();
    if (out) {
        if (capacity < block.size())
            return -1;
        std::memcpy(out, block.data(), block.size());
    }
    return static_cast<int>(block.size());
}

namespace {

// The message box appears for kFailed alone; other results short of kWritten return false quietly.
bool WriteWhole(const char* path, const std::vector<std::uint8_t>& data, bool messageOnFailure) {
    FileWrite written = WriteWholeFile(path, data);
    if (written == FileWrite::kFailed && messageOnFailure)
        platform::ShowMessageBox("Failed To Write File", path);
    return written == FileWrite::kWritten;
}

} // namespace

bool QKPalettizedDibImpl::SaveToFile(const char* path) {
    if (!path || !header)
        return false;
    return WriteWhole(path, SaveToBuffer(), true);
}

// Writes a plain image as strips of 128 rows, one file each, and replaces the first character of
// path by the strip's number. A failed write ends the export, and strips written before it remain.
bool QKPalettizedDibImpl::ExportTiles(const char* path) {
    if (!path || !*path || !header || m_head.rowCoding != 0)
        return false;
    std::string name = path;
    // Rows are filled with zeros to 512 bytes, so a width of 300 gets 212 more; wider rows are
    // written as they are.
    std::size_t pad = width < 512 ? 512 - static_cast<std::size_t>(width) : 0;
    // A height of 300 gives strips of 128, 128 and 44 rows. A multiple of 128 adds a last pass
    // without rows: 256 runs t from 0 to 2.
    for (int t = 0; t <= height / 128; ++t) {
        name[0] = static_cast<char>('0' + t);
        std::vector<std::uint8_t> data;
        for (int y = 128 * t; y < std::min(height, 128 * t + 128); ++y) {
            const std::uint8_t* row = bits + static_cast<std::size_t>(y) * width;
            data.insert(data.end(), row, row + width);
            data.insert(data.end(), pad, 0);
        }
        if (!WriteWhole(name.c_str(), data, false))
            return false;
    }
    return true;
}

// Uses the row layout of ExportTiles, but puts all rows into one file whose name is taken as
// given.
bool QKPalettizedDibImpl::ExportRows(const char* path) {
    if (!path || !header || m_head.rowCoding != 0)
        return false;
    std::size_t pad = width < 512 ? 512 - static_cast<std::size_t>(width) : 0;
    std::vector<std::uint8_t> data;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = bits + static_cast<std::size_t>(y) * width;
        data.insert(data.end(), row, row + width);
        data.insert(data.end(), pad, 0);
    }
    return WriteWhole(path, data, false);
}

// Gives the pixels of one colour another index and returns how many it changed. It works on the
// block itself and on plain rows only; the palette stays as it is.
int QKPalettizedDibImpl::ReplaceColorIndex(std::uint32_t rgb, std::uint8_t newIndex) {
    if (!header || m_head.rowCoding != 0)
        return 0;
    int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // Packing drops low bits, so several 24-bit colours lead to the same entry.
    std::uint16_t key = platform::PackRgb16(r, g, b, Format() != PixelFormat::Rgb555);
    int n = std::min(m_paletteCount, 256);
    int match = -1;
    // The first equal entry wins; pixels that use a later duplicate of the colour keep their
    // index.
    for (int i = 0; i < n && match < 0; ++i)
        if (m_palette[i] == key)
            match = i;
    if (match < 0)
        return 0;
    int changed = 0;
    std::size_t pixels = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < pixels; ++i)
        if (bits[i] == match) {
            bits[i] = newIndex;
            ++changed;
        }
    return changed;
}

namespace {
// Writes red, green and blue as 8 bits each. Repeating the top bits below makes the range
// complete: 31 becomes 255, 16 becomes 132 and 0 stays 0.
void Widen555(std::uint16_t c, std::uint8_t* out) {
    int r = (c >> 10) & 31, g = (c >> 5) & 31, b = c & 31;
    out[0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
    out[1] = static_cast<std::uint8_t>((g << 3) | (g >> 2));
    out[2] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
}
} // namespace

bool QKPalettizedDibImpl::SavePaletteFile(const char* path) {
    if (!path || !header)
        return false;
    // The file has 768 bytes whatever the palette count, with zeros for unused entries. 5-6-5
    // colours are converted on the way out, so the image keeps its format here.
    std::vector<std::uint8_t> data(768, 0);
    int n = std::min(m_paletteCount, 256);
    for (int i = 0; i < n; ++i)
        Widen555(Format() == PixelFormat::Rgb565 ? Rgb565To555(m_palette[i]) : m_palette[i], data.data() + 3 * i);
    return WriteWhole(path, data, false);
}

// Switches the image itself to Rgb555 and leaves it so, unlike SavePaletteFile. out needs three
// bytes for each palette entry, 768 at most, and what lies beyond the last entry is not touched.
bool QKPalettizedDibImpl::ExportPaletteRGB(std::uint8_t* out) {
    if (!out || !header)
        return false;
    SetPixelFormat(platform::PixelFormatCode(PixelFormat::Rgb555));
    int n = std::min(m_paletteCount, 256);
    for (int i = 0; i < n; ++i)
        Widen555(m_palette[i], out + 3 * i);
    return true;
}

// Replaces the whole block by a quantized copy of a 24-bit source; the rectangles are ignored. If
// the source is unsuitable or quantizing fails, the result is 0 and the present block stays
// attached.
int QKPalettizedDibImpl::BltFromGeneric(QKDibImpl* src, const ImageRect*, const ImageRect*) {
    QKGenericDibImpl* generic = src ? src->AsGeneric() : nullptr;
    if (!generic || !(generic->flags & kDibHasPixels) || generic->Format() != PixelFormat::Rgb888)
        return 0;
    QuantizeOptions options;
    options.optionFlags = optionFlags;
    options.colorKey = colorKey;
    // The new palette follows the image's present format, with everything but Rgb565 treated as
    // Rgb555.
    options.format = Format() == PixelFormat::Rgb565 ? PixelFormat::Rgb565 : PixelFormat::Rgb555;
    std::vector<std::uint8_t> block;
    if (!QuantizeToBlock(*generic, options, block))
        return 0;
    return AttachOwned(std::move(block)) ? 1 : 0;
}

int QKPalettizedDibImpl::QuantizeFromGenericDithered(QKDibImpl* src, const ImageRect* srcRect,
                                                     const ImageRect* dstRect) {
    // The flag stays set afterwards, so later calls of BltFromGeneric on this image dither too.
    optionFlags |= kDibOptionDither;
    return BltFromGeneric(src, srcRect, dstRect);
}

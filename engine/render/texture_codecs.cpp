/*
 * Converts between a texture's stored bytes and the pixel levels of a CTextureBitmap, in raw,
 * JPEG, palette-run and LZO form. DecodeData checks the compression code and the header, seeks a
 * ByteReader to the data and hands it to the matching decoder, which reads its tables in file
 * order, allocates the pixels and fills them. EncodeData checks the same invariants and builds the
 * block in a temporary buffer, so a failure adds nothing to the caller's output. The header check
 * must come first, because the decoders size tables, shifts and buffers from mipCount and the side
 * lengths. The helpers in texcodecs work on plain buffers and do not touch the bitmap's state.
 */
#include "engine/render/texture_codecs.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <jpeglib.h>
#include <lzo/lzo1x.h>
#include <unordered_map>

namespace texcodecs {
namespace {

// Assembles the value byte by byte, least significant first, so the stored order does not depend
// on the host and p needs no alignment. The casts come before the shifts so that a high byte moved
// up by 24 stays unsigned.
std::uint32_t LoadU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Inverse of LoadU32: for 0x80112233 the bytes written are 33, 22, 11, 80. The colour functions
// below rely on this order when they treat byte 3 as alpha.
void StoreU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t bytes[4];
    StoreU32(bytes, v);
    out.insert(out.end(), bytes, bytes + 4);
}

void Damaged(const char* what) {
    DebugPrintf("CTexture: Damaged Texture Data (%s)!\n", what);
}

// ---- libjpeg glue: the functions that call libjpeg keep only trivially destructible locals,
// since a libjpeg error jumps straight back into them.

struct JpegError {
    // Must stay the first member: libjpeg only knows the address of manager, and JpegErrorExit
    // casts that pointer back to the whole struct to reach jump.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return to it. The longjmp lands in the setjmp branch
// of whichever function set up this JpegError, and that branch destroys the codec object.
void JpegErrorExit(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    DebugPrintf("%s.\n", message);
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Warnings (a damaged stream libjpeg would patch up) go to the debug output and fail the
// decode afterwards.
void JpegOutputMessage(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    DebugPrintf("%s.\n", message);
}

// Compresses tightly packed R, G, B rows into a buffer that libjpeg allocates and grows itself.
// The caller owns that buffer and frees it with free, as CompressJpegImage does.
bool CompressJpegRaw(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, const char* imageName,
                     unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.output_message = JpegOutputMessage;
    // Must be armed before the first libjpeg call that can fail. It returns 0 when set and 1 when
    // JpegErrorExit jumps back, so this branch runs only after an error.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        if (imageName)
            DebugPrintf("Previous error pertains to: JPEG Compression failed on image %s.\n", imageName);
        else
            DebugPrintf("Previous error pertains to: JPEG Compression failed.\n");
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Derives its settings from in_color_space, so the input description has to be filled in
    // before this call, and the quality has to be set after it or the defaults would replace it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg advances next_scanline itself, so the row address follows from it. Rows have no
        // padding: with a width of 64, row 2 starts at byte 384.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// A decoded row of B, G, R, X pixels into out with the fourth byte alpha[x], or 0 without alpha.
// Kept out of the decoder, whose setjmp keeps the compiler from optimising its loops. The pixels
// are written around the cache where the row allows: nothing reads them again soon, and a fresh
// bitmap would otherwise first be fetched line by line only to be overwritten.
[[gnu::noinline]] void CopyRowWithAlpha(std::uint8_t* out, const std::uint8_t* row, std::uint32_t width,
                                        const std::uint8_t* alpha) {
    std::uint32_t x = 0;
#if defined(__SSE2__)
    // Streaming stores fault on addresses that are not 16-byte aligned. A row that starts
    // elsewhere goes through the scalar loop entirely, with the same result.
    if ((reinterpret_cast<std::uintptr_t>(out) & 15) == 0) {
        const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
        const __m128i zero = _mm_setzero_si128();
        for (; x + 4 <= width; x += 4) {
            __m128i pixels = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x)), colour);
            if (alpha) {
                std::int32_t four;
                std::memcpy(&four, alpha + x, 4);
                // Spreads four alpha bytes into the top byte of four words. Interleaving with zero
                // bytes gives 00 a0 00 a1 and so on; interleaving that with zero 16-bit units
                // gives 00 00 00 a0, which is a0 << 24 in a little-endian word.
                const __m128i a = _mm_unpacklo_epi16(zero, _mm_unpacklo_epi8(zero, _mm_cvtsi32_si128(four)));
                pixels = _mm_or_si128(pixels, a);
            }
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + 4 * x), pixels);
        }
    }
#endif
    // Finishes the one to three pixels left over from groups of four, or the whole row when the
    // vector loop did not run. memcpy avoids any alignment demand on either pointer.
    for (; x < width; ++x) {
        std::uint32_t word;
        std::memcpy(&word, row + 4 * x, 4);
        word = (word & 0x00FFFFFFu) | (alpha ? std::uint32_t(alpha[x]) << 24 : 0u);
        std::memcpy(out + 4 * x, &word, 4);
    }
}

// pixelBytes 3 gives R, G, B bytes; 4 gives B, G, R and a fourth byte, the memory order of 32-bit
// ARGB words: the byte of alpha (one per pixel) or 0 without it. 4-byte rows are decoded into
// rowScratch (width x 4 bytes, off the 16-byte grid: there the decoder's colour conversion
// stores through the cache instead of around it) and merged with their alpha from there.
bool DecompressJpegRaw(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::uint32_t width,
                       std::uint32_t height, int pixelBytes, const std::uint8_t* alpha, std::uint8_t* rowScratch) {
    // Both structs live on this stack frame, so every way out has to pass through
    // jpeg_destroy_decompress to release what libjpeg allocated for them.
    jpeg_decompress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.output_message = JpegOutputMessage;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        DebugPrintf("Previous error pertains to: JPEG Decompression failed.\n");
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    // The output buffer was sized from the texture header, not from the stream, so a stream of
    // another size would write outside its level. Streams without exactly three components, such
    // as greyscale ones, are refused too.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width != width ||
        cinfo.image_height != height || cinfo.num_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        DebugPrintf("CTexture: JPEG stream does not match its level!\n");
        return false;
    }
    // The BGRX order matches little-endian ARGB words, so no per-pixel channel swap is needed. The
    // fourth byte it yields carries no meaning and is replaced in CopyRowWithAlpha.
    cinfo.out_color_space = pixelBytes == 4 ? JCS_EXT_BGRX : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The output dimensions are only final once decompression has started, hence a second check
    // before the first row is written.
    if (cinfo.output_width != width || cinfo.output_height != height || cinfo.output_components != pixelBytes) {
        jpeg_destroy_decompress(&cinfo);
        DebugPrintf("CTexture: JPEG stream does not match its level!\n");
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        const std::size_t y = cinfo.output_scanline;
        std::uint8_t* target = out + y * width * std::size_t(pixelBytes);
        // Three-byte rows are decoded straight into their final place. Only four-byte rows take
        // the detour through rowScratch, which may therefore be null when pixelBytes is 3.
        JSAMPROW row = pixelBytes == 4 ? rowScratch : target;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
        if (pixelBytes == 4)
            CopyRowWithAlpha(target, rowScratch, width, alpha ? alpha + y * width : nullptr);
    }
#if defined(__SSE2__)
    if (pixelBytes == 4)
        _mm_sfence(); // the streamed rows are visible before anyone reads the level
#endif
    // Leaves without jpeg_finish_decompress, which raises an error of its own when rows are still
    // outstanding.
    if (cinfo.output_scanline < cinfo.output_height) {
        // Rows left unwritten: the level is not whole.
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_finish_decompress(&cinfo);
    // Read after jpeg_finish_decompress so that warnings raised while closing the stream count as
    // well. Any warning makes the result false even though every row was written.
    long warnings = error.manager.num_warnings;
    jpeg_destroy_decompress(&cinfo);
    return warnings == 0;
}

// The static local runs lzo_init once, on first use, and keeps its result for later calls. Both
// LZO paths ask here before they call the library.
bool LzoReady() {
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

} // namespace

// Level 0 returns the stored width because it need not be a power of two, while the smaller levels
// are computed by the bitmap.
std::uint32_t LevelWidthOf(const CTextureBitmap& bitmap, std::uint32_t level) {
    return level == 0 ? bitmap.width : bitmap.LevelWidth(level);
}

std::uint32_t LevelHeightOf(const CTextureBitmap& bitmap, std::uint32_t level) {
    return level == 0 ? bitmap.height : bitmap.LevelHeight(level);
}

// Establishes what the rest of the code builds on: nonzero bounded sides, logarithms that agree
// with them, and size fields that match the level sizes. DecodeData and EncodeData both call it
// before any of those fields is used to shift, index or allocate.
bool CheckBitmapHeader(const CTextureBitmap& b) {
    if (b.width == 0 || b.height == 0 || b.width > kMaxTextureSide || b.height > kMaxTextureSide)
        return false;
    if (b.bytesPerPixel < 1 || b.bytesPerPixel > 4)
        return false;
    if (b.log2Width != Log2Floor(b.width) || b.log2Height != Log2Floor(b.height))
        return false;
    // The shorter side limits the chain, since each level halves both. At 256 x 64 the logarithms
    // are 8 and 6, so at most 7 levels are allowed and the last one is 4 x 1.
    if (b.mipCount < 1 || b.mipCount > kMaxMipLevels || b.mipCount > std::min(b.log2Width, b.log2Height) + 1)
        return false;
    // Smaller levels halve both sides, which only a power-of-two level 0 allows.
    if (b.mipCount > 1 && ((b.width & (b.width - 1)) != 0 || (b.height & (b.height - 1)) != 0))
        return false;
    // Widened to 64 bits before multiplying, so that a product too large for 32 bits cannot wrap
    // round and match the stored size.
    if (std::uint64_t(b.width) * b.height * b.bytesPerPixel != b.level0Size)
        return false;
    std::uint64_t total = 0;
    for (std::uint32_t level = 0; level < b.mipCount; ++level)
        total += b.LevelSize(level);
    return total == b.dataSize;
}

// Requires one offset per level and that each level ends within dataSize. The sum is formed in 64
// bits, so an offset near the 32-bit limit fails instead of wrapping.
bool CheckLevelOffsets(const CTextureBitmap& b, const std::vector<std::uint32_t>& offsets) {
    if (offsets.size() != b.mipCount)
        return false;
    for (std::uint32_t level = 0; level < b.mipCount; ++level) {
        if (std::uint64_t(offsets[level]) + b.LevelSize(level) > b.dataSize)
            return false;
        // Four-byte pixels are later addressed as offset / 4, in the alpha and RGB planes as well,
        // so an offset between two pixels would select the wrong entry.
        if (b.bytesPerPixel == 4 && offsets[level] % 4 != 0)
            return false;
    }
    return true;
}

// Handles whole-byte channels only. 0xFF needs no shift and falls under the default, along with
// every mask not listed, so a result of 0 does not prove that the mask is 0xFF.
std::uint32_t ChannelMaskShift(std::uint32_t mask) {
    switch (mask) {
        case 0xFF00:
            return 8;
        case 0xFF0000:
            return 16;
        case 0xFF000000:
            return 24;
        default:
            return 0;
    }
}

// Produces pairs of value and length, with the length kept within one byte. 300 bytes of value 7
// become 7, 255, 7, 45. Data without repeats doubles in size, which WriteAlphaPlane guards
// against.
std::vector<std::uint8_t> EncodeAlphaRuns(const std::uint8_t* layer, std::size_t count) {
    std::vector<std::uint8_t> runs;
    std::size_t i = 0;
    while (i < count) {
        std::uint8_t value = layer[i];
        std::size_t n = 1;
        while (i + n < count && n < 255 && layer[i + n] == value)
            ++n;
        runs.push_back(value);
        runs.push_back(std::uint8_t(n));
        i += n;
    }
    return runs;
}

void WriteAlphaPlane(std::vector<std::uint8_t>& out, const std::uint8_t* layer, std::size_t count) {
    std::vector<std::uint8_t> runs = EncodeAlphaRuns(layer, count);
    // The reader recognises a raw plane only by its length being equal to the pixel count. Runs of
    // exactly that length must therefore be stored raw as well, or they would be copied as alpha
    // values.
    if (runs.size() >= count) {
        AppendU32(out, std::uint32_t(count));
        out.insert(out.end(), layer, layer + count);
    } else {
        AppendU32(out, std::uint32_t(runs.size()));
        out.insert(out.end(), runs.begin(), runs.end());
    }
}

// Returns the bytes consumed including the 4-byte length, or 0 on failure; a success is at least
// 4, so the two cannot be confused. A plane of 300 equal values has a length of 4 and returns 8.
std::size_t ReadAlphaRuns(const std::uint8_t* in, std::size_t available, std::size_t pixelCount,
                          std::vector<std::uint8_t>& layer) {
    if (available < 4)
        return 0;
    std::size_t length = LoadU32(in);
    if (length > available - 4)
        return 0;
    const std::uint8_t* p = in + 4;
    layer.assign(pixelCount, 0);
    if (length == pixelCount) {
        std::copy(p, p + length, layer.begin());
        return 4 + length;
    }
    if (length % 2 != 0)
        return 0;
    std::size_t produced = 0;
    for (std::size_t i = 0; i < length; i += 2) {
        std::size_t n = p[i + 1];
        // Compared with the space left rather than as produced + n against the total, so the fill
        // below stays inside the layer.
        if (n > pixelCount - produced)
            return 0;
        std::fill_n(layer.begin() + std::ptrdiff_t(produced), n, p[i]);
        produced += n;
    }
    // Runs that end early are an error, not a partly transparent layer: the lengths have to add up
    // to pixelCount exactly.
    return produced == pixelCount ? 4 + length : 0;
}

// Squared distance over the three colour bytes plus a term for alpha in byte 3. Fully transparent
// and fully opaque are treated as classes of their own: if either side is 0 or 255, any difference
// in alpha costs the fixed kAlphaMismatchDistance.
std::int32_t ColorDistance(const std::uint8_t* a, const std::uint8_t* b) {
    std::int32_t sum = 0;
    for (int i = 0; i < 3; ++i) {
        std::int32_t d = std::int32_t(a[i]) - std::int32_t(b[i]);
        sum += d * d;
    }
    std::int32_t alphaA = a[3], alphaB = b[3];
    if (alphaA == 0 || alphaA == 255 || alphaB == 0 || alphaB == 255)
        return sum + (alphaA == alphaB ? 0 : kAlphaMismatchDistance);
    // Partial alpha weighs less than colour: 0x80 against 0x40 gives 64 / 4 = 16 and adds 256.
    // Differences below 4 divide to 0 and cost nothing.
    std::int32_t d = (alphaA - alphaB) / 4;
    return sum + d * d;
}

// Linear search over four-byte entries. On a tie the lowest index wins, and with a count of 0 the
// result is 0, so the caller must supply at least one entry for the index to be usable.
std::uint32_t NearestPaletteIndex(std::uint32_t colour, const std::uint8_t* palette, std::size_t count) {
    std::uint8_t bytes[4];
    StoreU32(bytes, colour);
    std::uint32_t best = 0;
    std::int32_t bestDistance = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::int32_t d = ColorDistance(bytes, palette + 4 * i);
        if (i == 0 || d < bestDistance) {
            best = std::uint32_t(i);
            bestDistance = d;
        }
    }
    return best;
}

// Counts the distinct colours, then drops them one at a time until maxColours remain. Each round
// removes the colour whose loss costs least and credits its pixels to the nearest remaining
// colour. Pixels are taken as words with alpha in the top byte, and those with alpha below 16 are
// not counted.
std::vector<std::uint32_t> BuildPalette(const std::uint32_t* pixels, std::size_t count, std::size_t maxColours) {
    struct Record {
        std::uint32_t colour;
        std::uint64_t count;
        float score;
        std::uint32_t nearestColour;
    };
    // Records in the order their colours first appear, so the palette does not depend on the
    // hash map's iteration order.
    std::vector<Record> records;
    std::unordered_map<std::uint32_t, std::size_t> index;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v = pixels[i];
        if (v < 0x10000000)
            continue;
        // Merges near-identical colours before the costly part by clearing the lowest bit of each
        // colour byte, and also the low four alpha bits when the pixel is not fully opaque.
        // 0x8F102133 becomes 0x80102032, while an alpha of 0xFF stays intact.
        v &= v < 0xFF000000 ? 0xF0FEFEFEu : 0xFFFEFEFEu;
        auto [it, added] = index.emplace(v, records.size());
        if (added)
            records.push_back({v, 0, 0.0f, 0});
        ++records[it->second].count;
    }

    bool firstRound = true;
    std::uint32_t lastTarget = 0, lastRemoved = 0;
    bool printed = false;
    float lastPrinted = 0.0f;
    while (records.size() > maxColours) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            Record& r = records[i];
            // After the first round only two kinds of record can have a stale score: the one that
            // just gained pixels, and those whose nearest neighbour was removed. All others keep
            // their values, which saves a full pairwise comparison each round.
            if (!firstRound && r.colour != lastTarget && r.nearestColour != lastRemoved)
                continue;
            std::uint8_t self[4], other[4];
            StoreU32(self, r.colour);
            bool found = false;
            std::int32_t best = 0;
            for (std::size_t j = 0; j < records.size(); ++j) {
                if (j == i)
                    continue;
                StoreU32(other, records[j].colour);
                std::int32_t d = ColorDistance(self, other);
                if (!found || d < best) {
                    found = true;
                    best = d;
                    r.nearestColour = records[j].colour;
                }
            }
            // Estimates the error of replacing this colour by its neighbour. 100 pixels at
            // distance 4 score 400 and outlast 3 pixels at distance 50, which score 150.
            r.score = float(r.count) * float(best);
        }
        firstRound = false;
        // Puts the cheapest colour last, where it can be popped. The stable sort keeps equal
        // scores in their existing order, so the same input gives the same palette.
        std::stable_sort(records.begin(), records.end(),
                         [](const Record& a, const Record& b) { return a.score > b.score; });
        Record removed = records.back();
        records.pop_back();
        for (Record& r : records)
            if (r.colour == removed.nearestColour) {
                r.count += removed.count;
                break;
            }
        // These two colours tell the next round which records to recompute. They are kept as
        // colours, not positions, because the sort moves the records.
        lastTarget = removed.nearestColour;
        lastRemoved = removed.colour;
        if (!printed || removed.score != lastPrinted) {
            DebugPrintf("%.2f.\n", double(removed.score));
            printed = true;
            lastPrinted = removed.score;
        }
    }

    std::vector<std::uint32_t> palette;
    palette.reserve(records.size());
    for (const Record& r : records)
        palette.push_back(r.colour);
    return palette;
}

// Writes a control byte per run. A negative count is followed by that many palette indices; a
// positive one marks a transparent stretch and is followed by two indices. The return value is the
// number of bytes added, which EncodePalette stores as the level's length.
std::size_t EncodePaletteRuns(std::vector<std::uint8_t>& out, const std::uint32_t* pixels, const std::uint8_t* palette,
                              std::size_t paletteCount, std::size_t pixelCount) {
    auto transparent = [](std::uint32_t p) { return p < 0x10000000; };
    std::size_t start = out.size();
    std::uint8_t lastIndex = 0;
    std::size_t i = 0;
    while (i < pixelCount) {
        bool clear = transparent(pixels[i]);
        std::size_t n = 1;
        while (i + n < pixelCount && n < kMaxPaletteRun && transparent(pixels[i + n]) == clear)
            ++n;
        if (!clear) {
            // Stores the count as a negative signed byte: three opaque pixels give 0xFD. The run
            // limit has to keep n within the range of a signed byte.
            out.push_back(std::uint8_t(-std::int8_t(n)));
            for (std::size_t k = 0; k < n; ++k) {
                lastIndex = std::uint8_t(NearestPaletteIndex(pixels[i + k], palette, paletteCount));
                out.push_back(lastIndex);
            }
        } else {
            // The colours under a transparent stretch lead from the last opaque pixel to the
            // next one, so filtering at its edges does not bleed in black.
            std::uint8_t first = lastIndex, second = lastIndex;
            // Looks past the end of this run, because a stretch longer than kMaxPaletteRun is
            // split and the next opaque pixel may lie several runs ahead. If there is none, both
            // indices stay at the last opaque one.
            std::size_t next = i + n;
            while (next < pixelCount && transparent(pixels[next]))
                ++next;
            if (next < pixelCount) {
                second = std::uint8_t(NearestPaletteIndex(pixels[next], palette, paletteCount));
                // Nothing opaque precedes a stretch at the start of the level, so both halves take
                // the colour that follows it.
                if (i == 0)
                    first = second;
            }
            out.push_back(std::uint8_t(n));
            out.push_back(first);
            out.push_back(second);
            lastIndex = second;
        }
        i += n;
    }
    return out.size() - start;
}

// Reads the runs written by EncodePaletteRuns. Each count is checked against both the bytes left
// and the pixels left, and each index against the palette, before it is used. The stream must
// yield exactly pixelCount pixels.
bool DecodePaletteRuns(std::uint32_t* out, std::size_t pixelCount, const std::uint8_t* stream, std::size_t length,
                       const std::uint32_t* palette, std::size_t paletteCount) {
    std::size_t pos = 0, produced = 0;
    while (pos < length) {
        std::int8_t c = std::int8_t(stream[pos++]);
        if (c < 0) {
            // Widened before negating, so that -128 becomes 128 instead of overflowing a signed
            // byte.
            std::size_t n = std::size_t(-std::int32_t(c));
            if (n > length - pos || n > pixelCount - produced)
                return false;
            for (std::size_t k = 0; k < n; ++k) {
                std::uint8_t idx = stream[pos++];
                if (idx >= paletteCount)
                    return false;
                out[produced++] = palette[idx];
            }
        } else {
            std::size_t n = std::size_t(c);
            if (length - pos < 2 || n > pixelCount - produced)
                return false;
            std::uint8_t a = stream[pos], b = stream[pos + 1];
            pos += 2;
            if (a >= paletteCount || b >= paletteCount)
                return false;
            for (std::size_t k = 0; k < n; ++k)
                out[produced++] = (k < n / 2 ? palette[a] : palette[b]) & 0xFFFFFF;
        }
    }
    return produced == pixelCount;
}

bool CompressJpegImage(std::vector<std::uint8_t>& out, const std::uint8_t* rgb, std::uint32_t width,
                       std::uint32_t height, const char* imageName) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool ok = CompressJpegRaw(rgb, width, height, imageName, &buffer, &size);
    // Appends only after the whole image has been compressed, so a failed level leaves out as it
    // was.
    if (ok)
        out.insert(out.end(), buffer, buffer + size);
    std::free(buffer);
    return ok;
}

bool DecompressJpegImage(const std::uint8_t* data, std::size_t size, std::uint8_t* rgbOut, std::uint32_t width,
                         std::uint32_t height) {
    if (size == 0)
        return false;
    return DecompressJpegRaw(data, size, rgbOut, width, height, 3, nullptr, nullptr);
}

bool DecompressJpegImageArgb(const std::uint8_t* data, std::size_t size, std::uint8_t* argbOut, std::uint32_t width,
                             std::uint32_t height, const std::uint8_t* alpha) {
    if (size == 0)
        return false;
    // Four bytes of lead-in move the row off the 16-byte grid that the decoder's comment asks to
    // avoid; the 8 spare bytes cover that shift and leave four at the end.
    std::vector<std::uint8_t> scratch(std::size_t(width) * 4 + 8);
    return DecompressJpegRaw(data, size, argbOut, width, height, 4, alpha, scratch.data() + 4);
}

} // namespace texcodecs

using namespace texcodecs;

namespace {

// Reads a table of count words. An empty result means that the data ran out, which is unambiguous
// here because a checked header has at least one level.
std::vector<std::uint32_t> ReadOffsets(ByteReader& r, std::uint32_t count) {
    std::vector<std::uint32_t> offsets;
    if (!r.Has(std::size_t(count) * 4))
        return offsets;
    offsets.resize(count);
    for (std::uint32_t& o : offsets)
        o = r.U32();
    return offsets;
}

// The sizes that dropping level 0 changes, kept so that a failed decode can put them back (the
// header was checked, so the sizes give back every size field).
struct LevelHeader {
    std::uint32_t width, height, log2Width, log2Height, mipCount, levelsDropped;

    static LevelHeader Of(const CTextureBitmap& b) {
        return {b.width, b.height, b.log2Width, b.log2Height, b.mipCount, b.levelsDropped};
    }
    void Restore(CTextureBitmap& b) const {
        b.SetLayout(width, height, b.bytesPerPixel, b.redMask, b.greenMask, b.blueMask, b.alphaMask, mipCount);
        b.levelsDropped = levelsDropped;
    }
};

// Uses the same threshold as DropLevel0Header. The two must agree, or a decoder would skip level 0
// in the stream while the header kept it.
bool Reducing(const CTextureBitmap& b, bool reduce) {
    return reduce && b.mipCount > 3;
}

// Copies words out of the byte buffer so that the palette code can work on values. The byte range
// has to lie within the bitmap's data.
std::vector<std::uint32_t> PixelsOf(const CTextureBitmap& b, std::size_t byteOffset, std::size_t count) {
    std::vector<std::uint32_t> pixels(count);
    const std::uint8_t* p = b.data.get() + byteOffset;
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = LoadU32(p + 4 * i);
    return pixels;
}

bool DecodeRaw(CTextureBitmap& b, ByteReader& r, bool reduce) {
    std::vector<std::uint32_t> offsets = ReadOffsets(r, b.mipCount);
    // Tests against the full dataSize while level 0 is still in the header, so the check covers
    // the skipped bytes as well as those that are read.
    if (offsets.empty() || !r.Has(b.dataSize)) {
        Damaged("raw data short");
        return false;
    }
    if (Reducing(b, reduce)) {
        // Saved first, because dropping the level replaces level0Size with the size of the next
        // one. The offsets from the file also describe the full chain, so this branch computes new
        // ones instead of using them.
        std::uint32_t skipped = b.level0Size;
        b.DropLevel0Header();
        r.Skip(skipped);
        if (!b.AllocateData())
            return false;
        b.SetRunningOffsets();
    } else {
        if (!CheckLevelOffsets(b, offsets)) {
            Damaged("level offsets");
            return false;
        }
        if (!b.AllocateData())
            return false;
        b.mipOffsets = offsets;
    }
    return r.Bytes(b.data.get(), b.dataSize);
}

// The table holds the end of each level's stream, counted from the byte after the table. A stream
// starts where the previous one ends, so ends of 100 and 140 mean 100 and 40 packed bytes.
bool DecodeLzo(CTextureBitmap& b, ByteReader& r, bool reduce) {
    std::vector<std::uint32_t> ends = ReadOffsets(r, b.mipCount);
    if (ends.empty() || !LzoReady()) {
        Damaged("LZO offsets");
        return false;
    }
    const std::uint8_t* streams = r.Current();
    std::size_t available = r.Remaining();
    std::uint32_t previous = 0;
    for (std::uint32_t end : ends) {
        // Ends must never fall back and must stay within the data. That keeps each end - start
        // from wrapping below zero in the loop that follows.
        if (end < previous || end > available) {
            Damaged("LZO offsets");
            return false;
        }
        previous = end;
    }
    std::uint32_t first = 0;
    if (Reducing(b, reduce)) {
        first = 1;
        b.DropLevel0Header();
    }
    if (!b.AllocateData())
        return false;
    // When level 0 is dropped its packed bytes are passed over by starting at its end. From then
    // on, level counts in the reduced header while ends is still indexed by the file's numbering,
    // hence level + first.
    std::uint32_t start = first ? ends[0] : 0;
    std::uint32_t written = 0;
    for (std::uint32_t level = 0; level < b.mipCount; ++level) {
        std::uint32_t end = ends[level + first];
        // Goes in as the room available and comes back as the bytes produced. A stream that
        // unpacks to fewer bytes than the level needs is rejected just like one that fails.
        lzo_uint size = b.LevelSize(level);
        int rc = lzo1x_decompress_safe(streams + start, end - start, b.data.get() + written, &size, nullptr);
        if (rc != LZO_E_OK || size != b.LevelSize(level)) {
            Damaged("LZO stream");
            return false;
        }
        b.mipOffsets[level] = written;
        written += std::uint32_t(size);
        start = end;
    }
    return true;
}

// Reads level offsets, an optional alpha plane and a table of stream offsets, then decodes one
// JPEG per level. It needs the whole file image besides the reader, because the older layout
// addresses its streams from the start of the file.
bool DecodeJpeg(CTextureBitmap& b, const std::uint8_t* image, std::size_t imageSize, ByteReader& r, bool reduce) {
    if (b.bytesPerPixel != 4) {
        Damaged("JPEG needs 32-bit pixels");
        return false;
    }
    std::vector<std::uint32_t> offsets = ReadOffsets(r, b.mipCount);
    if (offsets.empty() || !CheckLevelOffsets(b, offsets)) {
        Damaged("level offsets");
        return false;
    }
    // Counts the pixels of all levels, taken before any level is dropped, because the stored alpha
    // plane spans the full chain.
    std::size_t pixelCount = b.dataSize / 4;
    std::vector<std::uint8_t> alpha;
    bool hasAlpha = b.HasAlpha();
    if (hasAlpha) {
        std::size_t used = ReadAlphaRuns(r.Current(), r.Remaining(), pixelCount, alpha);
        if (used == 0) {
            Damaged("alpha layer");
            return false;
        }
        r.Skip(used);
    }
    std::vector<std::uint32_t> streamOffsets = ReadOffsets(r, b.mipCount);
    if (streamOffsets.empty()) {
        Damaged("JPEG offsets");
        return false;
    }
    // New-style stream offsets count from the end of this table; old ones from the file start.
    std::size_t base = b.compression == texcodec::kJpegAlpha ? r.Position() : 0;

    std::uint32_t skip = Reducing(b, reduce) ? 1 : 0;
    std::size_t skippedPixels = skip ? b.level0Size / 4 : 0;
    for (std::uint32_t level = skip; level < b.mipCount; ++level) {
        // The second test keeps the subtraction of skippedPixels below from wrapping when the
        // remaining levels are shifted down to the start of the buffer.
        if (base + streamOffsets[level] >= imageSize || offsets[level] / 4 < skippedPixels) {
            Damaged("JPEG stream offset");
            return false;
        }
    }
    std::uint32_t rs = ChannelMaskShift(b.redMask), gs = ChannelMaskShift(b.greenMask),
                  bs = ChannelMaskShift(b.blueMask), as = ChannelMaskShift(b.alphaMask);
    // Standard ARGB words are decoded straight into the pixels; other masks through an RGB copy.
    const bool direct = rs == 16 && gs == 8 && bs == 0 && (!hasAlpha || as == 24);
    // Has to be taken before the header shrinks. It serves both to undo the change on failure and
    // to give the loop below the level sizes in the file's own numbering.
    const LevelHeader header = LevelHeader::Of(b);
    if (skip)
        b.DropLevel0Header();
    if (!b.AllocateData()) {
        header.Restore(b);
        return false;
    }
    if (skip)
        b.SetRunningOffsets();
    else
        b.mipOffsets = offsets;
    std::vector<std::uint8_t> rgb;
    if (!direct)
        rgb.resize((pixelCount - skippedPixels) * 3);
    for (std::uint32_t level = skip; level < header.mipCount; ++level) {
        const std::size_t start = base + streamOffsets[level];
        // Level 0 keeps its own size; only power-of-two bitmaps have further levels.
        const std::uint32_t w = level == 0 ? header.width : 1u << (header.log2Width - level);
        const std::uint32_t h = level == 0 ? header.height : 1u << (header.log2Height - level);
        // Position of the level in pixels after the dropped ones are removed. The alpha plane
        // still contains them, so the direct path indexes it with the unshifted offset.
        const std::size_t first = offsets[level] / 4 - skippedPixels;
        const bool ok = direct ? DecompressJpegImageArgb(image + start, imageSize - start,
                                                         b.data.get() + b.mipOffsets[level - skip], w, h,
                                                         hasAlpha ? alpha.data() + offsets[level] / 4 : nullptr)
                               : DecompressJpegImage(image + start, imageSize - start, rgb.data() + first * 3, w, h);
        if (!ok) {
            // Frees the pixels before restoring the header, so the bitmap never pairs the
            // full-size header with a buffer allocated for the reduced one.
            b.FreeData();
            header.Restore(b);
            return false;
        }
    }

    if (direct)
        return true;
    std::uint8_t* out = b.data.get();
    const std::size_t count = b.dataSize / 4;
    // Skips the alpha of the dropped level so that entry i belongs to the same pixel as RGB triple
    // i.
    const std::uint8_t* layer = hasAlpha ? alpha.data() + skippedPixels : nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* c = rgb.data() + 3 * i;
        std::uint32_t pixel = std::uint32_t(c[0]) << rs | std::uint32_t(c[1]) << gs | std::uint32_t(c[2]) << bs;
        if (layer)
            pixel |= std::uint32_t(layer[i]) << as;
        StoreU32(out + 4 * i, pixel);
    }
    return true;
}

// Reads level offsets, a 16-bit colour count, the colours, the run length of each level and then
// the runs back to back. One palette serves all levels. This form takes no reduce flag and decodes
// the full chain.
bool DecodePalette(CTextureBitmap& b, ByteReader& r) {
    if (b.bytesPerPixel != 4) {
        Damaged("palette needs 32-bit pixels");
        return false;
    }
    std::vector<std::uint32_t> offsets = ReadOffsets(r, b.mipCount);
    if (offsets.empty() || !CheckLevelOffsets(b, offsets)) {
        Damaged("level offsets");
        return false;
    }
    std::uint16_t count = r.U16();
    if (!r.Has(std::size_t(count) * 4)) {
        Damaged("palette");
        return false;
    }
    std::vector<std::uint32_t> palette(count);
    for (std::uint32_t& c : palette)
        c = r.U32();
    std::vector<std::uint32_t> lengths = ReadOffsets(r, b.mipCount);
    if (lengths.empty()) {
        Damaged("palette run lengths");
        return false;
    }
    if (!b.AllocateData())
        return false;
    b.mipOffsets = offsets;
    for (std::uint32_t level = 0; level < b.mipCount; ++level) {
        std::size_t pixels = b.LevelSize(level) / 4;
        std::vector<std::uint32_t> decoded(pixels);
        // The length is checked against the reader before the runs are touched, since
        // DecodePaletteRuns trusts it as the bound of its stream.
        if (!r.Has(lengths[level]) ||
            !DecodePaletteRuns(decoded.data(), pixels, r.Current(), lengths[level], palette.data(), count)) {
            Damaged("palette runs");
            return false;
        }
        // Moves by the stored length, which brings the reader to the next level's runs.
        r.Skip(lengths[level]);
        std::uint8_t* out = b.Level(level);
        for (std::size_t i = 0; i < pixels; ++i)
            StoreU32(out + 4 * i, decoded[i]);
    }
    return true;
}

// Writes the offset table followed by the pixel block unchanged, which is the layout DecodeRaw
// reads back.
void EncodeRaw(const CTextureBitmap& b, std::vector<std::uint8_t>& out) {
    for (std::uint32_t o : b.mipOffsets)
        AppendU32(out, o);
    out.insert(out.end(), b.data.get(), b.data.get() + b.dataSize);
}

// Packs each level by itself and writes the cumulative ends ahead of the streams, so DecodeLzo can
// pass over level 0 without unpacking it.
bool EncodeLzo(const CTextureBitmap& b, std::vector<std::uint8_t>& out) {
    if (!LzoReady())
        return false;
    std::vector<std::uint8_t> work(LZO1X_1_MEM_COMPRESS);
    std::vector<std::uint8_t> streams;
    std::vector<std::uint32_t> ends;
    for (std::uint32_t level = 0; level < b.mipCount; ++level) {
        std::size_t size = b.LevelSize(level);
        std::size_t at = streams.size();
        // The worst case LZO1X-1 can grow a block to.
        streams.resize(at + size + size / 16 + 64 + 3);
        std::fill(work.begin(), work.end(), 0);
        // Clears the compressor's work memory so that nothing from the previous level is carried
        // into this one.
        lzo_uint packed = 0;
        if (lzo1x_1_compress(b.Level(level), size, streams.data() + at, &packed, work.data()) != LZO_E_OK) {
            DebugPrintf("CTexture: LZO compression failed!\n");
            return false;
        }
        streams.resize(at + packed);
        // Recorded after the buffer was cut back, so the value is the true end of this stream.
        ends.push_back(std::uint32_t(streams.size()));
    }
    for (std::uint32_t e : ends)
        AppendU32(out, e);
    out.insert(out.end(), streams.begin(), streams.end());
    return true;
}

// Splits the pixels into an RGB plane and an alpha plane, since JPEG carries no alpha. The block
// is written as level offsets, alpha plane, stream starts and streams, and the caller must have
// ensured four-byte pixels.
bool EncodeJpeg(const CTextureBitmap& b, std::vector<std::uint8_t>& out) {
    std::size_t pixelCount = b.dataSize / 4;
    std::vector<std::uint8_t> rgb(pixelCount * 3), alpha;
    std::uint32_t rs = ChannelMaskShift(b.redMask), gs = ChannelMaskShift(b.greenMask),
                  bs = ChannelMaskShift(b.blueMask), as = ChannelMaskShift(b.alphaMask);
    bool hasAlpha = b.HasAlpha();
    if (hasAlpha)
        alpha.resize(pixelCount);
    for (std::size_t i = 0; i < pixelCount; ++i) {
        std::uint32_t p = LoadU32(b.data.get() + 4 * i);
        rgb[3 * i] = std::uint8_t((p & b.redMask) >> rs);
        rgb[3 * i + 1] = std::uint8_t((p & b.greenMask) >> gs);
        rgb[3 * i + 2] = std::uint8_t((p & b.blueMask) >> bs);
        if (hasAlpha)
            alpha[i] = std::uint8_t((p & b.alphaMask) >> as);
    }
    std::vector<std::uint8_t> head;
    for (std::uint32_t o : b.mipOffsets)
        AppendU32(head, o);
    if (hasAlpha)
        WriteAlphaPlane(head, alpha.data(), pixelCount);
    std::vector<std::uint8_t> streams;
    std::vector<std::uint32_t> starts;
    for (std::uint32_t level = 0; level < b.mipCount; ++level) {
        // Counted from the first stream, which directly follows this table in the output. That is
        // the base DecodeJpeg uses for kJpegAlpha.
        starts.push_back(std::uint32_t(streams.size()));
        // Converts a byte offset in four-byte pixels to one in three-byte pixels: offset 16 is
        // pixel 4 and starts at RGB byte 12.
        const std::uint8_t* levelRgb = rgb.data() + std::size_t(b.mipOffsets[level]) / 4 * 3;
        if (!CompressJpegImage(streams, levelRgb, LevelWidthOf(b, level), LevelHeightOf(b, level), "texture_jpg_data"))
            return false;
    }
    for (std::uint32_t s : starts)
        AppendU32(head, s);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), streams.begin(), streams.end());
    return true;
}

// Builds one palette from the pixels of all levels together, then encodes each level's runs
// against it. The limit of 255 colours lets every index fit in one byte.
bool EncodePalette(const CTextureBitmap& b, std::vector<std::uint8_t>& out) {
    std::vector<std::uint32_t> all = PixelsOf(b, 0, b.dataSize / 4);
    std::vector<std::uint32_t> palette = BuildPalette(all.data(), all.size(), 255);
    // A wholly transparent picture counts no colour, but its runs still name entry 0.
    if (palette.empty())
        palette.push_back(0);
    // The nearest-colour search works on bytes, and the same bytes go into the file, so the
    // palette is serialised before any level is encoded.
    std::vector<std::uint8_t> paletteBytes;
    for (std::uint32_t c : palette)
        AppendU32(paletteBytes, c);
    std::vector<std::uint8_t> streams;
    std::vector<std::uint32_t> lengths;
    for (std::uint32_t level = 0; level < b.mipCount; ++level) {
        std::vector<std::uint32_t> pixels = PixelsOf(b, b.mipOffsets[level], b.LevelSize(level) / 4);
        lengths.push_back(std::uint32_t(
            EncodePaletteRuns(streams, pixels.data(), paletteBytes.data(), palette.size(), pixels.size())));
    }
    for (std::uint32_t o : b.mipOffsets)
        AppendU32(out, o);
    // The count takes two bytes, low byte first, to match the 16-bit read in DecodePalette.
    std::uint8_t count[2] = {std::uint8_t(palette.size()), std::uint8_t(palette.size() >> 8)};
    out.insert(out.end(), count, count + 2);
    out.insert(out.end(), paletteBytes.begin(), paletteBytes.end());
    for (std::uint32_t l : lengths)
        AppendU32(out, l);
    out.insert(out.end(), streams.begin(), streams.end());
    return true;
}

} // namespace

// Makes level 1 the new level 0 in the header only; pixel data is not moved. A chain of 4 levels
// at 256 x 256 becomes 3 levels at 128 x 128, and shorter chains are left alone.
void CTextureBitmap::DropLevel0Header() {
    if (mipCount <= 3)
        return;
    SetLayout(width >> 1, height >> 1, bytesPerPixel, redMask, greenMask, blueMask, alphaMask, mipCount - 1);
    ++levelsDropped;
    // Offsets that already exist describe the longer chain and have to be recomputed; without any
    // there is nothing to correct.
    if (!mipOffsets.empty())
        SetRunningOffsets();
}

// Returns true only with pixels in place, and every failure ends in FreeData. The reader runs over
// the whole image rather than a slice, so its position can serve as a base for stream offsets.
bool CTextureBitmap::DecodeData(const PackedFileSource*, const std::uint8_t* image, std::size_t imageSize,
                                std::size_t dataOffset, bool reduce) {
    bool known = compression == texcodec::kRaw || compression == texcodec::kJpegOld ||
                 compression == texcodec::kJpegAlpha || compression == texcodec::kPalette ||
                 compression == texcodec::kLzo;
    if (!known) {
        DebugOutputString("CTexture: Unknown Texture Compression Format!\n");
        FreeData();
        return false;
    }
    if (!CheckBitmapHeader(*this)) {
        Damaged("bitmap header");
        FreeData();
        return false;
    }
    ByteReader r(image, imageSize);
    if (!r.Seek(dataOffset)) {
        Damaged("data offset");
        FreeData();
        return false;
    }
    bool ok = false;
    switch (compression) {
        case texcodec::kRaw:
            ok = DecodeRaw(*this, r, reduce);
            break;
        case texcodec::kJpegOld:
        case texcodec::kJpegAlpha:
            ok = DecodeJpeg(*this, image, imageSize, r, reduce);
            break;
        case texcodec::kPalette:
            ok = DecodePalette(*this, r);
            break;
        case texcodec::kLzo:
            ok = DecodeLzo(*this, r, reduce);
            break;
    }
    if (!ok) {
        FreeData();
        return false;
    }
    // Cleared only after a complete decode, so the flag survives every failure path.
    propertyFlags &= ~bmpflag::kNoPixels;
    return true;
}

// Requires pixels, a consistent header and valid level offsets, because the encoders index the
// data without checking again. kJpegOld is not among the cases, so that form can be read but not
// written.
bool CTextureBitmap::EncodeData(std::vector<std::uint8_t>& out) const {
    if (!data || !CheckBitmapHeader(*this) || !CheckLevelOffsets(*this, mipOffsets)) {
        DebugOutputString("CTexture: No consistent pixel data to write!\n");
        return false;
    }
    std::vector<std::uint8_t> encoded;
    switch (compression) {
        case texcodec::kRaw:
            EncodeRaw(*this, encoded);
            break;
        case texcodec::kJpegAlpha:
            // The JPEG and palette encoders read the data as 32-bit words, so other pixel sizes
            // are turned away before they run.
            if (bytesPerPixel != 4 || !EncodeJpeg(*this, encoded))
                return false;
            break;
        case texcodec::kPalette:
            if (bytesPerPixel != 4 || !EncodePalette(*this, encoded))
                return false;
            break;
        case texcodec::kLzo:
            if (!EncodeLzo(*this, encoded))
                return false;
            break;
        default:
            DebugOutputString("CTexture: Unknown Texture Compression Format!\n");
            return false;
    }
    out.insert(out.end(), encoded.begin(), encoded.end());
    return true;
}

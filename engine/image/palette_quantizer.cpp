/*
 * Converts a 24-bit picture into a palettized block: header, 16-bit palette, then plain indices or
 * run codes by row. The colours are counted and merged down to a limit, laid out as a palette, and
 * each pixel is mapped to an index before the rows are coded. The work record carries the palette,
 * its colour format and the searchable range from the reduction to the index search. Conversions
 * to 15 colours also store their first sixteen entries in a process-wide palette, which later
 * 240-colour conversions copy, so the order of conversions affects the result.
 */
#include "engine/image/palette_quantizer.h"

#include "engine/core/debug.h"
#include "engine/image/generic_dib.h"
#include "engine/image/palettized_dib.h"
#include "platform/gdi/process_priority.h"

#include <algorithm>
#include <climits>

using platform::PixelFormat;

// One array for the whole process, handed out by reference so that a 15-colour conversion can
// replace it. There is no locking. Before the first replacement it has three entries of 0x7FFF and
// thirteen zeros.
std::array<std::uint16_t, 16>& SharedLowPalette() {
    static std::array<std::uint16_t, 16> palette = {0x7FFF, 0x7FFF, 0x7FFF};
    return palette;
}

// Packs 8-bit channels by dropping their low bits. Red 255, green 128, blue 0 gives 0x7E00 in
// 5-5-5 and 0xFC00 in 5-6-5, where green keeps six bits. Channels must be within 0 to 255, or they
// spill into their neighbours.
std::uint16_t ColourKey(int r, int g, int b, PixelFormat format) {
    if (format == PixelFormat::Rgb565)
        return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    return static_cast<std::uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

// Sum of squared channel differences in key steps, without weights. Both keys must be in the given
// format. In 5-6-5 green runs to 63, so it can add up to 3969 against 961 for red or blue.
int ChannelDistance(std::uint16_t a, std::uint16_t b, PixelFormat format) {
    int dr, dg, db;
    if (format == PixelFormat::Rgb565) {
        dr = ((a >> 11) & 31) - ((b >> 11) & 31);
        dg = ((a >> 5) & 63) - ((b >> 5) & 63);
    } else {
        dr = ((a >> 10) & 31) - ((b >> 10) & 31);
        dg = ((a >> 5) & 31) - ((b >> 5) & 31);
    }
    db = (a & 31) - (b & 31);
    return dr * dr + dg * dg + db * db;
}

namespace {

// The nearest colour is held as a key and not as a position, because sorting moves the entries
// around.
struct Entry {
    std::uint16_t key;
    std::uint32_t count;
    float score;
    std::uint16_t nearest;
};

// The partial exchange pass: each position takes following entries while they are strictly
// larger, and stops at the first that is not.
template <typename Greater>
void PartialSort(std::vector<Entry>& list, Greater greater) {
    // The result need not be fully ordered: 2, 1, 3 becomes 2, 3, 1. A smallest entry does always
    // end up last, since it is never moved forward and is passed back by each larger follower, and
    // the reduction below relies on just that.
    for (std::size_t i = 0; i < list.size(); ++i)
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            if (!greater(list[j], list[i]))
                break;
            std::swap(list[i], list[j]);
        }
}

const std::uint8_t* Pixel(const QKGenericDibImpl& src, int x, int y) {
    return src.Row(y) + 3 * x;
}

} // namespace

// Counts the picture's colours as 16-bit keys and, while there are too many, removes the one whose
// loss costs least, giving its pixels to its nearest neighbour. Alpha plays no part in the count.
// The histogram must come in empty, because resizing keeps counts that are already there.
int BuildReducedPalette(const QKGenericDibImpl& src, QuantizerWork& work, std::vector<std::uint32_t>& histogram,
                        int maxColours, PixelFormat format) {
    histogram.resize(65536);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            const std::uint8_t* p = Pixel(src, x, y);
            ++histogram[ColourKey(p[2], p[1], p[0], format)];
        }
    std::vector<Entry> list;
    for (int k = 0; k < 65536; ++k)
        if (histogram[k])
            list.push_back(Entry{static_cast<std::uint16_t>(k), histogram[k], 0.0f, 0});
    maxColours = std::max(maxColours, 1);
    // Nothing has to be merged here, so the pass only moves frequent colours towards the front.
    if (static_cast<int>(list.size()) <= maxColours) {
        PartialSort(list, [](const Entry& a, const Entry& b) { return a.count > b.count; });
    } else {
        bool first = true;
        int removed = -1;
        while (static_cast<int>(list.size()) > maxColours) {
            for (auto& e : list) {
                // After the first round only entries whose nearest colour was just removed need a
                // new search; the others still have a valid neighbour. This avoids comparing every
                // pair again for each removed colour.
                if (!first && e.nearest != removed)
                    continue;
                int best = INT_MAX;
                std::uint16_t nearest = e.key;
                for (const auto& o : list) {
                    if (&o == &e)
                        continue;
                    int d = ChannelDistance(e.key, o.key, format);
                    if (d < best) {
                        best = d;
                        nearest = o.key;
                    }
                }
                e.nearest = nearest;
                // The cost of a removal is pixels times distance: a colour with 2 pixels at
                // distance 9 scores 18 and goes before one with 30 pixels at distance 1. The list
                // has at least two entries in this loop, so a distance has been found.
                e.score = static_cast<float>(e.count) * static_cast<float>(best);
            }
            first = false;
            PartialSort(list, [](const Entry& a, const Entry& b) { return a.score > b.score; });
            Entry last = list.back();
            list.pop_back();
            for (auto& e : list)
                if (e.key == last.nearest) {
                    e.count += last.count;
                    break;
                }
            removed = last.key;
        }
    }
    work.format = format;
    work.keys.clear();
    for (const auto& e : list)
        work.keys.push_back(e.key);
    work.count = static_cast<int>(work.keys.size());
    // Valid while the keys start at index 0; a caller that moves them to another place must set
    // the range again.
    work.searchEnd = work.count;
    return work.count;
}

// Looks for the exact key first, then for the closest one, with the lowest index winning a tie.
// Index 0 is skipped when reserved, and entries from searchEnd on are never chosen.
std::uint8_t FindPaletteIndex(const QuantizerWork& work, std::uint16_t key) {
    int begin = work.reserveIndexZero ? 1 : 0;
    int end = std::min<int>(work.searchEnd, static_cast<int>(work.keys.size()));
    for (int i = begin; i < end; ++i)
        if (work.keys[i] == key)
            return static_cast<std::uint8_t>(i);
    int best = begin, bestDistance = INT_MAX;
    for (int i = begin; i < end; ++i) {
        int d = ChannelDistance(work.keys[i], key, work.format);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<std::uint8_t>(best);
}

// Estimates whether run codes pay off by counting positions where four equal indices begin,
// without regard to row ends. More than a quarter of all pixels must be such positions: a 16 x 4
// picture of one colour has 60 of 64 and passes, as it needs more than 16.
bool ShouldRunLengthCode(const std::uint8_t* indices, int width, int height) {
    if (width < 16)
        return false;
    long long n = static_cast<long long>(width) * height;
    long long runs = 0;
    for (long long i = 0; i + 4 <= n && i <= n - 5; ++i)
        if (indices[i] == indices[i + 1] && indices[i] == indices[i + 2] && indices[i] == indices[i + 3])
            ++runs;
    return runs > n / 4;
}

namespace {

enum Class { kTransparent, kOpaqueLiteral, kOpaqueSolid, kBlend, kShadowRun, kShadowLevels };

// Writes one finished run. The two short forms put the length into the code byte, so n must not
// exceed 63; the others have a 16-bit length, low byte first. The payload is one byte for solid
// and shadow runs, index and alpha pairs for blends, and one byte per pixel for literals and
// shadow levels.
void PutRun(std::vector<std::uint8_t>& out, Class c, const std::vector<std::uint8_t>& payload, int n) {
    switch (c) {
        case kOpaqueSolid:
            out.push_back(static_cast<std::uint8_t>(kQKSolidShort | n));
            out.push_back(payload[0]);
            return;
        case kOpaqueLiteral:
            out.push_back(static_cast<std::uint8_t>(kQKLiteralShort | n));
            out.insert(out.end(), payload.begin(), payload.end());
            return;
        default:
            break;
    }
    std::uint8_t code = c == kTransparent ? kQKTransparent
                        : c == kBlend     ? kQKBlend
                        : c == kShadowRun ? kQKShadowRun
                                          : kQKShadowLevels;
    out.push_back(code);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (c == kShadowRun)
        out.push_back(payload[0]);
    else if (c != kTransparent)
        out.insert(out.end(), payload.begin(), payload.end());
}

// One row of run codes. bgr: the row's source pixels; alpha: 5-bit alphas or null.
void EncodeRowQK(std::vector<std::uint8_t>& out, const std::uint8_t* bgr, const std::uint8_t* alpha,
                 const std::uint8_t* indices, int width) {
    // Gives each pixel a class, extends the current run while the class and its value stay the
    // same, and writes the run out when they change. Length and payload always describe the run
    // not yet written.
    Class cur = kTransparent;
    int n = 0;
    std::uint8_t level = 0;
    std::vector<std::uint8_t> payload;
    auto flush = [&] {
        if (n > 0)
            PutRun(out, cur, payload, n);
        n = 0;
        payload.clear();
    };
    auto isShort = [](Class c) { return c == kOpaqueLiteral || c == kOpaqueSolid; };
    for (int x = 0; x < width; ++x) {
        int remaining = width - x;
        int a = alpha ? alpha[x] : 31;
        std::uint8_t idx = indices[x];
        Class c;
        if (a == 0) {
            c = kTransparent;
        } else if (a == 31) {
            bool inSolid = n > 0 && cur == kOpaqueSolid;
            // With alpha, the last four pixels of a row are coded as literals when opaque, even in
            // the middle of a solid run.
            if (alpha && remaining < 5) {
                c = kOpaqueLiteral;
            } else if (inSolid) {
                // A pixel that breaks a solid run becomes a literal without looking ahead. After A
                // A A A, a long stretch of B therefore starts with one literal B, and its solid
                // run begins at the second.
                c = payload[0] == idx ? kOpaqueSolid : kOpaqueLiteral;
            } else {
                // A new solid run needs four equal pixels and, with or without alpha, more than
                // four left in the row. The length test comes first so that the look-ahead stays
                // inside the row.
                bool four = remaining >= 4 && (alpha || remaining > 4);
                for (int k = 1; four && k < 4; ++k)
                    four = indices[x + k] == idx && (!alpha || alpha[x + k] == alpha[x]);
                c = four ? kOpaqueSolid : kOpaqueLiteral;
            }
        } else if (bgr[3 * x] || bgr[3 * x + 1] || bgr[3 * x + 2]) {
            c = kBlend;
        } else if (n > 0 && cur == kShadowRun && level == a) {
            c = kShadowRun;
        } else {
            bool four = remaining >= 4;
            for (int k = 1; four && k < 4; ++k)
                four = alpha[x + k] == a;
            const std::uint8_t* q = bgr + 3 * x;
            if (four)
                four = q[0] == q[1] && q[0] == q[2] && q[0] == q[3] && q[4] == q[5] && q[4] == q[6] && q[4] == q[7] &&
                       q[8] == q[9] && q[8] == q[10] && q[8] == q[11];
            c = four ? kShadowRun : kShadowLevels;
        }
        // Short runs end at 63 pixels, so 100 literals become runs of 63 and 37; the others end at
        // the 16-bit limit. Reading the first payload byte is valid because a current solid run
        // has stored its index there.
        bool sameRun = n > 0 && c == cur && !(isShort(c) && n >= 63) && n < 0xFFFF &&
                       !(c == kShadowRun && level != a) && !(c == kOpaqueSolid && payload[0] != idx);
        if (!sameRun) {
            flush();
            cur = c;
            level = static_cast<std::uint8_t>(a);
            // Solid and shadow runs store their value once, when they start; the other classes add
            // theirs for each pixel in the switch below.
            if (c == kShadowRun)
                payload.push_back(level);
            if (c == kOpaqueSolid)
                payload.push_back(idx);
        }
        ++n;
        switch (c) {
            case kOpaqueLiteral:
                payload.push_back(idx);
                break;
            case kBlend:
                payload.push_back(idx);
                payload.push_back(static_cast<std::uint8_t>(a));
                break;
            case kShadowLevels:
                payload.push_back(static_cast<std::uint8_t>(a));
                break;
            default:
                break;
        }
    }
    // Transparent pixels at the end of a row are left out, so a fully transparent row is only the
    // end code.
    if (n > 0 && cur != kTransparent)
        flush();
    out.push_back(kQKEnd);
}

} // namespace

bool QuantizeToBlock(const QKGenericDibImpl& src, const QuantizeOptions& options, std::vector<std::uint8_t>& block) {
    if (src.Format() != PixelFormat::Rgb888 || !src.bits || src.width < 1 || src.height < 1) {
        DebugPrintf("Palette conversion needs a 24-bit image\n");
        return false;
    }
    // The header stores width and height as signed 16-bit numbers.
    if (src.width > 32767 || src.height > 32767) {
        DebugPrintf("Palette conversion: image too large\n");
        return false;
    }
    platform::IdlePriorityScope idle;
    const PixelFormat format = options.format == PixelFormat::Rgb565 ? PixelFormat::Rgb565 : PixelFormat::Rgb555;
    QuantizerWork work;
    std::vector<std::uint32_t> histogram;
    int size;
    if (options.colorKey != -1) {
        // The colour limit becomes a palette index, which is one byte.
        size = BuildReducedPalette(src, work, histogram, std::clamp(options.colorKey, 1, 255), format);
    } else if (options.optionFlags & kDibOption240Colours) {
        // Own colours go to indices 16 to 255 behind the sixteen shared ones. With 100 own colours
        // the search ends at 116, and the zero entries after that are never picked. The range has
        // to be computed before the count is overwritten with 256.
        BuildReducedPalette(src, work, histogram, 240, format);
        std::vector<std::uint16_t> keys(256, 0);
        const auto& low = SharedLowPalette();
        std::copy(low.begin(), low.end(), keys.begin());
        std::copy(work.keys.begin(), work.keys.end(), keys.begin() + 16);
        work.searchEnd = 16 + work.count;
        work.keys = keys;
        work.count = size = 256;
        work.reserveIndexZero = true;
    } else if (options.optionFlags & kDibOption15Colours) {
        // Own colours take indices 1 to 15. With 10 of them, entries 11 to 15 are zero and the
        // search ends at 11.
        BuildReducedPalette(src, work, histogram, 15, format);
        std::vector<std::uint16_t> keys(256, 0x7FE0);
        keys[0] = 0;
        std::copy(work.keys.begin(), work.keys.end(), keys.begin() + 1);
        for (int i = 1 + work.count; i < 16; ++i)
            keys[i] = 0;
        // Only the real colours are candidates, never the filler entries.
        work.searchEnd = 1 + work.count;
        work.keys = keys;
        work.count = size = 256;
        work.reserveIndexZero = true;
        std::copy(keys.begin(), keys.begin() + 16, SharedLowPalette().begin());
    } else {
        size = BuildReducedPalette(src, work, histogram, 255, format);
    }

    int w = src.width, h = src.height;
    const std::uint8_t* alphaMap = src.AlphaMap();
    bool dither = (options.optionFlags & kDibOptionDither) != 0;
    std::vector<std::uint8_t> alpha5;
    if (alphaMap) {
        alpha5.resize(static_cast<std::size_t>(w) * h);
        // Reduces alpha to 0 to 31: values below 8 become fully transparent, and 248 or more fully
        // opaque.
        for (std::size_t i = 0; i < alpha5.size(); ++i)
            alpha5[i] = static_cast<std::uint8_t>(alphaMap[i] >> 3);
    } else if (src.colorKeyEnabled) {
        // Key-coloured pixels become transparent.
        alpha5.resize(static_cast<std::size_t>(w) * h, 31);
        // The key is compared with the full 24-bit source colour, before any reduction, and its
        // top byte is ignored. This applies only when there is no alpha map.
        std::uint8_t kb = src.colorKey & 0xFF, kg = (src.colorKey >> 8) & 0xFF, kr = (src.colorKey >> 16) & 0xFF;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = Pixel(src, x, y);
                if (p[0] == kb && p[1] == kg && p[2] == kr)
                    alpha5[static_cast<std::size_t>(y) * w + x] = 0;
            }
    }
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(w) * h);
    // Remembers the index found for each 16-bit key, -1 meaning not searched yet, so the palette
    // is searched at most once per distinct key.
    std::vector<std::int32_t> cache(65536, -1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (!alpha5.empty() && alpha5[i] == 0) {
                indices[i] = 0;
                continue;
            }
            const std::uint8_t* p = Pixel(src, x, y);
            int r = p[2], g = p[1], b = p[0];
            // On every second pixel, in a checkerboard, a channel with bit 2 set is raised by 4.
            // Red 12 becomes 16 and gives step 2, while its neighbours stay at step 1, so the area
            // looks in between. Such a key may be missing from the palette and then gets the
            // closest entry.
            if (dither && ((x + y) & 1) == 0) {
                r = std::min(255, r + (r & 4));
                g = std::min(255, g + (g & 4));
                b = std::min(255, b + (b & 4));
            }
            std::uint16_t key = ColourKey(r, g, b, format);
            if (cache[key] < 0)
                cache[key] = FindPaletteIndex(work, key);
            indices[i] = static_cast<std::uint8_t>(cache[key]);
        }

    // Plain indices can't express transparency, so alpha always leads to run codes. Opaque
    // pictures use them only when undithered and repetitive enough.
    bool runLength = !alpha5.empty() || (!dither && ShouldRunLengthCode(indices.data(), w, h));
    std::size_t front = kQKHeaderSize + 2u * size;
    block.assign(front, 0); // header and palette are stored once the size is known
    if (!runLength) {
        block.insert(block.end(), indices.begin(), indices.end());
    } else {
        block.resize(front + 4u * h);
        for (int y = 0; y < h; ++y) {
            // Each row's offset counts from the start of the block and is stored before the row is
            // added. The data pointer is fetched anew for every row, because appending can move
            // the buffer.
            StoreU32(block.data() + front + 4u * y, static_cast<std::uint32_t>(block.size()));
            const std::uint8_t* a = alpha5.empty() ? nullptr : alpha5.data() + static_cast<std::size_t>(y) * w;
            EncodeRowQK(block, Pixel(src, 0, y), a, indices.data() + static_cast<std::size_t>(y) * w, w);
        }
    }
    QKHeader head;
    head.totalSize = static_cast<std::uint32_t>(block.size());
    head.width = static_cast<std::int16_t>(w);
    head.height = static_cast<std::int16_t>(h);
    head.rowCoding = runLength ? 1 : 0;
    head.paletteCount = static_cast<std::int16_t>(size);
    head.paletteFormat = static_cast<std::uint8_t>(platform::PixelFormatCode(format));
    head.Store(block.data());
    for (int i = 0; i < size; ++i)
        StoreU16(block.data() + kQKHeaderSize + 2 * i, i < static_cast<int>(work.keys.size()) ? work.keys[i] : 0);
    return true;
}

// Random sprites of both kinds drawn into every target format, plain and doubled, at random
// places and from random source rectangles, against a plain per-pixel reading of the runs.
#include "engine/image/palettized_dib.h"
#include "engine/image/rle_dib.h"
#include "tests/image/image_fixtures.h"

#include <gtest/gtest.h>

#include <random>

using namespace fixtures;

namespace {

using Ops = std::vector<std::vector<Op>>;

// The fixed seed makes a failing round repeatable with the same standard library. The draws form
// one sequence, so adding or removing a call changes the sprites and placements of the rounds
// after it.
struct Rng {
    std::mt19937 gen{20261219};
    int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    std::uint8_t Byte(int hi = 255) { return static_cast<std::uint8_t>(Between(0, hi)); }
};

// A random "QK" sprite and what each of its pixels does; ops use the 5-5-5 palette. With
// overshoot, a row's runs may run on past the width (those pixels are never drawn).
Bytes RandomQK(Rng& rng, int w, int h, bool runLength, Ops& ops, bool overshoot = false) {
    std::vector<std::uint16_t> palette(rng.Between(1, 256));
    for (auto& c : palette)
        c = static_cast<std::uint16_t>(rng.Between(0, 0x7FFF));
    const int n = static_cast<int>(palette.size());
    // Indices stay inside the palette, which may hold a single colour; then n - 1 is 0 and the
    // index is 0 too.
    auto index = [&] { return rng.Byte(n - 1); };
    std::vector<Bytes> rows;
    // Pixels that no drawing run covers keep the default Op: those of code 1 runs and those after
    // an early end code.
    ops.assign(h, std::vector<Op>(w));
    for (int y = 0; y < h; ++y) {
        Bytes row;
        int x = 0;
        if (!runLength) {
            for (; x < w; ++x) {
                row.push_back(index());
                ops[y][x] = Op{Op::kColour, palette[row.back()], 0};
            }
            rows.push_back(row);
            continue;
        }
        // Runs may stop short of the width (the end code stands for the rest).
        while (x < w && rng.Between(0, 15) != 0) {
            int code = rng.Between(1, 7);
            // Codes 6 and 7 pack the length into the low six bits of the code byte, hence the
            // limit of 63: a length of 5 gives 0x85 or 0xC5. The other codes have a length byte of
            // their own.
            bool isShort = code >= 6;
            // With overshoot a run may pass the right edge by up to 9 pixels: at x = 8 of a width
            // of 10 it may be 11 long, and its last 9 pixels have no place in ops.
            int len = rng.Between(1, std::min(isShort ? 63 : 200, w - x + (overshoot ? 9 : 0)));
            if (code == 6) {
                std::uint8_t i = index();
                row.insert(row.end(), {static_cast<std::uint8_t>(0x80 | len), i});
                for (int k = 0; k < len && x + k < w; ++k)
                    ops[y][x + k] = Op{Op::kColour, palette[i], 0};
            } else if (code == 7) {
                row.push_back(static_cast<std::uint8_t>(0xC0 | len));
                for (int k = 0; k < len; ++k) {
                    row.push_back(index());
                    if (x + k < w)
                        ops[y][x + k] = Op{Op::kColour, palette[row.back()], 0};
                }
            } else {
                // Codes 1 to 5 start with the code, the length and a zero byte. Code 1 adds
                // nothing more, code 5 adds one level for the whole run, and codes 2, 3 and 4 add
                // data for each pixel.
                row.insert(row.end(), {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(len), 0});
                std::uint8_t level = rng.Byte(31);
                if (code == 5)
                    row.push_back(level);
                for (int k = 0; k < len; ++k) {
                    Op spare;
                    // Pixels past the width still need their bytes in the row, or the decoder
                    // would lose its place in the run, but their op goes to a throwaway so that
                    // ops is not written out of bounds.
                    Op& op = x + k < w ? ops[y][x + k] : spare;
                    if (code == 2) {
                        std::uint8_t i = index(), a = rng.Byte(31);
                        row.insert(row.end(), {i, a});
                        op = Op{Op::kBlend, palette[i], a};
                    } else if (code == 3) {
                        row.push_back(index());
                        op = Op{Op::kColour, palette[row.back()], 0};
                    } else if (code == 4) {
                        row.push_back(rng.Byte(31));
                        op = Op{Op::kShadow, 0, row.back()};
                    } else if (code == 5) {
                        op = Op{Op::kShadow, 0, level};
                    }
                }
            }
            // An overshooting run leaves x beyond w, which ends the loop just as an exact fit
            // does.
            x += len;
        }
        row.push_back(0);
        rows.push_back(row);
    }
    return MakeQK(w, h, palette, rows, runLength);
}

// A random "C2" sprite in 5-5-5 or 5-6-5 words; words[y][x] is the stored word of an opaque pixel.
Bytes RandomC2(Rng& rng, int w, int h, int format, bool runLength, Ops& ops, std::vector<std::vector<int>>& words) {
    ops.assign(h, std::vector<Op>(w));
    // -1 marks a pixel with no opaque word. ApplyReference calls store for kColour ops alone, and
    // those have their word set here, so the marker is not used as a colour.
    words.assign(h, std::vector<int>(w, -1));
    auto word = [&] { return static_cast<std::uint16_t>(rng.Between(0, format == 16 ? 0xFFFF : 0x7FFF)); };
    // Ops hold 5-5-5 colours whatever the sprite's own layout, as in RandomQK. That conversion
    // drops the lowest green bit of a 5-6-5 word, which is why the untouched word is kept in words
    // as well.
    auto as555 = [format](std::uint16_t c) { return format == 16 ? Rgb565To555(c) : c; };
    std::vector<Bytes> rows;
    for (int y = 0; y < h; ++y) {
        Bytes row;
        int x = 0;
        if (!runLength) {
            for (; x < w; ++x) {
                std::uint16_t c = word();
                Put16(row, c);
                ops[y][x] = Op{Op::kColour, as555(c), 0};
                words[y][x] = c;
            }
            rows.push_back(row);
            continue;
        }
        while (x < w && rng.Between(0, 15) != 0) {
            int code = rng.Between(1, 3);
            int len = rng.Between(1, std::min(200, w - x));
            row.insert(row.end(), {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(len), 0});
            // Code 1 skips pixels and has no data after its three header bytes, so the loop must
            // not run for it.
            for (int k = 0; k < len && code != 1; ++k) {
                std::uint16_t c = word();
                Put16(row, c);
                if (code == 2) {
                    // Now and then an alpha above 31, as only damaged data holds.
                    std::uint8_t a = rng.Between(0, 9) == 0 ? rng.Byte() : rng.Byte(31);
                    row.push_back(a);
                    ops[y][x + k] = Op{Op::kBlend, as555(c), a};
                } else {
                    ops[y][x + k] = Op{Op::kColour, as555(c), 0};
                    words[y][x + k] = c;
                }
            }
            x += len;
        }
        row.push_back(0);
        rows.push_back(row);
    }
    return MakeC2(w, h, format, rows, runLength);
}

struct Placement {
    int sl, st, sr, sb; // source rectangle, inclusive
    int x, y;           // target position of its top left
    int scale;          // 2: doubled
};

// Picks a non-empty source rectangle inside the sprite and a position that may cut it at any edge
// of the target or miss the target altogether.
Placement RandomPlacement(Rng& rng, int w, int h, int tw, int th) {
    Placement p;
    p.sl = rng.Between(0, w - 1);
    p.sr = rng.Between(p.sl, w - 1);
    p.st = rng.Between(0, h - 1);
    p.sb = rng.Between(p.st, h - 1);
    p.scale = rng.Between(1, 2);
    int spanX = (p.sr - p.sl + 1) * p.scale, spanY = (p.sb - p.st + 1) * p.scale;
    // Both ends of the range are just out of sight: 3 columns doubled span 6, so x = -6 covers -6
    // to -1, and x = tw starts one past the last column.
    p.x = rng.Between(-spanX, tw);
    p.y = rng.Between(-spanY, th);
    return p;
}

// Applies each source pixel's op to the target pixels it covers; a doubled pixel is drawn
// only when its whole 2 x 2 block lies inside the target. store(p, sx, sy) writes an opaque pixel.
template <typename Store>
void ApplyReference(TestSurface& out, const Ops& ops, const Placement& p, Store&& store) {
    const int s = p.scale;
    for (int sy = p.st; sy <= p.sb; ++sy)
        for (int sx = p.sl; sx <= p.sr; ++sx) {
            int tx = p.x + (sx - p.sl) * s, ty = p.y + (sy - p.st) * s;
            // The test takes in the whole s x s block: at tx = 9 in a target 10 wide, a doubled
            // pixel needs column 10 too and is dropped, while a plain one is drawn.
            if (tx < 0 || ty < 0 || tx + s > out.desc.width || ty + s > out.desc.height)
                continue;
            const Op& op = ops[sy][sx];
            for (int k = 0; k < s * s; ++k) {
                // For s = 2, k = 0 to 3 visits (0,0), (1,0), (0,1) and (1,1); for s = 1 there is
                // just the one pixel.
                std::uint8_t* px = out.At(tx + k % s, ty + k / s);
                if (op.kind == Op::kColour)
                    store(px, sx, sy);
                else
                    RefApply(px, out.desc.bitsPerPixel, op);
            }
        }
}

// Source and target rectangles are both inclusive, hence the - 1. The scale is passed on solely
// through the target's size: 3 columns doubled at x = 10 go to columns 10 to 15.
int Draw(QKDibImpl& image, TestSurface& target, const Placement& p) {
    int w = (p.sr - p.sl + 1) * p.scale, h = (p.sb - p.st + 1) * p.scale;
    return image.BltToSurface(&target.desc, p.sl, p.st, p.sr, p.sb, p.x, p.y, p.x + w - 1, p.y + h - 1);
}

::testing::AssertionResult Same(TestSurface& actual, TestSurface& expected) {
    int n = BytesPerPixelOf(actual.desc.bitsPerPixel);
    for (int y = 0; y < actual.desc.height; ++y)
        for (int x = 0; x < actual.desc.width; ++x)
            if (std::memcmp(actual.At(x, y), expected.At(x, y), n) != 0)
                return ::testing::AssertionFailure() << "pixel " << x << "," << y;
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(SpriteDrawProperty, PalettizedSpritesDrawAsTheirRunsSay) {
    Rng rng;
    for (int round = 0; round < 400; ++round) {
        int w = rng.Between(2, 150), h = rng.Between(2, 6);
        bool runLength = round % 4 != 0;
        // Every third round draws rows to their right end, inside the target (the rows'
        // runs then need no cutting), some of them with runs that go on past the width.
        bool toRightEnd = round % 3 == 0;
        Ops ops;
        // Rounds with round % 6 == 3 are odd multiples of 3, so an overshooting sprite is always
        // run-length coded and always drawn to its right end.
        Bytes block = RandomQK(rng, w, h, runLength, ops, round % 6 == 3);
        for (int format : {15, 16, 24, 32}) {
            QKPalettizedDibImpl image;
            ASSERT_TRUE(image.AttachData(block.data(), block.size()));
            image.SetPixelFormat(format);
            TestSurface target(rng.Between(1, 160), rng.Between(1, 14), format, rng.Between(0, 1) * 6);
            // The placement depends on this target's size, so the same sprite gets a new one for
            // each format.
            Placement p = RandomPlacement(rng, w, h, target.desc.width, target.desc.height);
            if (toRightEnd) {
                p.sl = rng.Between(0, 1) ? 0 : rng.Between(0, w - 1);
                p.sr = w - 1;
                // The range uses the p.sl chosen just above, so the order matters. With a target
                // 100 wide, w = 30, p.sl = 10 and scale 2, the span is 40 and x lies in 0 to 60. A
                // span wider than the target gives x = 0 and is still cut at the right.
                p.x = rng.Between(0, std::max(0, target.desc.width - (w - p.sl) * p.scale));
            }
            // The copy is taken before drawing, so both surfaces start from the same background.
            // Blends and shadows depend on it, and pixels the sprite must leave alone are compared
            // as well.
            TestSurface expected = target;
            ApplyReference(expected, ops, p, [&](std::uint8_t* px, int sx, int sy) {
                const Op& op = ops[sy][sx];
                // For a 5-6-5 target the opaque colour is handed over as a ready converted word;
                // the other formats pass -1 and leave the conversion to RefApply.
                RefApply(px, format, op, format == 16 ? Rgb555To565(op.colour) : -1);
            });
            // The result must be 1 even when the placement leaves nothing of the sprite visible.
            EXPECT_EQ(Draw(image, target, p), 1);
            ASSERT_TRUE(Same(target, expected)) << "round " << round << " format " << format << " scale " << p.scale
                                                << " at " << p.x << "," << p.y << (runLength ? " runs" : " plain");
        }
    }
}

TEST(SpriteDrawProperty, RleSpritesOfEitherWordLayoutDrawAsTheirRunsSay) {
    Rng rng;
    for (int round = 0; round < 300; ++round) {
        int w = rng.Between(2, 150), h = rng.Between(2, 6);
        int imageFormat = round % 2 ? 16 : 15;
        // Together with imageFormat this cycles through the four combinations: rounds 0 and 1 are
        // plain in 5-5-5 and 5-6-5, rounds 2 and 3 are runs in the same order.
        bool runLength = round % 4 > 1;
        Ops ops;
        std::vector<std::vector<int>> words;
        Bytes block = RandomC2(rng, w, h, imageFormat, runLength, ops, words);
        for (int format : {15, 16, 24, 32}) {
            QKRleDibImpl image;
            ASSERT_TRUE(image.Attach(block.data(), block.size()));
            TestSurface target(rng.Between(1, 160), rng.Between(1, 14), format);
            Placement p = RandomPlacement(rng, w, h, target.desc.width, target.desc.height);
            p.scale = 1; // no doubled draw for these
            // The position may have been picked for a doubled span. With 5 columns it can be -10;
            // the clamp brings it to -5, which is just outside the target at scale 1.
            p.x = std::max(p.x, -(p.sr - p.sl + 1));
            p.y = std::max(p.y, -(p.sb - p.st + 1));
            TestSurface expected = target;
            ApplyReference(expected, ops, p, [&](std::uint8_t* px, int sx, int sy) {
                int c = words[sy][sx];
                if (format == 15 || format == 16) {
                    std::uint16_t v = static_cast<std::uint16_t>(c);
                    // When the layouts agree the stored word must arrive bit for bit. Going
                    // through 5-5-5 would lose the lowest green bit of a 5-6-5 word.
                    if (format != imageFormat)
                        v = format == 15 ? Rgb565To555(v) : Rgb555To565(v);
                    px[0] = static_cast<std::uint8_t>(v);
                    px[1] = static_cast<std::uint8_t>(v >> 8);
                    return;
                }
                // 5-6-5 words widen with their full green.
                bool wide = imageFormat == 16;
                // Bytes go blue, green, red, with the channel's bits moved to the top and the low
                // bits left zero. A full 5-6-5 green gives 63 << 2 = 252, where a full 5-5-5 green
                // gives 31 << 3 = 248.
                px[0] = static_cast<std::uint8_t>((c & 31) << 3);
                px[1] = static_cast<std::uint8_t>(wide ? ((c >> 5) & 63) << 2 : ((c >> 5) & 31) << 3);
                px[2] = static_cast<std::uint8_t>((wide ? (c >> 11) & 31 : (c >> 10) & 31) << 3);
                if (format == 32)
                    px[3] = 0;
            });
            EXPECT_EQ(Draw(image, target, p), 1);
            ASSERT_TRUE(Same(target, expected)) << "round " << round << " format " << format << " image " << imageFormat
                                                << " at " << p.x << "," << p.y << (runLength ? " runs" : " plain");
        }
    }
}

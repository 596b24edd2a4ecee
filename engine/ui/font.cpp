/*
 * Draws text by rasterizing glyphs, enlarged by the font's scale, into one shared 8-bit bitmap,
 * averaging that down to a coverage plane and blending the coverage in one colour onto the target
 * surface. A draw depends on its order: fit the bitmap to the target, measure, clear, rasterize,
 * average, then blend the shadow and the text from the same coverage. Coordinates are scaled
 * between Shifted and Unshifted and plain target pixels outside them. The bitmap and the column
 * sums are shared by every font, so drawing belongs on the main thread. The font manager keeps one
 * font per distinct request and owns the collection the fonts are made from.
 */
#include "engine/ui/font.h"

#include "engine/core/debug.h"
#include "engine/image/blend_tables.h"
#include "platform/font/font.h"

#include <algorithm>
#include <cstring>

namespace {

// Four times 640 x 480, the size FitTarget asks for on such a target, so drawing there needs no
// new allocation.
constexpr int kFirstBitmapWidth = 2560;
constexpr int kFirstBitmapHeight = 1920;
// Faces this long are refused, as the font interface they were written for did.
constexpr std::size_t kMaxFaceLength = 31;

// Folds ASCII letters only, whatever the locale; bytes above 0x7F have to match exactly. Strings
// of different length differ where one reaches its NUL.
bool SameNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

const char* OrEmpty(const char* text) {
    return text ? text : "";
}

// The count of characters a call covers: len < 0 means up to the NUL, and no count reaches past it.
int TextLength(const char* text, int len) {
    // The text has to end in a NUL even when len is given, since its length is measured first.
    const auto n = static_cast<int>(std::strlen(text));
    return len < 0 ? n : std::min(len, n);
}

// Inclusive edges are scaled as they stand: a right edge of 10 at shift 2 becomes 40, the first
// column of that pixel's block, not 43.
ImageRect Shifted(ImageRect r, int s) {
    return {r.left << s, r.top << s, r.right << s, r.bottom << s};
}

// Rounds down, so all of 40 to 43 at shift 2 come back as pixel 10.
ImageRect Unshifted(ImageRect r, int s) {
    return {r.left >> s, r.top >> s, r.right >> s, r.bottom >> s};
}

ImageRect Moved(ImageRect r, int dx, int dy) {
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// The result is inverted when the rectangles don't meet; callers test left > right and top >
// bottom before they use it.
ImageRect Limited(ImageRect r, const ImageRect& to) {
    return {std::max(r.left, to.left), std::max(r.top, to.top), std::min(r.right, to.right),
            std::min(r.bottom, to.bottom)};
}

// Downsampling: each bitmap pixel averaged over blocks of the scale.
template <int N>
void CopyCoverageBlocks(TextBitmap& bitmap, int w, int h) {
    // w and h count bitmap pixels, not target pixels.
    w = std::clamp(w, 0, bitmap.width);
    h = std::clamp(h, 0, bitmap.height);
    // A partly covered block counts as a whole one: w = 10 with N = 4 gives 3 columns and reads 12
    // bitmap columns. ClearArea rounds the same way, so those extra columns hold no old text.
    const int cw = (w + N - 1) / N, ch = (h + N - 1) / N;
    bitmap.coverageWidth = cw;
    bitmap.coverageHeight = ch;
    // Divides by the N * N pixels of a block: 4 is a shift of 2, 16 a shift of 4. Sixteen full
    // pixels add up to 4080, and 4080 >> 4 is 255 again, so solid areas stay solid.
    constexpr int shift = N == 1 ? 0 : N == 2 ? 2 : 4;
    // Column sums of one block row; the bitmap is a whole number of blocks wide.
    static std::vector<std::uint16_t> sums; // main thread only, as all text
    // A column sum reaches at most 4 * 255 = 1020, well within 16 bits. The vector keeps its
    // capacity between calls, so repeated draws seldom allocate.
    sums.resize(static_cast<std::size_t>(cw) * N);
    for (int cy = 0; cy < ch; ++cy) {
        // Coverage rows lie bitmap.width apart although only cw bytes of each are filled;
        // CopyGlyphs steps by the same distance.
        std::uint8_t* out = bitmap.coverage.data() + static_cast<std::size_t>(cy) * bitmap.width;
        const std::uint8_t* rows = bitmap.pixels.data() + static_cast<std::size_t>(cy) * N * bitmap.pitch;
        if constexpr (N == 1) {
            std::memcpy(out, rows, static_cast<std::size_t>(cw));
        } else {
            const int n = cw * N;
            for (int x = 0; x < n; ++x)
                sums[x] = rows[x];
            for (int dy = 1; dy < N; ++dy) {
                const std::uint8_t* row = rows + static_cast<std::size_t>(dy) * bitmap.pitch;
                for (int x = 0; x < n; ++x)
                    sums[x] = static_cast<std::uint16_t>(sums[x] + row[x]);
            }
            for (int cx = 0; cx < cw; ++cx) {
                int sum = 0;
                for (int dx = 0; dx < N; ++dx)
                    sum += sums[cx * N + dx];
                // For example, a 2 x 2 block with two full and two empty pixels sums to 510 and
                // gives 127.
                out[cx] = static_cast<std::uint8_t>(sum >> shift);
            }
        }
    }
}

// The 5-bit blend of the 2D library: d + t*l/32 - d*l/32, clamped.
inline int Blend5(int level, int text, int pixel) {
    // All three indices are 5-bit values, 0 to 31. The table is filled by BuildBlendTables, which
    // the first font's constructor calls.
    return g_BlendTable[level][text][pixel];
}

// The first index from i on whose coverage is not 0 (runs of eight zeros at a time).
inline int SkipZeros(const std::uint8_t* a, int i, int count) {
    // The bytes are copied out because a + i need not be aligned for a 64-bit read. Fewer than
    // eight remaining bytes are left to the loop below, so nothing past count is read. The result
    // is count when the rest is blank, which ends the callers' loops.
    while (i + 8 <= count) {
        std::uint64_t eight;
        std::memcpy(&eight, a + i, 8);
        if (eight)
            break;
        i += 8;
    }
    while (i < count && !a[i])
        ++i;
    return i;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The shared bitmap

bool TextBitmap::Resize(int w, int h) {
    // True means the planes were allocated anew and zeroed, so pointers into the old ones are no
    // longer good. A negative size becomes 0 and leaves empty planes.
    w = std::max(w, 0);
    h = std::max(h, 0);
    if (w == width && h == height && !pixels.empty())
        return false;
    width = w;
    height = h;
    pitch = w;
    pixels.assign(static_cast<std::size_t>(pitch) * h, 0);
    coverage.assign(static_cast<std::size_t>(w) * h, 0);
    // With no coverage extent, CopyGlyphs draws nothing until a text has been averaged into the
    // new plane.
    coverageWidth = coverageHeight = 0;
    return true;
}

// Makes the bitmap exactly four times the target, room for a full target at the largest scale. A
// multiple of four also splits into whole blocks at every scale, which CopyCoverageBlocks relies
// on. Drawing in turn to targets of different sizes allocates at each change.
bool TextBitmap::FitTarget(const SurfaceDesc& target) {
    if (!target.bits || target.width <= 0 || target.height <= 0)
        return false;
    if (width != 4 * target.width || height != 4 * target.height)
        Resize(4 * target.width, 4 * target.height);
    return !pixels.empty();
}

TextBitmap& SharedTextBitmap() {
    static TextBitmap bitmap;
    return bitmap;
}

// ---------------------------------------------------------------------------------------------
// Blending

void CopyGlyphs(SurfaceDesc* target, ImageRect dst, std::uint32_t colour) {
    // dst has inclusive edges in target pixels, and its top left corner as passed in stands for
    // coverage pixel (0, 0). The coverage is only read, so the shadow and the text can be drawn
    // from the same plane one after the other.
    const TextBitmap& bitmap = SharedTextBitmap();
    if (!target || !target->bits || bitmap.coverage.empty())
        return;
    // Kept from before the clipping, which moves dst.left and dst.top. With dst.left = -3 the
    // clipped rectangle starts at 0 and the coverage is read from column 3.
    const int ox = dst.left, oy = dst.top;
    dst.right = std::min(dst.right, ox + bitmap.coverageWidth - 1);
    dst.bottom = std::min(dst.bottom, oy + bitmap.coverageHeight - 1);
    dst = Limited(dst, {0, 0, target->width - 1, target->height - 1});
    if (dst.left > dst.right || dst.top > dst.bottom)
        return;
    // A 24-bit surface whose rows hold four bytes per pixel is stepped as 32-bit: a width of 100
    // with a pitch of 400 takes 4 bytes a pixel, with a pitch of 300 it takes 3.
    int format = target->bitsPerPixel;
    if (format == 24 && target->pitch == 4 * target->width)
        format = 32;
    const int R = (colour >> 16) & 0xFF, G = (colour >> 8) & 0xFF, B = colour & 0xFF;
    const int r5 = R >> 3, g5 = G >> 3, b5 = B >> 3;
    const int count = dst.right - dst.left + 1;
    for (int y = dst.top; y <= dst.bottom; ++y) {
        const std::uint8_t* a =
            bitmap.coverage.data() + static_cast<std::size_t>(y - oy) * bitmap.width + (dst.left - ox);
        std::uint8_t* row = target->bits + static_cast<std::ptrdiff_t>(y) * target->pitch;
        switch (format) {
            case 15: {
                // Colour 0xFF8040 packs to 0x7C00 | 0x0200 | 0x0008 = 0x7E08.
                const auto solid = static_cast<std::uint16_t>(((R & 0xF8) << 7) | ((G & 0xF8) << 2) | (B >> 3));
                for (int i = SkipZeros(a, 0, count); i < count; i = SkipZeros(a, i + 1, count)) {
                    std::uint8_t* p = row + 2 * (dst.left + i);
                    const int c = a[i];
                    if (c == 255) {
                        StoreU16(p, solid);
                        continue;
                    }
                    // The 256 steps of coverage become 32 levels: 1 to 7 fall to level 0 and leave
                    // the pixel's colour as it is, 254 gives level 31. The pixel's top bit is
                    // carried over.
                    const int px = LoadU16(p), l = c >> 3;
                    StoreU16(p,
                             static_cast<std::uint16_t>((px & 0x8000) | (Blend5(l, r5, (px >> 10) & 31) << 10) |
                                                        (Blend5(l, g5, (px >> 5) & 31) << 5) | Blend5(l, b5, px & 31)));
                }
                break;
            }
            case 16: {
                // Green has six bits here, so 0xFF8040 packs to 0xF800 | 0x0400 | 0x0008 = 0xFC08.
                const auto solid = static_cast<std::uint16_t>(((R & 0xF8) << 8) | ((G & 0xFC) << 3) | (B >> 3));
                for (int i = SkipZeros(a, 0, count); i < count; i = SkipZeros(a, i + 1, count)) {
                    std::uint8_t* p = row + 2 * (dst.left + i);
                    const int c = a[i];
                    if (c == 255) {
                        StoreU16(p, solid);
                        continue;
                    }
                    // Green blends its top five bits; the lowest green bit is cleared.
                    const int px = LoadU16(p), l = c >> 3;
                    StoreU16(p,
                             static_cast<std::uint16_t>((Blend5(l, r5, (px >> 11) & 31) << 11) |
                                                        (Blend5(l, g5, (px >> 6) & 31) << 6) | Blend5(l, b5, px & 31)));
                }
                break;
            }
            case 24:
            case 32: {
                // Bytes are stored blue, green, red; with a step of 4 the fourth byte is never
                // written.
                const int step = format / 8;
                for (int i = SkipZeros(a, 0, count); i < count; i = SkipZeros(a, i + 1, count)) {
                    std::uint8_t* p = row + step * (dst.left + i);
                    const int c = a[i];
                    if (c == 255) {
                        p[0] = static_cast<std::uint8_t>(B);
                        p[1] = static_cast<std::uint8_t>(G);
                        p[2] = static_cast<std::uint8_t>(R);
                        continue;
                    }
                    // The shift divides by 256 rather than 255, so full coverage sent through this
                    // formula would turn 255 into 65025 >> 8 = 254. The branch above stores the
                    // exact colour instead.
                    const int k = 255 - c;
                    p[0] = static_cast<std::uint8_t>((p[0] * k + B * c) >> 8);
                    p[1] = static_cast<std::uint8_t>((p[1] * k + G * c) >> 8);
                    p[2] = static_cast<std::uint8_t>((p[2] * k + R * c) >> 8);
                }
                break;
            }
            // Other depths draw nothing.
            default:
                return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TrueType fonts

CTrueTypeFont::CTrueTypeFont(platform::FontCollection* collection, std::uint32_t charset, const char* face, int height,
                             std::uint32_t colour, bool bold, bool italic, bool shadow, int shadowDx, int shadowDy,
                             std::uint32_t shadowColour, int supersample)
    : m_collection(collection) {
    // The first font sets up what all fonts share; an empty bitmap marks that this is still to be
    // done. If CreateGdiFont refuses the face, the object still exists without a font, and its
    // draw methods return early.
    TextBitmap& bitmap = SharedTextBitmap();
    if (bitmap.pixels.empty()) {
        bitmap.Resize(kFirstBitmapWidth, kFirstBitmapHeight);
        BuildBlendTables();
    }
    CreateGdiFont(charset, face, height, colour, bold, italic, shadow, shadowDx, shadowDy, shadowColour, supersample);
}

CTrueTypeFont::~CTrueTypeFont() = default;

// Can be called again on the same object. The style is stored and the old font dropped before
// anything can fail, so after a false return there is no font left, not the previous one.
bool CTrueTypeFont::CreateGdiFont(std::uint32_t charset, const char* face, int height, std::uint32_t colour, bool bold,
                                  bool italic, bool shadow, int shadowDx, int shadowDy, std::uint32_t shadowColour,
                                  int supersample) {
    (void)charset; // every face is read in the one 8-bit set
    face = OrEmpty(face);
    this->colour = colour;
    this->shadow = shadow;
    this->shadowDx = shadowDx;
    this->shadowDy = shadowDy;
    this->shadowColour = shadowColour;
    this->supersample = supersample;
    // Supersample 1 averages 2 x 2 blocks, 2 averages 4 x 4, and other values copy the pixels as
    // they are. The block size has to match the scale Shift() gives, which sizes the font and the
    // cleared area.
    copyCoverage = supersample == 1   ? CopyCoverageBlocks<2>
                   : supersample == 2 ? CopyCoverageBlocks<4>
                                      : CopyCoverageBlocks<1>;
    font.reset();
    // A shadow without an offset gets one from the height. Below 14 it is one pixel to the right;
    // a height of 16 gives (1, 2), and 40 gives (3, 3). The fields are changed, not the parameters
    // of the same names.
    if (shadow && shadowDx == 0 && shadowDy == 0) {
        if (height < 14) {
            this->shadowDx = 1;
        } else {
            this->shadowDx = static_cast<int>(height * 0.05263157894736842 + 1);
            this->shadowDy = static_cast<int>(height * 0.0625 + 1);
        }
    }
    if (std::strlen(face) >= kMaxFaceLength)
        return false;
    if (!m_collection)
        return false;
    DebugPrintf("Loading Font: \"%s\"\n", face);
    // The face is made at the scaled height, 20 at shift 2 becoming 80, so whatever the font
    // measures is scaled too and has to be shifted back before it leaves this class.
    font = m_collection->CreateFont({face, height << Shift(), bold, italic});
    return font != nullptr;
}

int CTrueTypeFont::GetLineHeight() {
    const int h = font ? font->Height() >> Shift() : 0;
    // Callers divide by it.
    return std::max(h, 1);
}

// Null or empty text is as wide as a line is high, not 0. Other text without a font gives 0.
int CTrueTypeFont::GetTextWidth(const char* text) {
    if (!text || !*text)
        return GetLineHeight();
    return font ? font->MeasureText(text, static_cast<int>(std::strlen(text))) >> Shift() : 0;
}

int CTrueTypeFont::GetTrimmedWidth(const char* text, int len, bool keepTrailingBlanks) {
    if (!text)
        return 0;
    int n = TextLength(text, len);
    // Newlines at the end are always dropped, blanks only when they are not to be kept: "ab \n"
    // measures "ab" without them and "ab " with them.
    while (n > 0 && (text[n - 1] == '\n' || (!keepTrailingBlanks && (text[n - 1] == ' ' || text[n - 1] == '\t'))))
        --n;
    if (n == 0 || !font)
        return 0;
    return font->MeasureText(text, n) >> Shift();
}

// Gives the index at which the line should break, or -1 when the scan finds no place to break.
// width is in target pixels.
int CTrueTypeFont::GetWrapIndex(const char* text, int width) {
    if (!text || !*text)
        return -1;
    const int limit = width * (1 << Shift());
    // lastSpace 0 doubles as "no space yet", so a space at index 0 never becomes the break.
    int result = -1, lastSpace = 0, measured = 0, previous = -1;
    for (int i = 0; text[i]; ++i) {
        // The width of the first i characters, grown by one character a step.
        if (font && i > 0) {
            const auto code = static_cast<std::uint8_t>(text[i - 1]);
            // Adding one step at a time keeps the scan linear, where measuring each prefix afresh
            // would grow with the square of the length. Control codes don't become the previous
            // character of the next step.
            measured += font->StepWidth(previous, code);
            if (code >= 32)
                previous = code;
        }
        bool stop = false;
        if (measured > limit) {
            // With characters 10 wide and a limit of 35, the sum first passes at i = 4 with 40.
            // "abcdef" then breaks at 3, after "abc", while "ab cdef" goes back to its space at 2.
            result = lastSpace ? lastSpace : i - 1;
            stop = true;
        }
        if (text[i] == '\n') {
            result = i;
            break;
        }
        if (text[i] == ' ')
            lastSpace = i;
        if (stop)
            break;
    }
    return result;
}

// Clears only what the next text will use, rounded up to whole blocks: 10 columns at shift 2 clear
// 12. Otherwise remains of an earlier text in columns 10 and 11 would be averaged into the last
// coverage column.
void CTrueTypeFont::ClearArea(TextBitmap& bitmap, int w, int h) const {
    const int block = 1 << Shift();
    w = std::min((w + block - 1) / block * block, bitmap.width);
    h = std::min((h + block - 1) / block * block, bitmap.height);
    for (int y = 0; y < h; ++y)
        std::memset(bitmap.pixels.data() + static_cast<std::size_t>(y) * bitmap.pitch, 0,
                    static_cast<std::size_t>(std::max(w, 0)));
}

// x and y place the text's top left corner on the target, and clip is in target pixels with
// inclusive edges. A null target or text, or a missing font, draws nothing.
void CTrueTypeFont::DrawTextLine(SurfaceDesc* target, int x, int y, const char* text, ImageRect clip, int len) {
    TextBitmap& bitmap = SharedTextBitmap();
    if (!target || !text || !bitmap.FitTarget(*target) || !font)
        return;
    const int s = Shift();
    // Multiplied instead of shifted because x and y may be negative, when the text starts off the
    // target.
    const int xs = x * (1 << s), ys = y * (1 << s);
    // Nothing outside the target shows, so the bitmap starts no further left or up than it.
    const ImageRect clipS = Shifted(Limited(clip, {0, 0, target->width - 1, target->height - 1}), s);
    int n = TextLength(text, len);
    while (n > 0 && text[n - 1] == '\n')
        --n;
    if (n == 0)
        return;

    const platform::TextExtent extent = font->MeasureLines(text, n, true);
    ImageRect r{xs, ys, xs + extent.width, ys + extent.height};
    // r is the text's place on the scaled target, g its place in the bitmap. Where the text starts
    // before the clip, g moves to negative coordinates so that bitmap pixel (0, 0) falls on the
    // clip's edge. With x = -5, a clip from 0 and shift 2, g.left is -20 and the first 20 scaled
    // columns are not rasterized.
    ImageRect g = Moved(r, -xs, -ys);
    if (xs < clipS.left)
        g = Moved(g, -(clipS.left - xs), 0);
    if (ys < clipS.top)
        g = Moved(g, 0, -(clipS.top - ys));
    // Done after g was placed, since g needs the unclipped start. From here r's top left corner
    // matches bitmap pixel (0, 0).
    r = Limited(r, clipS);
    if (r.left > r.right || r.top > r.bottom)
        return;

    // Glyph areas larger than the bitmap are cut at its edges.
    const int w = std::min(g.right - g.left + 1, bitmap.width), h = std::min(g.bottom - g.top + 1, bitmap.height);
    ClearArea(bitmap, w, h);
    const platform::GlyphRaster raster{bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.pitch, 1};
    font->DrawLines(raster, g.left, g.top, text, n, true, {g.left, g.top, g.right, g.bottom});
    copyCoverage(bitmap, w, h);

    r = Unshifted(r, s);
    // The shadow goes first so that the text covers it where they overlap.
    if (shadow)
        CopyGlyphs(target, Moved(r, shadowDx, shadowDy), shadowColour);
    CopyGlyphs(target, r, colour);
}

// Starts at the rectangle's top left corner and shows only what fits inside it. Newlines at the
// end are not dropped here, unlike in DrawTextLine.
void CTrueTypeFont::DrawText(SurfaceDesc* target, const char* text, ImageRect rect, int len) {
    TextBitmap& bitmap = SharedTextBitmap();
    if (!target || !text || !bitmap.FitTarget(*target) || !font)
        return;
    const int s = Shift();
    const ImageRect rectS = Shifted(rect, s);
    const int n = TextLength(text, len);
    if (n == 0)
        return;
    // The first glyph's overhang to the left; codes above 0x7F reach the measure as negative
    // numbers, which it refuses.
    int overhang = 0;
    // A negative a means the glyph's ink begins left of its origin, as with slanted letters, and
    // would be cut off at bitmap column 0.
    platform::GlyphAbc abc;
    const auto first = static_cast<std::uint8_t>(text[0]);
    if (first < 0x80 && font->GetAbcWidths(first, &abc))
        overhang = abc.a;

    const platform::TextExtent extent = font->MeasureLines(text, n, false);
    // A negative overhang moves the text right by that amount, which brings the ink's start to
    // bitmap column 0. g keeps that shift because it is taken relative to the rectangle, not to r.
    ImageRect r{rectS.left, rectS.top, rectS.left + extent.width, rectS.top + extent.height};
    if (overhang < 0)
        r = Moved(r, -overhang, 0);
    const ImageRect g = Moved(r, -rectS.left, -rectS.top);
    r = Limited(r, rectS);
    if (r.left > r.right || r.top > r.bottom)
        return;

    // The area reaches from the overhang's start to the text's end.
    const int w = std::min(g.right + 1, bitmap.width), h = std::min(g.bottom - g.top + 1, bitmap.height);
    ClearArea(bitmap, w, h);
    const platform::GlyphRaster raster{bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.pitch, 1};
    font->DrawLines(raster, g.left, g.top, text, n, false, {0, 0, w - 1, h - 1});
    copyCoverage(bitmap, w, h);

    // With a left edge of 10, shift 2 and an overhang of -6, r.left is 40 + 6 = 46, which comes
    // back as 11; taking off 6 >> 2 = 1 below gives 10 again, where coverage column 0 belongs.
    r = Unshifted(r, s);
    // The overhang's start lands on the rectangle's left edge; the right edge stays, so the
    // text's last columns still show.
    if (overhang < 0)
        r.left -= (-overhang) >> s;
    if (shadow)
        CopyGlyphs(target, Moved(r, shadowDx, shadowDy), shadowColour);
    CopyGlyphs(target, r, colour);
}

// ---------------------------------------------------------------------------------------------
// The font manager

CFontManager::CFontManager(const char* folder) {
    RegisterFontFiles(folder);
}

CFontManager::~CFontManager() {
    // The fonts hold faces of the collection.
    fonts.clear();
    UnregisterFontFiles();
}

void CFontManager::RegisterFontFiles(const char* folder) {
    // Opened for this process only: nothing else on the desktop sees them.
    m_collection = std::make_unique<platform::FontCollection>(OrEmpty(folder));
}

// Fonts keep a plain pointer to the collection, so it may only go, or be replaced by
// RegisterFontFiles, once no font is left.
void CFontManager::UnregisterFontFiles() {
    m_collection.reset();
}

// The character set isn't the caller's choice; the manager's own is passed on and becomes part of
// the lookup.
CFont* CFontManager::GetFont(const char* face, int height, std::uint32_t colour, bool bold, bool italic, bool shadow,
                             int shadowDx, int shadowDy, std::uint32_t shadowColour, int supersample) {
    return GetOrCreateFont(charset, face, height, colour, bold, italic, shadow, shadowDx, shadowDy, shadowColour,
                           supersample);
}

// The manager owns the font it returns, and equal requests get the same object. The pointer stays
// good while the list grows, as the entries hold their fonts by unique pointer, and ends with the
// manager.
CFont* CFontManager::GetOrCreateFont(std::uint32_t charset, const char* face, int height, std::uint32_t colour,
                                     bool bold, bool italic, bool shadow, int shadowDx, int shadowDy,
                                     std::uint32_t shadowColour, int supersample) {
    const int found =
        FindFont(charset, face, height, colour, bold, italic, shadow, shadowDx, shadowDy, shadowColour, supersample);
    if (found >= 0)
        return fonts[static_cast<std::size_t>(found)].font.get();
    FontEntry entry;
    entry.face = OrEmpty(face);
    entry.height = height;
    entry.colour = colour;
    entry.charset = charset;
    entry.bold = bold;
    entry.italic = italic;
    entry.shadow = shadow;
    // These are the offsets asked for, not the ones CreateGdiFont derives from (0, 0), so asking
    // again with (0, 0) finds this entry.
    entry.shadowDx = shadowDx;
    entry.shadowDy = shadowDy;
    entry.shadowColour = shadowColour;
    entry.supersample = supersample;
    // A refused font is kept and handed out all the same: it draws nothing.
    entry.font = std::make_unique<CTrueTypeFont>(m_collection.get(), charset, face, height, colour, bold, italic,
                                                 shadow, shadowDx, shadowDy, shadowColour, supersample);
    fonts.push_back(std::move(entry));
    return fonts.back().font.get();
}

// A linear search that returns the first match or -1. A null face counts as an empty name, just as
// it was stored.
int CFontManager::FindFont(std::uint32_t charset, const char* face, int height, std::uint32_t colour, bool bold,
                           bool italic, bool shadow, int shadowDx, int shadowDy, std::uint32_t shadowColour,
                           int supersample) const {
    face = OrEmpty(face);
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        const FontEntry& e = fonts[i];
        if (!SameNoCase(e.face.c_str(), face) || e.height != height || e.charset != charset || e.colour != colour ||
            e.bold != bold || e.italic != italic || (e.shadow != 0) != shadow || e.supersample != supersample)
            continue;
        // Shadow details count only when a shadow is wanted, so two plain requests that differ in
        // shadow colour share one font.
        if (shadow && (e.shadowDx != shadowDx || e.shadowDy != shadowDy || e.shadowColour != shadowColour))
            continue;
        return static_cast<int>(i);
    }
    return -1;
}

void InstallFontManagerCreator(EngineServices& services) {
    // Each call makes a new manager with its own collection and fonts. Nothing here keeps the
    // pointer, so its lifetime is up to whoever calls the creator.
    services.createFontManager = []() -> CFontManagerInterface* { return new CFontManager("data/fonts"); };
}

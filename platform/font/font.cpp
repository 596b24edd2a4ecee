/*
 * Lists the usable TrueType files of a folder once, then builds fonts of a requested size from
 * them and measures and draws text through FreeType. The collection keeps a file's path, family
 * and style, and opens the file again for each font. A font renders a glyph and looks up a kerning
 * pair on first use and keeps both; measuring and drawing share these caches and move the pen by
 * the same sums. Measuring fills the caches too, without a lock, so one font must not be used from
 * two threads at once.
 */
#include "platform/font/font.h"

#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/system/charset.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <climits>
#include <cstdarg>
#include <cstdio>

namespace platform {

namespace {

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    DebugOutput(line);
}

// Folds only A to Z, whatever the locale, so bytes outside ASCII must match exactly.
bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Marks a pair not looked up yet. Kerning clamps its results to -127..127, so no real value can be
// mistaken for it.
constexpr std::int8_t kUnknownKerning = -128;
// Glyphs of this size already need tens of megabytes each.
constexpr int kMaxEmPixels = 4096;

// FreeType gives these values in 64ths of a pixel, and this rounds them up: 64 gives 1, 65 gives
// 2.
int CeilPixels(FT_Pos v) {
    return static_cast<int>((v + 63) >> 6);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Library and collection

struct FontCollection::Library {
    FT_Library library = nullptr;
    // FT_Done_FreeType also frees the faces still open in the library, so the fonts a collection
    // made must be destroyed before it, or their own FT_Done_Face would run on freed memory.
    ~Library() {
        if (library)
            FT_Done_FreeType(library);
    }
};

FontCollection::FontCollection(std::string_view folder) : m_library(std::make_unique<Library>()) {
    if (FT_Init_FreeType(&m_library->library) != 0) {
        // Null tells ~Library to release nothing and CreateFont to refuse every request.
        m_library->library = nullptr;
        Print("FontCollection: FreeType could not be started; no fonts\n");
        return;
    }
    std::string base(folder);
    while (!base.empty() && (base.back() == '/' || base.back() == '\\'))
        base.pop_back();
    for (const FoundFile& found : FindFiles(base + "/*.ttf")) {
        if (found.isDirectory)
            continue;
        std::string path = ResolvePath(base + "/" + found.name);
        FT_Face face = nullptr;
        if (FT_New_Face(m_library->library, path.c_str(), 0, &face) != 0 || !face) {
            Print("FontCollection: \"%s\" is not a font FreeType can read; skipped\n", path.c_str());
            continue;
        }
        if (!FT_IS_SCALABLE(face) || !face->family_name) {
            Print("FontCollection: \"%s\" has no scalable outlines; skipped\n", path.c_str());
            FT_Done_Face(face);
            continue;
        }
        FontFileFace entry;
        entry.path = path;
        entry.family = face->family_name;
        entry.bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
        entry.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
        m_faces.push_back(std::move(entry));
        FT_Done_Face(face);
    }
    if (m_faces.empty())
        Print("FontCollection: no usable fonts in \"%s\"\n", base.c_str());
}

FontCollection::~FontCollection() = default;

const FontFileFace* FontCollection::FindFace(std::string_view family, bool bold, bool italic) const {
    const FontFileFace* best = nullptr;
    // Any face of the family beats another family, even one in a style the request lacks.
    int bestScore = INT_MIN;
    for (const FontFileFace& f : m_faces) {
        if (!SameNoCase(f.family, family))
            continue;
        // A style the request lacks can't be taken away again; a missing one can be made.
        int score = (f.bold == bold) + (f.italic == italic);
        // For a bold request a regular face scores 0 + 1 = 1 and a bold italic one 1 + 0 - 4 = -3,
        // so the regular face wins and CreateFont marks it for emboldening.
        if ((f.bold && !bold) || (f.italic && !italic))
            score -= 4;
        // Strictly greater, so among equal scores the face listed first stays.
        if (score > bestScore) {
            best = &f;
            bestScore = score;
        }
    }
    return best;
}

const char* FaceAlias(std::string_view face) {
    static constexpr std::pair<const char*, const char*> kAliases[] = {
        {"Type No. 12", "Liberation Serif"},
        {"Arial", "Liberation Sans"},
        {"MS Sans Serif", "Liberation Sans"},
    };
    for (const auto& [name, family] : kAliases)
        if (SameNoCase(face, name))
            return family;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Instances

struct FontInstance::Glyph {
    bool loaded = false;
    std::uint32_t index = 0;
    int advance = 0;
    int left = 0; // from the pen to the bitmap's first column
    int top = 0;  // from the baseline up to the bitmap's first row
    int width = 0;
    int rows = 0;
    std::vector<std::uint8_t> coverage; // width x rows
};

struct FontInstance::State {
    FT_Face face = nullptr;
    bool hasKerning = false;
    std::array<Glyph, 256> glyphs;
    // Kerning by pairs of characters, found on first use.
    std::vector<std::int8_t> kerning;
    ~State() {
        if (face)
            FT_Done_Face(face);
    }
};

FontInstance::FontInstance() : m_state(std::make_unique<State>()) {}
FontInstance::~FontInstance() = default;

std::unique_ptr<FontInstance> FontCollection::CreateFont(const FontRequest& request) {
    if (!m_library->library || request.emPixels <= 0)
        return nullptr;
    if (request.emPixels > kMaxEmPixels) {
        Print("Font \"%s\": %d pixels is more than a screen can show; refused\n", request.face.c_str(),
              request.emPixels);
        return nullptr;
    }
    const FontFileFace* file = FindFace(request.face, request.bold, request.italic);
    if (!file)
        if (const char* alias = FaceAlias(request.face))
            file = FindFace(alias, request.bold, request.italic);
    if (!file) {
        file = FindFace(kFallbackFamily, request.bold, request.italic);
        if (file)
            Print("Font \"%s\" not found; using \"%s\"\n", request.face.c_str(), kFallbackFamily);
        else if (!m_faces.empty()) {
            file = &m_faces.front();
            Print("Font \"%s\" not found and no \"%s\"; using \"%s\"\n", request.face.c_str(), kFallbackFamily,
                  file->family.c_str());
        } else {
            Print("Font \"%s\" not found; no fonts are open\n", request.face.c_str());
            return nullptr;
        }
    }
    std::unique_ptr<FontInstance> font(new FontInstance());
    FT_Face face = nullptr;
    if (FT_New_Face(m_library->library, file->path.c_str(), 0, &face) != 0 || !face) {
        Print("FontCollection: \"%s\" could not be opened again\n", file->path.c_str());
        return nullptr;
    }
    // From here the font owns the face, so the early return below closes it.
    font->m_state->face = face;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(request.emPixels)) != 0) {
        Print("FontCollection: \"%s\" refuses %d pixels\n", file->path.c_str(), request.emPixels);
        return nullptr;
    }
    font->m_family = file->family;
    font->m_fakeBold = request.bold && !file->bold;
    font->m_fakeItalic = request.italic && !file->italic;
    font->m_state->hasKerning = FT_HAS_KERNING(face);
    if (font->m_state->hasKerning)
        font->m_state->kerning.assign(256 * 256, kUnknownKerning);
    // The line is as tall as the Windows ascent and descent say, as the fonts were made for.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // FreeType reports a missing OS/2 table as version 0xFFFF. Two zero values would give lines of
    // no height, so the face's own metrics serve then as well.
    if (os2 && os2->version != 0xFFFF && (os2->usWinAscent || os2->usWinDescent)) {
        // The table holds font units, which y_scale turns into 64ths of a pixel. With 2048 units
        // to the em at 16 pixels, an ascent of 1854 becomes 927 and then 15 pixels.
        font->m_ascent = CeilPixels(FT_MulFix(os2->usWinAscent, face->size->metrics.y_scale));
        font->m_descent = CeilPixels(FT_MulFix(os2->usWinDescent, face->size->metrics.y_scale));
    } else {
        font->m_ascent = CeilPixels(face->size->metrics.ascender);
        font->m_descent = CeilPixels(-face->size->metrics.descender);
    }
    return font;
}

// Renders in the face's single glyph slot, which the next load overwrites, and so copies the
// result into the cache. A code the face lacks gets index 0, whose glyph is drawn and advances
// like any other.
const FontInstance::Glyph& FontInstance::GlyphOf(std::uint8_t code) {
    Glyph& g = m_state->glyphs[code];
    if (g.loaded)
        return g;
    // Set before anything can fail, so a glyph that can't be loaded stays empty and is not tried
    // again.
    g.loaded = true;
    if (code < 32)
        return g;
    FT_Face face = m_state->face;
    g.index = FT_Get_Char_Index(face, CharsetToUnicode(code));
    // Embedded bitmaps are left out because the shear and the emboldening below work only on
    // outlines.
    if (FT_Load_Glyph(face, g.index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0)
        return g;
    FT_GlyphSlot slot = face->glyph;
    FT_Pos extra = 0;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        if (m_fakeItalic) {
            // Adds 0x366A / 0x10000, about 0.21, of the height to x: a point 40 pixels above the
            // baseline moves 8.5 pixels to the right, one on the baseline stays.
            FT_Matrix shear = {0x10000, 0x0366A, 0, 0x10000}; // about 12 degrees
            FT_Outline_Transform(&slot->outline, &shear);
        }
        if (m_fakeBold) {
            // One 24th of the em in 64ths of a pixel: at 48 pixels, 3072 / 24 = 128, which is two
            // pixels. The advance below grows by the same amount to make room for the thicker
            // strokes.
            extra = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24;
            FT_Outline_Embolden(&slot->outline, extra);
        }
    }
    // Set before rendering, so a glyph that can't be rendered still takes its width. Adding 32
    // rounds to the nearest pixel.
    g.advance = static_cast<int>((slot->advance.x + extra + 32) >> 6);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return g;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.num_grays != 256)
        return g;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(bm.width);
    g.rows = static_cast<int>(bm.rows);
    g.coverage.resize(static_cast<std::size_t>(g.width) * g.rows);
    for (int r = 0; r < g.rows; ++r) {
        // A negative pitch means the rows are stored bottom first, so the top row is the last in
        // the buffer. The copy is top first and has no padding between rows.
        const unsigned char* src = bm.pitch >= 0 ? bm.buffer + r * bm.pitch : bm.buffer + (g.rows - 1 - r) * -bm.pitch;
        std::copy(src, src + g.width, g.coverage.begin() + static_cast<std::ptrdiff_t>(r) * g.width);
    }
    return g;
}

// The table is indexed by left * 256 + right: 65 before 86 is entry 16726. It is empty for a face
// without kerning, so hasKerning must be tested first.
int FontInstance::Kerning(int left, std::uint8_t right) {
    if (!m_state->hasKerning || left < 0)
        return 0;
    std::int8_t& kept = m_state->kerning[static_cast<std::size_t>(left) * 256 + right];
    if (kept != kUnknownKerning)
        return kept;
    const std::uint32_t l = GlyphOf(static_cast<std::uint8_t>(left)).index, r = GlyphOf(right).index;
    FT_Vector delta{};
    int pixels = 0;
    // Index 0 stands for a glyph the face lacks, so such pairs get no kerning. That zero is kept
    // too, and the pair is not looked up again.
    if (l && r && FT_Get_Kerning(m_state->face, l, r, FT_KERNING_DEFAULT, &delta) == 0)
        pixels = std::clamp(static_cast<int>((delta.x + 32) >> 6), -127, 127);
    kept = static_cast<std::int8_t>(pixels);
    return pixels;
}

int FontInstance::MeasureText(const char* text, int count) {
    int pen = 0, previous = -1;
    for (int i = 0; i < count && text[i]; ++i) {
        const auto code = static_cast<std::uint8_t>(text[i]);
        // Leaves previous alone, so the characters on both sides of a control code are kerned as
        // neighbours. DrawLine does the same, or drawn and measured widths would differ.
        if (code < 32)
            continue;
        pen += Kerning(previous, code) + GlyphOf(code).advance;
        previous = code;
    }
    return pen;
}

int FontInstance::StepWidth(int previous, std::uint8_t code) {
    return code < 32 ? 0 : Kerning(previous, code) + GlyphOf(code).advance;
}

bool FontInstance::GetAbcWidths(std::uint8_t code, GlyphAbc* out) {
    const Glyph& g = GlyphOf(code);
    if (code < 32 || g.index == 0)
        return false;
    out->a = g.left;
    out->b = g.width;
    // The three widths add up to the advance: left 1, width 7 and advance 9 give c = 1. It is
    // negative when the bitmap reaches past the advance.
    out->c = g.advance - g.left - g.width;
    return true;
}

// Each line feed starts a line, even at the end: "ab\n" has two lines, and empty text has one.
TextExtent FontInstance::MeasureLines(const char* text, int count, bool singleLine) {
    TextExtent extent;
    int lines = 1, start = 0, i = 0;
    for (; i < count && text[i]; ++i)
        if (!singleLine && text[i] == '\n') {
            extent.width = std::max(extent.width, MeasureText(text + start, i - start));
            start = i + 1;
            ++lines;
        }
    extent.width = std::max(extent.width, MeasureText(text + start, i - start));
    extent.height = lines * Height();
    return extent;
}

void FontInstance::DrawLines(const GlyphRaster& raster, int x, int y, const char* text, int count, bool singleLine,
                             const RasterClip& clip) {
    // The clip's edges are inclusive, hence width - 1 and height - 1. After this DrawLine needs no
    // check of its own against the raster.
    RasterClip c{std::max(clip.left, 0), std::max(clip.top, 0), std::min(clip.right, raster.width - 1),
                 std::min(clip.bottom, raster.height - 1)};
    if (!raster.bits || c.left > c.right || c.top > c.bottom || raster.bytesPerPixel < 1)
        return;
    int start = 0, line = 0, i = 0;
    for (; i < count && text[i]; ++i)
        if (!singleLine && text[i] == '\n') {
            // With ascent 15 and descent 4, text at y = 10 has its first baselines at 25 and 44.
            DrawLine(raster, x, y + line * Height() + m_ascent, text + start, i - start, c);
            start = i + 1;
            ++line;
        }
    DrawLine(raster, x, y + line * Height() + m_ascent, text + start, i - start, c);
}

void FontInstance::DrawLine(const GlyphRaster& raster, int x, int baseline, const char* text, int count,
                            const RasterClip& clip) {
    int pen = x, previous = -1;
    const int bpp = raster.bytesPerPixel;
    for (int i = 0; i < count; ++i) {
        const auto code = static_cast<std::uint8_t>(text[i]);
        if (code < 32)
            continue;
        const Glyph& g = GlyphOf(code);
        pen += Kerning(previous, code);
        previous = code;
        const int gx = pen + g.left, gy = baseline - g.top;
        pen += g.advance;
        const int x0 = std::max(gx, clip.left), x1 = std::min(gx + g.width - 1, clip.right);
        const int y0 = std::max(gy, clip.top), y1 = std::min(gy + g.rows - 1, clip.bottom);
        for (int yy = y0; yy <= y1; ++yy) {
            // Starts at the first visible pixel of the row: a glyph at gx = -3 with the clip at 0
            // skips three columns.
            const std::uint8_t* src = g.coverage.data() + static_cast<std::size_t>(yy - gy) * g.width + (x0 - gx);
            std::uint8_t* dst =
                raster.bits + static_cast<std::ptrdiff_t>(yy) * raster.pitch + static_cast<std::ptrdiff_t>(x0) * bpp;
            if (bpp == 1) {
                for (int xx = x0; xx <= x1; ++xx, ++src, ++dst)
                    *dst = std::max(*dst, *src);
                continue;
            }
            for (int xx = x0; xx <= x1; ++xx, ++src, dst += bpp) {
                const std::uint8_t v = *src;
                // The first byte speaks for the whole pixel, as all its bytes are written alike.
                // This relies on a raster whose pixels start with equal bytes, such as a cleared
                // one.
                if (v > dst[0])
                    for (int k = 0; k < bpp; ++k)
                        dst[k] = v;
            }
        }
    }
}

} // namespace platform

/*
 * Draws one line of text straight into a surface of 16-bit 5:6:5 pixels, blending each glyph over
 * what is there. Open gives every line its own FreeType library and face, so it depends on no
 * FontCollection. Draw then moves a pen by kerning and advance; with keepGlyphs it draws repeated
 * characters from a kept copy, otherwise it renders each one afresh. Control codes are looked up
 * like other characters.
 */
#include "platform/font/reference_text.h"

#include "platform/system/charset.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

struct ReferenceTextLine::State {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool keepGlyphs = false;
    int ascent = 0;
    struct Kept {
        bool loaded = false;
        int left = 0, top = 0, width = 0, rows = 0, advance = 0;
        std::uint32_t index = 0;
        std::vector<std::uint8_t> coverage;
    };
    Kept kept[256];
    // The face has to go first, since FT_Done_FreeType would free it along with the library.
    ~State() {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

ReferenceTextLine::ReferenceTextLine() : m_state(std::make_unique<State>()) {}
ReferenceTextLine::~ReferenceTextLine() = default;

std::unique_ptr<ReferenceTextLine> ReferenceTextLine::Open(const std::string& path, int emPixels, bool keepGlyphs) {
    std::unique_ptr<ReferenceTextLine> line(new ReferenceTextLine());
    State& s = *line->m_state;
    // On failure the return destroys line, and ~State releases whatever had been opened by then.
    if (FT_Init_FreeType(&s.library) != 0 || FT_New_Face(s.library, path.c_str(), 0, &s.face) != 0 ||
        FT_Set_Pixel_Sizes(s.face, 0, static_cast<FT_UInt>(emPixels)) != 0)
        return nullptr;
    s.keepGlyphs = keepGlyphs;
    // Comes from the face's ascender, not the Windows ascent CreateFont prefers, so the same y can
    // give another baseline there.
    s.ascent = static_cast<int>((s.face->size->metrics.ascender + 63) >> 6);
    return line;
}

void ReferenceTextLine::Draw(std::uint8_t* bits, int width, int height, int pitch, int x, int y, const char* text,
                             std::uint32_t colour) {
    State& s = *m_state;
    // Cuts a 0xRRGGBB colour to 5, 6 and 5 bits: 0xFF8040 gives 31, 32 and 8.
    const int tr = (colour >> 19) & 31, tg = (colour >> 10) & 63, tb = (colour >> 3) & 31;
    const int baseline = y + s.ascent;
    int pen = x;
    FT_UInt previous = 0;
    for (const char* p = text; *p; ++p) {
        const auto code = static_cast<std::uint8_t>(*p);
        State::Kept& k = s.kept[code];
        if (!s.keepGlyphs || !k.loaded) {
            k.index = FT_Get_Char_Index(s.face, CharsetToUnicode(code));
            // A glyph that fails to load takes no width and is tried again the next time it
            // occurs.
            if (FT_Load_Glyph(s.face, k.index, FT_LOAD_RENDER) != 0)
                continue;
            const FT_GlyphSlot slot = s.face->glyph;
            k.left = slot->bitmap_left;
            k.top = slot->bitmap_top;
            k.width = static_cast<int>(slot->bitmap.width);
            k.rows = static_cast<int>(slot->bitmap.rows);
            k.advance = static_cast<int>((slot->advance.x + 32) >> 6);
            k.coverage.resize(static_cast<std::size_t>(k.width) * k.rows);
            for (int r = 0; r < k.rows; ++r)
                std::memcpy(k.coverage.data() + r * k.width, slot->bitmap.buffer + r * slot->bitmap.pitch,
                            static_cast<std::size_t>(k.width));
            k.loaded = true;
        }
        if (previous && FT_HAS_KERNING(s.face)) {
            FT_Vector delta;
            if (FT_Get_Kerning(s.face, previous, k.index, FT_KERNING_DEFAULT, &delta) == 0)
                pen += static_cast<int>(delta.x >> 6);
        }
        previous = k.index;
        const int gx = pen + k.left, gy = baseline - k.top;
        // Starts at the first row on the surface: gy = -3 skips three rows. The columns are cut
        // the same way.
        for (int r = std::max(0, -gy); r < k.rows && gy + r < height; ++r) {
            auto* row = reinterpret_cast<std::uint16_t*>(bits + static_cast<std::ptrdiff_t>(gy + r) * pitch);
            const std::uint8_t* src = k.coverage.data() + r * k.width;
            for (int c = std::max(0, -gx); c < k.width && gx + c < width; ++c) {
                const int a = src[c];
                if (!a)
                    continue;
                const int d = row[gx + c];
                const int dr = d >> 11, dg = (d >> 5) & 63, db = d & 31;
                // Moves each part of the pixel towards the colour by a / 256: from 0 towards 31 at
                // a = 128 adds 31 * 128 >> 8 = 15.
                row[gx + c] =
                    static_cast<std::uint16_t>(((dr + ((tr - dr) * a >> 8)) << 11) |
                                               ((dg + ((tg - dg) * a >> 8)) << 5) | (db + ((tb - db) * a >> 8)));
            }
        }
        pen += k.advance;
    }
}

} // namespace platform

#pragma once
// TrueType fonts opened from the files of one folder, for this process only: faces matched by
// family name (then by alias), sized by em height, measured with kerning and drawn as grey
// antialiased white glyphs into a caller's coverage raster. Text is in the 8-bit character set
// of platform/system/charset.h.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FontRequest {
    std::string face; // family name, any case
    int emPixels = 0; // em height in pixels
    bool bold = false;
    bool italic = false;
};

// Left bearing, black-box width and right bearing of one character, in pixels.
struct GlyphAbc {
    int a = 0;
    int b = 0;
    int c = 0;
};

// Where white text is drawn: every byte of a covered pixel takes the coverage (the brighter
// value where glyphs overlap). Nothing is written outside width x height.
struct GlyphRaster {
    std::uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
    int bytesPerPixel = 1;
};

// An inclusive rectangle of raster pixels that drawing stays inside.
struct RasterClip {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct TextExtent {
    int width = 0;
    int height = 0;
};

struct FontFileFace {
    std::string path;
    std::string family;
    bool bold = false;
    bool italic = false;
};

class FontFaceData;

// One face at one size. Characters below 32 have no glyph and no width.
class FontInstance {
public:
    ~FontInstance();
    FontInstance(const FontInstance&) = delete;
    FontInstance& operator=(const FontInstance&) = delete;

    int Ascent() const { return m_ascent; }
    int Descent() const { return m_descent; }
    // Ascent plus descent.
    int Height() const { return m_ascent + m_descent; }
    const std::string& Family() const { return m_family; }
    bool SynthesisedBold() const { return m_fakeBold; }
    bool SynthesisedItalic() const { return m_fakeItalic; }

    // Kerned advance width of the first count characters.
    int MeasureText(const char* text, int count);
    // What one character adds to a measure after the character before it (-1: none), so that
    // measures grow one character at a time. Characters below 32 add nothing and are skipped
    // as the one before.
    int StepWidth(int previous, std::uint8_t code);
    // False for a code the face has no glyph for.
    bool GetAbcWidths(std::uint8_t code, GlyphAbc* out);
    // The extent of the text's lines: the widest line by the number of lines times the height.
    // singleLine: line feeds break nothing (they have no glyph).
    TextExtent MeasureLines(const char* text, int count, bool singleLine);
    // Draws the lines with the first line's top at (x, y), limited to clip and the raster.
    void DrawLines(const GlyphRaster& raster, int x, int y, const char* text, int count, bool singleLine,
                   const RasterClip& clip);

private:
    friend class FontCollection;
    struct Glyph;
    FontInstance();
    const Glyph& GlyphOf(std::uint8_t code);
    // The kerning between two characters (-1: no character before).
    int Kerning(int left, std::uint8_t right);
    void DrawLine(const GlyphRaster& raster, int x, int baseline, const char* text, int count, const RasterClip& clip);

    struct State;
    std::unique_ptr<State> m_state;
    std::string m_family;
    int m_ascent = 0;
    int m_descent = 0;
    bool m_fakeBold = false;
    bool m_fakeItalic = false;
};

// The faces of one folder's "*.ttf" files. Files FreeType refuses are skipped with a debug line.
class FontCollection {
public:
    explicit FontCollection(std::string_view folder);
    ~FontCollection();
    FontCollection(const FontCollection&) = delete;
    FontCollection& operator=(const FontCollection&) = delete;

    const std::vector<FontFileFace>& Faces() const { return m_faces; }
    // The face for a request: its family in any case, else the family of its alias, else DejaVu
    // Sans (with a debug line). Missing bold or italic styles are synthesised. Null when the
    // folder has no usable face or the size is not positive.
    std::unique_ptr<FontInstance> CreateFont(const FontRequest& request);

private:
    const FontFileFace* FindFace(std::string_view family, bool bold, bool italic) const;

    struct Library;
    std::unique_ptr<Library> m_library;
    std::vector<FontFileFace> m_faces;
};

// The family a requested face name stands for when no file has it; null when it has no alias.
const char* FaceAlias(std::string_view face);

// The family that stands in for any face nobody has.
inline constexpr const char* kFallbackFamily = "DejaVu Sans";

} // namespace platform

#pragma once
// TrueType text for the interface. Text is rendered white on black into one shared bitmap
// (at 1, 2 or 4 times the size), box-filtered into a coverage map and blended into the target
// in the font's colour, with an optional drop shadow first. The world's font manager owns
// every font; screens keep the pointers it hands out.

#include "engine/core/engine_services.h"
#include "engine/image/surface_desc.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class FontCollection;
class FontInstance;
} // namespace platform

// The text interface of list boxes, labels and text fields. Rectangles are inclusive.
class CFont {
public:
    virtual ~CFont() = default;
    // Text with line breaks from the rectangle's top-left corner, clipped to it; len -1 = up to the NUL.
    virtual void DrawText(SurfaceDesc* target, const char* text, ImageRect rect, int len) = 0;
    // One line from (x, y), clipped to clip; len < 0 = up to the NUL.
    virtual void DrawTextLine(SurfaceDesc* target, int x, int y, const char* text, ImageRect clip, int len) = 0;
    // Pixels, never below 1, so callers may divide by it.
    virtual int GetLineHeight() = 0;
    // The empty text measures one line height.
    virtual int GetTextWidth(const char* text) = 0;
    // Index of the character that ends the first line for a width; -1 = no break needed.
    virtual int GetWrapIndex(const char* text, int width) = 0;
    // Width without trailing line feeds (and, unless kept, trailing blanks and tabs).
    virtual int GetTrimmedWidth(const char* text, int len, bool keepTrailingBlanks) = 0;
};

// The shared text bitmap: white-on-black pixels, top row first, and a coverage map of one byte
// per pixel. White text has three equal channels, so one byte a pixel holds it. Made 4 times the
// target's size before every draw.
struct TextBitmap {
    std::vector<std::uint8_t> pixels; // one byte per pixel
    std::vector<std::uint8_t> coverage;
    int width = 0;
    int height = 0;
    int pitch = 0; // bytes per pixel row
    // The part of the coverage map the last downsampling wrote; blending reads nothing beyond.
    int coverageWidth = 0;
    int coverageHeight = 0;

    // Remakes the bitmap blank at exactly this size; true when it changed.
    bool Resize(int w, int h);
    // Made 4 times the target's width and height; false for a target it can't serve.
    bool FitTarget(const SurfaceDesc& target);
};

// The process-wide text bitmap (created by the first font, kept to program exit).
TextBitmap& SharedTextBitmap();

class CTrueTypeFont : public CFont {
public:
    CTrueTypeFont(platform::FontCollection* collection, std::uint32_t charset, const char* face, int height,
                  std::uint32_t colour, bool bold, bool italic, bool shadow, int shadowDx, int shadowDy,
                  std::uint32_t shadowColour, int supersample);
    ~CTrueTypeFont() override;
    CTrueTypeFont(const CTrueTypeFont&) = delete;
    CTrueTypeFont& operator=(const CTrueTypeFont&) = delete;

    // Replaces the face; false (and no face) for a face of 31 characters or more or one that
    // could not be opened.
    bool CreateGdiFont(std::uint32_t charset, const char* face, int height, std::uint32_t colour, bool bold,
                       bool italic, bool shadow, int shadowDx, int shadowDy, std::uint32_t shadowColour,
                       int supersample);

    void DrawText(SurfaceDesc* target, const char* text, ImageRect rect, int len) override;
    void DrawTextLine(SurfaceDesc* target, int x, int y, const char* text, ImageRect clip, int len) override;
    int GetLineHeight() override;
    int GetTextWidth(const char* text) override;
    int GetWrapIndex(const char* text, int width) override;
    int GetTrimmedWidth(const char* text, int len, bool keepTrailingBlanks) override;

    bool HasFace() const { return font != nullptr; }
    // The rendering scale's shift: 0, 1 or 2.
    int Shift() const { return supersample >= 0 && supersample <= 2 ? supersample : 0; }

    std::unique_ptr<platform::FontInstance> font; // null when creation was refused
    std::uint32_t colour = 0;
    bool shadow = false;
    std::int32_t shadowDx = 0;
    std::int32_t shadowDy = 0;
    std::uint32_t shadowColour = 0;
    std::int32_t supersample = 0;
    // Downsamples the glyph area of w x h bitmap pixels into the coverage map.
    void (*copyCoverage)(TextBitmap& bitmap, int w, int h) = nullptr;

private:
    // Clears the bitmap's top-left w x h pixels (rounded up to whole blocks of the scale).
    void ClearArea(TextBitmap& bitmap, int w, int h) const;

    platform::FontCollection* m_collection;
};

// Blends the shared coverage map into target with coverage(0, 0) at (dst.left, dst.top), limited
// to dst, the target and the downsampled area, in colour 0x00RRGGBB (15, 16, 24 and 32 bits).
void CopyGlyphs(SurfaceDesc* target, ImageRect dst, std::uint32_t colour);

struct FontEntry {
    std::string face;
    std::int32_t height = 0;
    std::uint32_t colour = 0;
    std::uint32_t charset = 0;
    std::uint8_t bold = 0;
    std::uint8_t italic = 0;
    std::uint8_t shadow = 0;
    std::int32_t shadowDx = 0;
    std::int32_t shadowDy = 0;
    std::uint32_t shadowColour = 0;
    std::int32_t supersample = 0;
    std::unique_ptr<CFont> font;
};

class CFontManager : public CFontManagerInterface {
public:
    // Opens the fonts of a folder for this process only.
    explicit CFontManager(const char* folder = "data/fonts");
    ~CFontManager() override;
    CFontManager(const CFontManager&) = delete;
    CFontManager& operator=(const CFontManager&) = delete;

    CFont* GetFont(const char* face, int height, std::uint32_t colour, bool bold, bool italic, bool shadow,
                   int shadowDx, int shadowDy, std::uint32_t shadowColour, int supersample);
    CFont* GetOrCreateFont(std::uint32_t charset, const char* face, int height, std::uint32_t colour, bool bold,
                           bool italic, bool shadow, int shadowDx, int shadowDy, std::uint32_t shadowColour,
                           int supersample);
    // Index of the first entry with this key (face in any case; shadow offsets and colour only
    // count with shadow); -1 when none.
    int FindFont(std::uint32_t charset, const char* face, int height, std::uint32_t colour, bool bold, bool italic,
                 bool shadow, int shadowDx, int shadowDy, std::uint32_t shadowColour, int supersample) const;

    std::size_t FontCount() const { return fonts.size(); }
    platform::FontCollection* Collection() const { return m_collection.get(); }

    std::uint32_t charset = 1;
    std::vector<FontEntry> fonts;

private:
    void RegisterFontFiles(const char* folder);
    void UnregisterFontFiles();

    std::unique_ptr<platform::FontCollection> m_collection;
};

// Makes the world create its font manager over "data/fonts".
void InstallFontManagerCreator(EngineServices& services);

#pragma once
// Drawing contexts: a view of one DIB section at a time, through which whole-rectangle
// copies run. A copy between sections of different layouts converts every pixel; a copy
// of a different size scales by picking the nearest source pixel.

#include "platform/gdi/dib_section.h"

namespace platform {

class DrawContext {
public:
    DrawContext() = default;
    explicit DrawContext(DibSection* section) : m_section(section) {}

    // Makes the context draw into another section; returns the one it held.
    DibSection* Select(DibSection* section) {
        DibSection* old = m_section;
        m_section = section;
        return old;
    }
    DibSection* Selected() const { return m_section; }

    ColorRef GetPixel(int x, int y) const { return m_section ? m_section->GetPixel(x, y) : kInvalidColor; }
    bool SetPixel(int x, int y, ColorRef c) { return m_section && m_section->SetPixel(x, y, c); }

private:
    DibSection* m_section = nullptr;
};

// Copies a w x h block from (sx, sy) of the source to (dx, dy) of the target, clipped to
// both. False when a context holds no section.
bool BitBlt(DrawContext& dst, int dx, int dy, int w, int h, const DrawContext& src, int sx, int sy);

// Scales the source rectangle (sx, sy, sw, sh) onto the target rectangle (dx, dy, dw, dh);
// target pixels outside the target section are skipped, source pixels are clamped.
bool StretchBlt(DrawContext& dst, int dx, int dy, int dw, int dh, const DrawContext& src, int sx, int sy, int sw,
                int sh);

} // namespace platform

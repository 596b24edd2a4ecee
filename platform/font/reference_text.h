#pragma once
// The text benchmark's yardstick: one line drawn with FreeType calls written out by hand, each
// glyph loaded, rendered and blended straight into 5-6-5 pixels (optionally with the rendered
// glyphs kept between calls). It lives here because only the platform layer may call FreeType.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class ReferenceTextLine {
public:
    // Null when the file can't be read as a font.
    static std::unique_ptr<ReferenceTextLine> Open(const std::string& path, int emPixels, bool keepGlyphs);
    ~ReferenceTextLine();
    ReferenceTextLine(const ReferenceTextLine&) = delete;
    ReferenceTextLine& operator=(const ReferenceTextLine&) = delete;

    // Draws 8-bit text with its top-left corner at (x, y) into a 16-bit 5-6-5 buffer.
    void Draw(std::uint8_t* bits, int width, int height, int pitch, int x, int y, const char* text,
              std::uint32_t colour);

private:
    ReferenceTextLine();
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform

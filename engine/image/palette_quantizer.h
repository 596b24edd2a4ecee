#pragma once
// Turns a 24-bit generic image into a palettized "QK" block: a palette of at most 255
// colours reduced from the image's histogram, an index per pixel (optionally with a
// two-level ordered dither), and plain or run-length coded rows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class QKGenericDibImpl;

struct QuantizerWork {
    std::vector<std::uint16_t> keys; // the palette (colour keys in the format's layout)
    int count = 0;
    int format = 15;
    bool reserveIndexZero = false;
    int searchEnd = 0; // last index + 1 that mapping may choose
};

// Colour key of an 8-bit colour in layout 15 (5-5-5) or 16 (5-6-5).
std::uint16_t ColourKey(int r, int g, int b, int format);
// Sum of squared channel differences in the format's layout.
int ChannelDistance(std::uint16_t a, std::uint16_t b, int format);

// Fills the histogram (65536 counters, zeroed by the caller) from the image, reduces the
// colours to at most maxColours and leaves them in work.keys; returns their number.
int BuildReducedPalette(const QKGenericDibImpl& src, QuantizerWork& work, std::vector<std::uint32_t>& histogram,
                        int maxColours, int format);
// The first entry equal to the key, else the nearest (first on ties).
std::uint8_t FindPaletteIndex(const QuantizerWork& work, std::uint16_t key);
bool ShouldRunLengthCode(const std::uint8_t* indices, int width, int height);

struct QuantizeOptions {
    std::uint8_t optionFlags = 0; // dither 0x01, 240 colours 0x04, 15 colours 0x08
    int colorKey = -1;            // a palette index limits the palette to that many colours
    int format = 15;              // palette format of the result
};
// Builds the block; false (and a debug line) for a source that is not a 24-bit image.
bool QuantizeToBlock(const QKGenericDibImpl& src, const QuantizeOptions& options, std::vector<std::uint8_t>& block);

// The 16 low colours kept between conversions (15-colour mode writes them, 240-colour mode
// uses them).
std::array<std::uint16_t, 16>& SharedLowPalette();

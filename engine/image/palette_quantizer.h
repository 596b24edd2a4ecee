#pragma once
// Turns a 24-bit generic image into a palettized "QK" block: a palette of at most 255
// colours reduced from the image's histogram, an index per pixel (optionally with a
// two-level ordered dither), and plain or run-length coded rows.

#include "platform/system/pixel_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class QKGenericDibImpl;

struct QuantizerWork {
    std::vector<std::uint16_t> keys; // the palette (colour keys in the format's layout)
    int count = 0;
    platform::PixelFormat format = platform::PixelFormat::Rgb555;
    bool reserveIndexZero = false;
    int searchEnd = 0; // last index + 1 that mapping may choose
};

// Colour key of an 8-bit colour in layout Rgb565, or 5-5-5 for any other format.
std::uint16_t ColourKey(int r, int g, int b, platform::PixelFormat format);
// Sum of squared channel differences in the format's layout (5-6-5 or 5-5-5, as above).
int ChannelDistance(std::uint16_t a, std::uint16_t b, platform::PixelFormat format);

// Fills the histogram (65536 counters, zeroed by the caller) from the image, reduces the
// colours to at most maxColours and leaves them in work.keys; returns their number.
int BuildReducedPalette(const QKGenericDibImpl& src, QuantizerWork& work, std::vector<std::uint32_t>& histogram,
                        int maxColours, platform::PixelFormat format);
// The first entry equal to the key, else the nearest (first on ties).
std::uint8_t FindPaletteIndex(const QuantizerWork& work, std::uint16_t key);
bool ShouldRunLengthCode(const std::uint8_t* indices, int width, int height);

struct QuantizeOptions {
    std::uint8_t optionFlags = 0; // dither 0x01, 240 colours 0x04, 15 colours 0x08
    int colorKey = -1;            // a palette index limits the palette to that many colours
    // Palette format of the result: Rgb565, or Rgb555 for any other format.
    platform::PixelFormat format = platform::PixelFormat::Rgb555;
};
// Builds the block; false (and a debug line) for a source that is not a 24-bit image.
bool QuantizeToBlock(const QKGenericDibImpl& src, const QuantizeOptions& options, std::vector<std::uint8_t>& block);

// The 16 low colours kept between conversions (15-colour mode writes them, 240-colour mode
// uses them).
std::array<std::uint16_t, 16>& SharedLowPalette();

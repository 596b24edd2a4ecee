#pragma once
// Writes art set files and the palettized "QK" blocks they carry: the demo data generator,
// the tests, the fuzz seeds and the benchmarks build their art sets with it.

#include "engine/image/surface_desc.h"
#include "platform/system/pixel_format.h"

#include <cstdint>
#include <string>
#include <vector>

class QKGenericDibImpl;

struct ArtsetImageSpec {
    int block = 0;          // index into the writer's blocks
    bool wholeBlock = true; // the source rectangle is the whole block
    ImageRect source{};     // right and bottom inclusive, when not wholeBlock
    int x = 0, y = 0;       // of the image's pixel (0, 0) from the sprite position
};

struct ArtsetFrameSpec {
    ImageRect hit{-1, 0, 0, 0}; // inclusive; left -1: no rectangle
    float duration = 100.0f;    // milliseconds, above 0
    bool pixelHitTest = false;
    std::vector<ArtsetImageSpec> images;
};

struct ArtsetEntrySpec {
    std::string name; // at most 63 characters
    std::vector<ArtsetFrameSpec> frames;
};

class ArtsetWriter {
public:
    // Adds a "QK" block; images refer to it by the returned index, and may share it.
    int AddBlock(std::vector<std::uint8_t> block);
    void AddEntry(ArtsetEntrySpec entry) { m_entries.push_back(std::move(entry)); }

    // The file: the header and the 64 bytes before each block are zeros. Refuses (false and a
    // debug line) names too long, durations not above 0, images one pixel wide or high, and
    // images of blocks that don't exist or are not "QK" blocks.
    bool Build(std::vector<std::uint8_t>& out) const;
    bool WriteFile(const std::string& path) const;

private:
    std::vector<std::vector<std::uint8_t>> m_blocks;
    std::vector<ArtsetEntrySpec> m_entries;
};

// A "QK" block from a 24-bit picture through the palette quantizer: with an alpha map the
// rows are run-length coded (alpha 0 transparent runs, partial alpha over colour blended
// edges, partial alpha over black shadow runs), else plain or run-length as the pixels
// suit. Empty (and a debug line) for a picture one pixel wide or high, or one that can't be
// converted.
std::vector<std::uint8_t> WriteQKBlock(const QKGenericDibImpl& picture,
                                       platform::PixelFormat format = platform::PixelFormat::Rgb565);

// Width and height of a "QK" block; false when it has no header.
bool QKBlockSize(const std::vector<std::uint8_t>& block, int& width, int& height);

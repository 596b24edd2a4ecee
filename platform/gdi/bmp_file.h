#pragma once
// BMP files: parsing the headers with every size and offset checked, and loading the
// pixels into a DIB section of the file's own depth.

#include "platform/gdi/dib_section.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace platform {

struct BmpLayout {
    BitmapInfo info;
    std::size_t pixelOffset = 0; // from the start of the file
    std::size_t pixelBytes = 0;  // rows x padded row size
};

// Checks a BMP file's headers against its size: signature, info header, depth (8, 16, 24,
// 32, uncompressed or with the 5-6-5 / 5-5-5 bit fields), and that every pixel row lies
// inside the data. Pixels are located by the file header's pixel offset. The reason for a
// refusal goes to the debug output.
std::optional<BmpLayout> ParseBmp(const std::uint8_t* data, std::size_t size);

// A section holding the file's pixels top-down; null (and a debug line) for a damaged file.
std::unique_ptr<DibSection> LoadBmp(const std::uint8_t* data, std::size_t size);
std::unique_ptr<DibSection> LoadBmpFile(std::string_view gamePath);

} // namespace platform

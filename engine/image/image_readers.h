#pragma once
// Readers of outside picture files into DIB sections: BMP (8, 16, 24, 32 bits), TGA types
// 2 and 10 (24 and 32 bits) and uncompressed RGB TIFF (8-bit RGB or RGBA). Every size, offset,
// run and count is checked against the data; a damaged or truncated file gives false and
// a debug line.

#include "platform/gdi/dib_section.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct DecodedImage {
    std::unique_ptr<platform::DibSection> section;
    std::vector<std::uint8_t> alpha; // width x height, top-down; empty without alpha
};

bool ReadBmp(const std::uint8_t* data, std::size_t size, DecodedImage& out);
// Types 2 (uncompressed) and 10 (run-length coded). TGA rows are bottom-up unless the
// descriptor's bit 5 says top-down; 32-bit pixels give an alpha map.
bool ReadTga(const std::uint8_t* data, std::size_t size, DecodedImage& out);
bool ReadTiff(const std::uint8_t* data, std::size_t size, DecodedImage& out);

// Writers used by tools and tests (and for the readers' seed files).
// A TGA of a 24-bit section (with an alpha map: 32 bits); rleRows codes it as type 10.
std::vector<std::uint8_t> WriteTga(const platform::DibSection& section, const std::uint8_t* alpha, bool rle,
                                   bool topDown);
// An uncompressed TIFF (RGB, or RGBA with an alpha map), one strip per rowsPerStrip rows.
std::vector<std::uint8_t> WriteTiff(const platform::DibSection& section, const std::uint8_t* alpha, bool bigEndian,
                                    int rowsPerStrip);

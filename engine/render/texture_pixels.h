#pragma once
// Helpers of the texture pixel code that tools and the data generator share: the size a picture
// takes under the load options, the Targa writer behind CTexture::SaveAsTarga, and the Targa
// reader behind CTexture::LoadTarga for pixels already in memory.

#include <cstddef>
#include <cstdint>

class CTexture;

// The texture size a width x height picture gets under the load options (4-texel minimum, power
// of two, square), before any side limit is applied.
void SizeAfterLoadOptions(std::uint32_t width, std::uint32_t height, std::uint32_t options, std::uint32_t& outWidth,
                          std::uint32_t& outHeight);

// A 24- or 32-bit uncompressed (type 2) Targa: the 18-byte header, then the rows, swapped top to
// bottom with flip. Written whole through a temporary file; true only when every byte was written.
bool WriteTargaFile(const char* path, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                    std::uint32_t bytesPerPixel, bool flip);

// Builds the texture from the bytes of a Targa file (what LoadTarga does after reading it); name
// is the texture's name. False, after a debug line, when the file is not a 24- or 32-bit
// uncompressed Targa, is damaged or would make a texture larger than kMaxTextureSide a side.
bool LoadTargaFromMemory(CTexture& texture, const std::uint8_t* file, std::size_t size, std::uint32_t options,
                         const char* name);
